// The tests' own X client that reads what reaches a display's pointer and keyboard
// (x-recorder.py): it holds both grabs while it runs, so nothing injected reaches
// the applications' windows. Its events are kept in arrival order.
import { spawn } from 'node:child_process';
import { existsSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { stopProcess, waitFor } from '../integration/harness.mjs';

export const PYTHON = '/usr/bin/python3';
const SCRIPT = path.join(path.dirname(fileURLToPath(import.meta.url)), 'x-recorder.py');

/** Why the recorder cannot run here, or null. */
export function recorderMissing() {
  if (!existsSync(PYTHON)) return `${PYTHON} is missing`;
  if (!existsSync('/usr/lib/python3/dist-packages/Xlib')) return 'python3-xlib is not installed';
  return null;
}

/** Starts the recorder on `display`; resolves once it holds the pointer and the keyboard. */
export async function startRecorder(display) {
  const proc = spawn(PYTHON, [SCRIPT], { env: { ...process.env, DISPLAY: display }, stdio: ['pipe', 'pipe', 'pipe'] });
  const events = [];
  let stderr = '';
  let rest = '';
  proc.stdout.on('data', (chunk) => {
    const lines = (rest + chunk.toString()).split('\n');
    rest = lines.pop();
    for (const line of lines) if (line) events.push(JSON.parse(line));
  });
  proc.stderr.on('data', (chunk) => {
    stderr += chunk.toString();
  });
  const recorder = {
    events,
    /** The index of the next event: what a step reads starts here. */
    mark: () => events.length,
    /** The events from `mark` on. */
    since: (mark) => events.slice(mark),
    /** Waits until the events from `mark` on satisfy `done`; returns them. */
    async waitFor(mark, done, what, timeoutMs = 15_000) {
      try {
        return await waitFor(() => (done(events.slice(mark)) ? events.slice(mark) : null), what, timeoutMs, 50);
      } catch (error) {
        error.message += `\nrecorded: ${JSON.stringify(events.slice(mark))}`;
        throw error;
      }
    },
    async stop() {
      proc.stdin.end();
      await stopProcess(proc);
    },
  };
  await waitFor(
    () => {
      if (proc.exitCode !== null) throw new Error(`the X recorder exited: ${stderr}`);
      return events.some((e) => e.type === 'ready');
    },
    'the X recorder to hold the pointer and the keyboard',
    10_000,
    50,
  );
  return recorder;
}
