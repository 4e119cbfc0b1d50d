// A partner that sends junk, an endless file and a chat flood over its data channels
// (scripted in its own page, beside the real front end) cannot freeze the victim: the
// victim keeps a bounded chat, refuses the file, and its UI still answers quickly.
import { before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { connectPair, missingPrerequisite, observeChannels } from './harness.mjs';
import { suiteRig } from './suite.mjs';

const skip = missingPrerequisite();
const FLOOD_LINES = 40_000;
const ENDLESS_BYTES = 32 * 1024 * 1024;
/** The one latency this test checks: a UI action in the victim's page. */
const RESPONSE_LIMIT_MS = 100;

/** In the attacker's page: junk and an endless file, or a chat flood; paced only by the send queue. */
async function attack({ floodLines, endlessBytes }) {
  const open = (label) => window.__channels.filter((c) => c.label === label && c.readyState === 'open').at(-1);
  const control = open('control');
  const file = open('file-transfer');
  const drained = (channel) =>
    new Promise((resolve) => {
      const check = () => (channel.bufferedAmount < 1_048_576 ? resolve() : setTimeout(check, 5));
      check();
    });
  const junk = [
    'not json',
    '{"type":',
    '[]',
    'null',
    '{"type":"system","action":"nonsense"}',
    '{"type":"input","action":"mousemove","x":"a"}',
    JSON.stringify({ type: 'chat', text: { nested: [1, 2, 3] } }),
    '{"type":"chat","text":"' + 'w'.repeat(100_000) + '"}',
  ];
  for (let i = 0; i < (endlessBytes ? 2000 : 0); i++) {
    control.send(junk[i % junk.length]);
    if (i % 200 === 0) control.send(new Uint8Array(1000).buffer);
    file.send(junk[i % junk.length]);
    if (control.bufferedAmount > 4_000_000) await drained(control);
  }
  // The endless file: announced as 10 bytes, then slices without end.
  if (endlessBytes) file.send(JSON.stringify({ type: 'file-start', name: 'tiny\u202etxt.exe', size: 10, fileType: 'text/plain' }));
  const slice = new Uint8Array(16_384).fill(7).buffer;
  for (let sent = 0; sent < endlessBytes; sent += slice.byteLength) {
    if (file.bufferedAmount > 4_000_000) await drained(file);
    file.send(slice);
  }
  for (let i = 0; i < floodLines; i++) {
    control.send(`{"type":"chat","text":"flood ${i}"}`);
    if (control.bufferedAmount > 4_000_000) await drained(control);
  }
  await drained(control);
  await drained(file);
  while (control.bufferedAmount > 0 || file.bufferedAmount > 0) await new Promise((r) => setTimeout(r, 10));
}

/**
 * In the victim's page: how long a click on a tab takes to show, counted from before
 * the click is queued as a task (so time spent behind incoming frames counts too).
 */
async function tabSwitchResponse(tabId) {
  const button = document.querySelector(`.tabbar [data-tab-id="${tabId}"]`);
  const start = performance.now();
  await new Promise((resolve) => setTimeout(resolve, 0));
  button.click();
  await new Promise((resolve) => {
    const shown = () => document.querySelector(`.tabbar [data-tab-id="${tabId}"]`)?.classList.contains('active');
    if (shown()) return resolve();
    const observer = new MutationObserver(() => {
      if (shown()) {
        observer.disconnect();
        resolve();
      }
    });
    observer.observe(document.body, { subtree: true, attributes: true, childList: true });
  });
  return performance.now() - start;
}

describe('a hostile partner', { skip: skip ?? false }, () => {
  const rig = suiteRig();
  let victim;
  let attacker;

  before(async () => {
    victim = await rig.device(observeChannels);
    attacker = await rig.device(observeChannels);
    await connectPair(victim, attacker, ['control', 'file-transfer']);
  });

  it('junk, an endless file and a chat flood leave the victim answering, its chat bounded and no file offered', async () => {
    const sessionTab = `session-${attacker.address}`;
    let started = Date.now();
    await attacker.page.evaluate(attack, { floodLines: 0, endlessBytes: ENDLESS_BYTES });
    console.log(`junk and endless file sent in ${Date.now() - started} ms`);

    // The file was ended at its announced size; its name shows without the direction override.
    const view = victim.page.locator(`.tab-views [data-tab-id="${sessionTab}"]`);
    await view
      .locator('.chat-line', { hasText: 'File not received: tinytxt.exe (the partner sent more than it announced)' })
      .waitFor({ timeout: 30_000 });
    assert.equal(await view.locator('[data-testid="file-row"]').count(), 0);

    started = Date.now();
    await attacker.page.evaluate(attack, { floodLines: FLOOD_LINES, endlessBytes: 0 });
    console.log(`chat flood of ${FLOOD_LINES} lines sent in ${Date.now() - started} ms`);

    // Let the victim work off whatever is still queued, then measure a UI action.
    await victim.page.evaluate(() => new Promise((resolve) => setTimeout(resolve, 500)));
    const samples = [];
    for (let i = 0; i < 5; i++) {
      samples.push(await victim.page.evaluate(tabSwitchResponse, 'dashboard'));
      samples.push(await victim.page.evaluate(tabSwitchResponse, sessionTab));
    }
    samples.sort((a, b) => a - b);
    const median = samples[Math.floor(samples.length / 2)];
    console.log(`victim tab switch after the attack: median ${median.toFixed(1)} ms, samples ${samples.map((s) => s.toFixed(1)).join(' ')}`);
    assert.ok(median < RESPONSE_LIMIT_MS, `the victim answered in ${median} ms`);

    const lines = await view.locator('.chat-line').count();
    assert.ok(lines <= 500, `${lines} chat lines kept`);
    // The session still works: a line from the victim reaches the attacker.
    await view.locator('.chat-input').fill('still alive');
    await view.locator('.chat-input').press('Enter');
    await attacker.page
      .locator(`.tab-views [data-tab-id="incoming-${victim.address}"] .chat-line`, { hasText: 'still alive' })
      .waitFor({ timeout: 15_000 });
    assert.deepEqual(victim.errors, []);
  });
});
