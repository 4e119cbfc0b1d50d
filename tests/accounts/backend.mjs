// The accounts backend for tests: a throwaway PostgreSQL 15 with the auth schema
// stand-in and the migrations, and the stand-in of the hosted backend's endpoints.
import { applyBackendSchema, missingPostgres, startPostgres } from './postgres.mjs';
import { startStandIn } from './standin/server.mjs';

export { missingPostgres };

export async function startAccountsBackend(options = {}) {
  const db = await startPostgres();
  try {
    const client = await db.connect();
    try {
      await applyBackendSchema(client);
    } finally {
      await client.end();
    }
    const standIn = await startStandIn({ database: db.config, ...options });
    return {
      db,
      standIn,
      url: standIn.url,
      publishableKey: standIn.publishableKey,
      async stop() {
        await standIn.stop();
        await db.stop();
      },
    };
  } catch (error) {
    await db.stop();
    throw error;
  }
}
