#!/usr/bin/env node
// How fast a session notices trouble and gets over it, over a real link: two devices in
// network namespaces of their own joined by a veth pair, the signaling server in the
// first (tests/e2e/netns.mjs). Prints median and max over a few runs of
//   link back -> session recovered: the link goes down until both sides show the session
//     lost (at least 5 s), comes back, and both lost notices go away;
//   partner killed -> shown lost: the partner's page crashes without a word, and the
//     survivor shows the session lost.
// The reference beside them is the silence after which a partner counts as lost.
//
//   sudo ORVANTA_SIGNAL_BIN=build/server/orvanta-signal node bench/recovery/run.mjs [runs]
import { connectPair, observeChannels } from '../../tests/e2e/harness.mjs';
import { netnsPrerequisite, startNetRig } from '../../tests/e2e/netns.mjs';
import { exitIfMissing, median } from '../support.mjs';

const RUNS = Number(process.argv[2] ?? process.env.RUNS ?? 5);
const OUTAGE_MS = 5_000;
const SILENCE_LOST_MS = 5_000;
const LOST = 'Connection lost. Trying to reconnect…';

exitIfMissing('recovery', netnsPrerequisite());

/** Page function: notes when the lost notice first shows and when it last went away. */
function watchLost(text) {
  window.__lost = { shownAt: null, goneAt: null };
  new MutationObserver(() => {
    const shown = document.body.textContent.includes(text);
    if (shown && window.__lost.shownAt === null) window.__lost.shownAt = Date.now();
    if (!shown && window.__lost.shownAt !== null) window.__lost.goneAt ??= Date.now();
    if (shown) window.__lost.goneAt = null;
  }).observe(document.body, { subtree: true, childList: true, characterData: true });
}

const lostState = (side) => side.page.evaluate(() => window.__lost);
const waitLost = (side, field, timeout) => side.page.waitForFunction((f) => window.__lost[f] !== null, field, { timeout });

const stats = (values) => `median ${median(values)} ms, max ${Math.max(...values)} ms (${values.length} runs)`;

const rig = await startNetRig();
try {
  const recovered = [];
  const pair = async () => {
    const a = await rig.device('a', observeChannels);
    const b = await rig.device('b', observeChannels);
    await connectPair(a, b, ['control', 'file-transfer']);
    // A few heartbeats first, so that silence is the partner's and not a start-up gap.
    await a.page.waitForTimeout(2_000);
    return [a, b];
  };

  const [a, b] = await pair();
  for (let i = 0; i < RUNS; i++) {
    for (const side of [a, b]) await side.page.evaluate(watchLost, LOST);
    rig.link.down();
    const downAt = Date.now();
    try {
      await a.page.waitForTimeout(OUTAGE_MS);
      for (const side of [a, b]) await waitLost(side, 'shownAt', Math.max(1, downAt + 15_000 - Date.now()));
    } finally {
      rig.link.up();
    }
    const upAt = Date.now();
    for (const side of [a, b]) await waitLost(side, 'goneAt', 40_000);
    const states = await Promise.all([a, b].map(lostState));
    recovered.push(Math.max(...states.map((s) => s.goneAt)) - upAt);
    await a.page.waitForTimeout(2_000);
  }
  for (const side of [a, b]) await side.context.close();

  const killed = [];
  for (let i = 0; i < RUNS; i++) {
    const [survivor, partner] = await pair();
    await survivor.page.evaluate(watchLost, LOST);
    const cdp = await partner.context.newCDPSession(partner.page);
    const killedAt = Date.now();
    // The reply never comes: the page that would send it is gone.
    void cdp.send('Page.crash').catch(() => {});
    await waitLost(survivor, 'shownAt', 20_000);
    killed.push((await lostState(survivor)).shownAt - killedAt);
    for (const side of [survivor, partner]) await side.context.close();
  }

  console.log(`session over a veth link between two namespaces, ${RUNS} runs each`);
  console.log(`link back (after a ${OUTAGE_MS / 1000} s outage) -> session recovered: ${stats(recovered)}`);
  console.log(`partner killed -> shown lost: ${stats(killed)}`);
  console.log(`  reference: a partner counts as lost after ${SILENCE_LOST_MS} ms of silence; ratio median / reference ${(
    [...killed].sort((x, y) => x - y)[killed.length >> 1] / SILENCE_LOST_MS
  ).toFixed(2)}`);
} finally {
  await rig.close();
}
