// File transfer over a partner's "file-transfer" data channel: sending a file chosen
// in the chat panel, assembling the files that partners send, and saving a file row.
//
// The sender reads the file a block at a time and paces its slices by the channel's
// buffered amount: Chromium closes a data channel whose send queue passes 16 MiB, so
// queueing a large file at once would kill the channel. At most HIGH_WATER bytes wait
// in the queue; once the queue is full the sender waits until it drains to LOW_WATER.
// Transfers to one partner go out one after the other, because the receiver tells
// transfers apart only by their order on the channel.

import type { ChatMessage, SessionTab } from '../session/tabs';
import type { Logger } from '../shell/logger';
import type { DataChannelLike } from '../session/platform';

/** The part of a data channel that sending a file needs. */
export type FileChannelLike = Pick<
  DataChannelLike,
  'readyState' | 'bufferedAmount' | 'bufferedAmountLowThreshold' | 'send' | 'addEventListener' | 'removeEventListener'
>;
import { formatChatTime, makeChatLine } from './chat';
import type { FileControls } from './sessionFeatures';
import { OUTBOX_LIMITS } from './outbox';
import { DEFAULT_MAX_FILE_BYTES } from '../shell/config';
import { createRateGate } from './rateGate';
import { signal, type ReadonlySignal } from '@preact/signals';
import { createSha256, type Sha256 } from './sha256';
import { fileBlocks, type FileBlocks, type StreamableFile } from './fileBlocks';
import {
  FILE_SLICE_BYTES,
  displayFileName,
  fileCancelFrame,
  fileEndFrame,
  downloadName,
  formatFileSize,
  type FileStart,
  fileStartFrame,
  isImageType,
  parseFileTextFrame,
} from './fileFormat';

/** Queue limits of the sender, in bytes. */
export const HIGH_WATER = 4 * 1_048_576;
export const LOW_WATER = 1_048_576;
/** The sender reads this many bytes of the file at a time (a whole number of slices). */
export const READ_BLOCK_BYTES = 64 * FILE_SLICE_BYTES;
/** A waiting sender looks at the channel at least this often, in case an event never comes. */
export const DRAIN_POLL_MS = 500;
/** The receiver joins this many received bytes into one blob part. */
export const RECEIVE_PART_BYTES = 4 * 1_048_576;

export const FILE_TEXTS = {
  sending: 'Sending file: ',
  receiving: 'Receiving file: ',
  sent: 'Sent file: ',
  received: 'File received: ',
  failed: 'File transfer failed: ',
  closed: ' (the connection closed)',
  unreadable: ' (the file could not be read)',
  unopened: ' (the connection did not open)',
  notReceived: 'File not received: ',
  tooLarge: ' (larger than the allowed ',
  overrun: ' (the partner sent more than it announced)',
  lost: ' (the connection closed)',
  replaced: ' (the partner started another file)',
  cancelled: 'Cancelled: ',
  damaged: 'File damaged: ',
  mismatch: ' (its bytes do not match what the partner sent)',
  incomplete: ' (fewer bytes arrived than the partner announced)',
  sessionEnded: (partner: string) => ` (the session with ${partner} ended)`,
} as const;

/** "Not received" notices a partner can cause, a second; more are dropped quietly. */
const NOTICE_LIMIT = { perSecond: 2, burst: 5 };
/** Progress is redrawn at most this often per transfer, in ms. */
export const PROGRESS_REPORT_MS = 250;
/**
 * A connection that stays disconnected this long has lost its partner, in ms. The
 * platform says "disconnected" only after several seconds without a packet, which
 * during a transfer already means the partner is gone; the grace covers a flap.
 */
export const LOST_AFTER_MS = 1000;

export const FILE_LOG = {
  failed: 'File transfer failed:',
  read: 'File read error:',
} as const;

/** A chosen file, as far as sending reads it. */
export interface FileLike extends StreamableFile {
  readonly name: string;
  readonly type: string;
}

export interface FileTransferTabs {
  list(): readonly SessionTab[];
  appendPartnerLine(partner: string, line: ChatMessage): void;
  appendTabLine(id: string, line: ChatMessage): void;
  updateTabLine(id: string, lineId: string, change: (line: ChatMessage) => ChatMessage | null): void;
  updatePartnerLines(partner: string, lineId: string, change: (line: ChatMessage) => ChatMessage | null): void;
}

export interface FileTransferDeps {
  tabs: FileTransferTabs;
  /** The partner's file channel (from the peer transport's table). */
  fileChannel(partner: string): FileChannelLike | undefined;
  /** The state of the partner's peer connection: its channels never close when it fails. */
  connectionState?(partner: string): RTCPeerConnectionState | undefined;
  /** An object URL for the chosen file or an assembled blob. */
  createObjectUrl(data: Blob | FileLike): string;
  timers: { setTimeout(callback: () => void, ms: number): unknown; clearTimeout(handle: unknown): void };
  logger: Logger;
  now(): number;
  formatTime?(timestamp: number): string;
  /** Largest file accepted from a partner or sent to one, in bytes. */
  maxFileBytes?: number;
  /** The incremental SHA-256 of each transfer; resolves to null where none is available. */
  createHasher?(): Promise<Sha256 | null>;
  /** Tells the person what no tab can show any more (a session ended with files on their way). */
  notify?(text: string): void;
}

/** What the chat shows of a transfer on its way. */
export interface TransferProgress {
  partner: string;
  direction: 'out' | 'in';
  size: number;
  /** Bytes handed to the channel (out) or received (in). */
  bytes: number;
  /** When bytes started to move; null while queued or waiting for the channel. */
  startedAt: number | null;
  state: 'queued' | 'connecting' | 'moving';
}

export interface FileTransfer {
  /**
   * A file chosen in the chat panel of tab `tabId`. Resolves when the transfer has
   * ended (or was not started); the chat shows the outcome.
   */
  send(tabId: string, file: FileLike): Promise<void>;
  /** "Send again" on a file line that was not delivered. */
  resend(tabId: string, lineId: string): Promise<void>;
  /** Stops a transfer (either direction, queued or on its way); the partner is told. */
  cancel(transferId: string): void;
  /** Transfers on their way, by the id their chat line carries as `transferId`. */
  readonly progress: ReadonlySignal<ReadonlyMap<string, TransferProgress>>;
  /** A data channel or connection changed: files waiting for one go out or fail. */
  channelsChanged(): void;
  /** Every frame of a partner's file channel, in arrival order. */
  handleFrame(partner: string, data: unknown): void;
  /**
   * The partner's sessions are gone: its unfinished incoming file is dropped, files to
   * it that are queued or on their way stop, and the person is told which did not arrive.
   */
  forget(partner: string): void;
  /** Partners with an incoming file being assembled. */
  assembling(): string[];
  /** Partners with files on their way, in either direction. */
  partners(): string[];
  /** Bytes of unfinished incoming files held in memory or blob parts. */
  heldBytes(): number;
}

interface Assembly {
  id: string;
  name: string;
  size: number;
  received: number;
  type: string;
  /** Joined blob parts, then the bytes received since the last join. */
  parts: Blob[];
  /**
   * Slices are copied into one buffer before they join the blob storage: a blob of one
   * part costs the browser far less than one of hundreds of small slices.
   */
  staging: Uint8Array | null;
  stagedBytes: number;
  /** The digest so far; slices are fed in order through this chain. */
  hashing: Promise<Sha256 | null>;
  /** Whether its "receiving" line was shown (a flood of starts shows only a few). */
  shown: boolean;
  /** The sender's id of the transfer, named when this side cancels it. */
  senderTransfer?: string;
}

interface Outgoing {
  id: string;
  tabId: string;
  partner: string;
  file: FileLike;
  /** Set by either side's cancel or the end of the session; the sending loop stops at its next slice. */
  cancelled: 'here' | 'partner' | 'ended' | null;
}

/** A file handed whole to the channel, whose receiver may still have cancelled it. */
interface Delivered {
  partner: string;
  tabId: string;
  file: FileLike;
}

/**
 * Sent files kept for a cancel that crossed their end frame: the receiver cancels only
 * before it read that frame, so its cancel follows within one round trip.
 */
const DELIVERED_KEPT = 16;

type Outcome = 'sent' | 'closed' | 'unreadable' | 'unopened' | 'tooLarge' | 'cancelled';

class ChannelClosed extends Error {}
class Cancelled extends Error {}

const defaultHasher = () => createSha256().catch(() => null);

export function createFileTransfer(deps: FileTransferDeps): FileTransfer {
  const { tabs, logger } = deps;
  const format = deps.formatTime ?? formatChatTime;
  const maxFileBytes = deps.maxFileBytes ?? DEFAULT_MAX_FILE_BYTES;
  const createHasher = deps.createHasher ?? defaultHasher;
  const tooLarge = `${FILE_TEXTS.tooLarge}${formatFileSize(maxFileBytes)})`;
  const failureTexts: Record<Exclude<Outcome, 'sent' | 'cancelled'>, string> = {
    closed: FILE_TEXTS.closed,
    unreadable: FILE_TEXTS.unreadable,
    unopened: FILE_TEXTS.unopened,
    tooLarge,
  };
  const noticeBudget = createRateGate({ notice: NOTICE_LIMIT }, deps.now);
  const incoming = new Map<string, Assembly>();
  /** The end of the last transfer queued to each partner. */
  const outgoing = new Map<string, Promise<void>>();
  /** Outgoing transfers not yet ended, by id. */
  const jobs = new Map<string, Outgoing>();
  /** The last files sent, by id, until a cancel that crossed their end frame could have come. */
  const delivered = new Map<string, Delivered>();
  /** Files whose line says "not delivered", by line id, for "Send again". */
  const undelivered = new Map<string, { partner: string; file: FileLike }>();
  /** Transfers waiting for a channel that is still opening. */
  const channelWaiters = new Set<() => void>();
  /** When each partner's connection was first seen disconnected. */
  const disconnectedSince = new Map<string, number>();
  const progress = signal<ReadonlyMap<string, TransferProgress>>(new Map());
  const reportedAt = new Map<string, number>();
  let lineCount = 0;

  const line = (sender: 'me' | 'remote', text: string): ChatMessage => makeChatLine(sender, text, deps.now(), format);

  function setProgress(id: string, next: TransferProgress | null, force = true) {
    const now = deps.now();
    if (!force && now - (reportedAt.get(id) ?? 0) < PROGRESS_REPORT_MS) return;
    reportedAt.set(id, now);
    const map = new Map(progress.peek());
    if (next) map.set(id, next);
    else {
      map.delete(id);
      reportedAt.delete(id);
    }
    progress.value = map;
  }

  /**
   * Whether the partner is gone although its channel may still say "open": its
   * connection failed or closed, or stayed disconnected for LOST_AFTER_MS.
   */
  function partnerLost(partner: string): boolean {
    const state = deps.connectionState?.(partner);
    if (state === 'failed' || state === 'closed') return true;
    if (state !== 'disconnected') {
      disconnectedSince.delete(partner);
      return false;
    }
    const since = disconnectedSince.get(partner) ?? deps.now();
    disconnectedSince.set(partner, since);
    return deps.now() - since >= LOST_AFTER_MS;
  }

  function sendFrame(partner: string, channel: FileChannelLike, data: string | ArrayBuffer | ArrayBufferView<ArrayBuffer>) {
    if (channel.readyState !== 'open' || partnerLost(partner)) throw new ChannelClosed();
    try {
      channel.send(data);
    } catch (error) {
      // The channel closed between the check and the send (or refused the data).
      throw new ChannelClosed(String(error));
    }
  }

  /** Waits until the channel's queue has drained to its low-water mark; throws when it closes. */
  function drained(job: Outgoing, channel: FileChannelLike): Promise<void> {
    return new Promise((resolve, reject) => {
      let timer: unknown = null;
      let settled = false;
      const finish = (error?: Error) => {
        if (settled) return;
        settled = true;
        channel.removeEventListener('bufferedamountlow', check);
        channel.removeEventListener('close', check);
        if (timer !== null) deps.timers.clearTimeout(timer);
        if (error) reject(error);
        else resolve();
      };
      function check() {
        if (job.cancelled) finish(new Cancelled());
        else if (channel.readyState !== 'open' || partnerLost(job.partner)) finish(new ChannelClosed());
        else if (channel.bufferedAmount <= channel.bufferedAmountLowThreshold) finish();
        else timer = deps.timers.setTimeout(check, DRAIN_POLL_MS);
      }
      channel.addEventListener('bufferedamountlow', check);
      channel.addEventListener('close', check);
      timer = deps.timers.setTimeout(check, DRAIN_POLL_MS);
    });
  }

  async function transmit(job: Outgoing, channel: FileChannelLike): Promise<Outcome> {
    const { file, partner } = job;
    const moving: TransferProgress = {
      partner,
      direction: 'out',
      size: file.size,
      bytes: 0,
      startedAt: deps.now(),
      state: 'moving',
    };
    let blocks: FileBlocks | null = null;
    try {
      const hasher = await createHasher();
      channel.bufferedAmountLowThreshold = LOW_WATER;
      sendFrame(partner, channel, fileStartFrame(file.name, file.size, file.type, job.id));
      setProgress(job.id, moving);
      blocks = fileBlocks(file, READ_BLOCK_BYTES);
      const read = (from: FileBlocks) => {
        const reading = from.next();
        // A transfer that ends early leaves its last read unawaited.
        reading.catch(() => undefined);
        return reading;
      };
      let next = read(blocks);
      for (let offset = 0; offset < file.size; ) {
        let block: Uint8Array<ArrayBuffer> | null;
        try {
          block = await next;
          // The next block is read while this one goes out: the channel never waits for the disk.
          if (block) next = read(blocks);
        } catch (error) {
          logger.error(FILE_LOG.read, error);
          // The receiver holds a partial file: tell it to drop it.
          if (channel.readyState === 'open') channel.send(fileCancelFrame('sender'));
          return 'unreadable';
        }
        if (!block) break;
        // Hashed as it passes: the file is read once.
        hasher?.update(block);
        for (let start = 0; start < block.byteLength; start += FILE_SLICE_BYTES) {
          if (job.cancelled) throw new Cancelled();
          if (channel.bufferedAmount + FILE_SLICE_BYTES > HIGH_WATER) await drained(job, channel);
          // A view, not a copy: the channel copies what it is given.
          sendFrame(partner, channel, block.subarray(start, start + FILE_SLICE_BYTES));
          moving.bytes = offset + Math.min(start + FILE_SLICE_BYTES, block.byteLength);
          setProgress(job.id, { ...moving }, false);
        }
        offset += block.byteLength;
      }
      if (job.cancelled) throw new Cancelled();
      sendFrame(partner, channel, fileEndFrame(hasher?.hex()));
      return 'sent';
    } catch (error) {
      if (error instanceof Cancelled) {
        // Told only when this side stopped it: a partner that cancelled knows.
        if (job.cancelled !== 'partner' && channel.readyState === 'open') {
          try {
            channel.send(fileCancelFrame('sender'));
          } catch {
            // Closed meanwhile: the receiver drops the file with the connection.
          }
        }
        return 'cancelled';
      }
      if (!(error instanceof ChannelClosed)) throw error;
      logger.warn(FILE_LOG.failed, file.name);
      return 'closed';
    } finally {
      blocks?.release();
    }
  }

  /**
   * The partner's file channel once it is open. A session whose channel is still
   * opening (or not there yet) waits a few seconds for it; a closed one gives null.
   */
  function openChannel(job: Outgoing): Promise<FileChannelLike | null> {
    const current = (): FileChannelLike | null | undefined => {
      if (job.cancelled) return null;
      const channel = deps.fileChannel(job.partner);
      const connection = deps.connectionState?.(job.partner);
      if (connection === 'failed' || connection === 'closed') return null;
      if (channel?.readyState === 'open' && connection !== 'disconnected') return channel;
      return channel && channel.readyState !== 'connecting' && channel.readyState !== 'open' ? null : undefined;
    };
    const ready = current();
    if (ready !== undefined) return Promise.resolve(ready);
    setProgress(job.id, { partner: job.partner, direction: 'out', size: job.file.size, bytes: 0, startedAt: null, state: 'connecting' });
    return new Promise((resolve) => {
      const finish = (channel: FileChannelLike | null) => {
        channelWaiters.delete(check);
        deps.timers.clearTimeout(timer);
        resolve(channel);
      };
      const check = () => {
        const channel = current();
        if (channel !== undefined) finish(channel);
      };
      const timer = deps.timers.setTimeout(() => finish(null), OUTBOX_LIMITS.waitMs);
      channelWaiters.add(check);
    });
  }

  async function transfer(job: Outgoing): Promise<void> {
    const { file, tabId, id } = job;
    let outcome: Outcome;
    if (job.cancelled) outcome = 'cancelled';
    else if (file.size > maxFileBytes) outcome = 'tooLarge';
    else {
      const channel = await openChannel(job);
      if (job.cancelled) outcome = 'cancelled';
      else outcome = channel ? await transmit(job, channel) : 'unopened';
    }
    jobs.delete(id);
    setProgress(id, null);
    const name = displayFileName(file.name);
    if (!tabs.list().some((tab) => tab.id === tabId)) {
      // The tab closed meanwhile, so no line is left to update. A session that ended
      // with this file on its way was reported by `forget`; another loss is told here.
      const lost = outcome !== 'sent' && outcome !== 'cancelled' && job.cancelled !== 'ended';
      if (lost) deps.notify?.(FILE_TEXTS.failed + name + FILE_TEXTS.sessionEnded(job.partner));
      return;
    }
    if (outcome === 'sent') {
      delivered.set(id, { partner: job.partner, tabId, file });
      if (delivered.size > DELIVERED_KEPT) delivered.delete(delivered.keys().next().value!);
      tabs.updateTabLine(tabId, id, () => ({
        ...line('me', FILE_TEXTS.sent + name),
        id,
        fileUrl: deps.createObjectUrl(file),
        fileName: file.name,
        fileSize: file.size,
        isImage: isImageType(file.type),
      }));
    } else if (outcome === 'cancelled') {
      showCancelled(tabId, id, file);
    } else {
      undelivered.set(id, { partner: job.partner, file });
      tabs.updateTabLine(tabId, id, () => ({
        ...line('me', FILE_TEXTS.failed + name + failureTexts[outcome]),
        id,
        delivery: 'failed',
        fileName: file.name,
        fileSize: file.size,
      }));
    }
  }

  function showCancelled(tabId: string, id: string, file: FileLike) {
    const text = FILE_TEXTS.cancelled + displayFileName(file.name);
    tabs.updateTabLine(tabId, id, () => ({ ...line('me', text), id, fileName: file.name, fileSize: file.size }));
  }

  /** The receiver stopped a file this side sends, or one it sent whose end frame crossed the cancel. */
  function cancelledByReceiver(partner: string, transfer: string | undefined) {
    if (transfer === undefined) {
      // A receiver that names no transfer means the one on its way.
      for (const job of jobs.values()) {
        if (job.partner === partner && progress.peek().get(job.id)?.state === 'moving') job.cancelled ??= 'partner';
      }
      return;
    }
    const job = jobs.get(transfer);
    if (job?.partner === partner) {
      job.cancelled ??= 'partner';
      return;
    }
    const sent = delivered.get(transfer);
    if (sent?.partner !== partner) return;
    delivered.delete(transfer);
    if (tabs.list().some((tab) => tab.id === sent.tabId)) showCancelled(sent.tabId, transfer, sent.file);
  }

  function queue(tabId: string, file: FileLike): Promise<void> {
    const tab = tabs.list().find((candidate) => candidate.id === tabId);
    const partner = tab?.targetId;
    if (!partner) return Promise.resolve();
    // The line shows at once (it is the sender's queue); it says "sent" only once
    // every byte was handed to an open channel.
    const id = `file-${deps.now()}-${++lineCount}`;
    const job: Outgoing = { id, tabId, partner, file, cancelled: null };
    jobs.set(id, job);
    tabs.appendTabLine(tabId, {
      ...line('me', FILE_TEXTS.sending + displayFileName(file.name)),
      id,
      delivery: 'sending',
      transferId: id,
      fileName: file.name,
      fileSize: file.size,
    });
    setProgress(id, { partner, direction: 'out', size: file.size, bytes: 0, startedAt: null, state: 'queued' });
    const previous = outgoing.get(partner) ?? Promise.resolve();
    const done = previous.then(() => transfer(job));
    const tail = done.catch((error) => logger.error(FILE_LOG.failed, error));
    outgoing.set(partner, tail);
    void tail.then(() => {
      if (outgoing.get(partner) === tail) outgoing.delete(partner);
    });
    return tail;
  }

  /** Replaces the "receiving" line of an incoming file, or adds the line when none was shown. */
  function settleIncoming(partner: string, entry: Assembly, next: ChatMessage) {
    setProgress(entry.id, null);
    if (entry.shown) tabs.updatePartnerLines(partner, entry.id, () => next);
    else tabs.appendPartnerLine(partner, next);
  }

  async function finishIncoming(partner: string, sha256: string | undefined) {
    const entry = incoming.get(partner);
    if (!entry) return;
    incoming.delete(partner);
    const hasher = await entry.hashing;
    // A file is offered only when it is whole: every announced byte, and the same
    // digest where the sender gave one.
    let damage: string | null = null;
    if (entry.received !== entry.size) damage = FILE_TEXTS.incomplete;
    else if (sha256 && hasher && hasher.hex() !== sha256) damage = FILE_TEXTS.mismatch;
    if (!tabs.list().some((tab) => tab.targetId === partner)) return;
    if (damage) {
      settleIncoming(partner, entry, {
        ...line('remote', FILE_TEXTS.damaged + entry.name + damage),
        id: entry.id,
        fileName: entry.name,
        fileSize: entry.received,
        integrity: 'damaged',
      });
      return;
    }
    const rest = entry.staging ? [entry.staging.subarray(0, entry.stagedBytes)] : [];
    const blob = new Blob([...entry.parts, ...(rest as BlobPart[])], { type: entry.type });
    const notice: ChatMessage = {
      ...line('remote', FILE_TEXTS.received + entry.name),
      id: entry.id,
      fileUrl: deps.createObjectUrl(blob),
      fileName: entry.name,
      // What arrived, which a partner cannot misstate.
      fileSize: entry.received,
      isImage: isImageType(entry.type),
    };
    if (sha256 && hasher) notice.integrity = 'verified';
    settleIncoming(partner, entry, notice);
  }

  /** Ends a partner's incoming file without offering it, and says why. */
  function dropIncoming(partner: string, entry: Assembly, text: string) {
    incoming.delete(partner);
    setProgress(entry.id, null);
    if (entry.shown) {
      tabs.updatePartnerLines(partner, entry.id, () => ({ ...line('remote', text), id: entry.id, fileName: entry.name }));
    } else if (noticeBudget.admit(partner, 'notice')) {
      tabs.appendPartnerLine(partner, line('remote', text));
    }
  }

  function refuse(partner: string, text: string) {
    if (noticeBudget.admit(partner, 'notice')) tabs.appendPartnerLine(partner, line('remote', text));
  }

  function startIncoming(partner: string, frame: FileStart) {
    const name = displayFileName(frame.name);
    const previous = incoming.get(partner);
    // An unfinished transfer of the same partner is replaced: its slices go.
    if (previous) dropIncoming(partner, previous, FILE_TEXTS.notReceived + previous.name + FILE_TEXTS.replaced);
    if (frame.size > maxFileBytes) {
      refuse(partner, FILE_TEXTS.notReceived + name + tooLarge);
      return;
    }
    const id = `in-${partner}-${deps.now()}-${++lineCount}`;
    const shown = noticeBudget.admit(partner, 'notice');
    const entry: Assembly = {
      id,
      name,
      size: frame.size,
      received: 0,
      type: frame.fileType,
      parts: [],
      staging: null,
      stagedBytes: 0,
      hashing: createHasher(),
      shown,
      senderTransfer: frame.transfer,
    };
    incoming.set(partner, entry);
    if (!shown) return;
    tabs.appendPartnerLine(partner, {
      ...line('remote', FILE_TEXTS.receiving + name),
      id,
      transferId: id,
      fileName: name,
      fileSize: frame.size,
    });
    setProgress(id, { partner, direction: 'in', size: frame.size, bytes: 0, startedAt: deps.now(), state: 'moving' });
  }

  function addSlice(partner: string, bytes: Uint8Array) {
    const entry = incoming.get(partner);
    if (!entry) return;
    entry.received += bytes.byteLength;
    // Bytes beyond the announced size end the transfer: a partner cannot make this
    // side keep an endless file.
    if (entry.received > entry.size) {
      dropIncoming(partner, entry, FILE_TEXTS.notReceived + entry.name + FILE_TEXTS.overrun);
      return;
    }
    entry.hashing = entry.hashing.then((hasher) => {
      hasher?.update(bytes);
      return hasher;
    });
    stage(entry, bytes);
    if (entry.shown) {
      const current = progress.peek().get(entry.id);
      if (current) setProgress(entry.id, { ...current, bytes: entry.received }, false);
    }
  }

  /**
   * Keeps a slice until its part is full, then moves the part out of the script heap
   * into the browser's blob storage. A blob copies what it is made of, so the one
   * buffer is filled again for the next part.
   */
  function stage(entry: Assembly, bytes: Uint8Array) {
    let offset = 0;
    while (offset < bytes.byteLength) {
      entry.staging ??= new Uint8Array(Math.min(RECEIVE_PART_BYTES, entry.size));
      const taken = Math.min(bytes.byteLength - offset, entry.staging.byteLength - entry.stagedBytes);
      entry.staging.set(bytes.subarray(offset, offset + taken), entry.stagedBytes);
      entry.stagedBytes += taken;
      offset += taken;
      if (entry.stagedBytes === entry.staging.byteLength) {
        entry.parts.push(new Blob([entry.staging as BlobPart]));
        entry.stagedBytes = 0;
      }
    }
  }

  function cancelIncoming(partner: string, entry: Assembly, tellSender: boolean) {
    if (tellSender) {
      const channel = deps.fileChannel(partner);
      try {
        if (channel?.readyState === 'open') channel.send(fileCancelFrame('receiver', entry.senderTransfer));
      } catch {
        // Closed: the sender ends the transfer with the connection.
      }
    }
    dropIncoming(partner, entry, FILE_TEXTS.cancelled + entry.name);
  }

  return {
    send: queue,
    progress,

    resend(tabId, lineId) {
      const entry = undelivered.get(lineId);
      if (!entry) return Promise.resolve();
      undelivered.delete(lineId);
      tabs.updateTabLine(tabId, lineId, () => null);
      return queue(tabId, entry.file);
    },

    cancel(transferId) {
      const job = jobs.get(transferId);
      if (job) {
        job.cancelled ??= 'here';
        // A transfer waiting for its channel ends now rather than at the wait's end.
        for (const check of [...channelWaiters]) check();
        return;
      }
      for (const [partner, entry] of incoming) {
        if (entry.id === transferId) cancelIncoming(partner, entry, true);
      }
    },

    channelsChanged() {
      for (const check of [...channelWaiters]) check();
      // A file whose channel closed (or whose connection failed) will never be
      // finished: its slices go now.
      for (const [partner, entry] of [...incoming]) {
        const connection = deps.connectionState?.(partner);
        const gone = connection === 'failed' || connection === 'closed';
        if (gone || deps.fileChannel(partner)?.readyState !== 'open') {
          dropIncoming(partner, entry, FILE_TEXTS.notReceived + entry.name + FILE_TEXTS.lost);
        }
      }
    },

    handleFrame(partner, data) {
      if (typeof data === 'string') {
        const frame = parseFileTextFrame(data);
        if (frame?.type === 'file-start') startIncoming(partner, frame);
        else if (frame?.type === 'file-end') void finishIncoming(partner, frame.sha256);
        else if (frame?.type === 'file-cancel') {
          if (frame.side === 'sender') {
            const entry = incoming.get(partner);
            if (entry) cancelIncoming(partner, entry, false);
          } else cancelledByReceiver(partner, frame.transfer);
        }
        return;
      }
      // Checked by tag rather than `instanceof`: a buffer from another realm is still a buffer.
      if (Object.prototype.toString.call(data) === '[object ArrayBuffer]') addSlice(partner, new Uint8Array(data as ArrayBuffer));
      else if (ArrayBuffer.isView(data)) addSlice(partner, new Uint8Array(data.buffer, data.byteOffset, data.byteLength));
    },

    forget(partner) {
      const lost: string[] = [];
      // A file that failed just before the session ended was shown in a line that went
      // with its tab (the connection often closes a moment before the partner's goodbye
      // arrives); it is named again here, as it can no longer be sent again.
      for (const [lineId, entry] of undelivered) {
        if (entry.partner !== partner) continue;
        undelivered.delete(lineId);
        lost.push(FILE_TEXTS.failed + displayFileName(entry.file.name));
      }
      for (const [id, sent] of delivered) if (sent.partner === partner) delivered.delete(id);
      for (const job of jobs.values()) {
        if (job.partner !== partner || job.cancelled) continue;
        job.cancelled = 'ended';
        lost.push(FILE_TEXTS.failed + displayFileName(job.file.name));
      }
      const entry = incoming.get(partner);
      if (entry) {
        setProgress(entry.id, null);
        if (entry.shown) lost.push(FILE_TEXTS.notReceived + entry.name);
      }
      incoming.delete(partner);
      noticeBudget.forget(partner);
      disconnectedSince.delete(partner);
      // Transfers waiting for a channel end now rather than at the wait's end.
      for (const check of [...channelWaiters]) check();
      if (lost.length > 0) deps.notify?.(lost.join('; ') + FILE_TEXTS.sessionEnded(partner));
    },

    assembling: () => [...incoming.keys()],
    partners: () => [
      ...new Set([...incoming.keys(), ...[...jobs.values(), ...undelivered.values()].map((entry) => entry.partner)]),
    ],
    heldBytes: () => [...incoming.values()].reduce((sum, entry) => sum + entry.received, 0),
  };
}

/** The document operations that saving a file needs. */
export interface SaveDocument {
  createElement(tag: 'a'): HTMLAnchorElement;
  readonly body: { appendChild(node: Node): unknown } | null;
}

/**
 * "Save to System": a download link to the row's object URL, activated once. The
 * browser (in the native shell, its save dialog) does the rest. The suggested name is
 * made safe first: a partner's name never becomes a path.
 */
export function saveFile(line: Pick<ChatMessage, 'fileUrl' | 'fileName'>, doc: SaveDocument): void {
  if (!line.fileUrl) return;
  const link = doc.createElement('a');
  link.href = line.fileUrl;
  link.download = downloadName(line.fileName);
  link.rel = 'noopener';
  link.style.display = 'none';
  doc.body?.appendChild(link);
  link.click();
  link.remove();
}

/** The chat panel's file operations over a file transfer; saving goes through `doc`. */
export function fileControls(transfer: FileTransfer, doc: SaveDocument): FileControls {
  return {
    send: (tabId, file) => void transfer.send(tabId, file),
    handleFrame: (partner, data) => transfer.handleFrame(partner, data),
    save: (line) => saveFile(line, doc),
    resend: (tabId, lineId) => void transfer.resend(tabId, lineId),
    cancel: (transferId) => transfer.cancel(transferId),
    progress: transfer.progress,
    channelsChanged: () => transfer.channelsChanged(),
  };
}
