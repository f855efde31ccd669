// The report page's timelines on a cut of 10 000 clips (the "ten-thousand" demonstration project:
// a ripple delete near the head of V1 that shifts 1 989 shots, and trims, moves and swaps further
// on), stored by the real watcher. Prints, per round and as medians: the page's load time and
// first paint, the first drawing of the timeline from the layout in hand, the time from asking
// for the layout to the drawing, and what one redraw costs while panning and zooming. Not a
// test: figures, with the targets as "target:" lines for scripts/run-bench.
//   node bench/timeline.bench.js   (REELVANE_DASHBOARD set; scripts/bench-timeline does it)
'use strict';

const fs = require('node:fs');
const path = require('node:path');
const h = require('../lib/harness');

const ROUNDS = Number(process.env.ROUNDS || 5);

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const quantile = (xs, q) => [...xs].sort((a, b) => a - b)[Math.min(xs.length - 1, Math.floor(xs.length * q))];
const ms = (x) => x.toFixed(1) + ' ms';

function target(label, figure, limit, unit) {
  const met = figure <= limit;
  console.log('target: ' + label + ': ' + figure.toFixed(3) + unit + ' (<= ' + limit + unit + '): ' +
    (met ? 'met' : 'NOT met'));
}

async function waitFor(what, check, seconds) {
  const deadline = Date.now() + seconds * 1000;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(what + ' did not happen within ' + seconds + ' s');
    await new Promise((done) => setTimeout(done, 250));
  }
}

async function main() {
  const home = h.tempDir('reelvane-bench-home-');
  const server = await h.startServer({ home, name: 'bench-timeline-server' });
  const browser = await h.launchBrowser();
  try {
    const project = path.join(home, 'work', 'Ten Thousand.prproj');
    fs.mkdirSync(path.dirname(project));
    await h.writeProject('ten-thousand', 0, project);
    const added = await fetch(server.url + '/api/settings/add', {
      method: 'POST', headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ path: project }),
    });
    if (!added.ok) throw new Error('adding the project failed: ' + await added.text());
    await waitFor('the first snapshot', async () =>
      (await (await fetch(server.url + '/api/latest')).json()).snapshot_timestamp, 120);
    await h.writeProject('ten-thousand', 1, project);
    const report = await waitFor('the report of the second save', async () => {
      const list = await (await fetch(server.url + '/api/diffs')).json();
      return list.length ? list[0] : null;
    }, 180);

    const layout = await (await fetch(server.url + '/api/diffs/' + report.id + '/timeline?sequence=0')).json();
    const clips = (side) => side.tracks.reduce((n, t) => n + t.clips.length, 0);
    console.log('report: ' + report.change_count + ' changes; clips drawn: ' + clips(layout.old) +
      ' old, ' + clips(layout.new) + ' new; ' + layout.ripples.length + ' ripple band(s), ' +
      layout.links.length + ' link(s)');

    const page = await browser.newPage();
    const rounds = [];
    for (let round = 0; round < ROUNDS; round++) {
      await page.goto(server.url + '/diff/' + report.id, { waitUntil: 'load' });
      await page.waitForSelector('.tl-sequence[data-drawn="true"]', { timeout: 60000 });
      rounds.push(await page.evaluate(() => {
        const nav = performance.getEntriesByType('navigation')[0];
        const paint = performance.getEntriesByName('first-contentful-paint')[0];
        const measure = (name) => performance.getEntriesByName(name)[0].duration;
        const layouts = performance.getEntriesByType('resource').filter((e) => e.name.includes('/timeline'));
        return {
          fetches: layouts.map((e) => ({ waited: e.requestStart - e.startTime,
            answered: e.responseStart - e.requestStart, received: e.responseEnd - e.responseStart })),
          load: nav.loadEventEnd - nav.startTime,
          paint: paint ? paint.startTime : NaN,
          draw: measure('timeline-draw-0'),
          ready: measure('timeline-ready-0'),
        };
      }));
      const r = rounds[rounds.length - 1];
      console.log('round ' + (round + 1) + ': page load ' + ms(r.load) + ', first paint ' + ms(r.paint) +
        ', timeline drawn ' + ms(r.draw) + ' after its layout arrived, ' + ms(r.ready) +
        ' after it was asked for; layout requests (waited, server, transfer): ' +
        r.fetches.map((f) => [f.waited, f.answered, f.received].map(ms).join(' / ')).join(', '));
    }

    // One redraw per step while panning across the whole cut and zooming in and out of it.
    const frames = await page.evaluate(() => {
      const t = window.reelvaneTimelines[0];
      const time = (step) => {
        const s = performance.now();
        step();
        t.paint();
        return performance.now() - s;
      };
      const out = { pan: [], zoom: [], panZoomed: [] };
      t.fit();
      for (let i = 0; i < 60; i++) out.zoom.push(time(() => t.zoomBy(i < 30 ? 1.15 : 1 / 1.15)));
      t.fit();
      for (let i = 0; i < 60; i++) out.pan.push(time(() => t.panBy(i % 2 ? -40 : 40)));
      t.zoomBy(40);
      for (let i = 0; i < 60; i++) out.panZoomed.push(time(() => t.panBy(60)));
      return out;
    });
    for (const [name, xs] of Object.entries(frames)) {
      console.log('redraw while ' + name + ': median ' + ms(median(xs)) + ', 95th percentile ' +
        ms(quantile(xs, 0.95)));
    }

    const load = median(rounds.map((r) => r.load));
    const draw = median(rounds.map((r) => r.draw));
    console.log('median: page load ' + ms(load) + ', first paint ' + ms(median(rounds.map((r) => r.paint))) +
      ', timeline drawn ' + ms(draw) + ' (' + (draw / load).toFixed(2) + ' of the page load), ready ' +
      ms(median(rounds.map((r) => r.ready))) + ' after the page asked');
    target('timeline first draw, 10 000 clips', draw, 100, ' ms');
    const worst = Math.max(...Object.values(frames).map((xs) => quantile(xs, 0.95)));
    target('timeline redraw while panning and zooming, 95th percentile', worst, 16.7, ' ms');
    await page.close();
  } finally {
    await browser.close();
    await server.stop();
    fs.rmSync(home, { recursive: true, force: true });
  }
}

main().catch((err) => {
  console.error(err);
  process.exit(1);
});
