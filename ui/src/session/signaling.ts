// Signaling client: the front end's one WebSocket to the signaling server.
//
// It registers the device, keeps the connection alive and reconnects for ever,
// answers the dashboard's online check, and hands every session message
// ("request", "offer" …) to an injected SignalingHandlers implementation. It knows
// nothing about peer connections or tabs: the composition root wires those in.
//
// Every dependency (socket factory, timers, random source) is injected so that
// the whole behaviour runs under Vitest with a fake socket and fake timers.

import { effect, signal, untracked, type ReadonlySignal } from '@preact/signals';
import { ADDRESS_LENGTH, formatDeviceAddress, generateDeviceAddress, stripWhitespace, type RandomSource } from '../shell/identity';
import type { Logger } from '../shell/logger';
import type { Timers, TimerHandle } from '../shell/timers';
import { serverRelaysFrom, type ServerRelays } from './ice';

export const KEEP_ALIVE_INTERVAL_MS = 30_000;
export const RECONNECT_DELAY_MS = 3_000;
export const SERVER_ERROR_BANNER_MS = 5_000;
/** How long a kept address waits before it is registered again after a refusal. */
export const ADDRESS_RETRY_MS = 30_000;

export const addressInUseText = (address: string) =>
  `Your address ${formatDeviceAddress(address)} is in use by another device on the signaling server. Trying again in ${ADDRESS_RETRY_MS / 1000} seconds.`;
const SOCKET_OPEN = 1;

export type SignalingStatus = 'connecting' | 'connected' | 'disconnected';
export type PartnerStatus = 'checking' | 'online' | 'offline' | null;

/** The messages of the session steps, which name the partner they are for. */
export type SessionMessage =
  | { type: 'request' | 'accept' | 'deny' | 'cancel'; targetId: string; data: null }
  | { type: 'offer' | 'answer'; targetId: string; data: RTCSessionDescriptionInit }
  | { type: 'ice-candidate'; targetId: string; data: RTCIceCandidateInit };

/** One SignalingMessage from the client; `type` first, the other fields in wire order. */
export type OutgoingMessage =
  | { type: 'register'; deviceId: string; secret: string }
  | { type: 'ping' }
  | { type: 'check-online'; targetId: string }
  | SessionMessage;

/**
 * The session steps that other parts of the engine own. The client calls them
 * with the sender's address as the server stamped it (`fromId`) and, where the
 * message has one, its `data` untouched. A step may return a promise; the client
 * does not wait for it, and a rejection is logged like a thrown error.
 */
export interface SignalingHandlers {
  /** "request": a partner asks to connect. */
  request(fromId: string): void | Promise<void>;
  /** "accept": the partner accepted this side's request. */
  accept(fromId: string): void | Promise<void>;
  /** "deny": the partner refused this side's request. */
  deny(fromId: string): void | Promise<void>;
  /** "cancel": the partner withdrew its request or ended the session. */
  cancel(fromId: string): void | Promise<void>;
  /** "offer": a remote session description to answer. */
  offer(fromId: string, data: unknown): void | Promise<void>;
  /** "answer": the remote answer to this side's offer. */
  answer(fromId: string, data: unknown): void | Promise<void>;
  /** "ice-candidate": one remote ICE candidate. */
  iceCandidate(fromId: string, data: unknown): void | Promise<void>;
  /** "ice-servers": relays with credentials made for this device (already checked). */
  serverRelays(relays: ServerRelays): void;
  /**
   * "error" naming a partner: the partner could not be reached. The banner has
   * already been shown; this marks the partner's tabs as failed and forgets its
   * pending request.
   */
  partnerError(targetId: string, message: string): void;
}

/** Each session message type to the step that handles it, with the sender and the message's `data`. */
const SESSION_STEPS: Record<
  SessionMessage['type'],
  (handlers: SignalingHandlers, fromId: string, data: unknown) => void | Promise<void>
> = {
  request: (handlers, fromId) => handlers.request(fromId),
  accept: (handlers, fromId) => handlers.accept(fromId),
  deny: (handlers, fromId) => handlers.deny(fromId),
  cancel: (handlers, fromId) => handlers.cancel(fromId),
  offer: (handlers, fromId, data) => handlers.offer(fromId, data),
  answer: (handlers, fromId, data) => handlers.answer(fromId, data),
  'ice-candidate': (handlers, fromId, data) => handlers.iceCandidate(fromId, data),
};

/** The part of the browser WebSocket that the client uses. */
export interface SocketLike {
  readonly readyState: number;
  onopen: ((event: Event) => void) | null;
  onclose: ((event: CloseEvent) => void) | null;
  onerror: ((event: Event) => void) | null;
  onmessage: ((event: MessageEvent) => void) | null;
  send(data: string): void;
  close(): void;
}

/** Opens a socket to the URL; may throw for a text that is no WebSocket address. */
export type SocketFactory = (url: string) => SocketLike;

export interface SignalingInputs {
  /** The signaling URL setting. */
  url: ReadonlySignal<string>;
  deviceAddress: ReadonlySignal<string>;
  deviceSecret: ReadonlySignal<string>;
}

export interface SignalingDeps {
  createSocket: SocketFactory;
  timers: Timers;
  inputs: SignalingInputs;
  /** The server accepted the registration of the address. */
  addressRegistered(address: string): void;
  /**
   * The server refused the current address ("id-collision"); `replacement` is a new
   * random one. 'replaced': another address was set and is registered anew; 'kept':
   * the address stays, the user is told and it is registered again later.
   */
  addressRefused(replacement: string): 'replaced' | 'kept';
  /** The banner, for the server's error texts. */
  banner: { showFor(text: string, ms: number): void };
  random: RandomSource;
  logger: Logger;
}

interface Attempt {
  socket: SocketLike | null;
  tornDown: boolean;
  keepAlive: TimerHandle | null;
  reconnect: TimerHandle | null;
  /** A new registration of a kept address after a refusal. */
  registerAgain: TimerHandle | null;
}

export class SignalingClient {
  private readonly statusSignal = signal<SignalingStatus>('connecting');
  private readonly partnerSignal = signal<PartnerStatus>(null);
  private readonly retryCounter = signal(0);
  private attempt: Attempt | null = null;
  /** The last registration sent, answered by "registered" or "id-collision". */
  private registration: { attempt: Attempt; address: string; secret: string } | null = null;
  private partnerField = '';
  private handlers: SignalingHandlers | null = null;
  private disposeEffect: (() => void) | null = null;

  constructor(private readonly deps: SignalingDeps) {}

  private log(message: string, error: unknown): void {
    this.deps.logger.error(message, error);
  }

  /** "connecting", "connected" or "disconnected". */
  get status(): ReadonlySignal<SignalingStatus> {
    return this.statusSignal;
  }

  /** Result of the online check for the partner-address field; null hides it. */
  get partnerStatus(): ReadonlySignal<PartnerStatus> {
    return this.partnerSignal;
  }

  /** The number of reconnections so far. */
  get retries(): number {
    return this.retryCounter.peek();
  }

  /** Sets (or replaces) the steps that handle the session messages. */
  setHandlers(handlers: SignalingHandlers): void {
    this.handlers = handlers;
  }

  /**
   * Starts connecting. From now on every change of the URL, the device address,
   * the device secret or the retry counter tears the current attempt down and
   * starts a new one.
   */
  start(): void {
    if (this.disposeEffect) return;
    this.disposeEffect = effect(() => {
      const url = this.deps.inputs.url.value;
      const address = this.deps.inputs.deviceAddress.value;
      const secret = this.deps.inputs.deviceSecret.value;
      void this.retryCounter.value;
      const attempt = untracked(() => this.connect(url, address, secret));
      return () => untracked(() => this.tearDown(attempt));
    });
  }

  /** Tears the current attempt down and connects no more. */
  stop(): void {
    this.disposeEffect?.();
    this.disposeEffect = null;
  }

  /**
   * Sends one message if the socket is open; otherwise drops it without report.
   * Sends are fire-and-forget: no queue, no retry.
   */
  send(message: OutgoingMessage): void {
    const socket = this.attempt?.socket;
    if (socket && socket.readyState === SOCKET_OPEN) socket.send(JSON.stringify(message));
  }

  /** Whether a socket exists and is open (session steps test this before sending). */
  isOpen(): boolean {
    const socket = this.attempt?.socket;
    return !!socket && socket.readyState === SOCKET_OPEN;
  }

  /** The partner-address field changed: remember the text and run the online check. */
  setPartnerField(text: string): void {
    this.partnerField = text;
    this.checkOnline();
  }

  // -- connection attempts ------------------------------------------------------

  private connect(url: string, address: string, secret: string): Attempt {
    const attempt: Attempt = { socket: null, tornDown: false, keepAlive: null, reconnect: null, registerAgain: null };
    this.attempt = attempt;
    this.setStatus('connecting');

    let socket: SocketLike;
    try {
      socket = this.deps.createSocket(url);
    } catch (error) {
      // A text that is no WebSocket address fails like a lost connection and is retried.
      this.log('Signaling error:', error);
      this.onSocketLost(attempt);
      return attempt;
    }
    attempt.socket = socket;

    socket.onopen = () => {
      if (attempt.tornDown) return;
      this.setStatus('connected');
      this.register(attempt, address, secret);
      attempt.keepAlive = this.deps.timers.setInterval(() => {
        if (socket.readyState === SOCKET_OPEN) socket.send(JSON.stringify({ type: 'ping' }));
      }, KEEP_ALIVE_INTERVAL_MS);
    };
    socket.onerror = () => this.onSocketLost(attempt);
    socket.onclose = () => this.onSocketLost(attempt);
    socket.onmessage = (event) => {
      if (attempt.tornDown) return;
      this.receive(event.data);
    };
    return attempt;
  }

  private register(attempt: Attempt, address: string, secret: string): void {
    attempt.registerAgain = null;
    this.registration = { attempt, address, secret };
    this.send({ type: 'register', deviceId: stripWhitespace(address), secret });
  }

  private onAddressRefused(): void {
    if (this.deps.addressRefused(generateDeviceAddress(this.deps.random)) === 'replaced') return;
    const registration = this.registration;
    if (!registration || registration.attempt !== this.attempt || registration.attempt.registerAgain !== null) return;
    const { attempt, address, secret } = registration;
    this.deps.banner.showFor(addressInUseText(stripWhitespace(address)), ADDRESS_RETRY_MS);
    attempt.registerAgain = this.deps.timers.setTimeout(() => {
      if (!attempt.tornDown) this.register(attempt, address, secret);
    }, ADDRESS_RETRY_MS);
  }

  private onSocketLost(attempt: Attempt): void {
    if (attempt.tornDown) return;
    this.setStatus('disconnected');
    this.stopKeepAlive(attempt);
    this.stopRegisterAgain(attempt);
    if (attempt.reconnect !== null) return;
    attempt.reconnect = this.deps.timers.setTimeout(() => {
      if (attempt.tornDown) return;
      this.retryCounter.value = this.retryCounter.peek() + 1;
    }, RECONNECT_DELAY_MS);
  }

  private stopKeepAlive(attempt: Attempt): void {
    if (attempt.keepAlive !== null) {
      this.deps.timers.clearInterval(attempt.keepAlive);
      attempt.keepAlive = null;
    }
  }

  private stopRegisterAgain(attempt: Attempt): void {
    if (attempt.registerAgain !== null) {
      this.deps.timers.clearTimeout(attempt.registerAgain);
      attempt.registerAgain = null;
    }
  }

  private tearDown(attempt: Attempt): void {
    attempt.tornDown = true;
    const socket = attempt.socket;
    if (socket) {
      socket.onopen = socket.onerror = socket.onclose = socket.onmessage = null;
      try {
        socket.close();
      } catch (error) {
        this.log('Signaling error:', error);
      }
    }
    this.stopKeepAlive(attempt);
    this.stopRegisterAgain(attempt);
    if (attempt.reconnect !== null) {
      this.deps.timers.clearTimeout(attempt.reconnect);
      attempt.reconnect = null;
    }
    if (this.attempt === attempt) this.attempt = null;
  }

  private setStatus(status: SignalingStatus): void {
    if (this.statusSignal.peek() === status) return;
    this.statusSignal.value = status;
    this.checkOnline();
  }

  // -- online check -------------------------------------------------------------

  private checkOnline(): void {
    const target = stripWhitespace(this.partnerField);
    if (target.length === ADDRESS_LENGTH && this.statusSignal.peek() === 'connected') {
      this.partnerSignal.value = 'checking';
      // Runs only while connected, so the socket is open.
      this.attempt?.socket?.send(JSON.stringify({ type: 'check-online', targetId: target }));
    } else {
      this.partnerSignal.value = null;
    }
  }

  // -- incoming messages ----------------------------------------------------------

  private receive(raw: unknown): void {
    try {
      if (typeof raw !== 'string') throw new Error('binary signaling frame');
      const message: unknown = JSON.parse(raw);
      if (typeof message !== 'object' || message === null || Array.isArray(message)) {
        throw new Error('signaling message is not an object');
      }
      this.dispatch(message as Record<string, unknown>);
    } catch (error) {
      this.log('Signaling error:', error);
    }
  }

  private dispatch(message: Record<string, unknown>): void {
    switch (message.type) {
      case 'registered': {
        const registration = this.registration;
        if (registration && registration.attempt === this.attempt) {
          this.deps.addressRegistered(stripWhitespace(registration.address));
        }
        return;
      }
      case 'pong':
        return;
      case 'online-status': {
        const typed = stripWhitespace(this.partnerField);
        if (typeof message.targetId === 'string' && message.targetId === typed) {
          this.partnerSignal.value = message.online === true ? 'online' : 'offline';
        }
        return;
      }
      case 'ice-servers': {
        const relays = serverRelaysFrom(message, this.deps.timers.now());
        if (relays) this.handlers?.serverRelays(relays);
        else this.log('Signaling error:', new Error('unusable "ice-servers" message'));
        return;
      }
      case 'id-collision':
        this.onAddressRefused();
        return;
      case 'error': {
        const text = typeof message.message === 'string' ? message.message : '';
        this.deps.banner.showFor(text, SERVER_ERROR_BANNER_MS);
        if (typeof message.targetId === 'string' && message.targetId !== '') {
          this.handlers?.partnerError(message.targetId, text);
        }
        return;
      }
      case 'request':
      case 'accept':
      case 'deny':
      case 'cancel':
      case 'offer':
      case 'answer':
      case 'ice-candidate':
        this.dispatchSessionStep(message.type, message);
        return;
      default:
        return; // other types are ignored
    }
  }

  private dispatchSessionStep(type: SessionMessage['type'], message: Record<string, unknown>): void {
    const fromId = message.fromId;
    if (typeof fromId !== 'string' || fromId === '') throw new Error(`"${type}" without fromId`);
    const handlers = this.handlers;
    if (!handlers) return;
    const result = SESSION_STEPS[type](handlers, fromId, message.data);
    if (result && typeof (result as Promise<void>).catch === 'function') {
      (result as Promise<void>).catch((error: unknown) => this.log('Signaling error:', error));
    }
  }
}
