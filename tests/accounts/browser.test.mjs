// The account flows in Chromium: a front end built for the local stand-in of the
// hosted backend (on a throwaway PostgreSQL 15), the real signaling server, and
// several installations as browser contexts of their own.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { createHash } from 'node:crypto';
import { existsSync } from 'node:fs';
import { mkdtemp, rm } from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import {
  chromiumPath,
  launchBrowser,
  observeChannels,
  openApp,
  ownAddress,
  registerDevice,
  repoRoot,
  serveDist,
  signalServerBinary,
  startSignalServer,
} from '../e2e/harness.mjs';
import { missingPostgres, startAccountsBackend } from './backend.mjs';

const uiDir = path.join(repoRoot, 'ui');
const viteBin = path.join(uiDir, 'node_modules', 'vite', 'bin', 'vite.js');
// A missing prerequisite fails the tier: these tests are part of every run.
const missing =
  missingPostgres() ??
  (!existsSync(chromiumPath) && `no Chromium at ${chromiumPath}`) ??
  (!signalServerBinary() && 'ORVANTA_SIGNAL_BIN is not set to a built signaling server') ??
  (!existsSync(viteBin) && 'ui/node_modules is not installed') ??
  false;

const PASSWORD = 'correct-horse';
const ADMIN = 'cy@example.test';
const TAKEOVER = 'You have been logged out because you logged in on another device.';

/** Builds the front end for the stand-in: its address and key are build-time settings. */
async function buildFrontEnd(outDir, backend) {
  const env = {
    ...process.env,
    VITE_SUPABASE_URL: backend.url,
    VITE_SUPABASE_PUBLISHABLE_KEY: backend.publishableKey,
    VITE_PASSWORD_RESET_URL: 'https://orvanta.example/reset-password.php',
    VITE_ADMIN_DIGEST: createHash('sha256').update(ADMIN).digest('hex'),
  };
  await new Promise((resolve, reject) => {
    const child = spawn(process.execPath, [viteBin, 'build', '--outDir', outDir, '--emptyOutDir', '--logLevel', 'error'], {
      cwd: uiDir,
      env,
      stdio: ['ignore', 'inherit', 'inherit'],
    });
    child.once('error', reject);
    child.once('exit', (code) => (code === 0 ? resolve() : reject(new Error(`vite build exited with ${code}`))));
  });
}

/** Init script: records the device addresses that the page registers with the signaling server. */
function recordRegistrations() {
  window.__registered = [];
  const send = WebSocket.prototype.send;
  WebSocket.prototype.send = function (data) {
    try {
      const message = typeof data === 'string' ? JSON.parse(data) : null;
      if (message && message.type === 'register') window.__registered.push(message.deviceId);
    } catch {
      // not ours to read
    }
    return send.call(this, data);
  };
}

async function until(what, check, timeoutMs = 15000) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
}

describe('accounts in the browser', () => {
  let backend;
  let server;
  let site;
  let browser;
  let distDir;
  let db;
  const contexts = [];

  before(async () => {
    if (missing) throw new Error(`cannot run: ${missing}`);
    backend = await startAccountsBackend();
    distDir = await mkdtemp(path.join(os.tmpdir(), 'orvanta-accounts-ui-'));
    await buildFrontEnd(distDir, backend);
    server = await startSignalServer();
    site = await serveDist(distDir);
    browser = await launchBrowser();
    db = await backend.db.connect();
  });

  after(async () => {
    for (const context of contexts) await context.close().catch(() => {});
    await browser?.close();
    await site?.close();
    await server?.stop();
    await db?.end();
    await backend?.stop();
    if (distDir) await rm(distDir, { recursive: true, force: true });
  });

  /** A new installation, registered with the signaling server. */
  async function device(...initScripts) {
    const app = await openApp(browser, site.url, { storage: { signalingUrl: server.url } });
    contexts.push(app.context);
    return registerDevice(app, initScripts);
  }

  const row = async (email) =>
    (await db.query('select p.* from public.profiles p join auth.users u on u.id = p.id where u.email = $1', [email])).rows[0];
  const storageValue = (app, key) => app.page.evaluate((k) => localStorage.getItem(k), key);
  const accountEntry = (app) => app.page.locator('.sidebar').getByRole('button', { name: /^(Log In \/ Sync|Profile)$/ });
  const writesBy = (userId) => backend.standIn.events.filter((event) => event.kind === 'write' && event.user === userId);

  async function submitAccountForm(app, mode, email) {
    await app.page.locator('.sidebar').getByRole('button', { name: 'Log In / Sync' }).click();
    const dialog = app.page.getByRole('alertdialog');
    await dialog.getByRole('heading', { name: 'Welcome Back' }).waitFor();
    if (mode === 'register') await dialog.getByRole('button', { name: 'Sign up' }).click();
    await dialog.locator('#account-email').fill(email);
    await dialog.locator('#account-password').fill(PASSWORD);
    await dialog.getByRole('button', { name: mode === 'register' ? 'Create Account' : 'Log In' }).click();
    await dialog.waitFor({ state: 'detached' });
    await app.page.locator('.sidebar').getByRole('button', { name: 'Profile' }).waitFor();
  }

  async function addContact(app, name, address) {
    await app.page.locator('.sidebar').getByRole('button', { name: 'Contacts' }).click();
    const view = app.page.locator('[data-testid="contacts-view"]');
    await view.locator('#contact-name').fill(name);
    await view.locator('#contact-address').fill(address);
    await view.getByRole('button', { name: 'Save Contact' }).click();
    await view.locator(`[data-testid="contact-row"][data-address="${address}"]`).waitFor();
    return view;
  }

  test('contacts added without an account survive a reload, with pictures scaled to 256 × 256 at most', async () => {
    const app = await device();
    const view = await addContact(app, 'Plain Ann', '123456789');
    // A 600 × 400 picture drawn by the page itself.
    const png = await app.page.evaluate(() => {
      const canvas = document.createElement('canvas');
      canvas.width = 600;
      canvas.height = 400;
      const context = canvas.getContext('2d');
      context.fillStyle = '#ff8200';
      context.fillRect(0, 0, 600, 400);
      return canvas.toDataURL('image/png').split(',')[1];
    });
    await view.locator('#contact-name').fill('Pictured Ben');
    await view.locator('#contact-address').fill('98a7 654 321');
    assert.equal(await view.locator('#contact-address').inputValue(), '987654321');
    await view.locator('[data-testid="contact-picture-input"]').setInputFiles({ name: 'ben.png', mimeType: 'image/png', buffer: Buffer.from(png, 'base64') });
    const picture = view.locator('[data-testid="new-contact-picture"]');
    await picture.waitFor();
    const size = await picture.evaluate(async (img) => {
      await img.decode();
      return [img.naturalWidth, img.naturalHeight];
    });
    assert.deepEqual(size, [256, 171]);
    await view.getByRole('button', { name: 'Save Contact' }).click();
    await view.locator('[data-testid="contact-row"][data-address="987654321"]').waitFor();

    await app.page.reload();
    await app.page.locator('.sidebar').getByRole('button', { name: 'Contacts' }).click();
    const rows = app.page.locator('[data-testid="contact-row"]');
    await rows.first().waitFor();
    assert.deepEqual(await rows.evaluateAll((items) => items.map((item) => item.dataset.address)), ['123456789', '987654321']);
    assert.equal(await rows.nth(1).locator('img.avatar').count(), 1);
  });

  test('sign-up gives the empty row the local address; a second installation takes the account over', async () => {
    const a = await device();
    await submitAccountForm(a, 'register', 'ann@example.test');
    const userId = (await until('the profile row', async () => {
      const r = await row('ann@example.test');
      return r?.recent_sessions ? r : null;
    })).id;
    const first = await row('ann@example.test');
    assert.equal(first.unique_address, a.address);
    assert.equal(first.active_session_token, await storageValue(a, 'sessionToken'));

    // B takes the account's address and registers it; the server keeps it for A, whose
    // device secret registered it, so B returns to its own address and writes none.
    const b = await device(recordRegistrations);
    // B signs in with a short-lived token, so the client renews it at its next refresh tick;
    // the renewed token is long-lived again.
    backend.standIn.accessTokenSeconds = 45;
    await submitAccountForm(b, 'login', 'ann@example.test');
    backend.standIn.accessTokenSeconds = 3600;
    await until('a registration under the account address', () => b.page.evaluate((address) => window.__registered.includes(address), a.address));
    await until('B back on its own address', async () => (await ownAddress(b.page)) === b.address);
    assert.equal(await storageValue(b, 'deviceId'), b.address);

    // A is signed out with the banner and keeps its own address; B stays signed in.
    await a.page.locator('.banner-text', { hasText: TAKEOVER }).waitFor();
    await a.page.locator('.sidebar').getByRole('button', { name: 'Log In / Sync' }).waitFor();
    assert.equal(await ownAddress(a.page), a.address);
    const taken = await row('ann@example.test');
    assert.equal(taken.unique_address, a.address);
    assert.equal(taken.active_session_token, await storageValue(b, 'sessionToken'));

    // B's sign-in is renewed: the sync starts over and B stays the signed-in installation.
    const grants = () => backend.standIn.events.filter((e) => e.kind === 'token' && e.grant === 'refresh' && e.user === userId).length;
    await until('the renewal of B', () => grants() > 0, 40_000);
    await new Promise((resolve) => setTimeout(resolve, 1500));
    assert.equal(await accountEntry(b).textContent(), 'Profile');
    assert.equal(await accountEntry(a).textContent(), 'Log In / Sync');
    assert.equal((await row('ann@example.test')).active_session_token, await storageValue(b, 'sessionToken'));
    assert.equal(await b.page.locator('.banner-text', { hasText: TAKEOVER }).count(), 0);

    // An update made by B comes back to B and causes no second write.
    const before = writesBy(userId).length;
    const deliveries = () => backend.standIn.events.filter((e) => e.kind === 'delivery' && e.user === userId).length;
    const delivered = deliveries();
    await addContact(b, 'Cy', '555555555');
    await until('the notification of B\'s own update', () => deliveries() > delivered);
    await new Promise((resolve) => setTimeout(resolve, 1500));
    assert.deepEqual(writesBy(userId).slice(before).map((w) => w.columns), [['recent_sessions']]);
    assert.deepEqual((await row('ann@example.test')).recent_sessions.contacts, [{ id: '555555555', name: 'Cy' }]);
  });

  test("the account's address replaces the local one and is registered; logging out returns to the own address", async () => {
    const c = await device(recordRegistrations);
    // The administrator's settings: the network card follows the sign-in in the open settings tab.
    await c.page.locator('.sidebar').getByRole('button', { name: 'Settings' }).click();
    const networkCard = c.page.locator('[data-testid="network-card"]');
    await c.page.locator('[data-testid="capture-card"]').waitFor();
    assert.equal(await networkCard.count(), 0);
    await submitAccountForm(c, 'register', ADMIN);
    await c.page.locator('.sidebar').getByRole('button', { name: 'Settings' }).click();
    await networkCard.waitFor();
    await c.page.locator('.sidebar').getByRole('button', { name: 'Dashboard' }).click();
    await until('the merge', async () => (await row('cy@example.test'))?.unique_address === c.address);
    // Another installation of the account set an address that nobody holds yet.
    const accountAddress = String(200000000 + Math.floor(Math.random() * 700000000));
    await db.query(`update public.profiles set unique_address = $1 where id = (select id from auth.users where email = 'cy@example.test')`, [accountAddress]);
    await until('the account address on the dashboard', async () => (await ownAddress(c.page)) === accountAddress);
    await c.page.locator('[data-testid="signaling-status"]', { hasText: 'Ready for Connections' }).waitFor();
    assert.ok(await c.page.evaluate((address) => window.__registered.includes(address), accountAddress));
    assert.equal(await storageValue(c, 'deviceId'), accountAddress);

    await c.page.locator('.sidebar').getByRole('button', { name: 'Profile' }).click();
    const profile = c.page.locator('[data-testid="profile-view"]');
    await profile.getByRole('heading', { name: 'cy@example.test' }).waitFor();
    await profile.getByRole('button', { name: 'Log Out' }).click();
    await c.page.locator('.sidebar').getByRole('button', { name: 'Log In / Sync' }).waitFor();
    await until('the own address again', async () => (await ownAddress(c.page)) === c.address);
    assert.equal(await c.page.locator('.tab.active').getAttribute('data-tab-id'), 'dashboard');
    assert.equal((await row('cy@example.test')).unique_address, accountAddress);
    await c.page.locator('.sidebar').getByRole('button', { name: 'Settings' }).click();
    await networkCard.waitFor({ state: 'detached' });
  });

  test('"Connect" from a contact opens a session; closing it after connecting adds it to Recent Sessions with its duration', async () => {
    const d = await device(observeChannels);
    const e = await device(observeChannels);
    const view = await addContact(d, 'Partner', e.address);
    await view.locator(`[data-testid="contact-row"][data-address="${e.address}"]`).getByRole('button', { name: 'Connect' }).click();
    await e.page.locator(`.tab-views [data-tab-id="incoming-${d.address}"]`).getByRole('button', { name: 'Accept' }).click();
    await d.page.locator(`.tab-views [data-tab-id="session-${e.address}"] [data-testid="session-lobby"]`).waitFor();
    await new Promise((resolve) => setTimeout(resolve, 2100));
    await d.page.locator(`.tabbar [data-tab-id="session-${e.address}"] .tab-close`).click();
    await d.page.locator('.dialog-card').getByRole('button', { name: 'Yes, Close It' }).click();

    await d.page.locator('.sidebar').getByRole('button', { name: 'Recent Sessions' }).click();
    const entry = d.page.locator(`[data-testid="recent-row"][data-address="${e.address}"]`);
    await entry.waitFor();
    assert.match(await entry.textContent(), /Last connected: .+ • Duration: 0m [2-9]s/);
    // The partner is already a contact: no "Add Contact" on its row.
    assert.equal(await entry.getByRole('button', { name: 'Add Contact' }).count(), 0);
  });
});
