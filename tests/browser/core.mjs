// The page's core in each browser engine a school may have: Chromium, Firefox and WebKitGTK
// (Safari's engine) each show the menu, do a sum by keys and by the key bar, run from a disk and
// offline, and play the F4 tune from its first note when F4 is the page's first key. Firefox
// again with no sound device: the page says there is no sound. Each case in a page of its own.
// Usage: node tests/browser/core.mjs SITE_DIR [ENGINES] [CASES]
// ENGINES and CASES, regular expressions, choose by name. Prints one line a case and
// "N passed, N failed, N skipped"; exits 1 when a case failed.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { accessSync, constants } from 'node:fs';
import { cp, mkdtemp, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { pathToFileURL } from 'node:url';
import { serve } from './harness.mjs';
import {
  chromium, firefox, firefoxPath, miniBrowserPath, until, webkit, webkitDriverPath,
} from './engines.mjs';

const site = process.argv[2] && resolve(process.argv[2]);
if (!site) {
  console.error('usage: node tests/browser/core.mjs SITE_DIR [ENGINES] [CASES]');
  process.exit(2);
}
const DAY = '?date=2026-03-02';
const TUNE_START = [520, 660, 780, 1050];  // C5 E5 G5 C6

const rows = (tab) => tab.evaluate(() => window.calcPage.rows.map((r) => r.textContent));

async function waitForText(tab, text, { timeout = 5000 } = {}) {
  await until(tab, (t) => window.calcPage?.rows?.some((r) => r.textContent.includes(t)),
    [text], { timeout, message: async () => `no "${text}" on the screen:\n` +
      `${(await rows(tab).catch(() => [])).join('\n')}` });
}

const menu = (tab) => waitForText(tab, '[F4]=Acerca');

async function sumByKeys(tab) {
  await menu(tab);
  await tab.type('1');
  await waitForText(tab, 'Inserta el primer numero:');
  await tab.type('12\r');
  await waitForText(tab, 'Inserta el segundo numero:');
  await tab.type('30\r');
  await waitForText(tab, 'Operaciones Internas');
  await tab.press('Escape');
  await waitForText(tab, ' La suma de 12 mas 30 es: 42');
}

// Taps into the speaker's worklet's output, in the page before its first key: each worklet node
// the page connects to the speakers is connected to a recorder too, which keeps the samples from
// the first one that sounds. window.recordedNotes() gives the notes recorded, in order: [hz, ms]
// for each run of 20 ms stretches with the same pitch (counted by rising zero crossings), the
// stretches across two notes left out.
function recordSpeaker() {
  const recorder = `registerProcessor('test-recorder', class extends AudioWorkletProcessor {
    constructor() { super(); this.kept = []; }
    process(inputs) {
      const x = inputs[0][0];
      if (x && (this.kept.length > 0 || x.some((v) => Math.abs(v) > 0.01))) {
        this.kept.push(...x);
        if (this.kept.length >= 4800) { this.port.postMessage(this.kept); this.kept = []; }
      }
      return true;
    }
  });`;
  window.recorded = [];
  const { addModule } = AudioWorklet.prototype;
  AudioWorklet.prototype.addModule = function (url, options) {
    return Promise.all([addModule.call(this, url, options), addModule.call(this,
      `data:text/javascript,${encodeURIComponent(recorder)}`)]).then(() => undefined);
  };
  const { connect } = AudioNode.prototype;
  AudioNode.prototype.connect = function (target, ...rest) {
    if (this instanceof AudioWorkletNode && target === this.context.destination &&
      !this.recorder) {
      const node = new AudioWorkletNode(this.context, 'test-recorder');
      node.recorder = true;
      node.port.onmessage = (e) => window.recorded.push(...e.data);
      connect.call(this, node);
      connect.call(node, target);
    }
    return connect.call(this, target, ...rest);
  };
  window.recordedNotes = () => {
    const samples = window.recorded;
    const notes = [];
    for (let i = 0; i + 960 <= samples.length; i += 960) {
      const ups = [];
      for (let j = i + 1; j < i + 960; ++j) {
        if (samples[j - 1] <= 0 && samples[j] > 0) {
          ups.push(j);
        }
      }
      const hz = ups.length > 2 ? 48000 * (ups.length - 1) / (ups.at(-1) - ups[0]) : 0;
      const run = notes.at(-1);
      if (run && Math.abs(run.at(-1) - hz) <= 0.02 * hz) {
        run.push(hz);
      } else {
        notes.push([hz]);
      }
    }
    // Each run's pitch is its median's, to 10 Hz.
    return notes.filter((run) => run.length > 1 && run[0] > 0).map((run) => [
      Math.round(run.sort((a, b) => a - b)[run.length >> 1] / 10) * 10, 20 * run.length]);
  };
}

const cases = [
  ['the menu', async (tab) => {
    await menu(tab);
    const screen = await rows(tab);
    assert.ok(screen[2].startsWith(' ║ Calculadora Básica...Usando Ensamblador...Versión [3.0] '),
      screen[2]);
    assert.ok(screen[4].includes('╔══════════ Menu de Opciones ═══════════╗'), screen[4]);
    assert.ok(screen[6].startsWith(' ║              ║    [1] = Suma '), screen[6]);
  }],

  ['a sum by keys', sumByKeys],

  ['a sum on the key bar', async (tab) => {
    await menu(tab);
    for (const key of ['1', '1', '2', 'Enter', '3', '0', 'Enter', 'Escape']) {
      await tab.click(`#keys button[data-key="${key}"]`);
      if (key === '1') {
        await waitForText(tab, 'Inserta el primer numero:');
      }
    }
    await waitForText(tab, ' La suma de 12 mas 30 es: 42');
  }, { query: `${DAY}&keys-bar` }],

  ['from a disk (file://): a sum, and the speaker\'s worklet started', async (tab) => {
    await sumByKeys(tab);
    assert.equal(await tab.evaluate(() => location.protocol), 'file:');
    await until(tab, () => window.calcPage.audio.node !== null, [], {
      message: () => tab.evaluate(() => `no worklet: ${document.getElementById('notice')
        .textContent}`),
    });
  }, { url: (c) => `${pathToFileURL(c.lonePage).href}${DAY}` }],

  ['offline after one visit, from the service worker\'s copy', async (tab, c) => {
    await menu(tab);
    await tab.evaluate(() => navigator.serviceWorker.ready.then(() => true));
    if (!await tab.evaluate(() => navigator.serviceWorker.controller !== null)) {
      await tab.reload();
    }
    await until(tab, () => navigator.serviceWorker.controller !== null);
    await until(tab, async () => {
      const [name] = await caches.keys();
      return name !== undefined &&
        await (await caches.open(name)).match('index.html') !== undefined;
    });
    await c.server.close();
    await tab.reload();
    await menu(tab);
  }, { server: { base: '/sitio/' } }],

  ['F4 as the page\'s first key plays the tune from its first note', async (tab) => {
    await menu(tab);
    await tab.evaluate(recordSpeaker);
    await tab.press('F4');
    await waitForText(tab, '             Calculadora Básica');
    // The context may start a while after the key (Firefox: about 2 s).
    await until(tab, (n) => window.recordedNotes().length >= n, [TUNE_START.length],
      { timeout: 12000, message: () => tab.evaluate(() => `${window.calcPage.audio.context
        ?.state}: ${JSON.stringify(window.recordedNotes())}`) });
    const notes = await tab.evaluate(() => window.recordedNotes());
    const placed = await tab.evaluate(() => window.calcPage.audio.placed);
    const where = placed.map((c) => `${c.hz}@${c.sample} (${c.sample - c.position} ahead)`);
    assert.deepEqual(notes.slice(0, 4).map(([hz]) => hz), TUNE_START,
      `heard ${JSON.stringify(notes)}, placed ${where.join(' ')}`);
    // The worklet placed the changes in order: one placed before the one before it would have
    // been played together with it, and that one lost.
    for (let i = 1; i < placed.length; ++i) {
      assert.ok(placed[i].sample >= placed[i - 1].sample, `change ${i} (${placed[i].hz} Hz) ` +
        `placed at ${placed[i].sample}, before ${placed[i - 1].sample}`);
    }
    // The notice that there is no sound is not left up once the sound came.
    assert.equal(await tab.evaluate(() => document.getElementById('notice').hidden), true,
      await tab.evaluate(() => document.getElementById('notice').textContent));
  }, { sound: true }],

  ['no sound device: after a key, the page says there is no sound; the program goes on',
    async (tab) => {
      await menu(tab);
      await tab.press('F4');
      await until(tab, () => document.getElementById('notice').textContent
        .startsWith('Sin sonido: '), [], { timeout: 4000 });
      await tab.press('Enter');
      await menu(tab);
    }, { noSound: true }],
];

// ---- A sound server of the run's own, for Firefox and WebKitGTK: PulseAudio with a null sink,
// in a scratch folder, so that their audio runs as on a computer with speakers, with nothing
// heard and nothing of the user's session touched. Null where pulseaudio is not installed.
async function startSoundServer() {
  try {
    accessSync('/usr/bin/pulseaudio', constants.X_OK);
  } catch {
    return null;
  }
  const dir = await mkdtemp(join(tmpdir(), 'calculadora-pulse-'));
  const socket = join(dir, 'native');
  const server = spawn('pulseaudio', ['-n', '--daemonize=no', '--exit-idle-time=-1',
    '--use-pid-file=no', '--log-target=stderr', '-L', 'module-null-sink',
    '-L', `module-native-protocol-unix auth-anonymous=1 socket=${socket}`],
  { stdio: 'ignore', env: { ...process.env, HOME: dir, XDG_RUNTIME_DIR: dir } });
  const clientConfig = join(dir, 'client.conf');
  await writeFile(clientConfig, 'autospawn = no\n');
  const env = { ...process.env, PULSE_SERVER: `unix:${socket}`, PULSE_CLIENTCONFIG: clientConfig };
  // Up to 10 s for it to take clients (a first start sets up its folders).
  for (let i = 0; i < 500; ++i) {
    if (await new Promise((done) => {
      const probe = spawn('pactl', ['info'], { stdio: 'ignore', env });
      probe.on('exit', (code) => done(code === 0));
      probe.on('error', () => done(false));
    })) {
      const stop = async () => {
        server.kill();
        await rm(dir, { recursive: true, force: true });
      };
      return { env, stop };
    }
    if (server.exitCode !== null) {
      break;
    }
    await new Promise((done) => { setTimeout(done, 20); });
  }
  server.kill();
  await rm(dir, { recursive: true, force: true });
  throw new Error('the sound server of the tests did not start');
}

const installed = (path) => {
  try {
    accessSync(path, constants.X_OK);
    return true;
  } catch {
    return false;
  }
};

const sound = await startSoundServer();
const engines = [
  { name: 'Chromium', start: chromium, sound: true },
  { name: 'Firefox', start: () => firefox({ env: sound?.env }), sound: sound !== null,
    missing: firefoxPath() ? null : 'firefox-esr' },
  { name: 'WebKitGTK', start: () => webkit({ env: sound?.env }), sound: sound !== null,
    missing: webkitDriverPath() && installed(miniBrowserPath()) ? null : 'webkit2gtk-driver' },
  // A computer with no sound device, as Firefox has it: the context never starts.
  { name: 'Firefox with no sound device', start: () => firefox({ noSoundDevice: true }),
    only: 'noSound', missing: firefoxPath() ? null : 'firefox-esr' },
];

const onlyEngines = new RegExp(process.argv[3] ?? '');
const onlyCases = new RegExp(process.argv[4] ?? '');
// The page as a teacher copies it to a stick: index.html alone in a folder.
const lone = await mkdtemp(join(tmpdir(), 'calculadora-'));
await cp(join(site, 'index.html'), join(lone, 'index.html'));
const shared = await serve(site);
let [passed, failed, skipped] = [0, 0, 0];
try {
  for (const engine of engines.filter((e) => onlyEngines.test(e.name))) {
    const chosen = cases.filter(([name, , options = {}]) => onlyCases.test(name) &&
      (engine.only ? options[engine.only] : !options.noSound));
    if (chosen.length === 0) {
      continue;
    }
    if (engine.missing) {
      skipped += chosen.length;
      console.log(`skip  [${engine.name}] not installed (tools/packages.sh ${engine.missing})`);
      continue;
    }
    const started = performance.now();
    const browser = await engine.start();
    try {
      for (const [name, run, options = {}] of chosen) {
        const line = `[${engine.name}] ${name}`;
        if (options.sound && !engine.sound) {
          skipped += 1;
          console.log(`skip  ${line}: no sound server of the tests' own (pulseaudio)`);
          continue;
        }
        const caseStarted = performance.now();
        const context = { lonePage: join(lone, 'index.html') };
        context.server = options.server ? await serve(site, 0, options.server) : shared;
        const url = options.url ? options.url(context) :
          context.server.url + (options.query ?? DAY);
        let tab = null;
        try {
          tab = await browser.open(url);
          await run(tab, context);
          assert.deepEqual(tab.errors, [], 'errors on the page');
          passed += 1;
          console.log(`ok    ${line} (${Math.round(performance.now() - caseStarted)} ms)`);
        } catch (error) {
          failed += 1;
          console.log(`FAIL  ${line}\n      ${String(error.message).replaceAll('\n', '\n      ')}`);
        } finally {
          await tab?.close().catch(() => {});
          if (context.server !== shared) {
            await context.server.close();
          }
        }
      }
    } finally {
      await browser.close();
    }
    console.log(`      [${engine.name}] ${Math.round(performance.now() - started)} ms in all`);
  }
} finally {
  await shared.close();
  await sound?.stop();
  await rm(lone, { recursive: true, force: true });
}
console.log(`${passed} passed, ${failed} failed, ${skipped} skipped`);
process.exit(failed === 0 ? 0 : 1);
