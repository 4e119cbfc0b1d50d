#!/usr/bin/env node
// Session set-up time: from pressing "Start Connection" on one device until both
// session tabs show the lobby ("connected"), with the partner accepting at once.
// Two browser contexts, the built front end, the real signaling server, loopback.
// Prints the median over SESSIONS sessions (after one warm-up), and the two legs:
// the request reaching the partner, and accept to both connected.
//
//   ORVANTA_SIGNAL_BIN=build/server/orvanta-signal node bench/sessions/run.mjs [sessions]
import { missingPrerequisite, startRig } from '../../tests/e2e/harness.mjs';
import { exitIfMissing, median } from '../support.mjs';

const SESSIONS = Number(process.argv[2] ?? process.env.SESSIONS ?? 20);
const WARM_UP = 1;

exitIfMissing('sessions', missingPrerequisite());

/** In-page probes: stamp when the incoming panel and the lobby appear; accept at once. */
function installProbes(autoAccept) {
  const now = () => performance.timeOrigin + performance.now();
  window.__probe = { incomingAt: null, acceptedAt: null, connectedAt: null };
  new MutationObserver(() => {
    const probe = window.__probe;
    if (probe.incomingAt === null) {
      const accept = document.querySelector('.tab-views [data-status="incoming"] button.session-btn-accent');
      if (accept) {
        probe.incomingAt = now();
        if (autoAccept) {
          probe.acceptedAt = now();
          accept.click();
        }
      }
    }
    if (probe.connectedAt === null && document.querySelector('[data-testid="session-lobby"]')) probe.connectedAt = now();
  }).observe(document.body, { childList: true, subtree: true, attributes: true });
}

const rig = await startRig();
try {
  const devices = [await rig.device(), await rig.device()];
  const [a, b] = devices;
  await a.page.evaluate(installProbes, false);
  await b.page.evaluate(installProbes, true);

  const totals = [];
  const requestLegs = [];
  const acceptLegs = [];
  for (let i = 0; i < WARM_UP + SESSIONS; i++) {
    for (const d of devices) await d.page.evaluate(() => (window.__probe = { incomingAt: null, acceptedAt: null, connectedAt: null }));
    await a.page.locator('.partner-input').fill(b.address);
    const startedAt = await a.page.evaluate(() => {
      const at = performance.timeOrigin + performance.now();
      document.querySelector('button.btn-start').click();
      return at;
    });
    for (const d of devices) await d.page.waitForFunction(() => window.__probe.connectedAt !== null, null, { timeout: 30000 });
    const pa = await a.page.evaluate(() => window.__probe);
    const pb = await b.page.evaluate(() => window.__probe);
    if (i >= WARM_UP) {
      const connected = Math.max(pa.connectedAt, pb.connectedAt);
      totals.push(connected - startedAt);
      requestLegs.push(pb.incomingAt - startedAt);
      acceptLegs.push(connected - pb.acceptedAt);
    }
    // End the session from the requesting side and wait until both sides are back.
    await a.page.locator(`.tabbar [data-tab-id="session-${b.address}"] .tab-close`).click();
    await a.page.locator('.dialog-card').getByRole('button', { name: 'Yes, Close It' }).click();
    await a.page.locator(`.tabbar [data-tab-id="session-${b.address}"]`).waitFor({ state: 'detached' });
    await b.page.locator(`.tabbar [data-tab-id="incoming-${a.address}"]`).waitFor({ state: 'detached' });
  }

  const fmt = (ms) => `${ms.toFixed(1)} ms`;
  console.log(`sessions: ${SESSIONS} on loopback (after ${WARM_UP} warm-up), partner accepts at once`);
  console.log(`start connection -> both tabs connected: median ${fmt(median(totals))} (min ${fmt(Math.min(...totals))}, max ${fmt(Math.max(...totals))})`);
  console.log(`  request leg (start -> partner's incoming panel): median ${fmt(median(requestLegs))}`);
  console.log(`  accept -> both connected (offer/answer over signaling): median ${fmt(median(acceptLegs))}`);
  console.log(`  ratio total / request leg: ${(median(totals) / median(requestLegs)).toFixed(2)}`);
} finally {
  await rig.close();
}
