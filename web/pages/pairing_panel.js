// The Mobile pairing panel of the settings page: registration, paired phones, the drop
// folder and the pairing QR code. The settings page mounts it into its pairing slot; while
// the panel is shown its status poll keeps the desktop's pairing window open.
import QRCode from 'qrcode';
import { MOBILE_PAIRING_PANEL } from '../app/panels.js';
import { COMMANDS } from 'qv:commands';
import { buildElement, invokeChecked } from '../lib/dom.js';
import { formatDateTime } from '../lib/format.js';
import { toast } from '../lib/toast.js';

const POLL_MS = 5000;

// One interval for the whole web view.
let pollTimer = null;
let currentSlot = null;
// Phone fingerprints by base64 key text, for the life of the web view.
const fingerprints = new Map();
// What the user typed into the drop-folder field (or last saved), kept across redraws.
let folderDraft = null;

const messageOf = (e) => (e && typeof e === 'object' && typeof e.message === 'string' ? e.message : String(e));
const el = buildElement;

function row(label, valueNode) {
  return el('div', { class: 'settings-row pairing-row' }, [el('span', { class: 'settings-label' }, label), valueNode]);
}

export function formatPairingTime(seconds) {
  if (typeof seconds !== 'number' || !Number.isFinite(seconds)) return '—';
  return formatDateTime(seconds * 1000, { locale: 'en-US', month: 'short', day: 'numeric', year: 'numeric', hour: '2-digit', minute: '2-digit', fallback: '—' });
}

function decodeBase64(text) {
  try {
    const bin = atob(text);
    return Uint8Array.from(bin, (c) => c.charCodeAt(0));
  } catch {
    return null;
  }
}

// The shown fingerprint of a phone key; starts the computation when it is not cached yet.
function fingerprintOf(keyText) {
  const key = typeof keyText === 'string' ? keyText : '';
  if (fingerprints.has(key)) return fingerprints.get(key);
  const bytes = decodeBase64(key);
  if (!bytes) return '(invalid)';
  const subtle = globalThis.crypto && globalThis.crypto.subtle;
  if (!subtle || typeof subtle.digest !== 'function') return '(no-webcrypto)';
  subtle.digest('SHA-256', bytes).then(
    (digest) => {
      const hex = Array.from(new Uint8Array(digest).slice(0, 6), (b) => b.toString(16).padStart(2, '0')).join('');
      fingerprints.set(key, `${hex.slice(0, 4)}-${hex.slice(4, 8)}-${hex.slice(8, 12)}`);
      refresh().catch(() => {});
    },
    () => {},
  );
  return '…';
}

function phoneCard(phone) {
  const id = String(phone.device_id ?? '');
  const revoke = el('button', { type: 'button', class: 'btn btn-small btn-danger', 'data-action': 'revoke', 'data-device-id': id }, 'Revoke');
  revoke.addEventListener('click', () => revokePhone(revoke, id));
  return el('div', { class: 'pairing-phone-card', 'data-device-id': id }, [
    el('div', { class: 'pairing-phone-name' }, phone.device_name ? String(phone.device_name) : '(unnamed)'),
    el('div', { class: 'pairing-phone-fp muted small' }, ['fingerprint ', el('code', {}, fingerprintOf(phone.phone_pubkey_b64))]),
    el('div', { class: 'pairing-phone-times muted small' },
      `paired ${formatPairingTime(phone.paired_at_unix)} · last seen ${formatPairingTime(phone.last_seen_at_unix)}`),
    revoke,
  ]);
}

function unregisteredCard() {
  const button = el('button', { type: 'button', id: 'pairing-register', class: 'btn btn-primary' }, 'Register this desktop');
  button.addEventListener('click', () => registerDesktop(button));
  return el('div', { class: 'settings-card pairing-card' }, [
    el('h3', {}, 'Not yet registered'),
    el('p', { class: 'muted' },
      'Registering gives your phone a target to pair with. The X25519 keypair is generated locally and never leaves this machine.'),
    button,
  ]);
}

function registeredCard(status, phones, kept) {
  const count = typeof status.paired_device_count === 'number' ? status.paired_device_count : phones.length;
  const input = el('input', { type: 'text', id: 'pairing-folder-input', placeholder: '/home/you/MobileDrop' });
  input.value = folderDraft ?? String(status.drop_folder ?? '');
  input.addEventListener('input', () => {
    folderDraft = input.value;
  });
  const save = el('button', { type: 'button', id: 'pairing-folder-save', class: 'btn' }, 'Save');
  save.addEventListener('click', () => saveFolder(save, input));
  const showQr = el('button', { type: 'button', id: 'pairing-show-qr', class: 'btn' }, 'Show pairing QR code');
  const qrHost = el('div', { id: 'pairing-qr-host', 'data-shown': '0' });
  if (kept && kept.qr) {
    // A shown code stays shown across the periodic redraw.
    qrHost.append(...kept.qr);
    qrHost.setAttribute('data-shown', '1');
    showQr.textContent = 'Hide QR';
  }
  showQr.addEventListener('click', () => toggleQr(showQr, qrHost));
  const unregister = el('button', { type: 'button', id: 'pairing-unregister', class: 'btn btn-danger' }, 'Unregister this desktop');
  unregister.addEventListener('click', () => unregisterDesktop());
  const advanced = el('details', { class: 'pairing-advanced' }, [
    el('summary', {}, 'Advanced'),
    showQr,
    qrHost,
    unregister,
    el('p', { class: 'muted small' },
      'Unregistering revokes every paired phone. You can re-register at any time (generates a fresh identity).'),
  ]);
  if (kept && kept.advancedOpen) advanced.open = true;
  return el('div', { class: 'settings-card pairing-card' }, [
    el('h3', {}, 'Mobile pairing'),
    row('Instance', el('code', {}, status.instance_id ? String(status.instance_id) : '—')),
    row('Active sessions', el('span', {}, String(typeof status.active_session_count === 'number' ? status.active_session_count : 0))),
    row('Paired phones', el('span', {}, String(count))),
    el('h4', {}, 'Paired phones'),
    phones.length === 0
      ? el('p', { class: 'muted' },
        'No phones paired yet. Open the Quorvane mobile app and sign in with the same account — pairing is automatic.')
      : el('div', { class: 'pairing-phones' }, phones.map(phoneCard)),
    el('h4', {}, 'Drop folder'),
    el('p', { class: 'muted' }, 'Phone is sandboxed to this folder. Leave empty to disable phone FS access.'),
    el('div', { class: 'pairing-folder-row' }, [input, save]),
    advanced,
  ]);
}

function errorCard(error) {
  const retry = el('button', { type: 'button', id: 'pairing-retry', class: 'btn' }, 'Retry');
  retry.addEventListener('click', () => refresh().catch(() => {}));
  return el('div', { class: 'settings-card pairing-card settings-error' }, [
    el('strong', {}, 'Could not load mobile pairing.'),
    el('div', { class: 'muted small' }, messageOf(error)),
    retry,
  ]);
}

// What a redraw must carry over from the panel it replaces.
function keptState(slot) {
  const host = slot.querySelector('#pairing-qr-host');
  const advanced = slot.querySelector('.pairing-advanced');
  return {
    qr: host && host.getAttribute('data-shown') === '1' ? [...host.childNodes] : null,
    advancedOpen: !!(advanced && advanced.open),
  };
}

export async function refresh() {
  const slot = currentSlot;
  if (!slot || !slot.isConnected) return;
  let status;
  try {
    status = await invokeChecked(COMMANDS.qv_get_pairing_status);
  } catch (e) {
    if (slot === currentSlot) slot.replaceChildren(errorCard(e));
    throw e;
  }
  let phones = [];
  if (status && status.registered) {
    try {
      const list = await invokeChecked(COMMANDS.qv_paired_devices);
      phones = Array.isArray(list) ? list : [];
    } catch {
      phones = [];
    }
  }
  if (slot !== currentSlot || !slot.isConnected) return;
  const kept = keptState(slot);
  const focused = document.activeElement && document.activeElement.id === 'pairing-folder-input';
  const card = status && status.registered ? registeredCard(status, phones, kept) : unregisteredCard();
  slot.replaceChildren(card);
  if (focused) slot.querySelector('#pairing-folder-input')?.focus();
}

async function registerDesktop(button) {
  button.disabled = true;
  button.textContent = 'Registering…';
  try {
    await invokeChecked(COMMANDS.qv_register_desktop_self, { frontendFingerprint: '' });
    toast('Registered. Open the mobile app on the same account to pair.', { kind: 'success' });
    await refresh().catch(() => {});
  } catch (e) {
    toast(`Could not register: ${messageOf(e)}`, { kind: 'error' });
    button.textContent = 'Register this desktop';
    button.disabled = false;
  }
}

async function saveFolder(button, input) {
  const folder = input.value.trim();
  button.disabled = true;
  button.textContent = 'Saving…';
  try {
    const answered = await invokeChecked(COMMANDS.qv_set_drop_folder, { folder });
    const shown = typeof answered === 'string' && answered !== '' ? answered : folder;
    toast('Drop folder updated', { kind: 'success' });
    folderDraft = shown;
    input.value = shown;
    await refresh().catch(() => {});
  } catch (e) {
    toast(`Could not save drop folder: ${messageOf(e)}`, { kind: 'error' });
  } finally {
    button.disabled = false;
    button.textContent = 'Save';
  }
}

async function toggleQr(button, host) {
  if (host.getAttribute('data-shown') === '1') {
    host.replaceChildren();
    host.setAttribute('data-shown', '0');
    button.textContent = 'Show pairing QR code';
    return;
  }
  host.replaceChildren(el('p', { class: 'muted' }, 'Building QR…'));
  try {
    const status = await invokeChecked(COMMANDS.qv_get_pairing_status);
    if (!status || !status.instance_id) throw new Error('not registered');
    const payload = JSON.stringify({ v: 1, kind: 'qv-desktop', instance_id: status.instance_id });
    const url = await QRCode.toDataURL(payload, { margin: 1, width: 240, errorCorrectionLevel: 'M' });
    // The redraw may have replaced the host meanwhile: draw into the live one.
    const live = currentSlot && currentSlot.querySelector('#pairing-qr-host');
    const target = live || host;
    target.replaceChildren(
      el('img', { src: url, alt: 'Pairing QR code', width: '240', height: '240' }),
      el('p', { class: 'muted small' }, 'Scan with the Quorvane mobile app.'),
    );
    target.setAttribute('data-shown', '1');
    const liveButton = (currentSlot && currentSlot.querySelector('#pairing-show-qr')) || button;
    liveButton.textContent = 'Hide QR';
  } catch (e) {
    host.replaceChildren(el('p', { class: 'settings-error' }, `QR build failed: ${messageOf(e)}`));
  }
}

async function unregisterDesktop() {
  if (!window.confirm('Unregister this desktop? All paired phones will be revoked.')) return;
  try {
    await invokeChecked(COMMANDS.qv_unregister_desktop);
    toast('Unregistered', { kind: 'success' });
    folderDraft = null;
    await refresh().catch(() => {});
  } catch (e) {
    toast(`Could not unregister: ${messageOf(e)}`, { kind: 'error' });
  }
}

async function revokePhone(button, deviceId) {
  button.disabled = true;
  button.textContent = 'Revoking…';
  try {
    await invokeChecked(COMMANDS.qv_revoke_device, { deviceId: String(deviceId) });
    toast('Phone revoked', { kind: 'success' });
    await refresh().catch(() => {});
  } catch (e) {
    toast(`Could not revoke phone: ${messageOf(e)}`, { kind: 'error' });
    button.textContent = 'Revoke';
    button.disabled = false;
  }
}

export function unmountPairingPanel() {
  if (pollTimer !== null) clearInterval(pollTimer);
  pollTimer = null;
  currentSlot = null;
}

// Draws the panel into `slotElement` and refreshes it every 5 s while the slot is in the
// document. Mounting again replaces the earlier interval.
export function mountPairingPanel(slotElement) {
  unmountPairingPanel();
  currentSlot = slotElement;
  folderDraft = null;
  slotElement.replaceChildren(el('div', { class: 'loading-slot' }, 'Loading mobile pairing…'));
  refresh().catch(() => {});
  pollTimer = setInterval(() => {
    if (!slotElement.isConnected || currentSlot !== slotElement) {
      unmountPairingPanel();
      return;
    }
    refresh().catch((e) => console.warn('[pairing] poll failed:', e));
  }, POLL_MS);
  return unmountPairingPanel;
}

export const panels = { [MOBILE_PAIRING_PANEL]: mountPairingPanel };
