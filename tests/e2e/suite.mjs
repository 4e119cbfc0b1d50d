// Suite-level set-up shared by the browser tests.
import { after, before } from 'node:test';
import { startRig } from './harness.mjs';

/**
 * One rig for the enclosing `describe`: started before its first test and closed after
 * its last. What is returned stands for the rig from the first test on: reads and
 * writes go to the rig itself (a test may put a restarted server in its place).
 */
export function suiteRig(start = startRig) {
  let rig = null;
  before(async () => {
    rig = await start();
  });
  after(async () => {
    await rig?.close();
  });
  return new Proxy(
    {},
    {
      get: (_, key) => rig[key],
      set: (_, key, value) => {
        rig[key] = value;
        return true;
      },
    },
  );
}
