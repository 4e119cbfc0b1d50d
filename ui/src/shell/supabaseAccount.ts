// The accounts backend through Supabase's client library: one client for the page,
// created from the two build-time settings; null when they are not set.

import { createClient, type RealtimeChannel, type SupabaseClient, type User } from '@supabase/supabase-js';
import type { AccountBackend, AccountError, AccountUser, ProfileRow } from './accountPorts';

const PROFILES = 'profiles';

const toUser = (user: User | null | undefined): AccountUser | null => (user ? { id: user.id, email: user.email ?? '' } : null);

const failure = (error: { message?: string } | null | undefined): AccountError | null =>
  error ? { message: error.message ?? '' } : null;

export function createSupabaseAccount(url: string, publishableKey: string): AccountBackend | null {
  if (!url || !publishableKey) return null;
  const client: SupabaseClient = createClient(url, publishableKey, {
    auth: { persistSession: true, autoRefreshToken: true, detectSessionInUrl: true },
  });
  return {
    auth: {
      signUp: async (email, password) => failure((await client.auth.signUp({ email, password })).error),
      signIn: async (email, password) => failure((await client.auth.signInWithPassword({ email, password })).error),
      requestPasswordReset: async (email, returnAddress) =>
        failure((await client.auth.resetPasswordForEmail(email, { redirectTo: returnAddress })).error),
      signInWithGoogle: async () => failure((await client.auth.signInWithOAuth({ provider: 'google' })).error),
      currentUser: async () => toUser((await client.auth.getSession()).data.session?.user),
      onUserChange(listener) {
        const { data } = client.auth.onAuthStateChange((event, session) => {
          // The stored sign-in is read once at start through currentUser().
          if (event === 'INITIAL_SESSION') return;
          listener(toUser(session?.user));
        });
        return () => data.subscription.unsubscribe();
      },
      async signOut(scope) {
        const { error } = await client.auth.signOut({ scope });
        if (error) throw error;
      },
    },
    profiles: {
      async read(userId) {
        const { data, error } = await client.from(PROFILES).select('*').eq('id', userId).single();
        if (error) throw error;
        return data as ProfileRow;
      },
      async update(userId, columns) {
        const { error } = await client.from(PROFILES).update(columns).eq('id', userId);
        if (error) throw error;
      },
      async subscribe(userId, onRow) {
        const channel: RealtimeChannel = client
          .channel('public:profiles')
          .on('postgres_changes', { event: 'UPDATE', schema: 'public', table: PROFILES, filter: `id=eq.${userId}` }, (change) =>
            onRow(change.new as ProfileRow),
          )
          .subscribe();
        return async () => {
          await client.removeChannel(channel);
        };
      },
    },
  };
}
