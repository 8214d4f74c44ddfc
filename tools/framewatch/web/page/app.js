// The framewatch page: live cameras, their events, a timeline per camera with
// playback and clip download. Plain JavaScript; everything comes from the API.
'use strict';

const TIMELINE_SPAN_MS = 60 * 60 * 1000;  // a timeline shows the last hour
const PLAY_BEFORE_MS = 5000;              // playback starts this long before the moment
const PLAY_AFTER_MS = 25000;
const MAX_EVENTS = 100;

const cameras = new Map();  // name -> {element, state}
let eventSource = null;

function $(selector, root = document) { return root.querySelector(selector); }

// Every request says it comes from the page, so a refusal shows the form
// instead of the browser's own password dialog.
async function api(path, options = {}) {
  const headers = Object.assign({'X-Framewatch-Page': '1'}, options.headers || {});
  const response = await fetch(path, Object.assign({credentials: 'same-origin'}, options, {headers}));
  if (response.status === 401) {
    showLogin();
    throw new Error('authentication required');
  }
  return response;
}

function quoted(name) { return encodeURIComponent(name); }

function timeText(ms) {
  const d = new Date(ms);
  return d.toLocaleTimeString([], {hour: '2-digit', minute: '2-digit', second: '2-digit'});
}

function dateTimeText(ms) { return new Date(ms).toLocaleString(); }

function showLogin() {
  $('#view').hidden = true;
  $('#login').hidden = false;
  $('#logout').hidden = true;
  if (eventSource) {
    eventSource.close();
    eventSource = null;
  }
  setConnection('logged out', 'lost');
}

function setConnection(text, state) {
  const pill = $('#connection');
  pill.textContent = text;
  pill.dataset.state = state;
}

async function login(event) {
  event.preventDefault();
  const form = event.target;
  const body = new URLSearchParams(new FormData(form));
  $('#login-error').textContent = '';
  const response = await fetch('api/login', {method: 'POST', body, credentials: 'same-origin'});
  if (!response.ok) {
    const answer = await response.json().catch(() => ({}));
    $('#login-error').textContent = answer.error || 'log-in failed';
    return;
  }
  form.reset();
  $('#login').hidden = true;
  $('#logout').hidden = false;
  start();
}

async function logout() {
  await fetch('api/logout', {method: 'POST', credentials: 'same-origin',
                             headers: {'X-Framewatch-Page': '1'}});
  location.reload();
}

// --- cameras ---------------------------------------------------------------

function addCamera(info) {
  const element = $('#camera-template').content.firstElementChild.cloneNode(true);
  element.dataset.camera = info.name;
  $('.name', element).textContent = info.name;
  const picture = $('.picture', element);
  picture.alt = 'live picture of ' + info.name;
  picture.src = 'api/cameras/' + quoted(info.name) + '/live.mjpg?width=640&quality=70';
  // A broken stream (the server restarting) is opened again after a pause.
  picture.addEventListener('error', () => {
    setTimeout(() => {
      picture.src = 'api/cameras/' + quoted(info.name) + '/live.mjpg?width=640&quality=70&t=' + Date.now();
    }, 2000);
  });
  setupTimeline(info.name, element);
  $('#cameras').appendChild(element);
  cameras.set(info.name, {element, info});
}

function showCameraState(info) {
  const camera = cameras.get(info.name);
  if (!camera) return;
  camera.info = info;
  const state = $('.state', camera.element);
  state.textContent = info.state;
  state.dataset.state = info.state;
  $('.fps', camera.element).textContent =
      info.fps.toFixed(1) + ' fps' + (info.lag_s >= 1 ? ', ' + info.lag_s.toFixed(1) + ' s behind' : '');
}

async function refreshCameras() {
  try {
    const response = await api('api/cameras');
    if (!response.ok) return;
    for (const info of await response.json()) {
      if (!cameras.has(info.name)) addCamera(info);
      showCameraState(info);
    }
  } catch (e) { /* shown by the connection pill */ }
}

function drawBoxes(message) {
  const camera = cameras.get(message.camera);
  if (!camera) return;
  const svg = $('.boxes', camera.element);
  svg.replaceChildren();
  for (const box of message.boxes) {
    const rect = document.createElementNS('http://www.w3.org/2000/svg', 'rect');
    rect.setAttribute('x', box.x);
    rect.setAttribute('y', box.y);
    rect.setAttribute('width', box.width);
    rect.setAttribute('height', box.height);
    rect.setAttribute('vector-effect', 'non-scaling-stroke');
    svg.appendChild(rect);
  }
}

// --- events ----------------------------------------------------------------

function eventTitle(event) {
  const kind = (event.event || event.kind || 'event').replace(/_/g, ' ');
  return event.rule ? kind + ' (' + event.rule + ')' : kind;
}

const shownEvents = new Set();  // camera, kind and time of each listed event

function addEvent(event, fresh) {
  // The stream's first events may also be among the stored ones.
  const key = [event.camera, event.event, event.time_ms, event.track].join('|');
  if (shownEvents.has(key)) return;
  shownEvents.add(key);
  const item = document.createElement('li');
  item.className = 'event' + (fresh ? ' fresh' : '');
  item.dataset.camera = event.camera || '';
  item.dataset.timeMs = event.time_ms;
  if (event.id) item.dataset.eventId = event.id;
  if (event.snapshot_id !== undefined && event.snapshot_id !== null) {
    const image = document.createElement('img');
    image.loading = 'lazy';
    image.alt = 'snapshot';
    image.src = 'api/snapshots/' + quoted(String(event.snapshot_id));
    item.appendChild(image);
  }
  const text = document.createElement('div');
  const title = document.createElement('strong');
  title.textContent = eventTitle(event);
  const detail = document.createElement('span');
  detail.textContent = (event.camera ? event.camera + ' · ' : '') +
      (event.time_ms ? timeText(event.time_ms) : '');
  text.append(title, detail);
  item.appendChild(text);
  if (event.camera && event.time_ms) {
    item.tabIndex = 0;
    item.addEventListener('click', () => play(event.camera, event.time_ms));
    item.addEventListener('keydown', (e) => { if (e.key === 'Enter') play(event.camera, event.time_ms); });
  }
  const list = $('#events');
  list.prepend(item);
  while (list.children.length > MAX_EVENTS) list.lastElementChild.remove();
  if (event.camera && event.time_ms) markEvent(event.camera, event.time_ms);
}

function openEvents() {
  if (eventSource) eventSource.close();
  eventSource = new EventSource('api/events/stream');
  eventSource.addEventListener('open', () => setConnection('live', 'online'));
  eventSource.addEventListener('error', () => setConnection('reconnecting', 'lagging'));
  eventSource.addEventListener('event', (e) => addEvent(JSON.parse(e.data), true));
  eventSource.addEventListener('boxes', (e) => drawBoxes(JSON.parse(e.data)));
}

async function loadRecentEvents() {
  const since = Date.now() - TIMELINE_SPAN_MS;
  try {
    const response = await api('api/events?since=' + since + '&limit=' + MAX_EVENTS);
    if (!response.ok) return;
    const events = await response.json();
    events.sort((a, b) => a.time_ms - b.time_ms);
    for (const event of events) addEvent(event, false);
  } catch (e) { /* the live stream still shows new ones */ }
}

// --- timeline ----------------------------------------------------------------

function timelineWindow() {
  const until = Date.now();
  return {since: until - TIMELINE_SPAN_MS, until};
}

function fraction(ms, window) { return (ms - window.since) / (window.until - window.since); }

function setupTimeline(name, element) {
  const timeline = $('.timeline', element);
  const selection = $('.selection', timeline);
  let dragStart = null;
  const at = (e) => {
    const rect = timeline.getBoundingClientRect();
    const x = Math.min(Math.max(e.clientX - rect.left, 0), rect.width);
    const window = timeline.window || timelineWindow();
    return {x, ms: Math.round(window.since + (x / rect.width) * (window.until - window.since))};
  };
  timeline.addEventListener('pointerdown', (e) => {
    dragStart = at(e);
    timeline.setPointerCapture(e.pointerId);
  });
  timeline.addEventListener('pointermove', (e) => {
    if (!dragStart) return;
    const now = at(e);
    selection.hidden = Math.abs(now.x - dragStart.x) < 4;
    selection.style.left = Math.min(now.x, dragStart.x) + 'px';
    selection.style.width = Math.abs(now.x - dragStart.x) + 'px';
  });
  timeline.addEventListener('pointerup', (e) => {
    if (!dragStart) return;
    const end = at(e);
    const start = dragStart;
    dragStart = null;
    // A short movement is a click: play from a few seconds before it.
    if (Math.abs(end.x - start.x) < 4) {
      selection.hidden = true;
      play(name, end.ms);
      return;
    }
    chooseClip(element, name, Math.min(start.ms, end.ms), Math.max(start.ms, end.ms));
  });
  refreshTimeline(name, element);
}

function chooseClip(element, name, from, to) {
  const link = $('.clip', element);
  link.href = 'api/clip?camera=' + quoted(name) + '&from=' + from + '&to=' + to;
  link.download = name + '-' + new Date(from).toISOString().replace(/[:.]/g, '-') + '.mp4';
  link.hidden = false;
  $('.range-label', element).textContent = timeText(from) + ' – ' + timeText(to);
}

async function refreshTimeline(name, element) {
  const timeline = $('.timeline', element);
  const track = $('.track', timeline);
  const window = timelineWindow();
  timeline.window = window;
  try {
    const response = await api('api/recordings?camera=' + quoted(name) + '&since=' + window.since +
                               '&until=' + window.until);
    if (!response.ok) return;
    const spans = await response.json();
    track.replaceChildren();
    for (const span of spans) {
      const left = Math.max(0, fraction(span.start_ms, window));
      const right = Math.min(1, fraction(span.end_ms, window));
      if (right <= left) continue;
      const block = document.createElement('div');
      block.className = 'span';
      block.style.left = (left * 100) + '%';
      block.style.width = ((right - left) * 100) + '%';
      block.title = timeText(span.start_ms) + ' – ' + timeText(span.end_ms);
      track.appendChild(block);
    }
    for (const item of document.querySelectorAll('#events .event')) {
      if (item.dataset.camera === name) markEvent(name, Number(item.dataset.timeMs));
    }
  } catch (e) { /* kept as it was */ }
}

function markEvent(name, ms) {
  const camera = cameras.get(name);
  if (!camera) return;
  const timeline = $('.timeline', camera.element);
  const window = timeline.window || timelineWindow();
  const x = fraction(ms, window);
  if (x < 0 || x > 1) return;
  const mark = document.createElement('div');
  mark.className = 'mark';
  mark.style.left = (x * 100) + '%';
  $('.track', timeline).appendChild(mark);
}

// --- playback ----------------------------------------------------------------

// Plays `camera`'s recording from a few seconds before `ms`. The video's time
// zero is `from`, or the first recorded frame after it when the recording
// starts later; kept on the element so the shown moment is zero + currentTime.
async function play(camera, ms) {
  const from = ms - PLAY_BEFORE_MS;
  const to = ms + PLAY_AFTER_MS;
  let zero = from;
  try {
    const response = await api('api/recordings?camera=' + quoted(camera) + '&since=' + from +
                               '&until=' + to);
    const played = response.ok ? (await response.json()).filter((s) => s.end_ms !== null) : [];
    if (played.length) zero = Math.max(from, Math.min(...played.map((s) => s.start_ms)));
  } catch (e) { /* the video's own error says what failed */ }
  const video = $('#video');
  video.dataset.fromMs = zero;
  video.dataset.camera = camera;
  $('#player-error').textContent = '';
  $('#player-title').textContent = camera + ' · ' + dateTimeText(zero);
  $('#player').hidden = false;
  video.src = 'api/play?camera=' + quoted(camera) + '&from=' + from + '&to=' + to;
  video.play().catch(() => { /* shown by the error handler */ });
  $('#player').scrollIntoView({behavior: 'smooth', block: 'nearest'});
}

function setupPlayer() {
  const video = $('#video');
  video.addEventListener('error', () => {
    $('#player-error').textContent = 'nothing recorded there, or it cannot be played';
  });
  video.addEventListener('timeupdate', () => {
    const from = Number(video.dataset.fromMs);
    if (from) $('#player-title').textContent =
        video.dataset.camera + ' · ' + dateTimeText(from + video.currentTime * 1000);
  });
  $('#player-close').addEventListener('click', () => {
    video.pause();
    video.removeAttribute('src');
    video.load();
    $('#player').hidden = true;
  });
}

// --- start -------------------------------------------------------------------

async function start() {
  let response;
  try {
    response = await api('api/cameras');
  } catch (e) {
    return;  // the form is shown
  }
  if (!response.ok) {
    setConnection('server error', 'lost');
    return;
  }
  $('#view').hidden = false;
  for (const info of await response.json()) {
    if (!cameras.has(info.name)) addCamera(info);
    showCameraState(info);
  }
  openEvents();
  loadRecentEvents();
  setInterval(refreshCameras, 2000);
  setInterval(() => {
    for (const [name, camera] of cameras) refreshTimeline(name, camera.element);
  }, 30000);
}

$('#login').addEventListener('submit', login);
$('#logout').addEventListener('click', logout);
setupPlayer();
start();
