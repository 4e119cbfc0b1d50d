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
import {
  FILE_END_FRAME,
  FILE_SLICE_BYTES,
  downloadName,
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
  sent: 'Sent file: ',
  received: 'File received: ',
  failed: 'File transfer failed: ',
  closed: ' (the connection closed)',
  unreadable: ' (the file could not be read)',
} as const;

export const FILE_LOG = {
  failed: 'File transfer failed:',
  read: 'File read error:',
} as const;

/** A chosen file, as far as sending reads it. */
export interface FileLike {
  readonly name: string;
  readonly size: number;
  readonly type: string;
  slice(start: number, end: number): { arrayBuffer(): Promise<ArrayBuffer> };
}

export interface FileTransferTabs {
  list(): readonly SessionTab[];
  appendPartnerLine(partner: string, line: ChatMessage): void;
  appendTabLine(id: string, line: ChatMessage): void;
}

export interface FileTransferDeps {
  tabs: FileTransferTabs;
  /** The partner's file channel (from the peer transport's table). */
  fileChannel(partner: string): FileChannelLike | undefined;
  /** An object URL for the chosen file or an assembled blob. */
  createObjectUrl(data: Blob | FileLike): string;
  timers: { setTimeout(callback: () => void, ms: number): unknown; clearTimeout(handle: unknown): void };
  logger: Logger;
  now(): number;
  formatTime?(timestamp: number): string;
}

export interface FileTransfer {
  /**
   * A file chosen in the chat panel of tab `tabId`. Resolves when the transfer has
   * ended (or was not started); the chat shows the outcome.
   */
  send(tabId: string, file: FileLike): Promise<void>;
  /** Every frame of a partner's file channel, in arrival order. */
  handleFrame(partner: string, data: unknown): void;
  /** Drops a partner's unfinished incoming file (its sessions are gone). */
  forget(partner: string): void;
  /** Partners with an incoming file being assembled. */
  assembling(): string[];
}

interface Assembly {
  name: string;
  size: number;
  type: string;
  /** Joined blob parts, then the slices received since the last join. */
  parts: Blob[];
  pending: Uint8Array[];
  pendingBytes: number;
}

type Outcome = 'sent' | 'closed' | 'unreadable';

class ChannelClosed extends Error {}

export function createFileTransfer(deps: FileTransferDeps): FileTransfer {
  const { tabs, logger } = deps;
  const format = deps.formatTime ?? formatChatTime;
  const incoming = new Map<string, Assembly>();
  /** The end of the last transfer queued to each partner. */
  const outgoing = new Map<string, Promise<void>>();

  const line = (sender: 'me' | 'remote', text: string): ChatMessage => makeChatLine(sender, text, deps.now(), format);

  function sendFrame(channel: FileChannelLike, data: string | ArrayBuffer) {
    if (channel.readyState !== 'open') throw new ChannelClosed();
    try {
      channel.send(data);
    } catch (error) {
      // The channel closed between the check and the send (or refused the data).
      throw new ChannelClosed(String(error));
    }
  }

  /** Waits until the channel's queue has drained to its low-water mark; throws when it closes. */
  function drained(channel: FileChannelLike): Promise<void> {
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
        if (channel.readyState !== 'open') finish(new ChannelClosed());
        else if (channel.bufferedAmount <= channel.bufferedAmountLowThreshold) finish();
        else timer = deps.timers.setTimeout(check, DRAIN_POLL_MS);
      }
      channel.addEventListener('bufferedamountlow', check);
      channel.addEventListener('close', check);
      timer = deps.timers.setTimeout(check, DRAIN_POLL_MS);
    });
  }

  async function transmit(channel: FileChannelLike, file: FileLike): Promise<Outcome> {
    try {
      channel.bufferedAmountLowThreshold = LOW_WATER;
      sendFrame(channel, fileStartFrame(file.name, file.size, file.type));
      for (let offset = 0; offset < file.size; offset += READ_BLOCK_BYTES) {
        let block: ArrayBuffer;
        try {
          block = await file.slice(offset, Math.min(offset + READ_BLOCK_BYTES, file.size)).arrayBuffer();
        } catch (error) {
          logger.error(FILE_LOG.read, error);
          return 'unreadable';
        }
        for (let start = 0; start < block.byteLength; start += FILE_SLICE_BYTES) {
          if (channel.bufferedAmount + FILE_SLICE_BYTES > HIGH_WATER) await drained(channel);
          sendFrame(channel, block.slice(start, start + FILE_SLICE_BYTES));
        }
      }
      sendFrame(channel, FILE_END_FRAME);
      return 'sent';
    } catch (error) {
      if (!(error instanceof ChannelClosed)) throw error;
      logger.warn(FILE_LOG.failed, file.name);
      return 'closed';
    }
  }

  async function transfer(tabId: string, channel: FileChannelLike, file: FileLike): Promise<void> {
    const outcome = await transmit(channel, file);
    if (outcome === 'sent') {
      tabs.appendTabLine(tabId, {
        ...line('me', FILE_TEXTS.sent + file.name),
        fileUrl: deps.createObjectUrl(file),
        fileName: file.name,
        fileSize: file.size,
        isImage: isImageType(file.type),
      });
    } else {
      const reason = outcome === 'closed' ? FILE_TEXTS.closed : FILE_TEXTS.unreadable;
      tabs.appendTabLine(tabId, line('me', FILE_TEXTS.failed + file.name + reason));
    }
  }

  function finishIncoming(partner: string) {
    const entry = incoming.get(partner);
    if (!entry) return;
    incoming.delete(partner);
    if (!tabs.list().some((tab) => tab.targetId === partner)) return;
    const blob = new Blob([...entry.parts, ...(entry.pending as BlobPart[])], { type: entry.type });
    tabs.appendPartnerLine(partner, {
      ...line('remote', FILE_TEXTS.received + entry.name),
      fileUrl: deps.createObjectUrl(blob),
      fileName: entry.name,
      fileSize: entry.size,
      isImage: isImageType(entry.type),
    });
  }

  function addSlice(partner: string, bytes: Uint8Array) {
    const entry = incoming.get(partner);
    if (!entry) return;
    entry.pending.push(bytes);
    entry.pendingBytes += bytes.byteLength;
    // Joining the slices into a blob now and then moves the bytes out of the script
    // heap into the browser's blob storage.
    if (entry.pendingBytes >= RECEIVE_PART_BYTES) {
      entry.parts.push(new Blob(entry.pending as BlobPart[]));
      entry.pending = [];
      entry.pendingBytes = 0;
    }
  }

  return {
    send(tabId, file) {
      const tab = tabs.list().find((candidate) => candidate.id === tabId);
      const partner = tab?.targetId;
      if (!partner) return Promise.resolve();
      const channel = deps.fileChannel(partner);
      // A choice made while the channel is not open is dropped without a trace.
      if (!channel || channel.readyState !== 'open') return Promise.resolve();
      const previous = outgoing.get(partner) ?? Promise.resolve();
      const done = previous.then(() => transfer(tabId, channel, file));
      const tail = done.catch((error) => logger.error(FILE_LOG.failed, error));
      outgoing.set(partner, tail);
      void tail.then(() => {
        if (outgoing.get(partner) === tail) outgoing.delete(partner);
      });
      return tail;
    },

    handleFrame(partner, data) {
      if (typeof data === 'string') {
        const frame = parseFileTextFrame(data);
        if (frame?.type === 'file-start') {
          // An unfinished transfer of the same partner is replaced: its slices go.
          incoming.set(partner, {
            name: frame.name,
            size: frame.size,
            type: frame.fileType,
            parts: [],
            pending: [],
            pendingBytes: 0,
          });
        } else if (frame?.type === 'file-end') {
          finishIncoming(partner);
        }
        return;
      }
      if (data instanceof ArrayBuffer) addSlice(partner, new Uint8Array(data));
      else if (ArrayBuffer.isView(data)) addSlice(partner, new Uint8Array(data.buffer, data.byteOffset, data.byteLength));
    },

    forget(partner) {
      incoming.delete(partner);
    },

    assembling: () => [...incoming.keys()],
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
  };
}
