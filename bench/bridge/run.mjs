#!/usr/bin/env node
// Command bridge figures, from the real application under a private Xvfb:
//
//  1. Round trip page -> native -> page of `mouse_move` with the input backend
//     disabled (ORVANTA_INPUT_BACKEND=none): median and p99 over 10,000 sequential
//     invocations, measured in the page, median of ROUNDS rounds. The reference in
//     the same run is an unknown command name: the same transport both ways with no
//     decoding or command behind it.
//  2. Cold start to the dashboard's first paint: from spawning the process to the
//     page's first contentful paint (the frame with the dashboard); median of
//     STARTS starts with a fresh profile folder each (a first launch) and of STARTS
//     with the profile of the previous start (later launches). The reference,
//     started in turn with the application, is a bare QWebEngineView showing the
//     same built page from disk (bench/bridge/qt_reference.cpp): what Qt WebEngine
//     itself costs for this page on this machine and display.
//
// Goals: round trip p99 under 1 ms; the dashboard's first paint within 1.1 x the
// reference's. Prints figures and never fails on them.
//
//   ORVANTA_APP=build/src/app/orvanta ORVANTA_QT_REFERENCE=build/bench/bridge/orvanta-qt-reference \
//     ORVANTA_UI_DIST=ui/dist node bench/bridge/run.mjs
import { APP_PATH, startApp, startXvfb, tempDir } from '../../tests/integration/harness.mjs';
import fs from 'node:fs';
import path from 'node:path';
import { median } from '../support.mjs';

const INVOCATIONS = Number(process.env.INVOCATIONS ?? 10000);
const ROUNDS = Number(process.env.ROUNDS ?? 3);
const WARM_UP = 500;
const STARTS = Number(process.env.STARTS ?? 5);
const REFERENCE = process.env.ORVANTA_QT_REFERENCE || path.resolve(path.dirname(APP_PATH), '../../bench/bridge/orvanta-qt-reference');
const UI_DIST = path.resolve(process.env.ORVANTA_UI_DIST || 'ui/dist');
const GOAL_RATIO = 1.1;

if (!fs.existsSync(APP_PATH)) {
  console.error(`bench/bridge: no application at ${APP_PATH} (build it, or set ORVANTA_APP)`);
  process.exit(2);
}

const ms = (value) => `${value.toFixed(3)} ms`;

/** Runs `count` sequential invocations in the page; returns median, p99 and max in ms. */
function roundTrip(app, command, args, count) {
  return app.evaluate(`(async () => {
    const bridge = window.nativeBridge;
    const args = ${JSON.stringify(args)};
    const times = new Float64Array(${count});
    for (let i = 0; i < ${count}; i++) {
      const started = performance.now();
      try { await bridge.invoke(${JSON.stringify(command)}, args); } catch (error) { /* the reference fails by design */ }
      times[i] = performance.now() - started;
    }
    times.sort();
    const at = (q) => times[Math.min(times.length - 1, Math.ceil(q * times.length) - 1)];
    return { median: at(0.5), p99: at(0.99), max: times[times.length - 1] };
  })()`);
}

async function benchRoundTrip(xvfb) {
  const app = await startApp({ display: xvfb.display, env: { ORVANTA_INPUT_BACKEND: 'none' } });
  try {
    await roundTrip(app, 'mouse_move', { x: 10, y: 20 }, WARM_UP);
    const move = [];
    const reference = [];
    for (let round = 0; round < ROUNDS; round++) {
      move.push(await roundTrip(app, 'mouse_move', { x: 640, y: 400 }, INVOCATIONS));
      reference.push(await roundTrip(app, 'no_such_command', { x: 640, y: 400 }, INVOCATIONS));
    }
    const summary = (runs) => ({
      median: median(runs.map((r) => r.median)),
      p99: median(runs.map((r) => r.p99)),
      max: Math.max(...runs.map((r) => r.max)),
    });
    return { move: summary(move), reference: summary(reference) };
  } finally {
    await app.stop();
  }
}

/** Spawn to the page's first contentful paint (ms) of one start. */
async function coldStart(xvfb, options) {
  const spawnedAt = Date.now();
  const app = await startApp({ display: xvfb.display, ...options });
  try {
    const paint = await app.evaluate(`new Promise((resolve) => {
      const read = () => {
        const first = performance.getEntriesByType('paint').find((e) => e.name === 'first-contentful-paint');
        if (first) resolve({ origin: performance.timeOrigin, firstPaint: first.startTime });
        else setTimeout(read, 20);
      };
      read();
    })`);
    return { toNavigation: paint.origin - spawnedAt, toFirstPaint: paint.origin + paint.firstPaint - spawnedAt };
  } finally {
    await app.stop();
  }
}

async function benchColdStart(xvfb) {
  const fresh = [];
  const kept = [];
  const reference = [];
  const keptProfile = tempDir('orvanta-bench-profile-');
  await coldStart(xvfb, { profileDir: keptProfile }); // creates the kept profile
  for (let i = 0; i < STARTS; i++) {
    fresh.push(await coldStart(xvfb, { profileDir: tempDir('orvanta-bench-profile-') }));
    kept.push(await coldStart(xvfb, { profileDir: keptProfile }));
    if (fs.existsSync(REFERENCE)) {
      reference.push(await coldStart(xvfb, { binary: REFERENCE, args: [UI_DIST], pagePrefix: 'reference://localhost/' }));
    }
  }
  return { fresh, kept, reference };
}

const xvfb = await startXvfb({ width: 1920, height: 1080 });
try {
  console.log(`bench/bridge: ${APP_PATH}`);
  const rt = await benchRoundTrip(xvfb);
  console.log(`\nBridge round trip, page -> native -> page, ${INVOCATIONS} sequential invocations x ${ROUNDS} rounds (median of rounds)`);
  console.log(`  mouse_move (input backend none)   median ${ms(rt.move.median)}   p99 ${ms(rt.move.p99)}   max ${ms(rt.move.max)}`);
  console.log(`  reference: unknown command         median ${ms(rt.reference.median)}   p99 ${ms(rt.reference.p99)}   max ${ms(rt.reference.max)}`);
  console.log(`  ratio mouse_move / reference       median ${(rt.move.median / rt.reference.median).toFixed(2)}   p99 ${(rt.move.p99 / rt.reference.p99).toFixed(2)}`);
  console.log(`  goal: p99 under 1 ms -> ${rt.move.p99 < 1 ? 'met' : 'NOT met'}`);

  const starts = await benchColdStart(xvfb);
  console.log(`\nCold start, spawn -> the dashboard's first contentful paint, ${STARTS} starts each (median, min-max)`);
  const line = (label, runs) => {
    const paint = runs.map((r) => r.toFirstPaint);
    const nav = runs.map((r) => r.toNavigation);
    console.log(`  ${label.padEnd(36)} ${median(paint).toFixed(0).padStart(5)} ms  (${Math.min(...paint).toFixed(0)}-${Math.max(...paint).toFixed(0)})   navigation starts at ${median(nav).toFixed(0)} ms`);
    return median(paint);
  };
  const freshPaint = line('application, fresh profile', starts.fresh);
  const keptPaint = line('application, existing profile', starts.kept);
  if (starts.reference.length) {
    const referencePaint = line('reference: bare view, same page', starts.reference);
    const fresh = freshPaint / referencePaint;
    const kept = keptPaint / referencePaint;
    console.log(`  ratio application / reference         fresh ${fresh.toFixed(2)}   existing ${kept.toFixed(2)}`);
    console.log(`  goal: within ${GOAL_RATIO} x the reference -> ${kept <= GOAL_RATIO ? 'met' : 'NOT met'} (existing profile), ${fresh <= GOAL_RATIO ? 'met' : 'NOT met'} (fresh)`);
  } else {
    console.log(`  (reference not built: ${REFERENCE})`);
  }
} finally {
  await xvfb.stop();
}
