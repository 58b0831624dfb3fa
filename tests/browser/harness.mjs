// What the browser tests and the web benchmark share: the site served from this machine, a
// headless Chromium driven through puppeteer-core, and the calculator's screen read back from
// the terminal widget on the page.
import { createRequire } from 'node:module';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';

export const ROOT = fileURLToPath(new URL('../..', import.meta.url));
// The driver comes with the page's own packages (web/package.json).
const require = createRequire(join(ROOT, 'web', 'package.json'));
const puppeteer = require('puppeteer-core');

export { serve } from '../../web/serve.mjs';

export const VIEWPORT = { width: 1000, height: 640 };

// Debian's Chromium unless CHROMIUM names another. The sandbox needs a user namespace, which
// a root shell or a container's runner does not give.
export function launch(extraArgs = []) {
  return puppeteer.launch({
    executablePath: process.env.CHROMIUM || '/usr/bin/chromium',
    headless: true,
    args: ['--no-sandbox', '--disable-gpu', ...extraArgs],
    defaultViewport: VIEWPORT,
  });
}

// A page of its own (its own browser context, so that no sound permission carries over from
// another case) at the site with query, once the program has started.
export async function openPage(browser, site, query = '') {
  const context = await browser.createBrowserContext();
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (error) => errors.push(String(error)));
  page.on('console', (message) => {
    if (message.type() === 'error') {
      errors.push(message.text());
    }
  });
  await page.goto(site + query);
  await page.waitForFunction(() => window.calcPage !== undefined);
  page.errors = errors;
  page.closeAll = () => context.close();
  return page;
}

// The 25 rows of the screen as text.
export function screenRows(page) {
  return page.evaluate(() => {
    const buffer = window.calcPage.term.buffer.active;
    const rows = [];
    for (let y = 0; y < 25; ++y) {
      rows.push(buffer.getLine(y).translateToString(false));
    }
    return rows;
  });
}

// Waits until text shows on the screen (on row, counted from 1, when given).
export async function waitForText(page, text, { row, timeout = 5000 } = {}) {
  try {
    await page.waitForFunction((t, r) => {
      const buffer = window.calcPage.term.buffer.active;
      for (let y = r ? r - 1 : 0; y < (r ? r : 25); ++y) {
        if (buffer.getLine(y).translateToString(false).includes(t)) {
          return true;
        }
      }
      return false;
    }, { timeout, polling: 'raf' }, text, row);
  } catch {
    throw new Error(`no "${text}" on the screen:\n${(await screenRows(page)).join('\n')}`);
  }
}

// The colours of the cell at column, row (from 1): palette indexes as the widget holds them,
// or -1 for the default colour.
export function cellColours(page, column, row) {
  return page.evaluate((x, y) => {
    const cell = window.calcPage.term.buffer.active.getLine(y).getCell(x);
    return {
      char: cell.getChars(),
      fg: cell.isFgDefault() ? -1 : cell.getFgColor(),
      bg: cell.isBgDefault() ? -1 : cell.getBgColor(),
    };
  }, column - 1, row - 1);
}

// The centre of cell column, row (from 1) in page pixels.
export async function cellCentre(page, column, row) {
  const box = await page.evaluate(() => {
    const r = document.querySelector('.xterm-screen').getBoundingClientRect();
    return { x: r.x, y: r.y, width: r.width, height: r.height };
  });
  return {
    x: box.x + (column - 0.5) * (box.width / 80),
    y: box.y + (row - 0.5) * (box.height / 25),
  };
}

export async function clickCell(page, column, row) {
  const { x, y } = await cellCentre(page, column, row);
  await page.mouse.click(x, y);
}
