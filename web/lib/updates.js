// The application update state for the whole web view, over the shell's updater operations.
import { invoke, listen } from './bridge.js';
import { escapeHtml } from './escape.js';
import { SHELL_EVENTS, SHELL_OPERATIONS } from './shell_operations.js';
import { toast } from './toast.js';

// The shell's updater and process operations, called by name like commands.
export const UPDATER_CHECK = SHELL_OPERATIONS.UPDATER_CHECK;
export const UPDATER_DOWNLOAD_AND_INSTALL = SHELL_OPERATIONS.UPDATER_DOWNLOAD_AND_INSTALL;
export const UPDATER_PROGRESS_EVENT = SHELL_EVENTS.UPDATER_PROGRESS;
export const PROCESS_RESTART = SHELL_OPERATIONS.PROCESS_RESTART;
export const RESOURCES_CLOSE = SHELL_OPERATIONS.RESOURCES_CLOSE;

const IDLE_MESSAGE = 'Ready to check for upgrades.';
const idle = () => ({
  state: 'idle',
  message: IDLE_MESSAGE,
  percent: null,
  fromVersion: null,
  toVersion: null,
  notes: '',
  canInstall: false,
  canRestart: false,
});

let state = idle();
let pending = null;
let total = 0;
let received = 0;
let listener = null;

const SENTENCES = [
  [['network', 'dns', 'connect', 'timed out', 'timeout', 'unreachable', 'offline', 'connection refused'],
    'Could not reach the update server. Check your internet connection and try again.'],
  [['404', 'not found'], 'The update manifest was not found on the server.'],
  [['json', 'parse', 'malformed'], 'The update manifest could not be read — it may be corrupt.'],
  [['signature', 'verify', 'minisign'], 'The downloaded update failed its signature check and was rejected. Do not install it.'],
  [['arch', 'target'], 'This update is not available for your system architecture.'],
];

export function errorSentence(error) {
  let raw = error && typeof error === 'object' && error.message !== undefined ? error.message : error;
  const text = raw === null || raw === undefined ? '' : String(raw).trim();
  if (text === '') return 'Unknown error.';
  const lower = text.toLowerCase();
  for (const [needles, sentence] of SENTENCES) if (needles.some((n) => lower.includes(n))) return sentence;
  const chars = Array.from(text);
  return chars.length > 240 ? `${chars.slice(0, 240).join('')}…` : text;
}

export function sizeText(value) {
  if (typeof value !== 'number' || !Number.isFinite(value) || value <= 0) return '';
  const units = ['B', 'KB', 'MB', 'GB'];
  let v = value;
  let i = 0;
  while (v >= 1024 && i < units.length - 1) {
    v /= 1024;
    i += 1;
  }
  const digits = i === 0 || v >= 10 ? 0 : 1;
  return `${v.toFixed(digits)} ${units[i]}`;
}

export function subscribe(fn) {
  if (typeof fn !== 'function') return () => {};
  listener = fn;
  return () => {
    if (listener === fn) listener = null;
  };
}

export function snapshot() {
  return { ...state };
}

function update(patch) {
  state = { ...state, ...patch };
  if (listener) {
    try {
      listener(snapshot());
    } catch (e) {
      console.error('[updates] listener failed', e);
    }
  }
}

function releasePending() {
  if (pending && pending.rid !== undefined) invoke(RESOURCES_CLOSE, { rid: pending.rid }).catch(() => {});
  pending = null;
}

export async function check(options = {}) {
  update({ state: 'checking', message: 'Checking for upgrades…', percent: null });
  const timeout = options && typeof options.timeout === 'number' ? options.timeout : 15000;
  try {
    const found = await invoke(UPDATER_CHECK, { timeout });
    if (found && typeof found === 'object') {
      releasePending();
      pending = found;
      update({
        state: 'available',
        message: `Version ${found.version} is available.`,
        fromVersion: found.currentVersion ?? null,
        toVersion: found.version ?? null,
        notes: typeof found.body === 'string' ? found.body : '',
        percent: null,
        canInstall: true,
        canRestart: false,
      });
    } else {
      update({ state: 'up-to-date', message: "You're on the latest version.", canInstall: false, canRestart: false });
    }
  } catch (e) {
    releasePending();
    update({ state: 'error', message: errorSentence(e), canInstall: false, canRestart: false });
  }
  return snapshot();
}

function onProgress(event) {
  if (!event || typeof event !== 'object') return;
  if (event.event === 'Started') {
    const length = event.data && typeof event.data.contentLength === 'number' ? event.data.contentLength : 0;
    total = length;
    received = 0;
    update({ state: 'downloading', message: `Downloading update… (${sizeText(length)})`, percent: 0 });
  } else if (event.event === 'Progress') {
    received += event.data && typeof event.data.chunkLength === 'number' ? event.data.chunkLength : 0;
    if (total > 0) {
      const pct = Math.min(99, Math.round((received / total) * 100));
      if (pct !== state.percent) update({ state: 'downloading', message: `Downloading update… ${pct}%`, percent: pct });
    }
  } else if (event.event === 'Finished') {
    update({ state: 'installing', message: 'Installing update…', percent: null });
  }
}

export async function install() {
  if (!pending) {
    update({ state: 'error', message: 'Check for upgrades first.' });
    return snapshot();
  }
  update({ state: 'downloading', message: 'Downloading update…', percent: 0 });
  const handle = pending;
  let unlisten = () => {};
  try {
    unlisten = await listen(UPDATER_PROGRESS_EVENT, (payload) => {
      if (payload && payload.rid === handle.rid) onProgress(payload);
    });
    await invoke(UPDATER_DOWNLOAD_AND_INSTALL, { rid: handle.rid });
    update({
      state: 'restart-required',
      message: 'Update installed. Restart Quorvane to use the new version.',
      canInstall: false,
      canRestart: true,
    });
    toast('Update installed. Restart to finish.', { kind: 'success' });
  } catch (e) {
    update({ state: 'error', message: errorSentence(e), canInstall: false, canRestart: false });
  } finally {
    try {
      unlisten();
    } catch {
      // Nothing to undo.
    }
  }
  return snapshot();
}

export async function restart() {
  try {
    await invoke(PROCESS_RESTART, {});
  } catch (e) {
    update({ state: 'error', message: errorSentence(e) });
  }
}

export function reset() {
  releasePending();
  total = 0;
  received = 0;
  state = idle();
}

export const UPDATES_MARKUP = `<div class="qv-updates-block">
<div class="qv-updates-head"><strong>Updates</strong> <span id="qv-updates-status">${IDLE_MESSAGE}</span></div>
<div class="qv-updates-actions">
<button type="button" class="settings-button" id="qv-updates-check">Check for upgrades</button>
<button type="button" class="settings-button primary" id="qv-updates-install" hidden>Download &amp; install</button>
<button type="button" class="settings-button primary" id="qv-updates-restart" hidden>Restart now</button>
</div>
<div id="qv-updates-progress" class="qv-updates-progress" hidden><div class="qv-updates-bar"><div id="qv-updates-progress-fill" class="qv-updates-fill" style="width:0%"></div></div><span id="qv-updates-progress-text"></span></div>
<div id="qv-updates-notes" class="qv-updates-notes" hidden></div>
</div>`;

export function drawUpdates(scope, s) {
  const $ = (id) => scope.querySelector(`#${id}`);
  const status = $('qv-updates-status');
  if (!status) return;
  status.textContent = s.message;
  status.classList.toggle('qv-updates-error', s.state === 'error');
  status.classList.toggle('qv-updates-ok', s.state === 'up-to-date');
  const busy = ['checking', 'downloading', 'installing'].includes(s.state);
  const checkBtn = $('qv-updates-check');
  checkBtn.disabled = busy;
  checkBtn.hidden = s.state === 'downloading' || s.state === 'installing';
  checkBtn.textContent = s.state === 'checking' ? 'Checking…' : 'Check for upgrades';
  $('qv-updates-install').hidden = !(s.canInstall && s.state === 'available');
  $('qv-updates-restart').hidden = !(s.canRestart && s.state === 'restart-required');
  const showProgress = s.state === 'downloading' || s.state === 'installing';
  $('qv-updates-progress').hidden = !showProgress;
  const pct = typeof s.percent === 'number' ? Math.max(0, Math.min(100, s.percent)) : 0;
  $('qv-updates-progress-fill').style.width = `${pct}%`;
  $('qv-updates-progress-text').textContent =
    s.state === 'downloading' && typeof s.percent === 'number' ? `${s.percent}%` : s.state === 'installing' ? 'Installing…' : '';
  const notes = $('qv-updates-notes');
  if (s.state === 'available' && s.notes) {
    notes.innerHTML = `<strong>What's new</strong><pre>${escapeHtml(s.notes)}</pre>`;
    notes.hidden = false;
  } else {
    notes.replaceChildren();
    notes.hidden = true;
  }
}

let unsubscribe = () => {};

// Wires the block drawn from UPDATES_MARKUP inside `scope`.
export function wireUpdates(scope) {
  const $ = (id) => scope.querySelector(`#${id}`);
  const hold = (btn, fn) => async () => {
    // A keyboard user keeps their place: the focus comes back once the button is usable again.
    const focused = document.activeElement === btn;
    btn.disabled = true;
    try {
      await fn();
    } finally {
      // The redraw decides the check button; the install button is enabled again here.
      if (btn.id !== 'qv-updates-check') btn.disabled = false;
      else drawUpdates(scope, snapshot());
      if (focused && btn.isConnected && !btn.hidden && !btn.disabled) btn.focus();
    }
  };
  $('qv-updates-check').addEventListener('click', hold($('qv-updates-check'), () => check()));
  $('qv-updates-install').addEventListener('click', hold($('qv-updates-install'), () => install()));
  const restartBtn = $('qv-updates-restart');
  restartBtn.addEventListener('click', () => {
    restartBtn.disabled = true;
    restart();
  });
  drawUpdates(scope, snapshot());
  unsubscribe();
  unsubscribe = subscribe((s) => drawUpdates(scope, s));
}

export function unwireUpdates() {
  unsubscribe();
  unsubscribe = () => {};
  reset();
}
