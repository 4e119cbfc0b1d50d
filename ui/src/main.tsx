import { render } from 'preact';
import './styles.css';
import { App } from './app/App';

render(<App />, document.getElementById('root')!);
