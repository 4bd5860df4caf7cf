// The help overlay for a module, drawn from the built-in catalogue.
import { escapeHtml } from './escape.js';
import { helpFor } from './help_catalogue.js';

let openHelp = null; // { el, cleanup }

function closeHelp() {
  if (!openHelp) return;
  const { el, cleanup } = openHelp;
  openHelp = null;
  cleanup();
  el.remove();
}

function cardMeta(id) {
  const sel = `.modules-card[data-module-id="${typeof CSS !== 'undefined' && CSS.escape ? CSS.escape(id) : id}"]`;
  let card = null;
  try {
    card = document.querySelector(sel);
  } catch {
    card = null;
  }
  const text = (cls) => (card ? card.querySelector(cls)?.textContent?.trim() || '' : '');
  return {
    name: text('.modules-card-name'),
    icon: text('.modules-icon'),
    version: text('.modules-version').replace(/^v/, ''),
    publisher: text('.modules-card-publisher').replace(/^by\s*/, ''),
  };
}

function cmdTable(rows) {
  return `<table class="mhelp-cmd-table"><thead><tr><th>Command</th><th>What it does</th></tr></thead><tbody>${rows
    .map((r) => `<tr><td><code class="mhelp-cmd">${escapeHtml(r.cmd)}</code></td><td>${escapeHtml(r.desc)}</td></tr>`)
    .join('')}</tbody></table>`;
}

const has = (list) => Array.isArray(list) && list.length > 0;

export function openModuleHelp(id, meta = {}) {
  closeHelp();
  const entry = helpFor(id);
  if (!entry) {
    console.warn(`[mhelp] no help content for module id=${id}`);
    return undefined;
  }
  const m = meta || {};
  const card = m.name ? {} : cardMeta(id);
  const name = m.name || card.name || id;
  const icon = m.icon || card.icon || '❔';
  const version = m.version || card.version || '?';
  const publisher = m.publisher || card.publisher || '';

  const sections = [];
  if (entry.whoFor || entry.whyUseIt) {
    sections.push(`<section class="mhelp-section mhelp-intro">${
      entry.whoFor ? `<p class="mhelp-intro-who"><span class="mhelp-intro-label">Who's it for:</span> ${escapeHtml(entry.whoFor)}</p>` : ''
    }${entry.whyUseIt ? `<p class="mhelp-intro-why"><span class="mhelp-intro-label">Why you'd use it:</span> ${escapeHtml(entry.whyUseIt)}</p>` : ''}</section>`);
  }
  if (has(entry.windowsUI)) {
    sections.push(`<section class="mhelp-section"><h3 class="mhelp-h2">🖥️ Using it in Quorvane</h3>${entry.windowsUI
      .map((s) => `<h4 class="mhelp-h3">${escapeHtml(s.surface)}</h4><ol class="mhelp-steps">${(s.steps || [])
        .map((t) => `<li>${escapeHtml(t)}</li>`)
        .join('')}</ol>`)
      .join('')}</section>`);
  }
  if (has(entry.examples)) {
    sections.push(`<section class="mhelp-section"><h3 class="mhelp-h2">💡 Example things to ask VORA</h3><ul class="mhelp-examples">${entry.examples
      .map((t) => `<li><span class="mhelp-example-prompt">${escapeHtml(t)}</span></li>`)
      .join('')}</ul></section>`);
  }
  const tag = '<span class="mhelp-tag">for power users</span>';
  if (has(entry.terminal)) {
    sections.push(`<section class="mhelp-section"><h3 class="mhelp-h2">⌨️ Command-line reference ${tag}</h3>${cmdTable(entry.terminal)}</section>`);
  }
  if (has(entry.chat)) {
    sections.push(`<section class="mhelp-section"><h3 class="mhelp-h2">💬 Slash commands in VORA Chat ${tag}</h3>${cmdTable(entry.chat)}</section>`);
  }
  if (has(entry.troubleshooting)) {
    sections.push(`<section class="mhelp-section"><h3 class="mhelp-h2">🔧 If something goes wrong</h3><dl class="mhelp-ts">${entry.troubleshooting
      .map((t) => `<dt class="mhelp-ts-q">${escapeHtml(t.problem)}</dt><dd class="mhelp-ts-a">${escapeHtml(t.fix)}</dd>`)
      .join('')}</dl></section>`);
  }

  const el = document.createElement('div');
  el.className = 'mhelp-overlay';
  el.setAttribute('role', 'dialog');
  el.setAttribute('aria-modal', 'true');
  el.setAttribute('aria-label', `Help for ${name}`);
  el.innerHTML = `<div class="mhelp-backdrop" data-mhelp-close></div>
<div class="mhelp-panel">
  <header class="mhelp-header"><span class="mhelp-icon" aria-hidden="true">${escapeHtml(icon)}</span>
    <div class="mhelp-heading"><h2 class="mhelp-title">${escapeHtml(name)}</h2><p class="mhelp-subtitle">${escapeHtml(entry.whatItDoes)}</p></div>
    <button type="button" class="mhelp-close" aria-label="Close help" data-mhelp-close>✕</button></header>
  <div class="mhelp-body">${sections.join('')}</div>
  <footer class="mhelp-footer"><span class="mhelp-meta muted small">v${escapeHtml(version)} · ${escapeHtml(publisher)}</span>
    <button type="button" class="mhelp-ok" data-mhelp-close>Got it</button></footer>
</div>`;
  const onKey = (ev) => {
    if (ev.key === 'Escape') {
      ev.preventDefault();
      if (openHelp && openHelp.el === el) closeHelp();
    }
  };
  el.addEventListener('click', (ev) => {
    const closer = ev.target.closest('[data-mhelp-close]');
    if (closer && el.contains(closer) && openHelp && openHelp.el === el) closeHelp();
  });
  document.addEventListener('keydown', onKey);
  openHelp = { el, cleanup: () => document.removeEventListener('keydown', onKey) };
  document.body.appendChild(el);
  el.querySelector('.mhelp-close').focus();
  return el;
}
