// The calculator's page in a real browser: headless Chromium on the built site, each case in a
// page of its own. Usage: node tests/browser/run.mjs SITE_DIR
// Prints one line a case and "N passed, N failed"; exits 1 when a case failed.
import assert from 'node:assert/strict';
import {
  serve, launch, openPage, screenRows, waitForText, cellColours, clickCell,
} from './harness.mjs';

const site = process.argv[2];
if (!site) {
  console.error('usage: node tests/browser/run.mjs SITE_DIR');
  process.exit(2);
}

// A day the program takes, so that no case depends on today's date.
const DAY = '?date=2026-03-02';

async function menu(page) {
  await waitForText(page, '[F4]=Acerca', { row: 22 });
}

// What the page knows of the run: null while it runs, then its exit code.
const status = (page) => page.evaluate(() => window.calcPage.status);

// The worklet's reports, from the n-th change on.
const placed = (page, from = 0) =>
  page.evaluate((n) => window.calcPage.audio.placed.slice(n), from);

async function waitForChanges(page, count, from = 0) {
  await page.waitForFunction((n, f) => window.calcPage.audio.placed.length >= f + n,
    { timeout: 5000 }, count, from);
  return placed(page, from);
}

// A change reaches the worklet well ahead of its sample, and plays a block or so later.
function expectPlacedPromptly(changes) {
  for (const c of changes) {
    const lead = c.sample - c.position;
    assert.ok(lead >= 0 && lead < 4800, `change to ${c.hz} Hz placed ${lead} samples ahead`);
  }
}

const TUNE_START = [520, 660, 780, 1050];  // C5 E5 G5 C6

const cases = [
  ['the menu is drawn with its colours and the cursor in the selection box', async (page) => {
    await menu(page);
    const rows = await screenRows(page);
    assert.ok(rows[2].startsWith(' ║ Calculadora Básica...Usando Ensamblador...Versión [3.0] '),
      rows[2]);
    assert.ok(rows[4].includes('╔══════════ Menu de Opciones ═══════════╗'), rows[4]);
    assert.ok(rows[6].startsWith(' ║              ║    [1] = Suma '), rows[6]);
    assert.ok(rows[14].startsWith(' ║              ║    [Esc] = Salir '), rows[14]);
    assert.ok(rows[21].startsWith(
      ' ║ [F1]=Formula Suma  [F2]=Formula Resta  [F3]=Formula Producto [F4]=Acerca   ║'), rows[21]);
    // Palette indexes in the terminal's order: 4 blue, 7 grey, 2 green, 15 bright white.
    const expected = [
      [2, 2, { char: '╔', fg: 15, bg: 4 }],  // the outer frame: white on blue
      [4, 3, { char: 'C', fg: 0, bg: 7 }],   // the title: black on grey
      [4, 22, { char: '[', fg: 2, bg: 0 }],  // the function keys: green on black
      [24, 7, { char: ']', fg: 15, bg: 0 }],
    ];
    for (const [column, row, colours] of expected) {
      assert.deepEqual(await cellColours(page, column, row), colours, `cell ${column},${row}`);
    }
    const cursor = await page.evaluate(() => {
      const b = window.calcPage.term.buffer.active;
      return [b.cursorX + 1, b.cursorY + 1];
    });
    assert.deepEqual(cursor, [30, 17]);
  }],

  ['a sum by keys: the operands, the trace window, the result, back to the menu', async (page) => {
    await menu(page);
    await page.keyboard.type('1');
    await waitForText(page, 'Inserta el primer numero:');
    await page.keyboard.type('12');
    await page.keyboard.press('Enter');
    await waitForText(page, 'Inserta el segundo numero:');
    await page.keyboard.type('30');
    await page.keyboard.press('Enter');
    await waitForText(page, 'Operaciones Internas');
    await page.keyboard.press('Enter');
    await waitForText(page, ' La suma de 12 mas 30 es: 42');
    await page.keyboard.press('Enter');
    await waitForText(page, 'Deseas Repetir la operación?');
    await page.keyboard.type('n');
    await menu(page);
  }],

  ['a division by zero brings up the error pop-up, yellow on red', async (page) => {
    await menu(page);
    await page.keyboard.type('4');
    await waitForText(page, 'Inserta el primer numero:');
    await page.keyboard.type('5\r');
    await waitForText(page, 'Inserta el segundo numero:');
    await page.keyboard.type('0\r');
    // The text follows a 500 ms tone.
    await waitForText(page, '║  Error: División por cero        ║', { row: 13 });
    assert.deepEqual(await cellColours(page, 20, 13), { char: 'E', fg: 11, bg: 1 });
    assert.deepEqual(await cellColours(page, 17, 13), { char: '║', fg: 11, bg: 0 });  // its frame
    await waitForText(page, '║  Pulse [Enter] Para Continuar... ║', { row: 14 });
    await page.keyboard.press('Enter');
    await waitForText(page, 'Deseas Repetir la operación?');
  }],

  ['F1 shows the sum listing, silently', async (page) => {
    await menu(page);
    await page.click('#note');  // a gesture, off the screen: the keys must still reach it
    await page.keyboard.press('F1');
    await waitForText(page, 'Function Suma(i,j:Integer):Integer; assembler;', { row: 8 });
    await page.keyboard.press('Enter');
    await menu(page);
    assert.deepEqual(await placed(page), []);
  }],

  ['F4 plays the tune through the worklet; it stops with the window, and resumes in time ' +
   'after the sound was suspended', async (page) => {
    await menu(page);
    await page.evaluate(() => { window.calcPage.audio.suspendAfterMs = 100; });
    await page.click('#note');
    await page.keyboard.press('F4');
    await waitForText(page, '             Calculadora Básica', { row: 6 });
    // Each note is switched off on the tick that takes the next one.
    const first = await waitForChanges(page, 8);
    assert.deepEqual(first.filter((c) => c.hz > 0).slice(0, 4).map((c) => c.hz), TUNE_START);
    // Each change reports the loudest sample since the one before: the notes were rendered, at
    // the square's level (0.25) with the overshoot of band-limited edges (the synth's kPeak).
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
    // Again: the tune goes on from where it stopped, placed as promptly as before.
    const from = (await placed(page)).length;
    await page.keyboard.press('F4');
    const again = await waitForChanges(page, 2, from);
    assert.ok(again[0].hz > 0);
    expectPlacedPromptly(again);
    assert.equal(await page.evaluate(() => window.calcPage.audio.context.state), 'running');
  }],

  ['the screen fits the window as it changes: every row inside it, most of the room used',
    async (page) => {
      await menu(page);
      for (const [width, height] of [[640, 420], [1600, 1000], [1000, 640]]) {
        await page.setViewport({ width, height });
        await page.waitForFunction((w, h) => {
          const r = document.querySelector('.xterm-screen').getBoundingClientRect();
          return r.right <= w && r.bottom <= h &&
            Math.max(r.width / w, r.height / h) > 0.8;
        }, { timeout: 3000 }, width, height).catch(async () => {
          const r = await page.$eval('.xterm-screen', (e) => e.getBoundingClientRect().toJSON());
          throw new Error(`at ${width} x ${height} the screen is ${JSON.stringify(r)}`);
        });
      }
      // The bottom row is still there to be clicked.
      await clickCell(page, 68, 22);
      await waitForText(page, '             Calculadora Básica', { row: 6 });
    }],

  ['a click on "[2]" opens the difference', async (page) => {
    await menu(page);
    await clickCell(page, 23, 9);
    await waitForText(page, ' Resta de dos numeros', { row: 4 });
  }],

  ['Esc ends the run: the report stays on the page, Enter starts again', async (page) => {
    await menu(page);
    await page.keyboard.press('Escape');
    await waitForText(page, ' Email: ');
    await page.waitForFunction(() => window.calcPage.status !== null);
    assert.equal(await status(page), 0);
    const report = (await screenRows(page)).join('\n');
    assert.match(report, / Tiempo Transcurrido: /);
    assert.match(report, / Contacto: https:\/\/calculadora\.example\.org/);
    assert.doesNotMatch(report, /Menu de Opciones/);
    assert.equal(await page.$eval('#again', (b) => b.hidden), false);
    // A click on the final screen is nobody's input; Enter starts a new run.
    await clickCell(page, 23, 9);
    await page.keyboard.press('Enter');
    await menu(page);
    assert.equal(await page.$eval('#again', (b) => b.hidden), true);
    assert.equal(await page.evaluate(() => window.calcPage.runs), 1);
  }],

  ['DOS 6.22 from the address: the program refuses to run', async (page) => {
    await waitForText(page,
      '  !Lo Siento!...Este programa no se puede ejecutar en MS-DOS: 6.22 o anterior', { row: 1 });
    await page.waitForFunction(() => window.calcPage.status !== null);
    assert.equal(await status(page), 0);
    assert.doesNotMatch((await screenRows(page)).join('\n'), /Menu de Opciones/);
  }, '?date=2026-03-02&dos-version=6.22'],
];

// Settings the page refuses, with the line it shows.
const refusals = [
  ['?date=2026-02-30', "calculadora: valor no valido para --date: '2026-02-30'"],
  ['?heap=mucho', "calculadora: valor no valido para --heap: 'mucho'"],
  ['?dos-version=6', "calculadora: valor no valido para --dos-version: '6'"],
  ['?mono=1', "calculadora: opcion desconocida o mal formada: '--mono=1'"],
  ['?colour', "calculadora: opcion desconocida o mal formada: '--colour'"],
  ['?speaker-wav=a.wav', "calculadora: opcion desconocida o mal formada: '--speaker-wav=a.wav'"],
  ['?help', "calculadora: opcion desconocida o mal formada: '--help'"],
  ['?dos-version=7.10%0A--mono', "calculadora: valor no valido para --dos-version: '7.10 --mono'"],
];
for (const [query, line] of refusals) {
  cases.push([`${query} is refused on the page`, async (page) => {
    await page.waitForFunction(() => window.calcPage.status !== null, { timeout: 5000 });
    assert.equal(await status(page), 2);
    const notice = await page.$eval('#notice', (e) => ({ hidden: e.hidden, text: e.textContent }));
    assert.equal(notice.hidden, false);
    assert.equal(notice.text.split('\n')[0], line);
    assert.match(notice.text, /Valores de la dirección: /);
    assert.equal(await page.$eval('#again', (b) => b.hidden), true);
    assert.equal((await screenRows(page)).join('').trim(), '');
  }, query]);
}

const server = await serve(site);
const browser = await launch();
let passed = 0;
let failed = 0;
try {
  for (const [name, run, query = DAY] of cases) {
    const started = performance.now();
    const page = await openPage(browser, server.url, query);
    try {
      await run(page);
      assert.deepEqual(page.errors, [], 'errors on the page');
      passed += 1;
      console.log(`ok    ${name} (${Math.round(performance.now() - started)} ms)`);
    } catch (error) {
      failed += 1;
      console.log(`FAIL  ${name}\n      ${String(error.message).replaceAll('\n', '\n      ')}`);
    } finally {
      await page.closeAll();
    }
  }
} finally {
  await browser.close();
  await server.close();
}
console.log(`${passed} passed, ${failed} failed`);
process.exit(failed === 0 ? 0 : 1);
