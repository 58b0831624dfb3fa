// The page around the calculator: the PC's screen drawn from the rows the program's host hands
// over, its keys and mouse, the speaker's audio worklet, the settings from the address and the
// form, the notes after a refusal, starting the program again after it ends, and the link that
// repeats a session and the recording of the screen.
//
// A classic script with everything inline (web/build_site.mjs puts it together): CALC_ASSETS
// holds the program's module, gzip-compressed in base64 (the speaker's synthesizer is part of
// it), and the worklet's source; createCalculator is the program's module loader. So the page
// runs from a disk and from any server, whatever types it sends.
'use strict';

(() => {
  const COLUMNS = 80;
  const ROWS = 25;
  const SMALLEST_FONT_PX = 8;

  // The module arrives compressed: gzip, in base64. Decoded while the page sets itself up, then
  // compiled; the worklet gets the same bytes.
  function inflate(base64) {
    const text = atob(base64);
    const bytes = new Uint8Array(text.length);
    for (let i = 0; i < text.length; ++i) {
      bytes[i] = text.charCodeAt(i);
    }
    const stream = new Response(bytes).body.pipeThrough(new DecompressionStream('gzip'));
    return new Response(stream).arrayBuffer();
  }
  const programBytes = inflate(CALC_ASSETS.program);
  const programModule = programBytes.then((bytes) => WebAssembly.compile(bytes));

  const $ = (id) => document.getElementById(id);
  document.getElementById('noscript-message')?.remove();
  const screenElement = $('screen');
  const rowsElement = $('rows');
  const cursorElement = $('cursor');
  const keyboard = $('keyboard');
  const noticeElement = $('notice');
  const noteElement = $('note');
  const spokenElement = $('spoken');
  const againButton = $('again');
  const keysElement = $('keys');
  const keysToggle = $('keys-toggle');
  const moreElement = $('more');
  const moreToggle = $('more-toggle');
  const room = $('room');
  const app = $('app');
  const sharedElement = $('shared');
  const recordButton = $('record');
  const recordedElement = $('recorded');

  window.calcPage = { status: null, runs: 0, cursor: {} };
  const rows = [];
  for (let y = 0; y < ROWS; ++y) {
    const row = document.createElement('div');
    row.className = 'row';
    rowsElement.append(row);
    rows.push(row);
  }

  const query = new URLSearchParams(location.search);
  const muted = query.has('mute');
  if (muted) {
    noteElement.hidden = true;
  }

  // ---- The screen's size: the largest font at which 80 x 25 cells fit the room, never below
  // SMALLEST_FONT_PX (the page scrolls then).

  // A cell's width and the font's own line height, per pixel of font size, from the font's
  // metrics (a canvas measures them without laying out the page).
  function measureFont() {
    const context = document.createElement('canvas').getContext('2d');
    context.font = `100px ${getComputedStyle(screenElement).fontFamily}`;
    const m = context.measureText('\u2550');
    const width = m.width / 100;
    const height = (m.fontBoundingBoxAscent + m.fontBoundingBoxDescent) / 100;
    return width > 0 && height > 0 ? { width, height } : { width: 0.6, height: 1.17 };
  }
  let font = null;

  // The room's height is what the window leaves beside the parts stacked above and below it.
  const parts = [...app.querySelectorAll(':scope > :not(#room, #side), #side > *')];
  function roomHeight() {
    const r = room.getBoundingClientRect();
    let taken = 0;
    for (const part of parts) {
      const p = part.getBoundingClientRect();
      if (p.height > 0 && p.left < r.right && p.right > r.left) {
        const style = getComputedStyle(part);
        taken += p.height + parseFloat(style.marginTop) + parseFloat(style.marginBottom);
      }
    }
    const padding = parseFloat(getComputedStyle(room).paddingTop) * 2;
    return Math.max(0, window.innerHeight - taken - padding);
  }

  // Where the screen has a column of its own beside the key bar (a phone on its side), the
  // column is as wide as the screen: the window's width less what the style keeps for the keys.
  function roomWidth() {
    const side = parseFloat(getComputedStyle(app).getPropertyValue('--side'));
    return side > 0 ? window.innerWidth - side : room.clientWidth;
  }

  function fitScreen() {
    font ??= measureFont();
    const width = roomWidth();
    const height = roomHeight();
    if (width <= 0) {
      return;
    }
    const fit = (columns, rows) =>
      Math.min(width / (columns * font.width), height / (rows * font.height));
    const extent = registersFit(fit);
    const size = Math.max(SMALLEST_FONT_PX, Math.floor(extent.size * 16) / 16);
    // Whole pixels a row, as tall as the glyphs or a pixel short of them (their top may reach
    // into the row above), the taller where the room's height allows it.
    const glyphs = size * font.height;
    const line = Math.max(1, Math.floor(glyphs),
      Math.min(Math.floor(height / extent.rows), Math.ceil(glyphs)));
    room.style.setProperty('--font', `${size}px`);
    room.style.setProperty('--line', `${line}px`);
    sizeFrames();
  }
  let fitPending = false;
  function fitLater() {
    if (!fitPending) {
      fitPending = true;
      requestAnimationFrame(() => {
        fitPending = false;
        fitScreen();
      });
    }
  }
  // Measured in the first frame, before anything is painted, when the page has its layout.
  fitLater();
  window.addEventListener('resize', fitLater);
  // The parts around the screen change their height as notes, links and keys show and go.
  const aroundScreen = new ResizeObserver(fitLater);
  parts.forEach((part) => aroundScreen.observe(part));
  document.fonts?.ready.then(() => {
    font = measureFont();
    fitScreen();
  });

  // ---- Frames: the box-drawing, shade and block glyphs drawn on a canvas over the rows, each
  // to fill its cell in whole device pixels, so that lines join across cells at every size and
  // pixel ratio as they did on the PC. The rows keep those glyphs as text, transparent, to be
  // selected and copied.

  const framesCanvas = $('frames');
  const frames = framesCanvas.getContext('2d');
  // A line glyph's arms up, right, down and left, each 0 (none), 1 (single) or 2 (double). The
  // single-line glyphs come in the order of their shapes; the double-line ones (from U+2550)
  // are ═ and ║, then each shape but the first two three times: single across and double
  // along, double across and single along, double both ways.
  const SHAPES = [5, 10, 6, 3, 12, 9, 14, 11, 7, 13, 15];  // bits up, right, down, left
  function armsOf(glyph) {
    let shape = '─│┌┐└┘├┤┬┴┼'.indexOf(glyph);
    let [vertical, horizontal] = [1, 1];
    const double = glyph.charCodeAt(0) - 0x2550;
    if (double >= 0 && double < 29) {
      const variant = double < 2 ? 2 : (double - 2) % 3;
      shape = double < 2 ? double : 2 + Math.floor((double - 2) / 3);
      [vertical, horizontal] = [variant ? 2 : 1, variant === 1 ? 1 : 2];
    }
    return shape < 0 ? null :
      [8, 4, 2, 1].map((bit, d) => (SHAPES[shape] & bit ? [vertical, horizontal][d % 2] : 0));
  }
  // The block glyphs as the part of the cell they fill (left, top, right, bottom, in halves),
  // and the shades as the share of the foreground they show.
  const BLOCKS = { '█': [0, 0, 2, 2], '▀': [0, 0, 2, 1], '▄': [0, 1, 2, 2], '▌': [0, 0, 1, 2],
    '▐': [1, 0, 2, 2] };
  const SHADES = { '░': 0.25, '▒': 0.5, '▓': 0.75 };

  const grid = { xs: [], ys: [], stroke: 1 };
  const framesDirty = new Set();
  let framesPending = false;
  const colours = {};  // a foreground class's colour

  function colourOf(name) {
    if (!colours[name]) {
      const probe = document.createElement('i');
      probe.className = name;
      rowsElement.append(probe);
      colours[name] = getComputedStyle(probe).color;
      probe.remove();
    }
    return colours[name];
  }

  // The canvas over the rows in device pixels, and the cells' edges in it.
  function sizeFrames() {
    const r = rowsElement.getBoundingClientRect();
    const ratio = devicePixelRatio || 1;
    const width = Math.round(r.width * ratio);
    const height = Math.round(r.height * ratio);
    framesCanvas.style.width = `${r.width}px`;
    framesCanvas.style.height = `${r.height}px`;
    framesCanvas.width = width;
    framesCanvas.height = height;
    grid.xs = Array.from({ length: COLUMNS + 1 }, (_, i) => Math.round((i * width) / COLUMNS));
    grid.ys = Array.from({ length: ROWS + 1 }, (_, i) => Math.round((i * height) / ROWS));
    grid.stroke = Math.max(1, Math.round(width / COLUMNS / 9));
    rows.forEach((_, y) => framesDirty.add(y));
    drawFrames();
  }

  function framesLater(y) {
    framesDirty.add(y);
    if (!framesPending) {
      framesPending = true;
      requestAnimationFrame(drawFrames);
    }
  }

  // A line glyph in the cell from x0, y0 to x1, y1. Each arm is one stroke, or two for a double
  // line, from the cell's edge towards its middle. A stroke stops at the near stroke of a
  // double arm on its own side (the inner corner of ╔, the break in ╠'s right line), runs on
  // when the arm across goes on, and otherwise meets the arms at right angles: at the near
  // stroke of a crossing line (╤), at the far one of a corner's (the outer corner of ╔).
  function drawLines(arms, x0, y0, x1, y1) {
    const t = grid.stroke;
    const middle = [x0 + Math.floor((x1 - x0 - t) / 2), y0 + Math.floor((y1 - y0 - t) / 2)];
    for (let d = 0; d < 4; ++d) {
      if (!arms[d]) {
        continue;
      }
      const vertical = d % 2 === 0;
      const towardsStart = d === 0 || d === 3;  // up or left: from the start of its axis
      const across = middle[vertical ? 0 : 1];
      const along = middle[vertical ? 1 : 0];
      const [sideBefore, sideAfter] = vertical ? [3, 1] : [0, 2];
      const perpendicular = Math.max(arms[sideBefore], arms[sideAfter]);
      // The position of a perpendicular stroke nearer to this arm's edge, or farther.
      const stroke = (weight, near) => (weight === 2 ? along + (near === towardsStart ? -t : t) :
        along);
      const strokes = arms[d] === 2 ? [[across - t, sideBefore], [across + t, sideAfter]] :
        [[across, -1]];
      for (const [position, side] of strokes) {
        let stop;
        if (side >= 0 && arms[side] === 2) {
          stop = stroke(2, true);
        } else if (arms[(d + 2) % 4]) {
          stop = null;
        } else {
          stop = stroke(perpendicular, arms[sideBefore] > 0 && arms[sideAfter] > 0);
        }
        const [from, to] = vertical ? [y0, y1] : [x0, x1];
        const start = stop === null || towardsStart ? from : stop;
        const end = stop === null || !towardsStart ? to : stop + t;
        if (vertical) {
          frames.fillRect(position, start, t, end - start);
        } else {
          frames.fillRect(start, position, end - start, t);
        }
      }
    }
  }

  function drawFrames() {
    framesPending = false;
    const { xs, ys } = grid;
    for (const y of framesDirty) {
      frames.clearRect(0, ys[y], framesCanvas.width, ys[y + 1] - ys[y]);
      let x = 0;
      for (const span of rows[y].children) {
        frames.fillStyle = colourOf(span.className.split(' ')[0]);
        for (const glyph of span.textContent) {
          const [x0, y0, x1, y1] = [xs[x], ys[y], xs[x + 1], ys[y + 1]];
          const arms = armsOf(glyph);
          const block = BLOCKS[glyph];
          if (arms) {
            drawLines(arms, x0, y0, x1, y1);
          } else if (block) {
            const w = (x1 - x0) / 2;
            const h = (y1 - y0) / 2;
            const [l, t, r, b] = block.map((v, i) => Math.round(i % 2 ? y0 + v * h : x0 + v * w));
            frames.fillRect(l, t, r - l, b - t);
          } else if (SHADES[glyph]) {
            frames.globalAlpha = SHADES[glyph];
            frames.fillRect(x0, y0, x1 - x0, y1 - y0);
            frames.globalAlpha = 1;
          }
          x += 1;
        }
      }
    }
    framesDirty.clear();
  }

  // ---- What the program's host calls (platform/browser/browser_host.cpp).

  // What the page shows of the cursor, for the tests too.
  let cursorShown = {};
  function drawCursor(column, row, start, end, lines, colour) {
    const c = cursorShown;
    if (c.column === column && c.row === row && c.start === start && c.end === end &&
        c.lines === lines && c.colour === colour) {
      return;
    }
    cursorShown = { column, row, start, end, lines, colour };
    window.calcPage.cursor = cursorShown;
    recordChange(-1);
    if (lines === 0) {
      cursorElement.hidden = true;
      return;
    }
    cursorElement.hidden = false;
    cursorElement.className = `f${colour}`;
    cursorElement.style.left = `${column}ch`;
    cursorElement.style.top = `calc(${row} * var(--line))`;
    const [first, second] = cursorElement.children;
    const bar = (element, from, to) => {
      element.hidden = to < from;
      element.style.top = `${(100 * from) / lines}%`;
      element.style.height = `${(100 * (to - from + 1)) / lines}%`;
    };
    if (start <= end) {
      bar(first, start, end);
      bar(second, 1, 0);
    } else {
      // A start past the end: the lines from the top to the end, and from the start down.
      bar(first, 0, end);
      bar(second, start, lines - 1);
    }
  }

  // Each announcement is a line of its own in the live region, so that a screen reader reads
  // every one, in order, even two in a row or the same text again; the last few are kept.
  function speak(text) {
    const line = document.createElement('p');
    line.textContent = text;
    spokenElement.append(line);
    while (spokenElement.childElementCount > 4) {
      spokenElement.firstElementChild.remove();
    }
  }

  // ---- Input: queued for the program, which takes it when it next waits or polls.

  const KEY_DOWN = 1;
  const KEY_UP = 2;
  const TEXT = 3;
  const MOUSE = 4;
  let input = [];
  let wake = null;
  let running = false;
  let offerRestart = null;  // what Enter does after a run: start again, or nothing

  // At most this much input waits for the program, in keys and characters of text: past it (a
  // paste of a whole book) the rest is cut, and the page says so once a run. Text goes in
  // pieces the program's buffer for one event holds (1 KB of UTF-8).
  const MOST_QUEUED = 4096;
  const TEXT_PIECE = /[^]{1,200}/gu;
  let queuedSize = 0;
  let cutNoted = false;
  const sizeOf = (event) => (event.kind === TEXT ? event.text.length : 1);

  function noteCut() {
    if (!cutNoted) {
      cutNoted = true;
      showNotice('Se recibió más de lo que el programa puede tomar a la vez: se tomaron ' +
        `${MOST_QUEUED} teclas o caracteres y el resto se descartó.`);
    }
  }

  function queue(event) {
    if (!running) {
      return;
    }
    const room = MOST_QUEUED - queuedSize;
    if (sizeOf(event) > room) {
      noteCut();
      if (event.kind !== TEXT || room === 0) {
        return;
      }
      event = { ...event, text: event.text.slice(0, room).replace(/[\uD800-\uDBFF]$/, '') };
    }
    const events = event.kind === TEXT ?
      event.text.match(TEXT_PIECE).map((text) => ({ ...event, text })) : [event];
    for (const e of events) {
      input.push(e);
      queuedSize += sizeOf(e);
    }
    if (wake) {
      wake();
    }
  }

  const modifiers = (e) =>
    (e.shiftKey ? 1 : 0) | (e.ctrlKey ? 2 : 0) | (e.altKey ? 4 : 0) | (e.metaKey ? 8 : 0);

  function queueKey(kind, code, key, mods) {
    queue({ kind, mods, text: `${code}\n${key}` });
  }

  // Keys the program takes from the browser: every key without Ctrl or Alt but the reload,
  // full-screen and developer keys, the line editor's Ctrl keys, and AltGr's characters.
  function keptFromBrowser(e) {
    if (e.ctrlKey && e.altKey) {
      return e.key.length === 1;
    }
    if (e.ctrlKey) {
      return ['s', 'f', 'd', 'a'].includes(e.key.toLowerCase());
    }
    if (e.altKey) {
      return false;
    }
    return !['F5', 'F11', 'F12'].includes(e.key);
  }

  // The keyboard belongs to the screen unless the page's own controls have the focus.
  function forTheScreen(target) {
    return target === keyboard || target === document.body ||
      target === document.documentElement || screenElement.contains(target);
  }

  document.addEventListener('keydown', (e) => {
    if (!forTheScreen(e.target) || e.metaKey || e.defaultPrevented) {
      return;
    }
    // An input method or a phone's keyboard: the text comes with the input events.
    if (e.isComposing || e.keyCode === 229 || e.key === 'Process' || e.key === 'Unidentified' ||
        e.key === 'Dead') {
      return;
    }
    // Shift+Tab takes the focus out of the screen, and Tab from the page's body goes to the
    // page's controls, as on any page: the program has the Tab key only from the screen.
    if (e.key === 'Tab' && (e.shiftKey || e.target !== keyboard)) {
      return;
    }
    if (!running) {
      if (e.key === 'Enter' && offerRestart) {
        e.preventDefault();
        offerRestart();
      }
      return;
    }
    queueKey(KEY_DOWN, e.code, e.key, modifiers(e));
    if (keptFromBrowser(e)) {
      e.preventDefault();
    }
  });
  document.addEventListener('keyup', (e) => {
    if (forTheScreen(e.target) && !e.isComposing && e.keyCode !== 229) {
      queueKey(KEY_UP, e.code, e.key, modifiers(e));
    }
  });

  // Text from an input method or a soft keyboard. The field keeps one blank, so that a
  // deletion has something to delete and is seen.
  const BLANK = ' ';
  function resetKeyboard() {
    keyboard.value = BLANK;
  }
  resetKeyboard();
  keyboard.addEventListener('input', (e) => {
    if (e.isComposing) {
      return;
    }
    if (e.inputType === 'deleteContentBackward') {
      queueKey(KEY_DOWN, 'Backspace', 'Backspace', 0);
    } else if (e.inputType === 'insertLineBreak') {
      queueKey(KEY_DOWN, 'Enter', 'Enter', 0);
    } else if (e.data) {
      queue({ kind: TEXT, text: e.data });
    }
    resetKeyboard();
  });
  keyboard.addEventListener('compositionend', (e) => {
    if (e.data) {
      queue({ kind: TEXT, text: e.data });
    }
    resetKeyboard();
  });

  // The keyboard goes to the screen at the start, after a click on it, and when the window
  // comes back; not on a touch screen, where a focused field calls up the device's keyboard.
  const touchScreen = matchMedia('(pointer: coarse)').matches;
  function focusScreen() {
    if (!touchScreen && !moreElement.contains(document.activeElement)) {
      keyboard.focus({ preventScroll: true });
    }
  }
  window.addEventListener('focus', focusScreen);

  // The mouse: the cell under the pointer and the buttons held, the driver's bits being the
  // browser's (1 left, 2 right, 4 middle). Only a change of either is news to the driver.
  let lastMouse = '';
  function queueMouse(e, buttons) {
    const r = rowsElement.getBoundingClientRect();
    const clamp = (v, n) => Math.min(n, Math.max(1, v));
    const column = clamp(Math.floor(((e.clientX - r.left) / r.width) * COLUMNS) + 1, COLUMNS);
    const row = clamp(Math.floor(((e.clientY - r.top) / r.height) * ROWS) + 1, ROWS);
    const state = `${column},${row},${buttons}`;
    if (state !== lastMouse) {
      lastMouse = state;
      queue({ kind: MOUSE, column, row, buttons });
    }
  }
  rowsElement.addEventListener('pointerdown', (e) => {
    if (e.pointerType !== 'mouse') {
      rowsElement.setPointerCapture(e.pointerId);
    }
    queueMouse(e, e.buttons || 1);
  });
  rowsElement.addEventListener('pointermove', (e) => queueMouse(e, e.buttons));
  rowsElement.addEventListener('pointerup', (e) => {
    queueMouse(e, e.buttons);
    // A selection of text stays where it is, for copying.
    if (String(getSelection()).length === 0) {
      focusScreen();
    }
  });
  rowsElement.addEventListener('pointercancel', (e) => queueMouse(e, 0));
  rowsElement.addEventListener('contextmenu', (e) => e.preventDefault());

  // ---- The key bar, for a screen without a keyboard: shown on a touch screen, and on request.
  function showKeys(shown) {
    keysElement.hidden = !shown;
    keysToggle.setAttribute('aria-pressed', String(shown));
    fitLater();
  }
  showKeys(matchMedia('(pointer: coarse)').matches || query.has('keys-bar'));
  keysToggle.addEventListener('click', () => showKeys(keysElement.hidden));
  keysElement.addEventListener('click', (e) => {
    const button = e.target.closest('button');
    if (!button) {
      return;
    }
    if (button.id === 'soft-keyboard') {
      keyboard.focus();
      return;
    }
    if (!running && button.dataset.key === 'Enter' && offerRestart) {
      offerRestart();
      return;
    }
    const mods = 'shift' in button.dataset ? 1 : 0;
    queueKey(KEY_DOWN, button.dataset.code, button.dataset.key, mods);
    queueKey(KEY_UP, button.dataset.code, button.dataset.key, mods);
  });

  // ---- "Registros": AX and the flags of each step of an operation, as text beside the screen
  // that the program's host makes from the machine's record: right of the screen where that
  // leaves it larger (a wide window, a phone on its side), else below it. ?registers opens the
  // page with it; the page's links keep it. The host says when the record moved; the view is
  // asked for at the next frame, so that it is drawn at most once a frame, while the program
  // waits, and never wakes it.
  const registersElement = $('registers');
  const registersToggle = $('registers-toggle');
  let registersShown = false;
  let registersBelow = false;
  let registersFrame = 0;  // the id of the frame asked for to draw the view, else 0

  // The largest font size at which the screen fits, and the view with it when it is shown
  // (80 + 2 + 38 columns by 25 rows beside, or 80 columns by 25 + 1 + 12 rows below), and the
  // rows it takes.
  function registersFit(fit) {
    if (!registersShown) {
      return { size: fit(COLUMNS, ROWS), rows: ROWS };
    }
    const beside = fit(COLUMNS + 2 + 38, ROWS);
    const below = fit(COLUMNS, ROWS + 1 + 12);
    placeRegisters(below > beside);
    return below > beside ? { size: below, rows: ROWS + 1 + 12 } : { size: beside, rows: ROWS };
  }

  function placeRegisters(below) {
    room.classList.toggle('registers-beside', registersShown && !below);
    room.classList.toggle('registers-below', registersShown && below);
    if (below !== registersBelow) {
      registersBelow = below;
      registersMoved();
    }
  }

  function registersMoved() {
    if (registersShown && !registersFrame) {
      registersFrame = requestAnimationFrame(drawRegisters);
    }
  }

  function drawRegisters() {
    registersFrame = 0;
    if (registersShown && calculator) {
      const html = calculator.UTF8ToString(
        calculator._calc_registers_view(registersBelow ? 1 : 0));
      if (html) {
        registersElement.innerHTML = html;
      }
    }
  }

  function showRegisters(shown) {
    // The view's cells are the screen's: the same font, whichever the page's style gives it.
    if (shown && !registersElement.style.fontFamily) {
      registersElement.style.fontFamily = getComputedStyle(screenElement).fontFamily;
    }
    registersShown = shown;
    registersElement.hidden = !shown;
    registersToggle.setAttribute('aria-pressed', String(shown));
    placeRegisters(registersBelow);
    fitLater();
    registersMoved();
  }
  showRegisters(query.has('registers'));
  registersToggle.addEventListener('click', (e) => {
    showRegisters(!registersShown);
    if (e.detail) {
      focusScreen();
    }
  });

  moreToggle.addEventListener('click', () => {
    const open = !moreElement.classList.contains('open');
    moreElement.classList.toggle('open', open);
    moreToggle.setAttribute('aria-expanded', String(open));
    if (open) {
      moreElement.scrollIntoView({ block: 'start' });
    }
  });

  // ---- The speaker. Browsers let sound start only after a key or a touch on the page: the
  // first one creates the audio context, which some browsers then start only a while later.
  // Changes made while the context does not run (not yet, or suspended) or its worklet loads
  // are held, and played from the moment it runs, each as far after the first as it was made;
  // the changes after them keep that delay until the speaker has been quiet for as long. So are
  // those made while a running context's clock stands still (WebKit's first second with a sound
  // server): the worklet would take them in only when it renders again, all at once and stamped
  // long before. A context that does not run within noSoundAfterMs of the key brings a notice,
  // taken away when the sound comes after all. After a while of silence the context is
  // suspended, so that a quiet page costs no audio work, and the next change resumes it.

  const audio = {
    context: null,
    node: null,
    held: [],          // changes {atMs, hz} not yet sent to the worklet
    delayMs: 0,        // how much later than made the changes are played
    lastAtMs: -Infinity,  // when the last change sent plays
    lastHz: 0,         // and its tone
    resync: false,     // the worklet's clock map is to be taken afresh before the next change
    ran: false,        // the context ran at some time
    suspended: false,  // asked to suspend, and not resumed since
    suspendTimer: 0,
    suspendAfterMs: 2000,   // of silence
    noSoundAfterMs: 2000,   // after a key, without the context running
    clockGapMs: null,  // the page's clock minus the context's, the least since the context started
    stalled: false,    // the context's clock fell behind, and has not run since
    stallWatch: 0,
    placed: [],        // what the worklet reports, for the tests: {sample, position, hz, peak}
    suspends: 0,
  };
  const HELD_AT_MOST = 4096;  // changes, while a context never runs
  // A clock this far behind stood still: far more than its updates come apart (10-20 ms).
  const STALLED_MS = 100;
  const NO_SOUND = 'Sin sonido: el navegador no ha dejado empezar el audio de esta página.';
  let speakerFunctions = null;  // where the worklet finds the synthesizer in the module
  let speakerFunctionsFound = null;
  const speakerFunctionsReady = new Promise((done) => {
    speakerFunctionsFound = done;
  });

  const playing = () => audio.node && audio.context.state === 'running' && !audio.stalled;

  // How far the context's clock is behind where it stood against the page's.
  function clockBehindMs() {
    const gap = performance.now() - audio.context.currentTime * 1000;
    if (audio.clockGapMs === null || gap < audio.clockGapMs) {
      audio.clockGapMs = gap;
    }
    return gap - audio.clockGapMs;
  }

  // The context's clock stood still: changes are held until it runs again, caught up or at its
  // pace from where it stood (then measured against afresh), and played from there, as far
  // apart as they were made. The worklet's map stays: it places a change it would already have
  // rendered at once, and the ones after it as far after.
  function watchStalledClock() {
    audio.stalled = true;
    const stalledAt = performance.now();
    let from = { ms: stalledAt, time: audio.context.currentTime };
    clearInterval(audio.stallWatch);
    audio.stallWatch = setInterval(() => {
      const now = performance.now();
      const time = audio.context.currentTime;
      let runs = clockBehindMs() < STALLED_MS / 2;
      if (!runs && now - from.ms >= STALLED_MS) {
        const pace = (time - from.time) * 1000 / (now - from.ms);
        runs = pace > 0.5 && pace < 1.5;
        from = { ms: now, time };
        if (runs) {
          audio.clockGapMs = null;
        }
      }
      if (runs) {
        clockRuns();
      } else if (now - stalledAt > audio.noSoundAfterMs) {
        noSound();
      }
    }, 10);
  }

  // The context runs, and its clock with it.
  function clockRuns() {
    if (audio.stalled) {
      audio.stalled = false;
      clearInterval(audio.stallWatch);
    }
    clockBehindMs();
    if (noticeElement.textContent === NO_SOUND && !noticeElement.hidden) {
      noticeElement.hidden = true;
      fitLater();
    }
    sendHeld();
  }

  function noSound() {
    if (!muted && (noticeElement.hidden || noticeElement.textContent !== NO_SOUND)) {
      showNotice(NO_SOUND);
    }
  }

  // A change to the worklet: played delayMs late while changes sent before it, held ones among
  // them, are still to play or still sound; a held one adds how long it was held.
  function send(atMs, hz, held) {
    const now = performance.now();
    if (atMs >= audio.lastAtMs && audio.lastHz === 0) {
      audio.delayMs = 0;
    }
    if (held) {
      audio.delayMs = Math.max(audio.delayMs, now - atMs);
    }
    audio.lastAtMs = atMs + audio.delayMs;
    audio.lastHz = hz;
    audio.node.port.postMessage({ sentMs: now, atMs: audio.lastAtMs, hz });
  }

  function sendHeld() {
    if (!playing() || audio.held.length === 0) {
      return;
    }
    if (audio.resync) {
      // The worklet's clock stood still while the machine's went on: its map is taken afresh.
      audio.resync = false;
      audio.node.port.postMessage({ resync: true });
    }
    for (const { atMs, hz } of audio.held) {
      send(atMs, hz, true);
    }
    audio.held = [];
  }

  function suspendLater() {
    clearTimeout(audio.suspendTimer);
    audio.suspendTimer = setTimeout(() => {
      if (playing() && !audio.suspended) {
        audio.suspended = true;
        audio.suspends += 1;
        audio.context.suspend();
      }
    }, audio.suspendAfterMs);
  }

  function expectSound() {
    setTimeout(() => {
      if (audio.context && audio.context.state !== 'running' && !audio.suspended) {
        noSound();
      }
    }, audio.noSoundAfterMs);
  }

  async function startAudio() {
    if (audio.context || muted) {
      return;
    }
    const context = new AudioContext({ sampleRate: 48000, latencyHint: 'interactive' });
    audio.context = context;
    expectSound();
    context.addEventListener('statechange', () => {
      if (context.state === 'running') {
        audio.ran = true;
        audio.clockGapMs = null;  // its clock stood still while it did not run
        clockRuns();
        suspendLater();
      } else {
        clearInterval(audio.stallWatch);
        audio.stalled = false;
      }
    });
    try {
      const [bytes] = await Promise.all([programBytes,
        // From a disk a worklet loads from a data: URL only (not from a blob:). As text it
        // weighs less in the compressed page than in base64.
        context.audioWorklet.addModule(
          `data:text/javascript,${encodeURIComponent(CALC_ASSETS.worklet)}`)]);
      const node = new AudioWorkletNode(context, 'speaker', {
        numberOfInputs: 0,
        outputChannelCount: [1],
        processorOptions: { wasm: bytes, functions: await speakerFunctionsReady },
      });
      node.port.onmessage = (e) => onWorkletMessage(e.data);
      node.onprocessorerror = () => showNotice('Sin sonido: el sintetizador del altavoz falló.');
      node.connect(context.destination);
      audio.node = node;
      if (context.state === 'running') {
        audio.ran = true;
        suspendLater();
      }
      sendHeld();
    } catch (error) {
      showNotice(`Sin sonido: ${error.message}`);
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
      audio.suspended = false;
      audio.resync = true;
      audio.context.resume();
      expectSound();
    }
    if (playing() && clockBehindMs() > STALLED_MS) {
      watchStalledClock();
    }
    if (playing() && audio.held.length === 0 && !audio.resync) {
      send(atMs, hz, false);
    } else if (audio.held.length < HELD_AT_MOST) {
      audio.held.push({ atMs, hz });
    }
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

  // Blinking stops while nobody sees the page.
  document.addEventListener('visibilitychange', () => {
    document.documentElement.classList.toggle('page-hidden', document.hidden);
    if (!document.hidden) {
      focusScreen();
    }
  });

  // ---- Notes outside the screen.

  function showNotice(text, link) {
    noticeElement.replaceChildren(text);
    if (link) {
      const a = document.createElement('a');
      a.href = link.href;
      a.textContent = link.text;
      noticeElement.append('\n', a);
    }
    noticeElement.hidden = false;
    fitLater();
  }

  const SETTINGS_HELP =
    'Valores de la dirección: date=AAAA-MM-DD, dos-version=MAYOR.MENOR, heap=BYTES, ' +
    'mono, no-mouse, mute, registers, keys=GUION, key-pace=MS; por ejemplo ?date=2026-02-13&mono';

  // The address with some settings changed (null: left out), relative, so that the page works
  // under any path.
  function addressWith(changes) {
    const next = new URLSearchParams(location.search);
    for (const [name, value] of Object.entries({ registers: registersShown ? '' : null,
      ...changes })) {
      if (value === null) {
        next.delete(name);
      } else {
        next.set(name, value);
      }
    }
    const text = next.toString().replace(/=(&|$)/g, '$1');
    return `${location.pathname}${text ? `?${text}` : ''}`;
  }

  const two = (n) => String(n).padStart(2, '0');
  const isoDate = (d) => `${d.getFullYear()}-${two(d.getMonth() + 1)}-${two(d.getDate())}`;

  // The day before the date the program was given (or today's).
  function dayBefore() {
    const given = /^(\d{4})-(\d{2})-(\d{2})$/.exec(query.get('date') ?? '');
    const d = given ? new Date(Number(given[1]), Number(given[2]) - 1, Number(given[3])) :
      new Date();
    d.setDate(d.getDate() - 1);
    return isoDate(d);
  }

  // ---- The settings: from the address, in the command line's form (?mono is --mono,
  // ?heap=1000 is --heap=1000), each on a line of its own, its line breaks, NULs and percent
  // signs percent-encoded, so that whatever it holds reaches the program's option parser, which
  // refuses what it does not take. A value longer than its setting takes (the program's limits:
  // 64 Ki for a key script, 4096 for the rest) reaches it cut to one character past that, which
  // it refuses with its usual message; so does a name past any there is. Null when the settings
  // are more than the program ever needs.
  const LONGEST_KEYS = 64 << 10;
  const LONGEST_VALUE = 4096;
  const LONGEST_NAME = 256;
  const LONGEST_SETTINGS = 4 * LONGEST_KEYS;
  const cutAfter = (text, most) => (text.length <= most ? text :
    text.slice(0, most + 1).replace(/[\uD800-\uDBFF]$/, 'x'));

  function settingsFromAddress() {
    const lines = [];
    let size = 0;
    for (const [name, value] of query) {
      if (name === 'keys-bar') {
        continue;  // the page's own
      }
      const most = name === 'keys' ? LONGEST_KEYS : LONGEST_VALUE;
      const option = `--${cutAfter(name, LONGEST_NAME)}`;
      const line = value === '' ? option : `${option}=${cutAfter(value, most)}`;
      size += line.length;
      lines.push(line.replace(/[%\n\0]/g, encodeURIComponent));
    }
    return size > LONGEST_SETTINGS ? null : lines.join('\n');
  }

  // The form shows the address's settings and builds a new address from its own.
  function setUpSettings() {
    moreElement.append($('settings-template').content.cloneNode(true));
    const form = $('settings');
    const f = form.elements;
    f.date.value = query.get('date') ?? '';
    f['dos-version'].value = query.get('dos-version') ?? '';
    f.heap.value = query.get('heap') ?? '';
    f.mono.checked = query.has('mono');
    f.mouse.checked = !query.has('no-mouse');
    f.sound.checked = !muted;
    form.addEventListener('submit', (e) => {
      e.preventDefault();
      const text = (v) => (v.trim() === '' ? null : v.trim());
      location.assign(addressWith({
        date: text(f.date.value),
        'dos-version': text(f['dos-version'].value),
        heap: text(f.heap.value),
        mono: f.mono.checked ? '' : null,
        'no-mouse': f.mouse.checked ? null : '',
        mute: f.sound.checked ? null : '',
      }));
    });
  }

  // ---- The program. Its module is compiled once (from the start of the script on); each run
  // gets an instance of its own, so that a run starts from the program's first state whatever
  // the one before left in memory.

  function instantiateWasm(imports, receive) {
    programModule
      .then((module) => WebAssembly.instantiate(module, imports).then((i) => receive(i, module)))
      .catch((error) => showNotice(`No se pudo cargar el programa: ${error}`));
    return {};
  }

  let refused = false;
  const page = {
    // Each row's number and its cells, each on a line of its own (the glyphs hold no line
    // break). Many rows are parsed as one piece of HTML; a few are set one by one.
    rows(text) {
      const parts = text.split('\n');
      const count = (parts.length - 1) / 2;
      if (count > 4) {
        const holder = document.createElement('div');
        let html = '';
        for (let i = 0; i < count; ++i) {
          html += `<div class="row">${parts[2 * i + 1]}</div>`;
        }
        holder.innerHTML = html;
        const fresh = [...holder.children];
        for (let i = 0; i < count; ++i) {
          const y = Number(parts[2 * i]);
          rows[y].replaceWith(fresh[i]);
          rows[y] = fresh[i];
          recordChange(y);
          framesLater(y);
        }
        return;
      }
      for (let i = 0; i < count; ++i) {
        const y = Number(parts[2 * i]);
        rows[y].innerHTML = parts[2 * i + 1];
        recordChange(y);
        framesLater(y);
      }
    },
    cursor: drawCursor,
    speak,
    registersMoved,
    registersShown: () => registersShown,
    inputSize() {
      return input.length;
    },
    takeInput() {
      const event = input.shift();
      queuedSize -= event ? sizeOf(event) : 0;
      return event;
    },
    waitForInput(timeoutMs) {
      settle();
      if (input.length > 0) {
        return Promise.resolve();
      }
      return new Promise((resolve) => {
        let timer = 0;
        const done = () => {
          clearTimeout(timer);
          wake = null;
          resolve();
        };
        wake = done;
        if (timeoutMs >= 0) {
          timer = setTimeout(done, timeoutMs);
        }
      });
    },
    speaker,
    refuse(text) {
      refused = true;
      showNotice(`${text}\n${SETTINGS_HELP}`);
    },
  };

  const screenText = () => rows.map((r) => r.textContent).join('\n');
  // What the program takes its settings from (platform/browser/main.cpp).
  page.settings = settingsFromAddress();
  let calculator = null;  // the run's module instance, once it is there
  let runDate = isoDate(new Date());
  // Every key and click typed in the run so far, as a key script; null when the session has
  // grown past what the program keeps of it.
  const typed = () => {
    if (!calculator) {
      return '';
    }
    const script = calculator._calc_typed();
    return script ? calculator.UTF8ToString(script) : null;
  };
  Object.assign(window.calcPage, { audio, rows, screenText, typed });

  // ---- "Compartir": the page's address with its settings and, as keys=, every key and click
  // typed since the run began, so that, opened, it repeats the run up to here. The run's date
  // goes in too when the address names none: the same link shows the same on any day.
  // Links longer than common servers take (8 KB for the request's line) are not offered.
  const LONGEST_LINK = 8000;
  function sharedAddress() {
    const keys = typed();
    return keys === null ? null : new URL(addressWith({
      date: query.get('date') ?? runDate, keys: keys || null,
    }), location.href).href;
  }
  function offerRecording(href) {
    const start = document.createElement('button');
    start.type = 'button';
    start.textContent = 'Grabar';
    start.addEventListener('click', () => recording || recordButton.click());
    const size = href ? ` (${Math.ceil(href.length / 1024)} KB, de 8 como mucho)` : '';
    sharedElement.replaceChildren('Esta sesión es demasiado larga para compartirla en una ' +
      `dirección${size}. Para mostrarla, grábela desde aquí: `, start);
    fitLater();
  }
  $('share').addEventListener('click', async () => {
    const href = sharedAddress();
    if (href === null || href.length > LONGEST_LINK) {
      offerRecording(href);
      return;
    }
    const link = document.createElement('a');
    link.href = href;
    link.textContent = link.href;
    sharedElement.replaceChildren(link);
    fitLater();
    let copied = false;
    try {
      await navigator.clipboard.writeText(link.href);
      copied = true;
    } catch {
      // No clipboard for scripts (an older browser, a page from a disk, no permission): the
      // link's text is selected and copied as a selection is, or left selected for the user.
      getSelection().selectAllChildren(link);
      copied = document.execCommand('copy');
    }
    sharedElement.prepend(`${copied ? 'Dirección copiada' : 'Copie esta dirección'}; ` +
      'abierta, repite esta sesión: ');
  });

  // ---- "Grabar": the screen recorded as an asciicast v2 file, which terminal players show, as
  // an 80 x 25 xterm-256color terminal would show it: in each frame the rows that changed, whole,
  // each run of cells in its span's colours, then the cursor. The speaker is not in it (the
  // format has no sound). The recording is kept in the page until it is offered for download,
  // up to limit characters of the file, where it stops by itself: 8 Mi, some 9 MB, hundreds of
  // operations (a sum and its trace take 17 000).
  const recorder = { limit: 8 << 20 };
  window.calcPage.recorder = recorder;
  const SGR_COLOUR = [0, 4, 2, 6, 1, 5, 3, 7];  // the PC's colours, blue first, in SGR's order
  let recording = null;
  let recordedUrl = '';

  function recordedRow(y) {
    let text = `\x1b[${y + 1}H`;
    for (const span of rows[y].children) {
      const [, fg, bg] = /f(\d+) b(\d)/.exec(span.className);
      const c = span.classList;
      text += `\x1b[0;${fg > 7 ? 90 + SGR_COLOUR[fg - 8] : 30 + SGR_COLOUR[fg]};` +
        `${40 + SGR_COLOUR[bg]}${c.contains('k') ? ';5' : ''}${c.contains('u') ? ';4' : ''}m` +
        span.textContent;
    }
    return text;
  }

  // A change goes into the frame of the moment it was made, which is taken once the program
  // gives the page its thread back.
  function recordChange(y) {
    if (!recording) {
      return;
    }
    if (y >= 0) {
      recording.rows.add(y);
    }
    if (recording.at === null) {
      recording.at = performance.now();
      queueMicrotask(recordFrame);
    }
  }

  function recordFrame() {
    const r = recording;
    if (!r || r.at === null) {
      return;
    }
    // The PC's cursor blinks: an underline in the cell's bottom lines, else a block.
    const c = cursorShown;
    const cursor = c.lines ?
      `\x1b[${c.row + 1};${c.column + 1}H\x1b[${c.start >= c.end - 1 ? 3 : 1} q\x1b[?25h` :
      '\x1b[?25l';
    // The first frame clears the player's terminal and keeps the last column from wrapping.
    const text = (r.lines.length === 1 ? '\x1b[?7l\x1b[0m\x1b[2J' : '') +
      [...r.rows].map(recordedRow).join('') + `\x1b[0m${cursor}`;
    r.seconds = Math.max(r.seconds, (r.at - r.startMs) / 1000);
    const line = `[${r.seconds.toFixed(6)}, "o", ${JSON.stringify(text)}]\n`;
    r.lines.push(line);
    r.size += line.length;
    r.rows.clear();
    r.at = null;
    if (r.size > recorder.limit) {
      stopRecording(true);
    }
  }

  function startRecording() {
    // One recording is kept at a time: the last one offered goes.
    URL.revokeObjectURL(recordedUrl);
    recordedElement.replaceChildren();
    const now = new Date();
    const header = `{"version": 2, "width": ${COLUMNS}, "height": ${ROWS}, ` +
      `"timestamp": ${Math.floor(now / 1000)}, "title": "Calculadora Básica", ` +
      '"env": {"TERM": "xterm-256color"}}\n';
    recording = {
      name: `calculadora-${isoDate(now)}-${two(now.getHours())}${two(now.getMinutes())}` +
        `${two(now.getSeconds())}.cast`,
      at: null, seconds: 0, rows: new Set(rows.keys()), lines: [header], size: header.length,
    };
    recordChange(-1);
    recording.startMs = recording.at;
    recordButton.setAttribute('aria-pressed', 'true');
  }

  function stopRecording(full) {
    recordFrame();
    if (!recording) {
      return;  // that last frame took it past its limit, and stopped it
    }
    const r = recording;
    recording = null;
    recordButton.setAttribute('aria-pressed', 'false');
    const file = new Blob(r.lines, { type: 'application/x-asciicast' });
    recordedUrl = URL.createObjectURL(file);
    const link = document.createElement('a');
    link.href = recordedUrl;
    link.download = r.name;
    link.textContent = `Descargar la grabación (${r.name}, ${Math.ceil(file.size / 1024)} KB)`;
    // A click on it downloads the file and leaves the page as it was: the keys go on to the
    // program.
    link.addEventListener('click', (e) => {
      if (e.detail) {
        focusScreen();
      }
    });
    recordedElement.replaceChildren(full ? 'La grabación llegó a su límite y se detuvo. ' : '',
      link);
    fitLater();
  }

  recordButton.addEventListener('click', (e) => {
    if (recording) {
      stopRecording(false);
    } else {
      startRecording();
    }
    // After a click the keys go back to the screen, to be recorded.
    if (e.detail) {
      focusScreen();
    }
  });

  // After a run: what the page offers next.
  function afterRun(status) {
    if (refused || status === -1) {
      return;
    }
    let label = 'Empezar de nuevo (Intro)';
    let next = () => start();
    const text = screenText();
    if (text.includes('Rechazo la Fecha')) {
      const day = dayBefore();
      const href = addressWith({ date: day });
      showNotice('El programa no se ejecuta en algunas fechas del año, y la del PC es una de ellas.',
        { href, text: `Ejecutarlo con la fecha del día anterior (${day})` });
      label = `Empezar con la fecha ${day} (Intro)`;
      next = () => location.assign(href);
    } else if (text.includes('no se puede ejecutar en MS-DOS')) {
      const href = addressWith({ 'dos-version': null });
      showNotice('El programa no se ejecuta con la versión de DOS elegida.',
        { href, text: 'Ejecutarlo con DOS 7.10' });
      label = 'Empezar con DOS 7.10 (Intro)';
      next = () => location.assign(href);
    }
    againButton.textContent = label;
    againButton.hidden = false;
    offerRestart = next;
  }
  againButton.addEventListener('click', () => offerRestart?.());

  async function start() {
    againButton.hidden = true;
    offerRestart = null;
    calculator = null;
    runDate = isoDate(new Date());
    input = [];
    lastMouse = '';
    running = true;
    // Focusing lays the page out: after the program's module is on its way.
    requestAnimationFrame(focusScreen);
    window.calcPage.status = null;
    let status;
    cutNoted = false;
    queuedSize = 0;
    try {
      calculator = await createCalculator({ page, instantiateWasm });
      if (!speakerFunctions) {
        speakerFunctions = [0, 1, 2, 3, 4, 5].map((i) => calculator._speaker_function(i));
        speakerFunctionsFound(speakerFunctions);
      }
      if (page.settings === null) {
        page.refuse('calculadora: demasiados ajustes en la direccion: como mucho ' +
          `${LONGEST_SETTINGS} caracteres en todos`);
        status = 2;
      } else {
        status = await calculator.ccall('calc_run', 'number', [], [], { async: true });
      }
    } catch (error) {
      // The program's end leaves the module with its exit code (RunInBrowser).
      if (error && typeof error.calcExitStatus === 'number') {
        status = error.calcExitStatus;
      } else {
        status = -1;
        showNotice(`Error interno del programa: ${error}`);
      }
    }
    running = false;
    settle();
    window.calcPage.runs += 1;
    window.calcPage.status = status;
    afterRun(status);
  }

  // Served copies work offline once seen, and can be installed; a copy opened from a disk is
  // one file and needs neither.
  function offerOffline() {
    const manifest = document.createElement('link');
    manifest.rel = 'manifest';
    manifest.href = 'manifest.webmanifest';
    document.head.append(manifest);
    if ('serviceWorker' in navigator) {
      // The worker keeps this page as the browser's cache holds it, without a second transfer.
      navigator.serviceWorker.register('sw.js')
        .then(() => navigator.serviceWorker.ready)
        .then((registration) => registration.active?.postMessage({ keepPage: location.href }))
        .catch(() => {});
    }
  }
  // Once the program's first screen is there (it waits for the user), out of its way.
  let settled = false;
  function settle() {
    if (settled) {
      return;
    }
    settled = true;
    setTimeout(() => {
      setUpSettings();
      if (/^https?:$/.test(location.protocol)) {
        offerOffline();
      }
    }, 0);
  }

  start();
})();
