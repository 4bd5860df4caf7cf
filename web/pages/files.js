// Files: a read-only browser over the folders the local tools may touch. Every file access is
// the desktop side's, which refuses anything outside the allowed roots.
import { invoke } from '../lib/bridge.js';
import { COMMANDS } from 'qv:commands';
import { buildElement } from '../lib/dom.js';
import { errorText } from '../lib/errors.js';

const IMAGE = ['png', 'jpg', 'jpeg', 'gif', 'webp', 'svg', 'bmp', 'ico'];
const BINARY = ['pdf', 'doc', 'docx', 'xls', 'xlsx', 'ppt', 'pptx', 'zip', 'rar', '7z', 'tar', 'gz', 'bz2', 'exe', 'dll', 'so',
  'dylib', 'bin', 'iso', 'img', 'mp3', 'mp4', 'mov', 'avi', 'mkv', 'wav', 'flac', 'ttf', 'otf', 'woff', 'woff2'];
const TEXT_PREVIEW_BYTES = 524288;
// A row holds at most this many characters; a longer line goes on in rows without a number,
// so that no single text run is long enough to stall the layout.
export const LINE_PIECE = 2000;
// Rows drawn per turn of the event loop: a long file fills in while the window keeps working.
const ROWS_AT_ONCE = 500;

export function sizeText(bytes) {
  const n = Number(bytes) || 0;
  if (n < 1024) return `${n} B`;
  if (n < 1048576) return `${(n / 1024).toFixed(1)} KB`;
  if (n < 1073741824) return `${(n / 1048576).toFixed(1)} MB`;
  return `${(n / 1073741824).toFixed(2)} GB`;
}

function lastComponent(path) {
  const trimmed = String(path).replace(/[/\\]+$/, '');
  const i = Math.max(trimmed.lastIndexOf('/'), trimmed.lastIndexOf('\\'));
  return i < 0 ? trimmed : trimmed.slice(i + 1);
}

export function extensionOf(path) {
  const name = lastComponent(path);
  const dot = name.lastIndexOf('.');
  return dot < 0 ? '' : name.slice(dot + 1).toLowerCase();
}

export function previewClass(path) {
  const ext = extensionOf(path);
  if (IMAGE.includes(ext)) return 'image';
  if (BINARY.includes(ext)) return 'binary';
  return 'text';
}

export function parentOf(path) {
  const trimmed = String(path).replace(/[/\\]+$/, '');
  const i = Math.max(trimmed.lastIndexOf('/'), trimmed.lastIndexOf('\\'));
  return i <= 0 ? trimmed : trimmed.slice(0, i);
}

const shown = (p) => String(p).replace(/\\/g, '/');
const sameFolder = (a, b) => String(a).replace(/[/\\]+$/, '') === String(b).replace(/[/\\]+$/, '');

export function looksBinary(content) {
  if (!content) return false;
  let bad = 0;
  let count = 0;
  for (const ch of content) {
    count += 1;
    if (ch === '\uFFFD') bad += 1;
  }
  return bad / count > 0.02;
}

// The preview's rows: [line number, text] for each line (a carriage return before its line
// feed dropped), and [null, text] for the rest of a line longer than LINE_PIECE.
export function previewRows(content) {
  const lines = String(content).split('\n');
  const rows = [];
  lines.forEach((raw, i) => {
    const line = raw.endsWith('\r') ? raw.slice(0, -1) : raw;
    if (line.length <= LINE_PIECE) {
      rows.push([i + 1, line]);
      return;
    }
    let at = 0;
    while (at < line.length) {
      let end = Math.min(line.length, at + LINE_PIECE);
      // Never between the two halves of a surrogate pair.
      const last = line.charCodeAt(end - 1);
      if (end < line.length && last >= 0xd800 && last <= 0xdbff) end -= 1;
      rows.push([at === 0 ? i + 1 : null, line.slice(at, end)]);
      at = end;
    }
  });
  return { rows, width: String(lines.length).length };
}

export const filesPage = {
  label: 'Files',
  icon: '📁',
  requiresAuth: true,
  mount(root, props = {}) {
    const state = { roots: [], busy: false, shown: 0 };
    const pathEl = buildElement('span', { id: 'files-path', title: 'Current directory' }, 'Loading allowed roots…');
    const back = buildElement('button', { type: 'button', class: 'link-button', id: 'files-back' }, '← Dashboard');
    back.addEventListener('click', () => props.onBackToDashboard && props.onBackToDashboard());
    const rootsEl = buildElement('div', { id: 'files-roots', class: 'files-roots' });
    const list = buildElement('div', { id: 'files-list', class: 'files-list' }, 'Pick a folder above to start browsing.');
    const preview = buildElement('div', { id: 'files-preview', class: 'files-preview' }, 'Click a file to preview its contents.');
    const status = buildElement('div', { id: 'files-status', class: 'files-status' });
    root.replaceChildren(
      buildElement('div', { class: 'files-page' }, [
        buildElement('div', { class: 'files-header' }, [back, pathEl]),
        rootsEl,
        buildElement('div', { class: 'files-body' }, [list, preview]),
        status,
      ]),
    );

    const setStatus = (text, kind = 'info') => {
      status.textContent = text;
      status.dataset.kind = kind;
    };
    const resetPreview = (text) => {
      state.shown += 1;
      preview.replaceChildren(text);
      preview.scrollTop = 0;
    };
    // The file goes into the attachments inbox, as a dropped file does, and is sent with the
    // next chat message.
    const addToChat = async (path, source) => {
      setStatus(`Adding ${shown(path)} to chat…`);
      try {
        await invoke(COMMANDS.qv_stage_attachment, { args: { src_path: path, original_name: lastComponent(path) } });
      } catch (e) {
        setStatus(`Could not add ${shown(path)} to chat: ${errorText(e)}`, 'error');
        return;
      }
      document.dispatchEvent(new CustomEvent('qv:files:add-to-chat', { detail: { path, source } }));
      setStatus(`Attached ${shown(path)} to your next chat message. Send it with 📎 on the Terminal page.`);
    };

    const openButtons = (path, primary = false) => {
      const open = buildElement('button', { type: 'button', id: 'preview-open', class: primary ? 'primary' : 'link-button' }, 'Open in default app');
      open.addEventListener('click', async () => {
        try {
          await invoke(COMMANDS.qv_ui_open_externally, { path });
          setStatus(`Opened ${shown(path)} in default app.`);
        } catch (e) {
          setStatus(`Could not open externally: ${errorText(e)}`, 'error');
        }
      });
      const send = buildElement('button', { type: 'button', id: 'preview-send-to-chat', class: 'link-button',
        title: "Add this file's path to the active chat input" }, 'Add to Chat');
      send.addEventListener('click', () => addToChat(path, 'files-preview-head'));
      return [open, send];
    };

    const head = (path, facts, badge, path2 = path) => {
      const parts = [buildElement('span', { class: 'preview-path', title: path2 }, path2), buildElement('span', { class: 'muted' }, facts)];
      if (badge) parts.push(buildElement('span', { class: 'badge' }, badge));
      return buildElement('div', { class: 'preview-head' }, [...parts, ...openButtons(path)]);
    };

    const binaryLayout = (path, facts, message) => {
      const [open, send] = openButtons(path, true);
      preview.replaceChildren(
        buildElement('div', { class: 'preview-head' }, [buildElement('span', { class: 'preview-path', title: path }, path), buildElement('span', { class: 'muted' }, facts)]),
        buildElement('div', { class: 'preview-binary' }, [
          buildElement('div', { class: 'preview-binary-icon' }, '📦'),
          buildElement('div', {}, message),
          buildElement('div', { class: 'muted' }, "Open it in your computer's default app to view it."),
          open,
          send,
        ]),
      );
      setStatus('Binary file — open externally to view.');
    };

    const lineRow = ([number, text], width) =>
      buildElement('div', { class: number === null ? 'preview-line-more' : 'preview-line' }, [
        buildElement('span', { class: 'preview-line-no' }, number === null ? ' '.repeat(width) : String(number).padStart(width, ' ')),
        buildElement('span', { class: 'preview-line-text' }, text === '' ? '\u00a0' : text),
      ]);

    const numbered = (content) => {
      const { rows, width } = previewRows(content);
      const pre = buildElement('pre', { class: 'preview-text' });
      const shownNow = state.shown;
      const draw = (from) => {
        if (shownNow !== state.shown) return; // another preview replaced this one
        const end = Math.min(rows.length, from + ROWS_AT_ONCE);
        const part = document.createDocumentFragment();
        for (let k = from; k < end; k += 1) part.append(lineRow(rows[k], width));
        pre.append(part);
        if (end < rows.length) setTimeout(() => draw(end), 0);
      };
      draw(0);
      return pre;
    };

    const previewFile = async (path) => {
      if (state.busy) return;
      state.busy = true;
      resetPreview(`Loading ${lastComponent(path)}…`);
      setStatus(`Reading ${shown(path)}…`);
      try {
        const kind = previewClass(path);
        if (kind === 'image') {
          const img = await invoke(COMMANDS.qv_ui_read_image, { path });
          const el = buildElement('img', { class: 'preview-image', alt: lastComponent(path) });
          el.src = `data:${img.mime};base64,${img.data_base64}`;
          preview.replaceChildren(head(path, `${img.mime} · ${sizeText(img.bytes)}`, null, img.path), el);
          setStatus('');
        } else if (kind === 'binary') {
          binaryLayout(path, `Binary file (.${extensionOf(path) || '?'})`, "QV can't preview this file type.");
        } else {
          const file = await invoke(COMMANDS.qv_ui_read_file, { path, maxBytes: TEXT_PREVIEW_BYTES });
          if (looksBinary(file.content)) {
            binaryLayout(path, `${sizeText(file.bytes)} — binary content detected`, 'This file looks like binary data.');
          } else {
            preview.replaceChildren(head(path, sizeText(file.bytes), file.truncated ? 'truncated at 512.0 KB' : null, file.path), numbered(file.content));
            setStatus('');
          }
        }
      } catch (e) {
        resetPreview(errorText(e));
        setStatus(`Error: ${errorText(e)}`, 'error');
      } finally {
        state.busy = false;
      }
    };

    const entryRow = (entry, up = false) => {
      const icon = up ? '↩' : entry.kind === 'dir' ? '📁' : entry.kind === 'file' ? '📄' : '❔';
      const row = buildElement('div', { class: up ? 'entry entry-up' : 'entry', 'data-path': entry.path, 'data-kind': up ? 'dir' : entry.kind }, [
        buildElement('span', { class: 'entry-icon' }, icon),
        buildElement('span', { class: 'entry-name' }, up ? '..' : entry.name),
      ]);
      if (!up && entry.kind === 'file') {
        row.append(buildElement('span', { class: 'entry-size muted' }, sizeText(entry.size)));
        const add = buildElement('button', { type: 'button', class: 'link-button entry-add', title: "Add this file's path to the active chat input" }, 'Add to Chat');
        add.addEventListener('click', (ev) => {
          ev.stopPropagation();
          addToChat(entry.path, 'files-page');
        });
        row.append(add);
      }
      row.addEventListener('click', () => {
        for (const r of list.querySelectorAll('.entry.selected')) r.classList.remove('selected');
        row.classList.add('selected');
        if (up || entry.kind === 'dir') openFolder(entry.path);
        else previewFile(entry.path);
      });
      return row;
    };

    const drawListing = (listing) => {
      pathEl.textContent = listing.path;
      const rows = [];
      const parent = parentOf(listing.path);
      // Above an allowed root lies only what the desktop side refuses.
      const atRoot = state.roots.some((r) => sameFolder(r, listing.path));
      if (parent && !sameFolder(parent, listing.path) && !atRoot) rows.push(entryRow({ path: parent }, true));
      for (const entry of listing.entries || []) rows.push(entryRow(entry));
      if (!rows.length) list.replaceChildren('(empty directory)');
      else list.replaceChildren(...rows);
    };

    const openFolder = async (path) => {
      if (state.busy) return;
      state.busy = true;
      setStatus(`Loading ${shown(path)}…`);
      for (const r of list.querySelectorAll('.entry.selected')) r.classList.remove('selected');
      resetPreview('Click a file to preview its contents.');
      try {
        drawListing(await invoke(COMMANDS.qv_ui_list_dir, { path }));
        setStatus('');
      } catch (e) {
        setStatus(`Error: ${errorText(e)}`, 'error');
        list.replaceChildren(errorText(e));
      } finally {
        state.busy = false;
      }
    };

    (async () => {
      try {
        const roots = await invoke(COMMANDS.qv_ui_list_allowed_roots, {});
        state.roots = Array.isArray(roots) ? roots : [];
        if (!state.roots.length) {
          rootsEl.replaceChildren('No allowed roots found.');
          setStatus('No allowed roots. Check the path allowlist.', 'error');
          return;
        }
        rootsEl.replaceChildren(
          ...state.roots.map((r) => {
            const chip = buildElement('button', { type: 'button', class: 'root-chip' }, r);
            chip.addEventListener('click', () => openFolder(r));
            return chip;
          }),
        );
        openFolder(state.roots[0]);
      } catch (e) {
        setStatus(`Error: ${errorText(e)}`, 'error');
      }
    })();
  },
  unmount() {},
};

export const pages = { files: filesPage };
