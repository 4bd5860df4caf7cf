// The settings page: account, memory files, about and updates, mobile pairing, voice
// diagnostics, local modules and signing out. Each section fills its own slot.
import { invoke } from '../lib/bridge.js';
import { COMMANDS } from 'qv:commands';
import { escapeHtml } from '../lib/escape.js';
import { errorText } from '../lib/errors.js';
import { loginEndpoint } from '../lib/host.js';
import { formatDateTime, formatTime, toDate } from '../lib/format.js';
import { bounceIfAuthError, toast } from '../lib/toast.js';
import { SHELL_OPERATIONS } from '../lib/shell_operations.js';
import { UPDATES_MARKUP, unwireUpdates, wireUpdates } from '../lib/updates.js';
import { showFatal } from '../app/boot.js';
import { MOBILE_PAIRING_PANEL, panelMount } from '../app/panels.js';

// Voice diagnostics are asked once per web view unless the user re-checks.
let voiceCache = null;

export function _dropVoiceCache() {
  voiceCache = null;
}

export function sizeLabel(n) {
  if (n === null || n === undefined || typeof n !== 'number' || !Number.isFinite(n)) return '—';
  if (n < 1024) return `${n} B`;
  if (n < 1048576) return `${(n / 1024).toFixed(1)} KB`;
  return `${(n / 1048576).toFixed(1)} MB`;
}

export function dateTimeLabel(text) {
  if (text === null || text === undefined || text === '') return '—';
  if (!toDate(text)) return String(text);
  const s = formatDateTime(text, {
    locale: 'en-US', month: 'short', day: 'numeric', year: 'numeric', hour: '2-digit', minute: '2-digit', hour12: false, timeZone: 'UTC',
  });
  return `${s} UTC`;
}

const PLANS = { free: 'Free', pro: 'Pro', pro_plus: 'Pro Plus', team: 'Team', enterprise: 'Enterprise' };

export function planLabel(code) {
  if (code === null || code === undefined || code === '') return 'Unknown';
  return PLANS[code] || String(code);
}

const errorBox = (text) => `<div class="error">${escapeHtml(text)}</div>`;
const row = (label, valueHtml) => `<div class="settings-label">${escapeHtml(label)}</div><div class="settings-value">${valueHtml}</div>`;

const SECTIONS = [
  ['Account', '', 'account-slot', 'Loading account…'],
  ['Memory', "<p class=\"muted\">These are the agent's notes and context files. You can read and edit them here; changes save to <code>~/.didideza/workspace/</code>.</p>", 'memory-slot', 'Loading files…'],
  ['About', '', 'about-slot', null],
  ['Mobile pairing', '<p class="muted">Connect your phone to this desktop. Once paired, the Quorvane mobile app can run chat, view sessions, invoke modules, and drop files into a folder you choose here. Pairing happens automatically when both devices are signed into the same VORA account.</p>', 'mobile-pairing-slot', 'Loading…'],
  ['Voice (Windows)', "<p class=\"muted\">QV's voice input uses Windows Speech Recognition on Windows 11 24H2+ for fast, accurate streaming dictation. The installer sets up the speech recognition language data automatically. Use this panel to verify everything is working, or to check for Microsoft KB updates that improve voice quality.</p>", 'voice-slot', 'Checking voice setup…'],
  ['Modules', '<p class="muted">Optional add-ons that extend Quorvane. Each module runs in its own sidecar process; installing one here activates its UI hooks (e.g. the 🎙 Voice button in the toolbar).</p>', 'modules-slot', 'Loading modules…'],
];

function appVersion() {
  return typeof window.__APP_VERSION__ === 'string' ? window.__APP_VERSION__ : 'dev';
}

function aboutHtml() {
  const provider = window.location.origin === 'null' ? '—' : loginEndpoint();
  return `<div class="settings-grid">${row('App version', `<code>${escapeHtml(appVersion())}</code>`)}${row('VORA provider', `<code>${escapeHtml(provider)}</code>`)}</div>
<button type="button" class="link-button" id="open-data-folder">📁 Open data folder</button>
${UPDATES_MARKUP}`;
}

function layout() {
  const sections = SECTIONS.map(([title, intro, slot, placeholder]) => {
    const body = placeholder === null ? aboutHtml() : `<p class="muted">${escapeHtml(placeholder)}</p>`;
    return `<section class="settings-section"><h2>${escapeHtml(title)}</h2>${intro}<div id="${slot}">${body}</div></section>`;
  }).join('');
  return `<div class="dashboard"><header class="settings-header"><button type="button" class="link-button" id="settings-back">← Back to Dashboard</button><h1>Settings</h1></header>
${sections}
<section class="settings-section signout-section"><button type="button" id="signout-btn" class="danger-button">Sign out of Quorvane</button></section></div>`;
}

export const settingsPage = {
  label: 'Settings',
  icon: null,
  requiresAuth: true,
  mount(root, props = {}) {
    const p = props || {};
    const onNeedsLogin = p.onNeedsLogin;
    const fatal = (text) => showFatal(document.getElementById('root') || root, text);
    root.innerHTML = layout();
    const slot = (id) => root.querySelector(`#${id}`);
    root.querySelector('#settings-back').addEventListener('click', () => {
      if (typeof p.onBackToDashboard === 'function') p.onBackToDashboard();
    });
    root.querySelector('#signout-btn').addEventListener('click', async () => {
      if (!window.confirm("Sign out of Quorvane? Your chat history in DidiDeza will remain, but you'll need to log in again next time.")) return;
      try {
        await invoke(COMMANDS.vora_logout, {});
        if (typeof onNeedsLogin === 'function') onNeedsLogin();
      } catch (e) {
        fatal(`Sign out failed: ${errorText(e)}`);
      }
    });
    root.querySelector('#open-data-folder').addEventListener('click', async () => {
      try {
        await invoke(COMMANDS.qv_open_data_folder, {});
      } catch (e) {
        fatal(`Could not open data folder: ${errorText(e)}`);
      }
    });
    wireUpdates(slot('about-slot'));

    loadAccount(slot('account-slot'), onNeedsLogin, fatal);
    loadMemory(slot('memory-slot'));
    loadModules(slot('modules-slot'));
    loadVoice(slot('voice-slot'));
    startPairing(slot('mobile-pairing-slot'));
  },
  unmount() {
    for (const el of document.querySelectorAll('.modal-overlay')) el.remove();
    unwireUpdates();
    const pairing = document.getElementById('mobile-pairing-slot');
    if (pairing) pairing.replaceChildren();
  },
};

async function loadAccount(slotEl, onNeedsLogin, fatal) {
  let info;
  try {
    info = await invoke(COMMANDS.qv_get_user_info, {});
  } catch (e) {
    if (bounceIfAuthError(e, onNeedsLogin)) return;
    slotEl.innerHTML = errorBox(`Could not load account: ${errorText(e)}`);
    return;
  }
  const i = info || {};
  const tier = typeof i.tier === 'string' ? i.tier : '';
  slotEl.innerHTML = `<div class="settings-grid">
${row('Email', escapeHtml(i.email || '—'))}
${row('Tier', `<span class="tier-badge tier-${escapeHtml(tier || 'free')}">${escapeHtml(planLabel(tier))}</span>`)}
${row('Provider', `<code>${escapeHtml(i.endpoint || '—')}</code>`)}
${row('Tier data', `<span class="muted">${escapeHtml(i.cache_age || '—')}</span>`)}
</div><button type="button" class="link-button" id="refresh-tier">↻ Refresh from VORA</button>`;
  const btn = slotEl.querySelector('#refresh-tier');
  btn.addEventListener('click', async () => {
    const text = btn.textContent;
    btn.disabled = true;
    btn.textContent = 'Refreshing…';
    try {
      await invoke(COMMANDS.qv_refresh_tier, {});
      await loadAccount(slotEl, onNeedsLogin, fatal);
    } catch (e) {
      if (bounceIfAuthError(e, onNeedsLogin)) return;
      fatal(`Refresh failed: ${errorText(e)}`);
    } finally {
      if (btn.isConnected) {
        btn.disabled = false;
        btn.textContent = text;
      }
    }
  });
}

async function loadMemory(slotEl) {
  let files;
  try {
    files = await invoke(COMMANDS.qv_list_memory_files, {});
  } catch (e) {
    slotEl.innerHTML = errorBox(`Could not list memory files: ${errorText(e)}`);
    return;
  }
  const list = Array.isArray(files) ? files : [];
  if (!list.length) {
    slotEl.innerHTML = `<p>No memory files yet.</p><p class="muted">They'll appear here once the workspace is populated. Click <strong>Open data folder</strong> below to open <code>~/.didideza/workspace/</code> in your file manager.</p>`;
    return;
  }
  slotEl.replaceChildren();
  const group = (title, entries) => {
    if (!entries.length) return;
    const h = document.createElement('h3');
    h.textContent = title;
    slotEl.appendChild(h);
    for (const f of entries) {
      const b = document.createElement('button');
      b.type = 'button';
      b.className = 'memory-file';
      // A core file's path is its name: it is shown once.
      const facts = [...(f.rel_path === f.name ? [] : [f.rel_path]), sizeLabel(f.size_bytes), dateTimeLabel(f.modified_at)].join(' · ');
      b.innerHTML = `<span>📄</span> <code>${escapeHtml(f.name)}</code> <span class="muted">${escapeHtml(facts)}</span> <span>→</span>`;
      b.addEventListener('click', () => openMemoryEditor(f, () => slotEl.isConnected && loadMemory(slotEl)));
      slotEl.appendChild(b);
    }
  };
  group('Core files', list.filter((f) => f.core === true));
  group('Daily notes', list.filter((f) => f.core !== true));
}

// `onSaved` runs after each save (the list shows the new size and time).
async function openMemoryEditor(file, onSaved = () => {}) {
  const overlay = document.createElement('div');
  overlay.className = 'modal-overlay';
  overlay.innerHTML = `<div class="modal modal-wide"><div class="modal-header"><h3></h3><button type="button" class="modal-close">✕</button></div>
<div class="tabs"><button type="button" class="tab active" data-tab="view">View</button><button type="button" class="tab" data-tab="edit">Edit</button></div>
<div class="tab-panel" data-panel="view"><pre class="memory-view">Loading…</pre></div>
<div class="tab-panel" data-panel="edit" hidden><textarea class="memory-edit" rows="20" spellcheck="false"></textarea>
<div class="memory-actions"><span class="memory-status"></span><button type="button" class="settings-button primary memory-save">Save</button></div></div></div>`;
  overlay.querySelector('h3').textContent = file.rel_path;
  document.body.appendChild(overlay);
  const view = overlay.querySelector('.memory-view');
  const area = overlay.querySelector('.memory-edit');
  const save = overlay.querySelector('.memory-save');
  const status = overlay.querySelector('.memory-status');
  overlay.querySelector('.modal-close').addEventListener('click', () => overlay.remove());
  for (const tab of overlay.querySelectorAll('.tab')) {
    tab.addEventListener('click', () => {
      for (const t of overlay.querySelectorAll('.tab')) t.classList.toggle('active', t === tab);
      for (const panel of overlay.querySelectorAll('.tab-panel')) panel.hidden = panel.dataset.panel !== tab.dataset.tab;
    });
  }
  save.addEventListener('click', async () => {
    const text = save.textContent;
    save.disabled = true;
    save.textContent = 'Saving…';
    status.textContent = '';
    try {
      await invoke(COMMANDS.qv_write_memory_file, { path: file.abs_path, content: area.value });
      status.textContent = `Saved ${formatTime(new Date(), { timeStyle: 'medium' })}`;
      view.textContent = area.value;
      onSaved();
    } catch (e) {
      status.textContent = `Save failed: ${errorText(e)}`;
    } finally {
      save.disabled = false;
      save.textContent = text;
    }
  });
  try {
    const content = await invoke(COMMANDS.qv_read_memory_file, { path: file.abs_path });
    const text = typeof content === 'string' ? content : '';
    view.textContent = text;
    area.value = text;
  } catch (e) {
    view.textContent = `Error: ${errorText(e)}`;
    area.value = '';
    area.disabled = true;
    save.disabled = true;
    save.textContent = "Can't save (read failed)";
  }
}

// The folder the desktop side installs modules into, as the shell resolves it (the data
// folder honours XDG_DATA_HOME), with the home folder written as "~".
async function modulesFolder() {
  const resolve = (directory, path) => invoke(SHELL_OPERATIONS.PATH_RESOLVE_DIRECTORY, path ? { directory, path } : { directory });
  try {
    const [folder, home] = await Promise.all([resolve('app_data', 'modules'), resolve('home').catch(() => null)]);
    const text = String(folder);
    const short = typeof home === 'string' && home !== '' && text.startsWith(`${home}/`) ? `~${text.slice(home.length)}` : text;
    return { html: `<code>${escapeHtml(`${short}/`)}</code>` };
  } catch {
    return { html: 'the <code>modules</code> folder of the application data folder' };
  }
}

async function loadModules(slotEl) {
  let mods;
  try {
    mods = await invoke(COMMANDS.qv_module_list, {});
  } catch (e) {
    slotEl.innerHTML = errorBox(`Could not load modules: ${errorText(e)}`);
    return;
  }
  const list = Array.isArray(mods) ? mods : [];
  if (!list.length) {
    const folder = await modulesFolder();
    slotEl.innerHTML = `<p>No modules registered yet.</p><p class="muted small">Modules live in ${folder.html}.</p>`;
    return;
  }
  slotEl.replaceChildren();
  for (const m of list) {
    const card = document.createElement('div');
    card.className = 'module-card';
    card.setAttribute('data-module-id', String(m.id ?? ''));
    card.setAttribute('data-installed', m.installed ? 'true' : 'false');
    const commands = Array.isArray(m.commands) ? m.commands.map((c) => (c && typeof c === 'object' ? c.name : c)).filter(Boolean) : [];
    const hooks = Array.isArray(m.ui_hooks) ? m.ui_hooks : [];
    const codeList = (items) => items.map((x) => `<code>${escapeHtml(x)}</code>`).join(', ');
    card.innerHTML = `<div class="module-card-head">${m.publisher_icon ? `<img class="module-icon" alt="" src="${escapeHtml(m.publisher_icon)}">` : ''}
<strong>${escapeHtml(m.name || m.id)}</strong>${m.subtitle ? ` <span class="muted">${escapeHtml(m.subtitle)}</span>` : ''}
${m.installed ? '<span class="module-status is-installed">Installed</span>' : '<span class="module-status is-available">Available</span>'}</div>
${m.description ? `<p>${escapeHtml(m.description)}</p>` : ''}
<div class="muted">Version ${escapeHtml(m.version || '—')}${m.author ? ` · by ${escapeHtml(m.author)}` : ''}</div>
${commands.length ? `<div>Commands ${codeList(commands)}</div>` : ''}${hooks.length ? `<div>UI hooks ${codeList(hooks)}</div>` : ''}
<div class="module-actions">${m.installed ? '<button type="button" class="link-button danger module-uninstall">Uninstall</button>' : '<button type="button" class="link-button module-install">Install…</button>'}</div>`;
    const btn = card.querySelector('.module-actions button');
    btn.addEventListener('click', async () => {
      const id = m.id;
      const installing = !m.installed;
      btn.disabled = true;
      try {
        if (installing) {
          const path = window.prompt(`Install module "${id}" from local path?\n\nPath must contain installer.json and bin/ subdir.`, '');
          if (!path) return;
          await invoke(COMMANDS.qv_module_install_local, { sourcePath: path });
          toast(`Module "${id}" installed`, { kind: 'success' });
        } else {
          if (!window.confirm(`Uninstall module "${id}"?`)) return;
          await invoke(COMMANDS.qv_module_uninstall, { id });
          toast(`Module "${id}" uninstalled`, { kind: 'info' });
        }
        loadModules(slotEl);
      } catch (e) {
        toast(`Module ${installing ? 'install' : 'uninstall'} failed: ${errorText(e)}`, { kind: 'error', duration: 8000 });
      } finally {
        btn.disabled = false;
      }
    });
    slotEl.appendChild(card);
  }
}

const pill = (value, text) => {
  const [mark, cls] = value === true ? ['✓', 'pill-ok'] : value === false ? ['✗', 'pill-warn'] : ['ℹ', 'pill-info'];
  return `<span class="pill ${cls}">${mark} ${escapeHtml(text)}</span>`;
};

async function loadVoice(slotEl) {
  let d = voiceCache;
  if (!d) {
    try {
      d = await invoke(COMMANDS.voice_diagnostics, {});
      voiceCache = d;
    } catch (e) {
      slotEl.innerHTML = errorBox(`Voice diagnostics not available on this platform: ${errorText(e)}`);
      return;
    }
  }
  const v = d || {};
  if (!v.windows_build && !v.windows_build_number) {
    slotEl.innerHTML = '<p class="muted">Voice diagnostics are Windows-only. On macOS and Linux, QV uses the local Whisper model for voice input.</p>';
    return;
  }
  const n = Number(v.windows_build_number) || 0;
  const build = n >= 26100 ? pill(true, 'Voice Clarity supported') : n >= 22000 ? pill(false, 'Older Windows 11') : pill(false, 'Windows 10 (consider upgrading)');
  const langs = Array.isArray(v.speech_fod_status) ? v.speech_fod_status : [];
  const langHtml = langs.length
    ? langs.map(([lang, st]) => pill(st === 'Installed', `${lang}: ${st}`)).join(' ')
    : '<span class="muted">No languages detected</span>';
  const recs = Array.isArray(v.recommendations) ? v.recommendations : [];
  slotEl.innerHTML = `<div class="settings-grid">
${row('Windows build', `${escapeHtml(v.windows_build || 'Unknown')} ${build}`)}
${row('QV voice stack', pill(!!v.qv_voice_stack_installed, v.qv_voice_stack_installed ? `Installed (build ${v.qv_voice_stack_build || '?'})` : 'Not installed'))}
${row('SAPI 5 (offline dictation)', pill(!!v.sapi_present, v.sapi_present ? 'Present' : 'Missing'))}
${row('Speech language data', langHtml)}
${row('Microsoft voice updates', v.kb5067036_installed === false ? pill(false, 'KB5067036 (Fluid Dictation) not installed') : pill(true, 'Up to date'))}
${row('Default microphone', escapeHtml(v.default_mic_name || 'Unknown'))}
</div>${recs.length ? `<p>Recommendations:</p><ul>${recs.map((r) => `<li>${escapeHtml(r)}</li>`).join('')}</ul>` : ''}
<div class="voice-actions"><button type="button" class="link-button" id="voice-recheck">↻ Re-check</button>
<button type="button" class="link-button" id="voice-sound">🔊 Open Sound settings</button>
${v.kb5067036_installed === false ? '<button type="button" class="link-button" id="voice-update">⬇ Check Windows Update</button>' : ''}</div>`;
  slotEl.querySelector('#voice-recheck').addEventListener('click', () => {
    voiceCache = null;
    slotEl.innerHTML = '<p class="muted">Re-checking voice setup…</p>';
    loadVoice(slotEl);
  });
  slotEl.querySelector('#voice-sound').addEventListener('click', () =>
    invoke(COMMANDS.voice_open_sound_settings, {}).catch((e) => toast(`Could not open Sound settings: ${errorText(e)}`, { kind: 'error' })));
  const upd = slotEl.querySelector('#voice-update');
  if (upd) {
    upd.addEventListener('click', () =>
      invoke(COMMANDS.voice_open_windows_update, {}).catch((e) => toast(`Could not open Windows Update: ${errorText(e)}`, { kind: 'error' })));
  }
}

// The pairing panel draws itself into its slot; when it did not load the section says so.
function startPairing(slotEl) {
  const mount = panelMount(MOBILE_PAIRING_PANEL);
  const failed = (text) => {
    slotEl.innerHTML = `<div class="pairing-error"><strong>Could not load mobile pairing.</strong><div class="muted small">${escapeHtml(text)}</div></div>`;
  };
  if (!mount) {
    failed('the pairing panel did not load');
    return;
  }
  try {
    const done = mount(slotEl);
    if (done && typeof done.catch === 'function') done.catch((e) => failed(errorText(e)));
  } catch (e) {
    failed(errorText(e));
  }
}

export const pages = { settings: settingsPage };
