import { formatDeviceAddress } from '../shell/identity';
import { describe, expect, it, vi } from 'vitest';
import { BANNER, LOG } from './peers';
import { FakePeerConnection, FakeMediaStream, gate, settle } from './testing/fakes';
import { makeWorld } from './testing/world';
import type { World } from './testing/world';

const R = '111111111';
const P = '222333444';
const X = '999888777';

const offer = { type: 'offer', sdp: 'remote-offer' } as const;
const cand = (n: number, bad = false) => ({
  candidate: `candidate:${n} 1 udp 1 10.0.0.${n} 5000 typ host${bad ? ' bad' : ''}`,
  sdpMid: '0',
  sdpMLineIndex: 0,
  usernameFragment: 'u',
});

/** The accepting side of P, with the incoming request from R accepted. */
function acceptingSide(): World {
  const w = makeWorld({ own: P });
  w.engine.dispatch.request(R);
  w.engine.handshake.acceptRequest(R);
  w.signaling.sent = [];
  return w;
}

describe('offer and answer', () => {
  it('the requesting side opens both channels and sends the first offer', async () => {
    const w = makeWorld();
    w.engine.handshake.openSession(P);
    w.engine.dispatch.accept(P);
    await settle();
    const pc = w.pc(P)!;
    expect(pc.config).toEqual({ iceServers: [{ urls: 'stun:stun.example.test:3478' }], iceTransportPolicy: 'all' });
    expect(pc.channels.map((c) => [c.label, c.binaryType, c.init])).toEqual([
      ['control', 'blob', undefined],
      ['file-transfer', 'arraybuffer', undefined],
      // Moves: unordered, never sent again.
      ['pointer', 'blob', { ordered: false, maxRetransmits: 0 }],
    ]);
    expect(w.engine.transport.controlChannel(P)).toBe(pc.channels[0]);
    expect(w.engine.transport.fileChannel(P)).toBe(pc.channels[1]);
    expect(w.engine.transport.pointerChannel(P)).toBe(pc.channels[2]);
    pc.channels[2]!.receive('{"type":"input","action":"mousemove","x":1,"y":2,"seq":1}');
    expect(w.pointerFrames).toEqual([[P, '{"type":"input","action":"mousemove","x":1,"y":2,"seq":1}']]);
    expect(w.signaling.sent.at(-1)).toEqual({
      type: 'offer',
      targetId: P,
      data: { type: 'offer', sdp: pc.localDescription!.sdp },
    });
    // Tabs turn connected only once the answer is applied.
    expect(w.tabs.tab(`session-${P}`)?.status).toBe('connecting');
    expect(w.negotiated).toEqual([]);
    await w.engine.transport.handleAnswer(P, { type: 'answer', sdp: 'x' });
    expect(w.tabs.tab(`session-${P}`)?.status).toBe('connected');
    expect(w.negotiated).toEqual([P]);
  });

  it('the accepting side answers, then marks its tab connected', async () => {
    const w = acceptingSide();
    await w.engine.transport.handleOffer(R, offer);
    expect(w.signaling.sent).toEqual([{ type: 'answer', targetId: R, data: { type: 'answer', sdp: 'answer-' + w.pcs[0].serial } }]);
    expect(w.tabs.tab(`incoming-${R}`)?.status).toBe('connected');
    expect(w.negotiated).toEqual([R]);
  });

  it('candidates before the offer are added after the answer, in arrival order, skipping a failing one', async () => {
    const w = acceptingSide();
    const order: string[] = [];
    w.engine.dispatch.iceCandidate(R, cand(1));
    w.engine.dispatch.iceCandidate(R, cand(2, true));
    w.engine.dispatch.iceCandidate(R, cand(3));
    await settle();
    const pc = w.pc(R)!;
    const origAdd = pc.addIceCandidate.bind(pc);
    pc.addIceCandidate = (c) => {
      order.push(w.signaling.sent.length ? 'after-answer' : 'before-answer');
      return origAdd(c);
    };
    expect(pc.addedCandidates).toEqual([]);

    await w.engine.transport.handleOffer(R, offer);
    expect(pc.addedCandidates).toEqual([cand(1), cand(3)]);
    expect(order).toEqual(['after-answer', 'after-answer', 'after-answer']);
    expect(w.logger.texts()).toEqual([LOG.queuedCandidate]);
    expect(w.banners).toEqual([]);

    // Later candidates go straight in; a failing one is logged with its own text.
    await w.engine.transport.handleCandidate(R, cand(4));
    await w.engine.transport.handleCandidate(R, cand(5, true));
    expect(pc.addedCandidates).toEqual([cand(1), cand(3), cand(4)]);
    expect(w.logger.texts()).toEqual([LOG.queuedCandidate, LOG.candidate]);
  });

  it('candidates that arrive while the remote description is being set are queued and added', async () => {
    const w = acceptingSide();
    const pc = w.engine.transport.connectionFor(R) as unknown as FakePeerConnection;
    pc.remoteGate = gate();
    const done = w.engine.transport.handleOffer(R, offer);
    w.engine.dispatch.iceCandidate(R, cand(7));
    await settle();
    pc.remoteGate.release();
    await done;
    expect(pc.addedCandidates).toEqual([cand(7)]);
  });

  it("candidates queued for a connection that was dropped are not tried on the partner's next one", async () => {
    const w = acceptingSide();
    w.engine.dispatch.iceCandidate(R, cand(1));
    await settle();
    const first = w.pc(R)!;
    w.engine.transport.drop(R);
    await w.engine.transport.handleOffer(R, offer);
    const next = w.pc(R)!;
    expect(next).not.toBe(first);
    expect(next.addedCandidates).toEqual([]);
    expect(w.logger.texts()).toEqual([]);
  });

  it('waits for "stable" before it makes an offer', async () => {
    const w = acceptingSide();
    const pc = w.engine.transport.connectionFor(R) as unknown as FakePeerConnection;
    const statesAtOffer: string[] = [];
    const createOffer = pc.createOffer.bind(pc);
    pc.createOffer = () => (statesAtOffer.push(pc.signalingState), createOffer());
    // Negotiation is needed right when the remote offer has landed, mid-exchange.
    pc.addEventListener('signalingstatechange', () => {
      if (pc.signalingState === 'have-remote-offer') pc.needNegotiation();
    });
    await w.engine.transport.handleOffer(R, offer);
    await settle();
    expect(statesAtOffer).toEqual(['stable']);
    expect(w.signaling.sent.map((m) => m.type)).toEqual(['answer', 'offer']);
  });

  it('a negotiation waiting for "stable" ends quietly when the connection is dropped', async () => {
    const w = acceptingSide();
    const pc = w.engine.transport.connectionFor(R) as unknown as FakePeerConnection;
    await pc.setRemoteDescription(offer);
    pc.needNegotiation();
    w.engine.dispatch.cancel(R);
    await settle();
    expect(w.signaling.sent).toEqual([]);
    expect(w.logger.texts()).toEqual([]);
  });
});

describe('Failure Case - failure table', () => {
  it.each([
    ['an offer that cannot be applied', 'offer', LOG.offer, BANNER.offer + 'Invalid session description'],
    ['an answer in the wrong state', 'answer', LOG.answer, BANNER.answer + 'Called in wrong state: stable'],
  ] as const)('%s is logged and shown in the banner', async (_name, kind, log, banner) => {
    const w = acceptingSide();
    if (kind === 'offer') await w.engine.transport.handleOffer(R, { type: 'bogus' });
    else await w.engine.transport.handleAnswer(R, { type: 'answer', sdp: 'x' });
    expect(w.logger.texts()).toEqual([log]);
    expect(w.banners).toEqual([banner]);
    expect(w.tabs.tab(`incoming-${R}`)?.status).toBe('connecting');
    expect(w.pc(R)).toBeDefined(); // the connection stays as it is
  });

  it('a failing offer creation is logged only', async () => {
    const w = acceptingSide();
    const pc = w.engine.transport.connectionFor(R) as unknown as FakePeerConnection;
    pc.failOffer = new Error('no offer for you');
    pc.needNegotiation();
    await settle();
    expect(w.logger.texts()).toEqual([LOG.negotiation]);
    expect(w.banners).toEqual([]);
    expect(w.signaling.sent).toEqual([]);
  });

  it('a session torn down while its offer is applied shows no error', async () => {
    const w = acceptingSide();
    const pc = w.engine.transport.connectionFor(R) as unknown as FakePeerConnection;
    pc.remoteGate = gate();
    const done = w.engine.transport.handleOffer(R, offer);
    w.engine.handshake.closeTab(`incoming-${R}`);
    pc.remoteGate.release();
    await done;
    expect(w.banners).toEqual([]);
    expect(w.signaling.sent.map((m) => m.type)).toEqual(['cancel']);
  });
});

describe('acceptance rule', () => {
  it.each([
    ['a stranger', (_w: World) => {}],
    ['a partner whose request is still incoming', (w: World) => w.engine.dispatch.request(X)],
    ['a partner whose outgoing request is waiting', (w: World) => w.engine.handshake.openSession(X)],
    [
      'a partner whose session was torn down',
      (w: World) => {
        w.engine.dispatch.request(X);
        w.engine.handshake.acceptRequest(X);
        w.engine.dispatch.cancel(X);
      },
    ],
  ])('ignores offers, answers and candidates from %s', async (_name, setup) => {
    const w = makeWorld();
    setup(w);
    w.signaling.sent = [];
    await w.engine.transport.handleOffer(X, offer);
    await w.engine.transport.handleAnswer(X, { type: 'answer', sdp: 'x' });
    await w.engine.transport.handleCandidate(X, cand(1));
    expect(w.pcs).toHaveLength(0);
    expect(w.signaling.sent).toEqual([]);
    expect(w.banners).toEqual([]);
  });
});

describe('connection handlers', () => {
  it('sends gathered candidates, not the end marker, and only while the socket is open', () => {
    const w = acceptingSide();
    const pc = w.engine.transport.connectionFor(R) as unknown as FakePeerConnection;
    pc.gather(cand(1));
    pc.gather(null);
    w.signaling.open = false;
    pc.gather(cand(2));
    expect(w.signaling.sent).toEqual([{ type: 'ice-candidate', targetId: R, data: cand(1) }]);
  });

  it('wires received channels by label and passes their frames on with the partner', () => {
    const w = acceptingSide();
    const pc = w.engine.transport.connectionFor(R) as unknown as FakePeerConnection;
    const control = pc.remoteChannel('control');
    const file = pc.remoteChannel('file-transfer');
    const pointer = pc.remoteChannel('pointer');
    const other = pc.remoteChannel('something-else');
    expect(file.binaryType).toBe('arraybuffer');
    expect(w.engine.transport.controlChannel(R)).toBe(control);
    expect(w.engine.transport.fileChannel(R)).toBe(file);
    expect(w.engine.transport.pointerChannel(R)).toBe(pointer);
    control.receive('{"type":"chat"}');
    file.receive(new ArrayBuffer(4));
    pointer.receive('move');
    other.receive('ignored');
    expect(w.controlFrames).toEqual([[R, '{"type":"chat"}']]);
    expect(w.fileFrames).toHaveLength(1);
    expect(w.pointerFrames).toEqual([[R, 'move']]);
    expect(other.onmessage).toBeNull();
  });

  it('keeps the received stream, marks the partner viewed and plays it in the partner\'s video', async () => {
    const w = acceptingSide();
    const pc = w.engine.transport.connectionFor(R) as unknown as FakePeerConnection;
    const play = vi.fn(() => Promise.reject(new Error('autoplay refused')));
    const video = { srcObject: null as unknown, play };
    w.videos.set(`video-${R}`, video as never);
    const screen = new FakeMediaStream();
    pc.ontrack!({ streams: [screen], track: {} } as never);
    expect(w.engine.transport.receivedStream(R)).toBe(screen);
    expect(video.srcObject).toBe(screen);
    pc.ontrack!({ streams: [screen], track: {} } as never); // same stream: no second start
    expect(play).toHaveBeenCalledTimes(1);
    await settle();
    expect(w.logger.texts('warn')).toEqual([LOG.autoplay]);

    // A track without a stream joins a stream made for it.
    const w2 = acceptingSide();
    const pc2 = w2.engine.transport.connectionFor(R) as unknown as FakePeerConnection;
    const track = { kind: 'audio' } as MediaStreamTrack;
    pc2.ontrack!({ streams: [], track } as never);
    pc2.ontrack!({ streams: [], track } as never);
    expect((w2.engine.transport.receivedStream(R) as FakeMediaStream).tracks).toEqual([track, track]);
    expect(w.remoteMedia).toEqual([R, R]);
  });

  it("asks the receiver of the partner's screen for no play-out delay, and leaves its voice alone", () => {
    const w = acceptingSide();
    const pc = w.engine.transport.connectionFor(R) as unknown as FakePeerConnection;
    // Chromium's hint in seconds, the standard target in milliseconds; an engine with neither.
    const screen = { track: { kind: 'video' }, playoutDelayHint: null as number | null, jitterBufferTarget: 80 as number | null };
    const voice = { track: { kind: 'audio' }, playoutDelayHint: null as number | null, jitterBufferTarget: 80 as number | null };
    const plain = { track: { kind: 'video' } };
    for (const receiver of [screen, voice, plain]) {
      pc.ontrack!({ streams: [new FakeMediaStream()], track: receiver.track, receiver } as never);
    }
    expect(screen).toMatchObject({ playoutDelayHint: 0, jitterBufferTarget: 0 });
    expect(voice).toMatchObject({ playoutDelayHint: null, jitterBufferTarget: 80 });
    expect(plain).toEqual({ track: { kind: 'video' } });
  });

  it("reports the close of the partner's current control channel, not of one it replaced or dropped", () => {
    const w = acceptingSide();
    const pc = w.engine.transport.connectionFor(R) as unknown as FakePeerConnection;
    const first = pc.remoteChannel('control');
    const second = pc.remoteChannel('control');
    first.dispatchEvent(new Event('close'));
    expect(w.controlClosed).toEqual([]);
    second.dispatchEvent(new Event('close'));
    expect(w.controlClosed).toEqual([R]);
    const third = pc.remoteChannel('control');
    w.engine.transport.drop(R);
    third.dispatchEvent(new Event('close'));
    expect(w.controlClosed).toEqual([R]);
  });

  it('drop closes the connection, detaches its handlers and keeps the received stream', () => {
    const w = acceptingSide();
    const pc = w.engine.transport.connectionFor(R) as unknown as FakePeerConnection;
    const control = pc.remoteChannel('control');
    pc.ontrack!({ streams: [new FakeMediaStream()], track: {} } as never);
    w.engine.transport.drop(R);
    w.engine.transport.drop(R); // idempotent
    expect(pc.closed).toBe(true);
    expect([pc.onicecandidate, pc.onnegotiationneeded, pc.ontrack, pc.ondatachannel, control.onmessage]).toEqual([
      null,
      null,
      null,
      null,
      null,
    ]);
    expect(w.engine.transport.peerCount()).toBe(0);
    expect(w.engine.transport.controlChannel(R)).toBeUndefined();
    expect(w.engine.transport.receivedStream(R)).toBeDefined();
  });
});

describe('two sides through a relay', () => {
  it('request, accept, offer, answer and candidates bring both tabs to connected', async () => {
    const r = makeWorld({ own: R });
    const p = makeWorld({ own: P });
    // The server: deliver each message to the other side with the sender's address.
    const relay = (from: World, fromId: string, to: World) => {
      from.signaling.send = (m) => {
        from.signaling.sent.push(m);
        queueMicrotask(() => {
          const d = to.engine.dispatch;
          if (m.type === 'ice-candidate') d.iceCandidate(fromId, m.data);
          else if (m.type === 'offer' || m.type === 'answer') d[m.type](fromId, m.data);
          else d[m.type](fromId);
        });
      };
    };
    relay(r, R, p);
    relay(p, P, r);

    r.engine.handshake.submitConnectForm('222 333 444');
    await settle();
    expect(p.tabs.tab(`incoming-${R}`)?.status).toBe('incoming');
    p.engine.handshake.acceptRequest(R);
    await settle();
    (r.pc(P)!).gather(cand(1));
    await settle(60);
    expect(r.tabs.tab(`session-${P}`)?.status).toBe('connected');
    expect(p.tabs.tab(`incoming-${R}`)).toMatchObject({ status: 'connected', title: `Session: ${formatDeviceAddress(R)}` });
    expect((p.pc(R)!).addedCandidates).toEqual([cand(1)]);
    expect(r.signaling.types()).toEqual([`request:${P}`, `offer:${P}`, `ice-candidate:${P}`]);
    expect(p.signaling.types()).toEqual([`accept:${R}`, `answer:${R}`]);

    r.engine.handshake.requestClose(`session-${P}`);
    r.engine.handshake.closeTab(`session-${P}`);
    await settle();
    expect(p.tabs.ids()).toEqual(['dashboard']);
    expect(p.pc(R)).toBeUndefined();
    expect(r.recent.map((e) => e.partner)).toEqual([P]);
    expect(p.recent).toEqual([]);
  });
});

describe("the signaling server's relays", () => {
  const relay = { urls: 'turn:relay.test:3478', username: 'name', credential: 'secret' };
  const configured = { urls: 'stun:stun.example.test:3478' };

  it('are used beside the configured servers while their credentials last', async () => {
    const w = makeWorld();
    w.engine.dispatch.serverRelays({ servers: [relay], expiresAt: w.timers.now() + 60_000 });
    w.engine.handshake.openSession('222333444');
    w.engine.dispatch.accept('222333444');
    await settle();
    expect(w.pc('222333444')!.config.iceServers).toEqual([configured, relay]);

    w.timers.advance(60_000);
    w.engine.handshake.openSession('555666777');
    w.engine.dispatch.accept('555666777');
    await settle();
    expect(w.pc('555666777')!.config.iceServers).toEqual([configured]);
  });

  it('renewed ones reach an ICE restart of a running connection', async () => {
    const w = makeWorld();
    w.engine.handshake.openSession('222333444');
    w.engine.dispatch.accept('222333444');
    await settle();
    w.engine.dispatch.answer('222333444', { type: 'answer', sdp: 'remote-answer' });
    await settle();
    w.engine.dispatch.serverRelays({ servers: [relay], expiresAt: w.timers.now() + 60_000 });
    w.pc('222333444')!.setIceState('failed');
    expect(w.pc('222333444')!.iceRestarts).toBe(1);
    expect(w.pc('222333444')!.config.iceServers).toEqual([configured, relay]);
  });
});
