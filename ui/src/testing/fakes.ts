import type { SocketLike } from '../session/signaling';
import type { Logger } from '../shell/logger';
import type { Timers } from '../shell/timers';

/** A WebSocket stand-in: the test opens, closes and feeds it by hand. */
export class FakeSocket implements SocketLike {
  readyState = 0;
  onopen: ((event: Event) => void) | null = null;
  onclose: ((event: CloseEvent) => void) | null = null;
  onerror: ((event: Event) => void) | null = null;
  onmessage: ((event: MessageEvent) => void) | null = null;
  readonly sent: unknown[] = [];
  closeCalls = 0;

  constructor(readonly url: string) {}

  send(data: string): void {
    if (this.readyState !== 1) throw new Error('send on a socket that is not open');
    this.sent.push(JSON.parse(data));
  }

  close(): void {
    this.closeCalls++;
    this.readyState = 3;
  }

  // -- driven by the test
  open(): void {
    this.readyState = 1;
    this.onopen?.({} as Event);
  }
  fail(): void {
    this.onerror?.({} as Event);
  }
  drop(): void {
    this.readyState = 3;
    this.onclose?.({} as CloseEvent);
  }
  receive(message: unknown): void {
    this.onmessage?.({ data: typeof message === 'string' ? message : JSON.stringify(message) } as MessageEvent);
  }
  sentOfType(type: string): unknown[] {
    return this.sent.filter((m) => (m as { type: string }).type === type);
  }
}

/** Manual clock with setTimeout/setInterval semantics; `advance` fires what falls due. */
export class FakeTimers implements Timers {
  private nextId = 1;
  private readonly pending = new Map<number, { at: number; every: number | null; callback: () => void }>();

  constructor(public time = 0) {}

  now(): number {
    return this.time;
  }
  setTimeout(callback: () => void, ms: number): number {
    return this.schedule(callback, ms, null);
  }
  setInterval(callback: () => void, ms: number): number {
    return this.schedule(callback, ms, ms);
  }
  clearTimeout(handle: unknown): void {
    this.pending.delete(handle as number);
  }
  clearInterval(handle: unknown): void {
    this.pending.delete(handle as number);
  }
  private schedule(callback: () => void, ms: number, every: number | null): number {
    const id = this.nextId++;
    this.pending.set(id, { at: this.time + ms, every, callback });
    return id;
  }

  get count(): number {
    return this.pending.size;
  }

  /** Moves the clock forward, firing every timer that falls due, in time order. */
  advance(ms: number): void {
    const end = this.time + ms;
    for (;;) {
      let nextId = -1;
      let nextAt = Infinity;
      for (const [id, timer] of this.pending) {
        if (timer.at <= end && timer.at < nextAt) {
          nextAt = timer.at;
          nextId = id;
        }
      }
      if (nextId < 0) break;
      const timer = this.pending.get(nextId)!;
      this.time = timer.at;
      if (timer.every === null) this.pending.delete(nextId);
      else timer.at += timer.every;
      timer.callback();
    }
    this.time = end;
  }
}

/** A logger that keeps every line for assertions. */
export class FakeLogger implements Logger {
  lines: { level: 'error' | 'warn' | 'debug'; text: string; error?: unknown }[] = [];
  error(text: string, error?: unknown) {
    this.lines.push({ level: 'error', text, error });
  }
  warn(text: string, error?: unknown) {
    this.lines.push({ level: 'warn', text, error });
  }
  debug(text: string, error?: unknown) {
    this.lines.push({ level: 'debug', text, error });
  }
  texts(level: 'error' | 'warn' = 'error') {
    return this.lines.filter((line) => line.level === level).map((line) => line.text);
  }
}
