#!/usr/bin/env node
// Latency of the whole native path, step by step: two Orvanta instances on one private
// Xvfb display, the real signaling server on loopback, the viewer controlling the host
// that shares its screen. Both ends share this machine's cores, as they would on a
// desk with two computers only in the network between them.
//
// The picture: the benchmark's own small X window (xprobe.py) changes colour; the
// viewer's page watches the region of the remote video where the window is, frame by
// frame (requestVideoFrameCallback), and notes when the colour arrived and was shown.
//   glass to glass          X server drew the colour -> the frame with it is shown
//   change -> received      ... -> the last packet of that frame was received
//   jitter buffer           the receiver's own average hold (getStats)
// The pointer: paced moves dispatched over the viewer's video, followed to the host's
// page (a listener on the data channels) and to the X server (an X RECORD context of
// the benchmark's own, which sees the event with the server's time).
//   viewer handler -> host page        the move's frame arrives in the host's page
//   host page -> X event               the host's bridge, injector and XTest
// Reference, the same run and connection: a raw text frame on the control channel,
// viewer -> host page. CPU of each process (with its helper processes) per phase.
//
//   node bench/latency/run.mjs [--size 1920x1080|2560x1440|both] [--flips N] [--moves N]
//                              [--codec VP8|VP9|H264|AV1]
// needs ORVANTA_APP (or the default build) and ORVANTA_SIGNAL_BIN.
import { spawn } from 'node:child_process';
import os from 'node:os';
import path from 'node:path';
import readline from 'node:readline';
import { fileURLToPath } from 'node:url';
import { parseArgs } from 'node:util';
import { run, sleep, stopProcess, waitFor } from '../../tests/integration/harness.mjs';
import { missingForPair, openControlSession, startPair, videoBox } from '../../tests/fullstack/session.mjs';
import { grid, pictureOf, screenOf, windowBox } from '../../tests/fullstack/pointer.mjs';
import { hostScript, viewerScript, watchGlass, statsOf } from './pages.mjs';
import { exitIfMissing, quantile, runMoves, runRaw } from '../support.mjs';
import { cpuSeconds, processTree } from './cpu.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const PYTHON = '/usr/bin/python3';

const { values: options } = parseArgs({
  options: {
    size: { type: 'string', default: 'both' },
    flips: { type: 'string', default: '60' },
    moves: { type: 'string', default: '300' },
    codec: { type: 'string' },
  },
});
const SIZES = { '1920x1080': [1920, 1080], '2560x1440': [2560, 1440] };
const sizes = options.size === 'both' ? Object.values(SIZES) : [SIZES[options.size]];
if (sizes.some((s) => !s)) {
  console.error(`bench/latency: --size is 1920x1080, 2560x1440 or both, not ${options.size}`);
  process.exit(2);
}
const FLIPS = Number(options.flips);
const MOVES = Number(options.moves);
const WARM_UP = 20;
const MOVE_PACE_MS = 25;
const COLOURS = ['ff0000', '00ff00', '0000ff'];
const GLASS = 160;

/** The benchmark's X window and recorder; `lines` are its reports in arrival order. */
async function startProbe(display) {
  const proc = spawn(PYTHON, [path.join(here, 'xprobe.py')], {
    env: { ...process.env, DISPLAY: display },
    stdio: ['pipe', 'pipe', 'inherit'],
  });
  const lines = [];
  readline.createInterface({ input: proc.stdout }).on('line', (line) => lines.push(JSON.parse(line)));
  await waitFor(() => lines.some((l) => l.ready), 'the X probe', 10_000);
  const waitLine = (test, what) => waitFor(() => lines.find(test), what, 10_000, 5);
  return {
    proc,
    lines,
    async window(x, y, size) {
      proc.stdin.write(`window ${x} ${y} ${size}\n`);
      await waitLine((l) => l.window, 'the probe window');
    },
    async flip(colour) {
      const before = lines.length;
      proc.stdin.write(`flip ${colour}\n`);
      return (await waitFor(() => lines.slice(before).find((l) => l.flip === colour), 'the flip', 10_000, 2)).at;
    },
    motions: () => lines.filter((l) => l.event === 'motion'),
    async stop() {
      proc.stdin.end('quit\n');
      await stopProcess(proc);
    },
  };
}

function summary(values) {
  const sorted = values.filter((v) => Number.isFinite(v)).sort((a, b) => a - b);
  if (sorted.length === 0) return null;
  return { n: sorted.length, p50: quantile(sorted, 0.5), p95: quantile(sorted, 0.95), p99: quantile(sorted, 0.99) };
}
const fmt = (ms) => (ms === undefined || ms === null ? '-' : `${ms.toFixed(1)}`.padStart(7));
function row(label, values) {
  const s = summary(values);
  const cells = s ? [fmt(s.p50), fmt(s.p95), fmt(s.p99), String(s.n).padStart(5)] : ['      -', '      -', '      -', '    0'];
  console.log(`  ${label.padEnd(52)} ${cells.join('  ')}`);
  return s;
}

/** Moves targets on the bare root window: screen pixels outside the windows, with the viewer's client position. */
function moveTargets(picture, geometry, boxes) {
  const free = (x, y) => boxes.every((w) => x < w.left - 8 || x >= w.right + 8 || y < w.top - 8 || y >= w.bottom + 8);
  const found = [];
  const seen = new Set();
  for (let gy = 20; gy <= 1060; gy += 23) {
    for (let gx = 20; gx <= 1900; gx += 37) {
      const cx = picture.left + (gx * picture.width) / 1920;
      const cy = picture.top + (gy * picture.height) / 1080;
      const mapped = screenOf(grid(picture, cx, cy), geometry);
      const key = `${mapped.x},${mapped.y}`;
      if (free(mapped.x, mapped.y) && !seen.has(key)) {
        seen.add(key);
        found.push({ cx, cy, grid: grid(picture, cx, cy), mapped });
      }
    }
  }
  return found;
}

/** Pairs each sent item with the first later record that matches it, in order. */
function follow(sent, records, matches) {
  const out = [];
  let from = 0;
  for (const item of sent) {
    let i = from;
    while (i < records.length && !matches(item, records[i])) i++;
    if (i === records.length) {
      out.push(null);
      continue;
    }
    out.push(records[i]);
    from = i + 1;
  }
  return out;
}

async function measure([width, height]) {
  const pair = await startPair({ width, height, hostScript: hostScript(options.codec), viewerScript: viewerScript() });
  const { xvfb, server, host, viewer } = pair;
  let probe;
  try {
    probe = await startProbe(xvfb.display);
    const top = Math.round(height * 0.55);
    const x = async (...args) => {
      const { code, stderr } = await run('xdotool', args, { env: { ...process.env, DISPLAY: xvfb.display } });
      if (code !== 0) throw new Error(`xdotool ${args.join(' ')}: ${stderr}`);
    };
    // The windows one over the other along the top (the viewer's in front, for a large
    // picture); the glass and the pointer's targets below them.
    for (const app of [host, viewer]) {
      const id = await app.windowId();
      await x('windowsize', id, String(width - 20), String(top - 40));
      await x('windowmove', id, '0', '0');
      await x('windowraise', id);
    }
    const glass = { x: 60, y: top + 40 };
    await probe.window(glass.x, glass.y, GLASS);

    const { videoId } = await openControlSession(pair);
    const answer = await host.invoke('screen_geometry', {});
    const geometry = answer.ok ? answer.value : { x: 0, y: 0, width, height };

    // Let the picture settle before anything is timed.
    await sleep(3000);
    const video = await viewer.evaluate(`(() => { const v = document.getElementById(${JSON.stringify(videoId)}); return [v.videoWidth, v.videoHeight]; })()`);
    const scale = video[0] / geometry.width;
    const inner = { x: (glass.x + GLASS / 4) * scale, y: (glass.y + GLASS / 4) * scale, w: (GLASS / 2) * scale, h: (GLASS / 2) * scale };
    await viewer.evaluate(`(${watchGlass})(${JSON.stringify({ videoId, rect: inner })})`);

    const processes = () => ({
      'host (all its processes)': processTree(host.proc.pid),
      'viewer (all its processes)': processTree(viewer.proc.pid),
      'signaling server': [server.pid],
      Xvfb: [xvfb.proc.pid],
      'X probe': [probe.proc.pid],
    });
    const cpuPhase = async (run) => {
      const groups = processes();
      const before = Object.fromEntries(Object.entries(groups).map(([k, pids]) => [k, cpuSeconds(pids)]));
      const started = performance.now();
      const value = await run();
      const seconds = (performance.now() - started) / 1000;
      const share = Object.fromEntries(
        Object.entries(groups).map(([k, pids]) => [k, (100 * (cpuSeconds(pids) - before[k])) / seconds]),
      );
      return { value, share, seconds };
    };

    // The picture.
    const statsBefore = { host: await host.evaluate(`(${statsOf})()`), viewer: await viewer.evaluate(`(${statsOf})()`) };
    const picture = await cpuPhase(async () => {
      const flips = [];
      await probe.flip(COLOURS[COLOURS.length - 1]);
      await sleep(600);
      for (let i = 0; i < FLIPS; i++) {
        const colour = COLOURS[i % COLOURS.length];
        flips.push({ colour, at: await probe.flip(colour) });
        await sleep(300 + Math.random() * 200);
      }
      await sleep(1000);
      return flips;
    });
    const statsAfter = { host: await host.evaluate(`(${statsOf})()`), viewer: await viewer.evaluate(`(${statsOf})()`) };
    const changes = await viewer.evaluate('window.__bench.changes');
    const shown = follow(picture.value, changes, (flip, change) => change.colour === flip.colour && change.now >= flip.at);

    // The pointer.
    const box = await videoBox(viewer, videoId);
    const boxes = [await windowBox(host), await windowBox(viewer), { left: glass.x, top: glass.y, right: glass.x + GLASS, bottom: glass.y + GLASS }];
    const targets = moveTargets(pictureOf(box, box.videoWidth, box.videoHeight), geometry, boxes);
    if (targets.length < 10) throw new Error(`only ${targets.length} pointer targets outside the windows`);
    const plan = Array.from({ length: WARM_UP + MOVES }, (_, i) => targets[(i * 7) % targets.length]);
    const motionsBefore = probe.motions().length;
    const pointer = await cpuPhase(async () => {
      const sent = await viewer.evaluate(`(${runMoves})(${JSON.stringify({ videoId, points: plan.map((p) => [p.cx, p.cy]), pace: MOVE_PACE_MS })})`);
      await waitFor(() => probe.motions().length - motionsBefore >= plan.length, 'the moves on the X display', 10_000, 50).catch(() => null);
      await sleep(300);
      return sent;
    });
    const frames = await host.evaluate('window.__bench.frames.filter((f) => f.x !== undefined)');
    const motions = probe.motions().slice(motionsBefore);
    // The viewer maps each move itself and sends at most about one a frame: each move it
    // sent counts from the newest pointer event before it, and is followed by its
    // position to the host's page and the X server.
    const dispatched = pointer.value;
    const sentMoves = (await viewer.evaluate('window.__bench.moves')).filter((m) => m.at >= dispatched[0]).map((m) => {
      let i = 0;
      while (i + 1 < dispatched.length && dispatched[i + 1] <= m.at) i++;
      return { ...m, at: dispatched[i], index: i };
    });
    const hostFrames = follow(sentMoves, frames, (move, frame) => frame.x === move.x && frame.y === move.y && frame.at >= move.at);
    const xEvents = follow(hostFrames, motions, (frame, m) => {
      if (!frame) return false;
      const at = screenOf(frame, geometry);
      return m.x === at.x && m.y === at.y;
    });

    // The reference: raw frames on the control channel, paced the same.
    const rawSent = await viewer.evaluate(`(${runRaw})(${JSON.stringify({ count: WARM_UP + MOVES, pace: MOVE_PACE_MS })})`);
    await host.evaluate(`new Promise((resolve) => { const t = Date.now(); const poll = () => window.__bench.frames.filter((f) => f.raw !== undefined).length >= ${WARM_UP + MOVES} || Date.now() - t > 20000 ? resolve(true) : setTimeout(poll, 50); poll(); })`);
    const raw = await host.evaluate('window.__bench.frames.filter((f) => f.raw !== undefined)');
    const rawAt = new Map(raw.map((f) => [f.raw, f.at]));

    // Figures.
    const codec = statsAfter.host.codec ?? '?';
    console.log(`\nlatency, full native path: host screen ${width} x ${height}, sent ${statsAfter.host.frameWidth ?? '?'} x ${statsAfter.host.frameHeight ?? '?'} ${codec}, ${FLIPS} colour changes, ${MOVES} pointer moves one every ${MOVE_PACE_MS} ms (after ${WARM_UP} warm-up)`);
    console.log(`  ${'step (ms)'.padEnd(52)} ${['    p50', '    p95', '    p99', '    n'].join('  ')}`);
    const glassToGlass = row('glass to glass: X draws -> viewer shows the frame', picture.value.map((f, i) => shown[i] && shown[i].expected - f.at));
    row('  change -> last packet of the frame received', picture.value.map((f, i) => shown[i]?.received && shown[i].received - f.at));
    row('  frame received -> shown', shown.map((s) => s?.received && s.expected - s.received));
    const delta = (side, key) => (statsAfter[side][key] ?? NaN) - (statsBefore[side][key] ?? NaN);
    const jitter = (1000 * delta('viewer', 'jitterBufferDelay')) / delta('viewer', 'jitterBufferEmittedCount');
    const encode = (1000 * delta('host', 'totalEncodeTime')) / delta('host', 'framesEncoded');
    const decode = (1000 * delta('viewer', 'totalDecodeTime')) / delta('viewer', 'framesDecoded');
    console.log(`  ${'  jitter buffer, average (getStats)'.padEnd(52)} ${fmt(jitter)}`);
    console.log(`  ${'  encode per frame on the host, average (getStats)'.padEnd(52)} ${fmt(encode)}`);
    console.log(`  ${'  decode per frame on the viewer, average (getStats)'.padEnd(52)} ${fmt(decode)}`);
    const pacer = (1000 * delta('host', 'totalPacketSendDelay')) / delta('host', 'packetsSent');
    console.log(`  ${'  packet held by the host pacer, average (getStats)'.padEnd(52)} ${fmt(pacer)}`);
    const kbps = (bits) => (bits ? `${(bits / 1000).toFixed(0)} kbit/s` : '?');
    console.log(`  sent ${kbps((8 * delta('host', 'bytesSent')) / picture.seconds)}, encoder target ${kbps(statsAfter.host.targetBitrate)}, estimate of the path ${kbps(statsAfter.host.availableOutgoingBitrate)}`);
    const warm = sentMoves.findIndex((m) => m.index >= WARM_UP);
    const moves = sentMoves.slice(warm);
    const frameOf = hostFrames.slice(warm);
    const xOf = xEvents.slice(warm);
    row('viewer handler -> host page receives the move', moves.map((m, i) => frameOf[i] && frameOf[i].at - m.at));
    const hostToX = row('host page -> X server generates the event', moves.map((m, i) => frameOf[i] && xOf[i] && xOf[i].at - frameOf[i].at));
    row('viewer handler -> X event (whole input path)', moves.map((m, i) => xOf[i] && xOf[i].at - m.at));
    const reference = row('reference: raw control-channel frame, viewer -> host', rawSent.slice(WARM_UP).map((at, i) => rawAt.has(WARM_UP + i) ? rawAt.get(WARM_UP + i) - at : NaN));
    const lostMoves = xOf.filter((e, i) => frameOf[i] && !e).length;
    const via = {};
    for (const frame of frames) via[frame.via] = (via[frame.via] ?? 0) + 1;
    console.log(`  moves arrived on: ${Object.entries(via).map(([label, n]) => `${label} ${n}`).join(', ')}`);
    console.log(`  of ${MOVES} pointer events the viewer sent ${moves.length} moves; ${frameOf.filter((f) => !f).length} of them did not reach the host's page; ${lostMoves} have no X event of their own (superseded on the host)`);
    console.log(`  host's screen sender: ${statsAfter.host.sender ?? '?'}; viewer's receiver: ${statsAfter.viewer.receiver ?? '?'}; load average ${os.loadavg()[0].toFixed(1)}`);
    console.log(`  frames: ${delta('host', 'framesEncoded')} encoded, ${delta('viewer', 'framesDecoded')} decoded, ${delta('viewer', 'framesDropped') || 0} dropped on the viewer; quality limited by: ${statsAfter.host.qualityLimitationReason ?? '?'}`);
    for (const [label, phase] of [['picture phase', picture], ['pointer phase', pointer]]) {
      const shares = Object.entries(phase.share).map(([k, v]) => `${k} ${v.toFixed(0)}%`).join(', ');
      console.log(`  CPU, ${label} (${phase.seconds.toFixed(0)} s, % of one core): ${shares}`);
    }
    if (glassToGlass && reference) console.log(`  ratio glass-to-glass p50 / raw frame p50: ${(glassToGlass.p50 / reference.p50).toFixed(1)}; host page -> X p99: ${hostToX ? hostToX.p99.toFixed(1) : '-'} ms`);
  } finally {
    await probe?.stop();
    await pair.stop();
  }
}

exitIfMissing('latency', missingForPair([PYTHON]));
for (const size of sizes) await measure(size);
