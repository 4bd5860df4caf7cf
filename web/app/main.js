// Entry of the web interface.
import { eager, lazy } from 'qv:page-loaders';
import { panelMount, registerPanel } from './panels.js';
import { installCommandPalette } from '../lib/command_palette.js';
import { boot, installGlobals } from './boot.js';
import { canNavigate, installNavigation, navigate, pageBuilders } from './navigation.js';
import { mountPage, register, registerLazy } from './page_registry.js';
import { mountAttachDropZone } from '../lib/attach_drop_zone.js';

// Without the shell's command bridge nothing can work; the splash stays.
if (!window.__QV_BRIDGE__ || typeof window.__QV_BRIDGE__.invoke !== 'function') {
  throw new Error('Quorvane: the shell command bridge is missing');
}

const root = document.getElementById('root');

// Every page module names the ids it is registered under (`pages`) and the panels it mounts
// (`panels`); the build hands main the first view's modules and a loader for each other one.
function registerModule(module) {
  for (const [id, def] of Object.entries(module.pages || {})) register(id, def);
  for (const [name, mount] of Object.entries(module.panels || {})) registerPanel(name, mount);
}

// Resolves once the sheet is in (or failed: the page still works without it).
function loadSheet(href) {
  return new Promise((done) => {
    const link = document.createElement('link');
    link.rel = 'stylesheet';
    link.href = href;
    link.onload = () => done();
    link.onerror = () => {
      console.warn(`[pages] style sheet ${href} did not load`);
      done();
    };
    document.head.appendChild(link);
  });
}

for (const module of eager) registerModule(module);
for (const entry of lazy) {
  let loading = null;
  // One load per module, whichever of its pages or panels asks first; a failed one may be retried.
  const load = () =>
    (loading ||= Promise.all([entry.load(), ...entry.css.map(loadSheet)]).then(
      ([module]) => registerModule(module),
      (e) => {
        loading = null;
        throw e;
      },
    ));
  for (const id of entry.pages) registerLazy(id, load);
  for (const name of entry.panels) registerPanel(name, (...args) => load().then(() => panelMount(name)(...args)));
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
