#!/usr/bin/env node
// Memory over a long session, on the full native path: two instances of Orvanta on one
// private 1920 x 1080 Xvfb display with the real signaling server on loopback. The
// viewer asks for control, the host accepts and shares its screen, on which a window
// of the benchmark's own (painter.py) never stops changing. A chat line goes every
// 2 s, alternately from each side, and the viewer records the host's screen three
// times (unless told) for 30 s, spread over the run.
//
// The run is measured after a warm-up (3 minutes unless told): a viewer that starts
// showing 1080p video fills its decoder's frame pool and its page's allocator over the
// first minutes (about 25 MB in three, then it slows down and levels off; measured
// over 30 minutes), which a fit from the first second counts as growth. The warm-up's
// samples are printed too, with the slope from the session's start beside the goal's.
// The warm-up also holds one recording ("rec w"): the first recording of a session
// leaves about 5 MB in the allocator arenas of the viewer's encoding threads, which the
// later ones reuse (+5.4 MB after the first, +0.4 after the second; measured on the page
// process's mappings), so in a fit it is a one-time step, not a trend.
// Each page's garbage-collected heap also gathers the engine's own garbage (video,
// connection and text updates: about 1 MB a minute, with no chat) until its next full
// collection, which the application's memory-saving heap growth brings after a few
// megabytes; --gc-probe shows what a forced one gives back.
//
// Every 30 s it samples every process of each instance (the Qt main process and all
// its QtWebEngineProcess descendants: RSS, PSS and resident anonymous memory from
// /proc/PID/smaps_rollup), each page's script heap, DOM node and listener counts
// (Performance.getMetrics), and the viewer's received and dropped frames (getStats). It prints the samples, each
// instance's least-squares slope in MB/min, the viewer's level before each recording
// and 30 s after it was stored, and the frames dropped beside them. Prints figures;
// never fails on a figure.
//
//   ORVANTA_SIGNAL_BIN=build/server/orvanta-signal ORVANTA_APP=build/src/app/orvanta \
//     node bench/soak/run.mjs [--minutes 8] [--warmup 3] [--recordings 3] [--gc-probe]
import { spawn } from 'node:child_process';
import { readFileSync, readdirSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { sleep, stopProcess, waitFor } from '../../tests/integration/harness.mjs';
import { exitIfMissing } from '../support.mjs';
import { missingForPair, openControlSession, startPair } from '../../tests/fullstack/session.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const PYTHON = '/usr/bin/python3';
const WIDTH = 1920;
const HEIGHT = 1080;
const SAMPLE_EVERY_MS = 30_000;
const CHAT_EVERY_MS = 2_000;
const RECORDING_MS = 30_000;
const SETTLE_MS = 30_000;
/**
 * What is summed over an instance's processes. PSS shares each page among the processes
 * that map it, so one instance's figure moves when the other's pages come and go; the
 * resident anonymous memory (heaps, buffers) is what a leak is made of.
 */
const MEASURES = [
  ['pss', 'PSS'],
  ['rss', 'RSS'],
  ['anon', 'anon'],
];

/** Each stored recording of the viewer: its size, its duration and the picture it shows halfway. */
const READ_RECORDINGS = `(async () => {
  const request = (r) => new Promise((resolve, reject) => { r.onsuccess = () => resolve(r.result); r.onerror = () => reject(r.error); });
  const db = await request(indexedDB.open('OrvantaDB'));
  const records = await request(db.transaction('recordings').objectStore('recordings').getAll());
  db.close();
  const out = [];
  for (const record of records) {
    const url = URL.createObjectURL(record.videoBlob);
    const video = document.createElement('video');
    video.muted = true;
    video.src = url;
    const event = (name) => new Promise((resolve) => {
      video.addEventListener(name, () => resolve(true), { once: true });
      video.addEventListener('error', () => resolve(false), { once: true });
      setTimeout(() => resolve(false), 10000);
    });
    let picture = 'no picture';
    if (await event('loadeddata')) {
      video.currentTime = video.duration / 2;
      if (await event('seeked')) picture = video.videoWidth + ' x ' + video.videoHeight;
    }
    out.push({ bytes: record.videoBlob.size, duration: video.duration, picture });
    video.removeAttribute('src');
    video.load();
    URL.revokeObjectURL(url);
  }
  return out;
})()`;

function option(name, fallback, { zero = false } = {}) {
  const at = process.argv.indexOf(`--${name}`);
  const value = at >= 0 ? Number(process.argv[at + 1]) : fallback;
  if (!Number.isFinite(value) || value < 0 || (value === 0 && !zero)) {
    console.error(`bench/soak: --${name} wants a ${zero ? 'non-negative' : 'positive'} number`);
    process.exit(2);
  }
  return value;
}
const MINUTES = option('minutes', Number(process.env.SOAK_MINUTES ?? 8));
const RUN_MS = MINUTES * 60_000;
const WARMUP_MINUTES = option('warmup', 3, { zero: true });
const WARMUP_MS = WARMUP_MINUTES * 60_000;
const RECORDINGS = option('recordings', 3, { zero: true });
/** Whether the warm-up holds a recording (the recorder's first use, see above): only one long enough to settle after it. */
const WARMUP_RECORDING = RECORDINGS > 0 && WARMUP_MS >= 2 * 60_000;
/** After each recording's level, also the level after a forced collection in the viewer's page. */
const GC_PROBE = process.argv.includes('--gc-probe');

function missing() {
  const tools = missingForPair();
  if (tools) return tools;
  const probe = spawn(PYTHON, ['-c', 'import Xlib'], { stdio: 'ignore' });
  return new Promise((resolve) => {
    probe.on('error', () => resolve(`${PYTHON} is missing`));
    probe.on('exit', (code) => resolve(code === 0 ? null : 'python3-xlib is missing'));
  });
}

// ---- processes -----------------------------------------------------------------

/** Parent of every process now running. */
function parents() {
  const map = new Map();
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, 'utf8');
      // The name in parentheses may hold spaces; the fields after it are plain.
      const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      map.set(Number(entry), Number(fields[1]));
    } catch {
      // gone meanwhile
    }
  }
  return map;
}

function descendants(root, parentOf) {
  const found = [root];
  for (let i = 0; i < found.length; i++) {
    for (const [pid, parent] of parentOf) if (parent === found[i]) found.push(pid);
  }
  return found;
}

/** The --type of a process (renderer, utility, zygote, ...); null for the Qt main process. */
function typeOf(pid) {
  try {
    const args = readFileSync(`/proc/${pid}/cmdline`, 'utf8').split('\0');
    return args.find((arg) => arg.startsWith('--type='))?.slice('--type='.length) ?? null;
  } catch {
    return null;
  }
}

/**
 * The kind of one process of an instance. A process forked from the zygote keeps the
 * zygote's command line: the zygote's own children are the renderers.
 */
function kindOf(pid, root, parentOf) {
  if (pid === root) return 'main';
  const type = typeOf(pid);
  if (type === 'zygote' && typeOf(parentOf.get(pid)) === 'zygote') return 'renderer';
  return type ? type.replace('-process', '') : 'other';
}

/** RSS, PSS and resident anonymous memory in kB of one process; null when it is gone. */
function memoryOf(pid) {
  try {
    const text = readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
    const field = (name) => Number(text.match(new RegExp(`^${name}:\\s+(\\d+) kB`, 'm'))?.[1] ?? 0);
    return { rss: field('Rss'), pss: field('Pss'), anon: field('Anonymous') };
  } catch {
    return null;
  }
}

/** Every process of an instance: totals and the anonymous memory by kind, in MB. */
function instanceMemory(root) {
  const byKind = {};
  let rss = 0;
  let pss = 0;
  let anon = 0;
  let count = 0;
  const parentOf = parents();
  for (const pid of descendants(root, parentOf)) {
    const memory = memoryOf(pid);
    if (!memory) continue;
    count++;
    rss += memory.rss;
    pss += memory.pss;
    anon += memory.anon;
    const kind = kindOf(pid, root, parentOf);
    byKind[kind] = (byKind[kind] ?? 0) + memory.anon / 1024;
  }
  return { rss: rss / 1024, pss: pss / 1024, anon: anon / 1024, processes: count, byKind };
}

// ---- pages ---------------------------------------------------------------------

/** Added to each page before it loads: keeps its peer connections for getStats. */
const KEEP_PEER_CONNECTIONS = `(() => {
  const Native = window.RTCPeerConnection;
  if (!Native) return;
  const kept = new Set();
  window.__soakConnections = kept;
  const Wrapped = function (...args) {
    const pc = new Native(...args);
    kept.add(pc);
    return pc;
  };
  Wrapped.prototype = Native.prototype;
  Object.setPrototypeOf(Wrapped, Native);
  window.RTCPeerConnection = Wrapped;
})();`;

/** Received and dropped video frames over the page's live connections. */
const READ_FRAMES = `(async () => {
  let received = 0, dropped = 0, decoded = 0;
  for (const pc of [...(window.__soakConnections ?? [])]) {
    if (pc.connectionState === 'closed') { window.__soakConnections.delete(pc); continue; }
    const report = await pc.getStats();
    report.forEach((stat) => {
      if (stat.type !== 'inbound-rtp' || (stat.kind ?? stat.mediaType) !== 'video') return;
      received += stat.framesReceived ?? 0;
      dropped += stat.framesDropped ?? 0;
      decoded += stat.framesDecoded ?? 0;
    });
  }
  return { received, dropped, decoded };
})()`;

async function pageMetrics(app) {
  const { metrics } = await app.session.send('Performance.getMetrics');
  const value = (name) => metrics.find((metric) => metric.name === name)?.value ?? 0;
  return { heap: value('JSHeapUsedSize') / 1_048_576, nodes: value('Nodes'), listeners: value('JSEventListeners') };
}

/** One chat line from the page's session tab, typed and sent as a person would. */
function sendChat(app, tab, text) {
  return app.evaluate(`(() => {
    const root = document.querySelector(${JSON.stringify(tab)});
    const show = root?.querySelector('button[aria-label="Show Chat"]');
    if (show) show.click();
    const input = root?.querySelector('[data-testid="chat-input"]');
    if (!input) return false;
    input.value = ${JSON.stringify(text)};
    input.dispatchEvent(new Event('input', { bubbles: true }));
    input.form.requestSubmit();
    return true;
  })()`, { userGesture: true });
}

// ---- figures -------------------------------------------------------------------

/** Least-squares slope of y over x. */
function slope(points) {
  const n = points.length;
  if (n < 2) return NaN;
  const mx = points.reduce((sum, [x]) => sum + x, 0) / n;
  const my = points.reduce((sum, [, y]) => sum + y, 0) / n;
  let num = 0;
  let den = 0;
  for (const [x, y] of points) {
    num += (x - mx) * (y - my);
    den += (x - mx) ** 2;
  }
  return den === 0 ? NaN : num / den;
}

const fmt = (value, digits = 1) => (Number.isFinite(value) ? value.toFixed(digits) : 'n/a');
const signed = (value, digits = 1) => (value >= 0 ? '+' : '') + fmt(value, digits);
const droppedShare = (from, to) => {
  const received = to.received - from.received;
  return received > 0 ? (100 * (to.dropped - from.dropped)) / received : NaN;
};

// ---- the run -------------------------------------------------------------------

exitIfMissing('soak', await missing(), { code: 0 });

let pair;
let host;
let viewer;
let painter;
try {
  pair = await startPair({ width: WIDTH, height: HEIGHT, hostScript: KEEP_PEER_CONNECTIONS, viewerScript: KEEP_PEER_CONNECTIONS });
  ({ host, viewer } = pair);
  for (const app of [host, viewer]) await app.session.send('Performance.enable');
  painter = spawn(PYTHON, [path.join(here, 'painter.py')], { env: { ...process.env, DISPLAY: pair.xvfb.display }, stdio: 'ignore' });
  const { incoming: hostTab, viewerTab } = await openControlSession(pair);
  const instances = { host, viewer };

  const t0 = Date.now();
  const minutes = () => (Date.now() - t0) / 60_000;
  const samples = [];
  // Set from the Record click until the recording is stored: the recorder's buffers are
  // in the samples taken meanwhile, and the summary also fits the run without them.
  let recordingNow = false;
  async function sample(label = '') {
    const at = minutes();
    const entry = { at, label, recording: recordingNow };
    for (const [name, app] of Object.entries(instances)) {
      entry[name] = { ...instanceMemory(app.proc.pid), ...(await pageMetrics(app)) };
    }
    entry.frames = await viewer.evaluate(READ_FRAMES);
    return entry;
  }
  const line = (entry) => {
    const part = (m) =>
      `PSS ${fmt(m.pss).padStart(6)} RSS ${fmt(m.rss).padStart(6)} anon ${fmt(m.anon).padStart(6)} (${m.processes} procs, anon by kind: ${Object.entries(m.byKind)
        .map(([kind, mb]) => `${kind} ${fmt(mb, 0)}`)
        .join(', ')}) heap ${fmt(m.heap)} nodes ${m.nodes} listeners ${m.listeners}`;
    const previous = samples.at(-1);
    const dropped = previous ? droppedShare(previous.frames, entry.frames) : NaN;
    const label = entry.label || (entry.at < WARMUP_MINUTES ? 'warm-up' : '');
    console.log(`${fmt(entry.at, 2).padStart(6)} min ${label.padEnd(16)} frames ${entry.frames.received} dropped ${fmt(dropped)} %`);
    console.log(`    host   ${part(entry.host)}`);
    console.log(`    viewer ${part(entry.viewer)}`);
  };

  console.log(`soak: ${MINUTES} min after ${WARMUP_MINUTES} min of warm-up, two native instances on one ${WIDTH} x ${HEIGHT} Xvfb, chat every ${CHAT_EVERY_MS / 1000} s, ` +
    `${RECORDINGS} recordings of ${RECORDING_MS / 1000} s on the viewer${WARMUP_RECORDING ? ' (and one in the warm-up)' : ''}; memory in MB (PSS, RSS and resident anonymous memory summed over every process)`);

  let running = true;
  const chat = (async () => {
    let n = 0;
    while (running) {
      const from = n % 2 === 0 ? [viewer, viewerTab] : [host, hostTab];
      await sendChat(from[0], from[1], `line ${n} at ${fmt(minutes(), 2)} min: the quick brown fox jumps over the lazy dog`).catch(() => false);
      n++;
      await sleep(CHAT_EVERY_MS);
    }
    return n;
  })();

  const regular = (async () => {
    while (running) {
      const entry = await sample();
      line(entry);
      samples.push(entry);
      const next = t0 + samples.length * SAMPLE_EVERY_MS;
      while (running && Date.now() < next) await sleep(Math.min(500, next - Date.now()));
    }
  })();

  // Recordings spread evenly over the measured run (the three of an 8-minute one at 2, 4
  // and 6 minutes), after the warm-up's.
  const measuredFrom = t0 + WARMUP_MS;
  const endAt = measuredFrom + RUN_MS;
  const schedule = [];
  if (WARMUP_RECORDING) schedule.push({ k: 'w', startAt: t0 + WARMUP_MS / 3 });
  for (let k = 1; k <= RECORDINGS; k++) schedule.push({ k, startAt: measuredFrom + (k * RUN_MS) / (RECORDINGS + 1) });
  const recordings = [];
  for (const { k, startAt } of schedule) {
    while (Date.now() < startAt) await sleep(250);
    const before = await sample(`before rec ${k}`);
    line(before);
    recordingNow = true;
    await waitFor(() => viewer.clickButton(viewerTab, 'Record'), 'the Record button', 10_000, 200);
    await sleep(RECORDING_MS);
    const during = await viewer.evaluate(READ_FRAMES);
    await waitFor(() => viewer.clickButton(viewerTab, 'Stop Recording'), 'the Stop Recording button', 10_000, 200);
    // Stored once the Record button is back.
    await waitFor(
      () => viewer.evaluate(`[...document.querySelectorAll(${JSON.stringify(`${viewerTab} button`)})].some((b) => b.textContent.trim() === 'Record')`),
      'the recording to be stored',
      120_000,
      100,
    );
    const storedAt = minutes();
    recordingNow = false;
    await sleep(SETTLE_MS);
    const after = await sample(`30 s after rec ${k}`);
    line(after);
    let collected = null;
    if (GC_PROBE) {
      await viewer.session.send('HeapProfiler.collectGarbage');
      await sleep(5_000);
      collected = await sample(`gc after rec ${k}`);
      line(collected);
    }
    recordings.push({ k, before, during, storedAt, after, collected });
  }

  while (Date.now() < endAt) await sleep(250);
  running = false;
  await regular;
  const lines = await chat;
  const last = await sample('end');
  line(last);
  samples.push(last);

  console.log('');
  // The regular sample at the end of the warm-up opens the measured run.
  const measured = samples.filter((s) => s.at >= WARMUP_MINUTES - 0.01);
  const end = measured.at(-1).at;
  console.log(`summary over the ${fmt(end - measured[0].at, 1)} min after the warm-up, ${measured.length} samples, ${lines} chat lines in the whole session:`);
  // Whether growth levels off is read from the samples between recordings: one taken
  // while a recording ran holds its buffers, which would tilt a short fit either way.
  const half = measured.filter((s) => s.at >= (measured[0].at + end) / 2 && !s.recording);
  const slopes = (points, name) => MEASURES.map(([key, label]) => `${label} ${signed(slope(points.map((s) => [s.at, s[name][key]])), 2)}`).join(', ');
  for (const name of Object.keys(instances)) {
    const first = measured[0][name];
    console.log(`  ${name.padEnd(6)} slope in MB/min ${slopes(measured, name)}  (goal < 2); over the second half, outside the recordings ${slopes(half, name)}`);
    const between = measured.filter((s) => !s.recording);
    if (between.length < measured.length) {
      console.log(`         outside the recordings (${measured.length - between.length} samples taken while one ran left out): ${slopes(between, name)}`);
    }
    if (WARMUP_MINUTES > 0) console.log(`         from the session's start, warm-up included: ${slopes(samples, name)}`);
    console.log(
      `         ${MEASURES.map(([key, label]) => `${label} ${fmt(first[key])} -> ${fmt(last[name][key])}`).join(', ')} MB;` +
        ` heap ${fmt(first.heap)} -> ${fmt(last[name].heap)} MB, nodes ${first.nodes} -> ${last[name].nodes}`,
    );
  }
  console.log('  viewer level around each recording (goal: back within 10 MB 30 s after it is stored):');
  const change = (from, to) => MEASURES.map(([key, label]) => `${label} ${fmt(from.viewer[key])} -> ${fmt(to.viewer[key])} (${signed(to.viewer[key] - from.viewer[key])})`).join(', ');
  for (const { k, before, during, storedAt, after, collected } of recordings) {
    console.log(`    rec ${k} at ${fmt(before.at, 2)} min, stored at ${fmt(storedAt, 2)} min: ${change(before, after)}; frames dropped while recording ${fmt(droppedShare(before.frames, during))} %`);
    if (collected) console.log(`      after a forced collection: ${change(before, collected)}`);
  }
  console.log(`  frames dropped on the viewer after the warm-up: ${fmt(droppedShare(measured[0].frames, last.frames))} % of ${last.frames.received - measured[0].frames.received} received`);
  // Read after the last sample, as playing them back takes memory of its own.
  console.log('  recordings in the viewer\'s library (size, duration, picture after seeking to the middle):');
  for (const { bytes, duration, picture } of await viewer.evaluate(READ_RECORDINGS)) {
    console.log(`    ${fmt(bytes / 1_048_576)} MB, ${fmt(duration)} s, ${picture}`);
  }
} catch (error) {
  console.log(`bench/soak: failed: ${error?.stack ?? error}`);
  if (viewer) console.log(`viewer stderr (tail):\n${viewer.stderr.split('\n').slice(-20).join('\n')}`);
  process.exitCode = 1;
} finally {
  if (painter) await stopProcess(painter);
  if (pair) await pair.stop();
}
