// Shots and turnovers in a real browser on a seeded server of its own (its settings and
// turnovers change): the Settings preview follows the rules as they are typed, a rule saved for
// one project, a save pinned as a turnover from its snapshot page, the turnover page with its
// hidden unchanged shots, and a shot's history reached from a row.
'use strict';

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const h = require('../lib/harness');

let server;
let browser;

before(async () => {
  server = await h.startServer({ home: h.tempDir('reelvane-turnovers-'), seed: true, name: 'turnovers-server' });
  browser = await h.launchBrowser();
});

after(async () => {
  if (browser) await browser.close();
  if (server) {
    await server.stop();
    fs.rmSync(server.home, { recursive: true, force: true });
  }
});

const HARBOUR = 'Harbour Night.prproj';

test('the Settings preview follows the rules as they are edited and saves them per project', async () => {
  const page = await browser.newPage();
  await page.goto(server.url + '/settings');
  const project = await page.locator('#shots-project option', { hasText: HARBOUR }).getAttribute('value');
  await page.selectOption('#preview-project', project);
  await page.locator('#preview-state', { hasText: 'clips get a shot ID' }).waitFor();
  assert.match(await page.locator('#preview-state').innerText(), /^0 clips get a shot ID/);

  await page.selectOption('#shots-project', project);
  await page.locator('#shots-own').check();
  await page.locator('#shot-rules .rule-pattern').first().fill('^(A0[0-9]{2}_C[0-9]{3})');
  await page.locator('#preview-named tr').first().waitFor();
  const ids = await page.locator('#preview-named .shot-id').allInnerTexts();
  assert.ok(ids.length > 0 && ids.every((id) => /^A0\d\d_C\d{3}$/.test(id)), ids.join(' '));

  await page.locator('#shot-rules .rule-pattern').first().fill('(');
  await page.locator('#preview-state.is-error').waitFor();
  assert.match(await page.locator('#preview-state').innerText(), /^Shot rule 1 is not a regular expression/);
  await page.locator('#shot-rules .rule-pattern').first().fill('^(A0[0-9]{2}_C[0-9]{3})');
  await page.locator('#shots-head').fill('12');
  await page.locator('#shots-save').click();
  await page.locator('#settings-message', { hasText: 'Shot settings saved for ' + HARBOUR }).waitFor();
  const stored = await (await fetch(server.url + '/api/shots/settings')).json();
  assert.equal(stored.projects[project].head, 12);
  assert.equal(stored['default'].head, 8);
  await h.screenshot(page, 'settings-shots');
  await page.close();
});

test('a save pinned as a turnover opens its page, which links each shot to its history', async () => {
  const page = await browser.newPage();
  await page.goto(server.url + '/snapshots');
  // The oldest save of Harbour Night is listed last among its saves.
  await page.locator('.snapshots tbody tr', { hasText: 'Harbour Night' }).last().locator('.rowlink').click();
  await page.locator('#turnover-name').fill('TO-01');
  await page.locator('#turnover-vendor').fill('Pixel Yard');
  await page.locator('#turnover-pin').click();
  await page.waitForURL(/\/turnover\/\d+$/);
  assert.equal(await page.locator('h1').innerText(), 'TO-01 for Pixel Yard');
  const shown = await page.locator('.shot-row').count();
  const unchanged = Number(await page.locator('.state-same b').innerText());
  assert.ok(unchanged > 0);
  await page.locator('#show-unchanged').click();
  await page.waitForURL(/show=all$/);
  assert.equal(await page.locator('.shot-row').count(), shown + unchanged);
  await h.screenshot(page, 'turnover');
  await page.emulateMedia({ colorScheme: 'dark' });
  await h.screenshot(page, 'turnover-dark');
  await page.emulateMedia({ colorScheme: 'light' });

  // The package: a pull of what changed since, and the shot list as a workbook.
  const pull = await page.evaluate(async () => {
    const res = await fetch(document.querySelector('#pull-edl').href);
    return res.text();
  });
  assert.match(pull, /^TITLE: TO-01 pull for Pixel Yard\nFCM: /);
  const xlsx = await page.evaluate(async () => {
    const res = await fetch(document.querySelector('#shot-list-xlsx').href);
    return [res.status, res.headers.get('Content-Disposition')];
  });
  assert.deepEqual(xlsx, [200, 'attachment; filename="TO_01_shots.xlsx"']);

  const first = page.locator('.shot-row .shot-id').first();
  const shot = await first.innerText();
  await first.click();
  await page.waitForURL(/\/shot\//);
  assert.equal(await page.locator('h1').innerText(), shot);
  assert.ok(await page.locator('.shot-history tbody tr').count() >= 1);
  // Each save shows its frame: a picture of the media, or the tile saying it is offline.
  assert.equal(await page.locator('.shot-history tbody tr').count(),
    await page.locator('.shot-history .thumb img').count());
  await page.waitForFunction(() => [...document.querySelectorAll('.shot-history .thumb img')]
    .every((el) => el.classList.contains('is-loaded') && el.naturalWidth > 0));
  assert.equal(await page.locator('.turnover-links a').first().innerText(), 'TO-01');
  await h.screenshot(page, 'shot');
  await page.close();
});

test('a shot signed off on its latest report shows so on the turnover page, which counts and filters by review',
  async () => {
    const turnovers = await (await fetch(server.url + '/api/turnovers')).json();
    const turnover = turnovers.find((t) => t.name === 'TO-01');
    assert.ok(turnover, 'the turnover pinned before');
    const status = await (await fetch(`${server.url}/api/turnovers/${turnover.turnover_id}/status`)).json();
    const changed = status.shots.filter((s) => !s.omitted && s.changes.length > 0).map((s) => s.shot);
    assert.ok(changed.length > 0);

    // The newest report that changed one of those shots: its card is the shot as it stands.
    const page = await browser.newPage();
    await page.goto(server.url + '/');
    const hrefs = await page.locator('.report-row', { hasText: 'Harbour Night' }).locator('a.rowlink')
      .evaluateAll((links) => links.map((a) => a.getAttribute('href')));
    let shot;
    for (const href of hrefs) {
      await page.goto(server.url + href);
      shot = await page.evaluate((ids) => {
        const clips = [...document.querySelectorAll('li.change .clip')].map((c) => c.textContent);
        return ids.find((id) => clips.some((name) => name.includes(id)));
      }, changed);
      if (shot) break;
    }
    assert.ok(shot, 'a report with a changed shot of the turnover');
    const card = page.locator('li.change', { has: page.locator('.clip', { hasText: shot }) }).first();
    await card.locator('input.review-select').check();
    await page.locator('#reviewbar select[name="status"]').selectOption('ok');
    await page.locator('#reviewbar input[name="note"]').fill('Vendor has the new cut');
    await Promise.all([page.waitForNavigation(), page.locator('#reviewbar button[type="submit"]').click()]);

    await page.goto(`${server.url}/turnover/${turnover.turnover_id}`);
    const row = page.locator(`.shot-row[data-shot="${shot}"]`);
    assert.match(await row.locator('.review-status').innerText(), /^ok — from the \d\d:\d\d save$/);
    assert.equal(await row.locator('.review-note').innerText(), 'Vendor has the new cut');
    assert.match(await page.locator('#reviewcounts').innerText(), /^Review: 1 ok · \d+ open$/);
    await h.screenshot(page, 'turnover-review');
    await page.emulateMedia({ colorScheme: 'dark' });
    await h.screenshot(page, 'turnover-review-dark');
    await page.emulateMedia({ colorScheme: 'light' });

    // The filter applies as it is chosen.
    await Promise.all([page.waitForNavigation(),
      page.locator('.turnover-shots form.filters select[name="review"]').selectOption('ok')]);
    assert.deepEqual(await page.locator('.shot-row').evaluateAll((rows) => rows.map((r) => r.dataset.shot)),
      [shot]);

    await row.locator('.shot-id').click();
    await page.waitForURL(/\/shot\//);
    assert.match(await page.locator('#shot-review .review-status').innerText(), /^ok — from the \d\d:\d\d save$/);
    await h.screenshot(page, 'shot-review');
    assert.deepEqual(page.scriptErrors, []);
    await page.close();
  });

test('two sequences chosen on the project page open as one comparison', async () => {
  const page = await browser.newPage();
  await page.goto(server.url + '/snapshots');
  await page.locator('.snapshots tbody tr', { hasText: 'Harbour Night' }).first().locator('.rowlink').click();
  await page.locator('.project-link').first().click();
  await page.waitForURL(/\/project\?file_path=/);
  await h.screenshot(page, 'project-compare-sequences');
  await page.emulateMedia({ colorScheme: 'dark' });
  await h.screenshot(page, 'project-compare-sequences-dark');
  await page.emulateMedia({ colorScheme: 'light' });
  const newest = await page.locator('#compare-new option').first().getAttribute('value');
  const older = await page.locator('#compare-old optgroup').nth(1).locator('option').first().getAttribute('value');
  await page.selectOption('#compare-old', older);
  await page.selectOption('#compare-new', newest);
  await page.locator('#compare-sequences button[type=submit]').click();
  await page.waitForURL(/\/diff-snapshots\/[^/]+@[^/]+\/[^/]+@[^/]+$/);
  assert.equal(await page.title().then((t) => /Comparison/.test(t)), true);
  await page.close();
});

test('pinning refuses a name left blank and says why', async () => {
  const page = await browser.newPage();
  await page.goto(server.url + '/snapshots');
  await page.locator('.snapshots tbody tr', { hasText: 'Harbour Night' }).first().locator('.rowlink').click();
  await page.locator('#turnover-pin').click();
  await page.locator('#turnover-message').waitFor();
  assert.equal(await page.locator('#turnover-message').innerText(), 'name is required');
  await page.close();
});
