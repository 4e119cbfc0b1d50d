// The accounts backend through Supabase's client library: one client for the page,
// created from the two build-time settings. The library is loaded on first use, so a
// build without accounts does not carry it at start-up. A build without the settings
// has no accounts: its dialog answers every request with NOT_SET_UP and nobody is
// ever signed in.

import type { RealtimeChannel, SupabaseClient, User } from '@supabase/supabase-js';
import type { AccountBackend, AccountError, AccountUser, ProfileRow } from './accountPorts';

const PROFILES = 'profiles';

const toUser = (user: User | null | undefined): AccountUser | null => (user ? { id: user.id, email: user.email ?? '' } : null);

const failure = (error: { message?: string } | null | undefined): AccountError | null =>
  error ? { message: error.message ?? '' } : null;

export const NOT_SET_UP = 'Accounts are not set up in this build of Orvanta.';

export function accountsNotSetUp(): AccountBackend {
  const refused = async (): Promise<AccountError> => ({ message: NOT_SET_UP });
  const unavailable = () => Promise.reject(new Error(NOT_SET_UP));
  return {
    auth: {
      signUp: refused,
      signIn: refused,
      requestPasswordReset: refused,
      signInWithGoogle: refused,
      currentUser: async () => null,
      onUserChange: () => () => {},
      signOut: async () => {},
    },
    profiles: { read: unavailable, update: unavailable, subscribe: unavailable },
  };
}

export function createAccountBackend(url: string, publishableKey: string): AccountBackend {
  if (!url || !publishableKey) return accountsNotSetUp();
  let loaded: Promise<SupabaseClient> | null = null;
  const client = () =>
    (loaded ??= import('@supabase/supabase-js').then(({ createClient }) =>
      createClient(url, publishableKey, {
        auth: { persistSession: true, autoRefreshToken: true, detectSessionInUrl: true },
      }),
    ));
  return {
    auth: {
      signUp: async (email, password) => failure((await (await client()).auth.signUp({ email, password })).error),
      signIn: async (email, password) =>
        failure((await (await client()).auth.signInWithPassword({ email, password })).error),
      requestPasswordReset: async (email, returnAddress) =>
        failure((await (await client()).auth.resetPasswordForEmail(email, { redirectTo: returnAddress })).error),
      signInWithGoogle: async () => failure((await (await client()).auth.signInWithOAuth({ provider: 'google' })).error),
      currentUser: async () => toUser((await (await client()).auth.getSession()).data.session?.user),
      onUserChange(listener) {
        let unsubscribe: (() => void) | null = null;
        let removed = false;
        void client().then((c) => {
          if (removed) return;
          const { data } = c.auth.onAuthStateChange((event, session) => {
            // The stored sign-in is read once at start through currentUser().
            if (event === 'INITIAL_SESSION') return;
            listener(toUser(session?.user));
          });
          unsubscribe = () => data.subscription.unsubscribe();
        });
        return () => {
          removed = true;
          unsubscribe?.();
        };
      },
      async signOut(scope) {
        const { error } = await (await client()).auth.signOut({ scope });
        if (error) throw error;
      },
    },
    profiles: {
      async read(userId) {
        const { data, error } = await (await client()).from(PROFILES).select('*').eq('id', userId).single();
        if (error) throw error;
        return data as ProfileRow;
      },
      async update(userId, columns) {
        const { error } = await (await client()).from(PROFILES).update(columns).eq('id', userId);
        if (error) throw error;
      },
      async subscribe(userId, onRow) {
        const c = await client();
        const channel: RealtimeChannel = c
          .channel('public:profiles')
          .on('postgres_changes', { event: 'UPDATE', schema: 'public', table: PROFILES, filter: `id=eq.${userId}` }, (change) =>
            onRow(change.new as ProfileRow),
          )
          .subscribe();
        return async () => {
          await c.removeChannel(channel);
        };
      },
    },
  };
}
