import { serve, launch, openPage, menu, waitForText, screenRows } from './harness.mjs';
const site = process.argv[2];
const browser = await launch();
const server = await serve(site);
try {
  const page = await openPage(browser, server.url + '?date=2026-03-02');
  await menu(page);
  const t0 = Date.now();
  const session = await page.createCDPSession();
  for (let i = 0; i < 2000; ++i) await session.send('Input.insertText', { text: '7'.repeat(1000) });
  console.log('inserted', Date.now() - t0);
  await new Promise((r) => setTimeout(r, 3000));
  console.log('status', await page.evaluate(() => window.calcPage.status), page.errors);
  console.log((await page.$eval('#notice', (e) => e.textContent)));
  await page.keyboard.press('F1');
  await waitForText(page, 'Function Suma', { timeout: 10000 }).then(() => console.log('F1 ok'), (e) => console.log(String(e).slice(0, 300)));
} finally { await browser.close(); await server.close(); }
