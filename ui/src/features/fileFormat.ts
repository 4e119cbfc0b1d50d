// The wire form of a file on the "file-transfer" data channel, and the small rules
// around a file's name and size.
//
// A transfer is one text frame that announces the file, the file's bytes in binary
// frames of 16384 bytes (the last one holds the rest; an empty file has none), and
// one text frame that ends it. No frame needs an offset: the channel is ordered and
// reliable, and there is one transfer at a time per partner and direction. Two keys
// ride beside the frames' own and are ignored by a partner that does not know them:
// the sender's `transfer` id on the start frame, which a receiver's cancel names, and
// the SHA-256 of the bytes sent on the end frame.

import { isSha256Hex } from './sha256';

export const FILE_SLICE_BYTES = 16_384;

export interface FileStart {
  type: 'file-start';
  name: string;
  size: number;
  fileType: string;
  /** The sender's id of the transfer, when it gave one. */
  transfer?: string;
}

/**
 * The start frame: keys in the order `type`, `name`, `size`, `fileType`, then the
 * sender's `transfer` id when it gives one.
 */
export function fileStartFrame(name: string, size: number, fileType: string, transfer?: string): string {
  const frame: FileStart = { type: 'file-start', name, size, fileType };
  if (transfer) frame.transfer = transfer;
  return JSON.stringify(frame);
}

const TRANSFER_ID = /^[A-Za-z0-9_-]{1,64}$/;

function transferId(value: unknown): string | undefined {
  return typeof value === 'string' && TRANSFER_ID.test(value) ? value : undefined;
}

/** The end frame. */
export const FILE_END_FRAME = JSON.stringify({ type: 'file-end' });

/**
 * The end frame with the SHA-256 of the bytes sent, an added key after `type`: a
 * partner that does not know it reads a plain end frame.
 */
export function fileEndFrame(sha256?: string): string {
  return sha256 ? JSON.stringify({ type: 'file-end', sha256 }) : FILE_END_FRAME;
}

/**
 * Either side stops the transfer in progress: `side` "sender" is sent by the
 * file's sender (the receiver drops what it has), "receiver" by its receiver (the
 * sender stops sending). A receiver names the sender's `transfer` id where the start
 * frame gave one: its cancel may cross the end frame, or the next file's start, on
 * the way. A partner that does not know the frame ignores it.
 */
export type CancelSide = 'sender' | 'receiver';

export interface FileCancel {
  type: 'file-cancel';
  side: CancelSide;
  transfer?: string;
}

export function fileCancelFrame(side: CancelSide, transfer?: string): string {
  const frame: FileCancel = { type: 'file-cancel', side };
  if (transfer) frame.transfer = transfer;
  return JSON.stringify(frame);
}

/** The [start, end) byte ranges of a file's slices, in order. */
export function* sliceRanges(size: number, sliceBytes: number = FILE_SLICE_BYTES): Generator<[number, number]> {
  for (let offset = 0; offset < size; offset += sliceBytes) yield [offset, Math.min(offset + sliceBytes, size)];
}

export type FileTextFrame = FileStart | { type: 'file-end'; sha256?: string } | FileCancel;

export const MAX_FILE_TEXT_FRAME_CHARS = 65_536;

/**
 * Reads a text frame of the file channel. Anything that is not JSON, or JSON of
 * another type, yields null. Fields of a start frame that have the wrong kind are
 * taken as empty: the frame still starts a transfer, as its type says.
 */
export function parseFileTextFrame(text: string): FileTextFrame | null {
  // No frame of this protocol comes near this length; a longer one is not read.
  if (text.length > MAX_FILE_TEXT_FRAME_CHARS) return null;
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    return null;
  }
  if (!value || typeof value !== 'object') return null;
  const frame = value as Record<string, unknown>;
  if (frame.type === 'file-end') return isSha256Hex(frame.sha256) ? { type: 'file-end', sha256: frame.sha256 } : { type: 'file-end' };
  if (frame.type === 'file-cancel') {
    if (frame.side !== 'sender' && frame.side !== 'receiver') return null;
    const transfer = transferId(frame.transfer);
    return transfer ? { type: 'file-cancel', side: frame.side, transfer } : { type: 'file-cancel', side: frame.side };
  }
  if (frame.type !== 'file-start') return null;
  const start: FileStart = {
    type: 'file-start',
    name: typeof frame.name === 'string' ? frame.name : '',
    size: typeof frame.size === 'number' && Number.isFinite(frame.size) && frame.size >= 0 ? frame.size : 0,
    fileType: typeof frame.fileType === 'string' ? frame.fileType : '',
  };
  const transfer = transferId(frame.transfer);
  if (transfer) start.transfer = transfer;
  return start;
}

export function isImageType(type: string | undefined): boolean {
  return typeof type === 'string' && type.startsWith('image/');
}

const MIB = 1_048_576;

/**
 * A file size as the chat shows it: above 1048576 bytes in MB with one decimal
 * (halves rounded up), otherwise in whole KB (rounded to the nearest). A missing
 * size counts as 0.
 */
export function formatFileSize(bytes: number | undefined): string {
  const size = typeof bytes === 'number' && Number.isFinite(bytes) && bytes > 0 ? bytes : 0;
  // Dividing by a power of two is exact, so a half is a true half and rounds up.
  if (size > MIB) return `${(Math.round((size * 10) / MIB) / 10).toFixed(1)} MB`;
  return `${Math.round(size / 1024)} KB`;
}

// Characters that no file system should get from a partner: path separators and the
// characters Windows refuses, control characters, and the direction overrides that
// make "gpj.exe" read as "exe.jpg".
// eslint-disable-next-line no-control-regex
const UNSAFE_CHARACTERS = /[\u0000-\u001f\u007f<>:"/\\|?*]/g;
const DIRECTION_CONTROLS = /[\u061c\u200e\u200f\u202a-\u202e\u2066-\u2069]/g;
const RESERVED_WINDOWS_NAMES = /^(con|prn|aux|nul|com[0-9]|lpt[0-9])(\..*)?$/i;
const MAX_NAME_CHARACTERS = 200;

// eslint-disable-next-line no-control-regex
const CONTROL_CHARACTERS = /[\u0000-\u001f\u007f-\u009f]/g;
const MAX_SHOWN_NAME_CHARACTERS = 255;

/**
 * A file name as the chat shows it: without direction controls (which make
 * "photo\u202egpj.exe" read as "photoexe.jpg") and control characters, and cut
 * to a length a row can show.
 */
export function displayFileName(name: string | undefined): string {
  const clean = (typeof name === 'string' ? name : '').replace(DIRECTION_CONTROLS, '').replace(CONTROL_CHARACTERS, '');
  const characters = Array.from(clean);
  return characters.length > MAX_SHOWN_NAME_CHARACTERS ? characters.slice(0, MAX_SHOWN_NAME_CHARACTERS).join('') : clean;
}

/**
 * The name offered when a file is saved. A partner's file name is only ever shown
 * and used as this suggestion: it never becomes a path. Separators and unsafe
 * characters become "_", leading dots and trailing dots and blanks go, a Windows
 * device name gets a "_" in front, and an overlong name is cut before its extension.
 * An empty result is "file".
 */
export function downloadName(name: string | undefined): string {
  let safe = (typeof name === 'string' ? name : '')
    .replace(DIRECTION_CONTROLS, '')
    .replace(UNSAFE_CHARACTERS, '_')
    .trim()
    .replace(/^\.+/, '')
    .replace(/[. ]+$/, '');
  if (RESERVED_WINDOWS_NAMES.test(safe)) safe = `_${safe}`;
  const characters = Array.from(safe);
  if (characters.length > MAX_NAME_CHARACTERS) {
    const dot = safe.lastIndexOf('.');
    const extension = dot > 0 ? Array.from(safe.slice(dot)) : [];
    const keep = extension.length > 0 && extension.length < 20 ? extension : [];
    safe = characters.slice(0, MAX_NAME_CHARACTERS - keep.length).join('') + keep.join('');
  }
  return safe.length > 0 ? safe : 'file';
}
