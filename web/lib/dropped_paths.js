// The web view hands a page no path for a file dropped from the file manager; the desktop
// shell reads the drag's URI list and announces the local paths with the event
// "qv:dropped-paths" (detail: array of paths) before the page's drop event fires.
let pending = [];

function baseName(path) {
  const s = String(path);
  return s.slice(s.lastIndexOf('/') + 1);
}

export function installDroppedPaths(target = window) {
  if (target.__qvDroppedPaths) return;
  target.__qvDroppedPaths = true;
  target.addEventListener('qv:dropped-paths', (ev) => {
    const list = ev && Array.isArray(ev.detail) ? ev.detail : [];
    pending = list.filter((p) => typeof p === 'string' && p.startsWith('/'));
  });
}

// The dropped files as the zone stages them: the page's own File objects with their paths,
// or, where the web view hands the page none (a URI-list drag from the file manager), one
// entry per announced path. Whatever was announced is used up by the drop.
export function droppedFiles(dataTransfer) {
  const files = dataTransfer ? [...dataTransfer.files] : [];
  let out;
  if (files.length) out = files.map((f) => ({ name: f.name, path: pathForDroppedFile(f) }));
  else out = pending.map((p) => ({ name: baseName(p), path: p }));
  pending = [];
  return out;
}

// The local path of a dropped file: its own `path` where the web view gives one, else the
// announced path with the same file name (each announced path is used once).
export function pathForDroppedFile(file) {
  if (file && typeof file.path === 'string' && file.path) return file.path;
  const i = pending.findIndex((p) => baseName(p) === file?.name);
  if (i < 0) return '';
  const [path] = pending.splice(i, 1);
  return path;
}

installDroppedPaths();
