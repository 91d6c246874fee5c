// The Quarnel web view: the timeline of every channel (zoom, pan, hover),
// playback from a clicked moment, and clip downloads. Plain JavaScript, no
// build step; everything it shows comes from the server's JSON endpoints.
'use strict';

const SVG = 'http://www.w3.org/2000/svg';
const LEFT = 110, RIGHT = 20, DISK_ROW = 18, LANE = 18, ROW = 32, BAR = 20, AXIS = 40;
const SECOND = 1000, MINUTE = 60 * SECOND, HOUR = 60 * MINUTE, DAY = 24 * HOUR;
const STEPS = [1, 2, 5, 10, 15, 30].map(s => s * SECOND)
  .concat([1, 2, 5, 10, 15, 30].map(m => m * MINUTE))
  .concat([1, 2, 3, 6, 12].map(h => h * HOUR))
  .concat([1, 2, 7, 14, 28, 56, 112, 364].map(d => d * DAY));
const REFRESH_MS = 5000;

const state = { data: null, made: null, view: null, fitted: true, playing: null, drag: null };
const $ = id => document.getElementById(id);
const pad = (n, w = 2) => String(n).padStart(w, '0');

// "2026-11-01T10:15:07" (local) <-> milliseconds.
function parseLocal(text) {
  const m = /^(\d{4})-(\d{2})-(\d{2})[T ](\d{2}):(\d{2}):(\d{2})$/.exec(text || '');
  return m ? new Date(+m[1], m[2] - 1, +m[3], +m[4], +m[5], +m[6]).getTime() : NaN;
}
function isoLocal(ms, sep = 'T') {
  const d = new Date(ms);
  return `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}${sep}` +
         `${pad(d.getHours())}:${pad(d.getMinutes())}:${pad(d.getSeconds())}`;
}

async function getJson(path) {
  const response = await fetch(path, { credentials: 'same-origin' });
  if (!response.ok) throw new Error(`${path}: ${response.status} ${(await response.text()).trim()}`);
  return response.json();
}

function show(text) { $('message').textContent = text || ''; }

function el(name, attrs, parent) {
  const node = document.createElementNS(SVG, name);
  for (const [key, value] of Object.entries(attrs)) node.setAttribute(key, value);
  if (parent) parent.appendChild(node);
  return node;
}

function extent(data) {
  const from = parseLocal(data.oldest), to = parseLocal(data.newest) + SECOND;
  if (isNaN(from) || isNaN(to)) { const now = Date.now(); return { from: now - HOUR, to: now }; }
  const margin = Math.max(SECOND, (to - from) / 50);
  return { from: from - margin, to: to + margin };
}

// Ticks at round local times, at most one per 110 pixels.
function ticks(from, to, width) {
  const maxTicks = Math.max(2, Math.floor(width / 110));
  const step = STEPS.find(s => (to - from) / s < maxTicks) || STEPS[STEPS.length - 1];
  const out = [];
  const first = new Date(from);
  let lastDate = '';
  for (let day = 0; ; ++day) {
    const midnight = new Date(first.getFullYear(), first.getMonth(), first.getDate() + day).getTime();
    if (midnight > to) break;
    if (step >= DAY && day % (step / DAY) !== 0) continue;
    for (let offset = 0; offset < DAY; offset += Math.min(step, DAY)) {
      const t = midnight + offset;
      if (t < from || t > to) continue;
      const d = new Date(t);
      const label = step >= DAY ? `${pad(d.getMonth() + 1)}-${pad(d.getDate())}`
        : step < MINUTE ? `${pad(d.getHours())}:${pad(d.getMinutes())}:${pad(d.getSeconds())}`
        : `${pad(d.getHours())}:${pad(d.getMinutes())}`;
      const date = step >= DAY ? String(d.getFullYear()) : isoLocal(t, ' ').slice(0, 10);
      out.push({ t, label, date: date !== lastDate ? date : '' });
      lastDate = date;
    }
  }
  return out;
}

function layout() {
  const data = state.data;
  const width = $('timeline').clientWidth || 1200;
  const disksTop = 4, lanesTop = disksTop + data.disks.length * DISK_ROW + 4;
  const rowsTop = lanesTop + 2 * LANE;
  const rowsBottom = rowsTop + Math.max(1, data.channels.length) * ROW;
  const { from, to } = state.view;
  const scale = (width - LEFT - RIGHT) / (to - from);
  const x = t => LEFT + (t - from) * scale;
  const time = px => from + (px - LEFT) / scale;
  return { width, disksTop, lanesTop, rowsTop, rowsBottom, height: rowsBottom + AXIS, x, time };
}

function render() {
  const svg = $('timeline');
  const data = state.data;
  if (!data) return;
  const L = layout();
  svg.replaceChildren();
  svg.setAttribute('viewBox', `0 0 ${L.width} ${L.height}`);
  svg.setAttribute('height', L.height);
  const clampX = t => Math.min(Math.max(L.x(t), LEFT), L.width - RIGHT);
  const inView = t => t >= state.view.from && t <= state.view.to;

  data.disks.forEach((disk, i) => {
    const y = L.disksTop + i * DISK_ROW;
    el('text', { x: LEFT - 8, y: y + 13, 'text-anchor': 'end', class: 'row-label' }, svg)
      .textContent = `disk ${disk.drive}:`;
    if (!disk.has_data) return;
    const x0 = clampX(parseLocal(disk.first)), x1 = Math.max(x0 + 1, clampX(parseLocal(disk.last)));
    const colour = ['#f6ad55', '#68d391', '#b794f4', '#f687b3', '#63b3ed'][i % 5];
    el('rect', { x: x0, y: y + 2, width: x1 - x0, height: DISK_ROW - 4, fill: colour, class: 'disk' }, svg);
    el('rect', { x: x0, y: L.rowsTop, width: x1 - x0, height: L.rowsBottom - L.rowsTop,
                 fill: colour, 'fill-opacity': 0.15 }, svg);
  });

  const rows = el('g', { id: 'rows' }, svg);
  data.channels.forEach((channel, i) => {
    const y = L.rowsTop + i * ROW;
    const row = el('g', { class: 'row', 'data-channel': channel.channel, 'data-top': y }, rows);
    el('rect', { x: LEFT, y, width: L.width - LEFT - RIGHT, height: ROW,
                 fill: i % 2 ? '#edf2f7' : '#ffffff', 'fill-opacity': 0.6 }, row);
    el('text', { x: LEFT - 8, y: y + ROW / 2 + 5, 'text-anchor': 'end', class: 'row-label' }, row)
      .textContent = `channel ${channel.channel}`;
    // Segments closer than a pixel are one bar.
    const bars = [];
    for (const segment of channel.segments) {
      const start = parseLocal(segment.start), end = Math.max(start, parseLocal(segment.end));
      if (end < state.view.from || start > state.view.to) continue;
      const x0 = clampX(start), x1 = Math.max(x0 + 1, clampX(end));
      const last = bars[bars.length - 1];
      if (last && x0 - last.x1 < 1) {
        last.x1 = Math.max(last.x1, x1); last.end = end; last.bytes += segment.bytes;
        continue;
      }
      bars.push({ x0, x1, start: segment.start, end, bytes: segment.bytes });
    }
    for (const bar of bars) {
      const node = el('rect', { class: 'bar', x: bar.x0, y: y + (ROW - BAR) / 2, width: bar.x1 - bar.x0, height: BAR }, row);
      node.dataset.start = bar.start;
      node.dataset.end = isoLocal(bar.end);
      node.dataset.bytes = bar.bytes;
    }
  });

  for (const tick of ticks(state.view.from, state.view.to, L.width - LEFT - RIGHT)) {
    const g = el('g', { class: 'tick' }, svg);
    el('line', { x1: L.x(tick.t), x2: L.x(tick.t), y1: L.rowsTop, y2: L.rowsBottom + 4 }, g);
    el('text', { x: L.x(tick.t), y: L.rowsBottom + 18, 'text-anchor': 'middle' }, g).textContent = tick.label;
    if (tick.date) {
      el('text', { x: L.x(tick.t), y: L.rowsBottom + 34, 'text-anchor': 'middle' }, g).textContent = tick.date;
    }
  }

  const marker = (t, cls, lane, label) => {
    if (!inView(t)) return;
    el('line', { class: cls, x1: L.x(t), x2: L.x(t), y1: L.lanesTop + lane * LANE, y2: L.rowsBottom }, svg);
    const left = L.x(t) > L.width / 2;
    el('text', { x: L.x(t) + (left ? -5 : 5), y: L.lanesTop + lane * LANE + 13, 'text-anchor': left ? 'end' : 'start',
                 fill: cls === 'oldest' ? '#c05621' : '#c53030', 'font-weight': 'bold' }, svg).textContent = label;
  };
  if (data.oldest) marker(parseLocal(data.oldest), 'oldest', 0, `oldest ${data.oldest.replace('T', ' ')}`);
  if (data.overwrite_next && data.overwrite_next.time !== data.oldest) {
    marker(parseLocal(data.overwrite_next.time), 'overwrite', 1, 'overwritten next');
  }
  if (state.playing) {
    const t = state.playing.origin + $('video').currentTime * SECOND;
    if (inView(t)) el('line', { class: 'playhead', x1: L.x(t), x2: L.x(t), y1: L.rowsTop, y2: L.rowsBottom }, svg);
  }
  el('line', { class: 'cursor', id: 'cursor', x1: -10, x2: -10, y1: L.rowsTop, y2: L.rowsBottom }, svg);
}

// Where the pointer is: the time under it and the channel row it is in.
function pointerAt(event) {
  const svg = $('timeline');
  const box = svg.getBoundingClientRect();
  const L = layout();
  const px = (event.clientX - box.left) * (L.width / box.width);
  const py = (event.clientY - box.top) * (L.height / box.height);
  const index = Math.floor((py - L.rowsTop) / ROW);
  const channel = px >= LEFT && index >= 0 && index < state.data.channels.length
    ? state.data.channels[index] : null;
  return { px, t: L.time(px), channel, L };
}

function segmentAt(channel, t) {
  return channel && channel.segments.find(s => parseLocal(s.start) <= t && t <= parseLocal(s.end) + SECOND);
}

function onMove(event) {
  if (!state.data) return;
  if (state.drag) {
    const { L } = pointerAt(event);
    const shift = (event.clientX - state.drag.x) * (state.view.to - state.view.from) /
                  ($('timeline').getBoundingClientRect().width * (L.width - LEFT - RIGHT) / L.width);
    state.view = { from: state.drag.view.from - shift, to: state.drag.view.to - shift };
    state.drag.moved = state.drag.moved || Math.abs(event.clientX - state.drag.x) > 3;
    state.fitted = false;
    render();
    return;
  }
  const p = pointerAt(event);
  const cursor = $('cursor');
  if (cursor) { cursor.setAttribute('x1', p.px); cursor.setAttribute('x2', p.px); }
  const tip = $('tooltip');
  if (p.px < LEFT) { tip.hidden = true; return; }
  const segment = segmentAt(p.channel, p.t);
  tip.textContent = (p.channel ? `channel ${p.channel.channel} · ` : '') + isoLocal(p.t, ' ') +
    (segment ? ` · recorded ${segment.start.slice(11)} to ${segment.end.slice(11)}` : '');
  const box = $('timeline-box').getBoundingClientRect();
  tip.style.left = `${event.clientX - box.left + 12}px`;
  tip.style.top = `${event.clientY - box.top + 12}px`;
  tip.hidden = false;
}

function onWheel(event) {
  if (!state.data) return;
  event.preventDefault();
  const { t } = pointerAt(event);
  const factor = event.deltaY < 0 ? 1 / 1.25 : 1.25;
  const span = Math.min(Math.max((state.view.to - state.view.from) * factor, 10 * SECOND), 3650 * DAY);
  const ratio = (t - state.view.from) / (state.view.to - state.view.from);
  state.view = { from: t - span * ratio, to: t - span * ratio + span };
  state.fitted = false;
  render();
}

function onDown(event) {
  if (!state.data) return;
  state.drag = { x: event.clientX, view: { ...state.view }, moved: false };
}

function onUp(event) {
  const drag = state.drag;
  state.drag = null;
  if (!drag || drag.moved) return;
  const p = pointerAt(event);
  if (!p.channel) return;
  // A click beside the recordings plays the next one.
  let t = p.t;
  if (!segmentAt(p.channel, t)) {
    const next = p.channel.segments.map(s => parseLocal(s.start)).find(s => s > t);
    if (next === undefined) { show(`channel ${p.channel.channel} has nothing recorded after that`); return; }
    t = next;
  }
  play(p.channel.channel, t);
}

async function play(channel, t) {
  show('');
  const from = isoLocal(t);
  const now = $('now');
  now.dataset.requested = from;
  delete now.dataset.timeMs;
  state.playing = null;
  try {
    // The stream's time 0 is its first frame's decoding time, which the
    // server finds where the stream begins.
    const where = await getJson(`/api/locate?channel=${channel}&time=${from}`);
    const video = $('video');
    video.src = `/api/stream?channel=${channel}&from=${from}`;
    state.playing = { channel, origin: where.origin_ms, src: video.src };
    await video.play();
  } catch (error) {
    show(error.message);
  }
  $('clip-channel').value = String(channel);
  $('clip-from').value = isoLocal(t - 30 * SECOND, ' ');
  $('clip-to').value = isoLocal(t + 30 * SECOND, ' ');
}

function onTime() {
  // Times of a stream that a later click replaced are not shown.
  if (!state.playing || $('video').currentSrc !== state.playing.src) return;
  const t = state.playing.origin + $('video').currentTime * SECOND;
  const now = $('now');
  now.textContent = `channel ${state.playing.channel} · ${isoLocal(t, ' ')}`;
  now.dataset.timeMs = String(Math.round(t));
  now.dataset.channel = String(state.playing.channel);
  render();
}

function onClip(event) {
  event.preventDefault();
  const from = parseLocal($('clip-from').value), to = parseLocal($('clip-to').value);
  if (isNaN(from) || isNaN(to) || to <= from) { show('give From and To as YYYY-MM-DD HH:MM:SS, To after From'); return; }
  const link = document.createElement('a');
  link.href = `/api/clip?channel=${$('clip-channel').value}&from=${isoLocal(from)}&to=${isoLocal(to)}`;
  link.download = '';
  document.body.appendChild(link);
  link.click();
  link.remove();
}

async function refresh() {
  try {
    const data = await getJson('/api/timeline');
    if (data.made !== state.made) {
      state.data = data;
      state.made = data.made;
      if (state.fitted || !state.view) state.view = extent(data);
      const select = $('clip-channel');
      const chosen = select.value;
      select.replaceChildren(...data.channels.map(c => new Option(`channel ${c.channel}`, c.channel)));
      if (chosen) select.value = chosen;
      $('disks').textContent = data.disks.map(d => `${d.drive}: ${d.slots_written} of ${d.slots} slots`).join(' · ');
      render();
    }
    $('refreshed').textContent = `as of ${data.made.replace('T', ' ')}`;
    document.body.dataset.ready = 'yes';
  } catch (error) {
    show(error.message);
  }
}

$('timeline').addEventListener('mousemove', onMove);
$('timeline').addEventListener('mouseleave', () => { $('tooltip').hidden = true; });
$('timeline').addEventListener('wheel', onWheel, { passive: false });
$('timeline').addEventListener('mousedown', onDown);
window.addEventListener('mouseup', onUp);
window.addEventListener('resize', render);
$('fit').addEventListener('click', () => { state.fitted = true; state.view = extent(state.data); render(); });
$('video').addEventListener('timeupdate', onTime);
$('clip').addEventListener('submit', onClip);
refresh();
setInterval(refresh, REFRESH_MS);
