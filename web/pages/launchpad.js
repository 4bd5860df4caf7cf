// The dashboard: account and plan, launch tiles, the user's cloud modules and recent runs.
import { invoke } from '../lib/bridge.js';
import { COMMANDS } from 'qv:commands';
import { DESKTOP_SURFACE } from '../lib/constants.js';
import { escapeHtml } from '../lib/escape.js';
import { errorText } from '../lib/errors.js';
import { countText, formatNumber } from '../lib/format.js';
import { openModuleHelp } from '../lib/module_help.js';
import { describeModuleError, outputText, stripCodeFence } from '../lib/module_modal.js';
import { collectFormInputs, schemaToFields } from '../lib/schema_form.js';
import { isAuthError, toast } from '../lib/toast.js';
import { openPalette, paletteModifier } from '../lib/command_palette.js';
import { canNavigate, navigate } from '../app/navigation.js';

const STARTER_IDS = ['data-analyzer', 'marketing-suite', 'brand-asset-kit', 'firecrawl'];
const TIER_LABELS = { free: 'Free', pro: 'Pro', pro_plus: 'Pro Plus', team: 'Team', enterprise: 'Enterprise' };

let loadAbort = null;
let runDialog = null;
let remembered = { root: null, props: null };
let dispatcher = null;

export function tierLabel(code) {
  return Object.prototype.hasOwnProperty.call(TIER_LABELS, code) ? TIER_LABELS[code] : String(code);
}

const settle = (p) => p.then((v) => ({ ok: true, v }), (e) => ({ ok: false, e }));
const isRecord = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);

function toolsOf(mod) {
  const t = mod && mod.client_manifest && mod.client_manifest.tools;
  return Array.isArray(t) ? t : [];
}

function toolCount(n) {
  return countText(n, 'tool');
}

function greetingWord(now = new Date()) {
  const h = now.getHours();
  if (h < 12) return 'Good morning';
  if (h < 18) return 'Good afternoon';
  return 'Good evening';
}

function instructionsBlock(mod) {
  const text = mod.client_manifest && mod.client_manifest.instructions;
  if (!text) return '';
  return `<details class="qv-tool-instructions"><summary>How to use ${escapeHtml(mod.name)}</summary><div class="qv-tool-instructions-text">${escapeHtml(text)}</div></details>`;
}

function installedCard(mod) {
  const tools = toolsOf(mod);
  const expanded = tools.length === 1;
  const rows = tools.length
    ? tools
        .map(
          (t) => `<div class="qv-tool-row"><div class="qv-tool-row-text"><div class="qv-tool-row-name">${escapeHtml(t.name)}</div>
<div class="qv-tool-row-desc">${escapeHtml(t.description)}</div></div>
<button type="button" class="qv-tool-row-use" data-action="use-tool" data-tool-name="${escapeHtml(t.name)}">Use</button></div>`,
        )
        .join('')
    : '<p class="qv-tool-empty">No tools registered.</p>';
  return `<div class="qv-tool-tile qv-tool-card" data-module-id="${escapeHtml(mod.module_id)}" data-expanded="${expanded}">
<button type="button" class="qv-tool-card-head" data-action="toggle-card"><span class="qv-tool-emoji">${escapeHtml(mod.icon || '📦')}</span>
<span class="qv-tool-card-text"><span class="qv-tool-name">${escapeHtml(mod.name)}</span><span class="qv-tool-desc">${escapeHtml(mod.description)}</span></span>
<span class="qv-tool-card-meta"><span class="qv-tool-count">${toolCount(tools.length)}</span><span class="qv-tool-caret">▾</span></span></button>
<div class="qv-tool-card-body"${expanded ? '' : ' hidden'}>${rows}${instructionsBlock(mod)}
<button type="button" class="qv-tool-uninstall" data-action="uninstall">Remove from your tools</button></div></div>`;
}

function starterCard(entry) {
  const id = entry.module_id || entry.id;
  const mod = { ...entry, name: entry.name || entry.title || id };
  const tools = toolsOf(entry);
  const rows = tools
    .map((t) => `<div class="qv-tool-row"><div class="qv-tool-row-text"><div class="qv-tool-row-name">${escapeHtml(t.name)}</div>
<div class="qv-tool-row-desc">${escapeHtml(t.description)}</div></div></div>`)
    .join('');
  return `<div class="qv-tool-tile qv-tool-card qv-starter-card" data-module-id="${escapeHtml(id)}" data-expanded="false">
<button type="button" class="qv-tool-card-head" data-action="toggle-card"><span class="qv-tool-emoji">${escapeHtml(entry.icon || '🧩')}</span>
<span class="qv-tool-card-text"><span class="qv-tool-name">${escapeHtml(mod.name)}</span><span class="qv-tool-desc">${escapeHtml(entry.description || entry.summary)}</span></span>
<span class="qv-tool-card-meta"><span class="qv-tool-count">${toolCount(tools.length)}</span><span class="qv-tool-caret">▾</span></span></button>
<div class="qv-tool-card-body" hidden>${rows}${instructionsBlock(mod)}
<button type="button" class="qv-tool-install" data-action="install-starter">Install</button></div></div>`;
}

export function starterPicks(market) {
  const idOf = (e) => e.module_id || e.id;
  const picks = [];
  for (const sid of STARTER_IDS) {
    const hit = market.find((e) => idOf(e) === sid);
    if (hit) picks.push(hit);
  }
  for (const e of market) if (!STARTER_IDS.includes(idOf(e))) picks.push(e);
  return picks.slice(0, 4);
}

function addTile(title, sub) {
  if (!canNavigate('marketplace')) return '';
  return `<button type="button" class="qv-tool-tile qv-tool-add" data-action="add-tool"><span class="qv-tool-emoji">＋</span>
<span class="qv-tool-name">${title}</span><span class="qv-tool-desc">${sub}</span></button>`;
}

function addLink(text) {
  return canNavigate('marketplace') ? `<button type="button" class="qv-link" data-action="add-tool">${text}</button>` : '';
}

function toolsSection(installed, market) {
  if (installed.length) {
    return `<section class="qv-tools"><div class="qv-tools-header"><h2>Your Tools</h2>
<span class="qv-tools-count">${installed.length} installed</span>${addLink('+ Add a tool')}</div>
<div class="qv-tools-grid">${installed.map(installedCard).join('')}${addTile('Add a tool', 'Browse the marketplace')}</div></section>`;
  }
  const picks = starterPicks(market);
  return `<section class="qv-tools"><div class="qv-tools-header"><h2>Get started in 30 seconds</h2>
<span class="qv-tools-count"></span>${addLink('+ Browse the marketplace')}</div>
<p class="qv-tools-blurb">Pick one of these popular tools. You can change it any time.</p>
<div class="qv-tools-grid">${picks.map(starterCard).join('')}${addTile('Browse all', 'See the full marketplace')}</div></section>`;
}

const LAUNCH_TILES = [
  { action: 'launch-chat', icon: '🧭', title: 'Quorvane · Windows', sub: 'Chat with the local model' },
  { action: 'launch-terminal', icon: '⌨️', title: 'Quorvane · Terminal', sub: 'Run qv-terminal in a shell', page: 'terminal' },
  { action: 'launch-commands', icon: '🖥️', title: 'Quorvane · Commands', sub: 'One-shot <code>qvane run …</code> invocations', page: 'extras' },
  { action: 'launch-calendar', icon: '📅', title: 'Calendar', sub: 'Agenda, meetings, and free time', page: 'calendar' },
];

// The pages without a tile are reached through the command palette; the top bar says so
// (there, it moves nothing the Part places below it).
function paletteButton() {
  const key = paletteModifier();
  const said = `Tasks, Agents, Files, Notebook, Workflows, Provider Keys, Add-On Modules and every other page are in the command palette: press ${key}+K on any page.`;
  return `<button type="button" class="qv-palette-btn" data-action="open-palette" title="${escapeHtml(said)}" aria-label="${escapeHtml(`All pages. ${said}`)}">🔍 All pages <kbd>${key}</kbd>+<kbd>K</kbd></button>`;
}

function draw(root, { user, tier, quota, installed, market, tierFailure, quotaFailure }) {
  const name = user && typeof user.email === 'string' ? user.email : '';
  const used = Number(quota.used) || 0;
  const limit = Number(quota.limit) || 0;
  // A plan or quota that could not be fetched is said as such, never shown as an empty free plan.
  let bar;
  if (tierFailure || quotaFailure) {
    const said = tierFailure ? `Could not load your plan from VORA: ${tierFailure}` : `Could not load your quota from VORA: ${quotaFailure}`;
    bar = `<span class="qv-bar-empty qv-plan-error" role="status">${escapeHtml(said)}</span>`;
  } else if (limit > 0) bar = `<div class="qv-bar"><div class="qv-bar-fill" style="width:${Math.min(100, Math.round((used / limit) * 100))}%"></div></div>`;
  else bar = '<span class="qv-bar-empty">No quota loaded</span>';
  const label = tierFailure ? 'Plan unknown' : tierLabel(tier);
  const numbers = quotaFailure ? '' : `<span class="qv-tier-numbers">${formatNumber(used)}/${formatNumber(limit)}</span>`;
  const first = name.split(/\s+/)[0] || 'friend';
  const tiles = LAUNCH_TILES.filter((t) => !t.page || canNavigate(t.page))
    .map((t) => `<button type="button" class="qv-launch-tile" data-action="${t.action}"><span class="qv-launch-icon">${t.icon}</span>
<span class="qv-launch-title">${t.title}</span><span class="qv-launch-sub">${t.sub}</span></button>`)
    .join('');
  const settingsBtn = canNavigate('settings')
    ? '<button type="button" class="qv-iconbtn" data-action="settings" title="Settings">⚙</button>'
    : '';
  root.innerHTML = `<div class="qv-launchpad">
<header class="qv-topbar"><div class="qv-brand">🧭 Quorvane</div><div class="qv-topbar-right">${paletteButton()}
<button type="button" class="qv-user" data-action="user-menu"><span class="qv-user-name">${escapeHtml(name || 'Account')}</span><span class="qv-user-caret">▾</span></button>
${settingsBtn}</div></header>
<div class="qv-tier-row"><div class="qv-tier-badge" data-tier="${escapeHtml(tier)}"><span class="qv-tier-label">${escapeHtml(label)}</span>
${bar}${numbers}</div></div>
<main class="qv-container"><h1 class="qv-greeting">${greetingWord()}, <em>${escapeHtml(first)}</em>.</h1>
<section class="qv-launch"><div class="qv-launch-grid">${tiles}</div></section>
${toolsSection(installed, market)}
<section class="qv-recent"><h2>Recent</h2><div class="qv-recent-empty">No invocations yet — install a tool above to get started.</div></section>
</main></div>`;
}

export async function mountLaunchpad(root, props = {}) {
  const abort = new AbortController();
  loadAbort = abort;
  remembered = { root, props };
  root.innerHTML = '<div class="qv-launchpad"><div class="qv-loading">Loading your dashboard…</div></div>';

  const marketCall = invoke(COMMANDS.qv_list_marketplace_modules, { category: null, sort: 'alphabetical' }).catch((e) => {
    console.warn('[launchpad] marketplace fetch failed:', e);
    return [];
  });
  let user;
  try {
    user = await invoke(COMMANDS.qv_get_user_info, {});
  } catch (e) {
    user = e;
  }
  if (abort.signal.aborted) return;
  if (isAuthError(user)) {
    if (typeof props.onNeedsLogin === 'function') props.onNeedsLogin();
    return;
  }
  const [tierR, quotaR, installedR, marketR] = await Promise.all([
    settle(invoke(COMMANDS.qv_refresh_tier, {})),
    settle(invoke(COMMANDS.qv_get_quota, {})),
    settle(invoke(COMMANDS.qv_list_installed_modules, {})),
    settle(marketCall),
  ]);
  if (abort.signal.aborted) return;

  const tier = tierR.ok && tierR.v && tierR.v.tier ? tierR.v.tier : 'free';
  const quota = quotaR.ok && isRecord(quotaR.v) ? quotaR.v : { used: 0, limit: 0 };
  const installedAns = installedR.ok ? installedR.v : { modules: [], grouped_by_category: {} };
  const installed = (isRecord(installedAns) && Array.isArray(installedAns.modules) ? installedAns.modules : []).filter(isRecord);
  const m = marketR.ok ? marketR.v : [];
  const market = (Array.isArray(m) ? m : isRecord(m) && Array.isArray(m.modules) ? m.modules : []).filter(isRecord);
  const u = isRecord(user) && !('message' in user) ? user : null;

  const failure = (r) => (r.ok ? null : errorText(r.e) || 'no answer');
  draw(root, { user: u, tier, quota, installed, market, tierFailure: failure(tierR), quotaFailure: failure(quotaR) });
  attachDispatcher(root);
}

function attachDispatcher(root) {
  detachDispatcher();
  const handler = (ev) => onClick(ev, root);
  root.addEventListener('click', handler);
  dispatcher = { root, handler };
}

function detachDispatcher() {
  if (dispatcher) dispatcher.root.removeEventListener('click', dispatcher.handler);
  dispatcher = null;
}

function redraw() {
  const { root, props } = remembered;
  detachDispatcher();
  if (root) mountLaunchpad(root, props);
}

async function launchChat() {
  try {
    await invoke(COMMANDS.start_gateway_after_login, {});
  } catch (e) {
    console.warn('[launchpad] start_gateway_after_login failed:', e);
    // The desktop's text says why (a launcher that exited names its last error line).
    const cause = errorText(e);
    toast(`Could not start the DidiDeza gateway. Please wait a moment and try again.${cause ? ` ${cause}` : ''}`, { kind: 'error' });
    return;
  }
  toast('Opening chat…', { kind: 'info' });
  try {
    await invoke(COMMANDS.didideza_open_window, {});
  } catch (e) {
    const text = errorText(e);
    if (/too long to open/i.test(text)) {
      toast('The chat window is taking a while to open. The gateway is running — please wait a moment and try again.', { kind: 'error' });
    } else {
      toast(`Could not open chat window: ${text}`, { kind: 'error' });
    }
  }
}

async function onClick(ev, root) {
  const el = ev.target.closest('[data-action]');
  if (!el || !root.contains(el)) return;
  const card = el.closest('[data-module-id]');
  const moduleId = card ? card.dataset.moduleId : null;
  switch (el.dataset.action) {
    case 'settings':
      navigate('settings');
      break;
    case 'user-menu':
      toast('Account menu — coming soon.');
      break;
    case 'open-palette':
      openPalette();
      break;
    case 'launch-chat':
      await launchChat();
      break;
    case 'launch-terminal':
      navigate('terminal', { defaultShell: 'qv-terminal' });
      break;
    case 'launch-commands':
      navigate('extras');
      break;
    case 'launch-calendar':
      navigate('calendar');
      break;
    case 'add-tool':
      navigate('marketplace');
      break;
    case 'toggle-card': {
      if (!card) break;
      const open = card.dataset.expanded !== 'true';
      card.dataset.expanded = open ? 'true' : 'false';
      const body = card.querySelector('.qv-tool-card-body');
      if (body) body.hidden = !open;
      break;
    }
    case 'use-tool': {
      const toolName = el.dataset.toolName || undefined;
      try {
        const ans = await invoke(COMMANDS.qv_list_installed_modules, {});
        const list = isRecord(ans) && Array.isArray(ans.modules) ? ans.modules : [];
        const mod = list.find((m) => m && m.module_id === moduleId);
        if (mod) openLaunchpadRunDialog(mod, { toolName });
      } catch (e) {
        toast(`Failed to load module: ${errorText(e)}`);
      }
      break;
    }
    case 'uninstall':
      try {
        await invoke(COMMANDS.qv_uninstall_module, { moduleId });
        toast(`Removed ${moduleId}.`);
        redraw();
      } catch (e) {
        toast(`Uninstall failed: ${errorText(e)}`);
      }
      break;
    case 'install-starter':
      el.disabled = true;
      el.textContent = 'Installing…';
      try {
        await invoke(COMMANDS.qv_install_module, { moduleId });
        toast(`Installed ${moduleId}.`);
        redraw();
      } catch (e) {
        toast(`Install failed: ${errorText(e)}`);
        el.disabled = false;
        el.textContent = 'Install';
      }
      break;
    default:
      break;
  }
}

export function renderToolField(field) {
  const name = escapeHtml(field.name);
  const id = `f-${name}`;
  const label = `${escapeHtml(field.label)}${field.required ? ' *' : ''}`;
  const help = field.help ? `<p class="qv-field-help">${escapeHtml(field.help)}</p>` : '';
  const a = (k, v) => (v === undefined || v === null ? '' : ` ${k}="${escapeHtml(v)}"`);
  const req = field.required ? ' required' : '';
  const hasDefault = field.default !== undefined;
  let control;
  switch (field.type) {
    case 'textarea':
      control = `<textarea id="${id}" name="${name}"${req}${a('minlength', field.minLength)}${a('maxlength', field.maxLength)}${a('placeholder', field.placeholder)}>${hasDefault ? escapeHtml(field.default) : ''}</textarea>`;
      break;
    case 'select':
      control = `<select id="${id}" name="${name}"${req}>${(field.options || [])
        .map((o) => `<option value="${escapeHtml(o)}"${hasDefault && String(o) === String(field.default) ? ' selected' : ''}>${escapeHtml(o)}</option>`)
        .join('')}</select>`;
      break;
    case 'number':
    case 'integer':
      control = `<input type="number" id="${id}" name="${name}" step="${field.type === 'integer' ? '1' : 'any'}"${a('min', field.minimum)}${a('max', field.maximum)}${hasDefault ? a('value', field.default) : ''}${req}>`;
      break;
    case 'boolean':
      return `<div class="qv-field qv-field-bool"><input type="hidden" name="${name}" value="">
<label class="qv-checkbox-row"><input type="checkbox" id="${id}" name="${name}" value="true"${field.default === true ? ' checked' : ''}> ${escapeHtml(field.label)}</label></div>`;
    default:
      control = `<input type="text" id="${id}" name="${name}"${a('minlength', field.minLength)}${a('maxlength', field.maxLength)}${a('placeholder', field.placeholder)}${req}${hasDefault ? a('value', field.default) : ''}>`;
  }
  return `<div class="qv-field"><label for="${id}">${label}</label>${control}${help}</div>`;
}

function closeRunDialog() {
  if (runDialog) runDialog.remove();
  runDialog = null;
}

export function openLaunchpadRunDialog(mod, { toolName } = {}) {
  closeRunDialog();
  const tools = toolsOf(mod);
  if (!tools.length) {
    toast(`${mod.name} has no tools to run.`);
    return;
  }
  const tool = (toolName && tools.find((t) => t.name === toolName)) || tools[0];
  const fields = schemaToFields(tool.form_schema);
  const manifest = mod.client_manifest || {};
  const dlg = document.createElement('div');
  dlg.className = 'qv-modal';
  const inner = fields.length
    ? fields.map(renderToolField).join('')
    : `<p class="muted">${escapeHtml(tool.description || 'No inputs needed.')}</p>`;
  dlg.innerHTML = `<div class="qv-modal-backdrop" data-action="modal-close"></div>
<div class="qv-modal-panel" role="dialog" aria-modal="true">
<header class="qv-modal-header"><h2 class="qv-modal-title">${escapeHtml(mod.name)} · ${escapeHtml(tool.name)}</h2>
<button type="button" class="qv-modal-help-btn" data-action="module-help" data-module-id="${escapeHtml(mod.module_id)}" aria-label="Help for ${escapeHtml(mod.name)}" title="Show usage help">❔ Help</button>
<button type="button" class="qv-iconbtn" title="Close" data-action="modal-close">×</button></header>
<p class="qv-modal-desc">${escapeHtml(tool.description)}</p>
${manifest.instructions ? `<details class="qv-tool-instructions"><summary>How to use ${escapeHtml(mod.name)}</summary><div class="qv-tool-instructions-text">${escapeHtml(manifest.instructions)}</div></details>` : ''}
<form class="qv-modal-form" data-module="${escapeHtml(mod.module_id)}" data-tool="${escapeHtml(tool.name)}">${inner}
<div class="qv-modal-footer"><button type="button" data-action="modal-close">Cancel</button><button type="submit" class="qv-primary">Run</button></div></form>
<div class="qv-modal-result" hidden></div></div>`;
  const form = dlg.querySelector('form');
  const box = dlg.querySelector('.qv-modal-result');
  dlg.addEventListener('click', (ev) => {
    const el = ev.target.closest('[data-action]');
    if (!el || !dlg.contains(el)) return;
    if (el.dataset.action === 'modal-close') closeRunDialog();
    else if (el.dataset.action === 'module-help') {
      ev.stopPropagation();
      openModuleHelp(mod.module_id, {
        name: mod.name,
        icon: mod.icon || manifest.icon || '❔',
        version: mod.version || manifest.version || '?',
      });
    }
  });
  form.addEventListener('submit', async (ev) => {
    ev.preventDefault();
    if (!form.checkValidity()) {
      form.reportValidity();
      return;
    }
    const { inputs, broken } = collectFormInputs(form, fields);
    box.hidden = false;
    box.classList.remove('qv-modal-result-error');
    if (broken.length) {
      box.textContent = `Invalid number: ${broken.map((f) => f.label).join(', ')}. Use a numeric value (e.g. 42, 3.14).`;
      return;
    }
    box.textContent = 'Running…';
    try {
      const ans = await invoke(COMMANDS.qv_run_module, { moduleId: mod.module_id, tool: tool.name, inputs, surface: DESKTOP_SURFACE });
      const output = outputText(ans ? ans.outputs : undefined);
      box.textContent = stripCodeFence(output) || output || '(no output)';
      box.dataset.rawOutput = output;
    } catch (e) {
      const d = describeModuleError(e, { actions: { signIn: { label: 'Sign in', callback: () => navigate('login') } } });
      box.classList.add('qv-modal-result-error');
      box.dataset.rawError = d.raw;
      let html = `<div class="qv-modal-result-headline">${escapeHtml(d.headline)}</div>`;
      if (d.detail && d.detail !== d.headline) {
        html += `<details><summary>Show details</summary><pre>${escapeHtml(d.detail)}</pre></details>`;
      }
      box.innerHTML = html;
      if (d.action && typeof d.action.callback === 'function') {
        const btn = document.createElement('button');
        btn.type = 'button';
        btn.className = 'qv-link qv-modal-action';
        btn.textContent = d.action.label;
        btn.addEventListener('click', () => {
          closeRunDialog();
          d.action.callback();
        });
        box.appendChild(btn);
      }
    }
  });
  document.body.appendChild(dlg);
  runDialog = dlg;
  return dlg;
}

export function unmountLaunchpad() {
  if (loadAbort) loadAbort.abort();
  loadAbort = null;
  closeRunDialog();
  detachDispatcher();
  remembered = { root: null, props: null };
}

export const launchpadPage = { mount: mountLaunchpad, unmount: unmountLaunchpad, requiresAuth: true };

export const pages = { dashboard: launchpadPage, 'dashboard-launchpad': launchpadPage };
