// Connection requests and session tabs between two browser contexts, each its own
// device, over the real signaling server and a real WebRTC connection on loopback.
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { grouped, missingPrerequisite, ownAddress, registerDevice } from './harness.mjs';
import { suiteRig } from './suite.mjs';

const skip = missingPrerequisite();
const FIELD = '.partner-input';
const START = 'button.btn-start';
const LOBBY = '[data-testid="session-lobby"]';
const DIALOG = '.dialog-card';

const view = (page, tabId) => page.locator(`.tab-views [data-tab-id="${tabId}"]`);
const tabButton = (page, tabId) => page.locator(`.tabbar [data-tab-id="${tabId}"]`);

/**
 * Keeps every peer connection and data channel the page makes, so the test can see
 * that a real connection came up. It only observes: the page's own handlers are untouched.
 */
function observePeerConnections() {
  const Native = window.RTCPeerConnection;
  window.__peers = [];
  window.RTCPeerConnection = function (...args) {
    const pc = new Native(...args);
    const entry = { pc, channels: [] };
    window.__peers.push(entry);
    const create = pc.createDataChannel.bind(pc);
    pc.createDataChannel = (...a) => {
      const channel = create(...a);
      entry.channels.push(channel);
      return channel;
    };
    pc.addEventListener('datachannel', (event) => entry.channels.push(event.channel));
    return pc;
  };
  window.RTCPeerConnection.prototype = Native.prototype;
}

async function transportState(page) {
  return page.evaluate(() =>
    (window.__peers ?? []).map(({ pc, channels }) => ({
      connection: pc.connectionState,
      channels: channels.map((c) => `${c.label}:${c.readyState}`).sort(),
      fileBinaryType: channels.find((c) => c.label === 'file-transfer')?.binaryType,
    })),
  );
}

describe('connection requests and session tabs', { skip: skip ?? false }, () => {
  const rig = suiteRig();

  const device = () => rig.device(observePeerConnections);

  async function request(from, to) {
    await from.page.locator(FIELD).fill(grouped(to.address));
    await from.page.locator(START).click();
    await view(from.page, `session-${to.address}`).getByText('Waiting for partner to accept...').waitFor();
    await view(to.page, `incoming-${from.address}`).getByText('Incoming Connection').waitFor();
  }

  async function connect(from, to) {
    await request(from, to);
    await view(to.page, `incoming-${from.address}`).getByRole('button', { name: 'Accept' }).click();
    await view(from.page, `session-${to.address}`).locator(LOBBY).waitFor();
    await view(to.page, `incoming-${from.address}`).locator(LOBBY).waitFor();
  }

  /** Two fresh devices, the first waiting for the second to answer its request. */
  async function requestedPair() {
    const a = await device();
    const b = await device();
    await request(a, b);
    return [a, b];
  }

  /** Two fresh devices in a session. */
  async function connectedPair() {
    const a = await device();
    const b = await device();
    await connect(a, b);
    return [a, b];
  }

  async function closeBoth(...devices) {
    for (const d of devices) await d.context.close();
  }

  it('request and accept bring both tabs to the lobby over a real connection', async () => {
    const [a, b] = await requestedPair();
    const incoming = view(b.page, `incoming-${a.address}`);
    assert.match(await incoming.textContent(), new RegExp(`Address ${grouped(a.address)} is requesting`));
    assert.equal(await b.page.locator('.tab.active').getAttribute('data-tab-id'), `incoming-${a.address}`);

    await incoming.getByRole('button', { name: 'Accept' }).click();
    await view(a.page, `session-${b.address}`).locator(LOBBY).waitFor();
    await incoming.locator(LOBBY).waitFor();
    assert.equal(await view(a.page, `session-${b.address}`).locator(`${LOBBY} h2`).textContent(), `Connected to ${grouped(b.address)}`);
    assert.equal(await incoming.locator(`${LOBBY} h2`).textContent(), `Connected to ${grouped(a.address)}`);
    assert.equal(await tabButton(a.page, `session-${b.address}`).locator('.tab-title').textContent(), grouped(b.address));
    assert.equal(await tabButton(b.page, `incoming-${a.address}`).locator('.tab-title').textContent(), `Session: ${grouped(a.address)}`);

    // Beyond the exchanged descriptions: ICE finds a path and the channels open (the
    // pointer moves' unordered one beside the two others).
    const expected = [{ connection: 'connected', channels: ['control:open', 'file-transfer:open', 'pointer:open'], fileBinaryType: 'arraybuffer' }];
    for (const page of [a.page, b.page]) {
      await page.waitForFunction(
        () =>
          window.__peers.length === 1 &&
          window.__peers[0].pc.connectionState === 'connected' &&
          window.__peers[0].channels.length === 3 &&
          window.__peers[0].channels.every((c) => c.readyState === 'open'),
        null,
        { timeout: 20000 },
      );
      assert.deepEqual(await transportState(page), expected);
    }
    assert.deepEqual(a.errors, []);
    assert.deepEqual(b.errors, []);
    await closeBoth(a, b);
  });

  it('deny shows "Connection denied by user." on the requesting side', async () => {
    const [a, b] = await requestedPair();
    await view(b.page, `incoming-${a.address}`).getByRole('button', { name: 'Deny' }).click();
    const tab = view(a.page, `session-${b.address}`);
    await tab.getByText('Connection Failed').waitFor();
    assert.equal(await tab.locator('.session-error-text').textContent(), 'Connection denied by user.');
    await tabButton(b.page, `incoming-${a.address}`).waitFor({ state: 'detached' });
    // The denying side sends no "cancel": the requester keeps its failed tab.
    await a.page.waitForTimeout(300);
    assert.equal(await tabButton(a.page, `session-${b.address}`).count(), 1);
    await closeBoth(a, b);
  });

  it('cancelling a waiting request asks first and removes the partner\'s incoming tab', async () => {
    const [a, b] = await requestedPair();
    await view(a.page, `session-${b.address}`).getByRole('button', { name: 'Cancel Request' }).click();
    const dialog = a.page.locator(DIALOG);
    await dialog.waitFor();
    assert.equal(await dialog.locator('.dialog-title').textContent(), 'Close Tab?');
    assert.equal(await dialog.locator('.dialog-message').textContent(), 'Are you sure you want to cancel your connection request?');
    await dialog.getByRole('button', { name: 'Yes, Close It' }).click();
    await dialog.waitFor({ state: 'detached' });
    await tabButton(a.page, `session-${b.address}`).waitFor({ state: 'detached' });
    await tabButton(b.page, `incoming-${a.address}`).waitFor({ state: 'detached' });
    assert.equal(await b.page.locator('.tab.active').getAttribute('data-tab-id'), 'dashboard');
    await closeBoth(a, b);
  });

  it('closing a connected tab asks, ends the partner\'s tab and records the partner on the closing side only', async () => {
    const [a, b] = await connectedPair();
    await tabButton(b.page, `incoming-${a.address}`).locator('.tab-close').click();
    const dialog = b.page.locator(DIALOG);
    await dialog.waitFor();
    assert.equal(
      await dialog.locator('.dialog-message').textContent(),
      'Are you sure you want to end this session? The remote connection will be terminated.',
    );
    // "Cancel" keeps the session.
    await dialog.getByRole('button', { name: 'Cancel' }).click();
    await dialog.waitFor({ state: 'detached' });
    assert.equal(await tabButton(a.page, `session-${b.address}`).count(), 1);

    await tabButton(b.page, `incoming-${a.address}`).locator('.tab-close').click();
    await dialog.getByRole('button', { name: 'Yes, Close It' }).click();
    await tabButton(b.page, `incoming-${a.address}`).waitFor({ state: 'detached' });
    await tabButton(a.page, `session-${b.address}`).waitFor({ state: 'detached' });
    assert.equal(await a.page.locator('.tab.active').getAttribute('data-tab-id'), 'dashboard');

    const recentB = JSON.parse(await b.page.evaluate(() => localStorage.getItem('recentSessions')));
    assert.deepEqual(recentB.map((entry) => entry.id), [a.address]);
    assert.ok(Number.isInteger(recentB[0].duration) && recentB[0].duration >= 0);
    assert.equal(await a.page.evaluate(() => localStorage.getItem('recentSessions')), null);
    // Both sides dropped their connection.
    for (const page of [a.page, b.page]) {
      await page.waitForFunction(() => window.__peers.every(({ pc }) => pc.connectionState === 'closed'));
    }
    await closeBoth(a, b);
  });

  it('closing a window ends the session on the other side at once', async () => {
    const [a, b] = await connectedPair();
    // As a user closing the window: the page unloads, with its beforeunload and pagehide.
    await a.page.close({ runBeforeUnload: true });
    // Well below any time-out: the partner is told, not left to find out.
    await tabButton(b.page, `incoming-${a.address}`).waitFor({ state: 'detached', timeout: 3000 });
    assert.equal(await b.page.locator('.tab.active').getAttribute('data-tab-id'), 'dashboard');
    await b.page.waitForFunction(() => window.__peers.every(({ pc }) => pc.connectionState === 'closed'));
    await closeBoth(a, b);
  });

  it('a request to an unregistered address shows the server\'s error in the tab', async () => {
    const a = await device();
    const unknown = (a.address[0] === '9' ? '1' : '9') + a.address.slice(1);
    await a.page.locator(FIELD).fill(unknown);
    await a.page.locator(START).click();
    const tab = view(a.page, `session-${unknown}`);
    await tab.getByText('Connection Failed').waitFor();
    const message = await tab.locator('.session-error-text').textContent();
    assert.notEqual(message, '');
    // The same text the server sent, which the banner shows for a few seconds.
    assert.equal(await a.page.locator('.banner .banner-text').textContent(), message);
    await tab.getByRole('button', { name: 'Close Tab' }).click();
    await tabButton(a.page, `session-${unknown}`).waitFor({ state: 'detached' });
    assert.equal(await a.page.locator(DIALOG).count(), 0);
    await closeBoth(a);
  });

  it('an address in use elsewhere: a fresh one is replaced, one accepted before is kept and the user told', async () => {
    const owner = await rig.device();
    const taken = owner.address;
    // An installation whose address the server accepted before (an earlier version
    // kept no mark) meets a server that has given it to another device.
    const kept = await rig.open({ storage: { signalingUrl: rig.server.url, deviceId: taken, deviceSecret: 'othersecret01' } });
    await kept.page.locator('.banner-text', { hasText: `Your address ${grouped(taken)} is in use by another device` }).waitFor();
    assert.equal(await ownAddress(kept.page), taken);
    assert.equal(await kept.page.evaluate(() => localStorage.getItem('deviceId')), taken);
    // A freshly made address that happens to be taken is simply replaced.
    const fresh = await rig.open({
      storage: { signalingUrl: rig.server.url, deviceId: taken, deviceSecret: 'othersecret02', unconfirmedDeviceId: taken },
    });
    await fresh.page.waitForFunction((old) => localStorage.getItem('deviceId') !== old, taken);
    const replaced = await registerDevice(fresh);
    assert.notEqual(replaced.address, taken);
    assert.equal(await fresh.page.evaluate(() => localStorage.getItem('unconfirmedDeviceId')), null);
  });
});
