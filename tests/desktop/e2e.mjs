// The application end to end, run by e2e.sh inside a virtual X display: starts the real binary
// with a temporary HOME, finds its window, runs script in its page through WebKit's remote
// inspector, answers the bridge's dialogs and the application menu with synthetic keys, adds a
// folder, saves two versions of a generated project into it, sees the report on the dashboard,
// takes a screenshot, closes the window and checks the orderly end.
// Prints the time from start to the first loaded page and the memory in use.
import { execFile, spawn } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { promisify } from 'node:util';

import { PageInspector } from './inspector.mjs';

const run = promisify(execFile);
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

const [appBinary, writerBinary, outDir] = process.argv.slice(2);
const home = fs.mkdtempSync(path.join(os.tmpdir(), 'reelvane-e2e-'));
const projects = path.join(home, 'Projects');
const project = path.join(projects, 'Reel1.prproj');
const openedUrls = path.join(home, 'opened-urls');
const logLines = [];
let child;
let inspector;

function check(condition, message) {
  if (!condition) throw new Error(message);
}

async function until(what, probe, timeoutMs = 30000, everyMs = 200) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const value = await probe().catch(() => undefined);
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`Timed out waiting for ${what}`);
    await sleep(everyMs);
  }
}

function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.on('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

// A browser for the temporary HOME that only writes down the URLs it is asked to open.
function installFakeBrowser() {
  const script = path.join(home, 'fake-browser');
  fs.writeFileSync(script, `#!/bin/sh\necho "$1" >> '${openedUrls}'\n`, { mode: 0o755 });
  const apps = path.join(home, '.local', 'share', 'applications');
  fs.mkdirSync(apps, { recursive: true });
  fs.writeFileSync(path.join(apps, 'fake-browser.desktop'),
    `[Desktop Entry]\nType=Application\nName=Fake Browser\nExec=${script} %u\n` +
    'MimeType=x-scheme-handler/http;x-scheme-handler/https;\n');
  fs.mkdirSync(path.join(home, '.config'), { recursive: true });
  fs.writeFileSync(path.join(home, '.config', 'mimeapps.list'),
    '[Default Applications]\nx-scheme-handler/https=fake-browser.desktop\n' +
    'x-scheme-handler/http=fake-browser.desktop\n');
}

async function xdotool(...args) {
  return (await run('xdotool', args, { timeout: 30000 })).stdout.trim();
}

// The id of the visible window titled exactly `title`.
async function findWindow(title) {
  return until(`the window "${title}"`, async () => {
    const ids = await xdotool('search', '--onlyvisible', '--name', `^${title}$`).catch(() => '');
    return ids.split('\n').filter(Boolean)[0];
  });
}

// Gives `title` the keyboard (there is no window manager to do it) and presses `keys`; a key
// "type:TEXT" types TEXT, a number waits that many milliseconds.
async function keysTo(title, ...keys) {
  const id = await findWindow(title);
  await until(`focus on "${title}"`, async () => {
    await xdotool('windowfocus', '--sync', id);
    return (await xdotool('getwindowfocus')) === id;
  });
  for (const key of keys) {
    if (typeof key === 'number') {
      await sleep(key);
    } else if (key.startsWith('type:')) {
      await xdotool('type', '--delay', '30', key.slice(5));
    } else {
      await xdotool('key', key);
    }
  }
}

// Settles `promise` within `ms`, or fails naming `what`.
function within(ms, what, promise) {
  return Promise.race([promise, sleep(ms).then(() => { throw new Error(`Timed out waiting for ${what}`); })]);
}

// Answers the dialog `title` with `keys` until it is gone: keys typed while the dialog is still
// settling can be lost, so they are given again.
async function answerDialog(title, answer, ...keys) {
  for (let attempt = 1; ; attempt++) {
    await keysTo(title, ...keys);
    const settled = await within(5000, title, answer).then(() => true, () => false);
    if (settled) return answer;
    if (attempt === 4) throw new Error(`The dialog "${title}" did not answer`);
  }
}

async function screenshot(name) {
  const file = path.join(outDir, name);
  await run('import', ['-window', 'root', file]).catch(() => {});
  return file;
}

// Resident memory of a process and of the processes it started (WebKit's web and network
// processes), in KiB.
function residentKiB(pid) {
  const rss = (p) => {
    const status = fs.readFileSync(`/proc/${p}/status`, 'utf8');
    return Number((status.match(/^VmRSS:\s+(\d+)/m) || [0, 0])[1]);
  };
  const childrenOf = (p) => fs.readdirSync('/proc').filter((d) => /^\d+$/.test(d)).filter((d) => {
    try {
      const stat = fs.readFileSync(`/proc/${d}/stat`, 'utf8');
      return Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]) === p;
    } catch {
      return false;
    }
  }).map(Number);
  const own = rss(pid);
  let total = own;
  const pending = childrenOf(pid);
  while (pending.length) {
    const next = pending.pop();
    try { total += rss(next); } catch { /* gone */ }
    pending.push(...childrenOf(next));
  }
  return { own, total };
}

async function pageIsAt(url) {
  return inspector.evaluate(`document.readyState === "complete" && location.href === ${JSON.stringify(url)}`);
}

async function writeProject(version) {
  await run(writerBinary, [project, String(version)]);
}

async function main() {
  fs.mkdirSync(projects, { recursive: true });
  installFakeBrowser();
  const inspectorPort = await freePort();
  const env = {
    PATH: process.env.PATH, DISPLAY: process.env.DISPLAY, HOME: home, LANG: 'C.UTF-8',
    WEBKIT_INSPECTOR_HTTP_SERVER: `127.0.0.1:${inspectorPort}`,
    GSETTINGS_BACKEND: 'memory', NO_AT_BRIDGE: '1',
  };
  if (process.env.XAUTHORITY) env.XAUTHORITY = process.env.XAUTHORITY;
  env.DBUS_SESSION_BUS_ADDRESS = process.env.DBUS_SESSION_BUS_ADDRESS;

  // The session's notification service, and a record of every notification asked of it.
  const notifyService = spawn('dunst', [], { env, stdio: 'ignore' });
  const notifyCalls = [];
  const monitor = spawn('dbus-monitor', ['--session',
    "type='method_call',interface='org.freedesktop.Notifications',member='Notify'"],
  { env, stdio: ['ignore', 'pipe', 'ignore'] });
  monitor.stdout.on('data', (chunk) => notifyCalls.push(chunk.toString()));
  process.on('exit', () => { notifyService.kill(); monitor.kill(); });

  const startedAt = Date.now();
  child = spawn(appBinary, [], { env, stdio: ['ignore', 'inherit', 'pipe'] });
  const exited = new Promise((resolve) => child.on('exit', (code, signal) => resolve({ code, signal })));
  let partial = '';
  child.stderr.on('data', (chunk) => {
    process.stderr.write(chunk);
    const text = partial + chunk.toString();
    const lines = text.split('\n');
    partial = lines.pop();
    logLines.push(...lines);
  });
  const logged = (pattern) => logLines.find((line) => pattern.test(line));

  const serving = await until('the server URL in the log',
    async () => logged(/ Serving dashboard at http:\/\/127\.0\.0\.1:\d+$/));
  const base = serving.match(/(http:\/\/127\.0\.0\.1:\d+)$/)[1];
  const servingMs = Date.now() - startedAt;

  await findWindow('Reelvane');
  inspector = new PageInspector(`127.0.0.1:${inspectorPort}`);
  await inspector.connect(60000);

  // Nothing is watched yet, so the window opens on the settings page.
  await until('the settings page', () => pageIsAt(`${base}/settings`), 60000);
  const loadedAt = await inspector.evaluate(
    '(() => { const n = performance.getEntriesByType("navigation")[0];' +
    ' return performance.timeOrigin + (n ? n.loadEventEnd : 0); })()');
  const firstPageMs = Math.round(loadedAt - startedAt);
  check(await inspector.evaluate('document.body.innerText.trim().length > 0'), 'the settings page is empty');
  check(await inspector.evaluate(
    'typeof window.reelvane.pick_file === "function" && typeof window.reelvane.pick_directory === "function"'),
  'window.reelvane is not published to the page');

  // The bridge: a file chosen in the file dialog reaches the page; a cancelled folder dialog answers null.
  await writeProject(1);
  const pickedFile = await answerDialog('Open Project', inspector.evaluate('window.reelvane.pick_file()'),
    'ctrl+l', 400, 'ctrl+a', `type:${project}`, 400, 'Return');
  check(pickedFile === project, `pick_file answered ${JSON.stringify(pickedFile)}`);
  const pickedFolder = await answerDialog('Choose Folder',
    inspector.evaluate('window.reelvane.pick_directory()'), 400, 'Escape');
  check(pickedFolder === null, `pick_directory answered ${JSON.stringify(pickedFolder)}`);

  // The application menu: About first, then Report Issue, which leaves the page as it was.
  await keysTo('Reelvane', 'F10', 'Down', 'Return');
  await findWindow('About Reelvane');
  await screenshot('desktop_e2e_about.png');
  await keysTo('About Reelvane', 'Escape');
  await keysTo('Reelvane', 'F10', 'Down', 'Down', 'Return');
  const opened = await until('the feedback page in the browser',
    async () => fs.existsSync(openedUrls) && fs.readFileSync(openedUrls, 'utf8').trim());
  check(/^https:\/\/[^/]+\/feedback\.html\?v=0\.1\.8$/.test(opened), `the browser got ${opened}`);
  check(await pageIsAt(`${base}/settings`), 'Report Issue changed the page');

  // Watch the folder from the page, then save two versions of the project into it.
  const added = await inspector.evaluate(`fetch("/api/settings/add", {method: "POST",
      headers: {"Content-Type": "application/json"},
      body: JSON.stringify({path: ${JSON.stringify(projects)}})}).then((r) => r.json())`);
  check(added.ok === true && added.watch_paths.includes(projects), `add answered ${JSON.stringify(added)}`);
  const latest = async () => (await fetch(`${base}/api/latest`)).json();
  await writeProject(1);
  await until('the first snapshot', async () => (await latest()).snapshot_timestamp, 60000);
  await writeProject(2);
  const { diff_id: diffId } = await until('the report', async () => {
    const answer = await latest();
    return answer.diff_id ? answer : undefined;
  }, 60000);

  // The save with changes was told on the desktop; clicking the notification opens its report.
  const title = `${path.basename(project)} saved \u2014 `;
  await until('the notification of the save', async () => notifyCalls.join('').includes(`string "${title}`), 30000)
  await until('the report opened from the notification', async () => {
    await run('dunstctl', ['action', '0'], { env }).catch(() => {});
    return pageIsAt(`${base}/diff/${diffId}`);
  }, 30000);

  // The report shows on the dashboard.
  await inspector.evaluate(`location.href = ${JSON.stringify(`${base}/`)}`).catch(() => {});
  await until('the dashboard', () => pageIsAt(`${base}/`), 30000);
  await until('the report on the dashboard', () => inspector.evaluate(
    `document.documentElement.innerHTML.includes("/diff/${diffId}")`), 30000);
  const shot = await screenshot('desktop_e2e.png');

  // A third save gives a second report; a real click on the second row of the list, away from
  // its link, opens that row's report (not the last row's).
  await writeProject(3);
  await until('the second report', async () => {
    const answer = await latest();
    return answer.diff_id && answer.diff_id !== diffId ? answer : undefined;
  }, 60000);
  await inspector.evaluate('location.reload()').catch(() => {});
  await until('two rows on the dashboard', () => inspector.evaluate(
    'document.readyState === "complete" && document.querySelectorAll(".report-row").length === 2'), 30000);
  const target = await inspector.evaluate(`(() => {
    const row = document.querySelectorAll(".report-row")[1];
    const cell = row.cells[row.cells.length - 1];
    cell.scrollIntoView({block: "center"});
    const box = cell.getBoundingClientRect();
    return {href: row.querySelector("a.rowlink").href, x: Math.round(box.left + box.width / 2),
            y: Math.round(box.top + box.height / 2)};
  })()`);
  check(target.href.endsWith(`/diff/${diffId}`), `the second row links to ${target.href}`);
  const windowId = await findWindow('Reelvane');
  const geometry = await xdotool('getwindowgeometry', '--shell', windowId);
  const height = Number(/HEIGHT=(\d+)/.exec(geometry)[1]);
  const viewTop = height - (await inspector.evaluate('window.innerHeight'));
  await xdotool('mousemove', '--window', windowId, String(target.x), String(viewTop + target.y));
  await xdotool('click', '1');
  await until('the clicked report', () => pageIsAt(target.href), 30000);

  // The report's timelines draw in the window: the trimmed clip in the trim's colour, read from
  // the canvas and from the X screen itself (what the window really shows).
  await until('the timeline in the window', () => inspector.evaluate(
    'document.querySelector(\'.tl-sequence[data-drawn="true"]\') !== null'), 30000);
  const trimmed = await inspector.evaluate(`(() => {
    const t = window.reelvaneTimelines[0];
    t.root.scrollIntoView({block: "start"});
    const box = t.boxOf("1");
    const r = t.canvas.getBoundingClientRect();
    const ratio = window.devicePixelRatio || 1;
    const pixel = t.canvas.getContext("2d").getImageData(Math.round((box.x - r.left + 2) * ratio),
      Math.round((box.y - r.top + 1) * ratio), 1, 1).data;
    return {change: box.change, pixel: Array.from(pixel.slice(0, 3)), want: t.palette.kinds.trimmed,
            x: Math.round(box.x + 2), y: Math.round(box.y + 1), ratio};
  })()`);
  const want = [1, 3, 5].map((i) => parseInt(trimmed.want.slice(i, i + 2), 16));
  const near = (pixel) => want.every((v, i) => Math.abs(v - pixel[i]) <= 6);
  check(trimmed.change === 'trimmed' && near(trimmed.pixel),
    `the timeline shows ${JSON.stringify(trimmed)}`);
  await sleep(300);
  const timelineShot = await screenshot('desktop_e2e_timeline.png');
  const place = /X=(\d+)\s+Y=(\d+)/.exec(await xdotool('getwindowgeometry', '--shell', windowId));
  const screenX = Number(place[1]) + trimmed.x * trimmed.ratio;
  const screenY = Number(place[2]) + (viewTop + trimmed.y) * trimmed.ratio;
  const { stdout: onScreen } = await run('convert',
    [timelineShot, '-format', `%[fx:int(255*p{${screenX},${screenY}}.r)],%[fx:int(255*p{${screenX},${screenY}}.g)],` +
      `%[fx:int(255*p{${screenX},${screenY}}.b)]`, 'info:']);
  const screenPixel = onScreen.trim().split(',').map(Number);
  check(near(screenPixel), `the screen shows the trimmed clip at ${screenX},${screenY}: ${screenPixel}`);

  // In the window the timeline steps with Shift+arrow (Alt+arrow is Back and Forward there).
  await inspector.evaluate('document.querySelector(".tl-canvas").focus()');
  await keysTo('Reelvane', 'shift+Right');
  await until('a change selected by Shift+Right', () => inspector.evaluate(
    'window.reelvaneTimelines[0].selected === "1"'), 10000);

  // Back and Forward as in a browser: Alt+Left, Alt+Right, and the mouse's side buttons.
  await keysTo('Reelvane', 'alt+Left');
  await until('the list again after Alt+Left', () => pageIsAt(`${base}/`), 30000);
  await keysTo('Reelvane', 'alt+Right');
  await until('the report again after Alt+Right', () => pageIsAt(target.href), 30000);
  await xdotool('mousemove', '--window', windowId, String(target.x), String(viewTop + target.y));
  await xdotool('click', '8');
  await until('the list again after mouse button 8', () => pageIsAt(`${base}/`), 30000);
  await xdotool('click', '9');
  await until('the report again after mouse button 9', () => pageIsAt(target.href), 30000);
  await screenshot('desktop_e2e_back_forward.png');
  const memory = residentKiB(child.pid);

  // A second start on the same data folder hands over to this window and ends at once.
  const second = await run(appBinary, [], { env });
  check(/ Reelvane is already running on .*; its window was brought forward$/m.test(second.stderr),
    `the second start said ${JSON.stringify(second.stderr)}`);
  await until('the hand-over in the log', async () => logged(/ A second start was handed over$/));
  check(child.exitCode === null, 'the first program ended at the second start');

  // Closing the window ends the program in order.
  inspector.close();
  await keysTo('Reelvane', 'ctrl+w');
  const end = await Promise.race([exited, sleep(60000).then(() => null)]);
  check(end !== null, 'the program did not end after its window closed');
  check(end.code === 0, `the program ended with ${JSON.stringify(end)}`);
  const stopped = logLines.findIndex((line) => / Watchers stopped$/.test(line));
  const closed = logLines.findIndex((line) => / Database closed$/.test(line));
  check(stopped >= 0 && closed > stopped, 'the log does not show the watchers stopped, then the database closed');

  // A start-up failure (here a settings file that is not JSON) is shown in a dialog, and the
  // program ends with status 1 once it is closed.
  const brokenHome = fs.mkdtempSync(path.join(os.tmpdir(), 'reelvane-e2e-broken-'));
  fs.mkdirSync(path.join(brokenHome, '.reelvane'));
  fs.writeFileSync(path.join(brokenHome, '.reelvane', 'config.json'), '{not json');
  const broken = spawn(appBinary, [], { env: { ...env, HOME: brokenHome }, stdio: 'ignore' });
  const brokenEnd = new Promise((resolve) => broken.on('exit', (code) => resolve(code)));
  await findWindow('Reelvane could not start');
  await screenshot('desktop_e2e_startup_failure.png');
  await keysTo('Reelvane could not start', 'Escape');
  const brokenCode = await Promise.race([brokenEnd, sleep(30000).then(() => null)]);
  check(brokenCode === 1, `the program with broken settings ended with ${brokenCode}`);
  fs.rmSync(brokenHome, { recursive: true, force: true });

  console.log(`desktop e2e: dashboard served ${servingMs} ms after start, ` +
    `first page loaded ${firstPageMs} ms after start`);
  console.log(`desktop e2e: resident memory ${(memory.own / 1024).toFixed(1)} MiB for the application, ` +
    `${(memory.total / 1024).toFixed(1)} MiB with its WebKit processes`);
  console.log(`desktop e2e: screenshot ${shot}`);
}

try {
  await main();
  fs.rmSync(home, { recursive: true, force: true });
  console.log('desktop e2e: passed');
  process.exit(0);
} catch (error) {
  console.error(`desktop e2e: FAILED: ${error.message}`);
  await screenshot('desktop_e2e_failure.png');
  inspector?.close();
  if (child && child.exitCode === null) child.kill('SIGKILL');
  console.error(`desktop e2e: HOME kept at ${home}`);
  process.exit(1);
}
