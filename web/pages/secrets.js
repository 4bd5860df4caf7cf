// The secrets page: store a secret under a friendly label and list what is stored, never the values.
import { invoke } from '../lib/bridge.js';
import { COMMANDS } from 'qv:commands';
import { escapeHtml } from '../lib/escape.js';
import { errorText } from '../lib/errors.js';
import { formatDateTime } from '../lib/format.js';

const KINDS = { username: 'Username', password: 'Password', key: 'Key', token: 'Token', url: 'URL', generic: 'Secret' };
const LIFETIMES = {
  once: ['Once', '#f59e0b'],
  per_session: ['Per Session', '#8b5cf6'],
  vault: ['Vault', '#3b82f6'],
};

export function kindLabel(kind) {
  return KINDS[kind] || String(kind ?? '');
}

export function lifetimePill(lifetime) {
  const [label, colour] = LIFETIMES[lifetime] || [String(lifetime ?? ''), '#6b7280'];
  return `<span class="lifetime-pill" style="background:${colour}">${escapeHtml(label)}</span>`;
}

export function createdLabel(text) {
  if (text === null || text === undefined || text === '') return '—';
  const s = String(text);
  const m = /^epoch:(-?\d+)$/.exec(s);
  return formatDateTime(m ? Number(m[1]) * 1000 : s, { year: 'numeric', month: 'numeric', day: 'numeric', hour: 'numeric', minute: 'numeric', second: 'numeric' });
}

// Secret values are typed masked; the reveal control shows them while the user checks them.
function maskedArea(id, rows, placeholder) {
  return `<div class="masked-field"><textarea id="${id}" class="masked" rows="${rows}" placeholder="${escapeHtml(placeholder)}" autocomplete="off" spellcheck="false" autocapitalize="off"></textarea>
<button type="button" class="link-button reveal-toggle" data-for="${id}" aria-pressed="false" title="Show / hide value">👁</button></div>`;
}

function kindGroup(name, label, checked) {
  const boxes = ['username', 'password', 'key', 'token', 'url']
    .map((k) => `<label><input type="checkbox" name="${name}" value="${k}"${k === checked ? ' checked' : ''}> ${KINDS[k]}</label>`)
    .join(' ');
  return `<div class="kind-group" role="group" aria-label="${escapeHtml(label)}">${boxes}</div>`;
}

function layout() {
  const radios = Object.entries({ once: 'gone after first use', per_session: 'until app closes', vault: 'saved forever' })
    .map(([v, hint]) => {
      const [label, colour] = LIFETIMES[v];
      return `<label><input type="radio" name="lifetime" value="${v}"${v === 'vault' ? ' checked' : ''}> <span class="lifetime-dot" style="background:${colour}"></span> ${label} <span class="muted">${hint}</span></label>`;
    })
    .join(' ');
  return `<div class="secrets-page">
<header class="secrets-header"><button type="button" id="back-btn" data-action="secrets-back" title="Back to dashboard" aria-label="Back">←</button>
<h1>🔑 Secrets</h1><span class="badge-ok" title="rc53.8 — AES-256-GCM at rest. Master key in OS keychain. Legacy plaintext vaults auto-migrate on first save.">🔒 Encrypted at rest</span></header>
<section class="settings-section"><h2>Add a secret</h2>
<p class="muted">Type whatever you want — we'll normalize it. "Strip Key", "sudo password", "STRIPE_KEY" — all become a clean shell-style name you can reference as <code>$NAME</code> in chat.</p>
<div class="secrets-form">
<label>What is it for? <input type="text" id="sec-label" placeholder="e.g. Strip Key, sudo password, GitHub PAT" autocomplete="off"></label>
<div>Type ${kindGroup('kind-1', 'Secret type (row 1)', 'key')}</div>
<label>Value</label>${maskedArea('sec-value', 3, 'paste the secret here (multi-line OK)')}
<details><summary>Add a second value (optional — e.g. username + password pair)</summary>
<div>Type ${kindGroup('kind-2', 'Secret type (row 2)', 'password')}</div>
<label>Value (row 2)</label>${maskedArea('sec-value-2', 3, 'leave empty to skip row 2')}</details>
<div>How long should we keep it? <div role="radiogroup" aria-label="Lifetime">${radios}</div></div>
<button type="button" class="settings-button primary" id="sec-set">Save secret</button> <span id="sec-set-status"></span>
</div></section>
<section class="settings-section"><h2>Stored secrets</h2>
<div><button type="button" class="link-button" id="sec-clear-session" title="Remove all per-session entries">Clear Per Session</button>
<button type="button" class="link-button" id="sec-refresh">Refresh</button></div>
<div id="secrets-list">Loading…</div>
<p class="muted">Values are never shown here — only their length and lifetime. Use the Vault entries for permanent storage; Once and Per Session are gone after their lifetime ends.</p></section>
<footer class="muted"><strong>How this protects you:</strong> when you type <code>$STRIPE_KEY</code> in chat, QV replaces it with <code>&lt;&lt;secret:STRIPE_KEY&gt;&gt;</code> before the message is sent to VORA. The AI only sees the placeholder. If it calls <code>bash_run</code>, QV expands the placeholder to the real value at exec time only.</footer>
</div>`;
}

function kindOf(root, name) {
  const box = [...root.querySelectorAll(`input[name="${name}"]`)].find((b) => b.checked);
  return box ? box.value : 'generic';
}

// A vault secret saved in this session is listed by the pool too (lifetime "vault"); it is
// still a vault row, with its Delete button. A vault entry keeps the kind it was saved with.
export function mergeSecrets(vault, memory) {
  const byName = new Map();
  for (const e of Array.isArray(vault) ? vault : []) {
    const kind = typeof e.kind === 'string' && e.kind !== '' ? e.kind : 'generic';
    byName.set(e.name, { name: e.name, value_len: e.value_len, created_at: e.created_at, lifetime: 'vault', kind, source: 'disk' });
  }
  for (const e of Array.isArray(memory) ? memory : []) {
    byName.set(e.name, { name: e.name, value_len: e.value_len, created_at: e.created_at, lifetime: e.lifetime, kind: e.kind, source: 'memory' });
  }
  const rows = [...byName.values()];
  const key = (r) => (r.created_at === null || r.created_at === undefined ? '' : String(r.created_at));
  rows.sort((a, b) => (key(a) < key(b) ? 1 : key(a) > key(b) ? -1 : 0));
  return rows;
}

export const secretsPage = {
  label: 'Secrets',
  icon: '🔑',
  requiresAuth: true,
  mount(root, props = {}) {
    const back = props && typeof props.onBackToDashboard === 'function' ? props.onBackToDashboard : () => {};
    root.innerHTML = layout();
    const $ = (sel) => root.querySelector(sel);
    const status = $('#sec-set-status');
    const list = $('#secrets-list');

    $('#back-btn').addEventListener('click', (ev) => {
      ev.stopPropagation();
      ev.preventDefault();
      back();
    });
    for (const t of root.querySelectorAll('.reveal-toggle')) {
      t.addEventListener('click', () => {
        const area = root.querySelector(`#${t.dataset.for}`);
        const shown = area.classList.toggle('revealed');
        area.classList.toggle('masked', !shown);
        t.setAttribute('aria-pressed', shown ? 'true' : 'false');
      });
    }

    const load = async () => {
      list.textContent = 'Loading…';
      try {
        const [vault, memory] = await Promise.all([
          invoke(COMMANDS.qv_secret_list, {}).catch(() => []),
          invoke(COMMANDS.qv_secret_list_ephemerals, {}).catch(() => []),
        ]);
        const rows = mergeSecrets(vault, memory);
        if (!rows.length) {
          list.textContent = 'No secrets stored yet. Add one above.';
          return;
        }
        list.innerHTML = rows
          .map((r) => `<div class="secret-row" data-name="${escapeHtml(r.name)}">${lifetimePill(r.lifetime)} <strong>${escapeHtml(r.name)}</strong>
<span class="muted">${escapeHtml(`${kindLabel(r.kind)} · ${r.value_len} chars · created ${createdLabel(r.created_at)}`)}</span>
${r.lifetime === 'vault' ? '<button type="button" class="link-button secret-delete">Delete</button>' : ''}</div>`)
          .join('');
        for (const b of list.querySelectorAll('.secret-delete')) {
          const name = b.closest('.secret-row').getAttribute('data-name');
          b.addEventListener('click', async () => {
            if (!window.confirm(`Delete vault secret "${name}"? This cannot be undone.`)) return;
            try {
              await invoke(COMMANDS.qv_secret_delete, { name });
              // A "Stored as" line may name what is gone now.
              status.textContent = '';
              await load();
            } catch (e) {
              window.alert(`Delete failed: ${errorText(e)}`);
            }
          });
        }
      } catch (e) {
        list.innerHTML = `<span class="err">${escapeHtml(`Failed to load: ${errorText(e)}`)}</span>`;
      }
    };

    const save = async () => {
      const btn = $('#sec-set');
      const label = $('#sec-label').value.trim();
      const v1 = $('#sec-value').value;
      const v2 = $('#sec-value-2').value;
      const k1 = kindOf(root, 'kind-1');
      const k2 = kindOf(root, 'kind-2');
      const lifetimeBox = [...root.querySelectorAll('input[name="lifetime"]')].find((r) => r.checked);
      const lifetime = lifetimeBox ? lifetimeBox.value : 'vault';
      status.textContent = '';
      if (v1 === '' && v2 === '') {
        status.textContent = '❌ At least one row must have a value';
        return;
      }
      const text = btn.textContent;
      btn.disabled = true;
      btn.textContent = 'Saving…';
      try {
        const answers = [];
        if (v1 !== '') answers.push(await invoke(COMMANDS.qv_secret_set_friendly, { label, value: v1, lifetime, kind: k1 }));
        if (v2 !== '') {
          answers.push(await invoke(COMMANDS.qv_secret_set_friendly, { label: `${label}_${k2.toUpperCase()}`, value: v2, lifetime, kind: k2 }));
        }
        const names = answers.map((a) => `<code>${escapeHtml(a && a.name)}</code>`).join(', ');
        const total = answers.reduce((n, a) => n + (Number(a && a.value_len) || 0), 0);
        status.innerHTML = `${answers.length === 2 ? '✅ Stored each as' : '✅ Stored as'} ${names} ${lifetimePill(answers[0] && answers[0].lifetime)} <span class="muted">(${total} chars total)</span>`;
        $('#sec-value').value = '';
        $('#sec-value-2').value = '';
        $('#sec-label').value = '';
        load();
      } catch (e) {
        status.textContent = `❌ ${errorText(e)}`;
      } finally {
        btn.disabled = false;
        btn.textContent = text;
      }
    };

    $('#sec-set').addEventListener('click', save);
    for (const id of ['#sec-value', '#sec-value-2']) {
      $(id).addEventListener('keydown', (ev) => {
        if (ev.key === 'Enter' && (ev.ctrlKey || ev.metaKey)) {
          ev.preventDefault();
          save();
        }
      });
    }
    $('#sec-refresh').addEventListener('click', () => load());
    $('#sec-clear-session').addEventListener('click', async () => {
      if (!window.confirm('Clear all Per Session secrets? (Vault entries are kept.)')) return;
      try {
        const n = await invoke(COMMANDS.qv_secret_clear_session_ephemerals, {});
        await load();
        status.textContent = `Cleared ${n} Per Session entries.`;
      } catch (e) {
        status.textContent = `❌ ${errorText(e)}`;
      }
    });
    load();
  },
  unmount() {},
};

export const pages = { secrets: secretsPage };
