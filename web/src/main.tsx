import { render } from 'preact';
import '@fontsource-variable/space-grotesk/wght.css';
import './styles/app.css';
import { App } from './App';
import { createPageController } from './controller/page';

const controller = createPageController();
render(<App controller={controller} />, document.getElementById('root')!);
void controller.start();
