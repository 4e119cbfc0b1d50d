// Device identity and the local settings that survive restarts.
//
// Every value lives in local storage as plain text under a fixed key; existing
// installations carry their identity in exactly these keys, so names and value
// forms must never change.

import { signal, type ReadonlySignal } from '@preact/signals';

/** Local-storage keys of the front end. */
export const StorageKey = {
  deviceId: 'deviceId',
  deviceSecret: 'deviceSecret',
  sessionToken: 'sessionToken',
  signalingUrl: 'signalingUrl',
  theme: 'theme',
  recentSessions: 'recentSessions',
  contacts: 'contacts',
  /** An address made here that the signaling server has not yet accepted. */
  unconfirmedDeviceId: 'unconfirmedDeviceId',
} as const;

/** The part of the Web Storage interface that the front end uses. */
export interface KeyValueStore {
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
  removeItem(key: string): void;
}

export type RandomSource = () => number;

/** The number of digits of a device address. */
export const ADDRESS_LENGTH = 9;
const SECRET_MAX_LENGTH = 13;

/** A new random device address: nine decimal digits, 100000000 to 999999999. */
export function generateDeviceAddress(random: RandomSource = Math.random): string {
  return String(Math.floor(100000000 + random() * 900000000));
}

/** Display form of an address: "123 456 789". */
export function formatDeviceAddress(address: string): string {
  return `${address.slice(0, 3)} ${address.slice(3, 6)} ${address.slice(6, 9)}`;
}

/** A text with every free-standing run of nine digits (an address) in display form. */
export function groupAddresses(text: string): string {
  return text.replace(/(?<!\d)\d{9}(?!\d)/g, formatDeviceAddress);
}

/** Removes every blank and other white space from a typed address. */
export function stripWhitespace(text: string): string {
  return text.replace(/\s+/g, '');
}

/**
 * Puts "wss://" in front of a text that starts with neither "ws://" nor "wss://".
 * The test is case-sensitive and nothing else about the text is changed.
 */
export function normalizeSignalingUrl(url: string): string {
  if (url.startsWith('ws://') || url.startsWith('wss://')) return url;
  return `wss://${url}`;
}

/** Fills a byte array from a cryptographically strong source. */
export type RandomBytes = (bytes: Uint8Array<ArrayBuffer>) => Uint8Array;

export const cryptoRandomBytes: RandomBytes = (bytes) => {
  globalThis.crypto.getRandomValues(bytes);
  return bytes;
};

const SECRET_ALPHABET = '0123456789abcdefghijklmnopqrstuvwxyz';
/** The largest multiple of 36 below 256: bytes at or above it are drawn again, so every character is equally likely. */
const UNBIASED_LIMIT = 252;

/**
 * 13 characters of 0-9 and a-z from the platform's cryptographic random source
 * (about 67 bits): the secret proves ownership of the device address to the
 * signaling server, so it must not be guessable from a predictable generator.
 */
export function generateDeviceSecret(randomBytes: RandomBytes = cryptoRandomBytes): string {
  let secret = '';
  while (secret.length < SECRET_MAX_LENGTH) {
    for (const byte of randomBytes(new Uint8Array(SECRET_MAX_LENGTH * 2))) {
      if (byte < UNBIASED_LIMIT && secret.length < SECRET_MAX_LENGTH) secret += SECRET_ALPHABET[byte % 36];
    }
  }
  return secret;
}

/** Two independently drawn secrets joined. */
export function generateSessionToken(randomBytes: RandomBytes = cryptoRandomBytes): string {
  return generateDeviceSecret(randomBytes) + generateDeviceSecret(randomBytes);
}

export interface LocalSettings {
  deviceAddress: string;
  deviceSecret: string;
  sessionToken: string;
  signalingUrl: string;
  darkMode: boolean;
}

export interface LoadOptions {
  storage: KeyValueStore;
  /** The build's default signaling endpoint, used (and not stored) when none is stored. */
  defaultSignalingUrl: string;
  /** Whether the system currently prefers a dark colour scheme. */
  prefersDark: () => boolean;
  random?: RandomSource;
  randomBytes?: RandomBytes;
}

/** Reads every stored value once, filling in and storing what is absent or unusable. */
export function loadLocalSettings(options: LoadOptions): LocalSettings {
  const { storage, random = Math.random, randomBytes = cryptoRandomBytes } = options;

  let deviceAddress = storage.getItem(StorageKey.deviceId);
  if (deviceAddress === null || deviceAddress.length !== ADDRESS_LENGTH) {
    deviceAddress = generateDeviceAddress(random);
    storage.setItem(StorageKey.deviceId, deviceAddress);
    storage.setItem(StorageKey.unconfirmedDeviceId, deviceAddress);
  }

  let deviceSecret = storage.getItem(StorageKey.deviceSecret);
  if (!deviceSecret) {
    deviceSecret = generateDeviceSecret(randomBytes);
    storage.setItem(StorageKey.deviceSecret, deviceSecret);
  }

  let signalingUrl = options.defaultSignalingUrl;
  const storedUrl = storage.getItem(StorageKey.signalingUrl);
  if (storedUrl) {
    signalingUrl = normalizeSignalingUrl(storedUrl);
    if (signalingUrl !== storedUrl) storage.setItem(StorageKey.signalingUrl, signalingUrl);
  }

  let sessionToken = storage.getItem(StorageKey.sessionToken);
  if (!sessionToken) {
    sessionToken = generateSessionToken(randomBytes);
    storage.setItem(StorageKey.sessionToken, sessionToken);
  }

  const storedTheme = storage.getItem(StorageKey.theme);
  const darkMode = storedTheme ? storedTheme === 'dark' : options.prefersDark();

  return { deviceAddress, deviceSecret, sessionToken, signalingUrl, darkMode };
}

/** Applies the theme to the document element and stores it. */
export function applyTheme(
  darkMode: boolean,
  storage: KeyValueStore = window.localStorage,
  root: Element = document.documentElement,
): void {
  root.classList.toggle('dark', darkMode);
  storage.setItem(StorageKey.theme, darkMode ? 'dark' : 'light');
}

/** Stores a new device address; the caller then sets it in the application state. */
export function storeDeviceAddress(storage: KeyValueStore, address: string): void {
  storage.setItem(StorageKey.deviceId, address);
}

// ---------------------------------------------------------------------------
// Application state of the identity and settings, with the operations that
// change them. Every write goes to storage together with the state.


export class LocalSettingsStore {
  private readonly address = signal('');
  private readonly secret = signal('');
  private readonly token = signal('');
  private readonly url = signal('');
  private readonly dark = signal(false);

  constructor(
    private readonly storage: KeyValueStore,
    private readonly themeRoot: Element | null,
    loaded: LocalSettings,
  ) {
    this.address.value = loaded.deviceAddress;
    this.secret.value = loaded.deviceSecret;
    this.token.value = loaded.sessionToken;
    this.url.value = loaded.signalingUrl;
    this.dark.value = loaded.darkMode;
  }

  get deviceAddress(): ReadonlySignal<string> {
    return this.address;
  }
  get deviceSecret(): ReadonlySignal<string> {
    return this.secret;
  }
  get sessionToken(): ReadonlySignal<string> {
    return this.token;
  }
  get signalingUrl(): ReadonlySignal<string> {
    return this.url;
  }
  get darkMode(): ReadonlySignal<boolean> {
    return this.dark;
  }

  /**
   * Replaces the device address: stored first, then set in the state, so that the
   * registration that the change triggers already finds it in storage. A `fresh`
   * address (made here just now) stays unconfirmed until the server accepts it.
   */
  replaceDeviceAddress(address: string, fresh = false): void {
    storeDeviceAddress(this.storage, address);
    if (fresh) this.storage.setItem(StorageKey.unconfirmedDeviceId, address);
    this.address.value = address;
  }

  /**
   * Whether the signaling server has accepted the address from this installation
   * before. An address stored by an earlier version counts as accepted: it has been
   * in use, and giving it up would strand every partner who knows it.
   */
  isDeviceAddressConfirmed(address: string): boolean {
    return this.storage.getItem(StorageKey.unconfirmedDeviceId) !== address;
  }

  /** The signaling server accepted the address. */
  confirmDeviceAddress(address: string): void {
    if (this.storage.getItem(StorageKey.unconfirmedDeviceId) === address) {
      this.storage.removeItem(StorageKey.unconfirmedDeviceId);
    }
  }

  /** Sets the signaling URL exactly as typed (normalised only at the next start). */
  setSignalingUrl(url: string): void {
    this.storage.setItem(StorageKey.signalingUrl, url);
    this.url.value = url;
  }

  setDarkMode(dark: boolean): void {
    this.dark.value = dark;
    this.applyTheme();
  }

  /** Applies the current theme to the document and stores it. */
  applyTheme(): void {
    if (this.themeRoot) applyTheme(this.dark.peek(), this.storage, this.themeRoot);
    else this.storage.setItem(StorageKey.theme, this.dark.peek() ? 'dark' : 'light');
  }
}
