import { describe, expect, it } from 'vitest';
import { DEFAULT_STUN_URLS, DEFAULT_TURN_URL, iceServersFrom, iceTransportPolicyFrom } from './ice';

describe('ICE server list setting', () => {
  const errors: unknown[][] = [];
  const logger = { error: (...args: unknown[]) => errors.push(args) };

  it('defaults to the public STUN servers and adds the relay only with supplied credentials', () => {
    expect(iceServersFrom({}, logger)).toEqual(DEFAULT_STUN_URLS.map((urls) => ({ urls })));
    expect(iceServersFrom({ VITE_TURN_USERNAME: 'only-a-name' }, logger)).toHaveLength(3);
    const withRelay = iceServersFrom({ VITE_TURN_USERNAME: 'abcdefghijklmnop', VITE_TURN_CREDENTIAL: 'qrstuvwxyzabcdef' }, logger);
    expect(withRelay.map((s) => s.urls)).toEqual([...DEFAULT_STUN_URLS, DEFAULT_TURN_URL]);
    expect(withRelay[3]).toEqual({ urls: DEFAULT_TURN_URL, username: 'abcdefghijklmnop', credential: 'qrstuvwxyzabcdef' });
    expect(errors).toEqual([]);
  });

  it('takes a whole list from the setting', () => {
    const list = [{ urls: ['stun:a.test:3478'] }, { urls: 'turn:b.test:80', username: 'u', credential: 'c' }];
    expect(iceServersFrom({ VITE_ICE_SERVERS: JSON.stringify(list) }, logger)).toEqual(list);
    expect(iceServersFrom({ VITE_ICE_SERVERS: '[]' }, logger)).toEqual([]);
  });

  it.each([
    ['not JSON', '[{urls:'],
    ['not a list', '{"urls":"stun:a.test"}'],
    ['an entry without urls', '[{"username":"u"}]'],
    ['a relay without credentials', '[{"urls":"turn:b.test:80"}]'],
    ['a web address', '[{"urls":"https://a.test"}]'],
  ])('falls back to the default list for %s, without logging the setting', (_name, text) => {
    errors.length = 0;
    expect(iceServersFrom({ VITE_ICE_SERVERS: text, VITE_TURN_CREDENTIAL: 'secretsecret' }, logger)).toHaveLength(3);
    expect(errors).toHaveLength(1);
    expect(JSON.stringify(errors)).not.toContain('secretsecret');
  });

  it("puts the installation's own relay in place of every built-in one", () => {
    const turnRelay = { urls: 'turns:relay.example.test:5349', username: 'u', credential: 'c' };
    const built = [{ urls: 'stun:a.test:3478' }, { urls: ['turn:b.test:80', 'stun:b.test'], username: 'x', credential: 'y' }];
    expect(iceServersFrom({ VITE_ICE_SERVERS: JSON.stringify(built), turnRelay }, logger)).toEqual([built[0], turnRelay]);
    expect(iceServersFrom({ VITE_TURN_USERNAME: 'name', VITE_TURN_CREDENTIAL: 'secret', turnRelay }, logger)).toEqual([
      ...DEFAULT_STUN_URLS.map((urls) => ({ urls })),
      turnRelay,
    ]);
  });
});

describe('ICE transport policy setting', () => {
  it.each([
    [undefined, 'all', false],
    ['', 'all', false],
    [' all ', 'all', false],
    ['relay', 'relay', false],
    ['RELAY', 'all', true],
    ['none', 'all', true],
  ] as const)('%j gives %s', (value, policy, reported) => {
    const errors: unknown[][] = [];
    expect(iceTransportPolicyFrom({ VITE_ICE_TRANSPORT_POLICY: value }, { error: (...a: unknown[]) => errors.push(a) })).toBe(policy);
    expect(errors.length > 0).toBe(reported);
  });
});
