// Notifications in the bottom-right corner, and recognising sign-in errors.
let nextId = 1;
const LEAVE_MS = 220;

function container() {
  let c = document.getElementById('qv-toast-container');
  if (!c) {
    c = document.createElement('div');
    c.id = 'qv-toast-container';
    c.className = 'qv-toast-container';
    c.setAttribute('role', 'region');
    c.setAttribute('aria-label', 'Notifications');
    document.body.appendChild(c);
  }
  return c;
}

function find(id) {
  const c = document.getElementById('qv-toast-container');
  return c ? c.querySelector(`[data-toast-id="${Number(id)}"]`) : null;
}

function dismiss(id) {
  const el = find(id);
  if (!el || el.classList.contains('qv-toast-leaving')) return;
  el.classList.add('qv-toast-leaving');
  setTimeout(() => el.remove(), LEAVE_MS);
}

function clear() {
  const c = document.getElementById('qv-toast-container');
  if (c) c.replaceChildren();
}

export function toast(message, options = {}) {
  const opts = options || {};
  const id = nextId++;
  const kind = ['info', 'success', 'warn', 'error'].includes(opts.kind) ? opts.kind : 'info';
  const duration = typeof opts.duration === 'number' ? opts.duration : kind === 'error' ? 7000 : 4000;
  const el = document.createElement('div');
  el.className = `qv-toast qv-toast-${kind}`;
  el.setAttribute('role', kind === 'error' ? 'alert' : 'status');
  el.setAttribute('data-toast-id', String(id));
  const msg = document.createElement('div');
  msg.className = 'qv-toast-message';
  msg.textContent = message === null || message === undefined ? '' : String(message);
  el.appendChild(msg);
  if (typeof opts.action === 'function' && opts.actionLabel) {
    const btn = document.createElement('button');
    btn.type = 'button';
    btn.className = 'qv-toast-action';
    btn.textContent = String(opts.actionLabel);
    btn.addEventListener('click', () => {
      try {
        opts.action();
      } finally {
        dismiss(id);
      }
    });
    el.appendChild(btn);
  }
  const close = document.createElement('button');
  close.type = 'button';
  close.className = 'qv-toast-dismiss';
  close.setAttribute('aria-label', 'Dismiss');
  close.textContent = '✕';
  close.addEventListener('click', () => dismiss(id));
  el.appendChild(close);
  container().appendChild(el);
  if (!opts.sticky) setTimeout(() => dismiss(id), duration);
  return id;
}
toast.dismiss = dismiss;
toast.clear = clear;

const AUTH_PHRASES = [
  'not logged in',
  'vora_auth_rejected',
  'status code 401',
  'status 401',
  'status code 403',
  'status 403',
  '401 unauthorized',
  '403 forbidden',
];

export function isAuthError(error) {
  if (error === null || error === undefined) return false;
  let text;
  if (typeof error === 'string') text = error;
  else if (typeof error === 'object' && error.message !== undefined && error.message !== null) text = String(error.message);
  else text = String(error);
  if (!text) return false;
  const lower = text.toLowerCase();
  return AUTH_PHRASES.some((p) => lower.includes(p));
}

export function bounceIfAuthError(error, onNeedsLogin) {
  if (!isAuthError(error)) return false;
  if (typeof onNeedsLogin === 'function') {
    try {
      onNeedsLogin();
    } catch {
      // The bounce is best effort.
    }
  }
  return true;
}
