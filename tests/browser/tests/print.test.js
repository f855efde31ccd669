// The report on paper: a save that changed 200 shots, printed to PDF as the browser prints it.
// It fits on a dozen landscape A4 pages, one table line per change with the headings repeated,
// and no cell is narrower than its longest word. Real watcher, real save, real print.
'use strict';

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const h = require('../lib/harness');

let server;
let browser;
let home;

before(async () => {
  home = h.tempDir('reelvane-print-home-');
  server = await h.startServer({ home, name: 'print-server' });
  browser = await h.launchBrowser();
});

after(async () => {
  if (browser) await browser.close();
  if (server) await server.stop();
  if (home) fs.rmSync(home, { recursive: true, force: true });
});

test('a 200-change report prints on at most 12 landscape pages with whole words', async () => {
  const project = path.join(home, 'cuts', 'Print Cut.prproj');
  fs.mkdirSync(path.dirname(project));
  await h.writeProject('print', 0, project);
  const page = await browser.newPage();
  await page.goto(server.url + '/settings');
  await page.locator('#add-path').fill(project);
  await page.locator('#add-button').click();
  await page.locator('.watch-path', { hasText: project }).waitFor();
  await page.goto(server.url + '/snapshots');
  await page.locator('.snapshot-row').first().waitFor({ timeout: 30000 });

  await h.writeProject('print', 1, project);
  await page.goto(server.url + '/');
  const row = page.locator('.report-row', { hasText: 'Print Cut' });
  for (let i = 0; i < 60 && !(await row.count()); ++i) {
    await page.waitForTimeout(500);
    await page.reload();
  }
  await row.locator('a.rowlink').click();
  await page.waitForURL(/\/diff\//);

  await page.emulateMedia({ media: 'print' });
  const rows = await page.locator('.print-list tbody tr').count();
  assert.ok(rows >= 150, `${rows} rows`);
  assert.equal(await page.locator('.print-list thead th').count(), 9);
  for (const selector of ['.topbar', '.exportbar', '.filters', '.groups']) {
    assert.equal(await page.locator(selector).first().isVisible(), false, selector);
  }
  assert.match(await page.locator('.print-head').innerText(),
    /^Saved \d{1,2} [A-Z][a-z]{2} \d{4}, \d\d:\d\d:\d\d → \d{1,2} [A-Z][a-z]{2} \d{4}, \d\d:\d\d:\d\d$/);

  // Every cell holds its longest word: nothing spills over its edge.
  const narrow = await page.locator('.print-list td').evaluateAll((cells) => cells
    .filter((td) => td.scrollWidth > td.clientWidth + 1)
    .map((td) => td.className + ': ' + td.textContent));
  assert.deepEqual(narrow, []);

  await page.setViewportSize({ width: 1123, height: 794 });  // A4 landscape at 96 dpi
  await h.screenshot(page, 'report-print');
  const pdf = await page.pdf({ preferCSSPageSize: true, printBackground: true });
  fs.writeFileSync(path.join(h.ARTIFACTS, 'report-print-200.pdf'), pdf);
  const pages = (pdf.toString('latin1').match(/\/Type\s*\/Page[^s]/g) || []).length;
  assert.ok(pages >= 1 && pages <= 12, `${pages} pages for ${rows} changes`);
  await page.close();
});
