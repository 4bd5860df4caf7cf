// The Add-on modules page: the built-in table of optional local modules, their install state
// from the module client, install from the download site, the voice model and each module's help.
import { escapeHtml } from '../lib/escape.js';
import { errorText } from '../lib/errors.js';
import { MODULES_DOWNLOAD_ORIGIN } from '../lib/constants.js';
import { openModuleHelp } from '../lib/module_help.js';
import {
  checkVoiceModel, ensureVoiceModel, initModuleRuntime, installModuleFromUrl, isModuleInstalled, voiceModelNotice,
} from '../lib/modules_runtime.js';
import { toast } from '../lib/toast.js';

const download = (file) => `${MODULES_DOWNLOAD_ORIGIN}/downloads/${file}`;
const TRANSLATE_TEXT = 'Translate text or web pages between 100+ languages. Drop-in tool for VORA chat.';

function row(id, icon, name, version, status, hookLocation, tags, description, file) {
  return {
    id,
    icon,
    name,
    description,
    publisher: 'Quorvane',
    version,
    status,
    downloadUrl: status === 'available' ? download(file || `quorvane-${id}-${version}.tar.gz`) : null,
    hookLocation,
    tags,
  };
}

export const ADDON_MODULES = [
  row('voice', '🎙', 'Voice for Quorvane', '0.1.8', 'available', 'dashboard', ['voice', 'input'],
    'Speak instead of typing: transcripts land in any chat surface, with per-transcript diagnostics and a small, fast speech model. Works on the dashboard, the terminal, full screen and the gateway overlay.'),
  row('translate', '🌍', 'Translation for Quorvane', '0.1.0', 'available', 'chat', ['translate', 'language', 'ai'], TRANSLATE_TEXT),
  row('firecrawl', '🔥', 'FireCrawl for Quorvane', '0.1.0', 'available', 'settings', ['web', 'data'],
    'Scrape a web address into clean markdown, crawl a site or search the web through a local proxy on 127.0.0.1 with rate limiting. Your own key for the service stays in the system key store.'),
  row('leadgen', '🎯', 'Lead Generator for Quorvane', '0.1.0', 'available', 'settings', ['business', 'leads'],
    'Find and enrich prospects for your business from public sources, scored and ready to export to your sales tools.'),
  row('translation', '🌐', 'Translation for Quorvane', '0.1.0', 'coming_soon', null, ['language'], TRANSLATE_TEXT),
  row('pdf', '📕', 'PDF & Document Parser', '0.1.0', 'available', 'chat', ['files', 'docs', 'ai'],
    'Pull text, tables and structure out of PDFs and office documents so VORA can summarise, search and answer questions about them.',
    'quorvane-pdf-0.1.0-r2.tar.gz'),
  row('youtube', '🎥', 'YouTube Transcript', '0.1.0', 'available', 'chat', ['video', 'transcript', 'ai'],
    'Fetch the transcript of a video by its address and hand it to VORA for summaries, notes or quotes.'),
  row('email', '📧', 'Email Writer', '0.1.0', 'available', 'chat', ['writing', 'business', 'ai'],
    'Draft, reply to and polish e-mails in your own tone, from a few words or a pasted thread.'),
  row('crm', '🔗', 'CRM Sync', '0.1.0', 'available', 'Extras', ['business', 'integration'],
    'Push enriched contacts and lead status to HubSpot, Pipedrive, Notion, and other CRMs.'),
  row('localfiles', '🔍', 'Local File Search', '0.1.0', 'coming_soon', null, ['files', 'search'],
    'Search the contents of the files on this computer by meaning, not just by name, without uploading them.'),
  row('tts', '🔊', 'Text-to-Speech', '0.2.0', 'available', 'Extras', ['voice', 'output'],
    "Have answers read aloud, with an offline voice engine on this computer or VORA's cloud voices."),
  row('ocr', '📸', 'Local OCR', '0.1.0', 'available', 'Files', ['vision', 'files'],
    'Extract text from any image (PNG/JPG/WebP/GIF/BMP, up to 8 MB). Routes through your VORA vision tool — your images stay in your VORA tenant. Perfect for receipts, whiteboards, screenshots, scanned docs.'),
  row('calendar', '📅', 'Quorvane Calendar', '0.1.0', 'available', 'Productivity', ['productivity'],
    'An account calendar with repeating events, reminders, categories, free-time search and .ics import.'),
  row('github', '🐙', 'GitHub Helper', '0.1.0', 'coming_soon', null, ['developer', 'code'],
    'Review pull requests, explain diffs and draft issues and release notes from your repositories.'),
  row('sql', '🗄', 'SQL Buddy', '0.1.0', 'coming_soon', null, ['developer', 'data'],
    'Connect to Postgres, MySQL, or SQLite. Ask questions about your data in plain English.'),
  row('abtest', '🧪', 'A/B Test Designer', '0.1.0', 'coming_soon', null, ['business', 'analytics'],
    'Plan experiments with sample sizes and run times, and read the results with confidence intervals.'),
];

const BADGES = { installed: 'Installed', available: 'Available', coming_soon: 'Coming Soon' };

let view = null; // { root, props, unmounted, listeners, generation }
// Voice status per module id: the pending or settled check, shared by concurrent drawings.
const voiceStatus = new Map();

function voiceCheck() {
  if (!voiceStatus.has('voice')) voiceStatus.set('voice', checkVoiceModel());
  return voiceStatus.get('voice');
}

export function shownState(r) {
  if (r.status === 'coming_soon') return { state: 'coming_soon' };
  return isModuleInstalled(r.id) ? { state: 'installed', installedVersion: r.version } : { state: 'available' };
}

function hostOf(url) {
  try {
    return new URL(url).host;
  } catch {
    return url;
  }
}

function cardHtml(r, s) {
  const e = escapeHtml;
  let pill = '';
  if (s.modelState === 'needs_model') {
    pill = '<span class="modules-pill modules-pill-warn" title="Run qv_voice_check after the model is downloaded.">whisper model missing</span>';
  } else if (s.modelState === 'ready') {
    pill = '<span class="modules-pill modules-pill-ok" title="Whisper model is loaded and ready.">whisper ready</span>';
  }
  const actions = [];
  if (s.state === 'installed') {
    actions.push(`<button type="button" class="modules-btn" data-action="open" data-hook-location="${e(r.hookLocation || 'settings')}">Open</button>`);
    if (s.modelState === 'needs_model') {
      actions.push('<button type="button" class="modules-btn" data-action="download-model" title="Download the whisper model (~141 MB) so voice transcription works.">Download model</button>');
    }
  } else if (s.state === 'available') {
    actions.push('<button type="button" class="modules-btn modules-btn-primary" data-action="install">Install</button>');
  } else {
    actions.push('<button type="button" class="modules-btn" disabled title="This module is in development." aria-label="Coming soon — this module is in development">Coming Soon</button>');
  }
  actions.push(`<button type="button" class="modules-help-btn" data-action="help" aria-label="Help for ${e(r.name)}" title="Show usage help (Terminal, Chat, Windows UI)">❔ Help</button>`);
  const tags = r.tags.map((t) => `<span class="modules-tag">${e(t)}</span>`).join('');
  return `<article class="modules-card modules-card-${e(s.state)}" data-module-id="${e(r.id)}" data-status="${e(s.state)}">
<div class="modules-card-head"><span class="modules-icon" aria-hidden="true">${e(r.icon)}</span>
<div class="modules-card-title"><span class="modules-card-name">${e(r.name)}</span><span class="modules-card-publisher">by ${e(r.publisher)}</span></div>
<span class="modules-status modules-status-${e(s.state)}">${BADGES[s.state]}</span></div>
<p class="modules-card-desc">${e(r.description)}</p>${pill}
<div class="modules-card-meta"><span class="modules-version">v${e(s.installedVersion || r.version)}</span>${tags}</div>
<div class="modules-card-actions">${actions.join('')}</div></article>`;
}

function live(v) {
  return v && view === v && !v.unmounted;
}

function openLocation(v, location) {
  const p = v.props;
  if (location === 'dashboard') {
    if (typeof p.onBackToDashboard === 'function') p.onBackToDashboard();
  } else if (typeof p.onOpenSettings === 'function') {
    p.onOpenSettings();
  } else if (typeof p.onBackToDashboard === 'function') {
    p.onBackToDashboard();
  }
}

async function install(v, r, btn) {
  const before = btn.textContent;
  btn.disabled = true;
  btn.textContent = 'Installing…';
  if (isModuleInstalled(r.id)) {
    btn.textContent = 'Installed';
    toast(`Module "${r.id}" is already installed.`, { kind: 'info' });
    if (r.hookLocation) setTimeout(() => live(v) && openLocation(v, r.hookLocation), 250);
    return;
  }
  btn.textContent = 'Downloading…';
  try {
    await installModuleFromUrl(r.id, r.downloadUrl);
    toast(`Module "${r.id}" installed from ${hostOf(r.downloadUrl)}`, { kind: 'success' });
  } catch (e) {
    toast(`Module "${r.id}" install failed: ${errorText(e)}`, { kind: 'error', duration: 8000 });
    btn.textContent = before;
    btn.disabled = false;
  }
}

async function downloadModel(v, btn) {
  const before = 'Download model';
  btn.disabled = true;
  btn.textContent = 'Downloading…';
  try {
    const result = await ensureVoiceModel((text) => {
      const t = String(text);
      btn.textContent = t.startsWith('Downloading') ? 'Downloading (~75 MB)…' : t;
    });
    if (result && result.ok) {
      toast('Whisper model downloaded — voice is ready.', { kind: 'success' });
      voiceStatus.delete('voice');
    } else {
      const notice = voiceModelNotice(result) || {
        title: 'Whisper model download failed',
        body: (result && result.message) || 'Unknown error',
        kind: 'error',
        actionLabel: 'Retry download',
      };
      toast(`${notice.title}: ${notice.body}`, {
        kind: notice.kind,
        duration: 12000,
        actionLabel: notice.actionLabel,
        action: () => {
          if (notice.actionLabel === 'Open Settings → Modules') {
            if (typeof v.props.onOpenSettings === 'function') v.props.onOpenSettings();
          } else if (live(v)) {
            downloadModel(v, btn);
          }
        },
      });
    }
  } catch (e) {
    toast(`Model download failed: ${errorText(e)}`, { kind: 'error', duration: 12000 });
  } finally {
    btn.textContent = before;
    btn.disabled = false;
    if (live(v)) draw(v);
  }
}

function onAction(v, r, btn) {
  switch (btn.dataset.action) {
    case 'open':
      openLocation(v, btn.dataset.hookLocation);
      break;
    case 'install':
      install(v, r, btn);
      break;
    case 'download-model':
      downloadModel(v, btn);
      break;
    case 'help':
      openModuleHelp(r.id);
      break;
    default:
      break;
  }
}

async function draw(v) {
  const grid = v.root.querySelector('#modules-grid');
  if (!grid) return;
  const generation = ++v.generation;
  try {
    await initModuleRuntime();
  } catch (e) {
    console.warn('[modules] initModuleRuntime failed:', e);
  }
  if (!live(v) || generation !== v.generation) return;
  const states = ADDON_MODULES.map((r) => ({ r, s: shownState(r) }));
  const voice = states.find((x) => x.r.id === 'voice' && x.s.state === 'installed');
  if (voice) {
    const status = await voiceCheck();
    voice.s.modelState = status && status.model_loaded ? 'ready' : 'needs_model';
  }
  // A later drawing (after an install event) owns the grid; this one is out of date.
  if (!live(v) || generation !== v.generation) return;
  grid.innerHTML = states.map(({ r, s }) => cardHtml(r, s)).join('');
  grid.querySelectorAll('.modules-card').forEach((card, i) => {
    const r = states[i].r;
    card.querySelectorAll('button[data-action]:not([disabled])').forEach((btn) => {
      btn.addEventListener('click', () => onAction(v, r, btn));
    });
  });
}

export async function mountModules(root, props = {}) {
  if (view) unmountModules();
  const v = { root, props: props || {}, unmounted: false, listeners: [], generation: 0 };
  view = v;
  root.innerHTML = `<section class="page page-modules" aria-label="Add-On Modules catalog">
<header class="modules-header"><button type="button" id="modules-back" class="back-btn" aria-label="Back to dashboard">←</button>
<div><h1 class="modules-title">🧩 Add-On Modules</h1><p class="modules-subtitle">Extend Quorvane with optional sidecar add-ons</p></div></header>
<p class="modules-intro">Modules run in their own processes and plug into QV through well-defined UI hooks. Install one to activate its hooks anywhere in the app — voice, OCR, web search, and more.</p>
<div id="modules-grid" class="modules-grid"><div class="modules-loading">Loading modules…</div></div>
<footer class="modules-footer">Manage installed modules under <strong>Settings → Modules</strong>. Uninstall from there to remove a module's files.</footer>
</section>`;
  root.querySelector('#modules-back').addEventListener('click', () => {
    if (typeof v.props.onBackToDashboard === 'function') v.props.onBackToDashboard();
  });
  for (const name of ['qv:module-installed', 'qv:module-uninstalled']) {
    const fn = () => {
      voiceStatus.delete('voice');
      if (live(v)) draw(v);
    };
    window.addEventListener(name, fn);
    v.listeners.push([name, fn]);
  }
  await draw(v);
}

export function unmountModules() {
  const v = view;
  if (!v) return;
  v.unmounted = true;
  for (const [name, fn] of v.listeners) window.removeEventListener(name, fn);
  v.listeners = [];
  view = null;
}

export const modulesPage = {
  mount: mountModules,
  unmount: unmountModules,
  label: 'Add-On Modules',
  icon: '🧩',
  requiresAuth: true,
};

export const pages = { modules: modulesPage };
