// Clipboard sharing between two native instances, each on a private Xvfb display of
// its own (so each has its own clipboard, as two computers do), with the real
// signaling server.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { sleep, waitFor } from '../integration/harness.mjs';
import { missingForPair, openControlSession, startPair } from './session.mjs';

const skip = missingForPair();

describe('clipboard sharing between two native instances', { skip: skip ?? false }, () => {
  let pair;

  before(async () => {
    pair = await startPair({ width: 1920, height: 1080, viewerDisplay: true });
    await openControlSession(pair);
  });

  after(async () => {
    if (pair) await pair.stop();
  });

  it('the host shares nothing until it turns its switch on; then copies go each way, none echoed, until a side turns it off', async () => {
    const { host, viewer } = pair;
    const switchOf = (app) =>
      app.evaluate(`document.querySelector('[data-testid="clipboard-switch"]')?.getAttribute('aria-pressed') ?? null`);
    // The clipboard frames each page puts on its control channel: nothing travels twice.
    const spy = `(() => {
      window.__clipboardFrames = [];
      const send = RTCDataChannel.prototype.send;
      RTCDataChannel.prototype.send = function (data) {
        if (typeof data === 'string' && data.startsWith('{"type":"clipboard"')) window.__clipboardFrames.push(JSON.parse(data).text);
        return send.call(this, data);
      };
      return true;
    })()`;
    await host.evaluate(spy);
    await viewer.evaluate(spy);
    const framesOf = (app) => app.evaluate('window.__clipboardFrames');
    const copy = async (app, text) => assert.deepEqual(await app.invoke('clipboard_write', { text }), { ok: true, value: null });
    const clipboardOf = async (app) => (await app.invoke('clipboard_read', {})).value;
    const arrives = (app, text, what) => waitFor(async () => (await clipboardOf(app)) === text, what, 15_000, 200);

    assert.equal(await waitFor(() => switchOf(host), "the host's clipboard switch"), 'false');
    assert.equal(await waitFor(() => switchOf(viewer), "the viewer's clipboard switch"), 'true');
    await copy(viewer, 'the viewer before');
    await copy(host, 'copied on the host before consent');
    await sleep(1000);
    assert.deepEqual(await framesOf(host), []);
    assert.equal(await clipboardOf(viewer), 'the viewer before');

    // The host agrees: what its clipboard holds goes to the viewer.
    assert.equal(await host.clickButton('[data-testid="session-host"]', 'Clipboard Not Shared'), true);
    assert.equal(await switchOf(host), 'true');
    await arrives(viewer, 'copied on the host before consent', "the host's text on the viewer's clipboard");
    await copy(viewer, 'copied on the viewer');
    await arrives(host, 'copied on the viewer', "the viewer's text on the host's clipboard");
    await sleep(500);
    assert.deepEqual(await framesOf(host), ['copied on the host before consent']);
    assert.deepEqual(await framesOf(viewer), ['copied on the viewer']);

    // The viewer turns it off: the host's copies stay on the host.
    assert.equal(await viewer.clickButton('[data-testid="video-area"]', 'Clipboard Shared'), true);
    await sleep(500);
    await copy(host, 'kept on the host');
    await sleep(1000);
    assert.deepEqual(await framesOf(host), ['copied on the host before consent']);
    assert.equal(await clipboardOf(viewer), 'copied on the viewer');
  });
});
