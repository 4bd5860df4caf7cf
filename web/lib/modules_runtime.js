// Keeps the page's list of locally installed modules current and marks their UI hooks.
import { invoke, listen } from './bridge.js';
import { COMMANDS } from 'qv:commands';
import { MAKER_WEB_HOST } from './constants.js';
import { installUrlProblem } from './urls.js';

const installed = new Map();
let started = false;

const elapsed = (t0) => Math.round(performance.now() - t0);

function fire(name, detail) {
  try {
    window.dispatchEvent(detail === undefined ? new CustomEvent(name) : new CustomEvent(name, { detail }));
  } catch {
    // A page listener that throws must not stop the runtime.
  }
}

export async function initModuleRuntime() {
  if (started) return;
  started = true;
  await listen('qv:module-installed', (payload) => {
    const p = payload || {};
    if (!p.id) return;
    installed.set(p.id, { name: p.name, version: p.version, hooks: Array.isArray(p.hooks) ? p.hooks : [] });
    console.log(`[modules] installed ${p.id} v${p.version} (${p.name})`);
    applyModuleHooks(p.id, true);
    fire('qv:module-installed', p);
  });
  await listen('qv:module-uninstalled', (payload) => {
    const p = payload || {};
    if (!p.id) return;
    installed.delete(p.id);
    console.log(`[modules] uninstalled ${p.id}`);
    applyModuleHooks(p.id, false);
    fire('qv:module-uninstalled', p);
  });
  try {
    const list = await invoke(COMMANDS.qv_module_list, {});
    for (const rec of Array.isArray(list) ? list : []) {
      if (!rec || !rec.id) continue;
      installed.set(rec.id, {
        name: rec.name,
        version: rec.version,
        hooks: Array.isArray(rec.ui_hooks) ? rec.ui_hooks : [],
      });
      applyModuleHooks(rec.id, true);
    }
    if (installed.size > 0) console.log(`[modules] startup: ${installed.size} installed:`, [...installed.keys()].join(', '));
  } catch (e) {
    console.warn('[modules] qv_module_list failed:', e);
  }
}

export function isModuleInstalled(id) {
  return installed.has(id);
}

export function installedModuleList() {
  return [...installed.entries()].map(([id, m]) => ({ id, name: m.name, version: m.version, hooks: m.hooks }));
}

export function applyModuleHooks(id, isInstalled) {
  const name = `data-module-${id}-installed`;
  const value = isInstalled ? 'true' : 'false';
  const hooks = installed.get(id)?.hooks || [];
  for (const selector of hooks) {
    let nodes;
    try {
      nodes = document.querySelectorAll(selector);
    } catch {
      continue;
    }
    nodes.forEach((el) => el.setAttribute(name, value));
  }
  let marked = [];
  try {
    marked = document.querySelectorAll(`[${name}]`);
  } catch {
    // An id that makes no valid attribute name marks nothing.
  }
  marked.forEach((el) => el.setAttribute(name, value));
}

export function reapplyUiHooks() {
  for (const id of installed.keys()) applyModuleHooks(id, true);
  fire('qv:ui-hooks-applied');
  console.log(`[modules] ui-hooks reapplied (${installed.size} installed)`);
}

export async function callModule(command, params = {}) {
  const t0 = performance.now();
  try {
    const result = await invoke(COMMANDS.qv_module_call, { command, params });
    console.log(`[modules] ${command} ok in ${elapsed(t0)}ms`, result);
    return result;
  } catch (e) {
    console.error(`[modules] ${command} failed in ${elapsed(t0)}ms:`, e);
    throw e;
  }
}

export async function installModuleFromUrl(id, url) {
  if (typeof id !== 'string' || id === '') throw new Error('installModuleFromUrl: `id` is required');
  if (typeof url !== 'string' || url === '') throw new Error('installModuleFromUrl: `url` is required');
  if (!/^https?:\/\//i.test(url)) {
    throw new Error(`installModuleFromUrl: url must be http(s), got "${url.slice(0, 64)}…"`);
  }
  const problem = installUrlProblem(url);
  if (problem) throw new Error(`installModuleFromUrl: ${problem}`);
  const t0 = performance.now();
  try {
    const ans = (await invoke(COMMANDS.qv_module_install_url, { id, url })) || {};
    const files = Array.isArray(ans.verified_files) ? ans.verified_files : [];
    console.log(`[modules] install ${id} from URL ok in ${elapsed(t0)}ms (${files.length} files verified)`, ans);
    return {
      id: ans.manifest?.id || id,
      version: ans.manifest?.version || '',
      installDir: ans.install_dir || '',
      verifiedFiles: files,
    };
  } catch (e) {
    console.error(`[modules] install ${id} from URL failed in ${elapsed(t0)}ms:`, e);
    throw e;
  }
}

const textOf = (e) => (e && typeof e === 'object' && e.message !== undefined ? String(e.message) : String(e));

export async function checkVoiceModel() {
  try {
    const raw = await callModule('qv_voice_check', {});
    const loaded = !!(raw && raw.model_loaded);
    return { ok: loaded, model_loaded: loaded, model_path: (raw && raw.model_path) || null, raw };
  } catch (e) {
    return { ok: false, model_loaded: false, model_path: null, raw: { error: textOf(e) } };
  }
}

const DOWNLOAD_RULES = [
  [/notinstalled|sidecar not found|module 'voice'/i, 'sidecar', () => 'Voice module is not installed. Open Settings → Modules → Voice to install it.'],
  [/http|status code|404|403|401/i, 'http', (t) => `Couldn't download the model (${t}). Check your network or firewall. Click voice again to retry.`],
  [/tls|certificate|handshake/i, 'tls', (t) => `TLS error downloading model (${t}). Your network may be intercepting HTTPS. Click voice again to retry.`],
  [/sha256|sha|mismatch/i, 'sha', (t) => `Downloaded file failed SHA256 verification (${t}). The download may be corrupted. Click voice again to retry.`],
  [/dns|resolve|host/i, 'dns', (t) => `DNS error reaching ${MAKER_WEB_HOST} (${t}). Check your DNS / VPN. Click voice again to retry.`],
  [/disk|space|permission|denied|access/i, 'fs', (t) => `Filesystem error (${t}). Make sure C:\\Users\\<you>\\.cache\\ is writable. Click voice again to retry.`],
];

export function classifyDownloadError(text) {
  for (const [re, reason, msg] of DOWNLOAD_RULES) {
    if (re.test(text)) return { reason, message: msg(text.slice(0, 120)) };
  }
  return { reason: 'unknown', message: `Whisper model download failed: ${text.slice(0, 200)}` };
}

export async function ensureVoiceModel(onProgress) {
  const report = (t) => {
    try {
      if (typeof onProgress === 'function') onProgress(t);
    } catch {
      // Progress display is best effort.
    }
  };
  report('Checking whisper model…');
  const first = await checkVoiceModel();
  if (first.model_loaded) {
    report('Whisper model ready');
    return { ok: true, model_loaded: true, model_path: first.model_path };
  }
  report('Downloading whisper model (~75 MB, first time only)…');
  try {
    await callModule('qv_voice_download_model', {});
  } catch (e) {
    const { reason, message } = classifyDownloadError(textOf(e));
    report(message);
    return { ok: false, reason, message };
  }
  const second = await checkVoiceModel();
  if (second.model_loaded) {
    report('Whisper model ready');
    return { ok: true, model_loaded: true, model_path: second.model_path };
  }
  const message =
    'Download finished but model is not on disk. Check the Quorvane log (Settings → Logs) for the SHA or filesystem error.';
  report(`Whisper model download failed: ${message}`);
  return { ok: false, reason: 'missing', message };
}

const NOTICES = {
  sidecar: ['Voice module not installed', 'warn', 'Open Settings → Modules'],
  http: ["Couldn't download voice model", 'error', 'Retry download'],
  tls: ["Couldn't download voice model", 'error', 'Retry download'],
  dns: ["Couldn't download voice model", 'error', 'Retry download'],
  sha: ['Voice model corrupted', 'error', 'Retry download'],
  fs: ['Voice model filesystem error', 'error', 'Retry download'],
  missing: ['Voice model not found after download', 'error', 'Retry download'],
};

export function voiceModelNotice(result) {
  if (!result || result.ok) return null;
  const [title, kind, actionLabel] = NOTICES[result.reason || 'unknown'] || ['Voice model download failed', 'error', 'Retry download'];
  return { title, body: result.message || 'Voice model download failed.', kind, actionLabel };
}
