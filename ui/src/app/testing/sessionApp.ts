// The application engine with the session engine installed on fakes: a fake signaling
// socket and peer connections (each recorded, in creation order), fake timers at a
// fixed epoch and in-memory storage. Tests of the whole frame mount it with <App>.
import { readBuildConfig } from '../../config';
import { FakeMediaStream, FakePeerConnection } from '../../session/testing/fakes';
import { FakeSocket, FakeTimers } from '../../testing/fakes';
import { MemoryStorage } from '../../testing/memoryStorage';
import { AppEngine } from '../engine';
import { installSessionEngine } from '../session';

export const quietLogger = { error: () => {}, warn: () => {}, debug: () => {} };

export function createSessionApp(deviceId: string) {
  const timers = new FakeTimers();
  timers.now = 1_700_000_000_000;
  const storage = new MemoryStorage({ deviceId });
  const sockets: FakeSocket[] = [];
  const pcs: FakePeerConnection[] = [];
  const app = new AppEngine({
    config: readBuildConfig({}),
    storage,
    createSocket: (url) => {
      const socket = new FakeSocket(url);
      sockets.push(socket);
      return socket;
    },
    timers,
    now: () => timers.now,
    prefersDark: () => false,
    themeRoot: null,
    windowHandle: null,
    writeClipboard: async () => {},
    openExternal: () => {},
  });
  const session = installSessionEngine(app, {
    storage,
    timers,
    now: () => timers.now,
    iceSettings: {},
    createPeerConnection: (config) => {
      const pc = new FakePeerConnection(config);
      pcs.push(pc);
      return pc;
    },
    createMediaStream: () => new FakeMediaStream(),
    findVideo: () => null,
    logger: quietLogger,
  });
  return { app, session, timers, storage, sockets, pcs };
}
