// A day's first minutes on a fresh data directory: the empty report list points to Settings, a
// project file is added there, and when the editor saves a new version the open report list
// reloads itself and shows the new report. Real watcher, real debounce, real polling.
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
  home = h.tempDir('reelvane-fresh-home-');
  server = await h.startServer({ home, name: 'fresh-server' });
  browser = await h.launchBrowser();
});

after(async () => {
  if (browser) await browser.close();
  if (server) await server.stop();
  if (home) fs.rmSync(home, { recursive: true, force: true });
});

test('empty pages say what to do next', async () => {
  const page = await browser.newPage();
  await page.goto(server.url + '/');
  assert.equal(await page.locator('#empty-reports .empty-title').innerText(),
               'No watched projects yet — add one in Settings');
  assert.equal(await page.locator('#reports').isVisible(), false);
  await h.screenshot(page, 'index-empty');
  await page.locator('#empty-reports a', { hasText: 'Open Settings' }).click();
  await page.waitForURL('**/settings');
  assert.ok(await page.locator('#no-paths').isVisible());

  await page.goto(server.url + '/snapshots');
  assert.ok(await page.locator('#empty-snapshots').isVisible());
  await page.close();
});

test('the report list refreshes itself when a save of a watched project is reported', async () => {
  const project = path.join(home, 'work', 'Live Cut.prproj');
  fs.mkdirSync(path.dirname(project));
  await h.writeProject('live', 0, project);

  const page = await browser.newPage();
  await page.goto(server.url + '/settings');
  await page.locator('#add-path').fill(project);
  await page.locator('#add-button').click();
  await page.locator('.watch-path', { hasText: project }).waitFor();

  // Adding a project file takes its first snapshot; the list has no report yet, and says so.
  await page.goto(server.url + '/');
  await page.locator('#live-status[data-state="live"]').waitFor();
  assert.equal(await page.locator('.report-row').count(), 0);
  await page.locator('#empty-reports .empty-title', { hasText: 'Watching 1 project' }).waitFor();
  assert.match(await page.locator('#empty-reports .empty-title').innerText(),
               /^Watching 1 project — first save stored at \d\d:\d\d; changes appear at the next save$/);
  const loads = [];
  page.on('load', () => loads.push(Date.now()));

  await h.writeProject('live', 1, project);
  const row = page.locator('.report-row', { hasText: 'Live Cut' });
  await row.waitFor({ timeout: 30000 });
  // The new list shows before the reloaded page has finished loading (slowly on a busy machine).
  await page.waitForLoadState('load');
  assert.ok(loads.length >= 1, 'the page reloaded itself');
  assert.match(await row.locator('.col-num').innerText(), /\d+ (high|medium|low|sound|ripple)/);
  await page.locator('#live-status[data-state="live"]').waitFor();
  await h.screenshot(page, 'index-live');

  await row.locator('a.rowlink').click();
  await page.waitForURL(/\/diff\//);
  assert.equal(await page.locator('h1').innerText(), 'Live Cut');

  // The open report is told of the next save and offers it, without reloading itself.
  const first = page.url();
  const notice = page.locator('#newer-save');
  assert.equal(await notice.isVisible(), false);
  await h.writeProject('live', 2, project);
  await notice.waitFor({ state: 'visible', timeout: 30000 });
  assert.equal(await notice.locator('.newer-text').innerText(), 'A newer save of Live Cut.prproj —');
  assert.equal(page.url(), first);
  await h.screenshot(page, 'report-newer-save');
  await notice.locator('a').click();
  await page.waitForURL((url) => url.href !== first && /\/diff\//.test(url.href));
  assert.equal(await page.locator('.prev-save').getAttribute('href'), new URL(first).pathname);
  await page.close();
});
