// Ctrl+K palette: pages, quick workflows, actions and the companion tools in one searchable list.
import { invoke } from './bridge.js';
import { COMMANDS } from 'qv:commands';
import { escapeHtml } from './escape.js';
import { errorText } from './errors.js';
import { countText } from './format.js';
import { EXTRAS_TOOLS, platformShell } from './extras_tools.js';
import { toast } from './toast.js';

const MAX_RESULTS = 60;
const HINT = '↑↓ to move · Enter to run · Esc to close';

const st = {
  controller: null,
  overlay: null,
  input: null,
  list: null,
  status: null,
  results: [],
  selected: 0,
  enabled: false,
  // Which page ids the navigation can reach; entries for other pages are not offered.
  canNavigate: () => true,
};

function setStatus(text, kind = 'info') {
  if (!st.status) return;
  st.status.textContent = text;
  st.status.dataset.kind = kind;
}

// Outcomes of entries that run after the palette closed are shown as notifications too.
function report(text, kind) {
  setStatus(text, kind);
  toast(text, { kind: kind === 'error' ? 'error' : 'success' });
}

const nav = (page, options) => () => st.controller.navigate(page, options);

function fixedEntries() {
  const P = 'Page';
  const W = 'Quick workflow';
  const A = 'Action';
  return [
    { id: 'page.dashboard', label: 'Dashboard', category: P, icon: '🏠', keywords: ['home', 'main', 'tiles'], page: 'dashboard', run: nav('dashboard') },
    { id: 'page.files', label: 'Files', category: P, icon: '📁', keywords: ['browse', 'open', 'folders'], page: 'files', run: nav('files') },
    { id: 'page.notebook', label: 'Notebook', category: P, icon: '📓', keywords: ['notes', 'markdown', 'scratch'], page: 'notebook', run: nav('notebook') },
    { id: 'page.calendar', label: 'Calendar', category: P, icon: '📅', keywords: ['events', 'agenda', 'schedule', 'meeting', 'free slot'], page: 'calendar', run: nav('calendar') },
    { id: 'page.settings', label: 'Settings', category: P, icon: '⚙️', keywords: ['config', 'preferences', 'options'], page: 'settings', run: nav('settings') },
    { id: 'page.provider-keys', label: 'Provider Keys', category: P, icon: '🔑', keywords: ['api key', 'openai', 'anthropic', 'ollama', 'byo', 'bring your own', 'secret'], page: 'provider-keys', run: nav('provider-keys') },
    { id: 'page.tasks', label: 'Tasks', category: P, icon: '✅', keywords: ['todo', 'task', 'reminder', 'checklist', 'follow-up', 'vora'], page: 'tasks', run: nav('tasks') },
    { id: 'page.agent-tasks', label: 'Agents', category: P, icon: '🤖', keywords: ['agent', 'schedule', 'scheduled', 'automation', 'background', 'run', 'calendar', 'briefing'], page: 'agent-tasks', run: nav('agent-tasks') },
    { id: 'page.workflows', label: 'Workflows', category: P, icon: '✨', keywords: ['workflow', 'specialist', 'team', 'parallel', 'review', 'plan', 'explore', 'debug'], page: 'workflows', run: nav('workflows') },
    { id: 'page.modules', label: 'Add-On Modules', category: P, icon: '🧩', keywords: ['modules', 'add-on', 'addon', 'plugin', 'sidecar', 'voice', 'install'], page: 'modules', run: nav('modules') },
    { id: 'page.marketplace', label: 'Marketplace', category: P, icon: '🛒', keywords: ['marketplace', 'tools', 'browse', 'install', 'store'], page: 'marketplace', run: nav('marketplace') },
    { id: 'page.extras', label: 'Extras', category: P, icon: '🛠', keywords: ['extras', 'companion', 'cli', 'commands', 'qvane'], page: 'extras', run: nav('extras') },
    { id: 'workflow.explore', label: 'Explore Codebase', category: W, icon: '🔍', keywords: ['explore', 'code', 'overview', 'discover'], page: 'workflows', run: nav('workflows', { workflowHint: 'explore' }) },
    { id: 'workflow.review', label: 'Code Review', category: W, icon: '🔎', keywords: ['review', 'audit', 'check', 'lint'], page: 'workflows', run: nav('workflows', { workflowHint: 'code-review' }) },
    { id: 'workflow.fix-tests', label: 'Fix Tests', category: W, icon: '🛠', keywords: ['fix', 'test', 'tests', 'failing'], page: 'workflows', run: nav('workflows', { workflowHint: 'fix-tests' }) },
    { id: 'workflow.plan', label: 'Plan a Project', category: W, icon: '📋', keywords: ['plan', 'design', 'blueprint', 'scope'], page: 'workflows', run: nav('workflows', { workflowHint: 'plan-project' }) },
    { id: 'workflow.debug', label: 'Pair Debug', category: W, icon: '🐞', keywords: ['debug', 'pair', 'investigate', 'trace'], page: 'workflows', run: nav('workflows', { workflowHint: 'pair-debug' }) },
    { id: 'workflow.docs', label: 'Docs From Code', category: W, icon: '📝', keywords: ['docs', 'documentation', 'write', 'readme'], page: 'workflows', run: nav('workflows', { workflowHint: 'docs-from-code' }) },
    { id: 'page.terminal.local', label: 'Local Terminal', category: P, icon: '💻', keywords: ['cmd', 'bash', 'shell', 'command line'], page: 'terminal', run: nav('terminal', {}) },
    { id: 'page.terminal.didideza', label: 'Quorvane · TUI', category: P, icon: '⌨️', keywords: ['terminal', 'tui', 'didideza'], page: 'terminal', run: nav('terminal', { defaultShell: 'qv-terminal' }) },
    { id: 'page.didideza.windows', label: 'Quorvane · Chat', category: P, icon: '🧭', keywords: ['chat', 'window', 'didideza', 'main'], run: openChat },
    { id: 'action.refresh-tier', label: 'Refresh tier', category: A, icon: '🔄', keywords: ['tier', 'plan', 'subscription', 'reload'], run: refreshTier },
    { id: 'action.open-data-folder', label: 'Open QV data folder', category: A, icon: '📂', keywords: ['data', 'folder', 'files', 'appdata', 'config'], run: openDataFolder },
    { id: 'action.toggle-theme-hint', label: 'Show keyboard shortcuts', category: 'Help', icon: '❓', keywords: ['help', 'shortcuts', 'keys', 'how'], run: showShortcuts },
    { id: 'action.sign-out', label: 'Sign out', category: A, icon: '🚪', keywords: ['logout', 'signout', 'exit'], run: signOut },
  ];
}

async function openChat() {
  try {
    await invoke(COMMANDS.start_gateway_after_login, {});
    await invoke(COMMANDS.didideza_open_window, {});
  } catch (e) {
    console.error('[palette] didideza failed:', e);
    window.alert(`Could not open Quorvane chat: ${errorText(e)}`);
  }
}

async function refreshTier() {
  try {
    await invoke(COMMANDS.qv_refresh_tier, {});
    report('Tier refreshed.', 'info');
  } catch (e) {
    report(`Refresh failed: ${errorText(e)}`, 'error');
  }
}

async function openDataFolder() {
  try {
    await invoke(COMMANDS.qv_open_data_folder, {});
    report('Opened in file explorer.', 'info');
  } catch (e) {
    report(`Open failed: ${errorText(e)}`, 'error');
  }
}

async function signOut() {
  if (!window.confirm("Sign out of Quorvane? You'll need to log in again.")) return;
  try {
    await invoke(COMMANDS.vora_logout, {});
    if (typeof window.__qv_mountLogin === 'function') window.__qv_mountLogin();
    else st.controller.navigate('login');
  } catch (e) {
    report(`Sign out failed: ${errorText(e)}`, 'error');
  }
}

export function showShortcuts() {
  const overlay = document.createElement('div');
  overlay.className = 'modal-overlay';
  overlay.innerHTML = `<div class="modal" role="dialog" aria-modal="true"><h2>Keyboard shortcuts</h2>
<table class="shortcut-table"><tbody>
<tr><td><kbd>Ctrl</kbd>+<kbd>K</kbd></td><td>Open command palette</td></tr>
<tr><td><kbd>Esc</kbd></td><td>Close palette / modals</td></tr>
<tr><td><kbd>↑</kbd> <kbd>↓</kbd></td><td>Move selection in palette</td></tr>
<tr><td><kbd>Enter</kbd></td><td>Run selected command</td></tr>
</tbody></table>
<p>The palette works from any page. New in rc49.</p>
<div class="modal-actions"><button type="button" id="shortcuts-modal-dismiss">Got it</button></div></div>`;
  overlay.querySelector('#shortcuts-modal-dismiss').addEventListener('click', () => overlay.remove());
  document.body.appendChild(overlay);
  return overlay;
}

function toolEntries() {
  return EXTRAS_TOOLS.map((t) => ({
    id: `extras-${t.name}`,
    label: `Run ${t.name}`,
    category: 'Extras',
    icon: t.icon,
    keywords: [t.name, 'extras', 'cli', ...t.tags],
    hint: t.blurb,
    page: 'terminal',
    run: nav('terminal', { defaultShell: platformShell(), initialCommand: t.name }),
  }));
}

export function buildEntries() {
  return [...fixedEntries(), ...toolEntries()].filter((e) => !e.page || st.canNavigate(e.page));
}

export function scoreEntry(entry, q) {
  const label = entry.label.toLowerCase();
  if (label === q) return 1000;
  if (label.startsWith(q)) return 500;
  const at = label.indexOf(q);
  if (at > 0 && /[\s:/]/.test(label[at - 1])) return 300;
  if (at >= 0) return 150;
  if ((entry.keywords || []).join(' ').toLowerCase().includes(q)) return 100;
  let i = 0;
  for (const ch of label) {
    if (ch === q[i]) i++;
    if (i === q.length) return 30;
  }
  return 0;
}

function filter(text) {
  const entries = buildEntries();
  const q = String(text || '').trim().toLowerCase();
  let results;
  if (!q) {
    results = entries.map((e) => ({ ...e, score: 0 }));
  } else {
    results = entries
      .map((e) => ({ ...e, score: scoreEntry(e, q) }))
      .filter((e) => e.score > 0)
      .sort((a, b) => b.score - a.score);
  }
  st.results = results.slice(0, MAX_RESULTS);
  st.selected = 0;
  renderList();
  const n = st.results.length;
  setStatus(n ? `${countText(n, 'result')} · ${HINT}` : 'No matches. Press Esc to close.', 'info');
}

function renderList() {
  if (!st.results.length) {
    st.list.innerHTML = '<div class="cmd-k-empty muted small">No matches.</div>';
    return;
  }
  st.list.innerHTML = st.results
    .map(
      (r, i) => `<div class="cmd-k-item${i === st.selected ? ' selected' : ''}" data-idx="${i}" role="option" aria-selected="${i === st.selected}">
<span class="cmd-k-icon">${escapeHtml(r.icon || '·')}</span><span class="cmd-k-label">${escapeHtml(r.label)}</span><span class="cmd-k-category muted small">${escapeHtml(r.category)}</span></div>`,
    )
    .join('');
}

function markSelected() {
  st.list.querySelectorAll('.cmd-k-item').forEach((row) => {
    const on = Number(row.dataset.idx) === st.selected;
    row.classList.toggle('selected', on);
    row.setAttribute('aria-selected', on ? 'true' : 'false');
  });
}

function move(step) {
  const n = st.results.length;
  if (!n) return;
  st.selected = (st.selected + step + n) % n;
  markSelected();
  st.list.querySelector(`.cmd-k-item[data-idx="${st.selected}"]`)?.scrollIntoView({ block: 'nearest' });
}

function isOpen() {
  return !!st.overlay && !st.overlay.hidden;
}

export function openPalette() {
  buildOverlay();
  st.overlay.hidden = false;
  st.input.value = '';
  st.input.focus();
  filter('');
}

export function closePalette() {
  if (!st.overlay) return;
  st.overlay.hidden = true;
  st.input.blur();
}

async function runSelected() {
  const entry = st.results[st.selected];
  if (!entry) return;
  closePalette();
  try {
    await entry.run();
  } catch (e) {
    console.error('[palette] command failed:', e);
    window.alert(`Command failed: ${errorText(e)}`);
  }
}

function buildOverlay() {
  if (st.overlay) return;
  const overlay = document.createElement('div');
  overlay.className = 'cmd-k-overlay';
  overlay.hidden = true;
  overlay.setAttribute('role', 'dialog');
  overlay.setAttribute('aria-label', 'Command palette');
  overlay.innerHTML = `<div class="cmd-k-panel">
<input id="cmd-k-input" class="cmd-k-input" type="text" placeholder="Type a command or search…" autocomplete="off" spellcheck="false">
<div id="cmd-k-results" class="cmd-k-results" role="listbox"></div>
<div id="cmd-k-status" class="cmd-k-status muted small" data-kind="info">${HINT}</div></div>`;
  document.body.appendChild(overlay);
  st.overlay = overlay;
  st.input = overlay.querySelector('#cmd-k-input');
  st.list = overlay.querySelector('#cmd-k-results');
  st.status = overlay.querySelector('#cmd-k-status');
  overlay.addEventListener('mousedown', (ev) => {
    if (ev.target === overlay) closePalette();
  });
  st.input.addEventListener('input', () => filter(st.input.value));
  st.input.addEventListener('keydown', (ev) => {
    if (ev.key === 'Escape') {
      ev.preventDefault();
      closePalette();
    } else if (ev.key === 'ArrowDown') {
      ev.preventDefault();
      move(1);
    } else if (ev.key === 'ArrowUp') {
      ev.preventDefault();
      move(-1);
    } else if (ev.key === 'Enter') {
      ev.preventDefault();
      runSelected();
    }
  });
  overlay.addEventListener('keydown', (ev) => {
    if (ev.key === 'Escape') {
      ev.stopPropagation();
      closePalette();
    }
  });
  st.list.addEventListener('click', (ev) => {
    const row = ev.target.closest('.cmd-k-item');
    if (!row) return;
    st.selected = Number(row.dataset.idx);
    markSelected();
    runSelected();
  });
  st.list.addEventListener('mousemove', (ev) => {
    const row = ev.target.closest('.cmd-k-item');
    if (!row || Number(row.dataset.idx) === st.selected) return;
    st.selected = Number(row.dataset.idx);
    markSelected();
  });
}

const onMac = () => /mac/i.test(navigator.platform || '');

// The shortcut's modifier as the user's keyboard names it.
export function paletteModifier() {
  return onMac() ? 'Cmd' : 'Ctrl';
}

function onShortcut(ev) {
  if (!st.enabled) return;
  const mac = onMac();
  const mod = mac ? ev.metaKey : ev.ctrlKey;
  if (!mod || ev.altKey || ev.shiftKey || (mac && ev.ctrlKey)) return;
  if (ev.key !== 'k' && ev.key !== 'K') return;
  ev.preventDefault();
  ev.stopPropagation();
  if (isOpen()) closePalette();
  else openPalette();
}

let installed = false;

export function installCommandPalette(controller, options = {}) {
  st.controller = controller;
  if (typeof options.canNavigate === 'function') st.canNavigate = options.canNavigate;
  buildOverlay();
  if (!installed) {
    document.addEventListener('keydown', onShortcut, true);
    installed = true;
  }
}

export function enableCommandPalette() {
  st.enabled = true;
}

export function disableCommandPalette() {
  st.enabled = false;
  closePalette();
}
