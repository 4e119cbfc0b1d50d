#!/usr/bin/env node
// Front-end figures: the built script and style sheet sizes (raw and Brotli), and
// the time from navigation to the first render of the dashboard in Chromium,
// against a static reference page served and loaded the same way.
//
// Usage: node bench/frontend/run.mjs [runs]   (expects ui/dist to be built)
import { readdir, readFile, writeFile, mkdtemp, rm } from 'node:fs/promises';
import { brotliCompressSync, constants } from 'node:zlib';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { createRequire } from 'node:module';
import { median } from '../support.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const root = path.resolve(here, '..', '..');
const require = createRequire(path.join(root, 'tests', 'package.json'));
const harness = await import(path.join(root, 'tests', 'e2e', 'harness.mjs'));
const dist = process.env.ORVANTA_UI_DIST || path.join(root, 'ui', 'dist');
const runs = Number(process.argv[2] || 15);

const kb = (n) => `${(n / 1024).toFixed(1)} KB`;
const brotli = (buffer) =>
  brotliCompressSync(buffer, { params: { [constants.BROTLI_PARAM_QUALITY]: 11, [constants.BROTLI_PARAM_SIZE_HINT]: buffer.length } }).length;

// -- sizes ----------------------------------------------------------------------------
const assets = await readdir(path.join(dist, 'assets'));
const rows = [];
for (const name of assets.sort()) {
  const data = await readFile(path.join(dist, 'assets', name));
  rows.push({ name, raw: data.length, brotli: brotli(data) });
}
const index = await readFile(path.join(dist, 'index.html'));
rows.push({ name: 'index.html', raw: index.length, brotli: brotli(index) });

console.log('Built front end (ui/dist)');
for (const row of rows) console.log(`  ${row.name.padEnd(44)} ${kb(row.raw).padStart(10)} raw ${kb(row.brotli).padStart(10)} brotli`);
const total = (pred) => rows.filter(pred).reduce((sum, row) => ({ raw: sum.raw + row.raw, brotli: sum.brotli + row.brotli }), { raw: 0, brotli: 0 });
const script = total((row) => row.name.endsWith('.js'));
const style = total((row) => row.name.endsWith('.css'));
console.log(`  script total: ${kb(script.raw)} raw, ${kb(script.brotli)} brotli (goal < 250 KB raw; reference design 511,061 bytes raw)`);
console.log(`  style total:  ${kb(style.raw)} raw, ${kb(style.brotli)} brotli (reference design 64,228 bytes raw)`);

// -- first render -------------------------------------------------------------------------
const skip = harness.missingPrerequisite({ needServer: false });
if (skip) {
  console.log(`first render: not measured (${skip})`);
  process.exit(0);
}
// A static page of the same size class as the entry page: the floor of serving,
// parsing and painting one document in this browser.
const refDir = await mkdtemp(path.join(tmpdir(), 'orvanta-bench-'));
await writeFile(
  path.join(refDir, 'index.html'),
  '<!doctype html><html lang="en"><head><meta charset="utf-8"><title>ref</title></head><body><div id="root">Reference</div>' +
    '<script>performance.mark("orvanta:dashboard-rendered")</script></body></html>',
);

const { chromium } = require('playwright-core');
void chromium;
const browser = await harness.launchBrowser();
async function measure(siteUrl) {
  const context = await browser.newContext({ viewport: { width: 960, height: 640 } });
  // No signaling server: the dashboard renders in its "connecting" state at once.
  await context.addInitScript(() => {
    try {
      localStorage.setItem('signalingUrl', 'ws://127.0.0.1:9');
    } catch {}
  });
  const page = await context.newPage();
  await page.goto(siteUrl);
  await page.waitForFunction(() => performance.getEntriesByName('orvanta:dashboard-rendered').length > 0);
  const figures = await page.evaluate(
    () =>
      new Promise((resolve) => {
        requestAnimationFrame(() =>
          setTimeout(() => {
            const mark = performance.getEntriesByName('orvanta:dashboard-rendered')[0].startTime;
            const fcp = performance.getEntriesByName('first-contentful-paint')[0]?.startTime ?? NaN;
            const script = performance.getEntriesByType('resource').find((r) => r.name.endsWith('.js'));
            resolve({ mark, fcp, scriptLoaded: script ? script.responseEnd : NaN });
          }, 50),
        );
      }),
  );
  await context.close();
  return figures;
}

const app = await harness.serveDist(dist);
const ref = await harness.serveDist(refDir);
await measure(app.url); // warm the browser process itself
const load = (await import('node:os')).loadavg()[0];
const appRuns = [];
const refRuns = [];
for (let i = 0; i < runs; i++) {
  appRuns.push(await measure(app.url));
  refRuns.push(await measure(ref.url));
}
await browser.close();
await app.close();
await ref.close();
await rm(refDir, { recursive: true, force: true });

const appMark = median(appRuns.map((r) => r.mark));
const appPaint = median(appRuns.map((r) => r.fcp));
const refPaint = median(refRuns.map((r) => r.fcp));
console.log(`First render in Chromium (median of ${runs} fresh contexts, 960x640)`);
const best = Math.min(...appRuns.map((r) => r.mark));
const execute = median(appRuns.map((r) => r.mark - r.scriptLoaded));
console.log(`  navigation -> dashboard rendered: ${appMark.toFixed(1)} ms median, ${best.toFixed(1)} ms best (goal < 300 ms)`);
console.log(`  script received -> dashboard rendered (run the bundle, build the view): ${execute.toFixed(1)} ms median`);
console.log(`  navigation -> first contentful paint: ${appPaint.toFixed(1)} ms`);
console.log(`  reference static page: inline script ran ${median(refRuns.map((r) => r.mark)).toFixed(1)} ms, first contentful paint ${refPaint.toFixed(1)} ms`);
console.log(`  ratio app paint / reference paint: ${(appPaint / refPaint).toFixed(2)}`);
console.log(`  (machine load average at the start: ${load.toFixed(1)}; figures on a busy machine are noisy)`);
