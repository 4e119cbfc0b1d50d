// The composition root of the front end: the one place where the stores, the
// signaling client and the session steps are created and wired to each other.
// Views receive the AppEngine and only read its state and call its operations.

import { signal, type ReadonlySignal, type Signal } from '@preact/signals';
import type { BuildConfig } from '../config';
import { BannerStore } from '../shell/banner';
import { filterPartnerInput } from '../shell/dashboard';
import {
  LocalSettingsStore,
  loadLocalSettings,
  stripWhitespace,
  type KeyValueStore,
  type RandomSource,
} from '../shell/identity';
import { windowControls, type NativeWindow, type WindowControls } from '../shell/nativeWindow';
import { SignalingClient, type SignalingHandlers, type SocketFactory } from '../session/signaling';
import {
  TabStore,
  VIEW_TABS,
  effectiveStatus,
  makeOutgoingTab,
  outgoingTabId,
  type ViewTabType,
} from '../session/tabs';
import type { Timers } from '../session/timers';

export const ADDRESS_COPIED_MS = 2_000;

export const TEXTS = {
  ownAddress: 'You cannot connect to your own device.',
  offline: 'Cannot connect: You are currently offline.',
  confirmEnd: 'Are you sure you want to end this session? The remote connection will be terminated.',
  confirmCancel: 'Are you sure you want to cancel your connection request?',
} as const;

/** A pending "Close Tab?" question: the tab to close and the message to show. */
export interface CloseConfirmation {
  tabId: string;
  message: string;
}

/** The signed-in account as the front end uses it. */
export interface CurrentUser {
  id: string;
  email: string;
}

/**
 * The session operations that the frame's controls call. The request handshake
 * replaces these through `setSessionOperations`.
 */
export interface SessionOperations {
  /** The dashboard's form: refuses the own address, opens the session. */
  submitConnectForm(fieldText: string): void;
  /** A tab's close button: asks first where a session would be ended. */
  requestClose(tabId: string): void;
  /** Closes the tab (and ends its session), then dismisses the confirmation. */
  closeTab(tabId: string): void;
}

export interface AppEngineDeps {
  config: BuildConfig;
  storage: KeyValueStore;
  createSocket: SocketFactory;
  timers: Timers;
  now: () => number;
  /** Whether the system prefers a dark colour scheme right now. */
  prefersDark: () => boolean;
  /** Element that carries the `dark` class of the theme (the document element). */
  themeRoot: Element | null;
  /** The shell's window handle taken at mount, or null outside the shell. */
  windowHandle: NativeWindow | null;
  writeClipboard: (text: string) => Promise<void>;
  /** Opens an address in a new browser window (the help card). */
  openExternal: (url: string) => void;
  random?: RandomSource;
  log?: (message: string, error?: unknown) => void;
}

export class AppEngine {
  readonly settings: LocalSettingsStore;
  readonly tabs: TabStore;
  readonly banner: BannerStore;
  readonly signaling: SignalingClient;
  readonly window: WindowControls;

  /** Text of the dashboard's partner-address field, shared by every dashboard tab. */
  readonly partnerField = signal('');
  readonly addressCopied = signal(false);
  readonly closeConfirmation: Signal<CloseConfirmation | null> = signal(null);
  readonly currentUser: Signal<CurrentUser | null> = signal(null);
  /** Set by the account sync from the administrator digest; false until then. */
  readonly isAdministrator = signal(false);

  private session: SessionOperations;
  private readonly log: (message: string, error?: unknown) => void;

  constructor(private readonly deps: AppEngineDeps) {
    this.log = deps.log ?? ((message, error) => console.error(message, error));
    const loaded = loadLocalSettings({
      storage: deps.storage,
      defaultSignalingUrl: deps.config.signalingUrl,
      prefersDark: deps.prefersDark,
      ...(deps.random ? { random: deps.random } : {}),
    });
    this.settings = new LocalSettingsStore(deps.storage, deps.themeRoot, loaded);
    this.settings.applyTheme();
    this.tabs = new TabStore(deps.now);
    this.banner = new BannerStore(deps.timers);
    this.window = windowControls(deps.windowHandle, (message, error) => this.log(message, error));
    this.signaling = new SignalingClient({
      createSocket: deps.createSocket,
      timers: deps.timers,
      inputs: {
        url: this.settings.signalingUrl,
        deviceAddress: this.settings.deviceAddress,
        deviceSecret: this.settings.deviceSecret,
      },
      replaceDeviceAddress: (address) => this.settings.replaceDeviceAddress(address),
      banner: this.banner,
      ...(deps.random ? { random: deps.random } : {}),
      log: (message, error) => this.log(message, error),
    });
    this.session = this.basicSessionOperations();
    this.signaling.setHandlers(this.basicSignalingHandlers());
  }

  get signalingStatus() {
    return this.signaling.status;
  }

  get partnerStatus() {
    return this.signaling.partnerStatus;
  }

  get deviceAddress(): ReadonlySignal<string> {
    return this.settings.deviceAddress;
  }

  get darkMode(): ReadonlySignal<boolean> {
    return this.settings.darkMode;
  }

  /** Opens the signaling connection. */
  start(): void {
    this.signaling.start();
  }

  /** Tears the signaling connection down (the application goes away). */
  dispose(): void {
    this.signaling.stop();
  }

  /** Installs the request handshake's operations and its signaling steps. */
  setSessionOperations(operations: SessionOperations, handlers?: SignalingHandlers): void {
    this.session = operations;
    if (handlers) this.signaling.setHandlers(handlers);
  }

  // -- frame operations ------------------------------------------------------------

  activateTab(id: string): void {
    this.tabs.activate(id);
  }

  openView(type: Exclude<ViewTabType, 'dashboard'>): void {
    const view = VIEW_TABS[type];
    this.tabs.openViewTab(view.id, view.title, view.type);
  }

  showDashboard(): void {
    this.tabs.showDashboard();
  }

  newDashboardTab(): void {
    this.tabs.newDashboardTab();
  }

  toggleTheme(): void {
    this.settings.setDarkMode(!this.settings.darkMode.peek());
  }

  setPartnerField(text: string): string {
    const filtered = filterPartnerInput(text);
    this.partnerField.value = filtered;
    this.signaling.setPartnerField(filtered);
    return filtered;
  }

  submitConnectForm(): void {
    this.session.submitConnectForm(this.partnerField.peek());
  }

  requestClose(tabId: string): void {
    this.session.requestClose(tabId);
  }

  confirmClose(): void {
    const pending = this.closeConfirmation.peek();
    if (pending) this.session.closeTab(pending.tabId);
    this.closeConfirmation.value = null;
  }

  dismissClose(): void {
    this.closeConfirmation.value = null;
  }

  /** Writes the own address without blanks to the clipboard and confirms it for 2 s. */
  async copyAddress(): Promise<void> {
    try {
      await this.deps.writeClipboard(stripWhitespace(this.settings.deviceAddress.peek()));
    } catch (error) {
      this.log('Clipboard error:', error);
      return;
    }
    this.addressCopied.value = true;
    this.deps.timers.setTimeout(() => {
      this.addressCopied.value = false;
    }, ADDRESS_COPIED_MS);
  }

  openWebsite(): void {
    if (this.deps.config.websiteUrl) this.deps.openExternal(this.deps.config.websiteUrl);
  }

  setSignalingUrl(text: string): void {
    this.settings.setSignalingUrl(text);
  }

  // -- the session steps until the request handshake is installed -------------------

  private basicSessionOperations(): SessionOperations {
    return {
      submitConnectForm: (fieldText) => {
        const partner = stripWhitespace(fieldText);
        if (partner === this.settings.deviceAddress.peek()) {
          this.banner.show(TEXTS.ownAddress);
          return;
        }
        if (partner.length < 9) return;
        const id = outgoingTabId(partner);
        if (!this.tabs.find(id)) this.tabs.appendSessionTab(makeOutgoingTab(partner, this.deps.now()));
        this.tabs.activate(id);
        if (this.signaling.isOpen()) this.signaling.send({ type: 'request', targetId: partner, data: null });
        else this.tabs.setTabStatus(id, 'error', TEXTS.offline);
        this.setPartnerField('');
      },
      requestClose: (tabId) => {
        const tab = this.tabs.find(tabId);
        if (!tab) return;
        if (tab.type === 'session') {
          const status = effectiveStatus(tab);
          if (status === 'connected') {
            this.closeConfirmation.value = { tabId, message: TEXTS.confirmEnd };
            return;
          }
          if (status === 'waiting' || status === 'connecting') {
            this.closeConfirmation.value = { tabId, message: TEXTS.confirmCancel };
            return;
          }
        }
        this.session.closeTab(tabId);
      },
      closeTab: (tabId) => {
        const tab = this.tabs.find(tabId);
        if (tab?.targetId && this.signaling.isOpen()) {
          this.signaling.send({ type: 'cancel', targetId: tab.targetId, data: null });
        }
        this.tabs.removeTab(tabId);
        this.closeConfirmation.value = null;
      },
    };
  }

  private basicSignalingHandlers(): SignalingHandlers {
    const unhandled = (type: string) => (fromId: string) => this.log(`Signaling: no handler for "${type}" from`, fromId);
    return {
      request: unhandled('request'),
      accept: unhandled('accept'),
      deny: unhandled('deny'),
      cancel: unhandled('cancel'),
      offer: unhandled('offer'),
      answer: unhandled('answer'),
      iceCandidate: unhandled('ice-candidate'),
      partnerError: (targetId, message) => this.tabs.setPartnerStatus(targetId, 'error', message),
    };
  }
}
