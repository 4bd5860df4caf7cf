// Sign-in with the VORA account; the mounter decides what follows a successful login.
import { invoke } from '../lib/bridge.js';
import { COMMANDS } from 'qv:commands';
import { SIGNUP_URL } from '../lib/constants.js';
import { escapeHtml } from '../lib/escape.js';
import { errorText } from '../lib/errors.js';
import { loginEndpoint } from '../lib/host.js';

let errorBox = null;

function template(endpoint) {
  return `
<div class="login-card">
  <h1 class="logo">Quorvane</h1>
  <p class="subtitle">Sign in with your VORA account</p>
  <form id="login-form" novalidate>
    <label for="login-email">Email</label>
    <input id="login-email" type="email" name="email" autocomplete="email" required placeholder="you@example.com">
    <label for="login-password">Password</label>
    <input id="login-password" type="password" name="password" autocomplete="current-password" required placeholder="********">
    <label class="checkbox"><input id="login-remember" type="checkbox" name="remember">
      Stay signed in (encrypts your password in this machine's secure store)</label>
    <button id="login-submit" type="submit">Sign in</button>
  </form>
  <button id="register-btn" class="register-btn" type="button">New here? Create a VORA account</button>
  <div id="login-error" class="error" hidden></div>
  <div class="footer"><p class="muted small">Signing in connects to <code>${escapeHtml(endpoint)}</code>.</p></div>
</div>`;
}

function showError(text) {
  if (!errorBox) return;
  errorBox.textContent = text;
  errorBox.hidden = false;
}

function mount(root, props = {}) {
  const endpoint = props.endpoint || loginEndpoint();
  const onSuccess = typeof props.onSuccess === 'function' ? props.onSuccess : () => {};
  root.innerHTML = template(endpoint);
  const form = root.querySelector('#login-form');
  const email = root.querySelector('#login-email');
  const password = root.querySelector('#login-password');
  const remember = root.querySelector('#login-remember');
  const submit = root.querySelector('#login-submit');
  errorBox = root.querySelector('#login-error');
  const box = errorBox;

  form.addEventListener('submit', async (ev) => {
    ev.preventDefault();
    if (submit.disabled) return;
    box.hidden = true;
    submit.disabled = true;
    submit.textContent = 'Signing in…';
    try {
      const result = await invoke(COMMANDS.vora_login, {
        email: email.value.trim(),
        password: password.value,
        remember: remember.checked,
      });
      submit.textContent = 'Loading dashboard…';
      onSuccess(result);
    } catch (e) {
      box.textContent = errorText(e);
      box.hidden = false;
      submit.disabled = false;
      submit.textContent = 'Sign in';
    }
  });

  root.querySelector('#register-btn').addEventListener('click', async () => {
    try {
      await invoke(COMMANDS.open_register_url, { url: SIGNUP_URL });
    } catch (e) {
      console.error('[login] could not open register URL:', e);
      showError(`Could not open your browser automatically. Please visit ${SIGNUP_URL.replace(/^https:\/\//, '')} to create an account.`);
    }
  });

  email.focus();
}

function unmount() {
  if (errorBox) {
    errorBox.hidden = true;
    errorBox.textContent = '';
  }
  errorBox = null;
}

export const loginPage = { mount, unmount, label: 'Sign in', icon: null, requiresAuth: false };

export const pages = { login: loginPage };
