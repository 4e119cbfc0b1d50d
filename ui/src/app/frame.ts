// The frame's state and operations: tabs, the dashboard's partner field and address
// copy, the close confirmation, theme and settings, and the window controls. The frame
// views read this object and call its operations; the session steps behind the connect
// form and the close buttons are the request handshake's.

import { signal, type ReadonlySignal, type Signal } from '@preact/signals';
import type { RequestHandshake, CloseConfirmation } from '../session/requests';
import type { SignalingClient } from '../session/signaling';
import { VIEW_TABS, type TabStore, type ViewTabType } from '../session/tabs';
import type { AccountUser } from '../shell/accountPorts';
import type { BannerStore } from '../shell/banner';
import type { BrowserNotice } from '../shell/browserNotice';
import type { BuildConfig } from '../shell/config';
import { acceptPartnerInput } from '../shell/dashboard';
import { stripWhitespace, type LocalSettingsStore } from '../shell/identity';
import type { Logger } from '../shell/logger';
import type { WindowControls } from '../shell/nativeWindow';
import type { Timers } from '../shell/timers';

export const ADDRESS_COPIED_MS = 2_000;

export interface FrameDeps {
  config: BuildConfig;
  settings: LocalSettingsStore;
  tabs: TabStore;
  banner: BannerStore;
  signaling: SignalingClient;
  window: WindowControls;
  /** The one-time notice of a page outside the native shell. */
  browserNotice: BrowserNotice;
  handshake: RequestHandshake;
  closeConfirmation: Signal<CloseConfirmation | null>;
  timers: Timers;
  logger: Logger;
  currentUser: ReadonlySignal<AccountUser | null>;
  isAdministrator: ReadonlySignal<boolean>;
  writeClipboard(text: string): Promise<void>;
  /** Opens an address in a new browser window (the help card). */
  openExternal(url: string): void;
}

export class Frame {
  readonly settings: LocalSettingsStore;
  readonly tabs: TabStore;
  readonly banner: BannerStore;
  readonly window: WindowControls;
  readonly browserNotice: BrowserNotice;
  readonly closeConfirmation: Signal<CloseConfirmation | null>;

  /** Text of the dashboard's partner-address field, shared by every dashboard tab. */
  readonly partnerField = signal('');
  /** The last change of the partner field held more digits than an address. */
  readonly partnerFieldRefused = signal(false);
  readonly addressCopied = signal(false);
  /** The sidebar shows its icons only, leaving the width to the content. */
  readonly sidebarCollapsed = signal(false);
  /** The signed-in account, or null. */
  readonly currentUser: ReadonlySignal<AccountUser | null>;
  /** Whether the signed-in account is the administrator (sees the network settings). */
  readonly isAdministrator: ReadonlySignal<boolean>;

  constructor(private readonly deps: FrameDeps) {
    this.settings = deps.settings;
    this.tabs = deps.tabs;
    this.banner = deps.banner;
    this.window = deps.window;
    this.browserNotice = deps.browserNotice;
    this.closeConfirmation = deps.closeConfirmation;
    this.currentUser = deps.currentUser;
    this.isAdministrator = deps.isAdministrator;
  }

  get signalingStatus() {
    return this.deps.signaling.status;
  }

  get partnerStatus() {
    return this.deps.signaling.partnerStatus;
  }

  get deviceAddress(): ReadonlySignal<string> {
    return this.settings.deviceAddress;
  }

  get darkMode(): ReadonlySignal<boolean> {
    return this.settings.darkMode;
  }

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

  toggleSidebar(): void {
    this.sidebarCollapsed.value = !this.sidebarCollapsed.peek();
  }

  toggleTheme(): void {
    this.settings.setDarkMode(!this.settings.darkMode.peek());
  }

  setPartnerField(text: string): string {
    const { text: filtered, refused } = acceptPartnerInput(this.partnerField.peek(), text);
    this.partnerFieldRefused.value = refused;
    this.partnerField.value = filtered;
    this.deps.signaling.setPartnerField(filtered);
    return filtered;
  }

  /** The dashboard's form: refuses the own address, opens the session. */
  submitConnectForm(): void {
    if (this.deps.handshake.submitConnectForm(this.partnerField.peek())) this.setPartnerField('');
  }

  /** A tab's close button: asks first where a session would be ended. */
  requestClose(tabId: string): void {
    this.deps.handshake.requestClose(tabId);
  }

  confirmClose(): void {
    const pending = this.closeConfirmation.peek();
    if (pending) this.deps.handshake.closeTab(pending.tabId);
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
      this.deps.logger.error('Clipboard error:', error);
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
}
