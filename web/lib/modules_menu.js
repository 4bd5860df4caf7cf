// A drop-down of the user's installed modules attached to a page's button.
import { invoke } from './bridge.js';
import { COMMANDS } from 'qv:commands';
import { DESKTOP_SURFACE } from './constants.js';
import { escapeHtml } from './escape.js';
import { errorText } from './errors.js';
import { openModuleHelp } from './module_help.js';
import { openModuleModal } from './module_modal.js';
import { installedModuleList } from './modules_runtime.js';
import { toast } from './toast.js';

let openMenu = null; // { el, items, close }

function cloudItem(rec) {
  const m = rec.client_manifest || {};
  return {
    id: rec.module_id,
    name: rec.name,
    version: m.version || '',
    hooks: Array.isArray(m.ui_hooks) ? m.ui_hooks : [],
    icon: rec.icon || m.icon,
    _remote: true,
    _raw: rec,
  };
}

export async function listModulesForMenu() {
  const local = installedModuleList();
  let answer;
  try {
    answer = await invoke(COMMANDS.qv_list_installed_modules, {});
  } catch (e) {
    console.warn('[modules-menu] remote list failed, using local only:', e);
    return local;
  }
  const items = (Array.isArray(answer && answer.modules) ? answer.modules : []).filter(Boolean).map(cloudItem);
  const ids = new Set(items.map((i) => i.id));
  for (const l of local) if (!ids.has(l.id)) items.push({ ...l, _offline: true });
  return items;
}

const cut = (s, max, keep) => (s.length > max ? `${s.slice(0, keep)}…` : s);

function rowParts(item) {
  const manifest = item.client_manifest || (item._raw && item._raw.client_manifest) || {};
  const description = cut(
    [item.description, item._raw && item._raw.description, manifest.description].find((d) => typeof d === 'string' && d) || '',
    100,
    97,
  );
  const tools = [item.tools, manifest.tools, item.commands].find((t) => Array.isArray(t) && t.length) || [];
  const nameOf = (t) => (t && (t.name || t.id)) || '?';
  let toolsText;
  if (!tools.length) toolsText = 'no tools — open in launchpad';
  else if (tools.length === 1) toolsText = `1 tool: ${nameOf(tools[0])}`;
  else toolsText = `${tools.length} tools: ${cut(tools.map(nameOf).join(', '), 80, 77)}`;
  const parts = [];
  if (item.version) parts.push(`v${item.version}`);
  parts.push(toolsText);
  if (item._offline) parts.push('(offline copy)');
  const icon = item.icon || manifest.icon || '🧩';
  const name = item.name || manifest.name || item.id;
  const subtitle = description || parts.join(' · ');
  const meta = description ? parts.join(' · ') : '';
  return { manifest, icon, name, subtitle, meta };
}

function defaultRenderItem(item) {
  const p = rowParts(item);
  return `<div class="qv-modules-menu-row" role="none">
<button type="button" class="qv-modules-menu-item" role="menuitem" data-module-id="${escapeHtml(item.id)}">
<span class="qv-modules-menu-icon">${escapeHtml(p.icon)}</span><span class="qv-modules-menu-text">
<span class="qv-modules-menu-name">${escapeHtml(p.name)}</span>${p.subtitle ? `<span class="qv-modules-menu-sub">${escapeHtml(p.subtitle)}</span>` : ''}${
    p.meta ? `<span class="qv-modules-menu-meta">${escapeHtml(p.meta)}</span>` : ''
  }</span></button>
<button type="button" class="qv-modules-menu-help" data-help-module-id="${escapeHtml(item.id)}" aria-label="Help for ${escapeHtml(p.name || item.id)}" title="Show usage help">❔</button></div>`;
}

export function closeModulesMenu() {
  if (openMenu) openMenu.close();
}

function place(menu, trigger) {
  const r = trigger.getBoundingClientRect();
  menu.style.position = 'fixed';
  menu.style.top = `${r.bottom + 4}px`;
  menu.style.left = `${r.left}px`;
  const w = menu.offsetWidth;
  if (r.left + w > window.innerWidth - 8) menu.style.left = `${Math.max(0, r.right - w)}px`;
  const below = window.innerHeight - r.bottom - 8;
  if (below < 200) {
    if (r.top > 240) menu.style.top = `${r.top - 244}px`;
    else menu.style.maxHeight = `${Math.max(120, window.innerHeight - 16)}px`;
  }
}

async function onItemClick(id, items, surface) {
  console.log(`[quorvane] modules-menu click: moduleId=${id}`);
  closeModulesMenu();
  const item = items.find((i) => i.id === id);
  let record = null;
  if (item) {
    if (item._raw) record = item._raw;
    else if (item.client_manifest || item.module_id) record = item;
    else {
      record = {
        ...item,
        module_id: id,
        name: item.name,
        icon: item.icon,
        client_manifest: { name: item.name, version: item.version, tools: Array.isArray(item.tools) ? item.tools : [] },
      };
    }
  }
  const tools = record && record.client_manifest && Array.isArray(record.client_manifest.tools) ? record.client_manifest.tools.length : 0;
  console.log(`[quorvane] modules-menu lookup: cached=${item ? 'yes' : 'no'}, mod=${record ? 'yes' : 'no'}, tools=${tools}`);
  if (!record) {
    let answer;
    try {
      answer = await invoke(COMMANDS.qv_list_installed_modules, {});
    } catch (e) {
      toast(`Failed to open module ${id}: ${errorText(e)}`, { kind: 'error' });
      return;
    }
    const list = (answer && (answer.modules || answer.installed)) || [];
    record = (Array.isArray(list) ? list : []).find((m) => m && m.module_id === id);
    if (!record) {
      toast(`Module ${id} not found in installed list.`, { kind: 'error' });
      return;
    }
  }
  openModuleModal(record, { surface });
}

export function attachModulesMenu(trigger, options = {}) {
  if (!trigger) return;
  const surface = options.surface || DESKTOP_SURFACE;
  const render = typeof options.renderItem === 'function' ? options.renderItem : defaultRenderItem;
  trigger.setAttribute('data-modules-menu-trigger', '1');
  trigger.addEventListener('click', async (ev) => {
    ev.preventDefault();
    ev.stopPropagation();
    if (openMenu) {
      closeModulesMenu();
      return;
    }
    const items = await listModulesForMenu();
    if (!items.length) {
      toast('No modules installed yet. Visit Settings → Modules.', { kind: 'info' });
      return;
    }
    if (openMenu) return;
    const menu = document.createElement('div');
    menu.className = 'qv-modules-menu';
    menu.setAttribute('role', 'menu');
    menu.innerHTML = items.map(render).join('');
    trigger.after(menu);
    place(menu, trigger);

    const listeners = [];
    const close = () => {
      for (const [target, type, fn] of listeners) target.removeEventListener(type, fn, true);
      menu.remove();
      if (openMenu && openMenu.el === menu) openMenu = null;
    };
    openMenu = { el: menu, items, close };
    setTimeout(() => {
      if (!openMenu || openMenu.el !== menu) return;
      const onDocClick = (e) => {
        if (menu.contains(e.target) || e.target.closest?.('[data-modules-menu-trigger]')) return;
        close();
      };
      const onKey = (e) => {
        if (e.key === 'Escape') close();
      };
      const onScroll = () => close();
      const onResize = () => close();
      listeners.push([document, 'click', onDocClick], [document, 'keydown', onKey], [document, 'scroll', onScroll], [window, 'resize', onResize]);
      for (const [target, type, fn] of listeners) target.addEventListener(type, fn, true);
    }, 0);

    menu.addEventListener('click', (e) => {
      const help = e.target.closest('.qv-modules-menu-help');
      if (help) {
        e.stopPropagation();
        const item = items.find((i) => i.id === help.dataset.helpModuleId) || { id: help.dataset.helpModuleId };
        const p = rowParts(item);
        close();
        openModuleHelp(item.id, {
          name: item.name || p.manifest.name || item.id,
          icon: item.icon || p.manifest.icon || '❔',
          version: item.version || p.manifest.version || '?',
        });
        return;
      }
      const btn = e.target.closest('.qv-modules-menu-item');
      if (btn) onItemClick(btn.dataset.moduleId, items, surface);
    });
  });
}
