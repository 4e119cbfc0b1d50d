#!/usr/bin/env node
// Input latency of remote control: from the viewer's pointer-move event over the remote
// video until the host's command bridge is invoked with `mouse_move`. Two browser
// contexts (viewer and host), the built front end, the real signaling server, WebRTC on
// loopback; the host's bridge is a stand-in that stamps each invocation.
//
// Reference, measured in the same run over the same connection: a raw text frame of the
// same kind sent on the control channel and stamped by a plain listener on arrival, so
// the ratio shows what the front end adds to the channel itself.
//
// The viewer's events are dispatched on the video element from inside the page, paced
// PACE_MS apart, so that the figure is one move's path and not a queue; both pages
// stamp with performance.timeOrigin + performance.now() (one machine, one clock). The
// viewer sends at most one move a display frame, the newest position, numbered, on the
// pointer channel: each bridge call is matched to its move by that number and timed
// from the newest event before the move was sent.
//
//   ORVANTA_SIGNAL_BIN=build/server/orvanta-signal node bench/input-latency/run.mjs [moves]
import { askAndAccept, missingPrerequisite, startRig } from '../../tests/e2e/harness.mjs';
import { exitIfMissing, runMoves, runRaw, spread } from '../support.mjs';

const MOVES = Number(process.argv[2] ?? process.env.MOVES ?? 1000);
const PACE_MS = Number(process.env.PACE_MS ?? 25);
const WARM_UP = 50;

exitIfMissing('input-latency', missingPrerequisite());

function installHost() {
  const now = () => performance.timeOrigin + performance.now();
  const noop = () => undefined;
  window.__calls = [];
  window.__raw = [];
  // The number of the move being handled: the bridge is invoked while its frame's event runs.
  let moveSeq = null;
  window.nativeBridge = {
    invoke(command) {
      if (command === 'mouse_move') window.__calls.push({ at: now(), seq: moveSeq });
      return Promise.resolve(null);
    },
    listen: async () => noop,
    window: { minimize: noop, toggleMaximize: noop, close: noop, startDragging: noop },
  };
  const Native = window.RTCPeerConnection;
  window.RTCPeerConnection = function (...args) {
    const pc = new Native(...args);
    // Registered before the page's own listeners, so these run first for each frame.
    pc.addEventListener('datachannel', (event) => {
      event.channel.addEventListener('message', (message) => {
        if (typeof message.data !== 'string') return;
        if (message.data.startsWith('{"type":"bench"')) window.__raw.push({ at: now(), seq: JSON.parse(message.data).seq });
        else if (message.data.includes('"action":"mousemove"')) moveSeq = JSON.parse(message.data).seq ?? null;
      });
    });
    return pc;
  };
  window.RTCPeerConnection.prototype = Native.prototype;
}

function installViewer() {
  const Native = window.RTCPeerConnection;
  window.__bench = { control: null, moveSends: [] };
  window.RTCPeerConnection = function (...args) {
    const pc = new Native(...args);
    const create = pc.createDataChannel.bind(pc);
    pc.createDataChannel = (...a) => {
      const channel = create(...a);
      if (channel.label === 'control') window.__bench.control = channel;
      const send = channel.send.bind(channel);
      channel.send = (data) => {
        if (typeof data === 'string' && data.includes('"action":"mousemove"')) {
          window.__bench.moveSends.push({ at: performance.timeOrigin + performance.now(), seq: JSON.parse(data).seq ?? null });
        }
        send(data);
      };
      return channel;
    };
    return pc;
  };
  window.RTCPeerConnection.prototype = Native.prototype;
}

const rig = await startRig();
try {
  const viewer = await rig.device(installViewer);
  const host = await rig.device(installHost);

  // The viewer asks for the session, so it creates the channels; the host accepts and shares.
  await askAndAccept(viewer, host);
  const hostView = host.page.locator(`.tab-views [data-tab-id="incoming-${viewer.address}"]`);
  await hostView.locator('[data-testid="session-lobby"]').waitFor();
  await viewer.page.waitForFunction(() => window.__bench.control?.readyState === 'open', null, { timeout: 30000 });
  await hostView.getByRole('button', { name: 'Give Control' }).click();
  const videoId = `video-${host.address}`;
  await viewer.page.waitForFunction((id) => document.getElementById(id)?.videoWidth > 0, videoId, { timeout: 30000 });

  // Feature path: warm-up, then the measured moves.
  const total = WARM_UP + MOVES;
  const box = await viewer.page.evaluate((id) => document.getElementById(id).getBoundingClientRect().toJSON(), videoId);
  const points = Array.from({ length: total }, (_, i) => [box.left + ((i % 100) + 1) * (box.width / 101), box.top + box.height / 2]);
  const dispatched = await viewer.page.evaluate(runMoves, { videoId, points, pace: PACE_MS });
  // The last position goes out on the next display frame.
  await new Promise((resolve) => setTimeout(resolve, 200));
  const moveSends = await viewer.page.evaluate(() => window.__bench.moveSends);
  const lastSeq = moveSends.at(-1)?.seq;
  await host.page
    .waitForFunction((seq) => window.__calls.some((call) => call.seq === seq), lastSeq, { timeout: 10000 })
    .catch(() => undefined);
  const calls = await host.page.evaluate(() => window.__calls);
  // Moves sent before the host said it reads numbered moves carry no number and are not timed.
  const sentAt = new Map(moveSends.filter((move) => move.seq !== null).map((move) => [move.seq, move.at]));
  const moveLatency = [];
  for (const call of calls) {
    if (call.seq === null || !sentAt.has(call.seq)) continue;
    const event = dispatched.findLastIndex((at) => at <= sentAt.get(call.seq));
    if (event >= WARM_UP) moveLatency.push(call.at - dispatched[event]);
  }

  // Reference path: raw frames on the same channel.
  const sentRaw = await viewer.page.evaluate(runRaw, { count: total, pace: PACE_MS });
  await host.page.waitForFunction((n) => window.__raw.length >= n, total, { timeout: 60000 });
  const raw = await host.page.evaluate(() => window.__raw);
  const rawLatency = sentRaw.slice(WARM_UP).map((at, i) => raw[WARM_UP + i].at - at);

  const m = spread(moveLatency);
  const r = spread(rawLatency);
  const fmt = (ms) => `${ms.toFixed(2)} ms`;
  console.log(
    `input latency: ${MOVES} pointer events on loopback, one every ${PACE_MS} ms (after ${WARM_UP} warm-up); ` +
      `the viewer sent ${moveSends.length} moves, ${calls.length} reached the bridge`,
  );
  console.log(`viewer pointer event -> host mouse_move invocation: median ${fmt(m.median)}, p99 ${fmt(m.p99)} (min ${fmt(m.min)}, max ${fmt(m.max)})`);
  console.log(`reference, raw control-channel frame -> host listener: median ${fmt(r.median)}, p99 ${fmt(r.p99)}`);
  console.log(`ratio (median input / median raw frame): ${(m.median / r.median).toFixed(2)}`);
} finally {
  await rig.close();
}
