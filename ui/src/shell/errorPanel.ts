// The last line of defence: an error that escapes all handling, or a promise
// rejection nobody handled, covers the window with a panel of plain text.

function describe(value: unknown): string {
  if (value && typeof value === 'object' && 'stack' in value && typeof value.stack === 'string' && value.stack) {
    return value.stack;
  }
  return String(value);
}

/** Appends one error panel to the body; texts are set as text, never as markup. */
export function showErrorPanel(doc: Document, heading: string, detail: string): HTMLElement {
  const panel = doc.createElement('div');
  panel.setAttribute('role', 'alert');
  panel.className = 'error-panel';
  Object.assign(panel.style, {
    position: 'fixed',
    top: '0',
    left: '0',
    width: '100vw',
    height: '100vh',
    boxSizing: 'border-box',
    overflow: 'auto',
    background: '#ffffff',
    color: '#dc2626',
    padding: '20px',
    zIndex: '999999',
    userSelect: 'text',
    fontFamily: 'Inter, system-ui, sans-serif',
  });
  const title = doc.createElement('h1');
  title.textContent = heading;
  Object.assign(title.style, { margin: '0 0 12px', fontSize: '20px' });
  const pre = doc.createElement('pre');
  pre.textContent = detail;
  Object.assign(pre.style, { margin: '0', whiteSpace: 'pre-wrap', wordBreak: 'break-word', fontSize: '12px' });
  panel.append(title, pre);
  doc.body.appendChild(panel);
  return panel;
}

/** Registers the two window listeners; call before the application is mounted. */
export function installGlobalErrorHandlers(win: Window, doc: Document = win.document): () => void {
  const onError = (event: ErrorEvent) => {
    const error: unknown = event.error;
    const hasStack = !!error && typeof error === 'object' && typeof (error as { stack?: unknown }).stack === 'string';
    showErrorPanel(doc, 'Error', hasStack ? describe(error) : event.message);
  };
  const onRejection = (event: PromiseRejectionEvent) => {
    showErrorPanel(doc, 'Promise Error', describe(event.reason));
  };
  win.addEventListener('error', onError);
  win.addEventListener('unhandledrejection', onRejection);
  return () => {
    win.removeEventListener('error', onError);
    win.removeEventListener('unhandledrejection', onRejection);
  };
}
