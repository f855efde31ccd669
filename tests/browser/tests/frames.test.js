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

// Media the history names but this machine does not have: the tile says "media offline" and
// names the file, on the cards and in the frame viewer (the shot page: turnovers.test.js); never
// a silent grey box.
test('offline media shows a "media offline" tile naming the file, on cards and in the viewer',
  async () => {
    const page = await browser.newPage();
    await page.goto(server.url + '/');
    const reports = await page.locator('a.rowlink').evaluateAll((as) => as.map((a) => a.getAttribute('href')));
    // The tile of an image, read from the route as the image loaded it.
    const tileOf = (img) => img.evaluate(async (el) => {
      const answer = await fetch(el.src);
      return { type: answer.headers.get('Content-Type'), text: await answer.text(),
               loaded: el.complete && el.naturalWidth > 0, visible: getComputedStyle(el).display !== 'none' &&
               getComputedStyle(el).opacity !== '0' };
    });
    let card = null;
    for (const href of reports.filter((r) => r.startsWith('/diff/'))) {
      await page.goto(server.url + href);
      const offline = page.locator('.change', {
        has: page.locator('.media[title^="/Volumes/"]') }).filter({ has: page.locator('.thumb img') });
      if (await offline.count() > 0) { card = offline.first(); break; }
    }
    assert.ok(card, 'a seeded report has a card of offline media');
    const media = await card.locator('.media').getAttribute('title');
    const name = media.split('/').pop();
    await card.scrollIntoViewIfNeeded();
    const img = card.locator('.thumb img').first();
    await page.waitForFunction((el) => el.classList.contains('is-loaded'), await img.elementHandle());
    await page.waitForFunction(() => document.getAnimations().length === 0);
    const tile = await tileOf(img);
    assert.equal(tile.type, 'image/svg+xml');
    assert.match(tile.text, />media offline<\/text>/);
    assert.ok(tile.text.includes('>' + name + '</text>'), tile.text);
    assert.ok(tile.loaded && tile.visible, JSON.stringify(tile));
    await h.screenshot(page, 'media-offline-card');

    // The frame viewer asks for the same image at the large size: the tile is drawn to it.
    const large = await img.evaluate(async (el) => (await fetch(el.src + '&size=large')).text());
    assert.match(large, /^<svg [^>]*width="480" height="270"/);
    assert.ok(large.includes('>' + name + '</text>'), large);

    assert.deepEqual(page.scriptErrors, []);
    await page.close();
  });

// A source swap shows the old source's frame beside the new one's, each of its own file.
test('a source swap\'s card shows the old source beside the new one', async () => {
  const page = await browser.newPage();
  await page.goto(server.url + '/');
  const reports = await page.locator('a.rowlink').evaluateAll((as) => as.map((a) => a.getAttribute('href')));
  let card = null;
  for (const href of reports.filter((r) => r.startsWith('/diff/'))) {
    await page.goto(server.url + href);
    const swaps = page.locator('.change[data-type="source_swapped"]:has(.frames)');
    if (await swaps.count() > 0) { card = swaps.first(); break; }
  }
  assert.ok(card, 'a seeded report has a source swap');
  assert.deepEqual(await card.locator('figcaption').allInnerTexts(), ['Old source', 'New source']);
  const paths = await card.locator('.frames img').evaluateAll((imgs) => imgs.map(
    (img) => new URL(img.src).searchParams.get('path')));
  // "Source swapped /old/path → /new/path"
  const line = await card.locator('.aspect').first().innerText();
  assert.ok(line.includes(paths[0] + ' \u2192 ' + paths[1]), line + ' | ' + paths.join(' '));
  await card.locator('.frames').click();
  assert.deepEqual(await page.locator('dialog.frameview figcaption').allInnerTexts(),
    ['Old source', 'New source']);
  assert.deepEqual(page.scriptErrors, []);
  await page.close();
});
