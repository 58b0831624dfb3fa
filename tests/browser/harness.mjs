// What the browser tests and the web benchmark share: the site served from this machine, a
// headless Chromium driven through puppeteer-core, and the calculator's screen read back from
// the page's rows of cells.
import { execFileSync } from 'node:child_process';
import { createRequire } from 'node:module';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';

export const ROOT = fileURLToPath(new URL('../..', import.meta.url));
// The driver comes with the page's own packages (web/package.json).
export const require = createRequire(join(ROOT, 'web', 'package.json'));
const puppeteer = require('puppeteer-core');

export { serve } from '../../web/serve.mjs';

export const VIEWPORT = { width: 1000, height: 640 };

// CHROMIUM names the browser; otherwise the first of Debian's names on PATH.
export function chromiumPath() {
  if (process.env.CHROMIUM) {
    return process.env.CHROMIUM;
  }
  for (const name of ['chromium', 'chromium-browser']) {
    try {
      return execFileSync('sh', ['-c', `command -v ${name}`], { encoding: 'utf8' }).trim();
    } catch {
      // not this one
    }
  }
  throw new Error('no Chromium on PATH: install Debian\'s chromium, or set CHROMIUM');
}

// The sandbox needs a user namespace, which a root shell or a container's runner does not give.
export function launch(extraArgs = []) {
  const root = process.getuid?.() === 0;
  return puppeteer.launch({
    executablePath: chromiumPath(),
    headless: true,
    args: [...(root ? ['--no-sandbox'] : []), '--disable-gpu', ...extraArgs],
    defaultViewport: VIEWPORT,
  });
}

// A page of its own (its own browser context, so that no sound permission, cache or service
// worker carries over from another case) at url, once the program has started.
export async function openPage(browser, url, { viewport, beforeLoad } = {}) {
  const context = await browser.createBrowserContext();
  const page = await context.newPage();
  if (viewport) {
    await page.setViewport(viewport);
  }
  const errors = [];
  page.on('pageerror', (error) => errors.push(String(error)));
  page.on('console', (message) => {
    if (message.type() === 'error') {
      errors.push(message.text());
    }
  });
  if (beforeLoad) {
    await beforeLoad(page);
  }
  await page.goto(url);
  await page.waitForFunction(() => window.calcPage?.screenText !== undefined);
  page.errors = errors;
  page.closeAll = () => context.close();
  return page;
}

// The 25 rows of the screen as text.
export function screenRows(page) {
  return page.evaluate(() => window.calcPage.rows.map((r) => r.textContent));
}

// Waits until text shows on the screen (on row, counted from 1, when given).
export async function waitForText(page, text, { row, timeout = 5000 } = {}) {
  try {
    await page.waitForFunction((t, r) => {
      const rows = window.calcPage.rows;
      for (let y = r ? r - 1 : 0; y < (r ? r : 25); ++y) {
        if (rows[y].textContent.includes(t)) {
          return true;
        }
      }
      return false;
    }, { timeout, polling: 'mutation' }, text, row);
  } catch {
    throw new Error(`no "${text}" on the screen:\n${(await screenRows(page)).join('\n')}`);
  }
}

// The cell at column, row (from 1): its character and the colour classes of its span (f0-f15,
// b0-b7), and the rest of the span's classes.
export function cell(page, column, row) {
  return page.evaluate((x, y) => {
    let at = 0;
    for (const span of window.calcPage.rows[y].children) {
      const length = span.textContent.length;
      if (x < at + length) {
        const classes = [...span.classList];
        const number = (prefix) =>
          Number(classes.find((c) => new RegExp(`^${prefix}\\d+$`).test(c)).slice(1));
        return {
          char: span.textContent[x - at],
          fg: number('f'),
          bg: number('b'),
          other: classes.filter((c) => !/^[fb]\d+$/.test(c)).sort().join(' '),
        };
      }
      at += length;
    }
    return null;
  }, column - 1, row - 1);
}

// The centre of cell column, row (from 1) in page pixels.
export async function cellCentre(page, column, row) {
  const box = await page.evaluate(() => {
    const r = document.getElementById('rows').getBoundingClientRect();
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

export async function menu(page) {
  await waitForText(page, '[F4]=Acerca', { row: 22 });
}
