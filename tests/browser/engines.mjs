// The few things the cases that run in every browser engine do, over each engine's own driver:
// open an address in a page of its own, run a function there, press keys, click, wait. Chromium
// and Firefox through puppeteer-core (the DevTools protocol, WebDriver BiDi); WebKitGTK through
// WebKitWebDriver, classic WebDriver over HTTP, with the small client below: the handful of
// commands used here need no package of their own.
import { spawn } from 'node:child_process';
import { once } from 'node:events';
import { accessSync, constants } from 'node:fs';
import { createServer } from 'node:net';
import { join } from 'node:path';
import { launch, require, VIEWPORT } from './harness.mjs';

const puppeteer = require('puppeteer-core');

// The first of names on PATH (or the variable's value), or null.
function onPath(variable, names) {
  if (process.env[variable]) {
    return process.env[variable];
  }
  const dirs = (process.env.PATH ?? '').split(':');
  for (const name of names) {
    for (const dir of dirs) {
      const file = join(dir || '.', name);
      try {
        accessSync(file, constants.X_OK);
        return file;
      } catch {
        // not here
      }
    }
  }
  return null;
}

export const firefoxPath = () => onPath('FIREFOX', ['firefox-esr', 'firefox']);
export const webkitDriverPath = () => onPath('WEBKIT_DRIVER', ['WebKitWebDriver']);
// Debian keeps the GTK port's browser out of PATH.
export const miniBrowserPath = () => process.env.MINIBROWSER ??
  '/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser';

// A page as the cases use it, over puppeteer (Chromium, Firefox).
function puppeteerTab(page, context) {
  const errors = [];
  page.on('pageerror', (error) => errors.push(String(error)));
  return {
    errors,
    goto: (url) => page.goto(url),
    reload: () => page.reload(),
    evaluate: (fn, ...args) => page.evaluate(fn, ...args),
    press: (key) => page.keyboard.press(key),
    type: (text) => page.keyboard.type(text),
    click: (selector) => page.click(selector),
    close: () => context.close(),
  };
}

async function puppeteerEngine(name, browser) {
  return {
    name,
    async open(url) {
      const context = await browser.createBrowserContext();
      const page = await context.newPage();
      await page.setViewport(VIEWPORT);
      const tab = puppeteerTab(page, context);
      await page.goto(url);
      return tab;
    },
    close: () => browser.close(),
  };
}

export const chromium = () => launch().then((b) => puppeteerEngine('Chromium', b));

// env: the browser's environment (its sound server). Nothing is heard: Firefox plays at volume
// 0. noSoundDevice: as on a computer without one, where an audio context never starts.
export async function firefox({ env = process.env, noSoundDevice = false } = {}) {
  const browser = await puppeteer.launch({
    browser: 'firefox',
    executablePath: firefoxPath(),
    headless: true,
    env,
    extraPrefsFirefox: { 'media.volume_scale': '0.0',
      ...(noSoundDevice ? { 'media.cubeb.force_null_context': true } : {}) },
  });
  return puppeteerEngine('Firefox', browser);
}

// ---- WebKitGTK: WebKitWebDriver starts a MiniBrowser a session, on an X display of its own
// (Xvfb), since the GTK port has no headless mode.

const KEYS = {
  Backspace: '\uE003', Enter: '\uE007', Escape: '\uE00C',
  F1: '\uE031', F2: '\uE032', F3: '\uE033', F4: '\uE034',
};

async function freePort() {
  const server = createServer();
  server.listen(0, '127.0.0.1');
  await once(server, 'listening');
  const { port } = server.address();
  server.close();
  return port;
}

// Xvfb on the first free display; resolves to {display, process}.
async function startXvfb() {
  const xvfb = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', '1280x1024x24',
    '-nolisten', 'tcp'], { stdio: ['ignore', 'ignore', 'ignore', 'pipe'] });
  let text = '';
  for await (const chunk of xvfb.stdio[3]) {
    text += chunk;
    if (text.includes('\n')) {
      break;
    }
  }
  if (!/^\d+\n/.test(text)) {
    xvfb.kill();
    throw new Error('Xvfb did not start');
  }
  return { display: `:${text.trim()}`, process: xvfb };
}

export async function webkit({ env = process.env } = {}) {
  const xvfb = await startXvfb();
  const port = await freePort();
  const driver = spawn(webkitDriverPath(), [`--port=${port}`],
    { stdio: 'ignore', env: { ...env, DISPLAY: xvfb.display } });
  const base = `http://127.0.0.1:${port}`;

  // One command; a refused connection is the driver still starting (up to 10 s).
  async function command(method, path, body) {
    for (let tries = 0; ; ++tries) {
      let response;
      try {
        response = await fetch(base + path, {
          method,
          headers: { 'content-type': 'application/json; charset=utf-8' },
          body: body === undefined ? undefined : JSON.stringify(body),
        });
      } catch (error) {
        if (error.cause?.code === 'ECONNREFUSED' && tries < 200) {
          await new Promise((resolve) => { setTimeout(resolve, 50); });
          continue;
        }
        throw error;
      }
      const { value } = await response.json();
      if (value?.error) {
        throw new Error(`WebDriver ${path.replace(/^\/session\/[^/]+/, '')}: ${value.error}: ` +
          `${value.message}`);
      }
      return value;
    }
  }

  function keyActions(keys) {
    const actions = [];
    for (const key of keys) {
      actions.push({ type: 'keyDown', value: key }, { type: 'keyUp', value: key });
    }
    return { actions: [{ type: 'key', id: 'keyboard', actions }] };
  }

  return {
    name: 'WebKitGTK',
    async open(url) {
      const { sessionId } = await command('POST', '/session', { capabilities: { alwaysMatch: {
        'webkitgtk:browserOptions': { binary: miniBrowserPath(), args: ['--automation'] },
      } } });
      const session = (path) => `/session/${sessionId}${path}`;
      await command('POST', session('/window/rect'), VIEWPORT);
      const tab = {
        errors: [],
        goto: (address) => command('POST', session('/url'), { url: address }),
        reload: () => command('POST', session('/refresh'), {}),
        // As puppeteer's: the function's source and its arguments (JSON), its value back.
        async evaluate(fn, ...args) {
          const result = await command('POST', session('/execute/async'), {
            script: `const done = arguments[arguments.length - 1];
              Promise.resolve().then(() => (${fn}).apply(null, [...arguments].slice(0, -1)))
                .then((value) => done({ value }), (error) => done({ error: String(error) }));`,
            args,
          });
          if (result?.error !== undefined) {
            throw new Error(result.error);
          }
          return result?.value;
        },
        press: (key) => command('POST', session('/actions'), keyActions([KEYS[key] ?? key])),
        type: (text) => command('POST', session('/actions'),
          keyActions([...text].map((c) => (c === '\r' ? KEYS.Enter : c)))),
        async click(selector) {
          const element = await command('POST', session('/element'),
            { using: 'css selector', value: selector });
          await command('POST', session(`/element/${Object.values(element)[0]}/click`), {});
        },
        close: () => command('DELETE', session('')),
      };
      await tab.goto(url);
      return tab;
    },
    async close() {
      driver.kill();
      xvfb.process.kill();
      await Promise.all([once(driver, 'exit'), once(xvfb.process, 'exit')]);
    },
  };
}

// Waits until fn(...args) is true in the tab; message() says what was missing.
export async function until(tab, fn, args = [], { timeout = 5000, message } = {}) {
  const end = performance.now() + timeout;
  for (;;) {
    if (await tab.evaluate(fn, ...args)) {
      return;
    }
    if (performance.now() > end) {
      throw new Error(message ? await message() : `not so after ${timeout} ms: ${fn}`);
    }
    await new Promise((resolve) => { setTimeout(resolve, 20); });
  }
}
