// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from 'vitest';
import { render } from 'preact';
import { act } from 'preact/test-utils';
import { PANEL_TEXTS, StatusPanel, showsStatusPanel } from './StatusPanel';
import type { StatusPanelTab } from './StatusPanel';

const P = '222333444';
let root: HTMLElement;

function mount(tab: StatusPanelTab) {
  root = document.createElement('div');
  document.body.append(root);
  const actions = { acceptRequest: vi.fn(), denyRequest: vi.fn(), requestClose: vi.fn(), closeTab: vi.fn(), retry: vi.fn() };
  act(() => render(<StatusPanel tab={tab} actions={actions} />, root));
  return actions;
}

function click(label: string) {
  const button = [...root.querySelectorAll('button')].find((b) => b.textContent === label);
  expect(button, label).toBeDefined();
  act(() => button!.click());
}

afterEach(() => {
  render(null, root);
  root.remove();
});

describe('status panels', () => {
  it('waiting: the request is sent and can be cancelled through request close', () => {
    const actions = mount({ id: `session-${P}`, targetId: P, status: 'waiting' });
    expect(root.textContent).toBe(PANEL_TEXTS.waitingHeading + PANEL_TEXTS.waitingText + PANEL_TEXTS.cancelRequest);
    click('Cancel Request');
    expect(actions.requestClose).toHaveBeenCalledWith(`session-${P}`);
  });

  it('incoming: names the grouped address and offers Deny and Accept', () => {
    const actions = mount({ id: `incoming-${P}`, targetId: P, status: 'incoming' });
    expect(root.querySelector('strong')?.textContent).toBe('222 333 444');
    expect(root.querySelector('p')?.textContent).toBe(
      'Address 222 333 444 is requesting to view and control your desktop.',
    );
    click('Deny');
    click('Accept');
    expect(actions.denyRequest).toHaveBeenCalledWith(P, `incoming-${P}`);
    expect(actions.acceptRequest).toHaveBeenCalledWith(P);
  });

  it('connecting: only the negotiation text', () => {
    mount({ id: `session-${P}`, targetId: P, status: 'connecting' });
    expect(root.textContent).toBe(PANEL_TEXTS.connecting);
    expect(root.querySelector('button')).toBeNull();
  });

  it.each([
    ['the message', 'Connection denied by user.', 'Connection denied by user.'],
    ['the fallback for an empty message', '', PANEL_TEXTS.errorFallback],
    ['markup as plain text', '<b>x</b>', '<b>x</b>'],
  ])('error: shows %s and closes without asking', (_name, message, shown) => {
    const actions = mount({ id: `session-${P}`, targetId: P, status: 'error', errorMessage: message });
    expect(root.querySelector('.session-error-text')?.textContent).toBe(shown);
    expect(root.querySelector('.session-error-text b')).toBeNull();
    click('Close Tab');
    expect(actions.closeTab).toHaveBeenCalledWith(`session-${P}`);
    expect(actions.requestClose).not.toHaveBeenCalled();
  });

  it('error: Retry asks the same partner again from this tab', () => {
    const actions = mount({ id: `session-${P}`, targetId: P, status: 'error', errorMessage: 'lost' });
    click('Retry');
    expect(actions.retry).toHaveBeenCalledWith(`session-${P}`);
    expect(actions.closeTab).not.toHaveBeenCalled();
  });

  it('connected or without status: no panel (the session view is shown)', () => {
    expect(showsStatusPanel('connected')).toBe(false);
    expect(showsStatusPanel(undefined)).toBe(false);
    mount({ id: `session-${P}`, targetId: P, status: 'connected' });
    expect(root.innerHTML).toBe('');
  });
});
