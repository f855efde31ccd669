// A sequence longer than the snapshot page's first range of clips: its tracks open with their
// first clips, and scrolling to the end of a track fetches its next clips until all are shown,
// in the snapshot's order. A fresh data directory watching one generated project ("Long Take":
// two video tracks and one audio track of 700 clips each).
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
  home = h.tempDir('reelvane-ranges-home-');
  server = await h.startServer({ home, name: 'ranges-server' });
  browser = await h.launchBrowser();
});

after(async () => {
  if (browser) await browser.close();
  if (server) await server.stop();
  if (home) fs.rmSync(home, { recursive: true, force: true });
});

test('a long track shows its first clips and fetches the next ones as it is scrolled', async () => {
  const project = path.join(home, 'work', 'Long Take.prproj');
  fs.mkdirSync(path.dirname(project));
  await h.writeProject('long', 0, project);
  const page = await browser.newPage();
  await page.goto(server.url + '/settings');
  await page.locator('#add-path').fill(project);
  await page.locator('#add-button').click();
  await page.locator('.watch-path', { hasText: project }).waitFor();

  // Adding the file takes its first snapshot.
  const row = page.locator('.snapshot-row', { hasText: 'Long Take' });
  for (let tries = 0; tries < 60 && await row.count() === 0; ++tries) {
    await page.goto(server.url + '/snapshots');
    if (await row.count() === 0) await page.waitForTimeout(500);
  }
  await row.locator('a.rowlink').click();
  await page.waitForURL(/\/snapshot\/[^/]+$/);
  const id = page.url().split('/').pop();
  const expected = h.readSnapshotFile(server.home, id).sequences[0].video_tracks[0].clips
    .map((clip) => clip.name);
  assert.equal(expected.length, 700);

  const answers = [];
  page.on('response', (r) => { if (r.url().includes('/sequences/')) answers.push(r.url()); });
  await page.locator('details.seq summary').click();
  const v1 = page.locator('.track').first();
  const names = v1.locator('tr.clip-row .clip');
  await names.first().waitFor();
  // Three tracks share the first range: 200 clips each.
  assert.equal(await names.count(), 200);
  assert.equal(await v1.locator('.tcount').innerText(), '700 clips');
  assert.equal(await v1.locator('.more-button').innerText(), 'Show clips 201–400 of 700');
  // The window's view only: the whole page is 600 rows long.
  const shot = (name) => page.screenshot({ path: path.join(h.ARTIFACTS, name + '.png') });
  await shot('snapshot-ranges');
  await page.emulateMedia({ colorScheme: 'dark' });
  await shot('snapshot-ranges-dark');
  await page.emulateMedia({ colorScheme: 'light' });

  // Each scroll to the end of the track brings the next range in place of its button row.
  for (const shown of [400, 600, 700]) {
    await names.last().scrollIntoViewIfNeeded();
    await page.waitForFunction(
      ([n]) => document.querySelectorAll('.track')[0].querySelectorAll('tr.clip-row').length === n,
      [shown]);
  }
  assert.deepEqual(await names.allInnerTexts(), expected);
  await shot('snapshot-ranges-end');
  assert.equal(await v1.locator('tr.more-clips').count(), 0);
  // The other tracks asked for nothing they were not scrolled to.
  assert.ok(answers.every((url) => !url.includes('track=') || url.includes('track=v0')),
            answers.join('\n'));
  assert.equal(await page.locator('.track').nth(1).locator('tr.clip-row').count(), 200);
  assert.deepEqual(page.scriptErrors, []);
  await page.close();
});
