// The calculator's page in a real browser: headless Chromium on the built site, each case in a
// page of its own. Usage: node tests/browser/run.mjs SITE_DIR
// Prints one line a case and "N passed, N failed"; exits 1 when a case failed. A second
// argument, a regular expression, runs only the cases whose names it matches.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { cp, mkdtemp, readFile, rm, stat, symlink, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { pathToFileURL } from 'node:url';
import {
  serve, launch, openPage, screenRows, waitForText, cell, cellCentre, clickCell, menu, require,
} from './harness.mjs';

const site = process.argv[2] && resolve(process.argv[2]);
if (!site) {
  console.error('usage: node tests/browser/run.mjs SITE_DIR');
  process.exit(2);
}

// A day the program takes, so that no case depends on today's date.
const DAY = '?date=2026-03-02';
const PHONE = { width: 390, height: 844, deviceScaleFactor: 3, isMobile: true, hasTouch: true };
const PHONE_ON_ITS_SIDE = { ...PHONE, width: 844, height: 390, isLandscape: true };

// What the page knows of the run: null while it runs, then its exit code.
const status = (page) => page.evaluate(() => window.calcPage.status);
const ended = (page) => page.waitForFunction(() => window.calcPage.status !== null,
  { timeout: 5000 });
const spoken = (page) => page.$eval('#spoken', (e) => e.textContent);

// The worklet's reports, from the n-th change on.
const placed = (page, from = 0) =>
  page.evaluate((n) => window.calcPage.audio.placed.slice(n), from);

async function waitForChanges(page, count, from = 0) {
  await page.waitForFunction((n, f) => window.calcPage.audio.placed.length >= f + n,
    { timeout: 5000 }, count, from);
  return placed(page, from);
}

// A tune's first change reaches the worklet well ahead of its sample, and plays a block or so
// later; the changes after it keep their order. (How far ahead of the worklet's rendering a
// later one lands depends on how far that has fallen behind the page's clock, on a loaded
// machine by more than a tenth of a second: the tune keeps its spacing all the same.)
function expectPlacedPromptly(changes) {
  const lead = changes[0].sample - changes[0].position;
  assert.ok(lead >= 0 && lead < 4800, `change to ${changes[0].hz} Hz placed ${lead} samples ahead`);
  for (let i = 1; i < changes.length; i++) {
    assert.ok(changes[i].sample >= changes[i - 1].sample && changes[i].sample >= changes[i].position,
      `change to ${changes[i].hz} Hz placed before the one before it or behind the worklet`);
  }
}

const TUNE_START = [520, 660, 780, 1050];  // C5 E5 G5 C6

// Types the two operands of the operation chosen with key, from the menu.
async function operands(page, key, first, second) {
  await menu(page);
  await page.keyboard.type(key);
  await waitForText(page, 'Inserta el primer numero:');
  await page.keyboard.type(`${first}\r`);
  await waitForText(page, 'Inserta el segundo numero:');
  await page.keyboard.type(`${second}\r`);
}

// Steps through the trace windows with Enter until text shows (at most steps windows).
async function stepUntil(page, text, steps = 40) {
  for (let i = 0; i < steps; ++i) {
    if ((await screenRows(page)).join('\n').includes(text)) {
      return i;
    }
    await waitForText(page, 'Pulse [Enter] para continuar...', { timeout: 3000 })
      .catch(() => {});
    if ((await screenRows(page)).join('\n').includes(text)) {
      return i;
    }
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => true, { polling: 'raf' });
  }
  await waitForText(page, text);
  return steps;
}

async function axeViolations(page) {
  const source = await readFile(require.resolve('axe-core/axe.min.js'), 'utf8');
  await page.evaluate(source);
  const result = await page.evaluate(() => window.axe.run(document));
  // Besides the serious ones: content outside every landmark, which a reader's landmark
  // navigation never reaches.
  return result.violations.filter((v) => v.impact === 'serious' || v.impact === 'critical' ||
    v.id === 'region')
    .map((v) => `${v.id}: ${v.nodes.map((n) => n.target.join(' ')).join(', ')}`);
}

// Each case: [name, run(page, context), options]; options: query (default DAY), viewport,
// beforeLoad (openPage's), url
// (a function of the case's context giving the address), server (serve()'s options).
const cases = [
  ['the menu: its text, colours and classes, the cursor in the selection box as an underline',
    async (page) => {
      await menu(page);
      const rows = await screenRows(page);
      assert.ok(rows[2].startsWith(' ║ Calculadora Básica...Usando Ensamblador...Versión [3.0] '),
        rows[2]);
      assert.ok(rows[4].includes('╔══════════ Menu de Opciones ═══════════╗'), rows[4]);
      assert.ok(rows[6].startsWith(' ║              ║    [1] = Suma '), rows[6]);
      assert.ok(rows[21].startsWith(
        ' ║ [F1]=Formula Suma  [F2]=Formula Resta  [F3]=Formula Producto [F4]=Acerca   ║'));
      // The PC's colour numbers: 1 blue, 7 light grey, 2 green, 15 white.
      for (const [column, row, expected] of [
        [2, 2, { char: '╔', fg: 15, bg: 1, other: '' }],  // the outer frame
        [4, 3, { char: 'C', fg: 0, bg: 7, other: '' }],   // the title
        [4, 22, { char: '[', fg: 2, bg: 0, other: '' }],  // the function keys
        [24, 7, { char: ']', fg: 15, bg: 0, other: '' }],
        // The driver's pointer, where the reset put it: the cell's colours inverted.
        [41, 13, { char: ' ', fg: 0, bg: 7, other: 'p' }],
      ]) {
        assert.deepEqual(await cell(page, column, row), expected, `cell ${column},${row}`);
      }
      const cursor = await page.evaluate(() => window.calcPage.cursor);
      assert.deepEqual(cursor, { column: 29, row: 16, start: 6, end: 7, lines: 8, colour: 15 });
      // One span a run of equal attributes, not one a cell.
      const spans = await page.evaluate(() => window.calcPage.rows.map((r) => r.children.length));
      assert.ok(Math.max(...spans) <= 16, `spans a row: ${spans}`);
    }],

  ['the pointer follows the mouse and a click on "[2]" opens the difference', async (page) => {
    await menu(page);
    const { x, y } = await cellCentre(page, 10, 5);
    await page.mouse.move(x, y);
    await page.waitForFunction(() => document.querySelector('.row:nth-child(5) .p') !== null);
    assert.equal((await cell(page, 10, 5)).other, 'p');
    await clickCell(page, 23, 9);
    await waitForText(page, ' Resta de dos numeros', { row: 4 });
  }],
];

// The four operations by keys, with their results; the trace stepped with Enter or left with
// Esc.
for (const [key, first, second, trace, result] of [
  ['1', 12, 30, 'Enter', ' La suma de 12 mas 30 es: 42'],
  ['2', 5, 9, 'Enter', ' La resta de 5 menos 9 es: -4'],
  ['3', 6, 7, 'Enter', ' El producto de 6 por 7 es: 42'],
  ['3', -25, 120, 'Escape', ' El producto de -25 por 120 es: -3000'],
  ['4', 6, 3, 'Enter', ' La division de 6 entre 3 es: 2'],
  ['4', 42, 6, 'Escape', ' La division de 42 entre 6 es: 7'],
  ['4', '$2A', -7, 'Escape', ' La division de 42 entre -7 es: -6'],
]) {
  cases.push([`${key}: ${first} and ${second}, the trace by ${trace}: "${result.trim()}"`,
    async (page) => {
      await operands(page, key, first, second);
      await waitForText(page, 'Operaciones Internas');
      if (trace === 'Escape') {
        await page.keyboard.press('Escape');
        await waitForText(page, result);
      } else {
        const steps = await stepUntil(page, result);
        assert.ok(steps >= 1, 'no trace window was stepped');
      }
      // What a screen reader hears: the pop-up's lines.
      await page.waitForFunction((t) => document.getElementById('spoken').textContent.includes(t),
        { timeout: 3000 }, result.trim());
      await page.keyboard.press('Enter');
      await waitForText(page, 'Deseas Repetir la operación?');
      await page.keyboard.type('n');
      await menu(page);
    }]);
}

// Pop-ups, with a cell of their text and its colours (yellow on red for errors). A trace that
// comes first is left with Esc.
for (const [what, key, first, second, row, text, colours] of [
  ['a sum past the range', '1', 32000, 32000, null, ' Se rebasó el Limite Integer', null],
  ['a division by zero', '4', 5, 0, 13, '║  Error: División por cero        ║',
    [20, { char: 'E', fg: 14, bg: 4, other: '' }]],
  ['a division with decimals', '4', 7, 2, null, 'Error: No se maneja resultado con decimales',
    null],
  ['a number out of range', '1', 40000, null, null, 'Rango permitido: [-32766,32766]', null],
]) {
  cases.push([`${what} brings up its pop-up`, async (page) => {
    await menu(page);
    await page.keyboard.type(key);
    await waitForText(page, 'Inserta el primer numero:');
    await page.keyboard.type(`${first}\r`);
    if (second !== null) {
      await waitForText(page, 'Inserta el segundo numero:');
      await page.keyboard.type(`${second}\r`);
    }
    await page.waitForFunction((t) => {
      const screen = window.calcPage.screenText();
      return screen.includes(t) || screen.includes('Operaciones Internas');
    }, { timeout: 5000 }, text);
    if (!(await screenRows(page)).join('\n').includes(text)) {
      await page.keyboard.press('Escape');
    }
    await waitForText(page, text, row ? { row } : {});
    if (colours) {
      assert.deepEqual(await cell(page, colours[0], row), colours[1]);
    }
    const heard = text.replaceAll('║', '').trim();
    await page.waitForFunction((t) => document.getElementById('spoken').textContent.includes(t),
      { timeout: 3000 }, heard);
    await page.keyboard.press('Enter');
  }]);
}

// The menu's F keys, silent; Enter goes back.
for (const [key, row, text] of [
  ['F1', 8, 'Function Suma(i,j:Integer):Integer; assembler;'],
  ['F2', 8, 'Function Resta(i,j:Integer):Integer; assembler;'],
  ['F3', 8, 'Function Producto(i:Integer):Integer; assembler;'],
  ['F4', 6, '             Calculadora Básica'],
]) {
  cases.push([`${key} shows "${text.trim()}"; the keys reach the screen after a click beside it`,
    async (page) => {
      await menu(page);
      await page.click('#note');  // a gesture, off the screen
      await page.keyboard.press(key);
      await waitForText(page, text, { row });
      await page.keyboard.press('Enter');
      await menu(page);
      if (key !== 'F4') {
        assert.deepEqual(await placed(page), []);
      }
    }]);
}

cases.push(
  ['F4 plays the tune through the worklet; it stops with the window, and resumes in time ' +
   'after the sound was suspended', async (page) => {
    await menu(page);
    await page.evaluate(() => { window.calcPage.audio.suspendAfterMs = 100; });
    await page.click('#note');
    await page.keyboard.press('F4');
    await waitForText(page, '             Calculadora Básica', { row: 6 });
    const first = await waitForChanges(page, 8);
    assert.deepEqual(first.filter((c) => c.hz > 0).slice(0, 4).map((c) => c.hz), TUNE_START);
    for (const c of first.slice(1).filter((c) => c.hz === 0)) {
      assert.ok(c.peak > 0.2 && c.peak <= 0.32, `peak ${c.peak}`);
    }
    expectPlacedPromptly(first);
    await page.keyboard.press('Enter');
    await menu(page);
    await page.waitForFunction(() => {
      const p = window.calcPage.audio.placed;
      return p.length > 0 && p[p.length - 1].hz === 0;
    }, { timeout: 5000 });
    await page.waitForFunction(() => window.calcPage.audio.context.state === 'suspended',
      { timeout: 5000 });
    const from = (await placed(page)).length;
    await page.keyboard.press('F4');
    const again = await waitForChanges(page, 2, from);
    assert.ok(again[0].hz > 0);
    expectPlacedPromptly(again);
  }],

  ['the line editor\'s keys stay with the program: Ctrl-S, Ctrl-A, Ctrl-D and Ctrl-F, ' +
   'Backspace, the keypad, and text from an input method', async (page) => {
    await menu(page);
    await page.keyboard.type('1');
    await waitForText(page, 'Inserta el primer numero:');
    await page.keyboard.type('123\r');
    await waitForText(page, 'Inserta el segundo numero:');
    const editing = [
      [async () => page.keyboard.type('456'), 'Inserta el segundo numero: 456'],
      [async () => { await page.keyboard.down('Control'); await page.keyboard.press('s'); await page.keyboard.up('Control'); }, 'numero: 45 '],
      [async () => page.keyboard.press('Backspace'), 'numero: 4 '],
      [async () => { await page.keyboard.down('Control'); await page.keyboard.press('a'); await page.keyboard.up('Control'); }, 'numero:   '],
      [async () => { await page.keyboard.down('Control'); await page.keyboard.press('d'); await page.keyboard.up('Control'); }, 'numero: 1 '],
      [async () => { await page.keyboard.down('Control'); await page.keyboard.press('f'); await page.keyboard.up('Control'); }, 'numero: 123 '],
      // The keypad as puppeteer has it, Num Lock off: a key without a character, then "-".
      [async () => { await page.keyboard.press('Numpad7'); await page.keyboard.press('NumpadSubtract'); }, 'numero: 123-'],
      // Text from an input method or a phone's keyboard: no key events, only the text.
      [async () => page.keyboard.sendCharacter('9ñ'), 'numero: 123-9ñ'],
    ];
    for (const [act, text] of editing) {
      await act();
      await waitForText(page, text);
    }
  }],

  ['Esc ends the run: the report stays on the page, Enter starts again', async (page) => {
    await menu(page);
    await page.keyboard.press('Escape');
    await waitForText(page, ' Email: ');
    await ended(page);
    assert.equal(await status(page), 0);
    const report = (await screenRows(page)).join('\n');
    assert.match(report, / Tiempo Transcurrido: /);
    assert.doesNotMatch(report, /Menu de Opciones/);
    assert.equal(await page.$eval('#again', (b) => b.hidden), false);
    assert.equal(await page.$$eval('.row .p', (p) => p.length), 0);  // no pointer left
    await clickCell(page, 23, 9);  // nobody's input
    await page.keyboard.press('Enter');
    await menu(page);
    assert.equal(await page.$eval('#again', (b) => b.hidden), true);
    assert.equal(await page.evaluate(() => window.calcPage.runs), 1);
  }],

  ['a refused date: the note says so and links to the day before; the button runs it',
    async (page) => {
      await waitForText(page, '!Lo Siento!...!Rechazo la Fecha de la PC...', { row: 1 });
      await ended(page);
      const notice = await page.$eval('#notice', (e) => ({
        hidden: e.hidden, text: e.textContent, href: e.querySelector('a')?.getAttribute('href'),
      }));
      assert.equal(notice.hidden, false);
      assert.match(notice.text, /algunas fechas/);
      assert.match(notice.href, /[?&]date=2026-12-24(&|$)/);
      assert.match(notice.href, /[?&]mono(&|$)/);  // the other settings kept
      assert.match(await page.$eval('#again', (b) => b.textContent), /2026-12-24/);
      await page.click('#again');
      await page.waitForFunction(() => location.search.includes('date=2026-12-24'));
      await page.waitForFunction(() => window.calcPage?.rows?.[21]?.textContent
        .includes('[F4]=Acerca'), { timeout: 5000 });
    }, { query: '?date=2026-12-25&mono' }],

  ['DOS 6.22 from the address: the program refuses to run; the note offers DOS 7.10',
    async (page) => {
      await waitForText(page,
        '  !Lo Siento!...Este programa no se puede ejecutar en MS-DOS: 6.22 o anterior',
        { row: 1 });
      await ended(page);
      assert.equal(await status(page), 0);
      const href = await page.$eval('#notice a', (a) => a.getAttribute('href'));
      assert.doesNotMatch(href, /dos-version/);
      assert.match(href, /date=2026-03-02/);
    }, { query: `${DAY}&dos-version=6.22` }],

  ['?mono: the monochrome adapter\'s bright, normal and inverse text', async (page) => {
    await menu(page);
    for (const [column, row, expected] of [
      [2, 2, { char: '╔', fg: 15, bg: 0, other: '' }],  // white on blue is bright
      [4, 3, { char: 'C', fg: 0, bg: 7, other: '' }],   // black on grey is inverse
      [4, 22, { char: '[', fg: 7, bg: 0, other: '' }],  // green is normal
    ]) {
      assert.deepEqual(await cell(page, column, row), expected, `cell ${column},${row}`);
    }
    const cursor = await page.evaluate(() => window.calcPage.cursor);
    assert.deepEqual([cursor.start, cursor.end, cursor.lines], [12, 13, 14]);
  }, { query: `${DAY}&mono` }],

  ['?no-mouse: no pointer, and a click chooses nothing', async (page) => {
    await menu(page);
    assert.equal(await page.$$eval('.row .p', (p) => p.length), 0);
    await clickCell(page, 23, 9);
    await page.keyboard.press('F1');
    await waitForText(page, 'Function Suma(i,j:Integer):Integer; assembler;', { row: 8 });
  }, { query: `${DAY}&no-mouse` }],

  ['?mute: no sound note and no sound', async (page) => {
    await menu(page);
    assert.equal(await page.$eval('#note', (n) => n.hidden), true);
    await page.keyboard.press('F4');
    await waitForText(page, '             Calculadora Básica', { row: 6 });
    assert.equal(await page.evaluate(() => window.calcPage.audio.context), null);
  }, { query: `${DAY}&mute` }],

  ['?heap=3999: too little memory for the menu\'s copy ends the run with the message',
    async (page) => {
      await menu(page);
      await page.keyboard.type('1');
      await waitForText(page, 'Error en asignación de memoria...');
      await ended(page);
    }, { query: `${DAY}&heap=3999` }],

  // A key script in the address stays: the form sets up the machine, not the lesson.
  ['the settings form shows the address\'s settings and restarts with its own, the key script ' +
   'kept', async (page) => {
    await menu(page);
    assert.equal(await page.$eval('#settings [name=date]', (i) => i.value), '2026-03-02');
    await page.$eval('#settings [name=mono]', (i) => { i.checked = true; });
    await page.$eval('#settings [name=sound]', (i) => { i.checked = false; });
    await page.click('#settings button[type=submit]');
    await page.waitForFunction(() =>
      location.search === '?date=2026-03-02&keys=%7BF1%7D&key-pace=60000&mono&mute');
    await page.waitForFunction(() => window.calcPage?.rows?.[21]?.textContent
      .includes('[F4]=Acerca'), { timeout: 5000 });
    assert.equal((await cell(page, 4, 22)).fg, 7);
  }, { query: `${DAY}&keys=%7BF1%7D&key-pace=60000` }],
);

// Key scripts in the address, typed by themselves each time the program asks for a key: the
// screen each ends on, with the whole script typed and no key sent by the test. The README's
// examples, as written there.
for (const [what, keys, row, text] of [
  ['a sum', '112%7BEnter%7D30%7BEnter%7D%7BEnter%7D', null, ' La suma de 12 mas 30 es: 42'],
  ['12 x 5 with its whole trace', '312%7BEnter%7D5%7BEnter*11%7D', null,
    ' El producto de 12 por 5 es: 60'],
  ['a division by zero', '47%7BEnter%7D0%7BEnter%7D', 13, 'Error: División por cero'],
  ['the F4 window', '%7BF4%7D', 6, '             Calculadora Básica'],
]) {
  cases.push([`?keys= for ${what} ends on "${text.trim()}"`, async (page) => {
    await waitForText(page, text, { row, timeout: 15000 });
    // As the page shares it: repeats in the repeat form.
    const script = decodeURIComponent(keys).replace('{Enter}{Enter}', '{Enter*2}');
    await page.waitForFunction((k) => window.calcPage.typed() === k, { timeout: 5000 }, script)
      .catch(async () => assert.equal(await page.evaluate(() => window.calcPage.typed()), script));
    assert.equal(await status(page), null);
  }, { query: `${DAY}&keys=${keys}` }]);
}

cases.push(['a key of the user\'s during a script ends it: the rest is not typed', async (page) => {
  await waitForText(page, 'Inserta el primer numero:');
  await page.keyboard.type('7\r');
  await waitForText(page, 'Inserta el segundo numero:');
  assert.match((await screenRows(page)).join('\n'), /Inserta el primer numero: 7 /);
  assert.equal(await page.evaluate(() => window.calcPage.typed()), '17{Enter}');
}, { query: `${DAY}&key-pace=0&keys=${encodeURIComponent('1{pause 5000}12{Enter}')}` }]);

// Settings the page refuses, with the line it shows: escaped and cut as the terminal's
// messages are.
const refusals = [
  ['?date=2026-02-30', "calculadora: valor no valido para --date: '2026-02-30'"],
  ['?heap=mucho', "calculadora: valor no valido para --heap: 'mucho'"],
  ['?dos-version=6', "calculadora: valor no valido para --dos-version: '6'"],
  ['?keys=1%7BEntr%7D',
    "calculadora: valor no valido para --keys: '1{Entr}' en la posicion 2: nombre desconocido"],
  // A "+" in an address is a blank unless it comes as %2B.
  ['?keys=%7BCtrl+A%7D',
    "calculadora: valor no valido para --keys: '{Ctrl A}' en la posicion 1: nombre desconocido"],
  ['?key-pace=deprisa', "calculadora: valor no valido para --key-pace: 'deprisa'"],
  ['?mono=1', "calculadora: opcion desconocida o mal formada: '--mono=1'"],
  ['?colour', "calculadora: opcion desconocida o mal formada: '--colour'"],
  ['?speaker-wav=a.wav', "calculadora: opcion desconocida o mal formada: '--speaker-wav=a.wav'"],
  ['?help', "calculadora: opcion desconocida o mal formada: '--help'"],
  ['?dos-version=7.10%0A--mono', "calculadora: valor no valido para --dos-version: '7.10\\n--mono'"],
  ['?date=%00', "calculadora: valor no valido para --date: '\\x00'"],
  ['?mono%00&heap=abc&evil=1', "calculadora: opcion desconocida o mal formada: '--mono\\x00'"],
  ['?date=2026-03-02&heap=1%07', "calculadora: valor no valido para --heap: '1\\x07'"],
  [`?speaker-wav=%1B[2J%07${'x'.repeat(12000)}`,
    `calculadora: opcion desconocida o mal formada: '--speaker-wav=\\x1b[2J\\x07${'x'.repeat(39)}'...`],
  [`?heap=${'9'.repeat(5000)}`, `calculadora: valor no valido para --heap: '${'9'.repeat(64)}'...`],
];
for (const [query, line] of refusals) {
  cases.push([`${query.slice(0, 40)} is refused on the page`, async (page) => {
    await ended(page);
    assert.equal(await status(page), 2);
    const notice = await page.$eval('#notice', (e) => ({ hidden: e.hidden, text: e.textContent }));
    assert.equal(notice.hidden, false);
    assert.equal(notice.text.split('\n')[0], line);
    assert.match(notice.text, /Valores de la dirección: /);
    assert.equal(await page.$eval('#again', (b) => b.hidden), true);
    assert.equal((await screenRows(page)).join('').trim(), '');
  }, { query }]);
}

// Settings far longer than any the program takes, in the address (1 MB) and put there before
// the page reads it (10 MB, more than an address can carry): each refused with its message,
// the value cut as in any other, and nothing aborted.
cases.push(['settings of 1 MB and 10 MB, every one, are refused with their messages',
  async (_, c) => {
    for (const name of ['date', 'dos-version', 'heap', 'keys', 'key-pace', 'mono', 'no-mouse',
      'mute', 'speaker-wav', 'record', 'help', null]) {
      for (const size of [1 << 20, 10 << 20]) {
        const long = name === null;  // the name itself that long, with no value
        const query = long ? `?${'x'.repeat(size)}` : `?${name}=${'x'.repeat(size)}`;
        const what = `${name ?? 'a name'} of ${size >> 20} MB`;
        const page = size < 10 << 20 ? await openPage(c.browser, c.server.url + query) :
          await openPage(c.browser, `${c.server.url}${DAY}`, { beforeLoad: (p) =>
            p.evaluateOnNewDocument((n, length) => history.replaceState(null, '',
              `?${n ?? ''}${'x'.repeat(length)}`), long ? null : `${name}=`, size) });
        try {
          await ended(page);
          assert.equal(await status(page), 2, what);
          const line = (await page.$eval('#notice', (e) => e.textContent)).split('\n')[0];
          const shown = long ? `--${'x'.repeat(62)}` : ['date', 'dos-version', 'heap', 'keys',
            'key-pace'].includes(name) ? 'x'.repeat(64) : `--${name}=${'x'.repeat(61 - name.length)}`;
          assert.match(line,
            /^calculadora: (valor no valido para --[a-z-]+|opcion desconocida o mal formada): '/,
            what);
          assert.ok(line.endsWith(`'${shown}'...`) && line.length <= 160, `${what}: ${line}`);
          assert.deepEqual(page.errors, [], what);
        } finally {
          await page.closeAll();
        }
      }
    }
  }, { noPage: true }]);

// A paste of 2 million characters, as a field hands on one in pieces: the program takes what
// it can at a time, drops the rest once it has too much waiting, says so once, and goes on.
cases.push(['a paste of 2 million characters leaves the program running and F1 answered',
  async (page) => {
    await menu(page);
    const session = await page.createCDPSession();
    await session.send('Input.insertText', { text: '7'.repeat(2_000_000) });
    for (let i = 0; i < 2000; ++i) {
      await session.send('Input.insertText', { text: '7'.repeat(1000) });
    }
    const notice = await page.$eval('#notice', (e) => ({ hidden: e.hidden, text: e.textContent }));
    assert.deepEqual(notice, { hidden: false, text: 'Se recibió más de lo que el programa puede ' +
      'tomar a la vez: se tomaron 4096 teclas o caracteres y el resto se descartó.' });
    await page.keyboard.press('F1');
    await waitForText(page, 'Function Suma(i,j:Integer):Integer; assembler;', { row: 8,
      timeout: 30000 });
    assert.equal(await status(page), null);
  }]);

// Phones and tablets: the key bar, a whole sum by taps.
async function tap(page, label) {
  const button = await page.$(`#keys button[data-key="${label}"]`);
  assert.ok(button, `no key "${label}" on the bar`);
  const box = await button.boundingBox();
  assert.ok(box.width >= 44 && box.height >= 44, `key "${label}" is ${box.width} x ${box.height}`);
  await page.touchscreen.tap(box.x + box.width / 2, box.y + box.height / 2);
}

cases.push(
  ['a phone upright: the screen takes the width, pinch-zoom stays, a hint to turn it; a whole ' +
   'sum on the key bar', async (page) => {
    await menu(page);
    const layout = await page.evaluate(() => ({
      keys: !document.getElementById('keys').hidden,
      screen: document.getElementById('rows').getBoundingClientRect().toJSON(),
      width: document.documentElement.clientWidth,
      turn: getComputedStyle(document.getElementById('turn')).display,
      viewport: document.querySelector('meta[name=viewport]').content,
      more: getComputedStyle(document.getElementById('more')).display,
    }));
    assert.equal(layout.keys, true);
    assert.ok(layout.screen.width >= 0.99 * layout.width && layout.screen.right <= layout.width,
      JSON.stringify(layout));
    assert.notEqual(layout.turn, 'none');
    assert.doesNotMatch(layout.viewport, /user-scalable|maximum-scale/);
    assert.equal(layout.more, 'none');  // the help and the settings behind one button
    for (const label of ['1', '1', '2', 'Enter', '3', '0', 'Enter']) {
      await tap(page, label);
      if (label === '1') {
        await waitForText(page, 'Inserta el primer numero:').catch(() => {});
      }
    }
    await waitForText(page, 'Operaciones Internas');
    await tap(page, 'Enter');
    await waitForText(page, ' La suma de 12 mas 30 es: 42');
    await tap(page, 'Enter');
    await waitForText(page, 'Deseas Repetir la operación?');
    await tap(page, 'n');
    await menu(page);
    await tap(page, 'F1');
    await waitForText(page, 'Function Suma(i,j:Integer):Integer; assembler;', { row: 8 });
    await tap(page, 'Escape');
    await page.click('#more-toggle');
    assert.notEqual(await page.$eval('#more', (m) => getComputedStyle(m).display), 'none');
  }, { viewport: PHONE }],

  ['a phone on its side: a larger screen than upright, as the hint says, and the keys both in ' +
   'the window; a tap on a label chooses it', async (page) => {
      await menu(page);
      const r = await page.evaluate(() => ({
        screen: document.getElementById('rows').getBoundingClientRect().toJSON(),
        keys: document.getElementById('keys').getBoundingClientRect().toJSON(),
      }));
      assert.ok(r.screen.width >= 500, JSON.stringify(r));
      assert.ok(r.screen.bottom <= 390 && r.screen.right <= r.keys.left + 1, JSON.stringify(r));
      assert.ok(r.keys.bottom <= 390 && r.keys.right <= 844, JSON.stringify(r));
      const { x, y } = await cellCentre(page, 23, 13);
      await page.touchscreen.tap(x, y);
      await waitForText(page, ' Division de dos numeros', { row: 4 });
      await tap(page, '7');
      await tap(page, 'Enter');
      await waitForText(page, 'Inserta el segundo numero:');
    }, { viewport: PHONE_ON_ITS_SIDE }],

  ['the screen fits the window as it changes; at 400 % zoom the page scrolls to every cell',
    async (page) => {
      await menu(page);
      for (const [width, height] of [[640, 420], [1600, 1000], [1000, 640]]) {
        await page.setViewport({ width, height });
        await page.waitForFunction((w, h) => {
          const r = document.getElementById('rows').getBoundingClientRect();
          return r.right <= w && r.bottom <= h && Math.max(r.width / w, r.height / h) > 0.75;
        }, { timeout: 3000 }, width, height).catch(async () => {
          const r = await page.$eval('#rows', (e) => e.getBoundingClientRect().toJSON());
          throw new Error(`at ${width} x ${height} the screen is ${JSON.stringify(r)}`);
        });
      }
      await clickCell(page, 68, 22);  // the bottom row is still there to be clicked
      await waitForText(page, '             Calculadora Básica', { row: 6 });
      await page.keyboard.press('Enter');
      await menu(page);
      // 1280 x 800 at 400 %: 320 x 200 CSS pixels.
      await page.setViewport({ width: 320, height: 200, deviceScaleFactor: 4 });
      await page.waitForFunction(() =>
        document.documentElement.scrollWidth > 320 || document.getElementById('rows')
          .getBoundingClientRect().width <= 320);
      const far = await page.evaluate(() => {
        window.scrollTo(document.documentElement.scrollWidth, 0);
        const rows = document.getElementById('rows');
        rows.scrollIntoView({ block: 'end', inline: 'end' });
        const r = rows.getBoundingClientRect();
        const start = rows.getBoundingClientRect();
        window.scrollTo(0, 0);
        return { right: r.right, bottom: r.bottom, left: rows.getBoundingClientRect().left,
          top: rows.getBoundingClientRect().top + window.scrollY, startWidth: start.width };
      });
      assert.ok(far.right <= 320 + 1 && far.bottom <= 200 + 1, JSON.stringify(far));
      assert.ok(far.left >= -1, `the first column is cut off: ${JSON.stringify(far)}`);
    }],

  ['forced colours: the cursor, the pointer and the flashes stay visible', async (page) => {
    const session = await page.createCDPSession();
    await session.send('Emulation.setEmulatedMedia',
      { features: [{ name: 'forced-colors', value: 'active' }] });
    await menu(page);
    const looks = await page.evaluate(() => {
      const style = (e) => getComputedStyle(e);
      const plain = document.querySelector('.row:nth-child(10) span');
      const titled = document.querySelector('.row:nth-child(3) .b7');
      const pointer = document.querySelector('.row .p');
      const bar = document.querySelector('#cursor i');
      return {
        plain: style(plain).backgroundColor,
        titled: style(titled).backgroundColor,
        pointer: style(pointer).backgroundColor,
        pointerOutline: style(pointer).outlineStyle,
        bar: style(bar).backgroundColor,
      };
    });
    assert.notEqual(looks.titled, looks.plain, JSON.stringify(looks));
    assert.notEqual(looks.pointer, looks.plain, JSON.stringify(looks));
    assert.equal(looks.pointerOutline, 'solid');
    assert.notEqual(looks.bar, looks.plain, JSON.stringify(looks));
    assert.notEqual(looks.bar, 'rgba(0, 0, 0, 0)');
    // The menu's flash of "[1]" (yellow on blue) stands out as a highlight.
    await page.keyboard.type('1');
    await page.waitForFunction(() => {
      const flash = document.querySelector('.row:nth-child(7) .b1');
      return flash && getComputedStyle(flash).backgroundColor !==
        getComputedStyle(document.querySelector('.row:nth-child(10) span')).backgroundColor;
    }, { timeout: 3000 });
  }],

  ['reduced motion and a hidden page stop the blinking', async (page) => {
    await menu(page);
    const animation = () => page.evaluate(() => {
      const probe = document.createElement('span');
      probe.className = 'f15 b0 k';
      document.querySelector('.row').append(probe);
      const s = getComputedStyle(probe);
      const result = `${s.animationName} ${s.animationPlayState}`;
      probe.remove();
      return result;
    });
    assert.equal(await animation(), 'blink running');
    await page.evaluate(() => document.documentElement.classList.add('page-hidden'));
    assert.equal(await animation(), 'blink paused');
    await page.emulateMediaFeatures([{ name: 'prefers-reduced-motion', value: 'reduce' }]);
    assert.match(await animation(), /^none /);
  }],

  ['assistive technology: a labelled region with the screen\'s text, Spanish labels, ' +
   'the results in the live region, no serious axe-core violation', async (page) => {
    await menu(page);
    await page.click('#keys-toggle');
    const tree = await page.accessibility.snapshot({ interestingOnly: false });
    const all = [];
    const walk = (n) => { all.push(n); (n.children ?? []).forEach(walk); };
    walk(tree);
    const region = all.find((n) => n.role === 'region');
    assert.ok(region && /Pantalla de la calculadora/.test(region.name), 'no labelled region');
    const text = all.map((n) => n.name ?? '').join('\n');
    assert.match(text, /Menu de Opciones/);
    assert.match(text, /\[F1\]=Formula Suma/);
    for (const label of ['Borrar', 'Intro', 'Esc, escape', 'F1, fórmula de la suma']) {
      assert.ok(all.some((n) => n.role === 'button' && n.name === label), `no button ${label}`);
    }
    assert.deepEqual(await axeViolations(page), []);
    await clickCell(page, 40, 24);  // the keyboard back to the screen
    await operands(page, '1', 12, 30);
    await waitForText(page, 'Operaciones Internas');
    await page.keyboard.press('Escape');
    await waitForText(page, ' La suma de 12 mas 30 es: 42');
    await page.waitForFunction(() =>
      document.getElementById('spoken').textContent.includes('La suma de 12 mas 30 es: 42'));
    assert.equal(await page.$eval('#spoken', (e) => e.getAttribute('aria-live')), 'polite');
    assert.deepEqual(await axeViolations(page), []);
  }],
);

// What a screen reader hears: every line added to the live region, in order, from the page's
// start.
function hearAnnouncements(page) {
  return page.evaluateOnNewDocument(() => {
    window.heard = [];
    new MutationObserver((changes) => {
      for (const change of changes) {
        if (change.target.id === 'spoken') {
          window.heard.push(...[...change.addedNodes].map((n) => n.textContent));
        }
      }
    }).observe(document, { childList: true, subtree: true });
  });
}

// Sessions by keys (a string is typed, "{Key}" pressed), each step with the announcement it
// brings, which must come after the one before. Typing echo is never announced.
const sum = [['1', 'Suma de dos numeros\nInserta el primer numero:'], ['12', null],
  ['\r', 'Inserta el segundo numero:']];
for (const [what, steps] of [
  ['a whole sum', [...sum, ['30\r', 'Operaciones Internas\n12 + 30'],
    ['\r', 'Resultados\nLa suma de 12 mas 30 es: 42'], ['\r', 'Deseas Repetir la operación?'],
    ['n', 'Menu de Opciones']]],
  ['a product with its trace, and a second number refused and asked again', [
    ['3', 'Producto de dos numeros\nInserta el primer numero:'], ['12\r', 'Inserta el segundo numero:'],
    ['x\r', 'Inserta el segundo numero:'], ['5\r', 'Operaciones Internas\n12 + 0'],
    ['\r', '0 + 12'], ['\r', '12 + 0'], ['\r', '12 + 12'],
    ['{Escape}', 'El producto de 12 por 5 es: 60']]],
  ['the exit pop-up', [...sum, ['\r', 'Deseas Salir de este Módulo?...[S/N]'],
    ['n', 'Inserta el segundo numero:'], ['\r', 'Deseas Salir de este Módulo?'],
    ['s', 'Deseas Repetir la operación?']]],
  ['F1 to F4', [['{F1}', 'Function Suma(i,j:Integer):Integer; assembler;'],
    ['\r', '[1] = Suma'], ['{F2}', 'Function Resta('], ['\r', '[2] = Resta'],
    ['{F3}', 'Function Producto('], ['\r', '[3] = Producto'], ['{F4}', 'Calculadora Básica'],
    ['\r', '[4] = Division']]],
]) {
  cases.push([`the live region announces ${what}, in order, and no typing echo`, async (page) => {
    await menu(page);
    await page.waitForFunction(() => window.heard.length > 0);
    let from = await page.evaluate(() => window.heard.length);
    for (const [keys, expected] of steps) {
      for (const key of keys.match(/\{\w+\}|[^{]+/g)) {
        await (key.startsWith('{') ? page.keyboard.press(key.slice(1, -1)) :
          page.keyboard.type(key));
      }
      if (expected === null) {
        continue;
      }
      await page.waitForFunction((f, t) => window.heard.slice(f).some((h) => h.includes(t)),
        { timeout: 5000 }, from, expected).catch(async () => {
        const heard = await page.evaluate((f) => window.heard.slice(f), from);
        throw new Error(`after "${keys}" no "${expected}" in ${JSON.stringify(heard)}`);
      });
      from = await page.evaluate((f, t) => f + window.heard.slice(f).findIndex((h) =>
        h.includes(t)) + 1, from, expected);
    }
    const heard = await page.evaluate(() => window.heard);
    assert.deepEqual(heard.filter((h) => /^[\d\sx]+$/.test(h)), [], JSON.stringify(heard));
  }, { beforeLoad: hearAnnouncements }]);
}

// The columns of device pixels lit (white or yellow) in each row of device pixels across the cells of a
// column from one row to another: one pattern all the way down is a line with no gap or step.
async function litColumns(page, column, fromRow, toRow) {
  const r = await page.$eval('#rows', (e) => e.getBoundingClientRect().toJSON());
  const [w, h] = [r.width / 80, r.height / 25];
  const png = await page.screenshot({ encoding: 'base64', clip: {
    x: r.x + (column - 1) * w, y: r.y + (fromRow - 1) * h, width: w,
    height: (toRow - fromRow + 1) * h } });
  return page.evaluate(async (data) => {
    const image = new Image();
    image.src = `data:image/png;base64,${data}`;
    await image.decode();
    const canvas = new OffscreenCanvas(image.width, image.height);
    const context = canvas.getContext('2d');
    context.drawImage(image, 0, 0);
    const { data: px, width, height } = context.getImageData(0, 0, image.width, image.height);
    const lines = [];
    for (let y = 0; y < height; ++y) {
      let line = '';
      for (let x = 0; x < width; ++x) {
        const i = 4 * (y * width + x);
        line += px[i] + px[i + 1] + px[i + 2] > 400 ? '#' : '.';
      }
      lines.push(line);
    }
    return lines;
  }, png);
}

cases.push(
  ['the menu to a screen reader: its words, no frame glyphs or runs of blanks; a selection of ' +
   'the screen copies it as shown', async (page) => {
    await menu(page);
    const tree = await page.accessibility.snapshot({ interestingOnly: false,
      root: await page.$('#rows') });
    const texts = [];
    const walk = (n) => {
      if (n.role === 'StaticText') {
        texts.push(n.name);
      }
      (n.children ?? []).forEach(walk);
    };
    walk(tree);
    for (const words of ['Menu de Opciones', '[1] = Suma', '[Esc] = Salir',
      'Calculadora Básica...Usando Ensamblador...Versión [3.0]']) {
      assert.ok(texts.includes(words), `no "${words}" in ${JSON.stringify(texts)}`);
    }
    assert.ok(texts.some((t) => t.startsWith('[F1]=Formula Suma')), JSON.stringify(texts));
    for (const t of texts) {
      assert.doesNotMatch(t, /[\u2500-\u259f]|^\s*$|\s\s/, JSON.stringify(texts));
    }
    const copied = await page.evaluate(() => {
      getSelection().selectAllChildren(document.getElementById('rows'));
      return String(getSelection());
    });
    assert.equal(copied.trimEnd(), (await page.evaluate(() => window.calcPage.screenText()))
      .trimEnd());
    assert.match(copied, / ║              ╔══════════ Menu de Opciones ═══════════╗ /);
  }],

  ['double lines join down the rows at pixel ratios 1, 2 and 3, and at 1280 x 800',
    async (page) => {
      await menu(page);
      for (const viewport of [{ width: 1000, height: 640, deviceScaleFactor: 1 },
        { width: 1000, height: 640, deviceScaleFactor: 2 },
        { width: 1000, height: 640, deviceScaleFactor: 3 },
        { width: 1280, height: 800, deviceScaleFactor: 1 },
        { width: 390, height: 844, deviceScaleFactor: 3 }]) {
        await page.setViewport(viewport);
        await page.waitForFunction((w) => Math.abs(document.getElementById('frames')
          .getBoundingClientRect().width - document.getElementById('rows')
          .getBoundingClientRect().width) < 0.5 && innerWidth === w, {}, viewport.width);
        await page.evaluate(() => new Promise(requestAnimationFrame));
        // The outer frame's right side, and the left side of the menu's box.
        for (const [column, from, to] of [[79, 4, 20], [17, 6, 16]]) {
          const lines = await litColumns(page, column, from, to);
          const where = `column ${column} at ${JSON.stringify(viewport)}`;
          assert.equal(new Set(lines).size, 1, `${where}:\n${[...new Set(lines)].join('\n')}`);
          assert.match(lines[0], /^\.*#+\.+#+\.*$/, `${where}: not two lines: ${lines[0]}`);
        }
      }
    }],
);

// The height around the screen that it does not take: what the rounding of its rows leaves.
const bandAroundScreen = (page) => page.evaluate(() => {
  const room = document.getElementById('room');
  const padding = parseFloat(getComputedStyle(room).paddingTop) * 2;
  return room.getBoundingClientRect().height - padding -
    document.getElementById('rows').getBoundingClientRect().height;
});

cases.push(
  ['at 1280 x 800 the screen takes the height the page leaves, with a two-line link shown too',
    async (page, c) => {
      await menu(page);
      await page.browserContext().overridePermissions(new URL(c.server.url).origin,
        ['clipboard-read', 'clipboard-sanitized-write']);
      assert.ok(await bandAroundScreen(page) <= 25, `${await bandAroundScreen(page)} px`);
      await operands(page, '1', 12, 30);
      await waitForText(page, 'Operaciones Internas');
      await page.keyboard.press('Escape');
      await waitForText(page, ' La suma de 12 mas 30 es: 42');
      await shareLink(page);
      await page.waitForFunction(() => {
        const app = document.getElementById('app').getBoundingClientRect();
        return app.bottom <= innerHeight + 1;
      }, { timeout: 3000 });
      const lines = await page.$eval('#shared', (e) =>
        Math.floor(e.getBoundingClientRect().height / parseFloat(getComputedStyle(e).fontSize)));
      assert.ok(lines >= 2, `the link takes ${lines} lines`);
      assert.ok(await bandAroundScreen(page) <= 25, `${await bandAroundScreen(page)} px`);
    }, { viewport: { width: 1280, height: 800 }, query: `${DAY}&mono&no-mouse&heap=524288&dos-version=7.10` }],

  ['Tab from the page\'s body goes to the page\'s controls, not to the program', async (page) => {
    await menu(page);
    await page.click('#note');
    assert.equal(await page.evaluate(() => document.activeElement === document.body), true);
    await page.keyboard.press('Tab');
    const focused = await page.evaluate(() => {
      const e = document.activeElement;
      return { tag: e.tagName, inScreen: document.getElementById('screen').contains(e) };
    });
    assert.ok(!focused.inScreen && focused.tag !== 'BODY', JSON.stringify(focused));
    assert.equal(await page.evaluate(() => window.calcPage.typed()), '');
  }],

  ['after the recording\'s download is clicked, the next key goes to the program',
    async (page, c) => {
      await menu(page);
      const folder = await mkdtemp(join(tmpdir(), 'calculadora-download-'));
      try {
        const session = await page.createCDPSession();
        await session.send('Browser.setDownloadBehavior', { behavior: 'allow',
          downloadPath: folder, browserContextId: page.browserContext().id, eventsEnabled: true });
        const done = new Promise((resolve) => session.on('Browser.downloadProgress',
          (e) => e.state === 'completed' && resolve()));
        await page.click('#record');
        await page.click('#record');
        await page.click('#recorded a');
        await done;
        await page.keyboard.type('1');
        await waitForText(page, 'Inserta el primer numero:');
      } finally {
        await rm(folder, { recursive: true, force: true });
      }
    }],

  ['a touch screen alone: no pointer until the first tap, then where it was tapped',
    async (page) => {
      await menu(page);
      assert.equal(await page.$$eval('.row .p', (p) => p.length), 0);
      const { x, y } = await cellCentre(page, 60, 12);
      await page.touchscreen.tap(x, y);
      await page.waitForFunction(() => document.querySelector('.row:nth-child(12) .p') !== null,
        { timeout: 3000 });
      assert.equal((await cell(page, 60, 12)).other, 'p');
    }, { viewport: PHONE }],
);

// The link that repeats a session, and the recording of the screen.

// What asciinema, a player people use, makes of a recording; null where it is not installed.
async function asciinemaCat(cast) {
  try {
    execFileSync('sh', ['-c', 'command -v asciinema'], { stdio: 'ignore' });
  } catch {
    return null;
  }
  const dir = await mkdtemp(join(tmpdir(), 'calculadora-cast-'));
  try {
    const file = join(dir, 'run.cast');
    await writeFile(file, cast);
    // It wants a terminal: script gives it one.
    return execFileSync('script', ['-qec', `asciinema cat ${file}`, '/dev/null'],
      { encoding: 'utf8', stdio: ['ignore', 'pipe', 'pipe'] });
  } finally {
    await rm(dir, { recursive: true, force: true });
  }
}

// The link, opened in a page of its own, types the session again and ends on page's screen.
async function endsOnTheSameScreen(browser, page, href) {
  const seen = await page.evaluate(() => window.calcPage.screenText());
  const again = await openPage(browser, href);
  try {
    await again.waitForFunction((s) => window.calcPage.screenText() === s, { timeout: 15000 },
      seen).catch(async () => {
      throw new Error(`the link ends elsewhere:\n${(await screenRows(again)).join('\n')}`);
    });
    assert.deepEqual(again.errors, []);
  } finally {
    await again.closeAll();
  }
}

async function shareLink(page) {
  await page.click('#share');
  await page.waitForFunction(() => /^Dirección copiada/.test(
    document.getElementById('shared').textContent), { timeout: 3000 });
  const href = await page.$eval('#shared a', (a) => a.href);
  assert.equal(await page.evaluate(() => navigator.clipboard.readText()), href);
  return href;
}

cases.push(
  ['"Compartir": the settings alone at first; after a click and keys, a link that opened in a ' +
   'new page types them again and ends on the same screen', async (page, c) => {
    await menu(page);
    // Where scripts have no clipboard the link is shown selected, for the user to copy.
    await page.evaluate(() => Object.defineProperty(navigator, 'clipboard',
      { value: undefined, configurable: true }));
    await page.click('#share');
    await page.waitForFunction(() => /^(Dirección copiada|Copie esta dirección); /.test(
      document.getElementById('shared').textContent), { timeout: 3000 });
    const alone = await page.$eval('#shared', (e) => ({
      href: e.querySelector('a').href, selected: String(getSelection()), role: e.role,
    }));
    assert.deepEqual(alone, { href: `${c.server.url}?date=2026-03-02&mono`,
      selected: `${c.server.url}?date=2026-03-02&mono`, role: 'status' });
    await page.evaluate(() => delete navigator.clipboard);
    await page.browserContext().overridePermissions(new URL(c.server.url).origin,
      ['clipboard-read', 'clipboard-sanitized-write']);
    await clickCell(page, 23, 7);  // "[1]"
    await waitForText(page, 'Inserta el primer numero:');
    await page.keyboard.type('12\r');
    await waitForText(page, 'Inserta el segundo numero:');
    await page.keyboard.type('30\r');
    await waitForText(page, 'Operaciones Internas');
    await page.keyboard.press('Escape');
    await waitForText(page, ' La suma de 12 mas 30 es: 42');
    const href = await shareLink(page);
    const address = new URL(href);
    assert.equal(address.searchParams.get('keys'), '{click 23,7}12{Enter}30{Enter}{Esc}');
    assert.equal(address.searchParams.get('date'), '2026-03-02');
    assert.ok(address.searchParams.has('mono'));
    await endsOnTheSameScreen(c.browser, page, href);
  }, { query: `${DAY}&mono` }],

  ['"Compartir" folds repeats: a long session\'s link stays under 8 KB and opens, through the ' +
   'server, on the same screen', async (page, c) => {
    await page.browserContext().overridePermissions(new URL(c.server.url).origin,
      ['clipboard-read', 'clipboard-sanitized-write']);
    await menu(page);
    // 600 keys the menu ignores, then 12 x 5 with its whole trace: 9 KB of link unfolded.
    for (let i = 0; i < 600; ++i) {
      await page.keyboard.press('Backspace');
    }
    await operands(page, '3', 12, 5);
    await stepUntil(page, ' El producto de 12 por 5 es: 60');
    const href = await shareLink(page);  // replayed at once: the address's key-pace=0 goes too
    assert.ok(href.length < 8000, `a link of ${href.length} bytes`);
    assert.equal(new URL(href).searchParams.get('keys'),
      '{Backspace*600}312{Enter}5{Enter*11}');
    await endsOnTheSameScreen(c.browser, page, href);
  }, { query: `${DAY}&key-pace=0` }],

  ['"Compartir" after a session whose link would pass 8 KB says so and offers "Grabar"',
    async (page) => {
      await page.waitForFunction(() => window.calcPage.typed().length === 10000,
        { timeout: 10000 });
      await page.click('#share');
      const shared = await page.$eval('#shared', (e) => e.textContent);
      assert.match(shared, /^Esta sesión es demasiado larga para compartirla en una dirección/);
      assert.equal(await page.$('#shared a'), null);
      await page.click('#shared button');
      assert.equal(await page.$eval('#record', (b) => b.getAttribute('aria-pressed')), 'true');
    }, { query: `${DAY}&key-pace=0&keys=${'ab'.repeat(5000)}` }],

  ['"Grabar": an asciicast v2 file of 80 x 25 whose times never go back, with the menu and the ' +
   'result, offered for download; past its limit it stops by itself', async (page) => {
    await menu(page);
    await page.click('#record');
    assert.equal(await page.$eval('#record', (b) => b.getAttribute('aria-pressed')), 'true');
    await operands(page, '1', 12, 30);
    await waitForText(page, 'Operaciones Internas');
    await page.keyboard.press('Escape');
    await waitForText(page, ' La suma de 12 mas 30 es: 42');
    await page.click('#record');
    assert.equal(await page.$eval('#record', (b) => b.getAttribute('aria-pressed')), 'false');
    const link = await page.$eval('#recorded a', (a) => ({
      name: a.getAttribute('download'), href: a.href, text: a.textContent,
      role: a.parentElement.getAttribute('role'),
    }));
    assert.match(link.name, /^calculadora-\d{4}-\d\d-\d\d-\d{6}\.cast$/);
    assert.match(link.href, /^blob:/);
    assert.match(link.text, /^Descargar la grabación/);
    assert.equal(link.role, 'status');
    const cast = await page.evaluate((href) => fetch(href).then((r) => r.text()), link.href);
    const [header, ...lines] = cast.split('\n');
    assert.match(header, /^\{"version": 2, "width": 80, "height": 25, "timestamp": \d+, /);
    const head = JSON.parse(header);
    assert.equal(head.title, 'Calculadora Básica');
    assert.deepEqual(head.env, { TERM: 'xterm-256color' });
    assert.ok(Math.abs(head.timestamp - Date.now() / 1000) < 600, header);
    assert.equal(lines.pop(), '');
    const frames = lines.map((l) => JSON.parse(l));
    assert.equal(frames[0][0], 0);
    let last = 0;
    for (const [seconds, kind, text] of frames) {
      assert.equal(kind, 'o');
      assert.equal(typeof text, 'string');
      assert.ok(seconds >= last, `${seconds} after ${last}`);
      last = seconds;
    }
    const output = frames.map((f) => f[2]).join('');
    assert.match(output, /Menu de Opciones/);
    assert.match(output, / La suma de 12 mas 30 es: 42/);
    const played = await asciinemaCat(cast);
    if (played !== null) {
      assert.match(played, / La suma de 12 mas 30 es: 42/);
    }

    // Past its limit the recording stops and offers what it has.
    const limit = 6000;
    await page.evaluate((n) => { window.calcPage.recorder.limit = n; }, limit);
    await page.click('#record');
    await page.keyboard.press('Enter');
    await waitForText(page, 'Deseas Repetir la operación?');
    await page.keyboard.type('s');
    await waitForText(page, 'Inserta el primer numero:');
    await page.waitForFunction(() =>
      document.getElementById('record').getAttribute('aria-pressed') === 'false',
    { timeout: 5000 });
    assert.match(await page.$eval('#recorded', (e) => e.textContent), /límite/);
    const short = await page.$eval('#recorded a', (a) => fetch(a.href).then((r) => r.text()));
    assert.ok(short.length > limit && short.length < 2 * limit, `${short.length} characters`);
    const kept = short.split('\n').slice(1, -1).map((l) => JSON.parse(l));
    assert.ok(kept.length >= 2 && kept.every((f) => f[1] === 'o'), short);
  }],
);

// "Registros": the registers view beside the screen, its toggle, its place and its words.
const registersView = (page) => page.evaluate(() => {
  const view = document.getElementById('registers');
  return {
    pressed: document.getElementById('registers-toggle').getAttribute('aria-pressed'),
    hidden: view.hidden, text: view.innerText, place: document.getElementById('room').className,
  };
});
const waitForView = (page, text) => page.waitForFunction(
  (t) => document.getElementById('registers').innerText.includes(t), { timeout: 5000 }, text);
// What the live region was given, each time, from the moment this is called.
const heardFrom = (page) => page.evaluate(() => {
  const heard = [];
  window.calcPage.heard = heard;
  new MutationObserver(() => heard.push(document.getElementById('spoken').textContent))
    .observe(document.getElementById('spoken'), { childList: true, characterData: true, subtree: true });
});
// The registers' words in it: the last line of each.
const heardSteps = (page) => page.evaluate(() =>
  window.calcPage.heard.filter((t) => t.includes('AX =')).map((t) => t.split('\n').pop()));

cases.push(
  ['"Registros": off at first and the page as without it; on, the last step in the view; ' +
   'Compartir\'s link keeps it and opens with it; off again, the link drops it', async (page, c) => {
    await menu(page);
    assert.deepEqual(await registersView(page), { pressed: 'false', hidden: true, text: '', place: '' });
    await page.browserContext().overridePermissions(new URL(c.server.url).origin,
      ['clipboard-read', 'clipboard-sanitized-write']);
    await operands(page, '1', 12, 30);
    await waitForText(page, 'Operaciones Internas');
    await page.keyboard.press('Escape');
    await waitForText(page, ' La suma de 12 mas 30 es: 42');
    assert.doesNotMatch(await spoken(page), /AX =/);
    await page.click('#registers-toggle');
    await waitForView(page, 'Add AX,30');
    let view = await registersView(page);
    assert.deepEqual([view.pressed, view.hidden, view.place], ['true', false, 'registers-beside']);
    assert.match(view.text, /^Registros\nSuma: 12 \+ 30\n/);
    const href = await shareLink(page);
    assert.equal(new URL(href).searchParams.get('registers'), '');
    assert.match(href, /[?&]registers(&|$)/);
    const again = await openPage(c.browser, href);
    try {
      await again.waitForFunction((t) => document.getElementById('registers').innerText === t,
        { timeout: 15000 }, view.text).catch(async () => {
        throw new Error(`the link's view:\n${(await registersView(again)).text}`);
      });
      assert.equal((await registersView(again)).pressed, 'true');
    } finally {
      await again.closeAll();
    }
    await page.click('#registers-toggle');
    view = await registersView(page);
    assert.deepEqual([view.pressed, view.hidden, view.place], ['false', true, '']);
    assert.doesNotMatch(await shareLink(page), /registers/);
  }],

  ['"Registros" and the system\'s colours: a flag that is 1 is highlighted', async (page) => {
    const session = await page.createCDPSession();
    await session.send('Emulation.setEmulatedMedia',
      { features: [{ name: 'forced-colors', value: 'active' }] });
    await operands(page, '1', 32766, 2);
    await waitForView(page, 'OF 1');
    const looks = await page.evaluate(() => {
      const background = (e) => getComputedStyle(e).backgroundColor;
      const set = [...document.querySelectorAll('#registers .m')];
      return { set: set.map((e) => e.textContent).slice(0, 3), marked: background(set[1]),
        plain: background(document.getElementById('registers')) };
    });
    assert.deepEqual(looks.set, ['el par se rechaza: aviso de rango', 'OF 1', 'SF 1']);
    assert.notEqual(looks.marked, looks.plain, JSON.stringify(looks));
  }, { query: `${DAY}&registers` }],
);

// Beside the screen on a wide window and a phone on its side, below it on a phone upright;
// the screen, the view and the keys clear of each other and inside the window.
for (const [what, viewport, place] of [
  ['1280 x 800', { width: 1280, height: 800 }, 'beside'],
  ['a phone upright, 390 x 844', PHONE, 'below'],
  ['a phone on its side, 844 x 390', PHONE_ON_ITS_SIDE, 'beside'],
]) {
  cases.push([`"Registros" at ${what}: ${place} the screen, nothing over it, nothing cut off`,
    async (page) => {
      await menu(page);
      await waitForView(page, 'Aquí se verán AX');
      const r = await page.evaluate(() => {
        const box = (id) => document.getElementById(id).getBoundingClientRect().toJSON();
        const view = document.getElementById('registers');
        return {
          screen: box('rows'), view: box('registers'), keys: box('keys'),
          place: document.getElementById('room').className,
          lines: view.children.length, cut: view.scrollWidth > view.clientWidth,
          width: document.documentElement.clientWidth,
        };
      });
      const layout = JSON.stringify(r);
      assert.equal(r.place, `registers-${place}`, layout);
      assert.equal(r.lines, place === 'beside' ? 25 : 12, layout);
      assert.equal(r.cut, false, layout);
      if (place === 'beside') {
        assert.ok(r.view.left >= r.screen.right && r.view.top < r.screen.bottom, layout);
      } else {
        assert.ok(r.view.top >= r.screen.bottom, layout);
      }
      const apart = (a, b) => a.right <= b.left || b.right <= a.left || a.bottom <= b.top ||
        b.bottom <= a.top || a.width === 0 || b.width === 0;
      assert.ok(apart(r.view, r.keys) && apart(r.screen, r.keys), layout);
      for (const part of [r.screen, r.view, r.keys]) {
        assert.ok(part.left >= 0 && part.right <= r.width && part.bottom <= viewport.height,
          layout);
      }
    }, { viewport, query: `${DAY}&registers` }]);
}

cases.push(
  ['"Registros" in the live region: a step\'s words, each trace window\'s step, after Esc the ' +
   'last step alone; no serious axe-core violation with the view on', async (page) => {
    await heardFrom(page);
    await operands(page, '3', 12, 5);
    await waitForText(page, 'Operaciones Internas');
    await page.keyboard.press('Enter');
    await page.waitForFunction(() =>
      window.calcPage.heard.filter((t) => t.includes('AX =')).length >= 2, { timeout: 5000 });
    assert.deepEqual(await heardSteps(page), ['AX = 12; indicadores a 0', 'AX = 12; indicadores a 0']);
    // The rest of the product without its windows: its last step alone.
    await page.keyboard.press('Escape');
    await waitForText(page, ' El producto de 12 por 5 es: 60');
    await page.waitForFunction(() =>
      window.calcPage.heard.filter((t) => t.includes('AX =')).length >= 3, { timeout: 5000 });
    assert.deepEqual(await heardSteps(page),
      ['AX = 12; indicadores a 0', 'AX = 12; indicadores a 0', 'AX = 60; indicadores a 0']);
    await page.keyboard.press('Enter');
    await waitForText(page, 'Deseas Repetir la operación?');
    await page.keyboard.type('n');
    await menu(page);
    await operands(page, '1', 32766, 2);
    await waitForText(page, 'Rango permitido: [-32766,32766]');
    await page.waitForFunction(() => document.getElementById('spoken').textContent.includes('AX'));
    assert.match(await spoken(page),
      /Rango permitido: \[-32766,32766\]\nPulse \[Enter\] Para Continuar\.\.\.\nAX = −32768; OF = 1; SF = 1; se rechaza$/);
    assert.deepEqual(await axeViolations(page), []);
  }, { query: `${DAY}&registers` }],
);

// Where the page is put: a disk, a sub-path, a server that sends every file as text.
cases.push(
  ['from a disk (file://), copied alone: the menu, a sum, the tune, no error', async (page) => {
    await operands(page, '1', 2, 3);
    await waitForText(page, 'Operaciones Internas');
    await page.keyboard.press('Escape');
    await waitForText(page, ' La suma de 2 mas 3 es: 5');
    assert.equal(await page.evaluate(() => location.protocol), 'file:');
    // The speaker's worklet starts from its data: URL there too.
    await page.keyboard.press('Enter');
    await waitForText(page, 'Deseas Repetir la operación?');
    await page.keyboard.type('n');
    await menu(page);
    const from = (await placed(page)).length;
    await page.keyboard.press('F4');
    const tune = await waitForChanges(page, 4, from);
    assert.deepEqual(tune.filter((c) => c.hz > 0).slice(0, 2).map((c) => c.hz), TUNE_START.slice(0, 2));
  }, { url: (c) => `${pathToFileURL(c.lonePage).href}${DAY}` }],

  ['under a sub-path, and from a server that sends every file as text/plain', async (page) => {
    await menu(page);
    assert.match(await page.evaluate(() => location.pathname), /^\/aula\/calculadora\/$/);
    await page.keyboard.press('F2');
    await waitForText(page, 'Function Resta(i,j:Integer):Integer; assembler;', { row: 8 });
    // Such a server cannot have a service worker (scripts must come as JavaScript): the page
    // runs without one, as from a disk.
    const refused = /unsupported MIME type \('text\/plain'\)/;
    assert.ok(page.errors.every((e) => refused.test(e)), page.errors.join('\n'));
    page.errors.length = 0;
  }, { server: { base: '/aula/calculadora/', wrongTypes: true } }],

  ['offline after one visit: the service worker\'s copy, under a sub-path; a page published ' +
   'since is the one shown, and then kept', async (page, c) => {
    await menu(page);
    await page.evaluate(() => navigator.serviceWorker.ready);
    await page.waitForFunction(() => navigator.serviceWorker.controller !== null,
      { timeout: 5000 }).catch(() => page.reload());
    await page.waitForFunction(() => navigator.serviceWorker.controller !== null,
      { timeout: 5000 });
    // A new page published in the folder (its heading changed): shown at the next visit.
    const published = join(c.copy, 'index.html');
    const html = await readFile(published, 'utf8');
    await writeFile(published, html.replace('<h1>Calculadora Básica</h1>',
      '<h1>Calculadora Básica, nueva</h1>'));
    await rm(`${published}.gz`);
    await rm(`${published}.br`);
    await page.reload();
    await page.waitForFunction(() => document.querySelector('h1').textContent.endsWith('nueva'));
    await c.server.close();
    await page.reload();
    await page.waitForFunction(() => window.calcPage?.rows?.[21]?.textContent
      .includes('[F4]=Acerca'), { timeout: 5000 });
    assert.match(await page.$eval('h1', (h) => h.textContent), /nueva$/);
    page.errors.length = 0;  // the browser's own note of the fetch that failed
  }, { server: { base: '/sitio/' }, copy: true }],
);

// The first visit moves the page once: the service worker keeps it from the browser's cache.
const firstVisit = [];
cases.push(['the first visit transfers the page once, and the small files; offline it is kept',
  async (page, c) => {
    await menu(page);
    await page.evaluate(() => navigator.serviceWorker.ready);
    await page.waitForFunction(async () => (await caches.keys()).length === 1 &&
      await (await caches.open((await caches.keys())[0])).match('index.html') !== undefined,
    { timeout: 5000 });
    const page200 = firstVisit.filter((s) => s.path === '/' || s.path.endsWith('index.html'));
    assert.equal(page200.length, 1, JSON.stringify(firstVisit));
    const pageBytes = (await stat(join(site, 'index.html.br'))).size;
    const small = ['manifest.webmanifest', 'calculadora.svg', 'sw.js'];
    let smallBytes = 0;
    for (const name of small) {
      smallBytes += (await stat(join(site, `${name}.br`))).size;
    }
    const total = firstVisit.reduce((sum, s) => sum + s.bytes, 0);
    assert.ok(total <= pageBytes + smallBytes, `${total} > ${pageBytes} + ${smallBytes}`);
    await c.server.close();
    await page.reload();
    await menu(page);
    page.errors.length = 0;  // the browser's own note of the fetch that failed
  }, { server: { sent: firstVisit } }]);

// The server itself: compressed files as asked, validators and 304s, nothing outside the site.
cases.push(['the server sends Brotli or gzip as asked, with ETag and Last-Modified, and 304s',
  async (_, c) => {
    const get = (path, headers = {}) => fetch(new URL(path, c.server.url), { headers });
    for (const [accept, encoding] of [['br, gzip', 'br'], ['gzip', 'gzip'], ['', null],
      ['gzip;q=0, br;q=0', null]]) {
      const r = await get('./', { 'Accept-Encoding': accept });
      assert.equal(r.status, 200);
      assert.equal(r.headers.get('content-encoding'), encoding, accept);
      assert.equal(r.headers.get('content-type'), 'text/html; charset=utf-8');
      assert.match(r.headers.get('vary'), /Accept-Encoding/);
      const etag = r.headers.get('etag');
      const modified = r.headers.get('last-modified');
      assert.ok(etag && modified);
      await r.arrayBuffer();
      const again = await get('./', { 'Accept-Encoding': accept, 'If-None-Match': etag });
      assert.equal(again.status, 304, `${accept}: If-None-Match`);
      const since = await get('./', { 'Accept-Encoding': accept, 'If-Modified-Since': modified });
      assert.equal(since.status, 304, `${accept}: If-Modified-Since`);
    }
    for (const [path, code] of [['%E0%A4%A', 400], ['..%2F..%2Fetc%2Fpasswd', 403],
      ['nothing.html', 404], ['sw.js', 200], ['manifest.webmanifest', 200]]) {
      assert.equal((await get(path)).status, code, path);
    }
    assert.equal((await get('manifest.webmanifest')).headers.get('content-type'),
      'application/manifest+json');
  }, { noPage: true }]);

// Links in the folder lead nowhere out of it; a date to come validates nothing.
cases.push(['the server keeps to its folder\'s real path and ignores an If-Modified-Since to come',
  async (_, c) => {
    const outside = await mkdtemp(join(tmpdir(), 'calculadora-outside-'));
    try {
      await writeFile(join(outside, 'secret.txt'), 'not part of the site');
      await symlink(join(outside, 'secret.txt'), join(c.copy, 'secret.txt'));
      await symlink(outside, join(c.copy, 'out'));
      await symlink(join(c.copy, 'sw.js'), join(c.copy, 'inside.js'));
      const get = (path, headers = {}) => fetch(new URL(path, c.server.url), { headers });
      for (const [path, code] of [['secret.txt', 404], ['out/secret.txt', 404],
        ['inside.js', 200]]) {
        const r = await get(path);
        assert.equal(r.status, code, path);
        assert.doesNotMatch(await r.text(), /not part of the site/, path);
      }
      const future = new Date(Date.now() + 86400e3).toUTCString();
      assert.equal((await get('./', { 'If-Modified-Since': future })).status, 200);
    } finally {
      await rm(outside, { recursive: true, force: true });
    }
  }, { noPage: true, copy: true, server: {} }]);

cases.push(['with scripts off, the page says plainly what it needs', async (_, c) => {
  const context = await c.browser.createBrowserContext();
  try {
    const page = await context.newPage();
    await page.setJavaScriptEnabled(false);
    await page.goto(c.server.url + DAY);
    const message = await page.$eval('#noscript-message', (p) => p.textContent);
    assert.match(message, /necesita JavaScript/);
  } finally {
    await context.close();
  }
}, { noPage: true }]);

const browser = await launch();
const shared = await serve(site);
// The page as a teacher copies it to a stick: index.html alone in a folder.
const lone = await mkdtemp(join(tmpdir(), 'calculadora-'));
await cp(join(site, 'index.html'), join(lone, 'index.html'));
let passed = 0;
let failed = 0;
try {
  const only = new RegExp(process.argv[3] ?? '');
  for (const [name, run, options = {}] of cases.filter(([name]) => only.test(name))) {
    const started = performance.now();
    const context = { lonePage: join(lone, 'index.html'), browser };
    if (options.copy) {
      context.copy = await mkdtemp(join(tmpdir(), 'calculadora-site-'));
      await cp(site, context.copy, { recursive: true });
    }
    context.server = options.server ?
      await serve(context.copy ?? site, 0, options.server) : shared;
    const url = options.url ? options.url(context) : context.server.url + (options.query ?? DAY);
    let page = null;
    try {
      if (!options.noPage) {
        page = await openPage(browser, url,
          { viewport: options.viewport, beforeLoad: options.beforeLoad });
      }
      await run(page, context);
      assert.deepEqual(page?.errors ?? [], [], 'errors on the page');
      passed += 1;
      console.log(`ok    ${name} (${Math.round(performance.now() - started)} ms)`);
    } catch (error) {
      failed += 1;
      console.log(`FAIL  ${name}\n      ${String(error.message).replaceAll('\n', '\n      ')}`);
    } finally {
      await page?.closeAll();
      if (context.server !== shared) {
        await context.server.close();
      }
      if (context.copy) {
        await rm(context.copy, { recursive: true, force: true });
      }
    }
  }
} finally {
  await browser.close();
  await shared.close();
  await rm(lone, { recursive: true, force: true });
}
console.log(`${passed} passed, ${failed} failed`);
process.exit(failed === 0 ? 0 : 1);
