// The calculator's page in headless Chromium: how soon the menu is complete (served, cold, and
// from a disk) beside a floor and a reference, how soon a key is drawn and how much of the page
// it touches, what the page costs while it waits, while it is hidden and while the tune plays,
// and what the site weighs.
//
// The loads and the idle windows run in one interleaved run, in shuffled order, each in a
// browser context of its own (nothing cached, no service worker), all from the same server:
//   - the page, served, to its complete menu; and opened from a disk;
//   - the floor: a static page of the page's own bytes whose script does not run (it is made
//     text/plain), to the end of its parsing: what moving and reading that many bytes costs;
//   - a reference: a general DOS emulator's WebAssembly core (npm "emulators", installed from
//     bench/package-lock.json by ./bench.sh --web) booting a tiny DOS program of this file's
//     own, which writes one line in white on red and waits for a key, to the first frame that
//     shows it; each frame drawn to a canvas.
// Usage: node bench/web_bench.mjs [SITE_DIR]   (default build-web/site; ./web.sh builds it)
//   SCREENSHOTS=DIR  also leaves screenshots of the menu and the about window there
import { cp, mkdir, mkdtemp, readdir, readFile, rm, writeFile } from 'node:fs/promises';
import { readFileSync, readdirSync } from 'node:fs';
import { brotliCompressSync, constants, gzipSync } from 'node:zlib';
import { loadavg, cpus, tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { pathToFileURL } from 'node:url';
import { serve, launch, ROOT, waitForText, menu } from '../tests/browser/harness.mjs';

const site = resolve(process.argv[2] ?? join(ROOT, 'build-web', 'site'));
const LOADS = 15;
const IDLE_WINDOWS = 3;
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
  const c = await cpuWindow(browser, page);
  const audioState = await page.evaluate(() => window.calcPage.audio.context?.state ?? 'none');
  return { what, audioContext: audioState, ...c };
}

async function cpuWindow(browser, page) {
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
  return {
    tasks: (100 * (m1.TaskDuration - m0.TaskDuration) * 1000) / ms,
    main: pct('main'),
    renderer: pct('main') + pct('rendererOther') + pct('worklet'),
    worklet: pct('worklet'),
    audioService: pct('audioService'),
    gpu: pct('gpu'),
  };
}

// The reference's DOS program, a .COM of 25 bytes and its line: writes the line into the colour
// text screen's memory at the top left in white on red, which nothing else on the emulator's
// first screens shows, then waits for a key and returns to DOS.
const REFERENCE_LINE = 'Hola desde un programa DOS';
const HELLO_COM = [
  0xB8, 0x00, 0xB8,  // mov ax, 0B800h   the colour text screen
  0x8E, 0xC0,        // mov es, ax
  0x31, 0xFF,        // xor di, di       row 0, column 0
  0xBE, 0x19, 0x01,  // mov si, 0119h    the line, after these 25 bytes at 0100h
  0xB4, 0x4F,        // mov ah, 4Fh      white on red
  0xAC,              // next: lodsb
  0x08, 0xC0,        // or al, al
  0x74, 0x03,        // jz done
  0xAB,              // stosw            the character and its colour
  0xEB, 0xF8,        // jmp next
  0x31, 0xC0,        // done: xor ax, ax
  0xCD, 0x16,        // int 16h          wait for a key
  0xC3,              // ret              back to DOS
  ...Buffer.from(REFERENCE_LINE, 'latin1'), 0,
];
const REFERENCE_FILES = ['emulators.js', 'wdosbox.js', 'wdosbox.wasm', 'wlibzip.js', 'wlibzip.wasm'];

// The reference's page: boots the emulator in its worker with the program on drive C, draws every
// frame it sends to a canvas, and notes when the first frame with the program's line came.
function referencePage() {
  const conf = '[cpu]\ncycles=auto\n[autoexec]\nmount c .\nc:\nHELLO.COM\n';
  return `<!doctype html>
<html lang="es"><head><meta charset="utf-8"><link rel="icon" href="data:,"><title>DOS</title></head>
<body style="margin:0;background:#000"><canvas id="screen"></canvas>
<script src="emulators.js"></script>
<script>
emulators.pathPrefix = './';
const canvas = document.getElementById('screen');
const g = canvas.getContext('2d');
let image = null;
emulators.dosboxWorker([{ dosboxConf: ${JSON.stringify(conf)}, jsdosConf: { version: '8' } },
  { path: 'HELLO.COM', contents: new Uint8Array(${JSON.stringify(HELLO_COM)}) }]).then((ci) => {
  ci.events().onFrame((rgb, rgba) => {
    const w = ci.width(), h = ci.height();
    if (!image || image.width !== w || image.height !== h) {
      canvas.width = w;
      canvas.height = h;
      image = g.createImageData(w, h);
    }
    const px = image.data;
    if (rgba) {
      px.set(rgba);
    } else {
      for (let i = 0, j = 0; i < rgb.length; i += 3, j += 4) {
        px[j] = rgb[i]; px[j + 1] = rgb[i + 1]; px[j + 2] = rgb[i + 2]; px[j + 3] = 255;
      }
    }
    g.putImageData(image, 0, 0);
    if (window.firstScreenMs === undefined) {
      for (let j = 0; j < px.length; j += 4) {
        if (px[j] === 0xAA && px[j + 1] === 0 && px[j + 2] === 0) {
          window.firstScreenMs = performance.now();
          break;
        }
      }
    }
  });
});
</script></body></html>
`;
}

// A file with its compressed copies beside it, as the site's build writes them.
async function writeServed(path, bytes) {
  await writeFile(path, bytes);
  await writeFile(`${path}.gz`, gzipSync(bytes, { level: 9 }));
  await writeFile(`${path}.br`, brotliCompressSync(bytes, {
    params: { [constants.BROTLI_PARAM_QUALITY]: 11, [constants.BROTLI_PARAM_SIZE_HINT]: bytes.length },
  }));
}

// What the one server serves: the site at /, the floor at /floor/, the reference at /reference/.
async function benchSite() {
  const dir = await mkdtemp(join(tmpdir(), 'calc-web-bench-'));
  await cp(site, dir, { recursive: true });
  const index = await readFile(join(site, 'index.html'), 'utf8');
  const scripts = index.split('<script>').length - 1;
  if (scripts !== 1) {
    throw new Error(`the page has ${scripts} inline scripts, the floor expects one`);
  }
  await mkdir(join(dir, 'floor'));
  await writeServed(join(dir, 'floor', 'index.html'),
    Buffer.from(index.replace('<script>', '<script type="text/plain">')));
  const dist = join(ROOT, 'bench', 'node_modules', 'emulators', 'dist');
  await mkdir(join(dir, 'reference'));
  for (const name of REFERENCE_FILES) {
    await writeServed(join(dir, 'reference', name), await readFile(join(dist, name)));
  }
  await writeServed(join(dir, 'reference', 'index.html'), Buffer.from(referencePage()));
  return dir;
}

const KINDS = ['page', 'disk', 'floor', 'reference'];

// A cold load of one kind in a context of its own, to its first complete screen (the floor:
// the end of its parsing), on the clock that starts at navigation; and the bytes the server
// sent for it, counted once the load has fetched all it goes on to fetch (the service
// worker's copies of the small files).
async function coldLoad(browser, urls, sent, kind, { idle = false } = {}) {
  const context = await browser.createBrowserContext();
  const page = await context.newPage();
  const before = sent.length;
  if (kind === 'page' || kind === 'disk') {
    await page.evaluateOnNewDocument(watchForMenu);
  }
  await page.goto(urls[kind]);
  const ready = {
    page: () => window.menuCompleteMs,
    disk: () => window.menuCompleteMs,
    floor: () => performance.getEntriesByType('navigation')[0]?.domContentLoadedEventStart || undefined,
    reference: () => window.firstScreenMs,
  }[kind];
  await page.waitForFunction(ready, { timeout: 60000 });
  const ms = await page.evaluate(ready);
  let cpu = null;
  if (idle) {
    cpu = await cpuWindow(browser, page);
  } else {
    for (let count = -1; count !== sent.length;) {
      count = sent.length;
      await new Promise((r) => setTimeout(r, 500));
    }
  }
  const bytes = sent.slice(before).reduce((t, s) => t + s.bytes, 0);
  await context.close();
  return { ms, bytes, cpu };
}

// Every load and idle window of every kind, in one shuffled order.
async function interleaved(browser, urls, sent) {
  const runs = [];
  for (const kind of KINDS) {
    for (let i = 0; i < LOADS; ++i) {
      runs.push({ kind, idle: false });
    }
    if (kind !== 'disk') {
      for (let i = 0; i < IDLE_WINDOWS; ++i) {
        runs.push({ kind, idle: true });
      }
    }
  }
  for (let i = runs.length - 1; i > 0; --i) {
    const j = Math.floor(Math.random() * (i + 1));
    [runs[i], runs[j]] = [runs[j], runs[i]];
  }
  const results = Object.fromEntries(KINDS.map((k) => [k, { ms: [], bytes: [], cpu: [] }]));
  for (const run of runs) {
    const r = await coldLoad(browser, urls, sent, run.kind, { idle: run.idle });
    if (run.idle) {
      results[run.kind].cpu.push(r.cpu);
    } else {
      results[run.kind].ms.push(r.ms);
      results[run.kind].bytes.push(r.bytes);
    }
  }
  return results;
}

// The site's files as published, and their compressed copies as the server sends them.
async function siteSize() {
  const files = [];
  for (const name of (await readdir(site)).sort()) {
    if (name.endsWith('.gz') || name.endsWith('.br')) {
      continue;
    }
    const bytes = await readFile(join(site, name));
    const copy = async (suffix) => (await readFile(join(site, name + suffix))).length;
    files.push({ name, raw: bytes.length, gzip: await copy('.gz'), br: await copy('.br') });
  }
  return files;
}

const kb = (n) => (n / 1024).toFixed(1);

const served = await benchSite();
const sent = [];
const server = await serve(served, 0, { sent });
const browser = await launch();
try {
  const url = server.url + DAY;
  const urls = {
    page: url,
    disk: pathToFileURL(join(site, 'index.html')).href + DAY,
    floor: `${server.url}floor/`,
    reference: `${server.url}reference/`,
  };
  const runs = await interleaved(browser, urls, sent);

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
  const total = files.reduce((t, f) => ({ raw: t.raw + f.raw, gzip: t.gzip + f.gzip, br: t.br + f.br }),
    { raw: 0, gzip: 0, br: 0 });

  console.log(`Chromium ${await browser.version()}, viewport 1000 x 640, ${LOADS} loads of each kind ` +
    `and ${IDLE_WINDOWS} idle windows, interleaved in shuffled order, ` +
    `load average ${loadavg().map((l) => l.toFixed(1)).join(' ')} on ${cpus().length} cores`);
  const floorMs = median(runs.floor.ms);
  const what = {
    floor: 'the floor: the same bytes, script not run',
    page: 'the page, served, to the complete menu',
    disk: 'the page from a disk, to the complete menu',
    reference: 'DOS emulator core, to its first screen',
  };
  console.log('cold load from navigation start      ms: median (min–max)     × floor   bytes sent');
  for (const kind of ['floor', 'page', 'disk', 'reference']) {
    const r = runs[kind];
    const bytes = kind === 'disk' ? '(none)' : `${kb(median(r.bytes))} KB`;
    console.log(`  ${what[kind].padEnd(44)} ${spread(r.ms).padEnd(26)} ${(median(r.ms) / floorMs).toFixed(2).padStart(5)}   ${bytes}`);
  }
  console.log(`idle after the load, % of one core over ${WINDOW_MS / 1000} s (${SETTLE_MS / 1000} s after it), median (min–max):`);
  const waiting = {
    floor: 'the floor',
    page: 'the page, its menu waiting for a key',
    reference: 'DOS emulator core, its program waiting',
  };
  for (const kind of ['floor', 'page', 'reference']) {
    const c = runs[kind].cpu;
    const pcts = (key) => spread(c.map((x) => x[key]));
    console.log(`  ${waiting[kind].padEnd(44)} renderer ${pcts('renderer')}  main ${pcts('main')}  gpu ${pcts('gpu')}`);
  }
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
    const br = `  ${kb(file.br).padStart(6)} KB brotli`;
    console.log(`  ${file.name.padEnd(20)} ${kb(file.raw).padStart(7)} KB  ` +
      `${kb(file.gzip).padStart(6)} KB gzip${br}`);
  }
  console.log(`  ${'total'.padEnd(20)} ${kb(total.raw).padStart(7)} KB  ${kb(total.gzip).padStart(6)} KB gzip` +
    `  ${kb(total.br).padStart(6)} KB brotli`);
  console.log(`  (index.html: ${files.find((x) => x.name === 'index.html').gzip} B gzip as sent)`);
} finally {
  await browser.close();
  await server.close();
  await rm(served, { recursive: true, force: true });
}
