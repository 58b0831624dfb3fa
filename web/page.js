// The page around the calculator: the terminal widget that shows the PC's screen and takes its
// keys and mouse, the speaker's audio worklet, the settings from the address, and starting the
// program again after it ends.
import { Terminal } from './xterm.mjs';
import createCalculator from './calculadora.js';

const COLUMNS = 80;
const ROWS = 25;

// The colour adapter's sixteen colours, in the order of the terminal's palette (red before
// blue); brown stands in the yellow slot, as on the PC.
const THEME = {
  background: '#000000', foreground: '#aaaaaa', cursor: '#aaaaaa', cursorAccent: '#000000',
  black: '#000000', red: '#aa0000', green: '#00aa00', yellow: '#aa5500',
  blue: '#0000aa', magenta: '#aa00aa', cyan: '#00aaaa', white: '#aaaaaa',
  brightBlack: '#555555', brightRed: '#ff5555', brightGreen: '#55ff55', brightYellow: '#ffff55',
  brightBlue: '#5555ff', brightMagenta: '#ff55ff', brightCyan: '#55ffff', brightWhite: '#ffffff',
};

// The settings the address may carry, as the terminal's options without their dashes.
const SETTINGS_HELP =
  'Valores de la dirección: date=AAAA-MM-DD, dos-version=MAYOR.MENOR, heap=BYTES, ' +
  'mono, no-mouse, mute; por ejemplo ?date=2026-02-13&mono';


const screenElement = document.getElementById('screen');
const noticeElement = document.getElementById('notice');
const againButton = document.getElementById('again');

const FONT = '"DejaVu Sans Mono", monospace';

// The font size at which 80 x 25 cells fill the room the page leaves the screen (#screen
// takes whatever the lines around it do not), from one measure of the font: the widget then
// draws at that size from the start.
function fittingFontSize() {
  const probe = document.createElement('span');
  probe.style.cssText = 'position:absolute;visibility:hidden;white-space:pre;' +
    `font-family:${FONT};font-size:100px;line-height:normal`;
  probe.textContent = 'W'.repeat(32);
  document.body.append(probe);
  const box = probe.getBoundingClientRect();
  probe.remove();
  const width = box.width / 32 / 100;  // per pixel of font size
  const height = box.height / 100;
  if (!(width > 0 && height > 0)) {
    return 16;
  }
  // The widget rounds a cell's width down and its height up to whole pixels.
  const fits = (size) => COLUMNS * Math.floor(size * width) <= screenElement.clientWidth &&
    ROWS * Math.ceil(size * height) <= screenElement.clientHeight;
  let size = Math.floor(Math.min(screenElement.clientWidth / (COLUMNS * width),
    screenElement.clientHeight / (ROWS * height)));
  while (size > 6 && !fits(size)) {
    size -= 1;
  }
  return Math.max(6, size);
}

const term = new Terminal({
  cols: COLUMNS,
  rows: ROWS,
  scrollback: 0,
  cursorBlink: false,
  fontFamily: FONT,
  fontSize: fittingFontSize(),
  lineHeight: 1,
  theme: THEME,
});

// Sizes the cells again when the room changed: the font is scaled by how far the screen is
// from fitting, then stepped to the largest size that fits.
function fitScreen() {
  const cells = screenElement.querySelector('.xterm-screen');
  const roomWidth = screenElement.clientWidth;
  const roomHeight = screenElement.clientHeight;
  if (!cells || cells.offsetWidth === 0 || roomWidth === 0 || roomHeight === 0) {
    return;
  }
  const overflows = () => cells.offsetWidth > roomWidth || cells.offsetHeight > roomHeight;
  const scale = Math.min(roomWidth / cells.offsetWidth, roomHeight / cells.offsetHeight);
  let size = Math.max(6, Math.floor(term.options.fontSize * scale));
  term.options.fontSize = size;
  while (overflows() && size > 6) {
    size -= 1;
    term.options.fontSize = size;
  }
  for (;;) {
    term.options.fontSize = size + 1;
    if (overflows()) {
      term.options.fontSize = size;
      return;
    }
    size += 1;
  }
}
let fitPending = false;
window.addEventListener('resize', () => {
  if (!fitPending) {
    fitPending = true;
    requestAnimationFrame(() => {
      fitPending = false;
      fitScreen();
    });
  }
});

// Input: the bytes the widget produces, as a terminal would send them.
const encoder = new TextEncoder();
let input = new Uint8Array(0);
let wake = null;
let wakeTimer = 0;
let running = false;
let refused = false;

function queueInput(bytes) {
  if (!running) {
    return;
  }
  const joined = new Uint8Array(input.length + bytes.length);
  joined.set(input);
  joined.set(bytes, input.length);
  input = joined;
  if (wake) {
    wake();
  }
}
term.onData((text) => {
  if (!running && text === '\r' && !againButton.hidden) {
    start();
    return;
  }
  queueInput(encoder.encode(text));
});
term.onBinary((text) => queueInput(Uint8Array.from(text, (c) => c.charCodeAt(0) & 0xff)));

// The keyboard stays with the screen: after a click elsewhere on the page, or coming back to
// the tab.
window.addEventListener('focus', () => term.focus());
document.addEventListener('visibilitychange', () => {
  if (!document.hidden) {
    term.focus();
  }
});
document.body.addEventListener('mouseup', () => {
  if (document.activeElement === document.body) {
    term.focus();
  }
});

// The speaker. Browsers let sound start only after a key or a click on the page: the first
// one creates the audio context; changes before it are not heard. After a while of silence
// the context is suspended, so that a quiet page costs no audio work, and the next change
// resumes it.
const speakerModule = fetch('speaker.wasm').then((r) => r.arrayBuffer());
const audio = {
  context: null,
  node: null,
  waiting: [],       // messages for the worklet while it loads
  suspended: false,  // asked to suspend, and not resumed since
  suspendTimer: 0,
  suspendAfterMs: 2000,  // of silence
  placed: [],        // what the worklet reports, for the tests: {sample, position, hz, peak}
  suspends: 0,
};

function toWorklet(message) {
  if (audio.node) {
    audio.node.port.postMessage(message);
  } else {
    audio.waiting.push(message);
  }
}

function suspendLater() {
  clearTimeout(audio.suspendTimer);
  audio.suspendTimer = setTimeout(() => {
    if (audio.context && audio.context.state !== 'closed' && !audio.suspended) {
      audio.suspended = true;
      audio.suspends += 1;
      audio.context.suspend();
    }
  }, audio.suspendAfterMs);
}

async function startAudio() {
  if (audio.context) {
    return;
  }
  const context = new AudioContext({ sampleRate: 48000, latencyHint: 'interactive' });
  audio.context = context;
  suspendLater();
  try {
    const [bytes] = await Promise.all([speakerModule,
      context.audioWorklet.addModule('speaker-worklet.js')]);
    const node = new AudioWorkletNode(context, 'speaker', {
      numberOfInputs: 0,
      outputChannelCount: [1],
      processorOptions: { wasm: bytes },
    });
    node.port.onmessage = (e) => onWorkletMessage(e.data);
    node.connect(context.destination);
    audio.node = node;
    for (const message of audio.waiting) {
      node.port.postMessage(message);
    }
    audio.waiting = [];
  } catch (error) {
    showNotice('Sin sonido: ' + error.message);
  }
}

function onWorkletMessage(message) {
  if (message.placed !== undefined) {
    audio.placed.push({
      sample: message.placed, position: message.position, hz: message.hz, peak: message.peak,
    });
  } else if (message.quiet) {
    suspendLater();
  }
}

function speaker(atMs, hz) {
  if (!audio.context || audio.context.state === 'closed') {
    return;
  }
  clearTimeout(audio.suspendTimer);
  if (audio.suspended) {
    // The worklet's clock stood still while the machine's went on: its map is taken afresh.
    audio.suspended = false;
    audio.context.resume();
    toWorklet({ resync: true });
  }
  toWorklet({ sentMs: performance.now(), atMs, hz });
}

for (const type of ['keydown', 'pointerdown']) {
  window.addEventListener(type, () => startAudio(), { capture: true });
}
// Closing the tab or leaving the page ends every sound at once.
window.addEventListener('pagehide', () => {
  if (audio.context) {
    audio.context.close();
  }
});

function showNotice(text) {
  noticeElement.textContent = text;
  noticeElement.hidden = false;
  fitScreen();
}

// What the program calls (platform/browser/browser_host.cpp).
const page = {
  show(bytes) {
    term.write(bytes);
  },
  inputSize() {
    return input.length;
  },
  takeInput(buffer) {
    const n = Math.min(buffer.length, input.length);
    buffer.set(input.subarray(0, n));
    input = input.slice(n);
    return n;
  },
  waitForInput(timeoutMs) {
    if (input.length > 0) {
      return Promise.resolve();
    }
    return new Promise((resolve) => {
      const done = () => {
        clearTimeout(wakeTimer);
        wake = null;
        resolve();
      };
      wake = done;
      if (timeoutMs >= 0) {
        wakeTimer = setTimeout(done, timeoutMs);
      }
    });
  },
  speaker,
  refuse(text) {
    refused = true;
    showNotice(text + '\n' + SETTINGS_HELP);
  },
};

// The address's settings in the command line's form: ?mono is --mono, ?heap=1000 is
// --heap=1000. The program refuses what it does not take, as the terminal's options do.
function settingsFromAddress() {
  const lines = [];
  // A line break inside a name or value is no way to give a second setting.
  const flat = (text) => text.replace(/[\r\n]/g, ' ');
  for (const [name, value] of new URLSearchParams(location.search)) {
    lines.push(value === '' ? `--${flat(name)}` : `--${flat(name)}=${flat(value)}`);
  }
  return lines.join('\n');
}

// The program's module is compiled once; each run gets an instance of its own, so that a run
// starts from the program's first state whatever the one before left in memory.
// The page's head started compiling it.
const programModule = (async () => {
  try {
    return await window.calcProgram;
  } catch {
    // A server that does not call the file application/wasm.
    const bytes = await (await fetch('calculadora.wasm')).arrayBuffer();
    return WebAssembly.compile(bytes);
  }
})();

function instantiateWasm(imports, receive) {
  programModule
    .then((module) => WebAssembly.instantiate(module, imports).then((i) => receive(i, module)))
    .catch((error) => showNotice('No se pudo cargar el programa: ' + error));
  return {};
}

const settings = settingsFromAddress();
window.calcPage = { term, audio, status: null, runs: 0 };

async function start() {
  againButton.hidden = true;
  input = new Uint8Array(0);
  term.reset();
  term.focus();
  running = true;
  window.calcPage.status = null;
  let status;
  try {
    const calculator = await createCalculator({ page, instantiateWasm });
    status = await calculator.ccall('calc_run', 'number', ['string'], [settings], { async: true });
  } catch (error) {
    status = -1;
    showNotice('Error interno del programa: ' + error);
  }
  running = false;
  window.calcPage.runs += 1;
  window.calcPage.status = status;
  if (!refused && status !== -1) {
    againButton.hidden = false;
  }
}
againButton.addEventListener('click', () => start());

// The program starts while the widget sets itself up: what it writes first is drawn with it.
start();
term.open(screenElement);
term.focus();
// The measure above is of the font alone; the widget rounds its cells.
const cells = screenElement.querySelector('.xterm-screen');
while ((cells.offsetWidth > screenElement.clientWidth ||
        cells.offsetHeight > screenElement.clientHeight) && term.options.fontSize > 6) {
  term.options.fontSize -= 1;
}
