// The composed features: control frames reach chat, sharing and the host's bridge,
// and the teardown hooks reach sharing and recording.
import { describe, expect, it, vi } from 'vitest';
import { TabStore, makeOutgoingTab } from '../session/tabs';
import type { TrackLike } from '../session/platform';
import type { FileControls, RecordingControls } from './sessionFeatures';
import { createTestFeatures, fakeMediaPeer, fakeStream } from './testing/features';

const P = '222333444';
const Q = '555666777';

function track(kind: string): TrackLike {
  return { kind, enabled: true, stop: vi.fn(), addEventListener: () => undefined, removeEventListener: () => undefined };
}

function setup(options: { recording?: RecordingControls; files?: FileControls } = {}) {
  const tabs = new TabStore(() => 0);
  const pcs = new Map<string, ReturnType<typeof fakeMediaPeer>>();
  const invoke = vi.fn((_command: string, _args: Record<string, unknown>) => Promise.resolve(null));
  const features = createTestFeatures({
    tabs,
    transport: {
      connectionFor: (partner) => {
        if (!pcs.has(partner)) pcs.set(partner, fakeMediaPeer());
        return pcs.get(partner)!;
      },
      peer: (partner) => pcs.get(partner),
      controlChannel: () => undefined,
      receivedStream: () => undefined,
      forgetReceivedStream: () => undefined,
    },
    capture: { getDisplayMedia: async () => fakeStream(track, 'video'), getUserMedia: async () => fakeStream(track, 'audio') },
    logger: { error: vi.fn(), warn: vi.fn(), debug: vi.fn() },
    bridge: () => ({ invoke }),
    now: () => 0,
    fullscreenDocument: {
      fullscreenElement: null,
      exitFullscreen: async () => undefined,
      getElementById: () => null,
      addEventListener: () => undefined,
      removeEventListener: () => undefined,
    },
    ...options,
  });
  tabs.appendSessionTab({ ...makeOutgoingTab(P, 0), status: 'connected' });
  tabs.appendSessionTab({ ...makeOutgoingTab(Q, 0), status: 'connected' });
  return { tabs, pcs, invoke, features };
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
    const t = setup({ files: { send: vi.fn(), handleFrame, save: vi.fn() } });
    t.features.hooks.fileFrame(P, '{"type":"file-end"}');
    expect(handleFrame).toHaveBeenCalledWith(P, '{"type":"file-end"}');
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
