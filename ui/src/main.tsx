import { render } from 'preact';
import './styles.css';
import { createApp } from './app/createApp';
import { browserPlatform } from './app/platform';
import { installGlobalErrorHandlers } from './shell/errorPanel';
import { App } from './views/App';

// Registered before anything else runs, so that an error while the application
// is being built still reaches the error panel.
installGlobalErrorHandlers(window);

const app = createApp(browserPlatform(window));
app.start();
// Leaving tells every partner first ("cancel"); the native shell calls the page's
// `orvantaLeave` and waits for it before it closes the window or quits on a signal.
const leave = () => app.session.handshake.leaveAll();
Object.assign(window, { orvantaLeave: leave });
window.addEventListener('beforeunload', leave);
window.addEventListener('pagehide', () => app.dispose());
render(<App app={app} />, document.getElementById('root')!);
