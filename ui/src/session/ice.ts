// The ICE server list every peer connection is configured with. It is a build-time
// setting: VITE_ICE_SERVERS holds the whole list as JSON; without it the default list
// is used, whose TURN entry takes its user name and credential from VITE_TURN_USERNAME
// and VITE_TURN_CREDENTIAL (the entry is left out when they are not supplied, since a
// TURN server without credentials makes the peer connection refuse the configuration).

import type { Logger } from '../shell/logger';

export const DEFAULT_STUN_URLS = [
  'stun:stun.l.google.com:19302',
  'stun:stun1.l.google.com:19302',
  'stun:global.stun.twilio.com:3478',
] as const;
export const DEFAULT_TURN_URL = 'turn:openrelay.metered.ca:80';

export interface IceSettings {
  VITE_ICE_SERVERS?: string;
  /** "all" (the default) or "relay": only relayed candidates, so a session provably runs through TURN. */
  VITE_ICE_TRANSPORT_POLICY?: string;
  VITE_TURN_USERNAME?: string;
  VITE_TURN_CREDENTIAL?: string;
  /** The installation's own relay (a run-time setting): it replaces every built-in TURN entry. */
  turnRelay?: RTCIceServer;
}

const ICE_URL = /^(stun|stuns|turn|turns):\S+$/;

function validEntry(entry: unknown): entry is RTCIceServer {
  if (!entry || typeof entry !== 'object') return false;
  const { urls, username, credential } = entry as Record<string, unknown>;
  const list = Array.isArray(urls) ? urls : [urls];
  if (list.length === 0 || !list.every((url) => typeof url === 'string' && ICE_URL.test(url))) return false;
  if (username !== undefined && typeof username !== 'string') return false;
  if (credential !== undefined && typeof credential !== 'string') return false;
  const relay = list.some((url) => (url as string).startsWith('turn'));
  return !relay || (typeof username === 'string' && typeof credential === 'string');
}

export function defaultIceServers(settings: IceSettings): RTCIceServer[] {
  const servers: RTCIceServer[] = DEFAULT_STUN_URLS.map((urls) => ({ urls }));
  const username = settings.VITE_TURN_USERNAME?.trim();
  const credential = settings.VITE_TURN_CREDENTIAL?.trim();
  if (username && credential) servers.push({ urls: DEFAULT_TURN_URL, username, credential });
  return servers;
}

const isRelay = (server: RTCIceServer) =>
  (Array.isArray(server.urls) ? server.urls : [server.urls]).some((url) => url.startsWith('turn'));

export function iceServersFrom(settings: IceSettings, logger: Pick<Logger, 'error'>): RTCIceServer[] {
  const built = builtIceServers(settings, logger);
  return settings.turnRelay ? [...built.filter((server) => !isRelay(server)), settings.turnRelay] : built;
}

function builtIceServers(settings: IceSettings, logger: Pick<Logger, 'error'>): RTCIceServer[] {
  const text = settings.VITE_ICE_SERVERS?.trim();
  if (!text) return defaultIceServers(settings);
  try {
    const parsed: unknown = JSON.parse(text);
    if (Array.isArray(parsed) && parsed.every(validEntry)) return parsed;
    logger.error('ICE server list setting ignored:', 'expected a JSON array of {urls, username?, credential?}');
  } catch (error) {
    logger.error('ICE server list setting ignored:', error);
  }
  return defaultIceServers(settings);
}

/** More relay entries than this in one message is no deployment of ours. */
export const MAX_SERVER_RELAYS = 4;

/** Relays handed out by the signaling server, with the time (ms) their credentials expire. */
export interface ServerRelays {
  servers: RTCIceServer[];
  expiresAt: number;
}

/**
 * The signaling server's "ice-servers" message: short-lived TURN credentials made for
 * this device, so that no relay password is built into the front end. Anything that is
 * not a short list of well-formed entries with a future expiry is refused whole.
 */
export function serverRelaysFrom(message: Record<string, unknown>, nowMs: number): ServerRelays | null {
  const { iceServers, expiresAt } = message;
  if (!Array.isArray(iceServers) || iceServers.length === 0 || iceServers.length > MAX_SERVER_RELAYS) return null;
  if (!iceServers.every(validEntry)) return null;
  if (typeof expiresAt !== 'number' || !Number.isFinite(expiresAt) || expiresAt * 1000 <= nowMs) return null;
  const servers = iceServers.map(({ urls, username, credential }) => {
    const server: RTCIceServer = { urls };
    if (username !== undefined) server.username = username;
    if (credential !== undefined) server.credential = credential;
    return server;
  });
  return { servers, expiresAt: expiresAt * 1000 };
}

export function iceTransportPolicyFrom(settings: IceSettings, logger: Pick<Logger, 'error'>): RTCIceTransportPolicy {
  const text = settings.VITE_ICE_TRANSPORT_POLICY?.trim() ?? '';
  if (text === '' || text === 'all') return 'all';
  if (text === 'relay') return 'relay';
  logger.error('ICE transport policy setting ignored:', `expected "all" or "relay", got "${text}"`);
  return 'all';
}
