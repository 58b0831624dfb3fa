// The calculator's page in headless Chromium: how soon the menu is complete (served, cold, and
// from a disk), how soon a key is drawn and how much of the page it touches, what the page
// costs while it waits, while it is hidden and while the tune plays, and what the site weighs.
// Usage: node bench/web_bench.mjs [SITE_DIR]   (default build-web/site; ./web.sh builds it)
//   SCREENSHOTS=DIR  also leaves screenshots of the menu and the about window there
import { readdir, readFile } from 'node:fs/promises';
import { readFileSync, readdirSync } from 'node:fs';
import { gzipSync } from 'node:zlib';
import { loadavg, cpus } from 'node:os';
import { join, resolve } from 'node:path';
import { pathToFileURL } from 'node:url';
import { serve, launch, ROOT, waitForText, menu } from '../tests/browser/harness.mjs';

const site = resolve(process.argv[2] ?? join(ROOT, 'build-web', 'site'));
const LOADS = 15;
const KEYS = 20;
const WINDOW_MS = 5000;
const DAY = '?date=2026-03-02';

const median = (values) => {
  const s = [...values].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};
const spread = (values, digits = 1) =>
  `${median(values).toFixed(digits)} median (${Math.min(...values).toFixed(digits)}–` +
  `${Math.max(...values).toFixed(digits)})`;

// Recorded in the page from its first script on: when the rows first show the whole menu, on
// the clock that starts at navigation.
function watchForMenu() {
  const observer = new MutationObserver(() => {
    const rows = document.getElementById('rows');
    if (rows && rows.children.length === 25 &&
        rows.children[21].textContent.includes('[F4]=Acerca')) {
      window.menuCompleteMs = performance.now();
      observer.disconnect();
    }
  });
  observer.observe(document, { childList: true, subtree: true, characterData: true });
}

// Each load in a browser context of its own: nothing cached, no service worker.
async function pageLoad(browser, url) {
  const times = [];
  for (let i = 0; i < LOADS; ++i) {
    const context = await browser.createBrowserContext();
    const page = await context.newPage();
    await page.evaluateOnNewDocument(watchForMenu);
    await page.goto(url);
    await page.waitForFunction(() => window.menuCompleteMs !== undefined, { timeout: 10000 });
    times.push(await page.evaluate(() => window.menuCompleteMs));
    await context.close();
  }
  return times;
}

// Key to drawn at the first operand's prompt: from the key event to the program's rows changed
// in the DOM, and to the next frame after it; and how many rows each key changed.
async function keyEcho(page) {
  await page.keyboard.type('1');
  await waitForText(page, 'Inserta el primer numero:');
  await page.evaluate(() => {
    window.echo = { keyAt: 0, domAt: 0, frameAt: 0, rows: new Set() };
    window.addEventListener('keydown', () => {
      Object.assign(window.echo, { keyAt: performance.now(), domAt: 0, frameAt: 0,
        rows: new Set() });
    }, { capture: true });
    const rows = document.getElementById('rows');
    new MutationObserver((records) => {
      const e = window.echo;
      if (!e.keyAt) {
        return;
      }
      for (const r of records) {
        let node = r.target;
        while (node && node.parentNode !== rows) {
          node = node.parentNode;
        }
        if (node) {
          e.rows.add([...rows.children].indexOf(node));
        }
      }
      if (!e.domAt) {
        e.domAt = performance.now();
        requestAnimationFrame(() => { e.frameAt = performance.now(); });
      }
    }).observe(rows, { childList: true, subtree: true, characterData: true });
  });
  const dom = [];
  const frame = [];
  const rowsTouched = [];
  for (let i = 0; i < KEYS; ++i) {
    // A digit, then Backspace: the field never fills.
    await page.keyboard.press(i % 2 ? 'Backspace' : 'Digit7');
    await page.waitForFunction(() => window.echo.frameAt > 0, { timeout: 5000 });
    const e = await page.evaluate(() => ({ ...window.echo, rows: window.echo.rows.size }));
    dom.push(e.domAt - e.keyAt);
    frame.push(e.frameAt - e.keyAt);
    rowsTouched.push(e.rows);
  }
  await page.keyboard.press('Escape');
  return { dom, frame, rowsTouched };
}

// CPU time of Chromium's threads, by role, from /proc: the renderer's main thread runs the
// page and the program; its audio threads run the worklet and hand its blocks on; the audio
// service feeds the sound device; the GPU process composites.
function threadRole(cmdline, pid, tid, name) {
  if (cmdline.includes('--type=renderer')) {
    if (name.startsWith('Realtime Audio') || name.startsWith('AudioOutputDevi')) return 'worklet';
    return pid === tid ? 'main' : 'rendererOther';
  }
  if (cmdline.includes('audio.mojom.AudioService')) return 'audioService';
  if (cmdline.includes('--type=gpu-process')) return 'gpu';
  return 'other';
}

function cpuTicks(profile) {
  const ticks = { main: 0, rendererOther: 0, worklet: 0, audioService: 0, gpu: 0, other: 0 };
  for (const pid of readdirSync('/proc')) {
    if (!/^\d+$/.test(pid)) continue;
    try {
      const cmdline = readFileSync(`/proc/${pid}/cmdline`, 'utf8');
      if (!cmdline.includes(`--user-data-dir=${profile}`)) continue;
      for (const tid of readdirSync(`/proc/${pid}/task`)) {
        const name = readFileSync(`/proc/${pid}/task/${tid}/comm`, 'utf8').trim();
        const fields = readFileSync(`/proc/${pid}/task/${tid}/stat`, 'utf8').split(') ')[1].split(' ');
        ticks[threadRole(cmdline, pid, tid, name)] += Number(fields[11]) + Number(fields[12]);
      }
    } catch {
      // gone meanwhile
    }
  }
  return ticks;
}

const CLOCK_TICK_MS = 10;  // USER_HZ 100
const SETTLE_MS = 3000;

// CPU over a window, after the page has settled in its state; also the main thread's task time
// as the browser counts it.
async function cpuWhile(browser, page, what) {
  await new Promise((r) => setTimeout(r, SETTLE_MS));
  const profile = browser.process().spawnargs.find((a) => a.startsWith('--user-data-dir='))
    .slice('--user-data-dir='.length);
  const session = await page.createCDPSession();
  await session.send('Performance.enable');
  const metric = async () => Object.fromEntries(
    (await session.send('Performance.getMetrics')).metrics.map((m) => [m.name, m.value]));
  const before = cpuTicks(profile);
  const m0 = await metric();
  const t0 = performance.now();
  await new Promise((r) => setTimeout(r, WINDOW_MS));
  const after = cpuTicks(profile);
  const m1 = await metric();
  const ms = performance.now() - t0;
  const pct = (role) => (100 * (after[role] - before[role]) * CLOCK_TICK_MS) / ms;
  await session.detach();
  const audioState = await page.evaluate(() => window.calcPage.audio.context?.state ?? 'none');
  return {
    what,
    audioContext: audioState,
    tasks: (100 * (m1.TaskDuration - m0.TaskDuration) * 1000) / ms,
    main: pct('main'),
    renderer: pct('main') + pct('rendererOther') + pct('worklet'),
    worklet: pct('worklet'),
    audioService: pct('audioService'),
    gpu: pct('gpu'),
  };
}

// The site's files as published; the pre-compressed copies beside them are the same files.
async function siteSize() {
  const files = [];
  for (const name of (await readdir(site)).sort()) {
    if (name.endsWith('.gz') || name.endsWith('.br')) {
      continue;
    }
    const bytes = await readFile(join(site, name));
    let br = null;
    try {
      br = (await readFile(join(site, `${name}.br`))).length;
    } catch {
      // none written
    }
    files.push({ name, raw: bytes.length, gzip: gzipSync(bytes, { level: 9 }).length, br });
  }
  return files;
}

const kb = (n) => (n / 1024).toFixed(1);

const server = await serve(site);
const browser = await launch();
try {
  const url = server.url + DAY;
  const load = await pageLoad(browser, url);
  const diskLoad = await pageLoad(browser, pathToFileURL(join(site, 'index.html')).href + DAY);

  const context = await browser.createBrowserContext();
  const page = await context.newPage();
  await page.goto(url);
  await menu(page);
  const shots = process.env.SCREENSHOTS;
  if (shots) {
    await page.screenshot({ path: join(shots, 'bench-menu.png') });
  }

  const cpu = [];
  cpu.push(await cpuWhile(browser, page, 'menu, no sound started'));
  // A gesture starts the sound; the page suspends it after 2 s of silence.
  await page.click('#note');
  await page.waitForFunction(() => window.calcPage.audio.context?.state === 'suspended',
    { timeout: 10000 });
  cpu.push(await cpuWhile(browser, page, 'menu, sound suspended'));
  // Another tab in front: this one is hidden.
  const other = await context.newPage();
  await other.goto('about:blank');
  await other.bringToFront();
  await page.waitForFunction(() => document.hidden, { timeout: 5000 }).catch(() => {});
  cpu.push(await cpuWhile(browser, page, 'menu, tab hidden'));
  await page.bringToFront();
  await other.close();
  await page.click('#note');
  await page.keyboard.press('F4');
  await waitForText(page, '             Calculadora Básica', { row: 6 });
  if (shots) {
    await page.screenshot({ path: join(shots, 'bench-about.png') });
  }
  cpu.push(await cpuWhile(browser, page, 'about window, tune playing'));
  await page.keyboard.press('Enter');
  await menu(page);
  const echo = await keyEcho(page);
  await context.close();

  const files = await siteSize();
  const total = files.reduce((t, f) => ({ raw: t.raw + f.raw, gzip: t.gzip + f.gzip }),
    { raw: 0, gzip: 0 });

  console.log(`Chromium ${await browser.version()}, viewport 1000 x 640, ${LOADS} loads each, ` +
    `load average ${loadavg().map((l) => l.toFixed(1)).join(' ')} on ${cpus().length} cores`);
  console.log(`page load to the complete menu, served cold: ${spread(load)} ms (from navigation start)`);
  console.log(`page load to the complete menu, from disk:   ${spread(diskLoad)} ms`);
  console.log(`key to the rows changed in the DOM: ${spread(echo.dom, 2)} ms (${KEYS} keys)`);
  console.log(`key to the next frame after it:     ${spread(echo.frame, 1)} ms`);
  console.log(`rows changed a key: ${Math.min(...echo.rowsTouched)}–${Math.max(...echo.rowsTouched)}`);
  console.log(`CPU, % of one core over ${WINDOW_MS / 1000} s (${SETTLE_MS / 1000} s after the state began):`);
  console.log('  state                       audio ctx  tasks  main  renderer  (worklet)  audio svc  gpu');
  const f = (v, w) => v.toFixed(1).padStart(w);
  for (const c of cpu) {
    console.log(`  ${c.what.padEnd(27)} ${c.audioContext.padEnd(9)} ${f(c.tasks, 6)} ${f(c.main, 5)} ` +
      `${f(c.renderer, 9)} ${f(c.worklet, 10)} ${f(c.audioService, 10)} ${f(c.gpu, 4)}`);
  }
  console.log('  (tasks: the main thread\'s task time as Chromium counts it; main: the same thread ' +
    'from /proc; renderer: all its threads)');
  console.log('site:');
  for (const file of files) {
    const br = file.br === null ? '' : `  ${kb(file.br).padStart(6)} KB brotli`;
    console.log(`  ${file.name.padEnd(20)} ${kb(file.raw).padStart(7)} KB  ` +
      `${kb(file.gzip).padStart(6)} KB gzip${br}`);
  }
  console.log(`  ${'total'.padEnd(20)} ${kb(total.raw).padStart(7)} KB  ${kb(total.gzip).padStart(6)} KB gzip`);
} finally {
  await browser.close();
  await server.close();
}
