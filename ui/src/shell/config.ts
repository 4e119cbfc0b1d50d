// Build-time settings, taken from Vite environment variables (VITE_*) when the
// front end is built. No credential is written in the code: a build that needs
// one receives it through the environment (or a git-ignored .env.local file).

export interface BuildConfig {
  /** Default signaling endpoint, used while no other address is stored. */
  signalingUrl: string;
  /** Hosted backend project address; empty when accounts are not configured. */
  supabaseUrl: string;
  /** Hosted backend publishable key; empty when accounts are not configured. */
  supabasePublishableKey: string;
  /** Product web site, opened by the dashboard's help card. */
  websiteUrl: string;
  /** Password-reset page that the reset e-mail leads to. */
  passwordResetUrl: string;
  /** SHA-256 of the administrator's lower-case e-mail, 64 lower-case hex digits; empty: nobody. */
  adminDigest: string;
  /** The ICE server settings, turned into the list of servers where peer connections are configured. */
  ice: { VITE_ICE_SERVERS: string; VITE_TURN_USERNAME: string; VITE_TURN_CREDENTIAL: string };
}

/** The Vite environment as the page receives it. */
export type Env = Record<string, string | boolean | undefined>;

const LOCAL_SIGNALING_URL = 'ws://localhost:8080';

function text(env: Env, key: string): string {
  const value = env[key];
  return typeof value === 'string' ? value.trim() : '';
}

export function readBuildConfig(env: Env): BuildConfig {
  const digest = text(env, 'VITE_ADMIN_DIGEST').toLowerCase();
  return {
    signalingUrl: text(env, 'VITE_SIGNALING_URL') || LOCAL_SIGNALING_URL,
    supabaseUrl: text(env, 'VITE_SUPABASE_URL'),
    supabasePublishableKey: text(env, 'VITE_SUPABASE_PUBLISHABLE_KEY'),
    websiteUrl: text(env, 'VITE_WEBSITE_URL') || 'https://orvanta.app',
    passwordResetUrl: text(env, 'VITE_PASSWORD_RESET_URL'),
    adminDigest: /^[0-9a-f]{64}$/.test(digest) ? digest : '',
    ice: {
      VITE_ICE_SERVERS: text(env, 'VITE_ICE_SERVERS'),
      VITE_TURN_USERNAME: text(env, 'VITE_TURN_USERNAME'),
      VITE_TURN_CREDENTIAL: text(env, 'VITE_TURN_CREDENTIAL'),
    },
  };
}
