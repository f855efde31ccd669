// The frames before and after on a seeded report's cards ("Harbour Night": a head trim and a
// retime of clips whose media is the test movie) and the frame viewer: opened by a click or
// Enter, ←/→ between the changes with frames, Escape to close. Needs the test movie
// (REELVANE_MEDIA), as the thumbnails do.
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

test('a card\'s frames open larger, old beside new, and the arrows go between changes',
  { skip: !process.env.REELVANE_MEDIA && 'no test movie (REELVANE_MEDIA)' }, async () => {
    const page = await browser.newPage();
    await page.goto(server.url + '/');
    // The first of Harbour Night's reports: the one with the trim and the retime.
    const links = await page.locator('.report-row', { hasText: 'Harbour Night' })
      .locator('a.rowlink').evaluateAll((as) => as.map((a) => a.getAttribute('href')));
    await page.goto(server.url + links[links.length - 1]);
    const cards = page.locator('.change:has(.frames)');
    const captions = (card) => card.locator('figcaption').allInnerTexts();
    const kinds = {};
    for (let i = 0; i < await cards.count(); i++) {
      kinds[await cards.nth(i).getAttribute('data-type')] = await captions(cards.nth(i));
    }
    assert.deepEqual(kinds.trimmed, ['Old in', 'New in']);
    assert.deepEqual(kinds.retimed, ['First', 'Last']);

    await cards.first().locator('.frames').click();
    const dialog = page.locator('dialog.frameview');
    await dialog.waitFor();
    const shown = () => dialog.evaluate((d) => ({
      title: d.querySelector('h2').textContent,
      frames: [...d.querySelectorAll('figure')].map((f) => f.querySelector('figcaption').textContent),
      large: [...d.querySelectorAll('img')].every((img) => img.getAttribute('src').endsWith('&size=large')),
    }));
    const first = await shown();
    assert.equal(first.frames.length, 2);
    assert.ok(first.large, JSON.stringify(first));
    const firstEvent = await cards.first().getAttribute('data-event');
    assert.ok(first.title.startsWith(firstEvent + ' · '), first.title);
    // The large frames are real pictures of the movie.
    await page.waitForFunction(() => [...document.querySelectorAll('dialog.frameview img')]
      .every((img) => img.complete && img.naturalWidth === 480));

    await page.keyboard.press('ArrowRight');
    const second = await shown();
    assert.ok(second.title.startsWith(await cards.nth(1).getAttribute('data-event') + ' · '), second.title);
    await page.keyboard.press('ArrowLeft');
    assert.equal((await shown()).title, first.title);
    await h.screenshot(page, 'frame-viewer');
    await page.keyboard.press('Escape');
    assert.equal(await dialog.evaluate((d) => d.open), false);

    // The keyboard alone: Enter on the focused frames opens them.
    await cards.nth(1).locator('.frames').focus();
    await page.keyboard.press('Enter');
    assert.equal(await dialog.evaluate((d) => d.open), true);
    assert.deepEqual(page.scriptErrors, []);
  });
