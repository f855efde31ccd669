// The report page's two timelines on a seeded dashboard, with the report of "Glass Tide": a tail
// trim on V1, a move on V3, a removal on V2 and the ripple that closed its gap. Stepping with the
// keyboard, a click on a clip and on a card, the ruler's frames, and the colours on screen in
// light and dark mode.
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

async function openGlassReport() {
  const page = await browser.newPage();
  await page.goto(server.url + '/');
  const href = await page.locator('.report-row', { hasText: 'Glass Tide' }).first()
    .locator('a.rowlink').getAttribute('href');
  await page.goto(server.url + href);
  await page.waitForSelector('#timelines[data-ready="true"] .tl-sequence[data-drawn="true"]');
  return page;
}

const selected = (page) => page.evaluate(() => window.reelvaneTimelines[0].selected);
const currentCards = (page) => page.locator('.change.tl-current').evaluateAll(
  (cards) => cards.map((c) => c.dataset.event));

function inViewport(page, locator) {
  return locator.evaluate((el) => {
    const r = el.getBoundingClientRect();
    return r.top >= 0 && r.bottom <= window.innerHeight;
  });
}

test('K and J (or Shift+arrows) step to the next and previous change in event order; arrows pan, + and 0 zoom', async () => {
  const page = await openGlassReport();
  const canvas = page.locator('.tl-canvas').first();
  await canvas.focus();
  await page.keyboard.press('k');
  assert.equal(await selected(page), '1');
  assert.deepEqual(await currentCards(page), ['1']);
  await page.keyboard.press('k');
  await page.keyboard.press('k');
  assert.equal(await selected(page), '3');
  await page.keyboard.press('j');
  assert.equal(await selected(page), '2');
  await page.keyboard.press('Shift+ArrowRight');
  assert.equal(await selected(page), '3');
  assert.deepEqual(await currentCards(page), ['3']);
  await page.keyboard.press('Alt+ArrowLeft');
  assert.equal(await selected(page), '2');
  await page.keyboard.press('Shift+ArrowRight');
  assert.match(await page.locator('.tl-status').first().innerText(), /event 3/);

  const view = () => page.evaluate(() => window.reelvaneTimelines[0].visible());
  await page.keyboard.press('0');
  const whole = await view();
  await page.keyboard.press('+');
  await page.keyboard.press('+');
  await page.keyboard.press('Home');
  const zoomed = await view();
  assert.ok(zoomed.end - zoomed.start < (whole.end - whole.start) / 2, JSON.stringify(zoomed));
  await page.keyboard.press('ArrowRight');
  const panned = await view();
  assert.ok(panned.start > zoomed.start, JSON.stringify([zoomed, panned]));
  await page.keyboard.press('0');
  assert.deepEqual(await view(), whole);
  await h.screenshot(page, 'timeline-stepped');
  assert.deepEqual(page.scriptErrors, []);
});

test('a click on a clip goes to its card; a click on a card shows its clips', async () => {
  const page = await openGlassReport();
  const box = await page.evaluate(() => window.reelvaneTimelines[0].boxOf('3', 'old'));
  assert.equal(box.change, 'removed');
  await page.mouse.click(box.x + box.width / 2, box.y + box.height / 2);
  const card = page.locator('.change[data-event="3"]').first();
  await page.waitForFunction((el) => el.classList.contains('tl-current'), await card.elementHandle());
  await page.waitForFunction((el) => {
    const r = el.getBoundingClientRect();
    return r.top >= 0 && r.bottom <= window.innerHeight;
  }, await card.elementHandle());
  assert.equal(await selected(page), '3');

  // Zoomed in at the head, a click on the move's card brings its clip into view.
  await page.locator('.tl-canvas').first().focus();
  await page.keyboard.press('+');
  await page.keyboard.press('+');
  await page.keyboard.press('+');
  await page.keyboard.press('Home');
  const moved = page.locator('.change[data-event="2"] .aspects').first();
  await moved.click();
  assert.equal(await selected(page), '2');
  assert.deepEqual(await currentCards(page), ['2']);
  await page.waitForFunction(() => {
    const t = window.reelvaneTimelines[0];
    const box = t.boxOf('2');
    const r = t.canvas.getBoundingClientRect();
    return box && box.width > 0 && box.x >= r.left && box.x + box.width <= r.right;
  });
  // The page scrolls smoothly up to the timeline: wait until it is there.
  await page.waitForFunction(() => {
    const r = document.querySelector('.tl-canvas').getBoundingClientRect();
    return r.top >= 0 && r.bottom <= window.innerHeight;
  });
  assert.ok(await inViewport(page, page.locator('.tl-canvas').first()));

  // By keyboard: Enter on the timeline takes the focus to the selected change's card, Enter on
  // a card that has the focus shows its clips.
  await page.locator('.tl-canvas').first().focus();
  await page.keyboard.press('k');
  assert.equal(await selected(page), '3');
  await page.keyboard.press('Enter');
  assert.equal(await page.evaluate(() => document.activeElement.dataset.event), '3');
  await page.locator('.change[data-event="1"]').first().focus();
  await page.keyboard.press('Enter');
  assert.equal(await selected(page), '1');
  assert.deepEqual(await currentCards(page), ['1']);
  assert.deepEqual(page.scriptErrors, []);
});

// At 25 fps half a second is no whole frame: the ruler steps from 10 frames to a second, and
// every tick stands on a frame (the layout's rates are changed on the way to the page).
test('the ruler ticks on whole frames at 25 fps', async () => {
  const page = await browser.newPage();
  await page.route(/\/timeline\?sequence=/, async (route) => {
    const response = await route.fetch();
    const layout = await response.json();
    layout.fps = 25;
    layout.display_fps = 25;
    await route.fulfill({ response, json: layout });
  });
  await page.goto(server.url + '/');
  const href = await page.locator('.report-row', { hasText: 'Glass Tide' }).first()
    .locator('a.rowlink').getAttribute('href');
  await page.goto(server.url + href);
  await page.waitForSelector('#timelines[data-ready="true"] .tl-sequence[data-drawn="true"]');
  const ticks = await page.evaluate(() => {
    const t = window.reelvaneTimelines[0];
    t.view.scale = 8;  // 12.5 frames would be 100 px, 10 frames 80 px
    t.paint();
    return t.rulerFrames;
  });
  assert.ok(ticks.length > 2, JSON.stringify(ticks));
  assert.deepEqual(ticks.filter((f) => !Number.isInteger(f)), []);
  assert.equal(ticks[1] - ticks[0], 25);
  assert.deepEqual(page.scriptErrors, []);
});

// The colours of the screenshot's pixels at the points, decoded by the browser in a blank page
// (the dashboard's own pages allow no data: images).
async function pixelsAt(page, points) {
  const png = (await page.screenshot()).toString('base64');
  const blank = await browser.newPage();
  try {
    return await decodeAt(blank, png, points);
  } finally {
    await blank.close();
  }
}

function decodeAt(page, png, points) {
  return page.evaluate(async ({ png, points }) => {
    const image = new Image();
    image.src = 'data:image/png;base64,' + png;
    await image.decode();
    const canvas = document.createElement('canvas');
    canvas.width = image.width;
    canvas.height = image.height;
    const ctx = canvas.getContext('2d');
    ctx.drawImage(image, 0, 0);
    return points.map(([x, y]) => Array.from(ctx.getImageData(Math.round(x), Math.round(y), 1, 1).data.slice(0, 3)));
  }, { png, points });
}

function rgbOf(hex) {
  return [1, 3, 5].map((i) => parseInt(hex.slice(i, i + 2), 16));
}

for (const scheme of ['light', 'dark']) {
  test('changed clips show their change colour on screen, unchanged ones none (' + scheme + ')',
    async () => {
      const page = await openGlassReport();
      await page.emulateMedia({ colorScheme: scheme });
      await page.mouse.move(0, 0);
      await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));
      const facts = await page.evaluate(() => {
        const t = window.reelvaneTimelines[0];
        const boxes = [];
        for (const key of t.events.keys()) {
          for (const side of ['old', 'new']) {
            const box = t.boxOf(key, side);
            if (box && box.side === side && box.width >= 4) boxes.push({ key, ...box });
          }
        }
        // An unchanged clip of the new side.
        const row = t.rows.find((r) => r.side === 'new' && r.track.clips.some((c) => !c.change));
        const clip = row.track.clips.find((c) => !c.change);
        const r = t.canvas.getBoundingClientRect();
        const plain = { x: r.left + Math.max(46, t.x(clip.start)), y: r.top + row.y + 2 };
        return { boxes, plain, kinds: t.palette.kinds };
      });
      const kinds = new Set(facts.boxes.map((b) => b.change));
      for (const kind of ['trimmed', 'moved', 'removed', 'shifted']) assert.ok(kinds.has(kind), kind);
      // Just inside the top left corner, clear of the clip's name.
      const points = facts.boxes.map((b) => [b.x + 2, b.y + 1]);
      points.push([facts.plain.x + 2, facts.plain.y + 1]);
      const seen = await pixelsAt(page, points);
      facts.boxes.forEach((box, i) => {
        const want = rgbOf(facts.kinds[box.change]);
        const close = want.every((v, c) => Math.abs(v - seen[i][c]) <= 6);
        assert.ok(close, box.key + ' ' + box.side + ' ' + box.change + ': ' + seen[i] + ' vs ' + want);
      });
      const plain = seen[seen.length - 1];
      for (const hex of Object.values(facts.kinds)) {
        const want = rgbOf(hex);
        assert.ok(want.some((v, c) => Math.abs(v - plain[c]) > 24), 'unchanged clip in ' + hex);
      }
      await h.screenshot(page, 'timeline-' + scheme);
      assert.deepEqual(page.scriptErrors, []);
    });
}
