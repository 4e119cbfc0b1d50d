// @vitest-environment jsdom
// The application frame as a user sees it, driven through a fake signaling socket.
import { afterEach, describe, expect, it, vi } from 'vitest';
import { act } from 'preact/test-utils';
import type { FakePlatformOptions } from '../app/testing/fakePlatform';
import { installGlobalErrorHandlers } from '../shell/errorPanel';
import { windowControls, type NativeWindow } from '../shell/nativeWindow';
import { FakeSocket } from '../testing/fakes';
import { FakeAccounts } from '../testing/fakeAccounts';
import { mountApp, unmountAll } from './testing/mountApp';

const OWN = '111222333';
/** SHA-256 of "admin@example.test". */
const ADMIN_DIGEST = 'a5f52d14c3fc8186621560096e5d59e6244a40efd78c497223a37d64a98103e3';
const settle = () => new Promise<void>((resolve) => setTimeout(resolve, 0));

function mount(options: FakePlatformOptions & { reportError?: (error: unknown) => void } = {}) {
  const t = mountApp({ deviceId: OWN, env: { VITE_WEBSITE_URL: 'https://support.example.test/' }, ...options });
  const text = (selector: string) => t.$(selector)?.textContent ?? null;
  const nav = (label: string) => t.$$('.sidebar .nav-entry').find((b) => b.textContent === label);
  const type = (value: string) =>
    act(() => {
      const input = t.$<HTMLInputElement>('.tab-view.active .partner-input')!;
      input.value = value;
      input.dispatchEvent(new Event('input', { bubbles: true }));
    });
  return { ...t, app: t.frame, orvanta: t.app, text, nav, type };
}

afterEach(unmountAll);

describe('dashboard by signaling status', () => {
  it.each([
    {
      status: 'connecting',
      drive: () => undefined,
      line: 'Connecting to Server...',
      button: 'Connecting to Server...',
      notice: false,
    },
    {
      status: 'connected',
      drive: (s: FakeSocket) => s.open(),
      line: 'Ready for Connections',
      button: 'Start Connection',
      notice: false,
    },
    {
      status: 'disconnected',
      drive: (s: FakeSocket) => s.drop(),
      line: 'Signaling Offline',
      button: 'Signaling Server Offline',
      notice: true,
    },
  ])('$status', ({ drive, line, button, notice }) => {
    const t = mount();
    act(() => drive(t.socket()));
    expect(t.text('[data-testid="signaling-status"]')).toBe(line);
    expect(t.text('.btn-start')).toBe(button);
    expect(!!t.$('.offline-notice')).toBe(notice);
    const field = t.$<HTMLInputElement>('.partner-input')!;
    expect(field.disabled).toBe(line !== 'Ready for Connections');
    expect(field.placeholder).toBe('e.g. 123 456 789');
    expect(field.maxLength).toBe(11);
  });

  it('says where the signaling server is set when offline in the native window, and nothing more in a browser', () => {
    const handle: NativeWindow = { minimize: vi.fn(), toggleMaximize: vi.fn(), close: vi.fn(), startDragging: vi.fn() };
    const native = mount({ windowHandle: handle, runtimeSettings: { signalingUrl: 'ws://10.0.0.5:9000' } });
    expect(native.socket().url).toBe('ws://10.0.0.5:9000');
    act(() => native.socket().drop());
    expect(native.text('[data-testid="offline-hint"]')).toBe(
      'Signaling server: ws://10.0.0.5:9000. Set it with orvanta --signaling-url, ORVANTA_SIGNALING_URL or /etc/orvanta/orvanta.conf.',
    );
    unmountAll();
    const browser = mount();
    act(() => browser.socket().drop());
    expect(!!browser.$('.offline-notice')).toBe(true);
    expect(browser.$('[data-testid="offline-hint"]')).toBeNull();
  });

  it('shows the own address grouped and copies it without blanks for 2 s', async () => {
    const t = mount();
    expect(t.text('[data-testid="own-address"]')).toBe('111 222 333');
    expect(t.text('.btn-copy')).toBe('Copy');
    await act(async () => t.$<HTMLButtonElement>('.btn-copy')!.click());
    expect(t.clipboard).toEqual(['111222333']);
    expect(t.text('.btn-copy')).toBe('Copied');
    act(() => t.timers.advance(1999));
    expect(t.text('.btn-copy')).toBe('Copied');
    act(() => t.timers.advance(1));
    expect(t.text('.btn-copy')).toBe('Copy');
  });

  it('filters the field, shows the online check and enables the start button', () => {
    const t = mount();
    act(() => t.socket().open());
    t.type('123-456-789');
    expect(t.$<HTMLInputElement>('.partner-input')!.value).toBe('123456789');
    expect(t.text('[data-testid="partner-status"]')).toBe('Checking partner status...');
    expect(t.socket().sentOfType('check-online')).toEqual([{ type: 'check-online', targetId: '123456789' }]);
    act(() => t.socket().receive({ type: 'online-status', targetId: '123456789', online: false }));
    expect(t.text('[data-testid="partner-status"]')).toBe('Partner is Offline / Not Found');
    expect(t.$<HTMLButtonElement>('.btn-start')!.disabled).toBe(false);
    expect(t.$('[data-testid="partner-field-hint"]')).toBeNull();
    t.type('1234567890');
    expect(t.$<HTMLInputElement>('.partner-input')!.value).toBe('123456789');
    expect(t.text('[data-testid="partner-field-hint"]')).toBe('An address has only 9 digits.');
    expect(t.$<HTMLButtonElement>('.btn-start')!.disabled).toBe(false);
    t.type('123 456 789');
    expect(t.$<HTMLInputElement>('.partner-input')!.value).toBe('123 456 789');
    expect(t.$('[data-testid="partner-field-hint"]')).toBeNull();
    t.type('12345678');
    expect(t.$<HTMLButtonElement>('.btn-start')!.disabled).toBe(true);
  });

  it('two dashboard tabs share one partner field', () => {
    const t = mount();
    act(() => t.socket().open());
    act(() => t.$<HTMLButtonElement>('.tab-new')!.click());
    t.type('42');
    const fields = t.$$('.partner-input') as HTMLInputElement[];
    expect(fields).toHaveLength(2);
    expect(fields.map((f) => f.value)).toEqual(['42', '42']);
  });

  it('opens the product web site from the help card', () => {
    const t = mount();
    const help = t.$$('button').find((b) => b.textContent === 'Contact Support Team')!;
    act(() => help.click());
    expect(t.opened).toEqual(['https://support.example.test/']);
  });
});

describe('sidebar and tab bar', () => {
  it('selects the entry of the active view and never the theme entry', () => {
    const t = mount();
    const selected = () => t.$$('.sidebar .nav-entry.selected').map((b) => b.textContent);
    expect(selected()).toEqual(['Dashboard']);
    act(() => t.nav('Recent Sessions')!.click());
    expect(selected()).toEqual(['Recent Sessions']);
    act(() => t.$<HTMLButtonElement>('.tab-new')!.click());
    expect(selected()).toEqual([]);
    act(() => t.nav('Dark Mode')!.click());
    expect(selected()).toEqual([]);
    expect(t.nav('Light Mode')).toBeDefined();
    expect(t.nav('Log In / Sync')).toBeDefined();
  });

  it('collapses to its icons, each entry still named and working, and expands again', () => {
    const t = mount();
    act(() => t.nav('Collapse Sidebar')!.click());
    expect(t.$('.sidebar')!.classList.contains('collapsed')).toBe(true);
    const recent = t.$$('.sidebar .nav-entry').find((b) => b.getAttribute('aria-label') === 'Recent Sessions')!;
    expect(recent.title).toBe('Recent Sessions');
    act(() => recent.click());
    expect(t.$$('.sidebar .nav-entry.selected').map((b) => b.getAttribute('aria-label'))).toEqual(['Recent Sessions']);
    act(() => t.nav('Expand Sidebar')!.click());
    expect(t.$('.sidebar')!.classList.contains('collapsed')).toBe(false);
  });

  it('the close button requests closing without activating the tab', () => {
    const t = mount();
    act(() => t.nav('Contacts')!.click());
    act(() => t.nav('Dashboard')!.click());
    const contactsClose = t.$<HTMLButtonElement>('.tab[data-tab-id="contacts"] .tab-close')!;
    act(() => contactsClose.click());
    expect(t.$$('.tab').map((tab) => tab.dataset.tabId)).toEqual(['dashboard']);
    expect(t.app.tabs.current.activeId).toBe('dashboard');
  });

  it('a focused tab activates with Enter', () => {
    const t = mount();
    act(() => t.nav('Contacts')!.click());
    const dashboardTab = t.$<HTMLElement>('.tab[data-tab-id="dashboard"]')!;
    act(() => void dashboardTab.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true })));
    expect(t.app.tabs.current.activeId).toBe('dashboard');
  });

  it.each([
    { key: 'ArrowLeft', from: 'recent', active: 'contacts', tabs: ['dashboard', 'contacts', 'recent'] },
    { key: 'ArrowRight', from: 'contacts', active: 'recent', tabs: ['dashboard', 'contacts', 'recent'] },
    { key: 'ArrowRight', from: 'recent', active: 'recent', tabs: ['dashboard', 'contacts', 'recent'] },
    { key: 'Home', from: 'recent', active: 'dashboard', tabs: ['dashboard', 'contacts', 'recent'] },
    { key: 'End', from: 'dashboard', active: 'recent', tabs: ['dashboard', 'contacts', 'recent'] },
    { key: 'Delete', from: 'contacts', active: 'recent', tabs: ['dashboard', 'recent'] },
  ])('$key on the focused tab $from', ({ key, from, active, tabs }) => {
    const t = mount();
    act(() => t.nav('Contacts')!.click());
    act(() => t.nav('Recent Sessions')!.click());
    act(() => t.nav(from === 'recent' ? 'Recent Sessions' : from === 'contacts' ? 'Contacts' : 'Dashboard')!.click());
    const label = t.$<HTMLElement>(`.tab[data-tab-id="${from}"] [role="tab"]`)!;
    act(() => void label.dispatchEvent(new KeyboardEvent('keydown', { key, bubbles: true })));
    expect(t.$$('.tab').map((tab) => tab.dataset.tabId)).toEqual(tabs);
    expect(t.app.tabs.current.activeId).toBe(active);
    // Only the active tab is a stop of the Tab key; the close buttons are for the pointer.
    expect(t.$$('[role="tab"]').filter((tab) => tab.tabIndex === 0).length).toBe(1);
    expect(t.$$('.tab-close').every((button) => button.tabIndex === -1)).toBe(true);
  });

  it('keeps every tab view mounted and shows only the active one', () => {
    const t = mount();
    act(() => t.nav('Settings')!.click());
    const views = t.$$('.tab-views > .tab-view');
    expect(views.map((v) => [v.dataset.tabId, v.classList.contains('active')])).toEqual([
      ['dashboard', false],
      ['settings', true],
    ]);
    expect(views[0]!.querySelector('.dashboard')).not.toBeNull();
  });
});

describe('dialogs and Escape', () => {
  const escape = (target: EventTarget) => {
    const event = new KeyboardEvent('keydown', { key: 'Escape', bubbles: true, cancelable: true });
    act(() => void target.dispatchEvent(event));
    return event;
  };

  it('Escape closes only the topmost dialog, and nothing when none is open', () => {
    const t = mount({ accounts: new FakeAccounts() });
    act(() => t.nav('Contacts')!.click());
    expect(escape(t.$('.tab-view.active')!).defaultPrevented).toBe(false);
    expect(t.$$('.tab').length).toBe(2);

    act(() => t.nav('Log In / Sync')!.click());
    act(() => void (t.app.closeConfirmation.value = { tabId: 'contacts', message: 'End it?' }));
    const seenBehind = vi.fn();
    t.$('.tab-view.active')!.addEventListener('keydown', seenBehind);
    expect(t.$$('.dialog-card').length).toBe(2);

    // The account dialog lies above the close confirmation.
    expect(escape(document.activeElement ?? document.body).defaultPrevented).toBe(true);
    expect(t.$('.account-dialog')).toBeNull();
    expect(t.app.closeConfirmation.value).not.toBeNull();
    expect(t.$$('.tab').length).toBe(2);

    escape(document.body);
    expect(t.$('.dialog-card')).toBeNull();
    expect(seenBehind).not.toHaveBeenCalled();
  });
});

describe('theme', () => {
  it.each<{ stored: Record<string, string>; prefersDark: boolean; dark: boolean; written: string }>([
    { stored: {}, prefersDark: true, dark: true, written: 'dark' },
    { stored: {}, prefersDark: false, dark: false, written: 'light' },
    { stored: { theme: 'Dark' }, prefersDark: true, dark: false, written: 'light' },
  ])('stored $stored with dark preference $prefersDark', ({ stored, prefersDark, dark, written }) => {
    const t = mount({ stored, prefersDark });
    expect(t.themeRoot.classList.contains('dark')).toBe(dark);
    expect(t.$('.app')!.classList.contains('dark')).toBe(dark);
    expect(t.storage.getItem('theme')).toBe(written);
    act(() => t.nav(dark ? 'Light Mode' : 'Dark Mode')!.click());
    expect(t.themeRoot.classList.contains('dark')).toBe(!dark);
    expect(t.storage.getItem('theme')).toBe(dark ? 'light' : 'dark');
  });
});

describe('settings view', () => {
  it('shows the network card only to the administrator and stores the URL as typed', async () => {
    const accounts = new FakeAccounts();
    accounts.addUser('admin@example.test', 'secret-1');
    const t = mount({ accounts, env: { VITE_ADMIN_DIGEST: ADMIN_DIGEST } });
    act(() => t.nav('Settings')!.click());
    expect(t.$('[data-testid="network-card"]')).toBeNull();
    expect(t.$('.settings-grid.single [data-testid="capture-card"]')).not.toBeNull();
    const options = [...t.$<HTMLSelectElement>('#capture-quality')!.options].map((o) => o.text);
    expect(options).toEqual([
      'High Quality (1080p, 30fps) - Recommended',
      'Balanced (720p, 30fps)',
      'Performance (720p, 15fps)',
    ]);

    // Signing in as the administrator.
    act(() => t.nav('Log In / Sync')!.click());
    const fill = (selector: string, value: string) =>
      act(() => {
        const input = t.$<HTMLInputElement>(selector)!;
        input.value = value;
        input.dispatchEvent(new Event('input', { bubbles: true }));
      });
    fill('#account-email', 'admin@example.test');
    fill('#account-password', 'secret-1');
    await act(async () => {
      t.$<HTMLFormElement>('.account-form')!.requestSubmit();
      await settle();
    });
    expect(t.$('.account-dialog')).toBeNull();
    // The administrator check hashes the address off the main thread: on a loaded
    // machine it can take more than one turn.
    for (let i = 0; i < 100 && !t.$('#signaling-url'); i++) await act(settle);
    const field = t.$<HTMLInputElement>('#signaling-url')!;
    expect(field.value).toBe('ws://localhost:8080');
    act(() => {
      field.value = ' signal.example.test ';
      field.dispatchEvent(new Event('input', { bubbles: true }));
    });
    expect(t.storage.getItem('signalingUrl')).toBe(' signal.example.test ');
    expect(t.sockets.map((s) => s.url)).toEqual(['ws://localhost:8080', ' signal.example.test ']);

    act(() => t.nav('Profile')!.click());
    act(() => t.$$('[data-testid="profile-view"] button').find((b) => b.textContent === 'Log Out')!.click());
    await act(settle);
    expect(accounts.signOuts).toEqual(['global']);
    act(() => t.nav('Settings')!.click());
    expect(t.$('[data-testid="network-card"]')).toBeNull();
  });

  it('the quality choice is what the sharing uses, and the view shows it when opened anew', () => {
    const t = mount();
    act(() => t.nav('Settings')!.click());
    const select = () => t.$<HTMLSelectElement>('#capture-quality')!;
    expect(select().value).toBe('High Quality (1080p, 30fps) - Recommended');
    act(() => {
      select().value = 'Performance (720p, 15fps)';
      select().dispatchEvent(new Event('change', { bubbles: true }));
    });
    expect(t.orvanta.features.sharing.captureQuality.value).toMatchObject({ width: 1280, height: 720, frameRate: 15 });
    act(() => t.$$('.tab-close').at(-1)!.click());
    expect(t.$('#capture-quality')).toBeNull();
    act(() => t.nav('Settings')!.click());
    expect(select().value).toBe('Performance (720p, 15fps)');
  });

});

describe('the hardware-acceleration switch', () => {
  /** A native bridge that knows the two commands (or, with `known` false, refuses them as an older shell does). */
  function shellBridge({ known = true, saves = true } = {}) {
    const state = { enabled: true, active: true };
    const calls: [string, Record<string, unknown>][] = [];
    const invoke = vi.fn(async (command: string, args: Record<string, unknown>) => {
      calls.push([command, args]);
      if (!known) throw `command ${command} not found`;
      if (command === 'set_hardware_acceleration') {
        if (!saves) throw 'cannot write /profile/preferences.conf.new';
        state.enabled = args.enabled as boolean;
      }
      return { ...state };
    });
    return { bridge: { invoke }, calls };
  }
  const openSettings = async (t: ReturnType<typeof mount>) => {
    act(() => t.nav('Settings')!.click());
    await act(settle);
  };
  const toggle = (t: ReturnType<typeof mount>) => t.$<HTMLButtonElement>('[data-testid="acceleration-switch"]');
  const note = (t: ReturnType<typeof mount>) => t.text('[data-testid="acceleration-note"]');

  it('is not shown in a plain browser', async () => {
    const t = mount();
    await openSettings(t);
    expect(t.$('[data-testid="capture-card"]')).not.toBeNull();
    expect(toggle(t)).toBeNull();
  });

  it('stores the choice for the next start and says when it applies', async () => {
    const { bridge, calls } = shellBridge();
    const t = mount({ bridge });
    await openSettings(t);
    expect(toggle(t)!.getAttribute('aria-checked')).toBe('true');
    expect(note(t)).toBe('Takes effect when Orvanta restarts.');

    act(() => toggle(t)!.click());
    await act(settle);
    expect(calls.at(-1)).toEqual(['set_hardware_acceleration', { enabled: false }]);
    expect(toggle(t)!.getAttribute('aria-checked')).toBe('false');
    expect(toggle(t)!.classList.contains('on')).toBe(false);
    expect(note(t)).toBe('Takes effect when Orvanta restarts. Until then it stays on.');

    act(() => toggle(t)!.click());
    await act(settle);
    expect(toggle(t)!.getAttribute('aria-checked')).toBe('true');
    expect(note(t)).toBe('Takes effect when Orvanta restarts.');
  });

  it('a choice the shell cannot store stays as it was and says so', async () => {
    const { bridge } = shellBridge({ saves: false });
    const t = mount({ bridge });
    await openSettings(t);
    act(() => toggle(t)!.click());
    await act(settle);
    expect(toggle(t)!.getAttribute('aria-checked')).toBe('true');
    expect(toggle(t)!.disabled).toBe(false);
    expect(t.text('.banner-text')).toBe('The hardware acceleration setting could not be saved.');
  });

  it('an older shell without the commands shows it on and fixed', async () => {
    const { bridge, calls } = shellBridge({ known: false });
    const t = mount({ bridge });
    await openSettings(t);
    expect(toggle(t)!.getAttribute('aria-checked')).toBe('true');
    expect(toggle(t)!.disabled).toBe(true);
    act(() => toggle(t)!.click());
    await act(settle);
    expect(calls.map(([command]) => command).filter((command) => command.includes('hardware'))).toEqual(['get_hardware_acceleration']);
    expect(note(t)).toBe('Always on in this version of Orvanta.');
  });
});

describe('the notification permission', () => {
  /** The page's permission as a browser keeps it; `answer` is what the prompt returns (or throws). */
  function browserPermission(answer: () => Promise<NotificationPermission>) {
    const port = { permission: 'default' as NotificationPermission, asked: 0, changed: [] as (() => void)[] };
    return {
      port,
      notificationPermission: {
        current: () => port.permission,
        watch: (changed: () => void) => {
          port.changed.push(changed);
          return () => port.changed.splice(port.changed.indexOf(changed), 1);
        },
        request: async () => {
          port.asked++;
          port.permission = await answer();
          return port.permission;
        },
      },
    };
  }
  const openSettings = async (t: ReturnType<typeof mount>) => {
    act(() => t.nav('Settings')!.click());
    await act(settle);
  };
  const allow = (t: ReturnType<typeof mount>) =>
    t.$$('[data-testid="notifications-card"] button').find(
      (button) => button.textContent === 'Allow Notifications',
    );

  it('is not offered inside the native shell, which notifies without asking', async () => {
    const t = mount({ bridge: { invoke: async () => null } });
    await openSettings(t);
    expect(t.$('[data-testid="capture-card"]')).not.toBeNull();
    expect(t.$('[data-testid="notifications-card"]')).toBeNull();
  });

  it.each([
    ['granted', 'Notifications are on.'],
    ['denied', "Notifications are blocked for this site. Allow them in the browser's site settings."],
  ] as const)('asks only on the click, and an answer of %s shows what it means', async (answer, shown) => {
    const { port, notificationPermission } = browserPermission(async () => answer);
    const t = mount({ notificationPermission });
    await openSettings(t);
    expect(port.asked).toBe(0);
    act(() => allow(t)!.click());
    await act(settle);
    expect(port.asked).toBe(1);
    expect(allow(t)).toBeUndefined();
    expect(t.text('[data-testid="notifications-state"]')).toBe(shown);
  });

  it('a prompt that fails leaves the button for another try', async () => {
    const { port, notificationPermission } = browserPermission(() => Promise.reject(new Error('no prompt here')));
    const t = mount({ notificationPermission });
    await openSettings(t);
    act(() => allow(t)!.click());
    await act(settle);
    expect(port.asked).toBe(1);
    expect(allow(t)).toBeDefined();
  });

  it("follows a change made in the browser's settings", async () => {
    const { port, notificationPermission } = browserPermission(async () => 'granted');
    const t = mount({ notificationPermission });
    await openSettings(t);
    expect(allow(t)).toBeDefined();
    port.permission = 'granted';
    act(() => port.changed.forEach((changed) => changed()));
    expect(t.text('[data-testid="notifications-state"]')).toBe('Notifications are on.');
    t.orvanta.dispose();
    expect(port.changed).toEqual([]);
  });
});

describe('an error while building the view', () => {
  it('removes the whole application view and reports the error', () => {
    const reported: unknown[] = [];
    const t = mount({ reportError: (e) => reported.push(e) });
    vi.spyOn(t.orvanta.features, 'receivedStream').mockImplementation(() => {
      throw new Error('view failed');
    });
    expect(t.$('.app')).not.toBeNull();
    act(() => t.app.tabs.appendSessionTab({ id: 'session-1', title: '1', type: 'session', targetId: '1' }));
    expect(t.root.innerHTML).toBe('');
    expect((reported[0] as Error).message).toBe('view failed');
  });
});

describe('banner', () => {
  it('shows one text with a close button', () => {
    const t = mount();
    act(() => t.app.banner.show('You cannot connect to your own device.'));
    expect(t.text('.banner-text')).toBe('You cannot connect to your own device.');
    act(() => t.app.banner.show('Microphone access denied or failed.'));
    expect(t.$$('.banner')).toHaveLength(1);
    act(() => t.$<HTMLButtonElement>('.banner-close')!.click());
    expect(t.$('.banner')).toBeNull();
  });

  it('shows a success in the success style, and the next failure in the error style again', () => {
    const t = mount();
    act(() => t.app.banner.showFor("Recording saved successfully! View it in 'My Recordings'.", 3000, 'success'));
    expect(t.$('.banner')?.getAttribute('data-tone')).toBe('success');
    expect(t.$('.banner')?.classList.contains('success')).toBe(true);
    act(() => t.app.banner.show('Microphone access denied or failed.'));
    expect(t.$('.banner')?.getAttribute('data-tone')).toBe('error');
    expect(t.$('.banner')?.getAttribute('role')).toBe('alert');
  });
});

describe('global error panel', () => {
  it('adds one plain-text panel per error and per unhandled rejection', () => {
    const uninstall = installGlobalErrorHandlers(window, document);
    try {
      const markup = '<img src=x onerror="alert(1)"><b>bold</b>';
      window.dispatchEvent(new ErrorEvent('error', { message: markup }));
      const withStack = new Error('boom');
      withStack.stack = `Error: ${markup}\n    at somewhere`;
      window.dispatchEvent(new ErrorEvent('error', { message: 'ignored', error: withStack }));
      const rejection = new Event('unhandledrejection') as Event & { reason: unknown };
      rejection.reason = markup;
      window.dispatchEvent(rejection);
      const panels = [...document.querySelectorAll<HTMLElement>('body > .error-panel')];
      expect(panels.map((p) => p.querySelector('h1')!.textContent)).toEqual(['Error', 'Error', 'Promise Error']);
      expect(panels.map((p) => p.querySelector('pre')!.textContent)).toEqual([markup, withStack.stack, markup]);
      expect(document.querySelector('.error-panel img, .error-panel b')).toBeNull();
      expect(panels[0]!.style.zIndex).toBe('999999');
      expect(panels[0]!.style.padding).toBe('20px');
      panels.forEach((p) => p.remove());
    } finally {
      uninstall();
    }
  });
});

describe('window controls', () => {
  it('do nothing and report nothing without a window handle', () => {
    const log = vi.fn();
    const controls = windowControls(null, { error: log, warn: vi.fn(), debug: vi.fn() });
    for (const op of ['minimize', 'toggleMaximize', 'close', 'startDragging'] as const) controls.run(op);
    expect(controls.available).toBe(false);
    expect(log).not.toHaveBeenCalled();
  });

  it('call the handle without waiting and log a failure', async () => {
    const log = vi.fn();
    const handle: NativeWindow = {
      minimize: vi.fn(() => Promise.resolve()),
      toggleMaximize: vi.fn(() => Promise.reject(new Error('refused'))),
      close: vi.fn(() => {
        throw new Error('gone');
      }),
      startDragging: vi.fn(),
    };
    const controls = windowControls(handle, { error: log, warn: vi.fn(), debug: vi.fn() });
    for (const op of ['minimize', 'toggleMaximize', 'close', 'startDragging'] as const) controls.run(op);
    await Promise.resolve();
    await Promise.resolve();
    expect(handle.minimize).toHaveBeenCalledTimes(1);
    expect(handle.startDragging).toHaveBeenCalledTimes(1);
    expect(log.mock.calls.map(([message, error]) => [message, (error as Error).message])).toEqual([
      ['Window close failed:', 'gone'],
      ['Window toggleMaximize failed:', 'refused'],
    ]);
  });

  it('every press on the title bar outside the buttons starts a drag', () => {
    const handle = { minimize: vi.fn(), toggleMaximize: vi.fn(), close: vi.fn(), startDragging: vi.fn() };
    const t = mount({ windowHandle: handle });
    const bar = t.$('.titlebar')!;
    bar.dispatchEvent(new MouseEvent('mousedown', { bubbles: true, button: 0, detail: 1 }));
    bar.dispatchEvent(new MouseEvent('mousedown', { bubbles: true, button: 0, detail: 2 }));
    t.$<HTMLButtonElement>('.win-btn-close')!.dispatchEvent(new MouseEvent('mousedown', { bubbles: true, button: 0, detail: 1 }));
    t.$<HTMLButtonElement>('.win-btn-close')!.click();
    t.$$('.win-btn')[0]!.click();
    t.$('.titlebar-name')!.dispatchEvent(new MouseEvent('mousedown', { bubbles: true, button: 2, detail: 1 }));
    expect(handle.startDragging).toHaveBeenCalledTimes(2);
    expect(handle.toggleMaximize).not.toHaveBeenCalled();
    expect(handle.close).toHaveBeenCalledTimes(1);
    expect(handle.minimize).toHaveBeenCalledTimes(1);
  });

  it('in a plain browser shows no window buttons and says once what this side can do', () => {
    const first = mount();
    expect(first.$$('.win-btn')).toEqual([]);
    expect(first.text('[data-testid="browser-notice"]')).toContain('cannot be controlled');
    const gotIt = first.$$('[data-testid="browser-notice"] button').find((b) => b.textContent === 'Got it')!;
    act(() => gotIt.click());
    expect(first.$('[data-testid="browser-notice"]')).toBeNull();
    expect(first.storage.getItem('browserNoticeDismissed')).toBe('1');
    unmountAll();

    // The next start remembers the dismissal.
    expect(mount({ stored: { browserNoticeDismissed: '1' } }).$('[data-testid="browser-notice"]')).toBeNull();
    unmountAll();

    // The native window has its buttons and never shows the notice.
    const handle = { minimize: vi.fn(), toggleMaximize: vi.fn(), close: vi.fn(), startDragging: vi.fn() };
    const native = mount({ windowHandle: handle, bridge: { invoke: () => Promise.resolve(null) } });
    expect(native.$$('.win-btn').map((b) => b.getAttribute('aria-label'))).toEqual(['Minimize', 'Maximize', 'Close']);
    expect(native.$('[data-testid="browser-notice"]')).toBeNull();
  });
});
