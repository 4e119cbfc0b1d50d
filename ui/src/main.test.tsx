// @vitest-environment jsdom
// The application built as main.tsx builds it, on a fake platform: every port of the
// platform is taken, and the signaling client, the session engine and the session
// features reach each other (a server message opens a tab, a partner's frames reach chat
// and file transfer, a received track makes this side the viewer, a tab's teardown stops
// its recording).
import { render } from 'preact';
import { act } from 'preact/test-utils';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createApp, type OrvantaApp } from './app/createApp';
import type { Platform } from './app/platform';
import { fakePlatform, type FakePlatformOptions } from './app/testing/fakePlatform';
import { FILE_END_FRAME, fileStartFrame } from './features/fileFormat';
import type { RecorderLike, StreamLike, TrackLike } from './session/platform';
import { FakeMediaStream, settle } from './session/testing/fakes';
import { App } from './views/App';

const OWN = '111222333';
const R = '444555666';

let running: { app: OrvantaApp; root: HTMLElement } | null = null;

// jsdom has no media playback.
beforeEach(() => {
  vi.spyOn(HTMLMediaElement.prototype, 'play').mockImplementation(() => Promise.resolve());
});

afterEach(() => {
  vi.restoreAllMocks();
  if (!running) return;
  act(() => render(null, running!.root));
  running.root.remove();
  running.app.dispose();
  running = null;
});

/** main.tsx with the platform faked: create, start, render. */
function boot(platform: Platform) {
  const app = createApp(platform);
  app.start();
  const root = document.createElement('div');
  document.body.append(root);
  act(() => render(<App app={app} />, root));
  running = { app, root };
  return app;
}

function track(kind: string): TrackLike & { stopped: boolean } {
  return {
    kind,
    enabled: true,
    stopped: false,
    stop() {
      this.stopped = true;
    },
    addEventListener: () => undefined,
    removeEventListener: () => undefined,
  };
}

function stream(...kinds: string[]): StreamLike {
  const media = new FakeMediaStream();
  for (const kind of kinds) media.addTrack(track(kind));
  return media;
}

class Recorder implements RecorderLike {
  state: RecordingState = 'inactive';
  ondataavailable: ((event: BlobEvent) => void) | null = null;
  onstop: ((event: Event) => void) | null = null;
  start() {
    this.state = 'recording';
  }
  stop() {
    this.state = 'inactive';
    this.onstop?.({} as Event);
  }
}

/** The application with a connected session to R, accepted on this side. */
async function connected(options: FakePlatformOptions = {}) {
  const fake = fakePlatform({ deviceId: OWN, ...options });
  const app = boot(fake.platform);
  const socket = fake.sockets[0]!;
  socket.open();
  socket.receive({ type: 'request', fromId: R });
  app.session.handshake.acceptRequest(R);
  socket.receive({ type: 'offer', fromId: R, data: { type: 'offer', sdp: 'v=0' } });
  await act(() => settle());
  return { ...fake, app, socket, pc: fake.pcs[0]! };
}

describe('the composed application', () => {
  it('takes every port of the platform', () => {
    const fake = fakePlatform({ deviceId: OWN });
    const taken = new Set<string>();
    const platform = new Proxy(fake.platform, {
      get(target, key, receiver) {
        taken.add(String(key));
        return Reflect.get(target, key, receiver);
      },
    });
    boot(platform);
    expect(Object.keys(fake.platform).filter((key) => !taken.has(key))).toEqual([]);
  });

  it('hands the server messages to the session engine', async () => {
    const t = await connected();
    expect(t.app.frame.tabs.find(`incoming-${R}`)?.status).toBe('connected');
    expect(t.socket.sentOfType('answer')).toHaveLength(1);
  });

  it("hands a partner's control and file frames to chat and file transfer", async () => {
    const t = await connected();
    act(() => t.pc.remoteChannel('control').receive(JSON.stringify({ type: 'chat', text: 'hi' })));
    const files = t.pc.remoteChannel('file-transfer');
    await act(async () => {
      files.receive(fileStartFrame('a.txt', 3, 'text/plain'));
      files.receive(new TextEncoder().encode('abc').buffer);
      files.receive(FILE_END_FRAME);
      // The received bytes are checked (hashed) before the file is offered.
      await vi.waitFor(() => expect(t.app.files.assembling()).toEqual([]));
      for (let i = 0; i < 20; i++) await new Promise((resolve) => setTimeout(resolve, 0));
    });
    const lines = t.app.frame.tabs.find(`incoming-${R}`)?.messages ?? [];
    expect(lines.map((line) => line.text)).toEqual(['hi', 'File received: a.txt']);
    expect(lines[1]?.fileUrl).toBe(t.objectUrls[0]);
  });

  it('makes this side the viewer of a received track and records it until the tab closes', async () => {
    const recorders: Recorder[] = [];
    const t = await connected({
      createRecorder: () => {
        const recorder = new Recorder();
        recorders.push(recorder);
        return recorder;
      },
    });
    act(() => t.pc.ontrack!({ streams: [], track: track('video') } as unknown as RTCTrackEvent));
    expect(t.app.features.sharing.roleOf(R)).toBe('viewer');
    expect(t.app.features.receivedStream(R)).toBeDefined();

    act(() => t.app.features.recording.start(R));
    expect(t.app.recording.isRecording(R)).toBe(true);
    act(() => t.app.session.handshake.closeTab(`incoming-${R}`));
    expect(recorders.map((recorder) => recorder.state)).toEqual(['inactive']);
  });

  it('keeps a running share across a new signaling connection attempt', async () => {
    const capture = stream('video');
    const t = await connected({
      capture: { getDisplayMedia: async () => capture, getUserMedia: async () => stream('audio') },
    });
    await act(() => t.app.features.sharing.startSharing(R));
    expect(t.app.features.sharing.roleOf(R)).toBe('host');

    act(() => t.socket.drop());
    act(() => t.timers.advance(3_000));
    expect(t.sockets).toHaveLength(2);
    expect(t.app.features.sharing.roleOf(R)).toBe('host');
    expect(capture.getTracks().map((one) => (one as ReturnType<typeof track>).stopped)).toEqual([false, false]);
    expect(t.pc.closed).toBe(false);
  });
});
