// Turns a page id and options into the page's props and mounts it.
import { loginEndpoint } from '../lib/host.js';
import { isRegistered } from './page_registry.js';

let nav = { root: null, builders: null, mount: null };

export function installNavigation({ root, builders, mount }) {
  nav = { root, builders, mount };
}

export function navigate(id, options = {}) {
  if (!nav.builders || !nav.mount) {
    console.error('[navigation] not installed; call installNavigation first');
    return false;
  }
  const builder = nav.builders[id];
  if (typeof builder !== 'function') {
    console.error(`[navigation] no builder for page '${id}'`);
    return false;
  }
  const props = builder(options || {}) || {};
  return nav.mount(id, nav.root, props);
}

// Whether the navigation can offer this page (it has a builder and its page is built).
export function canNavigate(id) {
  return !!(nav.builders && typeof nav.builders[id] === 'function' && isRegistered(id));
}

const mountLogin = (...a) => window.__qv_mountLogin(...a);

export function dashboardProps() {
  return { onNeedsLogin: mountLogin };
}

function common() {
  return { onBackToDashboard: () => navigate('dashboard'), onNeedsLogin: mountLogin };
}

function pick(options, keys) {
  const out = {};
  for (const k of keys) if (options[k] !== undefined) out[k] = options[k];
  return out;
}

export const pageBuilders = {
  login: (o) => ({
    endpoint: typeof o.endpoint === 'string' && o.endpoint !== '' ? o.endpoint : loginEndpoint(),
    onSuccess: () => navigate('dashboard'),
  }),
  dashboard: () => dashboardProps(),
  'dashboard-launchpad': () => dashboardProps(),
  settings: () => common(),
  terminal: (o) => ({ ...common(), ...pick(o, ['defaultShell', 'initialCommand', 'autoOpenOverlay']) }),
  files: () => common(),
  notebook: () => common(),
  'provider-keys': () => common(),
  extras: () => ({
    ...common(),
    onOpenTerminalWithCommand: (command, shell) => navigate('terminal', { defaultShell: shell, initialCommand: command }),
    onOpenTerminal: () => navigate('terminal'),
  }),
  modules: () => ({ ...common(), onOpenSettings: () => navigate('settings') }),
  marketplace: () => common(),
  tasks: () => common(),
  'agent-tasks': () => common(),
  calendar: () => ({ ...common(), onOpenAgentTasks: () => navigate('agent-tasks') }),
  workflows: (o) => ({ ...common(), workflowHint: typeof o.workflowHint === 'string' ? o.workflowHint : null }),
};
