import { describe, expect, it } from 'vitest';
import { DEFAULT_MAX_FILE_BYTES, readBuildConfig, withRuntimeSettings } from './config';
import { FakeLogger } from '../testing/fakes';

describe("the native shell's run-time settings", () => {
  const built = readBuildConfig({ VITE_SIGNALING_URL: 'wss://built.example.test', VITE_TURN_CREDENTIAL: 'built-secret' });
  const relay = { urls: 'turn:relay.example.test:3478', username: 'office', credential: 'relay-secret' };

  it('leave the build-time settings alone in a plain browser', () => {
    const logger = new FakeLogger();
    expect(withRuntimeSettings(built, undefined, logger)).toBe(built);
    expect(withRuntimeSettings(built, {}, logger)).toEqual(built);
    expect(logger.lines).toEqual([]);
  });

  it('replace the default signaling server and add the relay', () => {
    const config = withRuntimeSettings(built, { signalingUrl: 'ws://10.0.0.5:8080', turn: relay }, new FakeLogger());
    expect(config.signalingUrl).toBe('ws://10.0.0.5:8080');
    expect(config.ice.turnRelay).toEqual(relay);
    expect(config.ice.VITE_TURN_CREDENTIAL).toBe('built-secret');
    expect(built.signalingUrl).toBe('wss://built.example.test'); // not changed in place
  });

  it.each([
    ['a web address', { signalingUrl: 'https://signal.example.test' }, 'Run-time signaling server ignored:'],
    ['a scheme without host', { signalingUrl: 'wss://' }, 'Run-time signaling server ignored:'],
    ['a relay without credential', { turn: { ...relay, credential: '' } }, 'Run-time TURN relay ignored:'],
    ['a STUN server as relay', { turn: { ...relay, urls: 'stun:relay.example.test' } }, 'Run-time TURN relay ignored:'],
    ['not an object', 'wss://signal.example.test', 'Run-time settings ignored:'],
  ])('ignore %s with one console line and no secret in it', (_name, runtime, line) => {
    const logger = new FakeLogger();
    const config = withRuntimeSettings(built, runtime, logger);
    expect(config.signalingUrl).toBe('wss://built.example.test');
    expect(config.ice.turnRelay).toBeUndefined();
    expect(logger.lines.map((l) => l.text)).toEqual([line]);
    expect(JSON.stringify(logger.lines)).not.toContain('secret');
  });
});

describe('the default signaling server', () => {
  it.each([
    [{}, undefined, 'ws://localhost:8080'],
    [{}, 'http://127.0.0.1:8080', 'ws://127.0.0.1:8080'],
    [{}, 'https://orvanta.example.test', 'wss://orvanta.example.test'],
    [{}, 'https://orvanta.example.test:8443', 'wss://orvanta.example.test:8443'],
    [{}, 'http://[::1]:9000', 'ws://[::1]:9000'],
    [{}, 'orvanta://localhost', 'ws://localhost:8080'],
    [{}, 'not an origin', 'ws://localhost:8080'],
    [{ VITE_SIGNALING_URL: 'wss://built.example.test' }, 'https://orvanta.example.test', 'wss://built.example.test'],
  ])('build %j, page served from %s: %s', (env, servedFrom, expected) => {
    expect(readBuildConfig(env, servedFrom).signalingUrl).toBe(expected);
  });
});

describe('the largest file accepted', () => {
  it.each([
    [undefined, DEFAULT_MAX_FILE_BYTES],
    ['1048576', 1_048_576],
    [' 5000 ', 5000],
    ['0', DEFAULT_MAX_FILE_BYTES],
    ['-1', DEFAULT_MAX_FILE_BYTES],
    ['1e9', DEFAULT_MAX_FILE_BYTES],
    ['99999999999999999999', DEFAULT_MAX_FILE_BYTES],
    ['lots', DEFAULT_MAX_FILE_BYTES],
  ])('VITE_MAX_FILE_BYTES %j gives %d', (value, expected) => {
    expect(readBuildConfig(value === undefined ? {} : { VITE_MAX_FILE_BYTES: value }).maxFileBytes).toBe(expected);
  });

  it('defaults to 4 GiB', () => {
    expect(DEFAULT_MAX_FILE_BYTES).toBe(4_294_967_296);
  });
});
