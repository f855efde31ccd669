// The history slider on a project's page (seeded "Harbour Night": three saves): the keyboard
// alone steps an earlier save against the latest, each step opening their comparison, with
// timelines and cards, under an address that names both saves; the slider keeps the focus to
// step on, and Back returns to the project page.
'use strict';

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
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

test('the history slider steps earlier saves against the latest with the keyboard alone', async () => {
  const page = await browser.newPage();
  await page.goto(server.url + '/');
  const project = await page.locator('.report-row', { hasText: 'Harbour Night' }).first()
    .locator('a.project-link').getAttribute('href');
  await page.goto(server.url + project);
  const saves = await page.locator('.save-row').evaluateAll(
    (rows) => rows.map((r) => r.dataset.snapshotId));
  assert.equal(saves.length, 3);
  const [latest, middle, oldest] = saves;
  const slider = page.locator('#history-slider');
  // It stands at the save before the latest; the list names the same save.
  assert.equal(await slider.inputValue(), '1');
  assert.equal(await page.locator('#history-pick option:checked').getAttribute('data-position'), '1');
  await h.screenshot(page, 'history-project');

  await slider.focus();
  await page.keyboard.press('ArrowLeft');
  await page.waitForURL(new RegExp(`/diff-snapshots/${oldest}/${latest}$`));
  await page.waitForSelector('#timelines[data-ready="true"] .tl-sequence[data-drawn="true"]');
  assert.ok(await page.locator('.change').count() > 0, 'the comparison lists its cards');
  assert.equal(await page.locator('.badge.unsaved').count(), 1);
  assert.equal(await slider.inputValue(), '0');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'history-slider');
  assert.match(await slider.getAttribute('aria-valuetext'), /\d\d:\d\d:\d\d/);

  // On from the comparison: the step replaces the address, so Back leaves the stepping.
  await page.keyboard.press('ArrowRight');
  await page.waitForURL(new RegExp(`/diff-snapshots/${middle}/${latest}$`));
  assert.equal(await slider.inputValue(), '1');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'history-slider');
  await h.screenshot(page, 'history-comparison');
  await page.goBack();
  await page.waitForURL((url) => url.pathname === '/project');

  // The list of saves does the same.
  await page.locator('#history-pick').selectOption({ index: 0 });
  await page.waitForURL(new RegExp(`/diff-snapshots/${oldest}/${latest}$`));
  assert.equal(await page.evaluate(() => document.activeElement.id), 'history-pick');
  assert.deepEqual(page.scriptErrors, []);
  await page.close();
});
