// The module run dialog and the helpers it shares with the dashboard's dialog.
import { invoke } from './bridge.js';
import { COMMANDS } from 'qv:commands';
import { copyToClipboard } from './clipboard.js';
import { DESKTOP_SURFACE } from './constants.js';
import { escapeHtml } from './escape.js';
import { errorText } from './errors.js';
import { collectFormInputs, renderModalField, schemaToFields } from './schema_form.js';
import { toast } from './toast.js';
import { navigate } from '../app/navigation.js';

const NETWORK_WORDS = ['network', 'fetch', 'timeout', 'econnrefused', 'enotfound', 'error sending request'];

const HEADLINES = {
  400: 'The module rejected that request. Check the values and try again.',
  401: 'Your session expired. Please sign in again.',
  403: "You don't have access to this module.",
  404: "This module isn't installed. Try installing it again.",
  409: 'This module is already installed.',
  422: 'Invalid input. Check the form fields and try again.',
  429: 'Too many requests. Wait a moment and try again.',
  501: 'That tool is not available yet -- it is in private beta. The waitlist link is in the details below.',
};

export function describeModuleError(error, opts = {}) {
  const actions = (opts && opts.actions) || {};
  let raw = '';
  if (error !== null && error !== undefined) {
    raw = typeof error === 'object' && error.message !== undefined ? String(error.message) : String(error);
  }
  const m = /HTTP\s(\d{3}):([\s\S]*)$/.exec(raw);
  if (!m) {
    const lower = raw.toLowerCase();
    const headline = NETWORK_WORDS.some((w) => lower.includes(w))
      ? 'Could not reach the VORA server. Check your connection and retry.'
      : raw || 'Something went wrong.';
    return { headline, detail: null, action: null, status: null, serverDetail: null, raw };
  }
  const status = Number(m[1]);
  const body = m[2].trim();
  let detail = body;
  let serverDetail = null;
  try {
    const parsed = JSON.parse(body);
    if (parsed && typeof parsed.detail === 'string') {
      detail = parsed.detail;
      serverDetail = parsed.detail;
    }
  } catch {
    // A body that is not JSON stays the detail as it is.
  }
  let headline;
  let action = null;
  if (HEADLINES[status]) headline = HEADLINES[status];
  else if (status >= 500) headline = 'VORA is temporarily unavailable. Try again in a moment.';
  else headline = `VORA returned ${status}.`;
  if (status === 401) action = actions.signIn || { label: 'Sign in', callback: null };
  if (status === 404) action = actions.install || { label: 'Install', callback: null };
  return { headline, detail, action, status, serverDetail, raw };
}

const FENCE = /^\s*```(?:json|javascript|js|text)?\s*\n([\s\S]*?)\n?\s*```\s*$/;

export function stripCodeFence(text) {
  const t = text === null || text === undefined ? '' : String(text);
  const m = FENCE.exec(t);
  return m ? m[1] : t;
}

export async function sendTextToChat(text) {
  if (!text) return false;
  const input = document.getElementById('dashboard-chat-input') || document.querySelector('textarea[name="message"]');
  if (input) {
    const cur = input.value || '';
    input.value = (cur && !cur.endsWith('\n') ? `${cur.replace(/\s+$/, '')}\n` : cur) + text;
    input.focus();
    toast('Added to chat input', { kind: 'success' });
    return true;
  }
  try {
    await copyToClipboard(text);
    toast('Copied to clipboard — Ctrl+V into chat', { kind: 'info' });
    return true;
  } catch (e) {
    toast(`Failed to copy: ${errorText(e)}`, { kind: 'error' });
    return false;
  }
}

export function outputText(outputs) {
  if (outputs === undefined || outputs === null) return '';
  if (typeof outputs === 'string') return outputs;
  try {
    return JSON.stringify(outputs, null, 2);
  } catch {
    return String(outputs);
  }
}

// Fills a result box with the formatted error of a module run.
export function renderRunError(box, error, opts) {
  const d = describeModuleError(error, opts);
  box.hidden = false;
  box.classList.add('qv-modal-result-error');
  box.classList.remove('qv-modal-result-client-side');
  box.dataset.rawError = d.raw;
  let html = `<div class="qv-modal-result-headline">${escapeHtml(d.headline)}</div>`;
  if (d.serverDetail && d.serverDetail !== d.headline) {
    html += `<div class="qv-modal-result-error-detail-line">${escapeHtml(d.serverDetail)}</div>`;
  }
  if (d.raw && d.raw !== d.headline) {
    html += `<details class="qv-modal-result-details"><summary>Show details</summary><pre>${escapeHtml(d.raw)}</pre></details>`;
  }
  box.innerHTML = html;
  if (d.action && typeof d.action.callback === 'function') {
    const btn = document.createElement('button');
    btn.type = 'button';
    btn.className = 'qv-link qv-modal-action';
    btn.textContent = d.action.label;
    btn.addEventListener('click', () => d.action.callback());
    box.appendChild(btn);
  }
  return d;
}

export function moduleToolsOf(mod) {
  const manifest = mod.client_manifest || (mod._raw && mod._raw.client_manifest) || {};
  if (Array.isArray(manifest.tools) && manifest.tools.length) return manifest.tools;
  if (Array.isArray(mod.tools) && mod.tools.length) return mod.tools;
  if (Array.isArray(mod.commands) && mod.commands.length) return mod.commands;
  return [];
}

let openDialog = null;

export function closeModuleModal() {
  if (openDialog) {
    openDialog.remove();
    openDialog = null;
  }
}

const toolName = (t) => (t && (t.name || t.id)) || '?';

export function openModuleModal(mod, options = {}) {
  const surface = options.surface || DESKTOP_SURFACE;
  const closeAfterSend = options.closeAfterSend !== false;
  const manifest = mod.client_manifest || (mod._raw && mod._raw.client_manifest) || {};
  const id = mod.module_id || mod.id;
  const manifestTools = Array.isArray(manifest.tools) ? manifest.tools.length : 0;
  console.log(`[quorvane] openModuleModal: moduleId=${id}, tools=${manifestTools}, surface=${surface}`);
  closeModuleModal();
  const tools = moduleToolsOf(mod);
  const name = mod.name || manifest.name || id;

  const dlg = document.createElement('div');
  dlg.className = 'qv-modal';
  openDialog = dlg;
  const close = () => {
    if (openDialog === dlg) closeModuleModal();
    else dlg.remove();
  };

  if (!tools.length) {
    const icon = mod.icon || manifest.icon || '🧩';
    const version = manifest.version ? ` v${escapeHtml(manifest.version)}` : '';
    const desc = mod.description || manifest.description || 'No description provided.';
    dlg.innerHTML = `<div class="qv-modal-backdrop" data-action="modal-close"></div>
<div class="qv-modal-panel" role="dialog" aria-modal="true">
  <header class="qv-modal-header"><span class="qv-modal-icon">${escapeHtml(icon)}</span>
    <h2 class="qv-modal-title">${escapeHtml(name)}${version}</h2>
    <button type="button" class="qv-iconbtn" title="Close" data-action="modal-close">×</button></header>
  <div class="qv-modal-body">
    ${mod.category ? `<div class="qv-modal-row"><span class="muted">Category</span> ${escapeHtml(mod.category)}</div>` : ''}
    <p class="qv-modal-desc">${escapeHtml(desc)}</p>
    <p class="qv-modal-hint">This module has no runnable tools registered. Use the <b>launchpad</b> → "Your Tools" → <b>Run</b> button to use it, or visit Settings → Modules to manage installed modules.</p>
  </div>
  <footer class="qv-modal-footer"><button type="button" class="qv-primary" data-action="modal-close">OK</button></footer>
</div>`;
  } else {
    let chosen = tools.find((t) => options.toolName && (t.name === options.toolName || t.id === options.toolName)) || tools[0];
    const many = tools.length > 1;
    const picker = many
      ? `<div class="qv-modal-tool-picker" role="group" aria-label="Choose a tool">${tools
          .map(
            (t, i) => `<button type="button" class="qv-modal-tool-row" data-tool-idx="${i}" aria-pressed="false">
  <span class="qv-modal-tool-name">${escapeHtml(toolName(t))}</span>${t.description ? `<span class="qv-modal-tool-desc">${escapeHtml(t.description)}</span>` : ''}</button>`,
          )
          .join('')}</div>`
      : '';
    const headTool = many
      ? '<span class="qv-modal-tool-picker-label">Choose a tool</span>'
      : `<span class="qv-modal-tool-title">${escapeHtml(toolName(chosen))}</span>`;
    dlg.innerHTML = `<div class="qv-modal-backdrop" data-action="modal-close"></div>
<div class="qv-modal-panel" role="dialog" aria-modal="true">
  <header class="qv-modal-header"><h2 class="qv-modal-title">${escapeHtml(name)} · ${headTool}</h2>
    <button type="button" class="qv-iconbtn" title="Close" data-action="modal-close">×</button></header>
  ${picker}
  <div class="qv-modal-tool-body"></div>
  <div class="qv-modal-result" hidden></div>
</div>`;
    const body = dlg.querySelector('.qv-modal-tool-body');
    const result = dlg.querySelector('.qv-modal-result');

    const selectTool = (tool) => {
      chosen = tool;
      dlg.querySelectorAll('.qv-modal-tool-row').forEach((row) => {
        const active = tools[Number(row.dataset.toolIdx)] === tool;
        row.classList.toggle('is-active', active);
        row.setAttribute('aria-pressed', active ? 'true' : 'false');
      });
      const fields = schemaToFields(tool.form_schema);
      const instructions = manifest.instructions
        ? `<details class="qv-modal-instructions"><summary>How to use ${escapeHtml(name)}</summary><div class="qv-modal-instructions-text">${escapeHtml(manifest.instructions)}</div></details>`
        : '';
      const inner = fields.length
        ? fields.map(renderModalField).join('')
        : `<p class="muted">${escapeHtml(tool.description || 'No inputs needed.')}</p>`;
      body.innerHTML = `${tool.description ? `<p class="qv-modal-desc">${escapeHtml(tool.description)}</p>` : ''}${instructions}
<form class="qv-modal-form" data-module="${escapeHtml(id)}" data-tool="${escapeHtml(toolName(tool))}">${inner}
  <div class="qv-modal-footer"><button type="button" data-action="modal-close">Cancel</button>
  <button type="submit" class="qv-primary">Run</button></div></form>`;
      // The result stays below the tool body, not right after the form, whose footer would hide:
      // the form keeps its Run button for the next run.
      result.hidden = true;
      result.replaceChildren();
      dlg.querySelector('.qv-modal-result-actions')?.remove();
      const form = body.querySelector('form');
      form.addEventListener('submit', (ev) => runTool(ev, form, fields, tool));
    };

    const runTool = async (ev, form, fields, tool) => {
      ev.preventDefault();
      if (!form.checkValidity()) {
        form.reportValidity();
        return;
      }
      const { inputs, broken } = collectFormInputs(form, fields);
      result.hidden = false;
      result.classList.remove('qv-modal-result-error', 'qv-modal-result-client-side');
      if (broken.length) {
        result.textContent = `Invalid number: ${broken.map((f) => f.label).join(', ')}. Use a numeric value (e.g. 42, 3.14).`;
        return;
      }
      result.textContent = 'Running…';
      dlg.querySelector('.qv-modal-result-actions')?.remove();
      try {
        const ans = await invoke(COMMANDS.qv_run_module, { moduleId: id, tool: tool.name || tool.id, inputs, surface });
        const outputs = ans ? ans.outputs : undefined;
        if (outputs && typeof outputs === 'object' && outputs.client_side === true) {
          showClientSide(typeof outputs.message === 'string' && outputs.message ? outputs.message : null);
          return;
        }
        const text = outputText(outputs);
        const clean = stripCodeFence(text);
        result.textContent = clean || text || '(no output)';
        result.dataset.rawOutput = text;
        addResultActions(clean || text);
      } catch (e) {
        renderRunError(result, e);
      }
    };

    const showClientSide = (message) => {
      result.classList.add('qv-modal-result-client-side');
      const msg = message || 'This module runs locally on your machine. Open the launchpad and use the Your Tools tile to invoke it.';
      result.innerHTML = `<div class="qv-modal-result-heading">🖥  Runs locally on this machine</div>
<p>${escapeHtml(msg)}</p><div class="qv-modal-result-buttons"><button type="button" class="qv-primary" data-role="open-launchpad">Open in launchpad →</button>
<button type="button" data-action="modal-close">Close</button></div>`;
      result.querySelector('[data-role="open-launchpad"]').addEventListener('click', () => {
        close();
        try {
          if (!navigate('dashboard-launchpad')) toast('Could not open the launchpad from this page.', { kind: 'info' });
        } catch (e) {
          toast(`Could not open launchpad: ${errorText(e)}`, { kind: 'error' });
        }
      });
    };

    const addResultActions = (text) => {
      dlg.querySelector('.qv-modal-result-actions')?.remove();
      const row = document.createElement('div');
      row.className = 'qv-modal-result-actions';
      row.innerHTML = `<button type="button" class="qv-primary" data-role="send">📤 Send to Chat</button>
<button type="button" data-role="copy">📋 Copy</button><button type="button" data-role="close">✕ Close</button>`;
      row.querySelector('[data-role="send"]').addEventListener('click', async () => {
        if ((await sendTextToChat(text)) && closeAfterSend) close();
      });
      row.querySelector('[data-role="copy"]').addEventListener('click', async () => {
        try {
          await copyToClipboard(text);
          toast('Copied to clipboard', { kind: 'success' });
        } catch (e) {
          toast(`Copy failed: ${errorText(e)}`, { kind: 'error' });
        }
      });
      row.querySelector('[data-role="close"]').addEventListener('click', close);
      result.after(row);
    };

    dlg.querySelectorAll('.qv-modal-tool-row').forEach((row) =>
      row.addEventListener('click', () => selectTool(tools[Number(row.dataset.toolIdx)])),
    );
    selectTool(chosen);
  }

  dlg.addEventListener('click', (ev) => {
    const el = ev.target.closest('[data-action="modal-close"]');
    if (el && dlg.contains(el)) close();
  });
  document.body.appendChild(dlg);
}
