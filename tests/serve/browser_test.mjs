// Drives the system's chromium, headless, through the web view of
// quarnel serve: one row per channel, a click plays video of the recorded
// size from near the clicked time, a second click seeks, and the page of a
// server beyond loopback needs its token.
//
// node browser_test.mjs URL SCREENSHOT WIDTH HEIGHT [GUARDED_URL TOKEN]
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { execFileSync } from 'node:child_process';
import puppeteer from 'puppeteer-core';

const [url, screenshot, width, height, guardedUrl, token] = process.argv.slice(2);
const failures = [];
const check = (ok, text) => { if (!ok) failures.push(text); };

function findChromium() {
  if (process.env.CHROMIUM) return process.env.CHROMIUM;
  for (const name of ['chromium', 'chromium-browser', 'google-chrome']) {
    try { return execFileSync('sh', ['-c', `command -v ${name}`]).toString().trim(); } catch { /* next */ }
  }
  throw new Error('no chromium on PATH; set CHROMIUM to its path');
}

const parseLocal = text => {
  const m = /^(\d{4})-(\d{2})-(\d{2})T(\d{2}):(\d{2}):(\d{2})$/.exec(text);
  return new Date(+m[1], m[2] - 1, +m[3], +m[4], +m[5], +m[6]).getTime();
};

// Clicks channel's row at time t, placed by the bar that holds it.
async function clickAt(page, channel, t) {
  const spot = await page.evaluate((channel, t) => {
    const parse = text => {
      const m = /^(\d{4})-(\d{2})-(\d{2})T(\d{2}):(\d{2}):(\d{2})$/.exec(text);
      return new Date(+m[1], m[2] - 1, +m[3], +m[4], +m[5], +m[6]).getTime();
    };
    for (const bar of document.querySelectorAll(`#rows .row[data-channel="${channel}"] .bar`)) {
      const start = parse(bar.dataset.start), end = parse(bar.dataset.end);
      if (t < start || t > end) continue;
      const box = bar.getBoundingClientRect();
      return { x: box.left + (t - start) / Math.max(1, end - start) * box.width, y: box.top + box.height / 2 };
    }
    return null;
  }, channel, t);
  if (!spot) throw new Error(`no bar of channel ${channel} holds ${new Date(t)}`);
  await page.mouse.click(spot.x, spot.y);
}

// Waits until the stream asked for at t plays and the page shows its time;
// returns what the page says.
async function playing(page, t) {
  const pad = n => String(n).padStart(2, '0');
  const d = new Date(t);
  const requested = `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}T` +
                    `${pad(d.getHours())}:${pad(d.getMinutes())}:${pad(d.getSeconds())}`;
  const state = () => page.evaluate(() => {
    const video = document.getElementById('video');
    return JSON.stringify({ now: { ...document.getElementById('now').dataset }, paused: video.paused,
      currentTime: video.currentTime, readyState: video.readyState, error: video.error && video.error.message,
      message: document.getElementById('message').textContent });
  });
  try {
    await page.waitForFunction(requested => {
      const video = document.getElementById('video');
      const now = document.getElementById('now');
      return now.dataset.requested === requested && now.dataset.timeMs !== undefined &&
             !video.paused && video.currentTime > 0.2 && video.readyState >= 2;
    }, { timeout: 30000 }, requested);
  } catch (error) {
    throw new Error(`no playback of ${requested}: ${await state()}`);
  }
  return page.evaluate(() => ({
    shown: Number(document.getElementById('now').dataset.timeMs),
    current: document.getElementById('video').currentTime,
    width: document.getElementById('video').videoWidth,
    height: document.getElementById('video').videoHeight,
  }));
}

const profile = mkdtempSync(join(tmpdir(), 'quarnel-chromium-'));
const args = ['--headless', '--disable-gpu', '--disable-quic', '--no-first-run',
  '--disable-background-networking', '--disable-component-update', '--disable-sync',
  '--autoplay-policy=no-user-gesture-required', `--user-data-dir=${profile}`];
// Chromium will not start as root without it; nobody else needs it.
if (process.getuid?.() === 0) args.push('--no-sandbox');
const browser = await puppeteer.launch({ executablePath: findChromium(), headless: true, args,
  defaultViewport: { width: 1400, height: 900 } });
try {
  const page = await browser.newPage();
  page.on('pageerror', error => failures.push(`page error: ${error.message}`));
  await page.goto(url, { waitUntil: 'load' });
  await page.waitForSelector('body[data-ready="yes"]', { timeout: 20000 });

  const timeline = await (await fetch(new URL('/api/timeline', url))).json();
  const rows = await page.$$eval('#rows .row', nodes => nodes.map(n => Number(n.dataset.channel)));
  check(JSON.stringify(rows) === JSON.stringify(timeline.channels.map(c => c.channel)),
        `rows ${JSON.stringify(rows)}, channels ${JSON.stringify(timeline.channels.map(c => c.channel))}`);

  const first = timeline.channels[0];
  const start = parseLocal(first.segments[0].start), end = parseLocal(first.segments[0].end);
  const t1 = start + 1500;
  await clickAt(page, first.channel, t1);
  const play1 = await playing(page, t1);
  check(play1.width === Number(width) && play1.height === Number(height),
        `video is ${play1.width}x${play1.height}, recorded ${width}x${height}`);
  check(Math.abs(play1.shown - t1) <= 2000, `play shows ${new Date(play1.shown)} for a click at ${new Date(t1)}`);
  // The time goes on while it plays.
  await page.waitForFunction(c => document.getElementById('video').currentTime > c + 0.5, { timeout: 20000 }, play1.current);

  // A click later on seeks there.
  const t2 = Math.min(end - 1500, start + 4500);
  await clickAt(page, first.channel, t2);
  const play2 = await playing(page, t2);
  check(Math.abs(play2.shown - t2) <= 2000, `seek shows ${new Date(play2.shown)} for a click at ${new Date(t2)}`);
  await page.screenshot({ path: screenshot, fullPage: true });

  if (guardedUrl) {
    const refused = await fetch(new URL('/api/timeline', guardedUrl));
    check(refused.status === 401, `no token: ${refused.status}`);
    const wrong = await fetch(new URL(`/api/timeline?token=${token}x`, guardedUrl));
    check(wrong.status === 401, `wrong token: ${wrong.status}`);
    const guarded = await browser.newPage();
    await guarded.goto(new URL(`/?token=${token}`, guardedUrl).href, { waitUntil: 'load' });
    await guarded.waitForSelector('body[data-ready="yes"]', { timeout: 20000 });
    const guardedRows = await guarded.$$eval('#rows .row', nodes => nodes.length);
    check(guardedRows === rows.length, `the page with the token shows ${guardedRows} rows`);
  }
} catch (error) {
  failures.push(error.stack || String(error));
} finally {
  await browser.close();
  rmSync(profile, { recursive: true, force: true });
}
for (const failure of failures) console.log(`FAIL: ${failure}`);
if (failures.length === 0) console.log('browser: all passed');
process.exit(failures.length === 0 ? 0 : 1);
