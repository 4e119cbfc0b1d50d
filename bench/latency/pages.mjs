// What the latency benchmark runs inside the two pages. The init scripts are source
// text (they run before the page's own script); the functions are sent with
// evaluate(`(${fn})(args)`), so each one stands alone.

/** Keeps every peer connection of the page in `window.__bench.pcs`; returns the source. */
const keepConnections = `
  const Native = window.RTCPeerConnection;
  window.RTCPeerConnection = function (...args) {
    const pc = new Native(...args);
    window.__bench.pcs.push(pc);
    hooks.forEach((hook) => hook(pc));
    return pc;
  };
  window.RTCPeerConnection.prototype = Native.prototype;
`;

/**
 * The viewer: its control channel (it creates the channels) for the raw reference
 * frames, every move it sends (on whichever channel), and the glass watcher's list of
 * colour changes.
 */
export function viewerScript() {
  return `(() => {
    window.__bench = { pcs: [], control: null, changes: [], moves: [] };
    const send = RTCDataChannel.prototype.send;
    RTCDataChannel.prototype.send = function (data) {
      if (typeof data === 'string' && data.includes('"mousemove"')) {
        const move = JSON.parse(data);
        window.__bench.moves.push({ at: performance.timeOrigin + performance.now(), x: move.x, y: move.y });
      }
      return send.call(this, data);
    };
    const hooks = [(pc) => {
      const create = pc.createDataChannel.bind(pc);
      pc.createDataChannel = (...args) => {
        const channel = create(...args);
        if (channel.label === 'control') window.__bench.control = channel;
        return channel;
      };
    }];
    ${keepConnections}
  })();`;
}

/**
 * The host: every pointer move and raw reference frame that reaches the page, on any
 * data channel, stamped on arrival before the page's own handler runs. With `codec`
 * ("VP9", ...) that codec is put first wherever the page sets its preferences, and on
 * every video sender it adds.
 */
export function hostScript(codec) {
  return `(() => {
    const now = () => performance.timeOrigin + performance.now();
    window.__bench = { pcs: [], frames: [] };
    const want = ${JSON.stringify(codec ? `video/${codec}`.toLowerCase() : null)};
    const first = (codecs) => [...codecs.filter((c) => c.mimeType.toLowerCase() === want), ...codecs.filter((c) => c.mimeType.toLowerCase() !== want)];
    if (want) {
      const set = RTCRtpTransceiver.prototype.setCodecPreferences;
      RTCRtpTransceiver.prototype.setCodecPreferences = function (codecs) { return set.call(this, first(codecs)); };
    }
    const hooks = [(pc) => {
      pc.addEventListener('datachannel', (event) => {
        event.channel.addEventListener('message', (message) => {
          const data = message.data;
          if (typeof data !== 'string') return;
          if (data.startsWith('{"type":"bench"')) window.__bench.frames.push({ at: now(), raw: JSON.parse(data).seq });
          else if (data.includes('"mousemove"')) {
            const move = JSON.parse(data);
            window.__bench.frames.push({ at: now(), x: move.x, y: move.y, via: event.channel.label });
          }
        });
      });
      if (!want) return;
      const addTrack = pc.addTrack.bind(pc);
      pc.addTrack = (track, ...streams) => {
        const sender = addTrack(track, ...streams);
        const transceiver = pc.getTransceivers().find((t) => t.sender === sender);
        if (track.kind === 'video' && transceiver) transceiver.setCodecPreferences(RTCRtpSender.getCapabilities('video').codecs);
        return sender;
      };
    }];
    ${keepConnections}
  })();`;
}

/**
 * In the viewer's page: samples `rect` (video pixels) of every frame of the video and
 * notes each change of its colour with the frame's times (wall-clock ms).
 */
export function watchGlass({ videoId, rect }) {
  const video = document.getElementById(videoId);
  const canvas = document.createElement('canvas');
  canvas.width = 1;
  canvas.height = 1;
  const context = canvas.getContext('2d', { willReadFrequently: true });
  const wall = (t) => (typeof t === 'number' ? performance.timeOrigin + t : null);
  const named = ([r, g, b]) => {
    if (r > 150 && g < 100 && b < 100) return 'ff0000';
    if (g > 150 && r < 100 && b < 100) return '00ff00';
    if (b > 150 && r < 100 && g < 100) return '0000ff';
    return null;
  };
  let last = null;
  const onFrame = (now, meta) => {
    context.drawImage(video, rect.x, rect.y, rect.w, rect.h, 0, 0, 1, 1);
    const colour = named(context.getImageData(0, 0, 1, 1).data);
    if (colour && colour !== last) {
      last = colour;
      window.__bench.changes.push({
        colour,
        now: wall(now),
        expected: wall(meta.expectedDisplayTime),
        received: wall(meta.receiveTime),
      });
    }
    video.requestVideoFrameCallback(onFrame);
  };
  video.requestVideoFrameCallback(onFrame);
  return true;
}

/** In either page: the video counters of its connections, summed, and the codec in use. */
export async function statsOf() {
  const out = {};
  const add = (key, value) => {
    if (typeof value === 'number') out[key] = (out[key] ?? 0) + value;
  };
  for (const pc of window.__bench.pcs) {
    if (pc.connectionState === 'closed') continue;
    for (const sender of pc.getSenders()) {
      if (sender.track?.kind !== 'video') continue;
      const parameters = sender.getParameters();
      out.sender = `${parameters.degradationPreference ?? 'default'}, at most ${parameters.encodings[0]?.maxFramerate ?? '-'} fps, hint "${sender.track.contentHint}"`;
    }
    for (const receiver of pc.getReceivers()) {
      if (receiver.track?.kind !== 'video' || !pc.getTransceivers().some((t) => t.receiver === receiver && t.currentDirection !== 'inactive' && t.currentDirection !== 'sendonly')) continue;
      out.receiver = `playoutDelayHint ${receiver.playoutDelayHint}, jitterBufferTarget ${receiver.jitterBufferTarget}`;
    }
    const report = await pc.getStats();
    const codecs = new Map();
    report.forEach((s) => {
      if (s.type === 'codec') codecs.set(s.id, s.mimeType);
    });
    report.forEach((s) => {
      if (s.type === 'candidate-pair' && s.nominated && s.availableOutgoingBitrate) out.availableOutgoingBitrate = s.availableOutgoingBitrate;
      if (s.kind !== 'video') return;
      if (s.type === 'outbound-rtp') {
        for (const key of ['framesEncoded', 'totalEncodeTime', 'framesSent', 'totalPacketSendDelay', 'packetsSent', 'bytesSent']) add(key, s[key]);
        out.targetBitrate = s.targetBitrate;
        out.frameWidth = s.frameWidth;
        out.frameHeight = s.frameHeight;
        out.qualityLimitationReason = s.qualityLimitationReason;
        out.codec = codecs.get(s.codecId)?.replace('video/', '');
      } else if (s.type === 'inbound-rtp') {
        for (const key of ['jitterBufferDelay', 'jitterBufferEmittedCount', 'framesDecoded', 'totalDecodeTime', 'framesDropped']) add(key, s[key]);
        out.codec = codecs.get(s.codecId)?.replace('video/', '');
      }
    });
  }
  return out;
}
