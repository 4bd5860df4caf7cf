// Entry of the web interface.
import { loginPage } from '../pages/login.js';
import { launchpadPage } from '../pages/launchpad.js';
import { tasksPage } from '../pages/tasks.js';
import { filesPage } from '../pages/files.js';
import { notebookPage } from '../pages/notebook.js';
import { calendarPage } from '../pages/calendar.js';
import { installCommandPalette } from '../lib/command_palette.js';
import { boot, installGlobals } from './boot.js';
import { canNavigate, installNavigation, navigate, pageBuilders } from './navigation.js';
import { mountPage, register } from './page_registry.js';
import { mountAttachDropZone } from '../lib/attach_drop_zone.js';

// Without the shell's command bridge nothing can work; the splash stays.
if (!window.__QV_BRIDGE__ || typeof window.__QV_BRIDGE__.invoke !== 'function') {
  throw new Error('Quorvane: the shell command bridge is missing');
}

const root = document.getElementById('root');

register('login', loginPage);
register('dashboard', launchpadPage);
register('dashboard-launchpad', launchpadPage);
register('tasks', tasksPage);
register('files', filesPage);
register('notebook', notebookPage);
register('calendar', calendarPage);

installNavigation({ root, builders: pageBuilders, mount: mountPage });
installCommandPalette(
  { open: () => {}, navigate, runAction: (fn) => fn() },
  { canNavigate },
);
installGlobals(root);
// Hosts of the attach overlay mount the drop zone into their own markup.
window.QV = Object.assign(window.QV || {}, { mountAttachDropZone });
boot(root);
