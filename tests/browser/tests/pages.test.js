// The pages of a seeded dashboard: the report list, a report grouped by severity, the snapshot
// list, a snapshot with its timecodes and the comparison of two snapshots. The seeded history
// (reelvane-dashboard --seed) holds the projects "Harbour Night" (three versions, two reports),
// "Glass Tide <Trailer> & "Teaser"" (a name that must be escaped), one without a project name
// (file untitled_cut.prproj; its report only removes a sequence) and "Empty Reel" (one snapshot).
'use strict';

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const h = require('../lib/harness');

const GLASS = 'Glass Tide <Trailer> & "Teaser"';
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

async function open(path) {
  const page = await browser.newPage();
  const response = await page.goto(server.url + path);
  assert.equal(response.status(), 200, path);
  return page;
}

async function openReport(page, projectText, nth = 0) {
  const row = page.locator('.report-row', { hasText: projectText }).nth(nth);
  await row.locator('a.rowlink').click();
  await page.waitForURL(/\/diff\/[^/]+$/);
}

test('index lists reports newest first, escapes names and goes live', async () => {
  const page = await open('/');
  const rows = page.locator('.report-row');
  assert.ok(await rows.count() >= 4);

  const stamps = await rows.locator('time.ts').evaluateAll(
    (els) => els.map((el) => el.getAttribute('datetime')));
  assert.deepEqual(stamps, [...stamps].sort().reverse());

  // Data is text, never markup; an empty project name reads "Untitled project".
  const projects = await rows.locator('.col-project').allInnerTexts();
  assert.ok(projects.includes(GLASS), projects.join(' | '));
  assert.ok(projects.includes('Untitled project'), projects.join(' | '));
  assert.equal(await page.locator('.col-project b, .col-project trailer').count(), 0);

  // Sequence lists appear as names, not JSON text.
  const removed = await page.locator('.report-row', { hasText: 'Untitled project' })
    .locator('.chip.seq-removed').innerText();
  assert.match(removed, /^[^[\]"]+$/);

  await page.locator('#live-status[data-state="live"]').waitFor();
  assert.equal(await page.locator('#empty-reports').count(), 0);
  assert.deepEqual(page.scriptErrors, []);
  await h.screenshot(page, 'index');
  await page.close();
});

test('a report groups its changes by severity and shows thumbnails or placeholders', async () => {
  const page = await open('/');
  // The older Harbour Night report carries the edits of every kind.
  await openReport(page, 'Harbour Night', 1);

  assert.equal(await page.locator('h1').innerText(), 'Harbour Night');
  for (const severity of ['high', 'medium', 'low']) {
    const inGroup = await page.locator(`#${severity} .change`).evaluateAll(
      (els) => els.map((el) => el.dataset.severity));
    assert.ok(inGroup.every((s) => s === severity), `${severity}: ${inGroup}`);
    if (inGroup.length > 0) {
      const shown = await page.locator(`#${severity} h2 .n`).innerText();
      assert.equal(Number(shown), inGroup.length, severity);
    }
  }
  // The headline is the counts of the whole report, the same as the bar's without filters.
  assert.equal(await page.locator('.total').innerText(), await page.locator('#sevcounts').innerText());
  const types = await page.locator('.change, .change .aspect').evaluateAll(
    (els) => els.map((el) => el.dataset.type));
  for (const type of ['removed', 'added', 'trimmed', 'retimed', 'enabled_changed',
    'source_swapped', 'sequence_renamed']) {
    assert.ok(types.includes(type), `missing ${type} in ${types}`);
  }
  // Inside a group, cards come in event order; every card has its event number.
  for (const severity of ['high', 'medium', 'low']) {
    const events = await page.locator(`#${severity} .change`).evaluateAll(
      (els) => els.map((el) => Number(el.dataset.event)));
    assert.deepEqual(events, [...events].sort((a, b) => a - b), severity);
    assert.ok(events.every((e) => e > 0), severity);
  }

  // Every shot has a lazy thumbnail; without a URL (or when the image fails) the placeholder
  // frame stays and no broken image shows. Changes of a whole sequence have none.
  const thumbs = page.locator('.change .thumb img');
  // (A trim or a retime shows two frames, before and after.)
  assert.equal(await page.locator('.change:has(.thumb img)').count(),
    await page.locator('.change:has(.clip)').count());
  assert.equal(await page.locator('.change[data-type="sequence_renamed"] .thumb img').count(), 0);
  assert.deepEqual([...new Set(await thumbs.evaluateAll((els) => els.map((e) => e.loading)))], ['lazy']);
  await page.evaluate(() => window.scrollTo(0, document.body.scrollHeight));
  await page.waitForFunction(() => [...document.querySelectorAll('.thumb img')].every(
    (img) => img.getAttribute('src') === '' || img.classList.contains('is-loaded') ||
             img.classList.contains('is-broken')));
  // A loaded frame fades in: read what shows once the fade has ended.
  await page.waitForFunction(() => document.getAnimations().length === 0);
  const states = await thumbs.evaluateAll((els) => els.map((img) => ({
    src: img.getAttribute('src'),
    visible: getComputedStyle(img).display !== 'none' && getComputedStyle(img).opacity !== '0',
    loaded: img.classList.contains('is-loaded') && img.naturalWidth > 0,
  })));
  for (const s of states) assert.equal(s.visible, s.loaded, JSON.stringify(s));
  // Media the history names always gives a picture: its frame, or the "media offline" tile.
  for (const s of states) assert.ok(s.src === '' || s.loaded, JSON.stringify(s));
  if (process.env.REELVANE_MEDIA) {
    assert.ok(states.some((s) => /^\/thumbnail\?path=.+&time=\d+\.\d{3}$/.test(s.src)),
              'changes of clips with real media carry a thumbnail URL');
    assert.ok(states.some((s) => s.loaded), 'media that the history names is served');
  }
  await page.evaluate(() => window.scrollTo(0, 0));
  assert.deepEqual(page.scriptErrors, []);
  await h.screenshot(page, 'report');
  await page.close();
});

test('a click anywhere on the second listed row opens that row', async () => {
  for (const [path, rowClass] of [['/', '.report-row'], ['/snapshots', '.snapshot-row']]) {
    const page = await open(path);
    const second = page.locator(rowClass).nth(1);
    const href = await second.locator('a.rowlink').getAttribute('href');
    // Away from the link itself: the last cell of the row.
    await second.locator('td').last().click();
    await page.waitForURL(server.url + href);
    assert.deepEqual(page.scriptErrors, []);
    await page.close();
  }
});

test('a report says where and how much, groups a ripple and keeps view and filters in the URL',
  async () => {
    const page = await open('/');
    await openReport(page, GLASS);
    const reportUrl = page.url();

    // The ripple delete on V2: one event, counted once with its shots, its shots inside it.
    const counts = await page.locator('#sevcounts').innerText();
    assert.match(counts, /\b1 ripple \(3 shots\)$/);
    const ripple = page.locator('#ripples details.ripple');
    assert.equal(await ripple.count(), 1);
    assert.match(await ripple.locator('summary .ripple-summary').innerText(),
      /^Ripple after .+ at \d\d:\d\d:\d\d[:;]\d\d: 3 shots on V2 shifted \u2212\d+ fr$/);
    assert.equal(await ripple.locator('summary .track').innerText(), 'V2');
    assert.match(await ripple.getAttribute('data-event'), /^\d+$/);
    assert.equal(await ripple.locator('.ripple-shot').count(), 3);
    assert.equal(await ripple.locator('.ripple-shot').first().isVisible(), false);
    await ripple.locator('summary').click();
    assert.ok(await ripple.locator('.ripple-shot').first().isVisible());

    // Every shot row names its track and record range; the trim says frames per side.
    const shots = page.locator('.change:has(.clip)');
    for (const row of await shots.all()) {
      assert.match(await row.locator('.track').innerText(), /^V\d$/);
      assert.match(await row.locator('.rec').innerText(), /^\d\d:\d\d:\d\d[:;]\d\d \u2013 /);
    }
    assert.match(await page.locator('.change .aspect[data-type="trimmed"]').first().innerText(),
      /^Trimmed Tail (trimmed|extended) \d+ fr \((\d+ \u2192 )?\d+ fr\)$/);

    // Head to tail: event numbers in order, the ripple as one line.
    await page.locator('.viewtabs a', { hasText: 'Head to tail' }).click();
    await page.waitForURL(/[?&]view=tape/);
    const events = await page.locator('.tape > li > .event, .tape > li > details > summary .event')
      .allInnerTexts();
    assert.ok(events.length >= 3, events.join(','));
    assert.deepEqual(events.map(Number), [...events.map(Number)].sort((a, b) => a - b));
    assert.equal(await page.locator('.tape > .ripple-line').count(), 1);

    // A filter applies on choosing it and stays in the URL, with the view.
    await page.locator('select[name="type"]').selectOption('moved');
    await page.waitForURL(/[?&]type=moved/);
    assert.match(page.url(), /[?&]view=tape/);
    // A card passes when any of its aspects is of the type; the ripple is a move.
    const moved = await page.locator('.change').evaluateAll((els) => els.map(
      (el) => el.dataset.type === 'moved' || !!el.querySelector('.aspect[data-type="moved"]')));
    assert.ok(moved.every(Boolean), moved.join(','));
    assert.equal(await page.locator('.tape > .ripple-line').count(), 1);
    await page.reload();
    assert.equal(await page.locator('select[name="type"]').inputValue(), 'moved');
    await page.locator('select[name="track"]').selectOption('V3');
    await page.waitForURL(/[?&]track=V3/);
    assert.equal(await page.locator('.tape > .ripple-line').count(), 0);
    assert.equal(await page.locator('.change').count(), 1);
    await page.locator('a.clear').click();
    await page.waitForURL((url) => !/type=|track=/.test(url.search));
    assert.ok(page.url().startsWith(reportUrl));
    assert.deepEqual(page.scriptErrors, []);
    await h.screenshot(page, 'report-tape');
    await page.close();
  });

test('the VFX shots only filter applies on ticking it and comes back with Back and Forward',
  async () => {
    // The seeded clips are camera files, which the default shot rules name no shot.
    const page = await open('/');
    await openReport(page, 'Harbour Night');
    const all = await page.locator('.change').count();
    assert.ok(all > 0);
    await page.locator('input[name="vfx"]').check();
    await page.waitForURL(/[?&]vfx=1/);
    assert.equal(await page.locator('.change').count(), 0);
    await page.goBack();
    await page.waitForURL((url) => !/vfx=/.test(url.search));
    assert.equal(await page.locator('input[name="vfx"]').isChecked(), false);
    assert.equal(await page.locator('.change').count(), all);
    await page.goForward();
    await page.waitForURL(/[?&]vfx=1/);
    assert.equal(await page.locator('input[name="vfx"]').isChecked(), true);
    assert.deepEqual(page.scriptErrors, []);
    await page.close();
  });

test('a report of sequences only lists them and says there are no shot changes', async () => {
  const page = await open('/');
  await openReport(page, 'Untitled project');
  assert.equal(await page.locator('h1').innerText(), 'Untitled project');
  assert.equal(await page.locator('.change').count(), 0);
  assert.ok(await page.locator('.allnone').isVisible());
  assert.ok(await page.locator('.seq-removed li').first().isVisible());
  assert.equal(await page.locator('.seq-added').isVisible(), false);
  await h.screenshot(page, 'report-sequences-only');
  await page.close();
});

test('snapshot list shows the file name where a project has no name', async () => {
  const page = await open('/snapshots');
  const projects = await page.locator('.snapshot-row .col-project').allInnerTexts();
  assert.ok(projects.includes('untitled_cut.prproj'), projects.join(' | '));
  assert.ok(projects.includes(GLASS), projects.join(' | '));
  const stamps = await page.locator('.snapshot-row time.ts').evaluateAll(
    (els) => els.map((el) => el.getAttribute('datetime')));
  assert.deepEqual(stamps, [...stamps].sort().reverse());
  await h.screenshot(page, 'snapshots');
  await page.close();
});

test('a snapshot shows its clips with timecodes at the sequence rate and compares', async () => {
  const page = await open('/snapshots');
  // The newest Harbour Night snapshot; its two older versions are the other snapshots.
  await page.locator('.snapshot-row', { hasText: 'Harbour Night' }).first()
    .locator('a.rowlink').click();
  await page.waitForURL(/\/snapshot\/[^/]+$/);
  const thisId = page.url().split('/').pop();
  const snapshot = h.readSnapshotFile(server.home, thisId);

  const names = await page.locator('.seq > summary h2').allInnerTexts();
  assert.deepEqual(names, snapshot.sequences.map((s) => s.name));

  // The sequences come closed with their counts; opening one fetches its tracks.
  const counts = await page.locator('.seq .clip-count').allInnerTexts();
  assert.deepEqual(counts, snapshot.sequences.map((seq) => String(
    [...seq.video_tracks, ...seq.audio_tracks].reduce((n, t) => n + t.clips.length, 0))));
  assert.equal(await page.locator('.seq[open]').count(), 0);
  assert.equal(await page.locator('.clip-row').count(), 0);
  for (const summary of await page.locator('.seq > summary').all()) await summary.click();
  await page.waitForFunction(() => [...document.querySelectorAll('.seq')]
    .every((seq) => seq.dataset.loaded === 'true'));

  // Each clip row's In column against the timecode of its timeline_in at its sequence's rate;
  // the fixture must hold a clip whose timecode differs at 24 fps, or the check proves nothing.
  const shown = await page.locator('.seq').evaluateAll((seqs) => seqs.map(
    (seq) => [...seq.querySelectorAll('.clip-row')].map((row) => row.cells[1].textContent)));
  let telling = 0;
  snapshot.sequences.forEach((seq, i) => {
    const clips = [...seq.video_tracks, ...seq.audio_tracks].flatMap((t) => t.clips);
    assert.deepEqual(shown[i], clips.map((c) => h.timecode(c.timeline_in, seq.fps)), seq.name);
    telling += clips.filter((c) => h.timecode(c.timeline_in, seq.fps) !==
                                   h.timecode(c.timeline_in, 24)).length;
  });
  assert.ok(telling > 0, 'no clip tells the sequence rate from 24 fps');

  // The picker starts on the previous snapshot and links older first.
  const options = await page.locator('#compare-with option').count();
  assert.equal(options, 2);
  const previous = await page.locator('#compare-with').inputValue();
  assert.equal(await page.locator('#compare-go').getAttribute('href'),
               `/diff-snapshots/${previous}/${thisId}`);
  await h.screenshot(page, 'snapshot');

  await page.locator('#compare-go').click();
  await page.waitForURL(`**/diff-snapshots/${previous}/${thisId}`);
  assert.ok(await page.locator('.badge.unsaved').isVisible());
  assert.equal(await page.locator('.crumbs a').getAttribute('href'), '/snapshots');
  assert.equal(await page.locator('h1').innerText(), 'Harbour Night');
  assert.ok(await page.locator('.change').count() > 0);
  assert.equal(await page.locator('.snaplinks a').nth(1).getAttribute('href'), `/snapshot/${thisId}`);
  await h.screenshot(page, 'compare');

  // From the oldest snapshot, a newer one goes second.
  await page.goto(`${server.url}/snapshot/${previous}`);
  const oldest = await page.locator('#compare-with option').last().getAttribute('value');
  await page.goto(`${server.url}/snapshot/${oldest}`);
  await page.locator('#compare-with').selectOption(thisId);
  assert.equal(await page.locator('#compare-go').getAttribute('href'),
               `/diff-snapshots/${oldest}/${thisId}`);
  assert.deepEqual(page.scriptErrors, []);
  await page.close();
});

test('a snapshot without others says so instead of offering a comparison', async () => {
  const page = await open('/snapshots');
  await page.locator('.snapshot-row', { hasText: 'Empty Reel' }).locator('a.rowlink').click();
  await page.waitForURL(/\/snapshot\/[^/]+$/);
  assert.ok(await page.locator('#no-others').isVisible());
  assert.equal(await page.locator('#compare-form').isVisible(), false);
  await page.close();
});

test('a project page lists its saves, compares any two, and reports step between saves', async () => {
  const page = await open('/');
  await page.locator('.report-row', { hasText: 'Harbour Night' }).first()
    .locator('a.project-link').click();
  await page.waitForURL(/\/project\?file_path=/);
  assert.equal(await page.locator('h1').innerText(), 'Harbour Night');
  const rows = page.locator('.save-row');
  assert.equal(await rows.count(), 3);
  const stamps = await rows.evaluateAll((els) => els.map((el) => el.dataset.ts));
  assert.deepEqual(stamps, [...stamps].sort().reverse());
  assert.deepEqual(await rows.locator('.col-changes').allInnerTexts(),
                   ['1 change', '8 changes', 'First save']);
  const reports = await rows.locator('.col-changes a.rowlink').evaluateAll(
    (els) => els.map((el) => el.getAttribute('href')));
  await h.screenshot(page, 'project');

  // Any two saves: the older ticked one is the base.
  const compare = page.locator('#compare-picked');
  assert.equal(await compare.getAttribute('aria-disabled'), 'true');
  const ids = await rows.evaluateAll((els) => els.map((el) => el.dataset.snapshotId));
  await rows.nth(0).locator('input[name="pick"]').check();
  await rows.nth(2).locator('input[name="pick"]').check();
  assert.ok(await rows.nth(1).locator('input[name="pick"]').isDisabled(), 'a third is refused');
  assert.equal(await compare.getAttribute('href'), `/diff-snapshots/${ids[2]}/${ids[0]}`);
  await compare.click();
  await page.waitForURL(/\/diff-snapshots\//);
  // The comparison names both saves' times, not when it was made.
  const times = await page.locator('.savetimes time').evaluateAll(
    (els) => els.map((el) => el.getAttribute('datetime')));
  assert.deepEqual(times, [stamps[2], stamps[0]]);

  // From the newest report, the previous save's report and back.
  await page.goto(server.url + '/');
  await openReport(page, 'Harbour Night');
  const newest = page.url();
  assert.equal(await page.locator('.next-save').count(), 0);
  assert.equal(new URL(newest).pathname, reports[0]);
  await page.locator('.prev-save').click();
  await page.waitForURL((url) => url.pathname === reports[1]);
  await page.locator('.next-save').click();
  await page.waitForURL(newest);
  await page.close();
});

test('a report leaves nothing under the top bar and lists with column heads', async () => {
  const page = await open('/');
  await openReport(page, 'Harbour Night', 1);
  const heads = await page.locator('.change-head').first().innerText();
  assert.match(heads, /EVENT/i);
  assert.match(heads, /SOURCE IN/i);
  // Options read as words, not as the stored values.
  const types = await page.locator('select[name="type"] option').allInnerTexts();
  assert.ok(types.every((text) => !text.includes('_')), types.join(' | '));
  // An anchor comes to rest below the sticky top bar.
  const target = await page.locator('.sevgroup h2').last().evaluate((el) => el.closest('[id]').id);
  await page.goto(page.url().split('#')[0] + '#' + target);
  const [top, bar] = await page.evaluate((id) => [
    document.getElementById(id).getBoundingClientRect().top,
    document.querySelector('.topbar').getBoundingClientRect().bottom,
  ], target);
  assert.ok(top >= bar, `#${target} at ${top} under the bar ending at ${bar}`);
  await page.close();
});
