// framewatch's page in a real headless Chromium (Debian's), driven by
// puppeteer-core, over `framewatch run --http` watching two RTSP test
// cameras: every camera's picture changes and its state shows; a click on
// an event plays the recording at it (the video advances, within 2 s of the
// event); a range chosen on the timeline downloads a clip that ffprobe
// reads; a camera's server is killed, and the event framewatch prints for
// it appears in the page's list within 2 s and the camera shows as lost.
// Saves a screenshot when SCREENSHOT names a file.
//
//   FRAMEWATCH_EXE=... RTSP_CAMERA_SCRIPT=... FFPROBE_EXE=... node page_test.mjs
import assert from 'node:assert/strict';
import {execFileSync, spawn} from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import readline from 'node:readline';

let puppeteer;
try {
  puppeteer = (await import('puppeteer-core')).default;
} catch (e) {
  console.error('puppeteer-core is not installed: run tools/setup.sh (npm ci in tests/framewatch/browser)');
  process.exit(1);
}

const WAIT_MS = 90000;  // generous: the machine may be loaded
const chromium = process.env.CHROMIUM || '/usr/bin/chromium';
const children = [];
const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'framewatch-page-'));

function start(argv, name) {
  const child = spawn(argv[0], argv.slice(1), {stdio: ['ignore', 'pipe', 'pipe']});
  child.name = name;
  child.lines = [];
  child.errText = '';
  children.push(child);
  readline.createInterface({input: child.stdout}).on('line', (line) => {
    child.lines.push({line, at: Date.now()});
  });
  child.stderr.on('data', (data) => { child.errText += data; });
  return child;
}

async function until(what, check, ms = WAIT_MS) {
  const end = Date.now() + ms;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > end) throw new Error('timed out waiting for ' + what);
    await new Promise((r) => setTimeout(r, 100));
  }
}

async function camera() {
  const child = start(['/usr/bin/python3', process.env.RTSP_CAMERA_SCRIPT, '0', '--size', '320x240',
                       '--fps', '25'], 'camera');
  const ready = await until('an RTSP camera', () => child.lines.find((l) => l.line.startsWith('ready ')));
  return {child, url: 'rtsp://127.0.0.1:' + ready.line.slice(6) + '/cam'};
}

let browser;
let failed = false;
try {
  const sources = [await camera(), await camera()];
  fs.writeFileSync(path.join(folder, 'site.json'), JSON.stringify({
    cameras: [
      {name: 'front', source: sources[0].url, size: '320x240', snapshots: 'snap', record: 'rec',
       stall_limit_s: 3},
      {name: 'back', source: sources[1].url, size: '320x240', snapshots: 'snap', record: 'rec',
       stall_limit_s: 3},
    ],
    storage: {segment_s: 10},
  }));
  const run = start([process.env.FRAMEWATCH_EXE, 'run', path.join(folder, 'site.json'), '--http', '127.0.0.1:0'],
                    'framewatch');
  const port = await until('the web view', () => {
    const m = /web view at http:\/\/127\.0\.0\.1:(\d+)\//.exec(run.errText);
    return m && m[1];
  });
  const url = 'http://127.0.0.1:' + port + '/';

  browser = await puppeteer.launch({
    executablePath: chromium,
    headless: true,
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
           '--disable-background-networking', '--disable-component-update', '--disable-sync',
           '--autoplay-policy=no-user-gesture-required',
           '--user-data-dir=' + path.join(folder, 'chromium')],
  });
  const page = await browser.newPage();
  await page.setViewport({width: 1280, height: 800});
  await page.goto(url);
  await page.waitForSelector('.camera[data-camera="front"]', {timeout: WAIT_MS});
  await page.waitForSelector('.camera[data-camera="back"]', {timeout: WAIT_MS});

  // Each camera's picture: what its live image shows now, as pixels.
  const pixels = (name) => page.evaluate((name) => {
    const img = document.querySelector(`.camera[data-camera="${name}"] .picture`);
    if (!img.naturalWidth) return null;
    const canvas = document.createElement('canvas');
    canvas.width = 64;
    canvas.height = 48;
    const context = canvas.getContext('2d');
    context.drawImage(img, 0, 0, 64, 48);
    return Array.from(context.getImageData(0, 0, 64, 48).data).join(',');
  }, name);
  for (const name of ['front', 'back']) {
    const first = await until(name + "'s first picture", () => pixels(name));
    await until(name + "'s picture to change", async () => (await pixels(name)) !== first);
    await until(name + ' to show online', () => page.$eval(`.camera[data-camera="${name}"] .state`,
                                                           (e) => e.textContent === 'online'));
  }

  if (process.env.SCREENSHOT) {
    await new Promise((r) => setTimeout(r, 1000));
    await page.screenshot({path: process.env.SCREENSHOT});
    console.log('screenshot: ' + process.env.SCREENSHOT);
  }

  // The front camera's segments: those closed so far, as the API lists them.
  const closedSegments = async () => {
    const response = await fetch(url + 'api/recordings?camera=front');
    const list = response.ok ? await response.json() : [];
    return list.filter((s) => s.end_ms !== null);
  };

  // A front event whose footage is in a closed segment: a click on it in
  // the list plays the recording there. The video advances, and the moment
  // it shows comes within 2 s of the event.
  const eventItem = await until('a front event with closed footage', async () => {
    const segments = await closedSegments();
    const items = await page.$$eval('#events .event[data-camera="front"][data-event-id]',
                                    (list) => list.map((e) => ({id: e.dataset.eventId, ms: Number(e.dataset.timeMs)})));
    return items.find((item) => segments.some((s) => s.start_ms <= item.ms && item.ms <= s.end_ms));
  });
  await page.click(`#events .event[data-event-id="${eventItem.id}"]`);
  const shown = () => page.$eval('#video', (v) => ({
    time: v.currentTime, moment: Number(v.dataset.fromMs) + v.currentTime * 1000, error: v.error && v.error.message}));
  const first = await until('the video to play', async () => {
    const now = await shown();
    assert.equal(now.error, null, 'the video failed: ' + now.error);
    return now.time > 0 && now;
  });
  const reached = await until('the video to reach the event', async () => {
    const now = await shown();
    return Math.abs(now.moment - eventItem.ms) <= 2000 && now;
  }, 30000);
  assert.ok(reached.time > first.time, 'the video did not advance');
  console.log(`event ${eventItem.id} played: the video shows ${Math.round(reached.moment - eventItem.ms)} ms from it`);

  // A range dragged on the front camera's timeline over closed footage:
  // the clip link downloads an MP4 that ffprobe reads.
  const downloads = path.join(folder, 'downloads');
  fs.mkdirSync(downloads);
  const cdp = await page.target().createCDPSession();
  await cdp.send('Browser.setDownloadBehavior', {behavior: 'allow', downloadPath: downloads});
  await page.click('#player-close');
  const timeline = await page.$('.camera[data-camera="front"] .timeline');
  await timeline.evaluate((t) => t.scrollIntoView({block: 'center'}));
  await new Promise((r) => setTimeout(r, 500));
  const box = await timeline.boundingBox();
  // The timeline spans an hour: a few pixels are half a minute, more than
  // is recorded yet, so the range ends inside the last closed segment and
  // starts before the recording.
  const range = await until('closed footage under a range of the timeline', async () => {
    const segments = await closedSegments();
    if (!segments.length) return null;
    // The page's own refresh: its window moves on every 30 s otherwise.
    const window = await page.evaluate(() => {
      const camera = document.querySelector('.camera[data-camera="front"]');
      refreshTimeline('front', camera);
      return camera.querySelector('.timeline').window;
    });
    const px = (ms) => box.x + ((ms - window.since) / (window.until - window.since)) * box.width;
    // Whole pixels: the page reads the pointer's position as one.
    const to = Math.floor(px(segments[segments.length - 1].end_ms));
    const toMs = window.since + ((to - box.x) / box.width) * (window.until - window.since);
    return toMs > segments[0].start_ms + 3000 && {from: to - 6, to};
  });
  const y = box.y + box.height / 2;
  await page.mouse.move(range.from, y);
  await page.mouse.down();
  await page.mouse.move(range.to, y, {steps: 4});
  await page.mouse.up();
  await page.waitForSelector('.camera[data-camera="front"] .clip:not([hidden])', {timeout: WAIT_MS});
  await page.click('.camera[data-camera="front"] .clip');
  const clip = await until('the clip to download', () => {
    const done = fs.readdirSync(downloads).filter((f) => f.endsWith('.mp4'));
    return done.length && path.join(downloads, done[0]);
  });
  const seconds = Number(execFileSync(process.env.FFPROBE_EXE || 'ffprobe',
                                      ['-v', 'error', '-show_entries', 'format=duration', '-of',
                                       'default=nokey=1:noprint_wrappers=1', clip]).toString());
  // As long as the footage recorded in the range chosen.
  const chosen = new URL(await page.$eval('.camera[data-camera="front"] .clip', (a) => a.href)).searchParams;
  const from = Number(chosen.get('from')), to = Number(chosen.get('to'));
  const recorded = (await closedSegments()).reduce(
      (sum, s) => sum + Math.max(0, Math.min(to, s.end_ms) - Math.max(from, s.start_ms)), 0) / 1000;
  assert.ok(recorded > 1, `only ${recorded} s recorded in the range chosen`);
  assert.ok(Math.abs(seconds - recorded) < 1.5, `the clip lasts ${seconds} s of ${recorded} s recorded`);
  console.log(`clip ${path.basename(clip)} downloaded: ffprobe reads ${seconds} s`);

  // The back camera's server goes: the event printed for it shows in the
  // list within 2 s.
  const printedBefore = run.lines.length;
  sources[1].child.kill('SIGKILL');
  const printed = await until('source_lost printed', () => run.lines.slice(printedBefore).find(
      (l) => l.line.includes('"event":"source_lost"') && l.line.includes('"camera":"back"')));
  const event = JSON.parse(printed.line);
  const selector = `#events .event[data-camera="${event.camera}"][data-time-ms="${event.time_ms}"]`;
  await page.waitForSelector(selector, {timeout: Math.max(100, 2000 - (Date.now() - printed.at))});
  const shownAfter = Date.now() - printed.at;
  assert.ok(shownAfter <= 2000, `event shown ${shownAfter} ms after it was printed`);
  console.log(`event ${event.event} of ${event.camera} shown within ${shownAfter} ms of being printed`);
  await until('back to show lost', () => page.$eval('.camera[data-camera="back"] .state',
                                                     (e) => e.textContent === 'lost'));

  // The page on a phone's screen: one column, nothing wider than the screen.
  await page.setViewport({width: 390, height: 844, isMobile: true, hasTouch: true});
  const overflow = await page.evaluate(() => document.documentElement.scrollWidth - window.innerWidth);
  assert.ok(overflow <= 0, `the page is ${overflow} px wider than a phone's screen`);

  run.kill('SIGINT');
  const code = await new Promise((r) => run.on('exit', (c) => r(c)));
  assert.equal(code, 0, 'framewatch ended with ' + code + ': ' + run.errText);
  console.log('1 passed, 0 failed');
} catch (e) {
  failed = true;
  console.error(e.stack || e);
  for (const child of children) if (child.name === 'framewatch') console.error(child.errText.slice(-2000));
  console.log('0 passed, 1 failed');
} finally {
  if (browser) await browser.close();
  for (const child of children) if (child.exitCode === null) child.kill('SIGKILL');
  fs.rmSync(folder, {recursive: true, force: true});
}
process.exit(failed ? 1 : 0);
