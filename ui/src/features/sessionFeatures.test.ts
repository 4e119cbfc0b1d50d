// The composed features: control frames reach chat, sharing and the host's bridge,
// and the teardown hooks reach sharing and recording.
import { describe, expect, it, vi } from 'vitest';
import { TabStore, makeOutgoingTab } from '../session/tabs';
import type { TrackLike } from '../session/platform';
import { OUTBOX_LIMITS } from './outbox';
import { FakeTimers } from '../testing/fakes';
import { FEATURE_BANNER, type FileControls, type RecordingControls } from './sessionFeatures';
import { createTestFeatures, fakeMediaPeer, fakeStream, idleFiles, noFullscreen } from './testing/features';

const P = '222333444';
const Q = '555666777';

function track(kind: string): TrackLike {
  return { kind, enabled: true, stop: vi.fn(), addEventListener: () => undefined, removeEventListener: () => undefined };
}

function setup(options: { recording?: RecordingControls; files?: FileControls } = {}) {
  const tabs = new TabStore(() => 0);
  const pcs = new Map<string, ReturnType<typeof fakeMediaPeer>>();
  const invoke = vi.fn((_command: string, _args: Record<string, unknown>) => Promise.resolve(null));
  // Native events: the page's handlers by event name, as the bridge holds them.
  const listeners = new Map<string, Set<(payload: unknown) => void>>();
  const listen = vi.fn(async (event: string, handler: (payload: unknown) => void) => {
    if (!listeners.has(event)) listeners.set(event, new Set());
    listeners.get(event)!.add(handler);
    return () => void listeners.get(event)!.delete(handler);
  });
  const emit = (event: string) => {
    for (const handler of listeners.get(event) ?? []) handler(null);
  };
  // P's control channel, still opening; Q has none.
  const channel = {
    readyState: 'connecting' as RTCDataChannelState,
    sent: [] as unknown[],
    send(data: string) {
      this.sent.push(JSON.parse(data));
    },
  };
  const connection = { state: 'connected' as RTCPeerConnectionState };
  const banner = { show: vi.fn() };
  const timers = new FakeTimers();
  const features = createTestFeatures({
    tabs,
    transport: {
      connectionFor: (partner) => {
        if (!pcs.has(partner)) pcs.set(partner, fakeMediaPeer());
        return pcs.get(partner)!;
      },
      peer: (partner) => pcs.get(partner),
      controlChannel: (partner) => (partner === P ? channel : undefined),
      fileChannel: () => undefined,
      connectionState: () => connection.state,
      receivedStream: () => undefined,
      forgetReceivedStream: () => undefined,
    },
    capture: { getDisplayMedia: async () => fakeStream(track, 'video'), getUserMedia: async () => fakeStream(track, 'audio') },
    logger: { error: vi.fn(), warn: vi.fn(), debug: vi.fn() },
    bridge: () => ({ invoke, listen }),
    now: () => timers.now(),
    banner,
    timers,
    fullscreenDocument: noFullscreen,
    ...options,
  });
  tabs.appendSessionTab({ ...makeOutgoingTab(P, 0), status: 'connected' });
  tabs.appendSessionTab({ ...makeOutgoingTab(Q, 0), status: 'connected' });
  const commands = () => invoke.mock.calls.map(([command]) => command);
  return { tabs, pcs, invoke, commands, emit, listeners, features, channel, connection, banner, timers };
}

describe('control frames through the composed features', () => {
  it("reach the host's bridge only from the partner that receives this side's screen", async () => {
    const t = setup();
    const move = '{"type":"input","action":"mousemove","x":960,"y":540}';
    t.features.hooks.controlFrame(P, move);
    await t.features.sharing.startSharing(P);
    t.features.hooks.controlFrame(P, move);
    t.features.hooks.controlFrame(Q, move);
    t.features.hooks.controlFrame(P, '{"type":"input","action":"keypress","key":"Enter"}');
    t.features.sharing.stopSharing(P);
    t.features.hooks.controlFrame(P, move);
    expect(t.invoke.mock.calls).toEqual([
      ['mouse_move', { x: 960, y: 540 }],
      ['key_press', { keyStr: 'Enter' }],
    ]);
  });

  it('a control request is held for the dialog; a chat line reaches the tab', () => {
    const t = setup();
    t.features.hooks.controlFrame(Q, '{"type":"system","action":"request-control"}');
    t.features.hooks.controlFrame(P, '{"type":"chat","text":"hi"}');
    expect(t.features.sharing.pendingControlRequest.value).toBe(Q);
    expect(t.tabs.find(`session-${P}`)?.messages?.map((m) => m.text)).toEqual(['hi']);
  });

  it('file frames go to file transfer', () => {
    const handleFrame = vi.fn();
    const t = setup({ files: idleFiles(handleFrame) });
    t.features.hooks.fileFrame(P, '{"type":"file-end"}');
    expect(handleFrame).toHaveBeenCalledWith(P, '{"type":"file-end"}');
  });
});

describe('sending while the control channel opens', () => {
  const box = { left: 0, top: 0, width: 1920, height: 1080 };
  const video = { getBoundingClientRect: () => box, videoWidth: 1920, videoHeight: 1080 };
  const pointer = { clientX: 10, clientY: 20, button: 0, preventDefault: () => undefined };

  it('person-initiated messages wait and go out in order when it opens; input is never queued', () => {
    const t = setup();
    t.tabs.activate(`session-${P}`);
    t.features.chatInput.value = 'first';
    t.features.chat.submit();
    t.features.viewerInput.move(P, pointer, video);
    t.features.viewerInput.click(P, pointer, video);
    t.features.viewerInput.keyDown(P, { key: 'a', preventDefault: () => undefined });
    t.features.sharing.requestControl(P);
    expect(t.channel.sent).toEqual([]);
    t.channel.readyState = 'open';
    t.features.hooks.transportChanged();
    expect(t.channel.sent).toEqual([
      { type: 'chat', text: 'first' },
      { type: 'system', action: 'request-control' },
    ]);
    t.features.viewerInput.keyDown(P, { key: 'b', preventDefault: () => undefined });
    expect(t.channel.sent.at(-1)).toEqual({ type: 'input', action: 'keypress', key: 'b' });
  });

  it.each([
    ['its channel is closed', 'closed' as const, 0],
    ['its channel never opens', 'connecting' as const, OUTBOX_LIMITS.waitMs],
  ])('a control request that cannot go out because %s says so in the banner and waits no more', (_name, state, wait) => {
    const t = setup();
    t.channel.readyState = state;
    t.features.sharing.requestControl(P);
    t.timers.advance(wait);
    expect(t.banner.show).toHaveBeenCalledWith(FEATURE_BANNER.requestNotDelivered);
    expect(t.features.sharing.waitingForControl.value.has(P)).toBe(false);
  });

  it('a connection that lost its partner holds lines while disconnected and fails them once it failed', () => {
    const t = setup();
    t.tabs.activate(`session-${P}`);
    t.channel.readyState = 'open';
    t.connection.state = 'disconnected';
    t.features.chatInput.value = 'held';
    t.features.chat.submit();
    expect(t.channel.sent).toEqual([]);
    expect(t.features.channelOpen(P)).toBe(false);
    t.connection.state = 'connected';
    t.features.hooks.transportChanged();
    expect(t.channel.sent).toEqual([{ type: 'chat', text: 'held' }]);
    // The channel of a failed connection still says "open"; nothing goes into it.
    t.connection.state = 'failed';
    t.features.hooks.transportChanged();
    t.features.chatInput.value = 'lost';
    t.features.chat.submit();
    expect(t.channel.sent).toHaveLength(1);
    expect(t.tabs.find(`session-${P}`)?.messages?.map((m) => [m.text, m.delivery])).toEqual([
      ['held', undefined],
      ['lost', 'failed'],
    ]);
  });

  it('the views see whether the channel is open', () => {
    const t = setup();
    expect(t.features.channelOpen(P)).toBe(false);
    t.channel.readyState = 'open';
    t.features.hooks.transportChanged();
    expect(t.features.channelOpen(P)).toBe(true);
    expect(t.features.channelOpen(P, 'file')).toBe(false);
  });
});

describe('teardown hooks', () => {
  it('clear the microphone flag and the recording flag, and stop a running recording', async () => {
    const recording: RecordingControls = {
      isRecording: (partner) => partner === P,
      start: vi.fn(),
      stop: vi.fn(),
      clearPartner: vi.fn(),
    };
    const t = setup({ recording });
    await t.features.sharing.toggleMicrophone(P);
    const port = t.features.hooks;
    expect(port.isRecording(P)).toBe(true);
    port.stopRecording(P);
    port.clearPartnerFlags(P);
    expect(recording.stop).toHaveBeenCalledWith(P);
    expect(recording.clearPartner).toHaveBeenCalledWith(P);
    expect(t.features.sharing.microphoneOn(P)).toBe(false);
  });

  it('stop the capture and release the microphone', async () => {
    const t = setup();
    await t.features.sharing.startSharing(P);
    await t.features.sharing.toggleMicrophone(Q);
    t.features.hooks.stopCapture();
    expect(t.features.sharing.captureStream.value).toBeNull();
    t.features.hooks.releaseMicrophone();
    expect(t.features.sharing.microphoneStream.value).not.toBeNull();
    t.features.sharing.clearMicrophoneFlag(Q);
    t.features.hooks.releaseMicrophone();
    expect(t.features.sharing.microphoneStream.value).toBeNull();
  });

  it('after install, a partner whose tabs are removed is forgotten', async () => {
    const t = setup();
    const uninstall = t.features.install();
    await t.features.sharing.startSharing(P);
    t.features.sharing.setViewer(Q);
    t.tabs.removePartnerTabs(P);
    expect(t.features.sharing.roles.value.has(P)).toBe(false);
    expect(t.features.sharing.captureStream.value).toBeNull();
    expect(t.features.sharing.roleOf(Q)).toBe('viewer');
    uninstall();
  });
});

describe('the host stays in charge', () => {
  const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

  /** Installed features sharing this side's screen with P and Q, the bridge's calls so far forgotten. */
  async function sharingWithBoth() {
    const t = setup();
    const uninstall = t.features.install();
    await t.features.sharing.startSharing(P);
    await t.features.sharing.startSharing(Q);
    await settle();
    t.invoke.mockClear();
    return { t, uninstall };
  }

  it('the screen counts as shared with every partner that receives it, whatever role a voice track gives it', async () => {
    const t = setup();
    const uninstall = t.features.install();
    expect(t.features.screenSharedWith.value).toEqual([]);
    await t.features.sharing.startSharing(P);
    await t.features.sharing.startSharing(Q);
    t.features.sharing.setViewer(Q); // Q's microphone track arrived
    expect(t.features.screenSharedWith.value).toEqual([P, Q]);
    t.features.sharing.stopSharing(P);
    expect(t.features.screenSharedWith.value).toEqual([Q]);
    uninstall();
  });

  it("one partner's control ending releases what is held on the host; the last one's ends the input", async () => {
    const { t, uninstall } = await sharingWithBoth();
    t.features.sharing.stopSharing(P);
    expect(t.commands()).toEqual(['release_input']);
    await settle();
    t.tabs.removePartnerTabs(Q);
    await settle();
    expect(t.commands()).toEqual(['release_input', 'release_input']);
    expect(t.features.sharing.captureStream.value).toBeNull();
    uninstall();
  });

  it("the host's stop shortcut stops all sharing and input at once, and is no longer heard after uninstall", async () => {
    const { t, uninstall } = await sharingWithBoth();
    t.emit('stop_sharing_shortcut');
    expect(t.features.screenSharedWith.value).toEqual([]);
    expect(t.features.sharing.captureStream.value).toBeNull();
    expect([t.features.sharing.roleOf(P), t.features.sharing.roleOf(Q)]).toEqual(['none', 'none']);
    expect(t.commands()).toContain('release_input');
    t.features.hooks.controlFrame(P, '{"type":"input","action":"mousemove","x":1,"y":1}');
    expect(t.commands()).not.toContain('mouse_move');

    uninstall();
    expect(t.listeners.get('stop_sharing_shortcut')?.size).toBe(0);
    await t.features.sharing.startSharing(P);
    t.emit('stop_sharing_shortcut');
    expect(t.features.sharing.roleOf(P)).toBe('host');
  });

  it("a closed control channel releases what its partner held, when the screen goes to it", async () => {
    const t = setup();
    const uninstall = t.features.install();
    t.features.hooks.controlClosed(P);
    await t.features.sharing.startSharing(P);
    await settle();
    t.invoke.mockClear();
    t.features.hooks.controlClosed(Q);
    expect(t.commands()).toEqual([]);
    t.features.hooks.controlClosed(P);
    expect(t.commands()).toEqual(['release_input']);
    uninstall();
  });

  it('holds the keyboard grab once while taken, and releases it only when held', () => {
    const t = setup();
    const grab = t.features.keyboardGrab;
    grab.release();
    grab.take();
    grab.take();
    grab.release();
    grab.release();
    expect(t.invoke.mock.calls).toEqual([
      ['grab_keyboard', { grab: true }],
      ['grab_keyboard', { grab: false }],
    ]);
  });
});
