// Session features between two browser contexts, each its own device, over the real
// signaling server and a real WebRTC connection on loopback with Chromium's fake
// screen and microphone: sharing in both directions of asking, the viewer's input
// arriving at the host's command bridge, stopping, chat and voice chat.
//
// The host's `window.nativeBridge` is a stand-in installed before the page's own
// script: it records every invocation with the time it was made, and sends native
// events to the page's listeners when a test calls `window.__emitNative`.
import { before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { connectPair, grouped, missingPrerequisite, observeChannels } from './harness.mjs';
import { suiteRig } from './suite.mjs';

const skip = missingPrerequisite();
const LOBBY = '[data-testid="session-lobby"]';
const HOST = '[data-testid="session-host"]';

/**
 * Records the page's bridge invocations; everything else of the bridge does nothing.
 * It knows the commands of a native side without the added input commands, and refuses
 * the others as that side does, so the page's fall-back to the older commands is what
 * these tests see.
 */
function installBridgeStandIn() {
  const noop = () => undefined;
  const known = new Set(['mouse_move', 'mouse_click', 'key_press', 'minimize', 'toggle_maximize', 'close_window']);
  window.__invocations = [];
  const listeners = new Map();
  window.__emitNative = (event, payload) => {
    for (const handler of listeners.get(event) ?? []) handler(payload);
  };
  window.nativeBridge = {
    invoke(command, args) {
      if (!known.has(command)) return Promise.reject(`command ${command} not found`);
      window.__invocations.push({ command, args, at: performance.timeOrigin + performance.now() });
      return Promise.resolve(null);
    },
    listen: async (event, handler) => {
      if (!listeners.has(event)) listeners.set(event, new Set());
      listeners.get(event).add(handler);
      return () => listeners.get(event).delete(handler);
    },
    window: { minimize: noop, toggleMaximize: noop, close: noop, startDragging: noop },
    openUrl: noop,
  };
}

/** The grid position that a pointer at (x, y) over the picture means: halves round up. */
function expectedGrid(box, x, y) {
  const map = (offset, size, grid) => Math.min(grid, Math.max(0, Math.floor((offset * grid) / size + 0.5)));
  return { x: map(x - box.left, box.width, 1920), y: map(y - box.top, box.height, 1080) };
}

async function invocations(page) {
  return page.evaluate(() => window.__invocations.map(({ command, args }) => ({ command, args })));
}

async function waitForInvocations(page, count, timeout = 10_000) {
  await page.waitForFunction((n) => window.__invocations.length >= n, count, { timeout });
  return invocations(page);
}

/** Where the picture stands inside the video element: the letterbox bars around it send nothing. */
function pictureBox(video) {
  return video.evaluate((element) => {
    const r = element.getBoundingClientRect();
    const scale = Math.min(r.width / element.videoWidth, r.height / element.videoHeight);
    const [width, height] = [element.videoWidth * scale, element.videoHeight * scale];
    return { left: r.left + (r.width - width) / 2, top: r.top + (r.height - height) / 2, width, height };
  });
}

/** The viewer keeps moving over the host's video until it is gone; returns once the moves reach the host. */
async function keepMoving(viewer, host, videoId) {
  await viewer.page.evaluate((id) => {
    let x = 0;
    window.__mover = setInterval(() => {
      const video = document.getElementById(id);
      if (!video) return;
      const r = video.getBoundingClientRect();
      x = (x + 7) % Math.max(1, Math.floor(r.width));
      video.dispatchEvent(new MouseEvent('mousemove', { clientX: r.left + x, clientY: r.top + r.height / 2, bubbles: true }));
    }, 5);
  }, videoId);
  await waitForInvocations(host.page, (await invocations(host.page)).length + 10);
}

/** Sharing has stopped (at `window.__stoppedAt` in the host's page): the video is gone and no input came after. */
async function assertInputStopped(viewer, host, videoId) {
  assert.equal(await viewer.page.locator(`#${videoId}`).count(), 0);
  await new Promise((resolve) => setTimeout(resolve, 300));
  await viewer.page.evaluate(() => clearInterval(window.__mover));
  const late = await host.page.evaluate(() => window.__invocations.filter((call) => call.at > window.__stoppedAt).length);
  assert.equal(late, 0);
}

/** Waits for a decoded frame of the remote video: a size, and a frame presented. */
async function decodedFrame(page, videoId) {
  return page.evaluate(async (id) => {
    const deadline = Date.now() + 15_000;
    let video = document.getElementById(id);
    while ((!video || !(video.videoWidth > 0)) && Date.now() < deadline) {
      await new Promise((resolve) => setTimeout(resolve, 50));
      video = document.getElementById(id);
    }
    if (!video || !(video.videoWidth > 0)) throw new Error(`no picture in #${id}`);
    const meta = await new Promise((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error('no video frame presented')), 10_000);
      video.requestVideoFrameCallback((_now, metadata) => {
        clearTimeout(timer);
        resolve({ width: metadata.width, height: metadata.height });
      });
    });
    const canvas = document.createElement('canvas');
    canvas.width = video.videoWidth;
    canvas.height = video.videoHeight;
    const context = canvas.getContext('2d');
    context.drawImage(video, 0, 0);
    const pixels = context.getImageData(0, 0, canvas.width, canvas.height).data;
    const colours = new Set();
    for (let i = 0; i < pixels.length && colours.size < 64; i += 4 * 97) {
      colours.add((pixels[i] << 16) | (pixels[i + 1] << 8) | pixels[i + 2]);
    }
    return { videoWidth: video.videoWidth, videoHeight: video.videoHeight, paused: video.paused, meta, colours: colours.size };
  }, videoId);
}

describe('session features between two devices', { skip: skip ?? false }, () => {
  const rig = suiteRig();
  let a; // asks for the session; shares its screen
  let b; // accepts; views and controls

  before(async () => {
    a = await rig.device(installBridgeStandIn, observeChannels);
    b = await rig.device(installBridgeStandIn, observeChannels);
    await connectPair(a, b, ['control']);
  });

  it('chat lines go both ways, blanks kept; a line of blanks is neither sent nor shown', async () => {
    const aInput = a.view.locator('.chat-input');
    await aInput.fill('   ');
    assert.equal(await a.view.locator('.chat-send').isDisabled(), true);
    await aInput.press('Enter');
    await aInput.fill('  hello from A  ');
    await aInput.press('Enter');
    assert.equal(await aInput.inputValue(), '');
    const bLine = b.view.locator('.chat-line:not(.own) .chat-bubble');
    await bLine.first().waitFor();
    assert.deepEqual(await bLine.allTextContents(), ['  hello from A  ']);

    await b.view.locator('.chat-input').fill(' reply from B');
    await b.view.locator('.chat-send').click();
    const aLine = a.view.locator('.chat-line:not(.own) .chat-bubble');
    await aLine.first().waitFor();
    assert.deepEqual(await aLine.allTextContents(), [' reply from B']);
    assert.deepEqual(await a.view.locator('.chat-line .chat-bubble').allTextContents(), ['  hello from A  ', ' reply from B']);
    assert.deepEqual(await b.view.locator('.chat-line .chat-bubble').allTextContents(), ['  hello from A  ', ' reply from B']);
    assert.match(await b.view.locator('.chat-line .chat-time').first().textContent(), /^\d{2}:\d{2}( [AP]M)?$/);
  });

  it('a control request shows as waiting on the asking side until the partner denies it, which it is told', async () => {
    await b.view.getByRole('button', { name: 'Request Control' }).click();
    const waiting = b.view.locator('[data-testid="control-request-waiting"]');
    assert.equal(await waiting.textContent(), `Waiting for ${grouped(a.address)} to answer your control request.`);
    const dialog = a.page.locator('[role="alertdialog"]', { has: a.page.locator('#control-request-title') });
    await dialog.getByRole('button', { name: 'Deny' }).click();
    await dialog.waitFor({ state: 'detached' });
    await waiting.waitFor({ state: 'detached' });
    assert.equal(await b.page.locator('.banner-text').textContent(), `Partner ${grouped(a.address)} denied your control request.`);
    await b.page.locator('.banner-close').click();
    assert.equal(await a.view.locator(LOBBY).count(), 1);
  });

  it('"Request Control" opens the dialog on the partner; Accept shares the screen, which the viewer sees', async () => {
    await b.view.getByRole('button', { name: 'Request Control' }).click();
    const dialog = a.page.locator('[role="alertdialog"]', { has: a.page.locator('#control-request-title') });
    await dialog.waitFor();
    assert.equal(await dialog.locator('h2').textContent(), 'Control Request');
    assert.equal(
      await dialog.locator('p').textContent(),
      `Partner ${grouped(b.address)} wants to view and control your computer.`,
    );
    await dialog.getByRole('button', { name: 'Accept' }).click();
    await dialog.waitFor({ state: 'detached' });
    await a.view.locator(HOST).waitFor();
    assert.equal(await a.view.locator(`${HOST} h2`).textContent(), 'You are sharing your screen');

    await b.view.locator(`#video-container-${a.address}`).waitFor();
    const frame = await decodedFrame(b.page, `video-${a.address}`);
    assert.ok(frame.videoWidth > 0 && frame.videoHeight > 0, JSON.stringify(frame));
    assert.ok(frame.colours > 1, `a picture, not a plain fill: ${JSON.stringify(frame)}`);
    assert.equal(frame.paused, false);
    assert.ok(frame.meta.width > 0);
    assert.match(await b.view.locator('[data-testid="session-timer"]').textContent(), /^(\d+h )?\d+m \d+s$/);

    // The toolbar reads the received resolution, frame rate and round-trip time from the
    // connection; the resolution is the one the video shows.
    await b.page.waitForFunction(
      (id) => {
        const text = document.querySelector('[data-testid="video-stats"]')?.textContent ?? '';
        const video = document.getElementById(id);
        const shown = /^(\d+) × (\d+) · \d+ fps · \d+ ms$/.exec(text);
        return !!shown && Number(shown[1]) === video.videoWidth && Number(shown[2]) === video.videoHeight;
      },
      `video-${a.address}`,
      { timeout: 15_000 },
    );
  });

  it('pointer moves and clicks over the video reach the host as mouse_move and mouse_click on the grid', async () => {
    const box = await pictureBox(b.view.locator(`#video-${a.address}`));
    const before = (await invocations(a.page)).length;
    const points = [
      [Math.round(box.left + box.width / 2), Math.round(box.top + box.height / 2)],
      [Math.ceil(box.left) + 1, Math.round(box.top + box.height - 2)],
      [Math.round(box.left + box.width / 3), Math.round(box.top + (box.height * 3) / 4)],
    ];
    for (const [x, y] of points) await b.page.mouse.move(x, y);
    await waitForInvocations(a.page, before + points.length);
    // Chromium may repeat a move at the pointer's position after a layout change; a
    // repeat of the same position changes nothing at the host, so repeats are folded.
    const moved = (await invocations(a.page))
      .slice(before)
      .filter((call, i, all) => i === 0 || JSON.stringify(call) !== JSON.stringify(all[i - 1]));
    assert.deepEqual(
      moved,
      points.map(([x, y]) => ({ command: 'mouse_move', args: expectedGrid(box, x, y) })),
    );

    const [cx, cy] = [Math.round(box.left + box.width / 4), Math.round(box.top + box.height / 2)];
    await b.page.mouse.click(cx, cy);
    await b.page.mouse.click(cx, cy, { button: 'right' });
    await a.page.waitForFunction(
      () => window.__invocations.filter((call) => call.command === 'mouse_click').length >= 2,
      null,
      { timeout: 10_000 },
    );
    const clicks = (await invocations(a.page)).slice(before + points.length);
    const grid = { command: 'mouse_move', args: expectedGrid(box, cx, cy) };
    // The pointer's own moves to the spot, and before each click the click's own move.
    assert.deepEqual(
      clicks.filter((call) => call.command === 'mouse_click'),
      [
        { command: 'mouse_click', args: { button: 'left' } },
        { command: 'mouse_click', args: { button: 'right' } },
      ],
    );
    clicks.forEach((call, index) => {
      if (call.command === 'mouse_move') assert.deepEqual(call, grid);
      else assert.deepEqual(clicks[index - 1], grid, `the move before click ${index}`);
    });
  });

  it('keys pressed while the video has focus reach the host as key_press with keyStr', async () => {
    const videoId = `video-${a.address}`;
    assert.equal(await b.page.evaluate(() => document.activeElement?.id), videoId);
    const hint = b.view.locator('[data-testid="keyboard-hint"]');
    assert.equal(await hint.textContent(), 'Keys go to the partner · hold Esc to release');
    assert.equal(await hint.isVisible(), true);
    const before = (await invocations(a.page)).length;
    for (const key of ['a', 'Enter', 'Tab', 'ArrowLeft', 'Shift+B']) await b.page.keyboard.press(key);
    const keys = (await waitForInvocations(a.page, before + 6)).slice(before);
    assert.deepEqual(
      keys,
      ['a', 'Enter', 'Tab', 'ArrowLeft', 'Shift', 'B'].map((keyStr) => ({ command: 'key_press', args: { keyStr } })),
    );
    // Tab was the host's: the focus stayed on the video.
    assert.equal(await b.page.evaluate(() => document.activeElement?.id), videoId);
  });

  it('at the smallest window the picture gets most of it with the sidebar and the chat collapsed; the toolbar covers none of it', async () => {
    const size = { width: 920, height: 550 };
    await b.page.setViewportSize(size);
    await b.page.locator('.sidebar').getByRole('button', { name: 'Collapse Sidebar' }).click();
    await b.view.getByRole('button', { name: 'Hide Chat' }).click();
    await b.view.getByRole('button', { name: 'Show Chat' }).waitFor();
    const layout = await b.page.evaluate((id) => {
      const video = document.getElementById(id);
      const toolbar = video.closest('.video-area').querySelector('.video-toolbar').getBoundingClientRect();
      const r = video.getBoundingClientRect();
      const scale = Math.min(r.width / video.videoWidth, r.height / video.videoHeight);
      return { toolbarBottom: toolbar.bottom, videoTop: r.top, picture: video.videoWidth * scale * video.videoHeight * scale };
    }, `video-${a.address}`);
    assert.ok(layout.toolbarBottom <= layout.videoTop, JSON.stringify(layout));
    assert.ok(layout.picture >= 0.5 * size.width * size.height, JSON.stringify(layout));

    await b.page.locator('.sidebar').getByRole('button', { name: 'Expand Sidebar' }).click();
    await b.view.getByRole('button', { name: 'Show Chat' }).click();
    await b.page.setViewportSize({ width: 960, height: 640 });
    await b.view.locator(`#video-${a.address}`).focus();
  });

  it('"Stop Sharing" brings both sides back to the lobby and stops input', async () => {
    const videoId = `video-${a.address}`;
    await keepMoving(b, a, videoId);

    await a.page.evaluate(() => {
      const stop = [...document.querySelectorAll('[data-testid="session-host"] button')].find(
        (button) => button.textContent.trim() === 'Stop Sharing',
      );
      window.__stoppedAt = performance.timeOrigin + performance.now();
      stop.click();
    });
    await a.view.locator(LOBBY).waitFor();
    await b.view.locator(LOBBY).waitFor();
    await assertInputStopped(b, a, videoId);
  });

  it('"Give Control" shares again; voice chat of the viewer is heard by the host, and the viewer keeps control', async () => {
    await a.view.getByRole('button', { name: 'Give Control' }).click();
    await a.view.locator(HOST).waitFor();
    const frame = await decodedFrame(b.page, `video-${a.address}`);
    assert.ok(frame.videoWidth > 0, JSON.stringify(frame));

    await b.view.getByRole('button', { name: 'Talk' }).click();
    await b.view.locator('.voice-text', { hasText: 'Voice Chat: Active' }).waitFor();
    assert.equal(await b.view.getByRole('button', { name: 'Mute' }).count(), 1);

    // The host plays the viewer's microphone: a live audio track that carries media.
    const audio = await a.page.waitForFunction(
      (partner) => {
        const element = document.querySelector(`.partner-audio audio[data-partner="${partner}"]`);
        const track = element?.srcObject?.getAudioTracks?.()[0];
        return track && track.readyState === 'live' && !track.muted && !element.paused
          ? { readyState: track.readyState, muted: track.muted, enabled: track.enabled }
          : null;
      },
      b.address,
      { timeout: 15_000 },
    );
    assert.deepEqual(await audio.jsonValue(), { readyState: 'live', muted: false, enabled: true });

    // With the screen shared and voice on, the indicators of both sides pulse and then
    // hold still: a pulse without end repaints the window every frame and keeps the
    // shared screen changing.
    for (const side of [a, b]) {
      const endless = await side.page.evaluate(() =>
        document
          .getAnimations()
          .filter((animation) => animation.effect?.getTiming().iterations === Infinity)
          .map((animation) => animation.animationName),
      );
      assert.deepEqual(endless, []);
    }

    // The viewer's own track turned the host's role towards it into "viewer"; the screen
    // still goes to the viewer, so its input still drives the host.
    const box = await pictureBox(b.view.locator(`#video-${a.address}`));
    const before = (await invocations(a.page)).length;
    const [x, y] = [Math.round(box.left + box.width / 2), Math.round(box.top + box.height / 2)];
    await b.page.mouse.move(x, y);
    const expected = expectedGrid(box, x, y);
    await a.page.waitForFunction(
      ({ from, want }) =>
        window.__invocations
          .slice(from)
          .some((call) => call.command === 'mouse_move' && call.args.x === want.x && call.args.y === want.y),
      { from: before, want: expected },
      { timeout: 10_000 },
    );
  });

  it("the host's sharing bar names the viewer whatever its role; the stop shortcut ends sharing and input at once", async () => {
    const bar = a.page.locator('[data-testid="sharing-bar"]');
    assert.deepEqual(await bar.locator('.sharing-bar-partner span').allTextContents(), [
      `Your screen is shared with ${grouped(b.address)}`,
    ]);
    assert.equal(await bar.getByRole('button', { name: 'Stop Sharing' }).count(), 1);
    assert.equal(await b.page.locator('[data-testid="sharing-bar"]').count(), 0);

    const videoId = `video-${a.address}`;
    await keepMoving(b, a, videoId);

    await a.page.evaluate(() => {
      window.__stoppedAt = performance.timeOrigin + performance.now();
      window.__emitNative('stop_sharing_shortcut', null);
    });
    await bar.waitFor({ state: 'detached' });
    await a.view.locator(LOBBY).waitFor();
    await b.view.locator(LOBBY).waitFor();
    await assertInputStopped(b, a, videoId);
  });
});
