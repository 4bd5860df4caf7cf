// Entry of the web interface.
import pageModules from 'qv:pages';
import { registerPanel } from './panels.js';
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

// Every page module names the ids it is registered under (`pages`) and the panels it mounts
// (`panels`); the build hands main every module under pages/.
for (const module of pageModules) {
  for (const [id, def] of Object.entries(module.pages || {})) register(id, def);
  for (const [name, mount] of Object.entries(module.panels || {})) registerPanel(name, mount);
}

installNavigation({ root, builders: pageBuilders, mount: mountPage });
installCommandPalette(
  { open: () => {}, navigate, runAction: (fn) => fn() },
  { canNavigate },
);
installGlobals(root);
// Hosts of the attach overlay mount the drop zone into their own markup.
window.QV = Object.assign(window.QV || {}, { mountAttachDropZone });
boot(root);
