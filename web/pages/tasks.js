// The Tasks page: the local task list grouped by date, its edits, and the cloud sync.
import { COMMANDS } from 'qv:commands';
import { buildElement, invokeChecked } from '../lib/dom.js';
import { escapeHtml } from '../lib/escape.js';
import { CLOUD_API_ORIGIN } from '../lib/constants.js';
import { countText, formatDate, formatDateTime, relativeText, toDate } from '../lib/format.js';

const PRIORITIES = {
  low: { label: 'Low', colour: '#7aa2f7' },
  medium: { label: 'Medium', colour: '#e0af68' },
  high: { label: 'High', colour: '#f7768e' },
};

export const TASKS_HELP = {
  name: 'Tasks',
  icon: '✅',
  version: '1.1.0',
  publisher: 'Quorvane',
  whoFor:
    'Anyone juggling follow-ups, recurring to-dos, or reminders between chat sessions — especially if you want VORA (the AI assistant) to remember tasks you talked about earlier.',
  whyUseIt:
    "Tasks gives you a persistent to-do list that lives across chat sessions. You can add tasks by typing, by asking VORA, or by date — and your tasks stay synced between your computer and the VORA cloud so the AI knows what's still on your plate.",
  whatItDoes:
    "A simple, date-organized task list inside Quorvane. Add, edit, check off, and delete tasks; sync them with VORA's cloud so the assistant in chat can reference them across sessions.",
  windowsUI: [
    { surface: 'Command palette → Tasks page', steps: ['Press Ctrl+K on any page, type "Tasks" and press Enter.', 'Type a name, optional details, a priority and a date in the add form.', 'Press "+ Add" (or Enter) to save the task.', 'Use the check box to complete a task, ✎ to edit it and 🗑 to delete it.'] },
    { surface: 'Header buttons', steps: ['"🔄 Sync now" pushes your changes and pulls the cloud\'s.', '"↻ Refresh" reloads the list from disk.', '"🔑 Set token" stores a per-feature VORA token (only shown when none is stored).', '"← Dashboard" goes back.'] },
    { surface: 'Date groupings', steps: ['Tasks are grouped under their date.', 'Today\'s group reads "Today".', 'Earlier dates come first.'] },
    { surface: 'Syncing with VORA', steps: ['Opening the page pulls the latest tasks silently; ⟳ shows while it runs.', '"Sync now" asks for confirmation, then pushes and pulls.', '"⚠ Stale" means the cloud could not be reached; local tasks still work.', 'Conflicts resolve by most recent update; if local and remote have the same timestamp, the server wins.'] },
  ],
  examples: [
    'Ask VORA: "Add a task to call the garage on Friday" → VORA adds it to your list for that date.',
    'Ask VORA: "What tasks do I have today?" → VORA reads from your list and summarizes what\'s on your plate.',
    'Ask VORA: "Mark the invoice task as done" → VORA checks it off.',
    'Ask VORA: "Move the dentist task to next Monday" → VORA changes its date.',
    'Ask VORA: "Delete the old shopping task" → VORA removes it.',
    'Ask VORA: "Save a follow-up to send the quote to this customer tomorrow" → VORA adds the follow-up after your conversation.',
  ],
  chat: [
    { cmd: 'Add a task to [name] on [date]', desc: 'Creates a task on that date.' },
    { cmd: 'What tasks do I have today?', desc: "Lists today's tasks." },
    { cmd: "What's on my plate this week?", desc: "Summarises this week's tasks." },
    { cmd: 'Mark [task name] as done', desc: 'Completes the task.' },
    { cmd: 'Move [task name] to [new date]', desc: 'Changes the task\'s date.' },
    { cmd: 'Delete [task name]', desc: 'Removes the task.' },
    { cmd: 'List my overdue tasks', desc: "Shows everything dated before today that isn't completed yet." },
  ],
  troubleshooting: [
    { problem: 'The header says "⚠ Stale" after I tried to sync.', fix: `The cloud could not be reached; your local tasks still work. Check that ${CLOUD_API_ORIGIN} is reachable on port 443, then press "Sync now".` },
    { problem: "I added a task but it's not showing up after sync.", fix: 'Press "↻ Refresh"; if it is still missing, check the error line and sync again.' },
    { problem: "VORA said it added a task, but I can't find it on the Tasks page.", fix: 'Press "🔄 Sync now" to pull the cloud\'s tasks, then look under the task\'s date.' },
    { problem: 'Two devices show different task lists.', fix: 'Sync the device with the older list first, then the other. Tasks use a last-write-wins rule per field, so concurrent edits on the same task may overwrite each other.' },
    { problem: 'Deleting a task asks for confirmation. Can I disable that?', fix: 'No: a deleted task cannot be brought back, so the page always asks.' },
  ],
};

export function todayText(now = new Date()) {
  const p = (n) => String(n).padStart(2, '0');
  return `${now.getFullYear()}-${p(now.getMonth() + 1)}-${p(now.getDate())}`;
}

const messageOf = (e) => (e && typeof e === 'object' && typeof e.message === 'string' ? e.message : String(e));

let openHelp = null;

function closeTasksHelp() {
  if (!openHelp) return;
  const { el, cleanup } = openHelp;
  openHelp = null;
  cleanup();
  el.remove();
}

export function openTasksHelp() {
  closeTasksHelp();
  const h = TASKS_HELP;
  const steps = h.windowsUI
    .map((s) => `<h4 class="mhelp-h3">${escapeHtml(s.surface)}</h4><ol class="mhelp-steps">${s.steps.map((t) => `<li>${escapeHtml(t)}</li>`).join('')}</ol>`)
    .join('');
  const chat = h.chat.map((r) => `<tr><td><code class="mhelp-cmd">${escapeHtml(r.cmd)}</code></td><td>${escapeHtml(r.desc)}</td></tr>`).join('');
  const ts = h.troubleshooting.map((t) => `<dt class="mhelp-ts-q">${escapeHtml(t.problem)}</dt><dd class="mhelp-ts-a">${escapeHtml(t.fix)}</dd>`).join('');
  const sections = `<section class="mhelp-section mhelp-intro"><p class="mhelp-intro-who"><span class="mhelp-intro-label">Who's it for:</span> ${escapeHtml(h.whoFor)}</p>
<p class="mhelp-intro-why"><span class="mhelp-intro-label">Why you'd use it:</span> ${escapeHtml(h.whyUseIt)}</p></section>
<section class="mhelp-section"><h3 class="mhelp-h2">🖥️ Using it in Quorvane</h3>${steps}</section>
<section class="mhelp-section"><h3 class="mhelp-h2">💡 Example things to ask VORA</h3><ul class="mhelp-examples">${h.examples.map((t) => `<li><span class="mhelp-example-prompt">${escapeHtml(t)}</span></li>`).join('')}</ul></section>
<section class="mhelp-section"><h3 class="mhelp-h2">💬 Talking to VORA <span class="mhelp-tag">natural language</span></h3>
<table class="mhelp-cmd-table"><thead><tr><th>What to say</th><th>What VORA does</th></tr></thead><tbody>${chat}</tbody></table></section>
<section class="mhelp-section"><h3 class="mhelp-h2">🔧 If something goes wrong</h3><dl class="mhelp-ts">${ts}</dl></section>`;
  const el = document.createElement('div');
  el.className = 'mhelp-overlay';
  el.setAttribute('role', 'dialog');
  el.setAttribute('aria-modal', 'true');
  el.setAttribute('aria-label', `Help for ${h.name}`);
  el.innerHTML = `<div class="mhelp-backdrop" data-mhelp-close></div>
<div class="mhelp-panel">
  <header class="mhelp-header"><span class="mhelp-icon" aria-hidden="true">${escapeHtml(h.icon)}</span>
    <div class="mhelp-heading"><h2 class="mhelp-title">${escapeHtml(h.name)}</h2><p class="mhelp-subtitle">${escapeHtml(h.whatItDoes)}</p></div>
    <button type="button" class="mhelp-close" aria-label="Close help" data-mhelp-close>✕</button></header>
  <div class="mhelp-body">${sections}</div>
  <footer class="mhelp-footer"><span class="mhelp-meta muted small">v${escapeHtml(h.version)} · ${escapeHtml(h.publisher)}</span>
    <button type="button" class="mhelp-ok" data-mhelp-close>Got it</button></footer>
</div>`;
  const onKey = (ev) => {
    if (ev.key === 'Escape') {
      ev.preventDefault();
      if (openHelp && openHelp.el === el) closeTasksHelp();
    }
  };
  el.addEventListener('click', (ev) => {
    const closer = ev.target.closest('[data-mhelp-close]');
    if (closer && el.contains(closer) && openHelp && openHelp.el === el) closeTasksHelp();
  });
  document.addEventListener('keydown', onKey);
  openHelp = { el, cleanup: () => document.removeEventListener('keydown', onKey) };
  document.body.appendChild(el);
  el.querySelector('.mhelp-close').focus();
  return el;
}

// A small modal with a password field; resolves with the typed text, or null when cancelled.
function askToken() {
  return new Promise((resolve) => {
    const input = buildElement('input', { type: 'password', class: 'qv-tasks-token-input', autocomplete: 'off', 'aria-label': 'VORA API token' });
    let done = false;
    const finish = (value) => {
      if (done) return;
      done = true;
      overlay.remove();
      resolve(value);
    };
    const form = buildElement('form', { class: 'qv-tasks-token-form', onsubmit: (ev) => { ev.preventDefault(); finish(input.value); } }, [
      buildElement('p', {}, 'Paste a VORA API token (long-lived, not your session JWT).'),
      buildElement('p', {}, 'Leave blank to cancel. You can also skip this — sync will use your active session token automatically.'),
      input,
      buildElement('div', { class: 'qv-tasks-token-actions' }, [
        buildElement('button', { type: 'button', class: 'qv-tasks-token-cancel', onclick: () => finish(null) }, 'Cancel'),
        buildElement('button', { type: 'submit', class: 'qv-tasks-token-save' }, 'Save token'),
      ]),
    ]);
    const overlay = buildElement('div', { class: 'qv-tasks-token-modal', role: 'dialog', 'aria-modal': 'true' }, [form]);
    overlay.addEventListener('keydown', (ev) => {
      if (ev.key === 'Escape') finish(null);
    });
    document.body.append(overlay);
    input.focus();
  });
}

let page = null;

function freshDraft() {
  return { name: '', description: '', priority: 'medium', date: todayText() };
}

function button(label, attrs) {
  return buildElement('button', { type: 'button', ...attrs }, label);
}

function drawHeader(s) {
  const last = s.lastSync ? `Last sync: ${formatDateTime(s.lastSync)}` : 'Never synced';
  const ago = s.lastSync ? relativeText(s.lastSync) : '';
  const line = buildElement('div', { class: 'qv-tasks-sync-line' }, [buildElement('span', { class: 'qv-tasks-last-sync', title: ago || null }, last)]);
  if (s.autoSyncing) line.append(buildElement('span', { class: 'qv-tasks-auto-sync', title: 'Pulling latest tasks from VORA' }, '⟳ Syncing…'));
  else if (s.autoSyncError)
    line.append(buildElement('span', { class: 'qv-tasks-auto-sync qv-tasks-auto-sync-error', title: `VORA sync failed: ${s.autoSyncError}` }, '⚠ Stale'));
  const actions = [
    button('↻ Refresh', { class: 'qv-tasks-refresh-btn', title: 'Reload from disk', disabled: s.busy, onclick: () => load(s) }),
    s.hasToken
      ? null
      : button('🔑 Set token', {
          class: 'qv-tasks-token-btn',
          title: 'Save a per-feature VORA token (falls back to your session token if skipped)',
          disabled: s.busy,
          onclick: () => setToken(s),
        }),
    button('🔄 Sync now', { class: 'qv-tasks-sync-btn primary', title: 'Push local changes and pull remote changes from VORA', disabled: s.busy, onclick: () => syncNow(s) }),
  ];
  s.header.replaceChildren(
    buildElement('div', { class: 'qv-tasks-header-row' }, [
      button('← Dashboard', { class: 'qv-tasks-back-btn', title: 'Back to Dashboard', 'aria-label': 'Back to Dashboard', onclick: () => s.props.onBackToDashboard?.() }),
      buildElement('div', { class: 'qv-tasks-title' }, [
        buildElement('h1', {}, '✅ Tasks'),
        button('❔', { class: 'qv-tasks-help-btn', title: 'Help: how to use Tasks', 'aria-label': 'Help: how to use Tasks', onclick: () => openTasksHelp() }),
      ]),
      line,
    ]),
    buildElement('div', { class: 'qv-tasks-actions' }, actions),
  );
}

function prioritySelect(value, onchange) {
  const sel = buildElement(
    'select',
    { class: 'qv-tasks-priority', onchange },
    Object.entries(PRIORITIES).map(([k, p]) => buildElement('option', { value: k }, p.label)),
  );
  sel.value = value;
  return sel;
}

function addForm(s) {
  const d = s.draft;
  const submit = buildElement('button', { type: 'submit', class: 'qv-tasks-add-btn', disabled: s.busy || d.name.trim() === '' }, '+ Add');
  const name = buildElement('input', {
    class: 'qv-tasks-name-input', placeholder: 'Task name (e.g. Call customer about Civic brakes)', required: true,
    oninput: (ev) => { d.name = ev.target.value; submit.disabled = s.busy || d.name.trim() === ''; },
  });
  name.value = d.name;
  const details = buildElement('textarea', { class: 'qv-tasks-details-input', rows: 2, placeholder: 'Details (optional)', oninput: (ev) => { d.description = ev.target.value; } });
  details.value = d.description;
  const date = buildElement('input', { type: 'date', class: 'qv-tasks-date-input', oninput: (ev) => { d.date = ev.target.value; } });
  date.value = d.date;
  return buildElement('form', { class: 'qv-tasks-add-form', onsubmit: (ev) => { ev.preventDefault(); add(s); } }, [
    name, details,
    buildElement('div', { class: 'qv-tasks-add-row' }, [prioritySelect(d.priority, (ev) => { d.priority = ev.target.value; }), date, submit]),
  ]);
}

function dateHeader(date) {
  if (date === todayText()) return `Today · ${date}`;
  const day = formatDate(`${date}T00:00:00`, { weekday: 'long', fallback: '' });
  return `${day} · ${date}`;
}

const REPORT = /^Synced: pushed (\d+) \((\d+) errs\), pulled (\d+) \(added (\d+), updated (\d+)\)\. Last sync: (.+)$/;

// The sync command's report as a sentence with the time in the user's locale; a report of
// another form is shown as it came.
export function syncReportText(report) {
  const text = String(report ?? '');
  const m = REPORT.exec(text.trim());
  const when = m && toDate(m[6]);
  if (!when) return text;
  const [pushed, failed, pulled, added, updated] = m.slice(1, 6).map(Number);
  const push = `Pushed ${countText(pushed, 'task')}${failed ? ` (${failed} could not be sent)` : ''}`;
  const pull = `pulled ${countText(pulled, 'task')}${added || updated ? ` (${added} new, ${updated} updated)` : ''}`;
  return `${push}, ${pull}.\nLast sync: ${formatDateTime(when)}`;
}

function editForm(s, task) {
  const name = buildElement('input', { class: 'qv-tasks-edit-name' });
  name.value = task.name;
  const desc = buildElement('textarea', { class: 'qv-tasks-edit-description', rows: 2 });
  desc.value = task.description || '';
  const prio = prioritySelect(task.priority, null);
  const date = buildElement('input', { type: 'date', class: 'qv-tasks-edit-date' });
  date.value = task.date;
  return buildElement('form', {
    class: 'qv-tasks-edit-form',
    onsubmit: (ev) => { ev.preventDefault(); saveEdit(s, task, { name: name.value, description: desc.value, priority: prio.value, date: date.value }); },
  }, [name, desc, prio, date,
    button('Cancel', { class: 'qv-tasks-edit-cancel', onclick: () => { s.editingId = null; drawBody(s); } }),
    buildElement('button', { type: 'submit', class: 'qv-tasks-edit-save' }, 'Save')]);
}

function row(s, task) {
  const check = buildElement('input', { type: 'checkbox', class: 'qv-tasks-checkbox', onchange: () => toggle(s, task) });
  check.checked = !!task.completed;
  const children = [check];
  if (task.local_id && s.editingId === task.local_id) {
    children.push(editForm(s, task));
  } else {
    const p = PRIORITIES[task.priority];
    children.push(
      buildElement('div', { class: 'qv-tasks-row-text' }, [
        buildElement('div', { class: 'qv-tasks-name' }, task.name),
        task.description ? buildElement('div', { class: 'qv-tasks-description' }, task.description) : null,
      ]),
      buildElement('span', { class: 'qv-tasks-priority-label', style: `color: ${p ? p.colour : '#888'}` }, p ? p.label : String(task.priority)),
      button('✎', { class: 'qv-tasks-edit-btn', title: 'Edit', onclick: () => { s.editingId = task.local_id; drawBody(s); } }),
      button('🗑', { class: 'qv-tasks-delete-btn danger', title: 'Delete', onclick: () => remove(s, task) }),
    );
  }
  return buildElement('div', {
    class: `qv-tasks-row${task.completed ? ' is-completed' : ''}`,
    title: task.local_id ? `local_id: ${task.local_id}` : '(no local_id — will be assigned on save)',
  }, children);
}

function drawBody(s) {
  if (s.error) {
    s.body.replaceChildren(buildElement('div', { class: 'qv-tasks-error' }, s.error));
    return;
  }
  if (s.busy && s.tasks.length === 0) {
    s.body.replaceChildren(buildElement('div', { class: 'qv-tasks-empty' }, 'Loading tasks…'));
    return;
  }
  let list;
  if (s.tasks.length === 0) {
    list = buildElement('div', { class: 'qv-tasks-empty' }, "No tasks yet. Add one above — it'll be saved locally and pushed to VORA on next sync.");
  } else {
    list = buildElement('div', { class: 'qv-tasks-list' });
    for (const date of Object.keys(s.byDate).sort()) {
      list.append(buildElement('div', { class: 'qv-tasks-date-header' }, dateHeader(date)));
      for (const t of s.byDate[date] || []) list.append(row(s, t));
    }
  }
  s.body.replaceChildren(addForm(s), list);
}

async function load(s) {
  s.busy = true;
  s.error = null;
  drawBody(s);
  try {
    const r = await invokeChecked(COMMANDS.qv_tasks_page);
    if (s !== page) return;
    s.tasks = Array.isArray(r && r.tasks) ? r.tasks : [];
    s.byDate = r && r.by_date && typeof r.by_date === 'object' ? r.by_date : {};
    s.hasToken = !!(r && r.has_token);
    s.lastSync = (r && r.last_sync) || null;
  } catch (e) {
    s.error = messageOf(e);
  }
  s.busy = false;
  drawHeader(s);
  drawBody(s);
}

// Runs one change; a failure shows its message in the error line.
async function change(s, command, args, after) {
  s.busy = true;
  drawBody(s);
  try {
    const r = await invokeChecked(command, args);
    if (s !== page) return;
    if (after) after(r);
    await load(s);
  } catch (e) {
    s.error = messageOf(e);
    s.busy = false;
    drawBody(s);
  }
}

function add(s) {
  const d = s.draft;
  const name = d.name.trim();
  if (name === '') return;
  const description = d.description.trim();
  return change(s, COMMANDS.qv_task_add, { args: { name, description: description === '' ? null : description, priority: d.priority, date: d.date } }, () => {
    s.draft = freshDraft();
  });
}

function toggle(s, task) {
  return change(s, COMMANDS.qv_task_done, { localId: task.local_id, completed: !task.completed });
}

function remove(s, task) {
  if (!window.confirm(`Delete task "${task.name}"? This can't be undone.`)) return;
  return change(s, COMMANDS.qv_task_delete, { localId: task.local_id });
}

function saveEdit(s, task, edited) {
  return change(s, COMMANDS.qv_task_update, {
    args: {
      local_id: task.local_id,
      name: edited.name ?? task.name,
      description: edited.description ?? task.description,
      priority: edited.priority ?? task.priority,
      date: edited.date ?? task.date,
      completed: null,
    },
  }, () => { s.editingId = null; });
}

async function syncNow(s) {
  if (!window.confirm('Sync tasks with VORA? Local changes will be pushed; remote changes pulled. Conflicts resolve by latest `updated_at` (server wins on tie).')) return;
  s.busy = true;
  s.error = null;
  drawBody(s);
  try {
    const report = await invokeChecked(COMMANDS.qv_task_sync, { server: null });
    if (s !== page) return;
    s.autoSyncError = null;
    await load(s);
    window.alert(`VORA sync complete:\n\n${syncReportText(report)}`);
  } catch (e) {
    s.error = messageOf(e);
    s.busy = false;
    drawBody(s);
  }
}

async function setToken(s) {
  const answer = await askToken();
  if (s !== page || answer === null || answer.trim() === '') return;
  return change(s, COMMANDS.qv_task_login, { token: answer.trim() });
}

async function backgroundPull(s) {
  s.autoSyncing = true;
  s.autoSyncError = null;
  s.autoSyncDone = true;
  drawHeader(s);
  try {
    await invokeChecked(COMMANDS.qv_task_sync, { server: null });
    if (s !== page) return;
    await load(s);
  } catch (e) {
    s.autoSyncError = messageOf(e);
  }
  if (s !== page) return;
  s.autoSyncing = false;
  drawHeader(s);
}

export const tasksPage = {
  label: 'Tasks',
  icon: '✅',
  requiresAuth: true,
  async mount(root, props = {}) {
    const s = {
      tasks: [], byDate: {}, hasToken: false, lastSync: null, busy: false, error: null,
      autoSyncing: false, autoSyncDone: false, autoSyncError: null, editingId: null, draft: freshDraft(),
      header: buildElement('div', { class: 'qv-tasks-header' }),
      body: buildElement('div', { class: 'qv-tasks-body' }),
      props: props || {},
    };
    page = s;
    drawHeader(s);
    drawBody(s);
    root.replaceChildren(buildElement('div', { class: 'tasks-page' }, [s.header, s.body]));
    await load(s);
    if (s === page) backgroundPull(s);
  },
  unmount() {
    page = null;
    closeTasksHelp();
  },
};

export const pages = { tasks: tasksPage };
