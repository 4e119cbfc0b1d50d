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
window.addEventListener('pagehide', () => app.dispose());
render(<App app={app} />, document.getElementById('root')!);
