// Nothing typed in a session is lost or shown as sent when it was not. The tabs show
// "Connected to …" once the descriptions are exchanged; the data channels open a
// moment later. A line typed at that very moment must still arrive, and a line typed
// after the partner is gone must show as not delivered.
import { before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { askAndAccept, missingPrerequisite, observeChannels } from './harness.mjs';
import { suiteRig } from './suite.mjs';

const skip = missingPrerequisite();
const ROUNDS = 20;
const DIALOG = '.dialog-card';

const view = (page, tabId) => page.locator(`.tab-views [data-tab-id="${tabId}"]`);
const tabButton = (page, tabId) => page.locator(`.tabbar [data-tab-id="${tabId}"]`);

/**
 * In the page: as soon as the session tab shows its lobby, type `text` into its chat
 * box and submit, in the same task as the change that drew the lobby. Records whether
 * the control channel was open at that moment.
 */
function sendOnConnected({ tabId, text }) {
  const fire = () => {
    const tab = document.querySelector(`.tab-views [data-tab-id="${tabId}"]`);
    if (!tab || !tab.querySelector('[data-testid="session-lobby"]')) return false;
    const input = tab.querySelector('.chat-input');
    input.value = text;
    input.dispatchEvent(new Event('input', { bubbles: true }));
    input.closest('form').requestSubmit();
    const control = window.__channels.filter((c) => c.label === 'control').at(-1);
    window.__sentWhileOpen = control?.readyState === 'open';
    return true;
  };
  window.__sentWhileOpen = undefined;
  const observer = new MutationObserver(() => {
    if (fire()) observer.disconnect();
  });
  observer.observe(document.body, { childList: true, subtree: true, attributes: true });
}

/** The chat lines of a tab: [sender, text, delivery]. */
async function lines(side, tabId) {
  return view(side.page, tabId)
    .locator('.chat-line')
    .evaluateAll((nodes) =>
      nodes.map((n) => [n.dataset.sender, n.querySelector('.chat-bubble').textContent, n.dataset.delivery]),
    );
}

async function waitForLine(side, tabId, sender, text, delivery) {
  const found = side.page.waitForFunction(
    ({ tabId, sender, text, delivery }) =>
      [...document.querySelectorAll(`.tab-views [data-tab-id="${tabId}"] .chat-line`)].some(
        (n) =>
          n.dataset.sender === sender &&
          n.querySelector('.chat-bubble').textContent === text &&
          (!delivery || n.dataset.delivery === delivery),
      ),
    { tabId, sender, text, delivery },
    { timeout: 15_000 },
  );
  try {
    await found;
  } catch (error) {
    // What the tab showed and how its channels stood tell a lost line from one that
    // never went out.
    const shown = await lines(side, tabId).catch(() => 'no tab');
    const channels = await side.page.evaluate(() => window.__channels.map((c) => `${c.label}:${c.readyState}`)).catch(() => []);
    throw new Error(`no ${sender} line "${text}" in ${tabId}; lines ${JSON.stringify(shown)}; channels ${channels.join(' ')}`, { cause: error });
  }
}

describe('chat lines are delivered or marked not delivered', { skip: skip ?? false }, () => {
  const rig = suiteRig();
  let a;
  let b;

  before(async () => {
    a = await rig.device(observeChannels);
    b = await rig.device(observeChannels);
  });

  it(`a line sent the moment "Connected to …" appears arrives, ${ROUNDS} fresh sessions in a row`, async () => {
    let typedBeforeOpen = 0;
    for (let round = 1; round <= ROUNDS; round++) {
      const aTab = `session-${b.address}`;
      const bTab = `incoming-${a.address}`;
      const fromA = `round ${round} from A`;
      const fromB = `round ${round} from B`;
      await a.page.evaluate(sendOnConnected, { tabId: aTab, text: fromA });
      await b.page.evaluate(sendOnConnected, { tabId: bTab, text: fromB });
      await askAndAccept(a, b);

      await waitForLine(b, bTab, 'remote', fromA);
      await waitForLine(a, aTab, 'remote', fromB);
      await waitForLine(a, aTab, 'me', fromA, 'sent');
      await waitForLine(b, bTab, 'me', fromB, 'sent');
      // Each line exactly once on each side, nothing else.
      assert.deepEqual((await lines(a, aTab)).sort(), [['me', fromA, 'sent'], ['remote', fromB, 'sent']].sort());
      assert.deepEqual((await lines(b, bTab)).sort(), [['me', fromB, 'sent'], ['remote', fromA, 'sent']].sort());
      for (const side of [a, b]) {
        if ((await side.page.evaluate(() => window.__sentWhileOpen)) === false) typedBeforeOpen++;
      }

      await tabButton(a.page, aTab).locator('.tab-close').click();
      await a.page.locator(DIALOG).getByRole('button', { name: 'Yes, Close It' }).click();
      await tabButton(a.page, aTab).waitFor({ state: 'detached' });
      await tabButton(b.page, bTab).waitFor({ state: 'detached' });
    }
    // Most first lines are typed while the channel is still opening: that is the case
    // under test, not a lucky timing.
    console.log(`first lines typed before the channel was open: ${typedBeforeOpen} of ${2 * ROUNDS}`);
    assert.ok(typedBeforeOpen > 0, 'no line was typed before its channel opened');
  });

  it('a line typed after the partner is gone shows "Not delivered" and can be sent again', async () => {
    const c = await rig.device(observeChannels);
    await askAndAccept(a, c);
    const aTab = `session-${c.address}`;
    await view(a.page, aTab).locator('[data-testid="session-lobby"]').waitFor();
    await a.page.waitForFunction(() => window.__channels.filter((ch) => ch.label === 'control').at(-1)?.readyState === 'open');
    const tab = view(a.page, aTab);
    assert.equal(await tab.locator('.chat-input').getAttribute('placeholder'), 'Type a secure message...');
    // The partner's page dies without a goodbye, as in a crash or a lost network (a page
    // that closes normally tells its partner, whose tab then closes at once). The
    // connection fails a few seconds later (its data channels may never report the
    // close); from then the chat box says "connecting…".
    const partnerPage = await c.context.newCDPSession(c.page);
    partnerPage.send('Page.crash').catch(() => {});
    await tab.locator('.chat-input[placeholder="connecting…"]').waitFor({ timeout: 45_000 });
    await tab.locator('.chat-input').fill('anyone there?');
    await tab.locator('.chat-input').press('Enter');
    await waitForLine(a, aTab, 'me', 'anyone there?', 'failed');
    const line = tab.locator('.chat-line[data-delivery="failed"]');
    assert.equal(await line.locator('.chat-undelivered').textContent(), 'Not delivered');
    // Sending again while the partner is still gone fails again, visibly.
    await line.getByRole('button', { name: 'Send again' }).click();
    await waitForLine(a, aTab, 'me', 'anyone there?', 'failed');
    assert.deepEqual(await lines(a, aTab), [['me', 'anyone there?', 'failed']]);
  });
});
