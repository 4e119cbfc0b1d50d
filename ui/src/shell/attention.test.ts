import { describe, expect, it } from 'vitest';
import { FakeLogger } from '../testing/fakes';
import { ATTENTION_COMMAND, createAttention, type AttentionBridge, type WebNotify } from './attention';

function setup(options: { attended?: boolean; bridge?: AttentionBridge; webNotify?: WebNotify | null } = {}) {
  const logger = new FakeLogger();
  const attention = createAttention({
    attended: () => options.attended ?? false,
    bridge: () => options.bridge,
    webNotify: () => options.webNotify ?? null,
    logger,
  });
  return { attention, logger };
}

function recordingBridge(answer: () => Promise<unknown> = () => Promise.resolve(null)) {
  const calls: [string, Record<string, unknown>][] = [];
  const bridge: AttentionBridge = {
    invoke(command, args) {
      calls.push([command, args]);
      return answer();
    },
  };
  return { bridge, calls };
}

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

describe('attention', () => {
  it.each([
    ['hidden or unfocused, in the shell', false, true, false, 'bridge'],
    ['hidden or unfocused, in a browser that may notify', false, false, true, 'web'],
    ['hidden or unfocused, in a browser that may not notify', false, false, false, 'none'],
    ['shown and focused, in the shell', true, true, true, 'none'],
    ['shown and focused, in a browser', true, false, true, 'none'],
  ])('%s: %s', (_name, attended, inShell, mayNotify, expected) => {
    const { bridge, calls } = recordingBridge();
    const shown: [string, string][] = [];
    const { attention } = setup({
      attended,
      ...(inShell ? { bridge } : {}),
      webNotify: mayNotify ? (title, body) => void shown.push([title, body]) : null,
    });
    attention.call('Incoming Connection', 'Address 444 555 666 is asking.');
    expect(calls).toEqual(expected === 'bridge' ? [[ATTENTION_COMMAND, { title: 'Incoming Connection', body: 'Address 444 555 666 is asking.' }]] : []);
    expect(shown).toEqual(expected === 'web' ? [['Incoming Connection', 'Address 444 555 666 is asking.']] : []);
  });

  describe('Failure Case - a shell that cannot', () => {
    it('an older shell refusing the command is noted once in the log, quietly, and asked again next time', async () => {
      const { bridge, calls } = recordingBridge(() => Promise.reject(new Error('command attention not found')));
      const { attention, logger } = setup({ bridge });
      attention.call('a', 'b');
      attention.call('c', 'd');
      await settle();
      expect(calls).toHaveLength(2);
      expect(logger.lines).toEqual([
        { level: 'debug', text: 'Attention request not available:', error: new Error('command attention not found') },
      ]);
    });

    it('a bridge or a notification that throws at once does not escape', () => {
      const throwing: AttentionBridge = {
        invoke() {
          throw new Error('bridge gone');
        },
      };
      expect(() => setup({ bridge: throwing }).attention.call('a', 'b')).not.toThrow();
      const noNotify = () => {
        throw new DOMException('Illegal constructor', 'TypeError');
      };
      const { attention, logger } = setup({ webNotify: noNotify });
      expect(() => attention.call('a', 'b')).not.toThrow();
      expect(logger.lines).toHaveLength(1);
    });
  });
});
