#!/usr/bin/env node
// File transfer throughput and sender memory between two Chromium instances on
// loopback, each running the built front end, connected through the real signaling
// server and a real WebRTC connection.
//
// In the same run, over the same "file-transfer" data channel pair:
//   transfer  a file of SIZE_MB random bytes chosen in the chat panel, from the start
//             frame leaving the sender until the receiver offers the file as verified:
//             with progress shown on both sides and the SHA-256 computed as the bytes
//             pass on the sender and checked on the receiver, as the product runs;
//   raw       the sender's page blasting SIZE_MB of 16 KiB buffers with the same
//             pacing (the same high- and low-water marks), until the receiver has
//             counted every byte.
// Runs alternate and the medians are printed, with their ratio and the processor time
// both browsers spent on each (where the two cores are the limit, every second of it
// that a transfer adds comes off its speed). The sender runs in a
// browser of its own, so its renderer's resident memory is measured alone: sampled
// during transfers of two file sizes, with the script heap, to show whether memory
// grows with the file size. Prints figures; never fails.
//
//   ORVANTA_SIGNAL_BIN=build/server/orvanta-signal node bench/files/run.mjs [sizeMB] [runs]
import { mkdtemp, rm } from 'node:fs/promises';
import { readFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import {
  askAndAccept,
  launchBrowser,
  missingPrerequisite,
  openApp,
  registerDevice,
  startRig,
  writeRandomFile,
} from '../../tests/e2e/harness.mjs';
import { exitIfMissing, median } from '../support.mjs';

const SIZE_MB = Number(process.argv[2] ?? process.env.SIZE_MB ?? 200);
const RUNS = Number(process.argv[3] ?? process.env.RUNS ?? 3);
const SMALL_MB = Math.max(1, Math.round(SIZE_MB / 4));
// The sender's pacing (ui/src/features/fileTransfer.ts).
const HIGH_WATER = 4 * 1_048_576;
const LOW_WATER = 1_048_576;
const SLICE = 16_384;

exitIfMissing('files', missingPrerequisite(), { code: 0 });

const mb = (bytes) => bytes / 1_048_576;
const fmt = (value, digits = 1) => value.toFixed(digits);

/** Keeps the page's data channels, and stamps the file channel's frames both ways. */
function observeChannels() {
  const Native = window.RTCPeerConnection;
  const now = () => performance.timeOrigin + performance.now();
  window.__channels = [];
  window.__file = { firstSentAt: null, endReceivedAt: null, received: 0 };
  const watch = (channel) => {
    window.__channels.push(channel);
    if (channel.label !== 'file-transfer') return;
    const send = channel.send.bind(channel);
    channel.send = (data) => {
      if (window.__file.firstSentAt === null) window.__file.firstSentAt = now();
      send(data);
    };
    channel.addEventListener('message', (event) => {
      if (typeof event.data !== 'string') {
        window.__file.received += event.data.byteLength;
        if (window.__raw && window.__raw.received < window.__raw.expected) {
          window.__raw.received += event.data.byteLength;
          if (window.__raw.received >= window.__raw.expected) window.__raw.doneAt = now();
        }
      }
    });
  };
  // The end: the receiver offers the file, its digest checked.
  let verified = 0;
  new MutationObserver(() => {
    const count = document.querySelectorAll('[data-testid="file-row"][data-integrity="verified"]').length;
    if (count > verified) window.__file.endReceivedAt = now();
    verified = count;
  }).observe(document, { subtree: true, childList: true, attributes: true });
  window.RTCPeerConnection = function (...args) {
    const pc = new Native(...args);
    const create = pc.createDataChannel.bind(pc);
    pc.createDataChannel = (...a) => {
      const channel = create(...a);
      watch(channel);
      return channel;
    };
    pc.addEventListener('datachannel', (event) => watch(event.channel));
    return pc;
  };
  window.RTCPeerConnection.prototype = Native.prototype;
}

/** Sends `total` bytes of 16 KiB buffers on the file channel, paced like the file sender. */
function blast({ total, slice, high, low }) {
  const channel = window.__channels.find((c) => c.label === 'file-transfer');
  const buffer = new Uint8Array(slice);
  crypto.getRandomValues(buffer);
  channel.bufferedAmountLowThreshold = low;
  const startedAt = performance.timeOrigin + performance.now();
  return new Promise((resolve, reject) => {
    let sent = 0;
    const pump = () => {
      try {
        while (sent < total) {
          if (channel.bufferedAmount + slice > high) {
            channel.addEventListener('bufferedamountlow', pump, { once: true });
            return;
          }
          // A fresh copy per frame, as the file sender makes one per slice.
          channel.send(buffer.slice().buffer);
          sent += slice;
        }
        resolve(startedAt);
      } catch (error) {
        reject(error);
      }
    };
    pump();
  });
}

/** Processor seconds spent so far by every process of the browsers behind `cdps`. */
async function cpuSeconds(cdps) {
  let total = 0;
  for (const cdp of cdps) {
    const { processInfo } = await cdp.send('SystemInfo.getProcessInfo');
    for (const info of processInfo) total += info.cpuTime;
  }
  return total;
}

/** Resident memory of the sender browser's renderer processes, in bytes. */
async function rendererRss(cdp) {
  const { processInfo } = await cdp.send('SystemInfo.getProcessInfo');
  let total = 0;
  for (const info of processInfo) {
    if (info.type !== 'renderer') continue;
    try {
      const status = readFileSync(`/proc/${info.id}/status`, 'utf8');
      const match = status.match(/^VmRSS:\s+(\d+) kB/m);
      if (match) total += Number(match[1]) * 1024;
    } catch {
      // the process went away
    }
  }
  return total;
}

const workDir = await mkdtemp(path.join(tmpdir(), 'orvanta-bench-files-'));
const rig = await startRig();
// The receiver runs in a browser of its own, so that the sender's is measured alone.
const receiverBrowser = await launchBrowser();
try {
  const big = path.join(workDir, `random-${SIZE_MB}MB.bin`);
  const small = path.join(workDir, `random-${SMALL_MB}MB.bin`);
  await writeRandomFile(big, SIZE_MB);
  await writeRandomFile(small, SMALL_MB);

  const sender = await rig.device(observeChannels);
  const receiverApp = await openApp(receiverBrowser, rig.site.url, { storage: { signalingUrl: rig.server.url } });
  const receiver = await registerDevice(receiverApp, [observeChannels]);
  const devices = [sender, receiver];
  await askAndAccept(sender, receiver);
  for (const d of devices) {
    await d.page.waitForFunction(
      () => window.__channels.some((c) => c.label === 'file-transfer' && c.readyState === 'open'),
      null,
      { timeout: 30_000 },
    );
  }
  const senderView = sender.page.locator(`.tab-views [data-tab-id="session-${receiver.address}"]`);
  const receiverView = receiver.page.locator(`.tab-views [data-tab-id="incoming-${sender.address}"]`);
  const pageCdp = await sender.context.newCDPSession(sender.page);
  const browserCdp = await rig.browser.newBrowserCDPSession();
  const bothBrowsers = [browserCdp, await receiverBrowser.newBrowserCDPSession()];
  /** Runs `work` and adds to `cpu` the processor seconds both browsers spent on it. */
  async function timed(cpu, work) {
    const before = await cpuSeconds(bothBrowsers);
    const result = await work();
    cpu.push((await cpuSeconds(bothBrowsers)) - before);
    return result;
  }

  let rows = 0;
  /** One file transfer; returns its throughput and the sender's peaks while it ran. */
  async function transferOnce(file, bytes) {
    for (const d of devices) await d.page.evaluate(() => (window.__file = { firstSentAt: null, endReceivedAt: null, received: 0 }));
    await pageCdp.send('HeapProfiler.collectGarbage');
    const baseRss = await rendererRss(browserCdp);
    const baseHeap = (await pageCdp.send('Runtime.getHeapUsage')).usedSize;
    let peakRss = baseRss;
    let peakHeap = baseHeap;
    let sampling = true;
    const sampler = (async () => {
      while (sampling) {
        peakRss = Math.max(peakRss, await rendererRss(browserCdp));
        peakHeap = Math.max(peakHeap, (await pageCdp.send('Runtime.getHeapUsage')).usedSize);
        await new Promise((resolve) => setTimeout(resolve, 200));
      }
    })();
    await senderView.locator('input[type="file"]').setInputFiles(file);
    rows++;
    await receiverView.locator('[data-testid="file-row"]').nth(rows - 1).waitFor({ timeout: 300_000 });
    await senderView.locator('[data-testid="file-row"]').nth(rows - 1).waitFor({ timeout: 60_000 });
    sampling = false;
    await sampler;
    const startedAt = await sender.page.evaluate(() => window.__file.firstSentAt);
    const endedAt = await receiver.page.evaluate(() => window.__file.endReceivedAt);
    const received = await receiver.page.evaluate(() => window.__file.received);
    if (received !== bytes) throw new Error(`received ${received} of ${bytes} bytes`);
    return { mbps: mb(bytes) / ((endedAt - startedAt) / 1000), rss: peakRss - baseRss, baseRss, heap: peakHeap - baseHeap };
  }

  async function rawOnce(bytes) {
    await receiver.page.evaluate((expected) => (window.__raw = { expected, received: 0, doneAt: null }), bytes);
    const startedAt = await sender.page.evaluate(blast, { total: bytes, slice: SLICE, high: HIGH_WATER, low: LOW_WATER });
    await receiver.page.waitForFunction(() => window.__raw.doneAt !== null, null, { timeout: 300_000, polling: 50 });
    const doneAt = await receiver.page.evaluate(() => window.__raw.doneAt);
    await receiver.page.evaluate(() => (window.__raw = null));
    return mb(bytes) / ((doneAt - startedAt) / 1000);
  }

  const bigBytes = SIZE_MB * 1_048_576;
  const smallBytes = SMALL_MB * 1_048_576;
  // Warm-up: the connection's congestion window and the page's code paths.
  await rawOnce(16 * 1_048_576);

  const transfer = [];
  const raw = [];
  const bigPeaks = [];
  const rawCpu = [];
  const transferCpu = [];
  for (let i = 0; i < RUNS; i++) {
    raw.push(await timed(rawCpu, () => rawOnce(bigBytes)));
    const run = await timed(transferCpu, () => transferOnce(big, bigBytes));
    transfer.push(run.mbps);
    bigPeaks.push(run);
    console.log(
      `  run ${i + 1}: raw ${fmt(raw.at(-1))} MB/s (${fmt(rawCpu.at(-1))} s of processor), transfer ${fmt(run.mbps)} MB/s (${fmt(transferCpu.at(-1))} s)`,
    );
  }
  const smallPeaks = [];
  for (let i = 0; i < RUNS; i++) smallPeaks.push(await transferOnce(small, smallBytes));

  const rawMedian = median(raw);
  const transferMedian = median(transfer);
  console.log(`file transfer, ${SIZE_MB} MB between two Chromium instances on loopback (median of ${RUNS}):`);
  console.log(`  raw data channel, 16 KiB buffers, same pacing: ${fmt(rawMedian)} MB/s`);
  console.log(`  file transfer with progress and SHA-256 (start frame to verified file): ${fmt(transferMedian)} MB/s`);
  console.log(`  ratio transfer / raw:                           ${fmt(transferMedian / rawMedian, 2)}  (goal >= 0.90)`);
  const per100 = (cpu) => fmt((median(cpu) * 100) / SIZE_MB);
  console.log(`  processor time of both browsers per 100 MB:     raw ${per100(rawCpu)} s, transfer ${per100(transferCpu)} s`);
  console.log(`sender memory while sending (median of ${RUNS}; renderer RSS before: ${fmt(mb(bigPeaks[0].baseRss))} MB):`);
  for (const [label, peaks] of [
    [`${SMALL_MB} MB file`, smallPeaks],
    [`${SIZE_MB} MB file`, bigPeaks],
  ]) {
    console.log(
      `  ${label.padEnd(12)} peak renderer RSS +${fmt(mb(median(peaks.map((p) => p.rss))))} MB, peak script heap +${fmt(mb(median(peaks.map((p) => p.heap))))} MB`,
    );
  }
  const growth = mb(median(bigPeaks.map((p) => p.rss)) - median(smallPeaks.map((p) => p.rss)));
  console.log(`  RSS growth for ${SIZE_MB - SMALL_MB} MB more file: ${fmt(growth)} MB  (goal: flat, far below the file size)`);
} catch (error) {
  console.log(`bench/files: failed: ${error?.stack ?? error}`);
} finally {
  await receiverBrowser.close().catch(() => {});
  await rig.close();
  await rm(workDir, { recursive: true, force: true });
}
