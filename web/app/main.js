// Entry of the web interface.
import { loginPage } from '../pages/login.js';
import { launchpadPage } from '../pages/launchpad.js';
import { tasksPage } from '../pages/tasks.js';
import { modulesPage } from '../pages/modules.js';
import { marketplacePage } from '../pages/marketplace.js';
import { terminalPage } from '../pages/terminal.js';
import { workflowsPage } from '../pages/workflows.js';
import { extrasPage } from '../pages/extras.js';
import { agentTasksPage } from '../pages/agent_tasks.js';
import { settingsPage } from '../pages/settings.js';
import { secretsPage } from '../pages/secrets.js';
import { providerKeysPage } from '../pages/provider_keys.js';
import { secretsDebugPage } from '../pages/secrets_debug.js';
import { mountPairingPanel } from '../pages/pairing_panel.js';
import { MOBILE_PAIRING_PANEL, registerPanel } from './panels.js';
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
register('modules', modulesPage);
register('marketplace', marketplacePage);
register('terminal', terminalPage);
register('workflows', workflowsPage);
register('extras', extrasPage);
register('agent-tasks', agentTasksPage);
register('settings', settingsPage);
register('secrets', secretsPage);
register('provider-keys', providerKeysPage);
register('secrets-debug', secretsDebugPage);
registerPanel(MOBILE_PAIRING_PANEL, mountPairingPanel);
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
