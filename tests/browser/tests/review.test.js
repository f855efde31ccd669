// Sign-off on the report page: several cards picked and given a status and a note at once through
// the review bar, then shown on each card, counted in the headline, kept by the review filter and
// printed in the list's Review column.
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

test('picked cards take one status and note at once, and the page counts and filters them',
  async () => {
    const page = await browser.newPage();
    await page.goto(server.url + '/');
    const hrefs = await page.locator('.report-row a.rowlink').evaluateAll(
      (links) => links.map((a) => a.getAttribute('href')));
    const boxes = page.locator('input.review-select');
    let href;
    let cards = 0;
    for (href of hrefs) {
      await page.goto(server.url + href);
      cards = await boxes.count();
      if (cards >= 3) break;
    }
    assert.ok(cards >= 3, `${cards} cards`);
    const apply = page.locator('#reviewbar button[type="submit"]');
    assert.equal(await apply.isDisabled(), true);
    await boxes.nth(0).check();
    await boxes.nth(1).check();
    assert.equal(await page.locator('#review-picked').innerText(), '2 selected');
    await page.locator('#reviewbar select[name="status"]').selectOption('query');
    await page.locator('#reviewbar input[name="note"]').fill('Asked the vendor about the handles');
    await Promise.all([page.waitForNavigation(), apply.click()]);

    assert.match(await page.locator('#reviewcounts').innerText(),
      new RegExp(`^Review: 2 query · ${cards - 2} open$`));
    assert.equal(await page.locator('.review-query .review-status').count(), 2);
    assert.equal(await page.locator('.review-note', { hasText: 'Asked the vendor' }).count(), 2);
    await h.screenshot(page, 'report-review');
    await page.emulateMedia({ colorScheme: 'dark' });
    await h.screenshot(page, 'report-review-dark');
    await page.emulateMedia({ colorScheme: 'light' });

    await page.goto(server.url + href + '?review=query');
    assert.equal(await page.locator('input.review-select').count(), 2);

    await page.goto(server.url + href);
    await page.emulateMedia({ media: 'print' });
    assert.equal(await page.locator('#reviewbar').isVisible(), false);
    assert.equal(await page.locator('.print-list td.pl-review',
      { hasText: 'query — Asked the vendor' }).count(), 2);
    await page.pdf({ path: require('node:path').join(h.ARTIFACTS, 'report-review.pdf'),
      printBackground: true, landscape: true });
    assert.deepEqual(page.scriptErrors, []);
  });
