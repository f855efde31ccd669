// The report page's export buttons on a seeded dashboard: each download arrives with its file
// name and content, the page's filters travel with it, and the print stylesheet hides the
// navigation and buttons on paper.
'use strict';

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const h = require('../lib/harness');

let server;
let browser;

before(async () => {
  server = await h.seededServer();
  browser = await h.launchBrowser();
});

after(async () => {
  if (browser) await browser.close();
  if (server) await server.stop();
});

async function openHarbourReport(query = '') {
  const page = await browser.newPage();
  await page.goto(server.url + '/');
  const href = await page.locator('.report-row', { hasText: 'Harbour Night' }).first()
    .locator('a.rowlink').getAttribute('href');
  await page.goto(server.url + href + query);
  return page;
}

async function download(page, locator) {
  const [file] = await Promise.all([page.waitForEvent('download'), locator.click()]);
  const saved = await file.path();
  return { name: file.suggestedFilename(), bytes: fs.readFileSync(saved) };
}

test('each export button downloads its file, named after the project and the save times',
  async () => {
    const page = await openHarbourReport();
    const stamp = /^Harbour Night_\d{4}-\d\d-\d\d_\d\d-\d\d-\d\d_to_\d{4}-\d\d-\d\d_\d\d-\d\d-\d\d/;

    const csv = await download(page, page.locator('a[data-export="csv"]'));
    assert.match(csv.name, new RegExp(stamp.source + '\\.csv$'));
    const lines = csv.bytes.toString('utf8').split('\r\n');
    assert.match(lines[0], /^Event,Sequence,Track,Change,Severity,Shot,Clip,Shots,/);
    assert.ok(lines.length > 2, csv.bytes.toString('utf8'));

    const xlsx = await download(page, page.locator('a[data-export="xlsx"]'));
    assert.match(xlsx.name, new RegExp(stamp.source + '\\.xlsx$'));
    assert.equal(xlsx.bytes.subarray(0, 2).toString('latin1'), 'PK');

    const edl = await download(page, page.locator('a[data-export="edl"]').first());
    assert.match(edl.name, /\.edl$/);
    assert.match(edl.bytes.toString('utf8'), /^TITLE: .*\nFCM: (NON-)?DROP FRAME\n/);
    await h.screenshot(page, 'report-exports');
    assert.deepEqual(page.scriptErrors, []);
  });

test('exports carry the filters given to the page', async () => {
  const page = await openHarbourReport('?severity=high');
  const csv = await download(page, page.locator('a[data-export="csv"]'));
  const rows = csv.bytes.toString('utf8').trim().split('\r\n').slice(1);
  assert.ok(rows.length > 0);
  for (const row of rows) assert.match(row, /^\d+,[^,]*,[^,]*,[A-Z][a-z ]+,High,/);
});

test('print leaves out navigation and buttons and keeps the counts', async () => {
  const page = await openHarbourReport();
  await page.emulateMedia({ media: 'print' });
  for (const selector of ['.topbar', '.exportbar', '.crumbs']) {
    assert.equal(await page.locator(selector).first().isVisible(), false, selector);
  }
  assert.ok(await page.locator('.print-head').isVisible());
  assert.ok(await page.locator('.sevcounts').isVisible());
  // The save times once, in the print head: the screen's line keeps only its counts.
  const head = await page.locator('.pagehead').innerText();
  assert.equal(head.match(/Saved/g).length, 1, head);
  assert.doesNotMatch(await page.locator('.savetimes').innerText(), /Saved|→/);
  await page.pdf({ path: h.ARTIFACTS + '/report-print.pdf' }).catch(() => {});
  // The button asks the browser to print.
  await page.emulateMedia({ media: 'screen' });
  await page.evaluate(() => { window.print = () => { window.printed = true; }; });
  await page.locator('[data-action="print"]').click();
  assert.equal(await page.evaluate(() => window.printed), true);
});
