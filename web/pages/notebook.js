// Notebook: a small local notepad kept in the web view's storage; nothing leaves the machine.
import { buildElement } from '../lib/dom.js';

export const STORAGE_KEY = 'qv.notebook.v1';
export const MAX_NOTES = 200;
const FULL = 'Notebook is full (200 notes). Delete some first.';

export function loadNotes() {
  try {
    const parsed = JSON.parse(localStorage.getItem(STORAGE_KEY));
    return Array.isArray(parsed) ? parsed : [];
  } catch {
    return [];
  }
}

function storeNotes(notes) {
  try {
    localStorage.setItem(STORAGE_KEY, JSON.stringify(notes));
  } catch {
    // A full or refused storage loses the change; the page carries on.
  }
}

export function timeText(ms) {
  const d = new Date(ms);
  if (!ms || Number.isNaN(d.getTime())) return '';
  const p = (n) => String(n).padStart(2, '0');
  return `${d.getFullYear()}-${p(d.getMonth() + 1)}-${p(d.getDate())} ${p(d.getHours())}:${p(d.getMinutes())}`;
}

function newId() {
  let rand = '';
  for (let i = 0; i < 6; i++) rand += Math.floor(Math.random() * 36).toString(36);
  return `n_${Date.now().toString(36)}_${rand}`;
}

const previewOf = (body) => String(body || '').slice(0, 80).replace(/\n/g, ' ');

export const notebookPage = {
  label: 'Notebook',
  icon: '📓',
  requiresAuth: true,
  mount(root, props = {}) {
    const s = { notes: loadNotes(), active: null, dirty: false };
    s.active = s.notes.length ? s.notes[0].id : null;
    const activeNote = () => s.notes.find((n) => n.id === s.active) || null;

    const copyFields = () => {
      const note = activeNote();
      const title = root.querySelector('#nb-title');
      const body = root.querySelector('#nb-body');
      if (!note || !title || !body) return;
      note.title = title.value;
      note.body = body.value;
      note.updatedAt = Date.now();
    };
    const create = () => {
      const now = Date.now();
      const note = { id: newId(), title: '', body: '', createdAt: now, updatedAt: now };
      s.notes.unshift(note);
      s.active = note.id;
      s.dirty = false;
      storeNotes(s.notes);
      draw();
    };
    const save = () => {
      copyFields();
      s.dirty = false;
      storeNotes(s.notes);
    };

    const row = (note) => {
      const el = buildElement('div', { class: note.id === s.active ? 'note-row active' : 'note-row', 'data-id': note.id }, [
        buildElement('div', { class: 'note-row-title' }, note.title || '(untitled)'),
        buildElement('div', { class: 'note-row-preview muted' }, previewOf(note.body)),
        buildElement('div', { class: 'note-row-time muted' }, timeText(note.updatedAt)),
      ]);
      el.addEventListener('click', () => {
        if (s.dirty && !window.confirm('Discard unsaved changes?')) return;
        s.active = note.id;
        s.dirty = false;
        draw();
      });
      return el;
    };

    // A save on leaving a field refreshes the saved row where it stands: the click that took
    // the focus away may be on its way to another row, which must still be there.
    const refreshInPlace = () => {
      const note = activeNote();
      const el = note && root.querySelector(`.note-row[data-id="${CSS.escape(note.id)}"]`);
      if (el) {
        el.querySelector('.note-row-title').textContent = note.title || '(untitled)';
        el.querySelector('.note-row-preview').textContent = previewOf(note.body);
        el.querySelector('.note-row-time').textContent = timeText(note.updatedAt);
      }
      const status = root.querySelector('#nb-status');
      if (status && note) status.textContent = `Saved ${timeText(note.updatedAt)}`;
    };

    const editor = () => {
      const note = activeNote();
      if (!note) return buildElement('div', { id: 'nb-editor', class: 'nb-editor muted' }, 'Create a note to start writing.');
      const title = buildElement('input', { id: 'nb-title', type: 'text', placeholder: 'Title' });
      title.value = note.title || '';
      const body = buildElement('textarea', { id: 'nb-body', placeholder: 'Write a note… (Markdown)' });
      body.value = note.body || '';
      // On a line of its own: its text changes on the save that a click on a button below
      // starts, and the buttons must not move under that click.
      const status = buildElement('div', { id: 'nb-status', class: 'muted' }, s.dirty ? 'Unsaved changes' : `Saved ${timeText(note.updatedAt)}`);
      for (const field of [title, body]) {
        field.addEventListener('input', () => {
          s.dirty = true;
          status.textContent = 'Unsaved changes';
        });
        field.addEventListener('blur', () => {
          if (!s.dirty) return;
          save();
          refreshInPlace();
        });
      }
      const del = buildElement('button', { type: 'button', class: 'link-button', id: 'nb-delete' }, 'Delete');
      del.addEventListener('click', () => {
        if (!window.confirm(`Delete "${note.title || 'this note'}"?`)) return;
        s.notes = s.notes.filter((n) => n.id !== note.id);
        s.active = s.notes.length ? s.notes[0].id : null;
        s.dirty = false;
        storeNotes(s.notes);
        draw();
      });
      const saveBtn = buildElement('button', { type: 'button', class: 'primary', id: 'nb-save' }, 'Save');
      saveBtn.addEventListener('click', () => {
        save();
        draw();
      });
      const saveNew = buildElement('button', { type: 'button', class: 'primary', id: 'nb-save-new' }, 'Save & New');
      saveNew.addEventListener('click', () => {
        save();
        if (s.notes.length >= MAX_NOTES) {
          draw();
          window.alert(FULL);
          return;
        }
        create();
      });
      return buildElement('div', { id: 'nb-editor', class: 'nb-editor' }, [
        title, body, status, buildElement('div', { class: 'nb-actions' }, [del, saveBtn, saveNew]),
      ]);
    };

    const draw = () => {
      const back = buildElement('button', { type: 'button', class: 'link-button', id: 'nb-back' }, '← Dashboard');
      back.addEventListener('click', () => props.onBackToDashboard && props.onBackToDashboard());
      const add = buildElement('button', { type: 'button', class: 'primary', id: 'nb-new' }, '+ New note');
      add.addEventListener('click', () => {
        if (s.notes.length >= MAX_NOTES) {
          window.alert(FULL);
          return;
        }
        if (s.dirty) copyFields();
        create();
      });
      const sorted = [...s.notes].sort((a, b) => (b.updatedAt || 0) - (a.updatedAt || 0));
      const list = buildElement('div', { id: 'nb-list', class: 'nb-list' },
        sorted.length ? sorted.map(row) : [buildElement('div', { class: 'muted' }, ['No notes yet. Click ', buildElement('b', {}, 'New note'), ' to start.'])]);
      root.replaceChildren(
        buildElement('div', { class: 'notebook-page' }, [
          buildElement('div', { class: 'nb-header' }, [back, buildElement('h2', {}, ['Notebook ', buildElement('span', { class: 'muted' }, `(${s.notes.length}/${MAX_NOTES})`)]), add]),
          buildElement('div', { class: 'nb-body' }, [list, editor()]),
        ]),
      );
    };
    draw();
  },
  unmount() {},
};

export const pages = { notebook: notebookPage };
