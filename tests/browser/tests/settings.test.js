// The settings page against a real server and real watchers: adding and removing watched paths
// from the text field, the endpoints' errors shown on the page, restarting the watchers, a path
// that has gone missing, and the native pickers when the app window's bridge is present.
'use strict';

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const h = require('../lib/harness');

let server;
let browser;
let scratch;

before(async () => {
  server = await h.seededServer();
  browser = await h.launchBrowser();
  scratch = h.tempDir('reelvane-watched-');
});

after(async () => {
  if (browser) await browser.close();
  if (server) await server.stop();
  if (scratch) fs.rmSync(scratch, { recursive: true, force: true });
});

async function openSettings(initScript) {
  const page = await browser.newPage();
  if (initScript) await page.addInitScript(initScript);
  await page.goto(server.url + '/settings');
  return page;
}

const listed = (page) => page.locator('.watch-path .path').allInnerTexts();

async function addByText(page, text) {
  await page.locator('#add-path').fill(text);
  await page.locator('#add-button').click();
}

async function removeListed(page, dir) {
  const row = page.locator('.watch-path', { hasText: dir });
  await row.locator('.remove-path').click();
  await row.locator('.confirm-yes').click();
  await page.waitForFunction((d) => ![...document.querySelectorAll('.watch-path .path')]
    .some((el) => el.textContent === d), dir);
}

test('adds and removes a watched folder from the text field', async () => {
  const dir = path.join(scratch, 'Reels');
  fs.mkdirSync(dir);
  const page = await openSettings();
  assert.equal(await page.locator('#pickers').isVisible(), false);

  await addByText(page, `  ${dir}  `);
  await page.locator('.watch-path', { hasText: dir }).waitFor();
  assert.ok((await listed(page)).includes(dir));
  assert.equal(await page.locator('.watch-path', { hasText: dir }).locator('.badge').textContent(), 'watching');
  assert.match(await page.locator('#settings-message').innerText(), /^Added .*Reels — watching \d+ paths?\.$/);
  await h.screenshot(page, 'settings');

  await removeListed(page, dir);
  assert.equal((await listed(page)).includes(dir), false);
  assert.equal(await page.locator('#settings-message').innerText(), `Stopped watching ${dir}.`);
  assert.deepEqual(page.scriptErrors, []);
  await page.close();
});

test('asks before removing a watched path, and Cancel keeps it', async () => {
  const dir = path.join(scratch, 'Dailies');
  fs.mkdirSync(dir);
  const page = await openSettings();
  await addByText(page, dir);
  const row = page.locator('.watch-path', { hasText: dir });
  await row.waitFor();
  const posts = [];
  page.on('request', (req) => { if (req.method() === 'POST') posts.push(req.url()); });

  await row.locator('.remove-path').click();
  const confirm = row.locator('.confirm-remove');
  assert.equal(await confirm.isVisible(), true);
  assert.equal(await confirm.locator('.confirm-text').innerText(),
               'Stop watching this path? Saves already recorded stay.');
  assert.equal(await row.locator('.remove-path').isVisible(), false);
  assert.equal(await page.evaluate(() => document.activeElement.textContent), 'Cancel');
  assert.deepEqual(posts, []);
  await h.screenshot(page, 'settings-confirm-remove');
  await page.emulateMedia({ colorScheme: 'dark' });
  await h.screenshot(page, 'settings-confirm-remove-dark');
  await page.emulateMedia({ colorScheme: 'light' });

  for (const cancel of [() => row.locator('.confirm-no').click(), () => page.keyboard.press('Escape')]) {
    await cancel();
    assert.equal(await confirm.isVisible(), false);
    assert.equal(await row.locator('.remove-path').isVisible(), true);
    await row.locator('.remove-path').click();
  }
  await page.reload();
  assert.ok((await listed(page)).includes(dir));
  assert.deepEqual(posts, []);

  await removeListed(page, dir);
  assert.equal((await listed(page)).includes(dir), false);
  assert.deepEqual(page.scriptErrors, []);
  await page.close();
});

test('shows the errors of the add endpoint and keeps the list', async () => {
  const page = await openSettings();
  const before = await listed(page);
  const missing = path.join(scratch, 'no such folder');
  const cases = [
    { input: '   ', error: 'Path is required' },
    { input: missing, error: `Path does not exist: ${missing}` },
  ];
  for (const c of cases) {
    await addByText(page, c.input);
    const message = page.locator('#settings-message.is-error');
    await message.waitFor();
    assert.equal(await message.innerText(), c.error);
    assert.deepEqual(await listed(page), before);
    assert.equal(await page.locator('#add-button').isEnabled(), true);
  }
  await h.screenshot(page, 'settings-error');
  await page.close();
});

test('a deleted folder is listed as missing, restart counts the running watchers', async () => {
  const kept = path.join(scratch, 'Kept');
  const gone = path.join(scratch, 'Gone');
  fs.mkdirSync(kept);
  fs.mkdirSync(gone);
  const page = await openSettings();
  await addByText(page, kept);
  await page.locator('.watch-path', { hasText: kept }).waitFor();
  await addByText(page, gone);
  await page.locator('.watch-path', { hasText: gone }).waitFor();
  fs.rmSync(gone, { recursive: true });

  await page.reload();
  const goneRow = page.locator('.watch-path', { hasText: gone });
  assert.equal(await goneRow.locator('.badge').textContent(), 'missing');
  assert.ok(await goneRow.evaluate((el) => el.classList.contains('is-missing')));
  const found = await page.locator('.watch-path:not(.is-missing)').count();

  await page.locator('#restart-watchers').click();
  const message = page.locator('#settings-message.is-info');
  await message.waitFor();
  const expected = found === 1 ? '1 watcher' : `${found} watchers`;
  assert.equal(await message.innerText(), `Watchers restarted: ${expected} running.`);
  await h.screenshot(page, 'settings-missing');

  await removeListed(page, gone);
  await removeListed(page, kept);
  await page.close();
});

test('offers the native pickers when the window bridge is present', async () => {
  const project = path.join(scratch, 'Picked.prproj');
  await h.writeProject('live', 0, project);
  // The app window publishes window.reelvane; here a stand-in answers like the real one: a path,
  // or null when the dialog was cancelled.
  const page = await openSettings(`window.reelvane = {
    pick_file: () => Promise.resolve(${JSON.stringify(project)}),
    pick_directory: () => Promise.resolve(null),
  };`);
  await page.locator('#pickers').waitFor();
  assert.equal(await page.locator('#pick-file').innerText(), 'Choose project file…');
  assert.equal(await page.locator('#pick-directory').innerText(), 'Choose folder…');
  await h.screenshot(page, 'settings-pickers');

  const before = await listed(page);
  await page.locator('#pick-directory').click();
  await page.waitForFunction(() => !document.body.classList.contains('is-busy'));
  assert.deepEqual(await listed(page), before);
  assert.equal(await page.locator('#settings-message').isVisible(), false);

  await page.locator('#pick-file').click();
  await page.locator('.watch-path', { hasText: project }).waitFor();
  await removeListed(page, project);
  assert.deepEqual(page.scriptErrors, []);
  await page.close();
});

test('shows the data folder size and keeps the retention chosen', async () => {
  const page = await openSettings();
  assert.match(await page.locator('#data-dir-size').innerText(),
               /^The data folder .+ holds [0-9.]+ (bytes|KB|MB|GB|TB)\.$/);
  assert.equal(await page.locator('#keep-all-days').inputValue(), '90');
  assert.equal(await page.locator('#keep-older').inputValue(), 'daily');

  await page.locator('#keep-all-days').fill('30');
  await page.locator('#keep-older').selectOption('all');
  await page.locator('#retention-save').click();
  const message = page.locator('#settings-message.is-info');
  await message.waitFor();
  assert.equal(await message.innerText(), 'Every save is kept for 30 days, then every save.');

  await page.reload();
  assert.equal(await page.locator('#keep-all-days').inputValue(), '30');
  assert.equal(await page.locator('#keep-older').inputValue(), 'all');
  // Out of range either way, including a count that no 64-bit time arithmetic could take.
  for (const days of ['-2', '9223372036854775807']) {
    await page.locator('#keep-all-days').fill(days);
    await page.locator('#retention-save').click();
    await page.locator('#settings-message.is-error').waitFor();
    assert.equal(await page.locator('#settings-message').innerText(),
                 'Days to keep every save must be a whole number from 0 to 36500');
  }
  await page.reload();
  assert.equal(await page.locator('#keep-all-days').inputValue(), '30');

  // Back to the defaults for the other tests of this server.
  await page.locator('#keep-all-days').fill('90');
  await page.locator('#keep-older').selectOption('daily');
  await page.locator('#retention-save').click();
  await page.locator('#settings-message.is-info').waitFor();
  assert.deepEqual(page.scriptErrors, []);
  await page.close();
});

test('a long failing path keeps every control inside the default 1000×700 window', async () => {
  const deep = path.join(scratch, 'an_editorial_department_folder_with_a_long_name',
                         'and_a_subfolder_whose_name_is_just_as_long_2027');
  fs.mkdirSync(deep, { recursive: true });
  const page = await openSettings();
  await page.setViewportSize({ width: 1000, height: 700 });
  await addByText(page, deep);
  await page.locator('.watch-path', { hasText: deep }).waitFor();
  // A save that cannot be read fails that file, under its long folder.
  fs.writeFileSync(path.join(deep, 'Broken_Cut_With_A_Long_Name_v12.prproj'), 'not a project at all');
  for (let tries = 0; ; ++tries) {
    const status = await page.evaluate(async () => (await fetch('/api/status')).json());
    if (status.paths.some((p) => p.file_failures.length > 0)) break;
    assert.ok(tries < 120, 'the broken save was never reported');
    await new Promise((resolve) => setTimeout(resolve, 250));
  }
  await page.reload();
  await page.locator('#problem-banner').waitFor();
  await h.screenshot(page, 'settings-long-failure');

  // Nothing widens the page past the window; the path wraps by the line, not by the letter.
  assert.equal(await page.evaluate(() => document.documentElement.scrollWidth), 1000);
  const row = page.locator('.watch-path', { hasText: deep });
  for (const control of [page.locator('#restart-watchers'), row.locator('.remove-path'),
    page.locator('#add-button')]) {
    const box = await control.boundingBox();
    assert.ok(box.x >= 0 && box.x + box.width <= 1000, JSON.stringify(box));
  }
  const pathBox = await row.locator('.path').first().boundingBox();
  assert.ok(pathBox.width > 400, `the path is ${pathBox.width}px wide`);
  await removeListed(page, deep);
  await page.close();
});
