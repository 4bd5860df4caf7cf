// The Marketplace page: the cloud's module catalogue by category and sort order, with install
// and uninstall in the user's account. Offline answers come from the shipped catalogue.
import { invoke } from '../lib/bridge.js';
import { COMMANDS } from 'qv:commands';
import { escapeHtml } from '../lib/escape.js';
import { errorText } from '../lib/errors.js';
import { countText } from '../lib/format.js';
import { toast } from '../lib/toast.js';
import { looksLikeUrl, safeImageUrl } from '../lib/urls.js';

export const SORTS = [
  ['top_rated', 'Top Rated'],
  ['recent', 'Recently Added'],
  ['alphabetical', 'A → Z'],
];

const isRecord = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);
const present = (v) => v !== undefined && v !== null;
// A usable text: a non-empty string, or a number written out.
const text = (v) => (typeof v === 'string' && v !== '' ? v : typeof v === 'number' && Number.isFinite(v) ? String(v) : null);
const first = (...vs) => {
  for (const v of vs) {
    const t = text(v);
    if (t !== null) return t;
  }
  return null;
};

let state = null;

function freshState(root, props) {
  return {
    root,
    props: props || {},
    categories: [],
    modules: [],
    installedIds: new Set(),
    activeCategory: null,
    activeSort: 'top_rated',
    busy: false,
    unmounted: false,
    bundledNotice: null,
    loadSeq: 0,
    onClick: null,
    onIconError: null,
  };
}

export function readEntry(raw, installedIds) {
  const m = isRecord(raw) ? raw : {};
  const id = first(m.module_id, m.id) || '';
  const installed = m.installed === true || installedIds.has(id);
  const manifest = isRecord(m.client_manifest) ? m.client_manifest : {};
  const tools = Array.isArray(manifest.tools)
    ? manifest.tools.filter(isRecord).map((t) => ({ name: first(t.name) || '', description: first(t.description) || '' }))
    : [];
  const rating = present(m.rating) ? m.rating : m.avg_rating;
  const installs = present(m.download_count) ? m.download_count : m.installs;
  return {
    id,
    name: first(m.name, m.title) || id,
    description: first(m.description, m.summary) || '',
    installed,
    publisher: first(m.publisher, m.author) || 'Unknown',
    version: (installed && first(m.installed_version)) || first(m.version) || '',
    category: first(m.category) || (Array.isArray(m.categories) ? first(m.categories[0]) : null) || '',
    rating: typeof rating === 'number' && Number.isFinite(rating) ? rating : null,
    installs: typeof installs === 'number' && Number.isFinite(installs) ? installs : null,
    icon: first(m.icon) || '🧩',
    tags: Array.isArray(m.tags) ? m.tags.map((t) => text(t)).filter((t) => t !== null) : [],
    subtitle: first(m.subtitle) || '',
    tools,
    instructions: first(manifest.instructions) || '',
  };
}

export function readCategory(raw) {
  const c = isRecord(raw) ? raw : {};
  return {
    id: first(c.id, c.slug, c.name),
    name: first(c.name, c.id, c.slug) || 'Unknown',
    count: c.count,
  };
}

// Whole stars, one half when the fraction is at least .5, empty stars for the rest of five.
export function stars(r) {
  const v = Math.min(5, Math.max(0, Number(r) || 0));
  const full = Math.floor(v);
  const half = v - full >= 0.5 ? 1 : 0;
  return '★'.repeat(full) + '½'.repeat(half) + '☆'.repeat(5 - full - half);
}

function listOf(ans, keys) {
  if (Array.isArray(ans)) return ans;
  if (!isRecord(ans)) return [];
  for (const k of keys) if (Array.isArray(ans[k])) return ans[k];
  return [];
}

// The icon as text, or as an image when the catalogue gives a safe image address.
function iconHtml(icon) {
  if (!looksLikeUrl(icon)) return escapeHtml(icon);
  const src = safeImageUrl(icon);
  return src ? `<img class="qv-mkt-icon-img" src="${escapeHtml(src)}" alt="">` : '🧩';
}

function cardHtml(m) {
  const e = escapeHtml;
  const n = m.tools.length;
  const by = `by ${e(m.publisher)}${m.version ? ` · v${e(m.version)}` : ''}`;
  const meta = [];
  if (m.rating !== null) {
    meta.push(`<span class="qv-mkt-rating" title="${e(String(m.rating))}">${stars(m.rating)} ${e(m.rating.toFixed(1))}</span>`);
  }
  if (m.installs !== null) meta.push(`<span class="qv-mkt-installs">${e(String(m.installs))} installs</span>`);
  const tags = m.tags.slice(0, 4).map((t) => `<span class="qv-mkt-tag">${e(t)}</span>`).join('');
  const tools = n
    ? `<ul class="qv-mkt-tools">${m.tools.map((t) => `<li class="qv-mkt-tool"><span class="qv-mkt-tool-name">${e(t.name)}</span> <span class="qv-mkt-tool-desc">${e(t.description)}</span></li>`).join('')}</ul>`
    : '';
  const howTo = m.instructions
    ? `<details class="qv-mkt-howto"><summary>How to use ${e(m.name)}</summary><div class="qv-mkt-instructions">${e(m.instructions)}</div></details>`
    : '';
  const action = m.installed
    ? '<button type="button" class="qv-mkt-action qv-mkt-installed" data-action="uninstall">Installed ✓</button>'
    : '<button type="button" class="qv-mkt-action qv-mkt-install" data-action="install">Install</button>';
  return `<article class="modules-card modules-card-available qv-mkt-card qv-tool-card" data-id="${e(m.id)}" data-expanded="false">
<button type="button" class="qv-mkt-card-head" data-action="toggle-mkt-card"><span class="qv-mkt-icon">${iconHtml(m.icon)}</span>
<span class="qv-mkt-head-text"><span class="qv-mkt-name">${e(m.name)}</span>${m.subtitle ? `<span class="qv-mkt-subtitle">${e(m.subtitle)}</span>` : ''}
<span class="qv-mkt-desc">${e(m.description)}</span><span class="qv-mkt-toolcount">${countText(n, 'tool')}</span></span>
<span class="qv-mkt-caret" aria-hidden="true">▾</span></button>
<div class="qv-mkt-card-body" hidden><div class="qv-mkt-by">${by}</div>${m.category ? `<div class="qv-mkt-category">${e(m.category)}</div>` : ''}
${meta.length ? `<div class="qv-mkt-meta">${meta.join(' ')}</div>` : ''}${tags ? `<div class="qv-mkt-tags">${tags}</div>` : ''}${tools}${howTo}
<div class="qv-mkt-actions">${action}</div></div></article>`;
}

function resultsHtml(s) {
  if (!s.modules.length) {
    return '<div class="qv-mkt-empty"><div class="qv-mkt-empty-icon">🪹</div><p>No modules match your selection.</p><p class="qv-mkt-empty-hint">Try a different category or sort.</p></div>';
  }
  return `<div class="qv-mkt-grid">${s.modules.map((raw) => cardHtml(readEntry(raw, s.installedIds))).join('')}</div>`;
}

function toolbarHtml(s) {
  const buttons = SORTS.map(([id, label]) => `<button type="button" class="qv-mkt-sort${s.activeSort === id ? ' active' : ''}" data-action="set-sort" data-sort="${id}">${escapeHtml(label)}</button>`).join('');
  return `<span class="qv-mkt-sort-label">Sort:</span>${buttons}`;
}

function sidebarHtml(s) {
  const btn = (id, name, count, all = false) => {
    const active = all ? !s.activeCategory : !!id && s.activeCategory === id;
    return `<li><button type="button" class="qv-mkt-cat${active ? ' active' : ''}" data-action="set-category" data-category="${escapeHtml(id || '')}"><span class="qv-mkt-cat-name">${escapeHtml(name)}</span>${
      present(count) ? `<span class="qv-mkt-cat-count">${escapeHtml(String(count))}</span>` : ''
    }</button></li>`;
  };
  const items = [btn('', 'All', undefined, true), ...s.categories.map((c) => btn(c.id || '', c.name, c.count))].join('');
  return `<h3>Categories</h3><ul class="qv-mkt-cats">${items}</ul>`;
}

function pageHtml(s) {
  const notice = s.bundledNotice
    ? `<div id="qv-mkt-notice" class="qv-mkt-notice" role="status"><span>⚠️ ${escapeHtml(s.bundledNotice)}</span><button type="button" class="qv-mkt-notice-close" data-action="dismiss-notice" aria-label="Dismiss">×</button></div>`
    : '';
  return `<div class="qv-mkt-page">
<header class="qv-page-header"><button type="button" class="qv-back-btn" data-action="back">← Back</button>
<div><h1>Marketplace</h1><p class="qv-page-sub">Browse and install modules from the VORA catalog.</p></div></header>
${notice}<div class="qv-mkt-layout"><aside class="qv-mkt-sidebar">${sidebarHtml(s)}</aside>
<section class="qv-mkt-main"><div class="qv-mkt-toolbar">${toolbarHtml(s)}</div><div id="qv-mkt-results">${resultsHtml(s)}</div></section></div></div>`;
}

function render(s) {
  s.root.innerHTML = pageHtml(s);
}

function redrawResults(s) {
  const results = s.root.querySelector('#qv-mkt-results');
  const toolbar = s.root.querySelector('.qv-mkt-toolbar');
  if (results) results.innerHTML = resultsHtml(s);
  if (toolbar) toolbar.innerHTML = toolbarHtml(s);
}

async function load(s, { skipCategories = false, skipInstalled = false } = {}) {
  const seq = ++s.loadSeq;
  const results = s.root.querySelector('#qv-mkt-results');
  if (results) results.innerHTML = '<div class="qv-mkt-loading">Loading…</div>';
  const jobs = [];
  let categories = s.categories;
  let installedIds = s.installedIds;
  if (!skipCategories) {
    jobs.push(invoke(COMMANDS.qv_list_categories, {}).then(
      (ans) => {
        categories = listOf(ans, ['categories']).map(readCategory);
      },
      (e) => {
        console.warn('[marketplace] categories failed:', e);
        categories = [];
      },
    ));
  }
  if (!skipInstalled) {
    jobs.push(invoke(COMMANDS.qv_list_installed_modules, {}).then(
      (ans) => {
        installedIds = new Set(listOf(ans, ['modules', 'installed']).map((m) => (isRecord(m) ? first(m.module_id, m.id) : null)).filter(Boolean));
      },
      (e) => {
        console.warn('[marketplace] installed failed:', e);
        installedIds = new Set();
      },
    ));
  }
  let modules = [];
  let notice = null;
  let failure = null;
  jobs.push(invoke(COMMANDS.qv_list_marketplace_modules, { category: s.activeCategory || null, sort: s.activeSort }).then(
    (ans) => {
      modules = listOf(ans, ['modules', 'items']);
      if (isRecord(ans) && ans.source === 'bundled' && first(ans.message)) notice = ans.message;
    },
    (e) => {
      failure = e;
    },
  ));
  await Promise.all(jobs);
  // A newer load (another click) or leaving the page makes this answer stale.
  if (s.unmounted || state !== s || seq !== s.loadSeq) return;
  s.categories = categories;
  s.installedIds = installedIds;
  s.modules = modules;
  s.bundledNotice = notice;
  if (failure !== null) toast(`Marketplace load failed: ${errorText(failure)}`, { kind: 'error' });
  render(s);
}

async function change(s, id, install, btn) {
  if (s.busy || !id) return;
  s.busy = true;
  const before = btn ? btn.textContent : '';
  if (btn) {
    btn.disabled = true;
    btn.textContent = install ? 'Installing…' : 'Uninstalling…';
  }
  try {
    await invoke(install ? COMMANDS.qv_install_module : COMMANDS.qv_uninstall_module, { moduleId: id });
    if (install) s.installedIds.add(id);
    else s.installedIds.delete(id);
    toast(install ? `Installed ${id}.` : `Uninstalled ${id}.`, { kind: 'success' });
    if (!s.unmounted) redrawResults(s);
  } catch (e) {
    toast(`${install ? 'Install' : 'Uninstall'} failed: ${errorText(e)}`, { kind: 'error' });
    if (btn) {
      btn.disabled = false;
      btn.textContent = before;
    }
  } finally {
    s.busy = false;
  }
}

function onClick(s, ev) {
  const el = ev.target instanceof Element ? ev.target.closest('[data-action]') : null;
  if (!el || !s.root.contains(el)) return;
  const card = el.closest('.qv-mkt-card');
  const id = card ? card.dataset.id : null;
  switch (el.dataset.action) {
    case 'back':
      if (typeof s.props.onBackToDashboard === 'function') s.props.onBackToDashboard();
      break;
    case 'set-category':
      s.activeCategory = el.dataset.category || null;
      load(s, { skipCategories: true });
      break;
    case 'set-sort':
      s.activeSort = el.dataset.sort;
      load(s, { skipCategories: true, skipInstalled: true });
      break;
    case 'install':
      change(s, id, true, el);
      break;
    case 'uninstall':
      change(s, id, false, el);
      break;
    case 'dismiss-notice':
      s.bundledNotice = null;
      s.root.querySelector('#qv-mkt-notice')?.remove();
      break;
    case 'toggle-mkt-card': {
      if (!card) break;
      const open = card.dataset.expanded !== 'true';
      card.dataset.expanded = open ? 'true' : 'false';
      const body = card.querySelector('.qv-mkt-card-body');
      if (body) body.hidden = !open;
      break;
    }
    default:
      break;
  }
}

export async function mountMarketplace(root, props = {}) {
  if (state) unmountMarketplace();
  const s = freshState(root, props);
  state = s;
  render(s);
  s.onClick = (ev) => onClick(s, ev);
  root.addEventListener('click', s.onClick);
  // An icon address that does not load (or that the page's policy blocks) falls back to the emoji.
  s.onIconError = (ev) => {
    const img = ev.target;
    if (img instanceof HTMLImageElement && img.classList.contains('qv-mkt-icon-img')) img.replaceWith('🧩');
  };
  root.addEventListener('error', s.onIconError, true);
  await load(s);
}

export function unmountMarketplace() {
  const s = state;
  if (!s) return;
  s.unmounted = true;
  if (s.onClick) s.root.removeEventListener('click', s.onClick);
  if (s.onIconError) s.root.removeEventListener('error', s.onIconError, true);
  state = null;
}

export const marketplacePage = {
  mount: mountMarketplace,
  unmount: unmountMarketplace,
  requiresAuth: true,
};

export const pages = { marketplace: marketplacePage };
