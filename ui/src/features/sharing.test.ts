import { describe, expect, it } from 'vitest';
import type { ControlMessage } from './control';
import { createHostInput } from './remoteInput';
import { FakeLogger } from '../testing/fakes';
import { gate, settle, type Gate } from '../session/testing/fakes';
import type { MediaPeerLike, SendParametersLike, SenderLike, StreamLike, TrackLike } from '../session/platform';
import { SHARING_BANNER, SHARING_LOG, createSharing } from './sharing';
import { CAPTURE_QUALITIES } from './captureQuality';

const A = '222333444';
const B = '555666777';

let trackSerial = 0;

class FakeTrack extends EventTarget implements TrackLike {
  readonly id = `t${++trackSerial}`;
  enabled = true;
  contentHint = '';
  readyState: 'live' | 'ended' = 'live';
  constructor(readonly kind: 'audio' | 'video') {
    super();
  }
  constraints: MediaTrackConstraints[] = [];
  stop() {
    // Stopping a track does not fire "ended"; only the platform's end does.
    this.readyState = 'ended';
  }
  async applyConstraints(constraints: MediaTrackConstraints) {
    this.constraints.push(constraints);
  }
  end() {
    this.readyState = 'ended';
    this.dispatchEvent(new Event('ended'));
  }
  override addEventListener(type: 'ended', listener: () => void) {
    super.addEventListener(type, listener);
  }
  override removeEventListener(type: 'ended', listener: () => void) {
    super.removeEventListener(type, listener);
  }
}

class FakeStream implements StreamLike {
  constructor(public tracks: FakeTrack[]) {}
  getTracks() {
    return [...this.tracks];
  }
  getAudioTracks() {
    return this.tracks.filter((t) => t.kind === 'audio');
  }
  getVideoTracks() {
    return this.tracks.filter((t) => t.kind === 'video');
  }
  addTrack(track: TrackLike) {
    this.tracks.push(track as FakeTrack);
  }
}

/** A sender with the encoder's parameters, as the platform keeps them. */
class FakeSender implements SenderLike {
  parameters: SendParametersLike = { encodings: [{}] };
  applied: SendParametersLike[] = [];
  static refuse: Error | null = null;
  constructor(public track: TrackLike | null) {}
  getParameters(): SendParametersLike {
    return structuredClone(this.parameters);
  }
  async setParameters(parameters: SendParametersLike) {
    if (FakeSender.refuse) throw FakeSender.refuse;
    this.parameters = structuredClone(parameters);
    this.applied.push(this.parameters);
  }
}

class FakeMediaPeer implements MediaPeerLike {
  senders: FakeSender[] = [];
  renegotiations = 0;
  streamsOf = new Map<TrackLike, StreamLike>();
  getSenders(): SenderLike[] {
    return [...this.senders];
  }
  addTrack(track: TrackLike, stream: StreamLike) {
    if (this.senders.some((s) => s.track === track)) throw new DOMException('already sent', 'InvalidAccessError');
    const sender = new FakeSender(track);
    this.senders.push(sender);
    this.streamsOf.set(track, stream);
    this.renegotiations++;
    return sender;
  }
  removeTrack(sender: SenderLike) {
    const own = this.senders.find((s) => s === sender);
    if (own && own.track) {
      own.track = null;
      this.renegotiations++;
    }
  }
  sent() {
    return this.senders.map((s) => s.track).filter((t): t is TrackLike => t !== null);
  }
}

function world(options: { partners?: string[]; viewOnly?: boolean } = {}) {
  const channelOpen = { value: true };
  const timers = new Map<number, () => void>();
  let timerSerial = 0;
  const pcs = new Map<string, FakeMediaPeer>();
  const received = new Set<string>();
  const sent: [string, ControlMessage][] = [];
  const banners: string[] = [];
  const logger = new FakeLogger();
  const partners = { list: options.partners ?? [A, B] };
  const capture = {
    displays: 0,
    microphones: 0,
    displayGate: null as Gate | null,
    microphoneGate: null as Gate | null,
    refuseDisplay: null as Error | null,
    refuseMicrophone: null as Error | null,
    lastDisplay: null as FakeStream | null,
    displayConstraints: [] as unknown[],
    async getDisplayMedia(constraints: unknown) {
      capture.displays++;
      capture.displayConstraints.push(constraints);
      if (capture.displayGate) await capture.displayGate.promise;
      if (capture.refuseDisplay) throw capture.refuseDisplay;
      capture.lastDisplay = new FakeStream([new FakeTrack('video')]);
      return capture.lastDisplay;
    },
    async getUserMedia() {
      capture.microphones++;
      if (capture.microphoneGate) await capture.microphoneGate.promise;
      if (capture.refuseMicrophone) throw capture.refuseMicrophone;
      return new FakeStream([new FakeTrack('audio')]);
    },
  };
  const sharing = createSharing({
    peers: {
      connectionFor(partner) {
        let pc = pcs.get(partner);
        if (!pc) pcs.set(partner, (pc = new FakeMediaPeer()));
        return pc;
      },
      peer: (partner) => pcs.get(partner),
      forgetReceivedStream: (partner) => void received.delete(partner),
    },
    capture,
    sendControl: (partner, message) => {
      if (!channelOpen.value) return false;
      sent.push([partner, message]);
      return true;
    },
    sessionPartners: () => partners.list,
    banner: { show: (text) => banners.push(text) },
    logger,
    timers: {
      setTimeout: (callback) => {
        timers.set(++timerSerial, callback);
        return timerSerial;
      },
      clearTimeout: (handle) => void timers.delete(handle as number),
    },
    ...(options.viewOnly ? { viewOnly: true } : {}),
  });
  const hostInput: [string, unknown][] = [];
  const dispatch = createHostInput({
    isSharingScreenWith: (partner) => sharing.isSharingScreenWith(partner),
    bridge: () => ({
      invoke: (command, args) => {
        hostInput.push([command, args]);
        return Promise.resolve(null);
      },
    }),
  }).dispatch;
  return {
    sharing,
    channelOpen,
    /** Runs the earliest timer that is set, as if its time had come. */
    elapseFirst: () => {
      const [handle, callback] = [...timers.entries()][0]!;
      timers.delete(handle);
      callback();
    },
    timerCount: () => timers.size,
    pcs,
    received,
    sent,
    banners,
    logger,
    capture,
    partners,
    hostInput,
    dispatch,
    pc: (partner: string) => pcs.get(partner)!,
    stream: () => sharing.captureStream.peek() as FakeStream | null,
    micStream: () => sharing.microphoneStream.peek() as FakeStream | null,
    systemSent: () => sent.map(([p, m]) => `${p}:${'action' in m ? m.action : m.type}`),
  };
}

describe('share roles', () => {
  type Step = 'start' | 'stop' | 'track' | 'partnerStop' | 'acceptRequest';
  const run = async (w: ReturnType<typeof world>, step: Step) => {
    if (step === 'start') await w.sharing.startSharing(A);
    if (step === 'stop') w.sharing.stopSharing(A);
    if (step === 'track') w.sharing.setViewer(A);
    if (step === 'partnerStop') w.sharing.partnerStoppedSharing(A);
    if (step === 'acceptRequest') {
      w.sharing.controlRequestReceived(A);
      w.sharing.acceptControlRequest(A);
      await settle();
    }
  };
  it.each<[Step[], string]>([
    [[], 'none'],
    [['start'], 'host'],
    [['acceptRequest'], 'host'],
    [['track'], 'viewer'],
    [['start', 'stop'], 'none'],
    [['track', 'partnerStop'], 'none'],
    [['start', 'track'], 'viewer'],
    [['track', 'start'], 'host'],
    [['start', 'partnerStop'], 'none'],
    [['track', 'stop'], 'none'],
    [['start', 'stop', 'start'], 'host'],
  ])('%j leaves the role at %s', async (steps, role) => {
    const w = world();
    for (const step of steps) await run(w, step);
    expect(w.sharing.roleOf(A)).toBe(role);
    expect(w.sharing.roleOf(B)).toBe('none');
  });
});

describe('start sharing', () => {
  it('captures the screen with the microphone and adds every track to the connection', async () => {
    const w = world();
    await w.sharing.startSharing(A);
    const stream = w.stream()!;
    expect(stream.getVideoTracks()).toHaveLength(1);
    expect(stream.getAudioTracks()).toHaveLength(1);
    expect(w.pc(A).sent()).toEqual(stream.getTracks());
    expect([...w.pc(A).streamsOf.values()].every((s) => s === stream)).toBe(true);
  });

  it('shares with a second partner without a second picker, sending the same tracks', async () => {
    const w = world();
    await w.sharing.startSharing(A);
    await w.sharing.startSharing(B);
    expect(w.capture.displays).toBe(1);
    expect(w.pc(B).sent()).toEqual(w.pc(A).sent());
  });

  it('opens one picker for starts that overlap while it is open', async () => {
    const w = world();
    w.capture.displayGate = gate();
    const first = w.sharing.startSharing(A);
    const second = w.sharing.startSharing(B);
    w.capture.displayGate.release();
    await Promise.all([first, second]);
    expect(w.capture.displays).toBe(1);
    expect(w.pc(B).sent()).toEqual(w.pc(A).sent());
    expect(w.sharing.roleOf(A)).toBe('host');
    expect(w.sharing.roleOf(B)).toBe('host');
  });

  it('accepting from a partner who already receives the share adds no track', async () => {
    const w = world();
    await w.sharing.startSharing(A);
    const before = w.pc(A).renegotiations;
    w.sharing.controlRequestReceived(A);
    w.sharing.acceptControlRequest(A);
    await settle();
    expect(w.pc(A).renegotiations).toBe(before);
    expect(w.sharing.roleOf(A)).toBe('host');
  });

  it('goes on with video alone when the microphone is refused', async () => {
    const w = world();
    w.capture.refuseMicrophone = new DOMException('Permission denied', 'NotAllowedError');
    await w.sharing.startSharing(A);
    expect(w.logger.texts()).toEqual([SHARING_LOG.shareAudio]);
    expect(w.banners).toEqual([]);
    expect(w.pc(A).sent().map((t) => t.kind)).toEqual(['video']);
    expect(w.sharing.roleOf(A)).toBe('host');
  });

  it('reports a refused or cancelled capture and leaves the role alone', async () => {
    const w = world();
    w.sharing.setViewer(A);
    w.capture.refuseDisplay = new DOMException('Permission denied', 'NotAllowedError');
    await w.sharing.startSharing(A);
    expect(w.logger.texts()).toEqual([SHARING_LOG.capture]);
    expect(w.banners).toEqual([`${SHARING_BANNER.capturePrefix}Permission denied`]);
    expect(w.sharing.roleOf(A)).toBe('viewer');
    expect(w.stream()).toBeNull();
  });

  it('does not leave a capture running when the session ended while the picker was open', async () => {
    const w = world();
    w.capture.displayGate = gate();
    const start = w.sharing.startSharing(A);
    w.pcs.delete(A); // the tab was closed: the connection is dropped
    w.capture.displayGate.release();
    await start;
    expect(w.sharing.roleOf(A)).toBe('none');
    expect(w.stream()).toBeNull();
    expect(w.capture.lastDisplay!.getTracks().every((t) => t.readyState === 'ended')).toBe(true);
    expect(w.banners).toEqual([]);
  });
});

describe('capture quality', () => {
  it('bounds the capture by the chosen size and rate, and a running capture takes a new choice at once', async () => {
    const w = world();
    await w.sharing.startSharing(A);
    expect(w.capture.displayConstraints).toEqual([
      { video: { width: { max: 1920 }, height: { max: 1080 }, frameRate: { max: 30 } }, audio: false },
    ]);
    const performance = CAPTURE_QUALITIES[2]!;
    w.sharing.setCaptureQuality(performance);
    expect((w.stream()!.getVideoTracks()[0] as FakeTrack).constraints).toEqual([
      { width: { max: 1280 }, height: { max: 720 }, frameRate: { max: 15 } },
    ]);
    w.sharing.stopSharing(A);
    await w.sharing.startSharing(B);
    expect(w.capture.displayConstraints[1]).toEqual({
      video: { width: { max: 1280 }, height: { max: 720 }, frameRate: { max: 15 } },
      audio: false,
    });
  });
});

describe('the screen as the encoder sees it', () => {
  const videoSender = (pc: FakeMediaPeer) => pc.senders.find((s) => s.track?.kind === 'video')!;

  it("sends at the rate of the quality, also after a change, and leaves the engine's content hint and degradation alone", async () => {
    const w = world();
    await w.sharing.startSharing(A);
    await w.sharing.startSharing(B);
    await settle();
    expect(w.stream()!.getVideoTracks()[0]!.contentHint).toBe('');
    for (const partner of [A, B]) {
      expect(videoSender(w.pc(partner)).parameters).toEqual({ encodings: [{ maxFramerate: 30 }] });
    }
    // The microphone's sender is left as it is.
    expect(w.pc(A).senders.filter((s) => s.track?.kind === 'audio').every((s) => s.applied.length === 0)).toBe(true);

    w.sharing.setCaptureQuality(CAPTURE_QUALITIES[2]!);
    await settle();
    for (const partner of [A, B]) expect(videoSender(w.pc(partner)).parameters.encodings).toEqual([{ maxFramerate: 15 }]);
  });

  it("tunes the partner's sender again after a negotiation, which gives it fresh encodings", async () => {
    const w = world();
    await w.sharing.startSharing(A);
    await w.sharing.startSharing(B);
    await settle();
    const [a, b] = [videoSender(w.pc(A)), videoSender(w.pc(B))];
    // What the engine does when the offer and answer make the encodings anew.
    a.parameters = { encodings: [{}, {}] };
    b.parameters = { encodings: [{}] };
    w.sharing.negotiated(A);
    await settle();
    expect(a.parameters).toEqual({ encodings: [{ maxFramerate: 30 }, { maxFramerate: 30 }] });
    expect(b.parameters).toEqual({ encodings: [{}] });
  });

  it('shares all the same when the engine refuses the parameters, and says so in the log', async () => {
    const w = world();
    FakeSender.refuse = new DOMException('not now', 'InvalidStateError');
    try {
      await w.sharing.startSharing(A);
      await settle();
    } finally {
      FakeSender.refuse = null;
    }
    expect(w.sharing.roleOf(A)).toBe('host');
    expect(w.pc(A).sent().length).toBeGreaterThan(0);
    expect(w.logger.texts('warn')).toContain(SHARING_LOG.sender);
    expect(w.banners).toEqual([]);
  });
});

describe('stop sharing and the end of the capture', () => {
  it('keeps the capture for the other partner and stops it with the last one', async () => {
    const w = world();
    await w.sharing.startSharing(A);
    await w.sharing.startSharing(B);
    const tracks = w.stream()!.getTracks() as FakeTrack[];
    w.sharing.stopSharing(A);
    expect(w.pc(A).sent()).toEqual([]);
    expect(w.systemSent()).toEqual([`${A}:stop-sharing`]);
    expect(w.stream()).not.toBeNull();
    expect(tracks.every((t) => t.readyState === 'live')).toBe(true);
    w.sharing.stopSharing(B);
    expect(w.stream()).toBeNull();
    expect(tracks.every((t) => t.readyState === 'ended')).toBe(true);
    // The next share starts a new capture.
    await w.sharing.startSharing(A);
    expect(w.capture.displays).toBe(2);
  });

  it('also removes the voice-chat microphone, whose flag stays on; toggling off and on adds it anew', async () => {
    const w = world();
    await w.sharing.startSharing(A);
    await w.sharing.toggleMicrophone(A);
    const mic = w.micStream()!.getAudioTracks()[0]!;
    expect(w.pc(A).sent()).toContain(mic);
    w.sharing.stopSharing(A);
    expect(w.pc(A).sent()).toEqual([]);
    expect(w.sharing.microphoneOn(A)).toBe(true);
    await w.sharing.toggleMicrophone(A);
    await w.sharing.toggleMicrophone(A);
    expect(w.pc(A).sent()).toEqual([mic]);
  });

  it('keeps the capture for a partner whose voice made it a viewer while it still receives the screen', async () => {
    const w = world();
    await w.sharing.startSharing(A);
    await w.sharing.startSharing(B);
    w.sharing.setViewer(B); // B's microphone track arrived
    w.sharing.stopSharing(A);
    expect(w.stream()).not.toBeNull();
    expect(w.sharing.isSharingScreenWith(B)).toBe(true);
    w.sharing.stopSharing(B);
    expect(w.stream()).toBeNull();
  });

  it('stopping all sharing reaches every receiver of the screen, viewers by voice included, and no one else', async () => {
    const w = world({ partners: [A, B, 'C'] });
    await w.sharing.startSharing(A);
    await w.sharing.startSharing(B);
    w.sharing.setViewer(B);
    w.pcs.set('C', new FakeMediaPeer());
    await w.sharing.toggleMicrophone('C'); // C only hears this side
    const tracks = w.stream()!.getTracks() as FakeTrack[];
    w.sharing.stopAllSharing();
    expect(w.systemSent()).toEqual([`${A}:stop-sharing`, `${B}:stop-sharing`]);
    expect([w.sharing.roleOf(A), w.sharing.roleOf(B)]).toEqual(['none', 'none']);
    expect([...w.pc(A).sent(), ...w.pc(B).sent()]).toEqual([]);
    expect(w.pc('C').sent()).toHaveLength(1);
    expect(w.stream()).toBeNull();
    expect(tracks.every((t) => t.readyState === 'ended')).toBe(true);
  });

  it('without a connection sends nothing but still resets the role', () => {
    const w = world();
    w.sharing.setViewer(A);
    w.sharing.stopSharing(A);
    expect(w.sent).toEqual([]);
    expect(w.sharing.roleOf(A)).toBe('none');
  });

  it('the platform ending the capture stops sharing with every partner in the table, viewers included', async () => {
    const w = world();
    await w.sharing.startSharing(A);
    w.sharing.setViewer(B);
    w.pcs.set(B, new FakeMediaPeer());
    await w.sharing.toggleMicrophone(B); // B's connection carries our voice
    const video = w.stream()!.getVideoTracks()[0] as FakeTrack;
    video.end();
    expect(w.systemSent()).toEqual([`${A}:stop-sharing`, `${B}:stop-sharing`]);
    expect(w.sharing.roleOf(A)).toBe('none');
    expect(w.sharing.roleOf(B)).toBe('none');
    expect(w.pc(B).sent()).toEqual([]);
    expect(w.stream()).toBeNull();
  });

  it('a capture ended after it was stopped changes nothing', async () => {
    const w = world();
    await w.sharing.startSharing(A);
    const video = w.stream()!.getVideoTracks()[0] as FakeTrack;
    w.sharing.stopSharing(A);
    await w.sharing.startSharing(B);
    video.end();
    expect(w.sharing.roleOf(B)).toBe('host');
    expect(w.systemSent()).toEqual([`${A}:stop-sharing`]);
  });

  it('the partner stopping its share drops its received stream and the role', () => {
    const w = world();
    w.received.add(A);
    w.sharing.setViewer(A);
    w.sharing.partnerStoppedSharing(A);
    expect(w.received.has(A)).toBe(false);
    expect(w.sharing.roleOf(A)).toBe('none');
  });
});

describe('the host-side rule: input acts only while the screen goes to the sender', () => {
  const move = { action: 'mousemove', x: 960, y: 540 } as const;

  it('drops input before sharing, passes it while sharing, drops it after Stop Sharing', async () => {
    const w = world();
    w.dispatch(A, move);
    await w.sharing.startSharing(A);
    w.dispatch(A, move);
    w.sharing.stopSharing(A);
    w.dispatch(A, move);
    expect(w.hostInput).toEqual([['mouse_move', { x: 960, y: 540 }]]);
  });

  it('keeps control when the viewer turns on voice chat (the role becomes viewer)', async () => {
    const w = world();
    await w.sharing.startSharing(A);
    w.sharing.setViewer(A); // the viewer's microphone track arrived
    expect(w.sharing.roleOf(A)).toBe('viewer');
    w.dispatch(A, { action: 'keypress', key: 'x' });
    expect(w.hostInput).toEqual([['key_press', { keyStr: 'x' }]]);
  });

  it('gives no control to a partner who only hears this side', async () => {
    const w = world();
    await w.sharing.startSharing(A);
    w.pcs.set(B, new FakeMediaPeer());
    await w.sharing.toggleMicrophone(B);
    w.dispatch(B, move);
    expect(w.hostInput).toEqual([]);
  });

  it('drops input after the capture ended by the platform', async () => {
    const w = world();
    await w.sharing.startSharing(A);
    (w.stream()!.getVideoTracks()[0] as FakeTrack).end();
    w.dispatch(A, move);
    expect(w.hostInput).toEqual([]);
  });
});

describe('control requests', () => {
  it('sends the request, which waits for the answer; the role stays', () => {
    const w = world();
    w.sharing.requestControl(A);
    expect(w.systemSent()).toEqual([`${A}:request-control`]);
    expect(w.sharing.roleOf(A)).toBe('none');
    expect([...w.sharing.waitingForControl.value]).toEqual([A]);
  });

  const waitEnds: [string, (w: ReturnType<typeof world>) => void, string[]][] = [
    ['the screen arrives', (w) => w.sharing.setViewer(A), []],
    ['the partner denies', (w) => w.sharing.controlDenied(A), ['Partner 222 333 444 denied your control request.']],
    ['no answer comes in time', (w) => w.elapseFirst(), []],
    ["the partner's tabs are gone", (w) => void w.sharing.forgetPartnersWithout(new Set([B])), []],
  ];
  it.each(waitEnds)('the wait ends when %s', (_name, end, banners) => {
    const w = world();
    w.sharing.requestControl(A);
    w.sharing.requestControl(B);
    end(w);
    expect([...w.sharing.waitingForControl.value]).toEqual([B]);
    expect(w.banners).toEqual(banners);
  });

  it('a request that did not go out does not wait; a denial nobody waits for shows nothing', () => {
    const w = world();
    w.channelOpen.value = false;
    w.sharing.requestControl(A);
    expect(w.sharing.waitingForControl.value.size).toBe(0);
    expect(w.timerCount()).toBe(0);
    w.sharing.controlDenied(A);
    expect(w.banners).toEqual([]);
  });

  it('asking again restarts the one wait', () => {
    const w = world();
    w.sharing.requestControl(A);
    w.sharing.requestControl(A);
    expect(w.timerCount()).toBe(1);
    w.sharing.setViewer(A);
    expect(w.timerCount()).toBe(0);
  });

  it('a second request replaces the first; Deny tells the partner shown', () => {
    const w = world();
    w.sharing.controlRequestReceived(A);
    w.sharing.controlRequestReceived(B);
    expect(w.sharing.pendingControlRequest.value).toBe(B);
    w.sharing.denyControlRequest(B);
    expect(w.sharing.pendingControlRequest.value).toBeNull();
    expect(w.systemSent()).toEqual([`${B}:deny-control`]);
    expect(w.capture.displays).toBe(0);
  });

  it.each(['accept', 'deny'] as const)(
    'to %s the shown request answers only that partner: a request that replaced it stays open',
    async (answer) => {
      const w = world();
      w.sharing.controlRequestReceived(A);
      w.sharing.controlRequestReceived(B); // arrives while the dialog still shows A
      if (answer === 'accept') w.sharing.acceptControlRequest(A);
      else w.sharing.denyControlRequest(A);
      await settle();
      expect(w.sharing.pendingControlRequest.value).toBe(B);
      expect([w.sharing.roleOf(A), w.sharing.roleOf(B)]).toEqual(['none', 'none']);
      expect(w.capture.displays).toBe(0);
    },
  );

  it('Accept clears the request at once and shares with the partner who asked', async () => {
    const w = world();
    w.capture.displayGate = gate();
    w.sharing.controlRequestReceived(A);
    w.sharing.acceptControlRequest(A);
    expect(w.sharing.pendingControlRequest.value).toBeNull();
    w.capture.displayGate.release();
    await settle();
    expect(w.sharing.roleOf(A)).toBe('host');
    expect(w.pc(A).sent()).toHaveLength(2);
  });
});

describe('a side that can only be watched (a plain browser)', () => {
  it('tells each partner once when asked to announce, and again with every share', async () => {
    const w = world({ viewOnly: true });
    w.channelOpen.value = false;
    w.sharing.announceViewOnly(A); // the channel is not open: tried again later
    w.channelOpen.value = true;
    w.sharing.announceViewOnly(A);
    w.sharing.announceViewOnly(A);
    w.sharing.controlRequestReceived(B);
    w.sharing.acceptControlRequest(B);
    await settle();
    expect(w.sharing.roleOf(B)).toBe('host');
    expect(w.systemSent()).toEqual([`${A}:view-only`, `${B}:view-only`]);
    // A later session with the same partner hears it anew.
    w.sharing.forgetPartnersWithout(new Set([B]));
    w.sharing.announceViewOnly(A);
    expect(w.systemSent()).toEqual([`${A}:view-only`, `${B}:view-only`, `${A}:view-only`]);
  });

  it('a side that can be controlled announces nothing', async () => {
    const w = world();
    w.sharing.announceViewOnly(A);
    await w.sharing.startSharing(A);
    expect(w.sharing.viewOnly).toBe(false);
    expect(w.systemSent()).toEqual([]);
  });

  it('remembers partners that can only be watched until their tabs are gone', () => {
    const w = world();
    w.sharing.partnerViewOnly(A);
    w.sharing.partnerViewOnly(A);
    expect([...w.sharing.viewOnlyPartners.value]).toEqual([A]);
    w.sharing.forgetPartnersWithout(new Set([A, B]));
    expect([...w.sharing.viewOnlyPartners.value]).toEqual([A]);
    w.sharing.forgetPartnersWithout(new Set([B]));
    expect([...w.sharing.viewOnlyPartners.value]).toEqual([]);
  });
});

describe('voice chat', () => {
  it('turning it off towards one partner silences every partner, while their flags stay on', async () => {
    const w = world();
    w.pcs.set(A, new FakeMediaPeer());
    w.pcs.set(B, new FakeMediaPeer());
    await w.sharing.toggleMicrophone(A);
    await w.sharing.toggleMicrophone(B);
    expect(w.capture.microphones).toBe(1);
    const mic = w.micStream()!.getAudioTracks()[0]!;
    expect(w.pc(A).sent()).toEqual([mic]);
    expect(w.pc(B).sent()).toEqual([mic]);
    await w.sharing.toggleMicrophone(A);
    expect(mic.enabled).toBe(false);
    expect(w.sharing.microphoneOn(A)).toBe(false);
    expect(w.sharing.microphoneOn(B)).toBe(true);
    // On again: the track is enabled, not added a second time.
    await w.sharing.toggleMicrophone(A);
    expect(mic.enabled).toBe(true);
    expect(w.pc(A).sent()).toEqual([mic]);
  });

  it('for a partner without a connection sets the flag and adds no track', async () => {
    const w = world();
    await w.sharing.toggleMicrophone(A);
    expect(w.sharing.microphoneOn(A)).toBe(true);
    expect(w.pcs.has(A)).toBe(false);
  });

  it('reports a refused microphone and leaves the flag off', async () => {
    const w = world();
    w.capture.refuseMicrophone = new DOMException('Requested device not found', 'NotFoundError');
    await w.sharing.toggleMicrophone(A);
    expect(w.logger.texts()).toEqual([SHARING_LOG.microphone]);
    expect(w.banners).toEqual([SHARING_BANNER.microphone]);
    expect(w.sharing.microphoneOn(A)).toBe(false);
  });

  it('the share sends the microphone even while voice chat is off', async () => {
    const w = world();
    await w.sharing.startSharing(A);
    expect(w.sharing.microphoneOn(A)).toBe(false);
    expect(w.pc(A).sent().map((t) => t.kind)).toEqual(['video', 'audio']);
  });

  it('release stops the microphone only when no session tab has voice chat on', async () => {
    const w = world();
    await w.sharing.toggleMicrophone(A);
    await w.sharing.toggleMicrophone(B);
    const mic = w.micStream()!.getAudioTracks()[0] as FakeTrack;
    w.partners.list = [B];
    w.sharing.clearMicrophoneFlag(A);
    w.sharing.releaseMicrophone();
    expect(mic.readyState).toBe('live');
    w.partners.list = [];
    w.sharing.clearMicrophoneFlag(B);
    w.sharing.releaseMicrophone();
    expect(mic.readyState).toBe('ended');
    expect(w.micStream()).toBeNull();
  });

  it('a tab closed while the permission was pending leaves no microphone open', async () => {
    const w = world();
    w.capture.microphoneGate = gate();
    const toggle = w.sharing.toggleMicrophone(A);
    w.partners.list = [];
    w.capture.microphoneGate.release();
    await toggle;
    expect(w.sharing.microphoneOn(A)).toBe(false);
    expect(w.micStream()).toBeNull();
  });
});

describe('forgetting partners whose tabs are gone', () => {
  it('clears role, flag, received stream and pending request, and stops captures nobody uses', async () => {
    const w = world();
    await w.sharing.startSharing(A);
    await w.sharing.toggleMicrophone(A);
    w.sharing.setViewer(B);
    w.received.add(A);
    w.sharing.controlRequestReceived(A);
    w.partners.list = [B];
    expect(w.sharing.forgetPartnersWithout(new Set([B]))).toEqual([A]);
    expect(w.sharing.roleOf(A)).toBe('none');
    expect(w.sharing.microphoneOn(A)).toBe(false);
    expect(w.sharing.roles.value.has(A)).toBe(false);
    expect(w.received.has(A)).toBe(false);
    expect(w.sharing.pendingControlRequest.value).toBeNull();
    expect(w.stream()).toBeNull();
    expect(w.micStream()).toBeNull();
    expect(w.sharing.roleOf(B)).toBe('viewer');
  });

  it('changes nothing while every partner still has a tab', async () => {
    const w = world();
    await w.sharing.startSharing(A);
    const roles = w.sharing.roles.value;
    expect(w.sharing.forgetPartnersWithout(new Set([A, B]))).toEqual([]);
    expect(w.sharing.roles.value).toBe(roles);
    expect(w.stream()).not.toBeNull();
  });
});
