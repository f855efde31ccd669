// Shared pieces of the browser tests: Debian's Chromium through playwright-core with a fresh
// profile, dashboard servers (reelvane-dashboard) on temporary homes, screenshots kept under
// artifacts/, and small helpers to find what a server stored.
//
// Environment (set by scripts/run-browser-tests):
//   REELVANE_DASHBOARD  the reelvane-dashboard executable (needed to start servers)
//   REELVANE_URL        base URL of the shared seeded server; when absent, a suite that asks for
//                       it starts one of its own
//   REELVANE_HOME       that server's home directory
//   REELVANE_MEDIA      a small video file the seeded projects point at (optional)
'use strict';

const { spawn, execFile, execFileSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { promisify } = require('node:util');
const { chromium } = require('playwright-core');

const ARTIFACTS = process.env.REELVANE_ARTIFACTS || path.join(__dirname, '..', 'artifacts');
const CHROMIUM = process.env.REELVANE_CHROMIUM || '/usr/bin/chromium';
const CHROMIUM_ARGS = [
  '--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
  '--disable-background-networking', '--disable-component-update', '--disable-sync',
];

function dashboardBinary() {
  const binary = process.env.REELVANE_DASHBOARD;
  if (!binary || !fs.existsSync(binary)) {
    throw new Error('REELVANE_DASHBOARD must name the reelvane-dashboard executable ' +
                    '(scripts/run-browser-tests sets it)');
  }
  return binary;
}

function tempDir(prefix) {
  return fs.mkdtempSync(path.join(os.tmpdir(), prefix));
}

// A browser with a fresh profile; close() also removes the profile.
async function launchBrowser() {
  const profile = tempDir('reelvane-chromium-');
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: CHROMIUM,
    headless: true,
    args: CHROMIUM_ARGS,
    viewport: { width: 1280, height: 860 },
    colorScheme: 'light',
  });
  context.setDefaultTimeout(15000);
  return {
    context,
    async newPage() {
      const page = await context.newPage();
      const errors = [];
      page.on('pageerror', (err) => errors.push(String(err)));
      // Whatever the pages' Content-Security-Policy blocks is a fault of the page.
      page.on('console', (msg) => {
        if (msg.type() === 'error' && /Content Security Policy/.test(msg.text())) {
          errors.push(msg.text());
        }
      });
      page.scriptErrors = errors;
      return page;
    },
    async close() {
      await context.close();
      fs.rmSync(profile, { recursive: true, force: true });
    },
  };
}

// Starts `reelvane-dashboard serve` on `home` and resolves once it prints its URL.
function startServer({ home, seed = false, media = process.env.REELVANE_MEDIA, name = 'server' }) {
  fs.mkdirSync(ARTIFACTS, { recursive: true });
  const args = ['serve', '--home', home, '--port', '0'];
  if (seed) args.push('--seed');
  if (media) args.push('--media', media);
  const log = fs.openSync(path.join(ARTIFACTS, name + '.log'), 'w');
  const child = spawn(dashboardBinary(), args, { stdio: ['ignore', 'pipe', log] });
  return new Promise((resolve, reject) => {
    let out = '';
    const timer = setTimeout(() => {
      child.kill('SIGKILL');
      reject(new Error('reelvane-dashboard printed no URL within 60 s'));
    }, 60000);
    child.on('exit', (code) => {
      clearTimeout(timer);
      reject(new Error('reelvane-dashboard exited with ' + code + ' (see ' + name + '.log)'));
    });
    child.stdout.on('data', (chunk) => {
      out += chunk;
      const m = /^(http:\/\/127\.0\.0\.1:\d+)\/\s*$/m.exec(out);
      if (!m) return;
      clearTimeout(timer);
      child.removeAllListeners('exit');
      resolve({
        url: m[1],
        home,
        stop() {
          return new Promise((done) => {
            if (child.exitCode !== null) return done(child.exitCode);
            const kill = setTimeout(() => child.kill('SIGKILL'), 20000);
            child.once('exit', (code) => {
              clearTimeout(kill);
              fs.closeSync(log);
              done(code);
            });
            child.kill('SIGTERM');
          });
        },
      });
    });
  });
}

// The shared seeded server from the environment, or a seeded one of this suite's own.
async function seededServer() {
  if (process.env.REELVANE_URL && process.env.REELVANE_HOME) {
    return { url: process.env.REELVANE_URL.replace(/\/$/, ''), home: process.env.REELVANE_HOME,
             stop: async () => {} };
  }
  return startServer({ home: tempDir('reelvane-home-'), seed: true, name: 'seeded-server' });
}

// Writes a version of a demonstration project, as a save of the editor would.
async function writeProject(project, version, file) {
  const args = ['write-project', project, String(version), file];
  await promisify(execFile)(dashboardBinary(), args);
}

async function screenshot(page, name) {
  fs.mkdirSync(ARTIFACTS, { recursive: true });
  await page.screenshot({ path: path.join(ARTIFACTS, name + '.png'), fullPage: true });
}

// The snapshot file of `id` somewhere under the server's home (the data directory).
// The snapshot file's record: compressed as the application writes it, or plain.
function readSnapshotFile(home, id) {
  const wanted = [id + '.json.zst', id + '.json'];
  const stack = [home];
  while (stack.length) {
    const dir = stack.pop();
    for (const entry of fs.readdirSync(dir, { withFileTypes: true })) {
      const full = path.join(dir, entry.name);
      if (entry.isDirectory()) stack.push(full);
      else if (wanted.includes(entry.name) && path.basename(dir) === 'snapshots') {
        const text = entry.name.endsWith('.zst')
          ? execFileSync('zstd', ['-dcq', full], { encoding: 'utf8', maxBuffer: 1 << 30 })
          : fs.readFileSync(full, 'utf8');
        return JSON.parse(text);
      }
    }
  }
  throw new Error('no snapshot file ' + wanted + ' under ' + home);
}

// Timecode HH:MM:SS:FF of a tick count, non-drop-frame, frames grouped by the rounded rate;
// halves round to even.
const TICKS_PER_SECOND = 254016000000;
function roundHalfEven(x) {
  const r = Math.round(x);
  return (Math.abs(x % 1) === 0.5 && r % 2 !== 0) ? r - 1 : r;
}
function timecode(ticks, fps) {
  const frames = roundHalfEven((ticks * fps) / TICKS_PER_SECOND);
  const fpsInt = roundHalfEven(fps);
  const floorDiv = (a, b) => Math.floor(a / b);
  const mod = (a, b) => ((a % b) + b) % b;
  const two = (n) => (n < 0 ? String(n) : String(n).padStart(2, '0'));
  const secs = floorDiv(frames, fpsInt);
  const mins = floorDiv(secs, 60);
  return [two(floorDiv(mins, 60)), two(mod(mins, 60)), two(mod(secs, 60)),
    two(mod(frames, fpsInt))].join(':');
}

module.exports = {
  ARTIFACTS, launchBrowser, startServer, seededServer, writeProject, screenshot,
  readSnapshotFile, timecode, tempDir,
};
