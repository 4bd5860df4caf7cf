// The Agents page: the account's cloud agent tasks (list and editor), their runs, the results
// waiting to be read, the scheduler and background runner status and the storage meter.
import { COMMANDS } from 'qv:commands';
import { buildElement, invokeChecked, newUuid } from '../lib/dom.js';
import { logError } from '../lib/errors.js';
import { formatDateTime, formatTime } from '../lib/format.js';

const RUN_STATUS = {
  pending: { label: 'Pending', colour: '#7aa2f7' },
  running: { label: 'Running', colour: '#e0af68' },
  succeeded: { label: 'Succeeded', colour: '#9ece6a' },
  failed: { label: 'Failed', colour: '#f7768e' },
  skipped: { label: 'Skipped', colour: '#565f89' },
  cancelled: { label: 'Cancelled', colour: '#565f89' },
};
const UNKNOWN_COLOUR = '#565f89';

const TOOL_EXECUTION = { server: 'Server tools (VORA runs them)', client: 'Client tools (this device runs them)' };
const NOTIFY = { workspace: 'Save to workspace', none: 'No notification' };

const POLL_ATTEMPTS = 30;

const messageOf = (e) => (e && typeof e === 'object' && typeof e.message === 'string' ? e.message : String(e));

function freshDraft() {
  return { name: '', prompt: '', description: '', model_id: '', tool_execution: 'server', notify: 'workspace', priority: 'medium', enabled: true, local_id: newUuid() };
}

// Sizes of the pending results: B, then KB and MB with one decimal.
export function pendingSize(bytes) {
  const n = Number(bytes) || 0;
  if (n < 1024) return `${n} B`;
  if (n < 1048576) return `${(n / 1024).toFixed(1)} KB`;
  return `${(n / 1048576).toFixed(1)} MB`;
}

// Sizes of the storage meter: whole numbers from 10 up (and for bytes), else one decimal.
export function meterSize(bytes) {
  let n = Number(bytes) || 0;
  if (n === 0) return '0 B';
  const units = ['B', 'KB', 'MB', 'GB', 'TB'];
  let u = 0;
  while (n >= 1024 && u < units.length - 1) {
    n /= 1024;
    u += 1;
  }
  const text = n >= 10 || u === 0 ? String(Math.round(n)) : n.toFixed(1);
  return `${text} ${units[u]}`;
}

// A duration in words: "45 s", "3 min 5 s", "2 h 10 min".
export function durationText(ms) {
  const total = Math.max(0, Math.round((Number(ms) || 0) / 1000));
  if (total < 60) return `${total} s`;
  const min = Math.floor(total / 60);
  if (min < 60) return total % 60 ? `${min} min ${total % 60} s` : `${min} min`;
  return min % 60 ? `${Math.floor(min / 60)} h ${min % 60} min` : `${Math.floor(min / 60)} h`;
}

const stamp = (iso) => {
  const t = iso ? Date.parse(iso) : NaN;
  return Number.isNaN(t) ? null : t;
};

// How long a run took, or has been running: from the cloud's start and finish, else (while it
// runs) from when this page started it.
export function runElapsed(run, now = Date.now(), startedHere = null) {
  const start = stamp(run && run.started_at);
  const end = stamp(run && run.finished_at);
  if (start !== null && end !== null && end >= start) return `took ${durationText(end - start)}`;
  const active = !run || !run.status || run.status === 'running' || run.status === 'pending';
  if (!active) return '';
  const from = start !== null && start <= now ? start : startedHere;
  return from === null ? '' : `running for ${durationText(now - from)}`;
}

function taskName(s, taskId) {
  if (taskId === null || taskId === undefined) return '';
  const t = s.tasks.find((x) => x.id === taskId);
  return t && t.name ? t.name : `Agent #${taskId}`;
}

const localTime = (iso) => (iso ? formatDateTime(iso) : '');

function button(label, attrs = {}) {
  return buildElement('button', { type: 'button', class: 'qv-agent-btn', ...attrs }, label);
}

let page = null;

function header(s) {
  s.primaryEl = buildElement('button', {
    type: 'button', class: 'qv-agent-primary', 'data-key': 'primary',
    onclick: () => {
      s.showForm = !s.showForm;
      s.editingId = null;
      s.draft = freshDraft();
      s.formEl = null;
      s.formError = null;
      s.focusForm = s.showForm;
      s.focusPrimary = !s.showForm;
      draw(s);
    },
  }, s.showForm ? 'Cancel' : 'New agent');
  return buildElement('div', { class: 'qv-agent-header' }, [
    buildElement('h2', {}, 'Scheduled agents'),
    buildElement('div', { class: 'qv-agent-sub' }, 'Reusable agent definitions. Bind one to a Calendar event to run it on a schedule.'),
    s.primaryEl,
  ]);
}

function tabs(s) {
  const tab = (id, label) => buildElement('button', {
    type: 'button', class: `qv-agent-tab${s.tab === id ? ' active' : ''}`, 'data-key': `tab-${id}`, onclick: () => { s.tab = id; draw(s); },
  }, label);
  return buildElement('div', { class: 'qv-agent-tabs' }, [tab('definitions', 'Definitions'), tab('runs', 'Run history')]);
}

function field(caption, control, cls = 'qv-agent-field') {
  return buildElement('label', { class: cls }, [buildElement('span', {}, caption), control]);
}

function select(table, value, onchange) {
  const el = buildElement('select', { onchange }, Object.entries(table).map(([k, text]) => buildElement('option', { value: k }, text)));
  el.value = value;
  return el;
}

// The form is built once per opening and kept across redraws, so what is typed, the focus and
// the caret survive the page's reloads.
function form(s) {
  if (s.formEl) return s.formEl;
  const d = s.draft;
  const text = (key, placeholder) => {
    const el = buildElement('input', { type: 'text', name: key, placeholder, oninput: (ev) => { d[key] = ev.target.value; } });
    el.value = d[key];
    return el;
  };
  const prompt = buildElement('textarea', { name: 'prompt', rows: 5, placeholder: "Summarize today's schedule and flag anything that needs a decision.", oninput: (ev) => { d.prompt = ev.target.value; } });
  prompt.value = d.prompt;
  const enabled = buildElement('input', { type: 'checkbox', name: 'enabled', onchange: (ev) => { d.enabled = ev.target.checked; } });
  enabled.checked = !!d.enabled;
  s.formEl = buildElement('div', { class: 'qv-agent-form' }, [
    buildElement('h3', {}, s.editingId !== null ? 'Edit agent' : 'New agent'),
    field('Name', text('name', 'Morning briefing')),
    buildElement('div', { class: 'qv-agent-form-slot', 'data-for': 'name' }),
    field('Prompt', prompt),
    buildElement('div', { class: 'qv-agent-form-slot', 'data-for': 'prompt' }),
    field('Description', text('description', 'Optional description')),
    field('Model', text('model_id', 'Optional model id (blank = your default)')),
    field('Tools', select(TOOL_EXECUTION, d.tool_execution, (ev) => { d.tool_execution = ev.target.value; })),
    field('Result', select(NOTIFY, d.notify, (ev) => { d.notify = ev.target.value; })),
    field('Enabled', enabled, 'qv-agent-field inline'),
    buildElement('div', { class: 'qv-agent-form-slot', 'data-for': '' }),
    buildElement('div', { class: 'qv-agent-actions' }, [
      buildElement('button', { type: 'button', class: 'qv-agent-primary', onclick: () => save(s) }, s.editingId !== null ? 'Save changes' : 'Create agent'),
      button('Cancel', { onclick: () => { s.showForm = false; s.editingId = null; s.formEl = null; s.formError = null; s.focusPrimary = true; draw(s); } }),
    ]),
  ]);
  return s.formEl;
}

function taskRow(s, t) {
  const on = t.enabled !== false;
  const badges = [
    buildElement('span', { class: 'qv-agent-badge', title: TOOL_EXECUTION[t.tool_execution] || String(t.tool_execution ?? '') }, t.tool_execution === 'client' ? 'local tools' : 'server tools'),
  ];
  if (t.model_id) badges.push(buildElement('span', { class: 'qv-agent-badge' }, t.model_id));
  return buildElement('div', { class: 'qv-agent-row', 'data-task-id': t.id }, [
    buildElement('div', { class: 'qv-agent-title' }, [
      buildElement('span', { class: `qv-agent-status-dot ${on ? 'on' : 'off'}`, title: on ? 'Enabled' : 'Disabled' }),
      buildElement('span', { class: 'qv-agent-name' }, t.name || '(unnamed)'),
      ...badges,
    ]),
    buildElement('div', { class: 'qv-agent-prompt' }, t.prompt ?? ''),
    t.description ? buildElement('div', { class: 'qv-agent-sub' }, t.description) : null,
    liveLine(s, t),
    buildElement('div', { class: 'qv-agent-actions' }, [
      button(s.live.get(t.id)?.starting ? 'Starting…' : 'Run now', {
        class: 'qv-agent-btn run', 'data-key': `run-${t.id}`, title: 'Run this agent now (in the background)',
        // Not `disabled`: the keyboard stays on the button while the run starts.
        'aria-disabled': s.live.get(t.id)?.starting ? 'true' : undefined, onclick: () => runNow(s, t),
      }),
      button('Edit', { class: 'qv-agent-btn edit', 'data-key': `edit-${t.id}`, onclick: () => edit(s, t) }),
      button('Delete', { class: 'qv-agent-btn danger', 'data-key': `delete-${t.id}`, onclick: () => remove(s, t) }),
    ]),
  ]);
}

// What became of the last "Run now" of this agent, in its own row.
function liveLine(s, t) {
  const live = s.live.get(t.id);
  if (!live) return null;
  let text;
  let kind = 'info';
  if (live.starting) text = 'Starting a run…';
  else if (live.error) {
    text = `Could not start the run: ${live.error}`;
    kind = 'error';
  } else {
    const r = s.runs.find((x) => x.id === live.runId);
    const status = r && r.status ? r.status : 'pending';
    const label = RUN_STATUS[status] ? RUN_STATUS[status].label : status;
    const elapsed = runElapsed(r || null, Date.now(), live.at);
    text = `Run #${live.runId}: ${label}${elapsed ? ` · ${elapsed}` : ''}`;
    if (status === 'failed') kind = 'error';
    if (r && r.error) text += ` — ${r.error}`;
  }
  return buildElement('div', { class: `qv-agent-run-live ${kind}`, role: 'status' }, text);
}

function definitions(s) {
  const list = buildElement('div', { class: 'qv-agent-list' });
  if (s.showForm) list.append(form(s));
  if (s.tasks.length === 0 && !s.showForm) {
    list.append(buildElement('div', { class: 'qv-agent-empty' }, [
      'No scheduled agents yet.',
      buildElement('div', { class: 'qv-agent-sub' }, 'Create one, then bind it to a Calendar event to run it on a schedule.'),
    ]));
  }
  for (const t of s.tasks) list.append(taskRow(s, t));
  return list;
}

function runEntry(s, r) {
  const local = s.pendingLocal.has(r.id);
  const status = local ? 'running' : r.status || 'pending';
  const known = RUN_STATUS[status];
  const name = taskName(s, r.task_id);
  const startedHere = [...s.live.values()].find((l) => l.runId === r.id);
  const elapsed = runElapsed(r, Date.now(), startedHere ? startedHere.at : null);
  const head = [
    buildElement('span', { class: 'qv-agent-run-dot', style: `background: ${known ? known.colour : UNKNOWN_COLOUR}` }),
    name ? buildElement('span', { class: 'qv-agent-run-name' }, name) : null,
    buildElement('span', { class: 'qv-agent-run-status' }, local ? 'Finishing…' : known ? known.label : status),
    buildElement('span', { class: 'qv-agent-run-time' }, localTime(r.scheduled_for)),
  ];
  if (elapsed) head.push(buildElement('span', { class: 'qv-agent-run-elapsed' }, elapsed));
  if (r.exit_code !== null && r.exit_code !== undefined) head.push(buildElement('span', { class: 'qv-agent-run-exit' }, `exit ${r.exit_code}`));
  if (!r.acknowledged_at) head.push(button('Dismiss', { class: 'qv-agent-btn small', title: 'Mark as seen', onclick: () => dismissRun(s, r.id) }));
  return buildElement('div', { class: 'qv-agent-run', 'data-run-id': r.id }, [
    buildElement('div', { class: 'qv-agent-run-head' }, head),
    r.summary ? buildElement('div', { class: 'qv-agent-run-summary' }, r.summary) : null,
    r.error ? buildElement('div', { class: 'qv-agent-run-error' }, r.error) : null,
  ]);
}

function runs(s) {
  const box = buildElement('div', { class: 'qv-agent-runs' });
  if (s.runs.length === 0) box.append('No runs yet.');
  for (const r of s.runs) box.append(runEntry(s, r));
  return box;
}

function pendingPanel(s) {
  const rows = s.pendingArtifacts.map((a) => {
    const meta = [localTime(a.finished_at || a.scheduled_for), pendingSize(a.bytes)].filter((p) => p).join(' · ');
    return buildElement('div', { class: 'qv-agent-pending-row', 'data-run-id': a.run_id }, [
      buildElement('div', { class: 'qv-agent-name' }, a.task_name || `Run #${a.run_id}`),
      buildElement('div', { class: 'qv-agent-sub' }, meta),
      a.summary ? buildElement('div', { class: 'qv-agent-run-summary' }, a.summary) : null,
      buildElement('div', { class: 'qv-agent-actions' }, [
        button('View', { class: 'qv-agent-btn ghost view', onclick: () => viewArtifact(s, a.run_id) }),
        button('Dismiss', { class: 'qv-agent-btn ghost dismiss', onclick: () => dismissArtifact(s, a.run_id) }),
      ]),
    ]);
  });
  const children = [
    buildElement('div', { class: 'qv-agent-pending-head' }, [
      buildElement('strong', {}, `New results (${s.pendingArtifacts.length})`),
      buildElement('div', { class: 'qv-agent-sub' }, 'Ready to download from your VORA workspace.'),
    ]),
    ...rows,
  ];
  if (s.viewingArtifact) {
    const content = s.viewingArtifact.content;
    children.push(buildElement('div', { class: 'qv-agent-artifact' }, [
      buildElement('div', { class: 'qv-agent-artifact-head' }, [
        buildElement('strong', {}, 'Result'),
        button('Close', { class: 'qv-agent-btn close', onclick: () => { s.viewingArtifact = null; draw(s); } }),
      ]),
      buildElement('pre', { class: 'qv-agent-artifact-body' }, content === null || content === undefined || content === '' ? '(no output)' : content),
    ]));
  }
  return buildElement('div', { class: 'qv-agent-pending' }, children);
}

function schedulerPanel(s) {
  const sc = s.scheduler;
  const running = !!(sc && sc.running);
  const children = [
    buildElement('div', { class: 'qv-agent-scheduler-head' }, [
      buildElement('strong', {}, `${running ? '🟢' : '🔴'} Scheduler`),
      buildElement('span', { class: 'qv-agent-sub' }, running ? `Checking every ${sc.tick_seconds}s` : 'Not running'),
    ]),
  ];
  const br = s.backgroundRunner;
  if (br) {
    const text = br.running
      ? '🟢 Background runner active — schedules also fire while Quorvane is closed.'
      : br.installed
        ? '🟡 Background runner is installed but not running — schedules only fire while Quorvane is open.'
        : '🟡 Background runner not found — schedules only fire while Quorvane is open.';
    children.push(buildElement('div', { class: 'qv-agent-runner' }, text));
  }
  if (sc && sc.note) children.push(buildElement('div', { class: 'qv-agent-sub' }, sc.note));
  if (sc) {
    const parts = [];
    if (sc.last_tick_at) parts.push(`last check ${formatTime(sc.last_tick_at * 1000, { timeStyle: 'medium' })}`);
    if (sc.total_launched) parts.push(`${sc.total_launched} launched`);
    if (sc.total_skipped) parts.push(`${sc.total_skipped} run elsewhere`);
    if (sc.total_failed) parts.push(`${sc.total_failed} failed`);
    if (parts.length) children.push(buildElement('div', { class: 'qv-agent-scheduler-detail' }, parts.join(' · ')));
    if (sc.last_error) children.push(buildElement('div', { class: 'qv-agent-error inline' }, sc.last_error));
  }
  return buildElement('div', { class: 'qv-agent-scheduler' }, children);
}

function storageMeter(q) {
  const total = Number(q.total_quota_bytes ?? q.quota_bytes ?? 0) || 0;
  const used = Number(q.used_bytes ?? 0) || 0;
  const pct = total === 0 ? 0 : Math.min(100, Math.round((used / total) * 100));
  return buildElement('div', { class: 'qv-agent-storage' }, [
    buildElement('div', { class: 'qv-agent-storage-head' }, [
      buildElement('strong', {}, 'Artifact storage'),
      buildElement('span', { class: 'qv-agent-sub' }, `${meterSize(used)} of ${meterSize(total)} used`),
    ]),
    buildElement('div', { class: 'qv-agent-storage-track' }, buildElement('div', { class: 'qv-agent-storage-fill', style: `width: ${pct}%` })),
    q.addon_bytes ? buildElement('div', { class: 'qv-agent-sub' }, `Includes ${meterSize(q.addon_bytes)} of purchased add-on space.`) : null,
  ]);
}

function showFormProblem(s) {
  for (const slot of s.formEl.querySelectorAll('.qv-agent-form-slot')) {
    const mine = s.formError && slot.dataset.for === s.formError.field;
    if (mine) slot.replaceChildren(buildElement('div', { class: 'qv-agent-error qv-agent-form-error', role: 'alert' }, s.formError.text));
    else slot.replaceChildren();
  }
  for (const name of ['name', 'prompt']) {
    const input = s.formEl.querySelector(`[name="${name}"]`);
    if (!input) continue;
    if (s.formError && s.formError.field === name) input.setAttribute('aria-invalid', 'true');
    else input.removeAttribute('aria-invalid');
  }
}

// Redraws the body; the focused control of the kept form gets its focus and caret back.
function draw(s) {
  if (s !== page) return;
  const active = document.activeElement;
  const keep = s.formEl && active && s.formEl.contains(active) ? active : null;
  // A focused button of the page is found again by its key in the new body.
  const focusKey = !keep && active && s.body && s.body.contains(active) ? active.getAttribute('data-key') : null;
  let caret = null;
  if (keep && typeof keep.selectionStart === 'number') {
    try {
      caret = [keep.selectionStart, keep.selectionEnd, keep.selectionDirection];
    } catch {
      caret = null;
    }
  }
  const parts = [header(s), tabs(s), s.tab === 'runs' ? runs(s) : definitions(s)];
  if (s.pendingArtifacts.length) parts.push(pendingPanel(s));
  if (s.scheduler || s.backgroundRunner) parts.push(schedulerPanel(s));
  if (s.quota) parts.push(storageMeter(s.quota));
  if (s.error) parts.push(buildElement('div', { class: 'qv-agent-error' }, s.error));
  const body = buildElement('div', { class: 'qv-agent-body' }, parts);
  s.page.replaceChildren(body);
  s.body = body;
  if (s.formEl) showFormProblem(s);
  // A form just opened takes the keyboard in its first field; when the page opens or the form
  // closes, the keyboard goes back to the button that opens it.
  if (s.focusField !== null && s.formEl && s.formEl.isConnected) {
    const target = (s.focusField && s.formEl.querySelector(`[name="${s.focusField}"]`)) || s.formEl.querySelector('.qv-agent-form-error');
    s.focusField = null;
    if (target && target.focus) target.focus({ preventScroll: true });
    const shown = s.formEl.querySelector('.qv-agent-form-error');
    if (shown) shown.scrollIntoView({ block: 'nearest' });
    if (target) target.scrollIntoView({ block: 'nearest' });
  } else if (s.focusForm && s.formEl && s.formEl.isConnected) {
    s.focusForm = false;
    s.formEl.querySelector('input[name="name"]').focus();
  } else if (s.focusPrimary && !keep) {
    s.focusPrimary = false;
    s.primaryEl.focus({ preventScroll: true });
  } else if (focusKey) {
    const again = body.querySelector(`[data-key="${CSS.escape(focusKey)}"]`);
    if (again) again.focus({ preventScroll: true });
  } else if (keep && keep.isConnected) {
    keep.focus({ preventScroll: true });
    if (caret) {
      try {
        keep.setSelectionRange(caret[0], caret[1], caret[2]);
      } catch {
        // not every control has a caret
      }
    }
  }
}

const optional = (p) => p.then((v) => v, () => null);

async function load(s) {
  s.error = null;
  draw(s);
  const [tasks, runList, quota, scheduler, pending, runner] = await Promise.allSettled([
    invokeChecked(COMMANDS.qv_agent_task_list),
    invokeChecked(COMMANDS.qv_agent_run_list, { args: { limit: 50 } }),
    optional(invokeChecked(COMMANDS.qv_agent_storage_quota)),
    optional(invokeChecked(COMMANDS.qv_agent_scheduler_status)),
    optional(invokeChecked(COMMANDS.qv_agent_pending_artifacts)),
    optional(invokeChecked(COMMANDS.qv_agent_background_runner_status)),
  ]);
  if (s !== page) return;
  if (tasks.status === 'fulfilled') s.tasks = Array.isArray(tasks.value) ? tasks.value : [];
  if (runList.status === 'fulfilled') {
    s.runs = Array.isArray(runList.value && runList.value.runs) ? runList.value.runs : [];
    s.pendingLocal = new Set(Array.isArray(runList.value && runList.value.pending_local) ? runList.value.pending_local : []);
  }
  s.quota = quota.value;
  s.scheduler = scheduler.value;
  s.backgroundRunner = runner.value;
  s.pendingArtifacts = pending.value && Array.isArray(pending.value.artifacts) ? pending.value.artifacts : [];
  if (tasks.status === 'rejected') s.error = messageOf(tasks.reason);
  else if (runList.status === 'rejected') s.error = messageOf(runList.reason);
  draw(s);
}

const trimmedOrNull = (v) => {
  const t = String(v ?? '').trim();
  return t === '' ? null : t;
};

// A problem with the form is said beside the field at fault (or above the form's buttons), and
// the keyboard goes to that field.
function formProblem(s, text, field = '') {
  s.formError = { text, field };
  s.focusField = field;
  return draw(s);
}

async function save(s) {
  const d = s.draft;
  if (String(d.name).trim() === '') return formProblem(s, 'The agent needs a name.', 'name');
  if (String(d.prompt).trim() === '') return formProblem(s, 'The agent needs a prompt.', 'prompt');
  s.error = null;
  s.formError = null;
  const common = {
    name: d.name.trim(), prompt: d.prompt, description: trimmedOrNull(d.description), model_id: trimmedOrNull(d.model_id),
    tool_execution: d.tool_execution, notify: d.notify, priority: d.priority, enabled: d.enabled,
  };
  try {
    if (s.editingId !== null) await invokeChecked(COMMANDS.qv_agent_task_update, { args: { task_id: s.editingId, ...common } });
    else await invokeChecked(COMMANDS.qv_agent_task_create, { args: { ...common, local_id: d.local_id } });
  } catch (e) {
    if (s !== page) return;
    return formProblem(s, messageOf(e));
  }
  if (s !== page) return;
  s.formError = null;
  s.showForm = false;
  s.editingId = null;
  s.draft = freshDraft();
  s.formEl = null;
  s.focusPrimary = true;
  await load(s);
}

function edit(s, t) {
  s.showForm = true;
  s.editingId = t.id;
  s.draft = {
    name: t.name ?? '', prompt: t.prompt ?? '', description: t.description ?? '', model_id: t.model_id ?? '',
    tool_execution: t.tool_execution || 'server', notify: t.notify || 'workspace', priority: t.priority || 'medium',
    enabled: t.enabled !== false, local_id: t.local_id || newUuid(),
  };
  s.formEl = null;
  s.formError = null;
  s.focusForm = true;
  s.tab = 'definitions';
  draw(s);
}

async function remove(s, t) {
  if (!window.confirm(`Delete "${t.name}"? Calendar events bound to it will stop running.`)) return;
  try {
    await invokeChecked(COMMANDS.qv_agent_task_delete, { taskId: t.id });
  } catch (e) {
    if (s !== page) return;
    s.error = messageOf(e);
    return draw(s);
  }
  await load(s);
}

const sleep = (ms) => new Promise((ok) => setTimeout(ok, ms));

async function follow(s, runId) {
  for (let i = 0; i < POLL_ATTEMPTS; i++) {
    await sleep(agentTasksPage.pollDelayMs);
    if (s !== page) return;
    try {
      const r = await invokeChecked(COMMANDS.qv_agent_run_list, { args: { limit: 50 } });
      if (s !== page) return;
      s.runs = Array.isArray(r && r.runs) ? r.runs : [];
      s.pendingLocal = new Set(Array.isArray(r && r.pending_local) ? r.pending_local : []);
      const run = s.runs.find((x) => x.id === runId);
      draw(s);
      if (run && run.status !== 'running' && run.status !== 'pending') return;
    } catch (e) {
      logError(e, { page: 'agent-tasks', op: 'pollRun' });
    }
  }
}

async function runNow(s, t) {
  if (s.live.get(t.id)?.starting) return;
  s.live.set(t.id, { starting: true, at: Date.now() });
  draw(s);
  let r;
  try {
    r = await invokeChecked(COMMANDS.qv_agent_run_now, { taskId: t.id });
  } catch (e) {
    if (s !== page) return;
    s.live.set(t.id, { error: messageOf(e), at: Date.now() });
    s.error = messageOf(e);
    return draw(s);
  }
  if (s !== page) return;
  s.live.set(t.id, { runId: r && r.run_id, at: s.live.get(t.id).at });
  await load(s);
  await follow(s, r && r.run_id);
}

async function dismissRun(s, runId) {
  try {
    await invokeChecked(COMMANDS.qv_agent_run_acknowledge, { runId });
  } catch (e) {
    if (s !== page) return;
    s.error = messageOf(e);
    return draw(s);
  }
  await load(s);
}

async function viewArtifact(s, runId) {
  try {
    const d = await invokeChecked(COMMANDS.qv_agent_artifact_detail, { runId });
    if (s !== page) return;
    s.viewingArtifact = d;
  } catch (e) {
    if (s !== page) return;
    s.error = messageOf(e);
  }
  draw(s);
}

async function dismissArtifact(s, runId) {
  try {
    await invokeChecked(COMMANDS.qv_agent_run_acknowledge, { runId });
    if (s !== page) return;
    s.pendingArtifacts = s.pendingArtifacts.filter((a) => a.run_id !== runId);
    if (s.viewingArtifact && s.viewingArtifact.run_id === runId) s.viewingArtifact = null;
  } catch (e) {
    if (s !== page) return;
    s.error = messageOf(e);
  }
  draw(s);
}

export const agentTasksPage = {
  label: 'Agents',
  icon: '🤖',
  requiresAuth: true,
  // Wait before each look at a started run (tests shorten it).
  pollDelayMs: 2000,
  async mount(root, props = {}) {
    const el = buildElement('div', { class: 'agent-tasks-page' });
    const s = {
      tasks: [], runs: [], pendingLocal: new Set(), pendingArtifacts: [], viewingArtifact: null,
      scheduler: null, backgroundRunner: null, quota: null, error: null, tab: 'definitions',
      showForm: false, editingId: null, draft: freshDraft(), formEl: null, focusForm: false, focusPrimary: true, primaryEl: null, page: el, body: null, props,
      formError: null, focusField: null, live: new Map(),
    };
    page = s;
    root.replaceChildren(el);
    draw(s);
    await load(s);
  },
  unmount() {
    page = null;
  },
};

export const pages = { 'agent-tasks': agentTasksPage };
