// Files dragged from the file manager are staged by the desktop side and sent with the next chat message.
import { invoke } from './bridge.js';
import { COMMANDS } from 'qv:commands';
import { copyToClipboard } from './clipboard.js';
import { escapeHtml } from './escape.js';
import { errorText } from './errors.js';
import { droppedFiles } from './dropped_paths.js';

const ICONS = [
  [['png', 'jpg', 'jpeg', 'gif', 'webp', 'svg', 'bmp'], '🖼'],
  [['pdf'], '📕'],
  [['doc', 'docx'], '📘'],
  [['xls', 'xlsx', 'csv'], '📗'],
  [['ppt', 'pptx'], '📙'],
  [['zip', 'rar', '7z', 'tar', 'gz'], '🗜'],
  [['mp3', 'wav', 'flac'], '🎵'],
  [['mp4', 'mov', 'avi', 'mkv'], '🎬'],
  [['js', 'ts', 'jsx', 'tsx', 'mjs', 'cjs'], '🟨'],
  [['py'], '🐍'],
  [['rs'], '🦀'],
  [['json', 'yaml', 'yml', 'toml'], '⚙'],
  [['md', 'txt'], '📝'],
];

export function iconFor(name) {
  const s = String(name || '');
  const ext = s.slice(s.lastIndexOf('.') + 1).toLowerCase();
  for (const [exts, icon] of ICONS) if (exts.includes(ext)) return icon;
  return '📄';
}

export function formatSize(bytes) {
  const n = Number(bytes) || 0;
  if (n < 1024) return `${n} B`;
  if (n < 1024 * 1024) return `${(n / 1024).toFixed(1)} KB`;
  if (n < 1024 * 1024 * 1024) return `${(n / (1024 * 1024)).toFixed(1)} MB`;
  return `${(n / (1024 * 1024 * 1024)).toFixed(2)} GB`;
}

const IDS = ['attach-zone', 'attach-zone-empty', 'attach-queue', 'attach-actions', 'attach-status', 'attach-message', 'attach-send', 'attach-clear'];

export function mountAttachDropZone(root) {
  const el = {};
  for (const id of IDS) {
    el[id] = root.querySelector(`#${id}`);
    if (!el[id]) return;
  }
  const zone = el['attach-zone'];
  const status = el['attach-status'];
  let queue = [];
  let depth = 0;

  const setStatus = (text, kind = 'info') => {
    status.textContent = text;
    status.dataset.kind = kind;
  };

  const show = () => {
    const empty = queue.length === 0;
    el['attach-zone-empty'].hidden = !empty;
    el['attach-queue'].hidden = empty;
    el['attach-actions'].hidden = empty;
    el['attach-queue'].innerHTML = queue
      .map(
        (a) => `<div class="attach-item" data-id="${escapeHtml(a.id)}"><span class="attach-item-icon">${iconFor(a.original_name)}</span>
<span class="attach-item-name" title="${escapeHtml(a.staged_path)}">${escapeHtml(a.original_name)}</span>
<span class="attach-item-size muted small">${escapeHtml(formatSize(a.size))}</span>
<button type="button" class="link-button attach-item-remove" data-id="${escapeHtml(a.id)}">Remove</button></div>`,
      )
      .join('');
  };

  const reload = async () => {
    try {
      const list = await invoke(COMMANDS.qv_list_attachments, {});
      queue = Array.isArray(list) ? list : [];
      show();
    } catch (e) {
      setStatus(`Could not load queue: ${errorText(e)}`, 'error');
    }
  };

  const stop = (ev) => {
    ev.preventDefault();
    ev.stopPropagation();
  };
  // A file dropped outside the zone must never make the web view open it.
  for (const type of ['dragenter', 'dragover', 'drop']) document.addEventListener(type, stop);

  zone.addEventListener('dragenter', () => {
    depth += 1;
    zone.classList.add('attach-zone-hot');
    setStatus('Drop to attach.');
  });
  zone.addEventListener('dragover', (ev) => {
    if (ev.dataTransfer) ev.dataTransfer.dropEffect = 'copy';
  });
  zone.addEventListener('dragleave', () => {
    depth = Math.max(0, depth - 1);
    if (depth === 0) {
      zone.classList.remove('attach-zone-hot');
      setStatus('');
    }
  });
  zone.addEventListener('drop', async (ev) => {
    depth = 0;
    zone.classList.remove('attach-zone-hot');
    const files = droppedFiles(ev.dataTransfer);
    if (!files.length) {
      setStatus('Nothing to attach.', 'error');
      return;
    }
    setStatus(`Staging ${files.length} file(s)…`);
    let count = 0;
    let note = '';
    for (const f of files) {
      const path = f.path;
      if (!path) {
        note = `${f.name}: browser dropped the file without a path; try dragging from File Explorer.`;
        continue;
      }
      try {
        await invoke(COMMANDS.qv_stage_attachment, { args: { src_path: path, original_name: f.name } });
        count += 1;
      } catch (e) {
        note = `${f.name}: ${errorText(e)}`;
      }
    }
    await reload();
    if (count && note) setStatus(`Attached ${count}, skipped: ${note}`, 'error');
    else if (count) setStatus(`Attached ${count} file(s).`);
    else setStatus(note || 'Nothing attached.', 'error');
  });

  el['attach-queue'].addEventListener('click', async (ev) => {
    const btn = ev.target.closest('.attach-item-remove');
    if (!btn) return;
    try {
      await invoke(COMMANDS.qv_remove_attachment, { id: btn.dataset.id });
      await reload();
      setStatus('Removed.');
    } catch (e) {
      setStatus(`Could not remove: ${errorText(e)}`, 'error');
    }
  });

  el['attach-send'].addEventListener('click', async () => {
    const send = el['attach-send'];
    if (!queue.length) {
      setStatus('Nothing to send.', 'error');
      return;
    }
    send.disabled = true;
    setStatus('Opening chat & copying to clipboard…');
    try {
      const msgInput = el['attach-message'];
      const text = await invoke(COMMANDS.qv_send_attachments_to_chat, { userMessage: msgInput.value ? msgInput.value : null });
      try {
        await copyToClipboard(String(text ?? ''));
        setStatus('Copied to clipboard. DidiDeza window opened — paste with Ctrl+V.');
      } catch (e) {
        setStatus(`Chat opened, but clipboard copy failed: ${errorText(e)}. Copy the file paths above manually.`, 'error');
      }
      try {
        await invoke(COMMANDS.qv_clear_attachments, {});
      } catch {
        // The queue is reloaded below either way.
      }
      msgInput.value = '';
      await reload();
    } catch (e) {
      setStatus(`Send failed: ${errorText(e)}`, 'error');
    } finally {
      send.disabled = false;
    }
  });

  el['attach-clear'].addEventListener('click', async () => {
    try {
      const n = await invoke(COMMANDS.qv_clear_attachments, {});
      await reload();
      setStatus(`Cleared ${n} attachment(s).`);
    } catch (e) {
      setStatus(`Could not clear: ${errorText(e)}`, 'error');
    }
  });

  reload();
}
