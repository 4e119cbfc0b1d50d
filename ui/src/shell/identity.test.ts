import { describe, expect, it } from 'vitest';
import {
  applyTheme,
  formatDeviceAddress,
  groupAddresses,
  generateDeviceAddress,
  generateDeviceSecret,
  generateSessionToken,
  loadLocalSettings,
  normalizeSignalingUrl,
} from './identity';
import { MemoryStorage } from '../testing/memoryStorage';

const DEFAULT_URL = 'wss://signal.example.test';

function load(initial: Record<string, string>, prefersDark = false, random?: () => number) {
  const storage = new MemoryStorage(initial);
  const settings = loadLocalSettings({
    storage,
    defaultSignalingUrl: DEFAULT_URL,
    prefersDark: () => prefersDark,
    ...(random ? { random } : {}),
  });
  return { storage, settings };
}

describe('generateDeviceAddress', () => {
  it.each([
    [0, '100000000'],
    [0.5, '550000000'],
    [0.9999999999, '999999999'],
    [1e-12, '100000000'],
  ])('random %s gives %s', (r, expected) => {
    expect(generateDeviceAddress(() => r)).toBe(expected);
  });

  it('always gives nine digits without a leading zero', () => {
    for (let i = 0; i < 2000; i++) expect(generateDeviceAddress()).toMatch(/^[1-9]\d{8}$/);
  });
});

describe('formatDeviceAddress', () => {
  it.each([
    ['123456789', '123 456 789'],
    ['abcdefghi', 'abc def ghi'],
  ])('%s reads %s', (address, shown) => {
    expect(formatDeviceAddress(address)).toBe(shown);
  });
});

describe('groupAddresses', () => {
  it.each([
    ['Device 444555666 is not online', 'Device 444 555 666 is not online'],
    ['444555666 and 111222333.', '444 555 666 and 111 222 333.'],
    ['1234567890 or 12345678 stay as they are', '1234567890 or 12345678 stay as they are'],
    ['no address here', 'no address here'],
  ])('%s', (text, shown) => {
    expect(groupAddresses(text)).toBe(shown);
  });
});

describe('normalizeSignalingUrl', () => {
  it.each([
    ['ws://localhost:8080', 'ws://localhost:8080'],
    ['wss://signal.example.com', 'wss://signal.example.com'],
    ['signal.example.com', 'wss://signal.example.com'],
    ['WSS://signal.example.com', 'wss://WSS://signal.example.com'],
    ['Ws://host', 'wss://Ws://host'],
    [' ws://host', 'wss:// ws://host'],
    ['http://host', 'wss://http://host'],
  ])('%j becomes %j', (input, output) => {
    expect(normalizeSignalingUrl(input)).toBe(output);
  });
});

describe('secrets', () => {
  it('device secret is 13 characters of 0-9a-z drawn from the cryptographic source', () => {
    let calls = 0;
    const counting = (bytes: Uint8Array<ArrayBuffer>) => {
      calls++;
      crypto.getRandomValues(bytes);
      return bytes;
    };
    for (let i = 0; i < 500; i++) expect(generateDeviceSecret(counting)).toMatch(/^[0-9a-z]{13}$/);
    expect(calls).toBeGreaterThanOrEqual(500);
    // Bytes map to characters by their value modulo 36; bytes 252-255 would favour 0-3 and are drawn again.
    const fixed = (bytes: Uint8Array) => bytes.map((_, i) => (i % 2 === 0 ? 255 : 37));
    expect(generateDeviceSecret(fixed)).toBe('1'.repeat(13));
  });

  it('never repeats and spreads over the whole alphabet', () => {
    const secrets = new Set(Array.from({ length: 2000 }, () => generateDeviceSecret()));
    expect(secrets.size).toBe(2000);
    const counts = new Map<string, number>();
    for (const secret of secrets) for (const c of secret) counts.set(c, (counts.get(c) ?? 0) + 1);
    expect(counts.size).toBe(36);
    // 26,000 characters over 36: each near 722; a biased or truncated source falls far outside.
    for (const n of counts.values()) expect(n).toBeGreaterThan(550);
  });

  it('session token is two secrets joined', () => {
    for (let i = 0; i < 500; i++) expect(generateSessionToken()).toMatch(/^[0-9a-z]{26}$/);
  });
});

describe('loadLocalSettings', () => {
  it('first start stores address, secret, token and no signaling URL', () => {
    const { storage, settings } = load({});
    expect(settings.deviceAddress).toMatch(/^[1-9]\d{8}$/);
    expect(storage.getItem('deviceId')).toBe(settings.deviceAddress);
    expect(storage.getItem('deviceSecret')).toBe(settings.deviceSecret);
    expect(storage.getItem('sessionToken')).toBe(settings.sessionToken);
    expect(settings.deviceSecret).toMatch(/^[0-9a-z]{1,13}$/);
    expect(settings.signalingUrl).toBe(DEFAULT_URL);
    expect(storage.getItem('signalingUrl')).toBeNull();
  });

  it.each([
    ['absent', undefined, true],
    ['eight characters', '12345678', true],
    ['ten characters', '1234567890', true],
    ['empty', '', true],
    ['nine digits', '987654321', false],
    ['nine letters', 'abcdefghi', false],
  ])('stored address %s: replaced = %s', (_name, stored, replaced) => {
    const { storage, settings } = load(stored === undefined ? {} : { deviceId: stored }, false, () => 0.25);
    if (replaced) {
      expect(settings.deviceAddress).toBe('325000000');
      expect(storage.getItem('deviceId')).toBe('325000000');
      // A made address counts as the server's only once it has been accepted.
      expect(storage.getItem('unconfirmedDeviceId')).toBe('325000000');
    } else {
      expect(settings.deviceAddress).toBe(stored);
      expect(storage.writes.some(([key]) => key === 'deviceId' || key === 'unconfirmedDeviceId')).toBe(false);
    }
  });

  it('keeps stored secret and token', () => {
    const { storage, settings } = load({ deviceSecret: 'abc', sessionToken: 'xyz' });
    expect(settings.deviceSecret).toBe('abc');
    expect(settings.sessionToken).toBe('xyz');
    expect(storage.writes.filter(([key]) => key === 'deviceSecret' || key === 'sessionToken')).toEqual([]);
  });

  it.each([
    ['ws://localhost:8080', 'ws://localhost:8080', false],
    ['wss://a.example', 'wss://a.example', false],
    ['a.example:443', 'wss://a.example:443', true],
    ['WS://a.example', 'wss://WS://a.example', true],
    ['', DEFAULT_URL, false],
  ])('stored signaling URL %j is used as %j (rewritten: %s)', (stored, used, rewritten) => {
    const { storage, settings } = load({ signalingUrl: stored });
    expect(settings.signalingUrl).toBe(used);
    expect(storage.writes.some(([key]) => key === 'signalingUrl')).toBe(rewritten);
    if (rewritten) expect(storage.getItem('signalingUrl')).toBe(used);
  });

  it.each([
    ['dark', false, true],
    ['light', true, false],
    ['Dark', true, false],
    ['', true, true],
    ['', false, false],
    [undefined, true, true],
    [undefined, false, false],
  ])('stored theme %j with dark system preference %s gives dark mode %s', (stored, prefersDark, dark) => {
    const { settings } = load(stored === undefined ? {} : { theme: stored }, prefersDark);
    expect(settings.darkMode).toBe(dark);
  });
});

describe('applyTheme', () => {
  it('sets the class and stores the word', () => {
    const storage = new MemoryStorage({ theme: 'Dark' });
    const classes = new Set<string>();
    const root = {
      classList: { toggle: (name: string, on: boolean) => (on ? classes.add(name) : classes.delete(name)) },
    } as unknown as Element;
    applyTheme(true, storage, root);
    expect(classes.has('dark')).toBe(true);
    expect(storage.getItem('theme')).toBe('dark');
    applyTheme(false, storage, root);
    expect(classes.has('dark')).toBe(false);
    expect(storage.getItem('theme')).toBe('light');
  });
});
