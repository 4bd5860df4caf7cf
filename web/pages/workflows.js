// The Workflows page: built-in workflows and specialists as tiles, a run dialog for the goal,
// the active run's output (events and a 1-second poll merged by sequence number), a receipt,
// and the goals of past runs kept as recipes.
import { listen } from '../lib/bridge.js';
import { COMMANDS } from 'qv:commands';
import { buildElement, invokeChecked } from '../lib/dom.js';
import { errorText } from '../lib/errors.js';
import { countText, formatDate } from '../lib/format.js';
import { insertBySeq, insertNotShown, SeqMerge } from '../lib/seq_merge.js';

const RECIPES_KEY = 'qv.workflows.recipes.v1';
const ACTIVE_KEY = 'qv.workflows.active_run.v1';
const STATUS = {
  running: ['Running', '#7aa2f7'],
  complete: ['Done', '#9ece6a'],
  error: ['Stopped with a problem', '#f7768e'],
  killed: ['Cancelled', '#565f89'],
  queued: ['Queued', '#565f89'],
};
const ENDED = new Set(['complete', 'killed', 'error']);
const PLACEHOLDERS = {
  'Explore Codebase': "e.g. the src/ folder, or just '.'",
  'Code Review': 'e.g. src/auth/login.ts and src/auth/session.ts',
  'Fix Tests': 'e.g. the test for the login form is failing — fix it',
  'Plan a Project': 'e.g. a CLI for tracking gardening tasks',
  'Pair Debug': 'e.g. /v1/auth/me returns 401 for valid JWTs',
  'Docs From Code': 'e.g. the lib/ folder',
};

export function loadRecipes() {
  try {
    const v = JSON.parse(window.localStorage.getItem(RECIPES_KEY));
    return v && typeof v === 'object' && !Array.isArray(v) ? v : {};
  } catch {
    return {};
  }
}
function saveRecipes(map) {
  try {
    window.localStorage.setItem(RECIPES_KEY, JSON.stringify(map));
  } catch {}
}
function loadActive() {
  try {
    const v = JSON.parse(window.sessionStorage.getItem(ACTIVE_KEY));
    return v && typeof v.sessionId === 'string' ? v : null;
  } catch {
    return null;
  }
}
function storeActive(run) {
  try {
    if (!run || !run.sessionId) {
      window.sessionStorage.removeItem(ACTIVE_KEY);
      return;
    }
    window.sessionStorage.setItem(ACTIVE_KEY, JSON.stringify({
      sessionId: run.sessionId, workflowName: run.workflowName, startedAt: run.startedAt || Date.now(),
      status: run.status || 'running', finishedAt: run.finishedAt ?? null,
    }));
  } catch {}
}

export function relativeTime(ms, now = Date.now()) {
  if (typeof ms !== 'number' || !Number.isFinite(ms)) return 'unknown';
  const s = Math.max(0, (now - ms) / 1000);
  if (s < 60) return 'just now';
  if (s < 3600) return `${Math.floor(s / 60)}m ago`;
  if (s < 86400) return `${Math.floor(s / 3600)}h ago`;
  if (s < 7 * 86400) return `${Math.floor(s / 86400)}d ago`;
  return `${Math.floor(s / (7 * 86400))}w ago`;
}

let st = null;

function fresh(props) {
  return {
    examples: [], sessionId: null, name: null, merge: new SeqMerge(), timer: null, unlisten: [], hint: props.workflowHint || null,
    back: props.onBackToDashboard, root: null, panel: null, output: null, label: null, startedAt: null, disposed: false,
  };
}

function statusLook(status, fallback) {
  const known = STATUS[status];
  return known ? known : [status ? String(status) : fallback, STATUS.complete[1]];
}

function setLabel(status, flash = false) {
  if (!st || !st.label) return;
  const [text, colour] = statusLook(status, 'Finished');
  st.label.textContent = text;
  st.label.style.color = colour;
  if (flash) {
    st.label.classList.remove('workflows-active-status-flash');
    void st.label.offsetWidth;
    st.label.classList.add('workflows-active-status-flash');
  }
}

function stopTimer() {
  if (st && st.timer) clearInterval(st.timer);
  if (st) st.timer = null;
}

// Shows a chunk once, in its place by sequence number; system chunks are only counted.
function take(chunk, { scroll = false } = {}) {
  if (!st || !chunk || !st.merge.accept(chunk.seq)) return false;
  if (chunk.stream === 'system') return true;
  if (!st.output) return true;
  const ph = st.output.querySelector('.workflows-active-placeholder');
  if (ph) ph.remove();
  const line = buildElement('div', { class: `workflows-active-line stream-${chunk.stream}`, 'data-seq': chunk.seq }, String(chunk.data ?? ''));
  insertBySeq(st.output, line, chunk.seq);
  if (scroll && st.output.scrollHeight - st.output.scrollTop - st.output.clientHeight < 80) st.output.scrollTop = st.output.scrollHeight;
  return true;
}

// Output the run no longer keeps, from a poll answer's first chunk.
function noteGap(chunks) {
  if (!st.output || !chunks || !chunks.length) return;
  if (insertNotShown(st.output, st.merge, chunks[0].seq, 'workflows-active-gap')) st.output.querySelector('.workflows-active-placeholder')?.remove();
}

function takeAll(chunks, opts) {
  noteGap(chunks);
  let highest = 0;
  for (const c of chunks || []) {
    take(c, opts);
    highest = Math.max(highest, Number(c.seq) || 0);
  }
  st.merge.settle(highest);
}

function showRunning(name) {
  const p = st.panel;
  p.hidden = false;
  p.className = 'workflows-active workflows-active-running';
  st.label = buildElement('span', { class: 'workflows-active-status' });
  st.output = buildElement('div', { id: 'workflows-active-output', class: 'workflows-active-output' }, [
    buildElement('div', { class: 'workflows-active-placeholder' }, 'Starting up…'),
  ]);
  const kill = buildElement('button', { type: 'button', class: 'workflows-active-kill', onclick: cancelRun }, 'Cancel');
  st.buttons = buildElement('div', { class: 'workflows-active-buttons' }, [kill]);
  p.replaceChildren(buildElement('div', { class: 'workflows-active-header' }, [st.label, buildElement('h3', {}, String(name))]), st.output, st.buttons);
  setLabel('running');
}

function showCouldNotStart(text) {
  stopTimer();
  const p = st.panel;
  p.hidden = false;
  p.className = 'workflows-active';
  st.label = buildElement('span', { class: 'workflows-active-status', style: `color: ${STATUS.error[1]}` }, "Couldn't start");
  st.output = buildElement('div', { id: 'workflows-active-output', class: 'workflows-active-output' }, [
    buildElement('div', { class: 'workflows-active-placeholder' }, String(text)),
  ]);
  p.replaceChildren(buildElement('div', { class: 'workflows-active-header' }, [st.label]), st.output);
}

function showFinished(status, chunks) {
  if (!st.output) showRunning(st.name || 'Workflow');
  // Every chunk not shown yet, the system lines included (polling only counted those).
  for (const c of chunks || []) {
    if (!c || st.output.querySelector(`[data-seq="${Number(c.seq)}"]`)) continue;
    st.merge.accept(c.seq);
    const ph = st.output.querySelector('.workflows-active-placeholder');
    if (ph) ph.remove();
    insertBySeq(st.output, buildElement('div', { class: `workflows-active-line stream-${c.stream}`, 'data-seq': c.seq }, String(c.data ?? '')), c.seq);
  }
  // The receipt counts what the output shows.
  const shown = [...st.output.querySelectorAll('.workflows-active-line')];
  const lines = shown.filter((l) => !l.classList.contains('stream-system')).length;
  const unusual = shown.filter((l) => l.classList.contains('stream-stderr')).length;
  let takeaway = 'Finished.';
  if (status === 'complete') {
    takeaway = unusual === 0 ? `All clear. The team delivered ${countText(lines, 'line')} of output.` : `Finished, but ${countText(unusual, 'line')} looked unusual — worth a quick look.`;
  } else if (status === 'killed') takeaway = 'You stopped this run. Nothing was saved.';
  else if (status === 'error') takeaway = 'Something went wrong before the team could finish.';
  const [label] = statusLook(status, 'Finished');
  const row = (k, v, cls) => buildElement('tr', cls ? { class: cls } : {}, [buildElement('th', {}, k), buildElement('td', {}, v)]);
  const rows = [row('Status', label, `workflows-receipt-status-${status}`), row('Output', countText(lines, 'line'))];
  if (unusual > 0) rows.push(row('Unusual', countText(unusual, 'line'), 'workflows-receipt-warn'));
  const receipt = buildElement('div', { class: 'workflows-active-receipt', role: 'status', 'aria-live': 'polite' }, [
    buildElement('p', { class: 'workflows-receipt-takeaway' }, takeaway),
    buildElement('table', { class: 'workflows-receipt-table' }, rows),
  ]);
  const close = buildElement('button', { type: 'button', class: 'workflows-active-done', onclick: closePanel }, 'Close');
  st.panel.querySelector('.workflows-active-receipt')?.remove();
  st.buttons.replaceChildren(close);
  st.panel.insertBefore(receipt, st.buttons);
  setLabel(status);
  st.panel.classList.remove('workflows-active-running');
  st.panel.classList.add('workflows-active-finished');
}

async function pollOnce() {
  const id = st && st.sessionId;
  if (!id) {
    stopTimer();
    return;
  }
  let r;
  try {
    r = await invokeChecked(COMMANDS.prose_poll, { sessionId: id, lastSeq: st.merge.since() });
  } catch (e) {
    if (st && id === st.sessionId) showCouldNotStart(errorText(e));
    return;
  }
  if (!st || id !== st.sessionId || st.finishing) return;
  if (st.output) takeAll(r.chunks);
  setLabel(r.status);
  if (ENDED.has(r.status)) {
    stopTimer();
    st.finishing = true;
    let more = [];
    try {
      more = (await invokeChecked(COMMANDS.prose_poll, { sessionId: id, lastSeq: st.merge.since() })).chunks || [];
    } catch {}
    st.finishing = false;
    if (!st || id !== st.sessionId) return;
    noteGap(more);
    showFinished(r.status, [...(r.chunks || []), ...more]);
    storeActive({ sessionId: id, workflowName: st.name, startedAt: st.startedAt, status: r.status, finishedAt: Date.now() });
  }
}

function startPolling() {
  stopTimer();
  pollOnce();
  st.timer = setInterval(pollOnce, 1000);
}

async function cancelRun() {
  if (!st || !st.sessionId) return;
  try {
    await invokeChecked(COMMANDS.prose_kill, { sessionId: st.sessionId });
  } catch {}
}

function closePanel() {
  if (!st) return;
  st.panel.hidden = true;
  st.panel.replaceChildren();
  st.panel.className = 'workflows-active';
  st.sessionId = null;
  st.name = null;
  st.merge = new SeqMerge();
  st.output = null;
  storeActive(null);
}

function closeDialog() {
  document.querySelectorAll('.workflow-modal-backdrop').forEach((d) => d.remove());
}

function openDialog(entry, goal = '') {
  closeDialog();
  const area = buildElement('textarea', { id: 'workflow-modal-goal', class: 'workflow-modal-input', rows: '4', placeholder: PLACEHOLDERS[entry.name] || entry.description || '' });
  area.value = goal;
  const run = buildElement('button', { type: 'button', class: 'workflow-modal-run btn-primary' }, 'Run');
  const buttons = buildElement('div', { class: 'workflow-modal-buttons' }, [buildElement('button', { type: 'button', class: 'link-btn', onclick: closeDialog }, 'Cancel'), run]);
  const modal = buildElement('div', { class: 'workflow-modal' }, [
    buildElement('h2', {}, `Run: ${entry.name}`),
    buildElement('p', { class: 'muted' }, String(entry.description ?? '')),
    buildElement('label', { for: 'workflow-modal-goal' }, `What should ${entry.name} look at?`),
    area, buttons,
  ]);
  run.addEventListener('click', async () => {
    const text = area.value.trim();
    if (!text) {
      if (!modal.querySelector('.workflow-modal-hint')) modal.insertBefore(buildElement('p', { class: 'workflow-modal-hint' }, 'Tell the workflow what to look at first.'), buttons);
      return;
    }
    run.disabled = true;
    run.textContent = 'Starting…';
    let r;
    try {
      r = await invokeChecked(COMMANDS.prose_run, { fileOrSlug: entry.file, userInput: text });
    } catch (e) {
      closeDialog();
      if (st) showCouldNotStart(errorText(e));
      return;
    }
    if (!st) return;
    st.sessionId = r.session_id;
    st.name = entry.name;
    st.merge = new SeqMerge();
    st.startedAt = Date.now();
    storeActive({ sessionId: st.sessionId, workflowName: st.name, startedAt: st.startedAt, status: 'running' });
    const recipes = loadRecipes();
    recipes[entry.file] = { name: entry.name, goal: text, lastUsed: Date.now() };
    saveRecipes(recipes);
    closeDialog();
    showRunning(entry.name);
    startPolling();
  });
  document.body.append(buildElement('div', { class: 'workflow-modal-backdrop' }, [modal]));
  setTimeout(() => area.focus(), 50);
}

function closeRecipes() {
  document.querySelectorAll('.workflow-recipes-backdrop').forEach((d) => d.remove());
}

function openRecipes() {
  closeRecipes();
  const recipes = loadRecipes();
  const list = Object.entries(recipes).filter(([, r]) => r && typeof r === 'object').sort((a, b) => (Number(b[1].lastUsed) || 0) - (Number(a[1].lastUsed) || 0));
  const body = [];
  if (!list.length) {
    body.push(buildElement('p', { class: 'muted' }, 'No recipes yet. Run a workflow and your goal will be saved here so you can re-run it with one click.'));
  } else {
    body.push(buildElement('p', { class: 'muted' }, `You have ${countText(list.length, 'saved recipe')}. Click any one to re-run it.`));
    for (const [file, r] of list) {
      const g = String(r.goal ?? '');
      const shortGoal = g.length > 100 ? `${g.slice(0, 100).trimEnd()}…` : g;
      const when = typeof r.lastUsed === 'number' ? new Date(r.lastUsed) : null;
      const date = when && when.getFullYear() > 1970 ? ` (${formatDate(when)})` : '';
      body.push(buildElement('div', { class: 'workflow-recipe-card', 'data-file': file }, [
        buildElement('strong', {}, String(r.name || file)),
        buildElement('p', { class: 'workflow-recipe-goal' }, shortGoal),
        buildElement('span', { class: 'muted' }, `${relativeTime(r.lastUsed)}${date}`),
        buildElement('button', { type: 'button', title: 'Re-run this workflow with this goal', onclick: () => rerun(file, g) }, 'Re-run'),
        buildElement('button', { type: 'button', class: 'link-btn', title: 'Forget this recipe', onclick: () => forget(file) }, 'Forget'),
      ]));
    }
  }
  const close = buildElement('button', { type: 'button', title: 'Close', 'aria-label': 'Close recipes panel', onclick: closeRecipes }, '×');
  document.body.append(buildElement('div', { class: 'workflow-recipes-backdrop' }, [
    buildElement('div', { class: 'workflow-recipes' }, [buildElement('h2', {}, '📚 Your saved recipes'), close, ...body]),
  ]));
}

function rerun(file, goal) {
  closeRecipes();
  const entry = st && st.examples.find((e) => e.file === file);
  if (entry) openDialog(entry, goal);
  else if (st) showCouldNotStart("That workflow isn't available anymore.");
}

function forget(file) {
  const recipes = loadRecipes();
  delete recipes[file];
  saveRecipes(recipes);
  closeRecipes();
  openRecipes();
}

function tile(entry, recipes) {
  const recipe = recipes[entry.file];
  const parts = [
    buildElement('h3', {}, String(entry.name)),
    buildElement('p', {}, String(entry.description ?? '')),
    buildElement('span', { class: 'muted' }, entry.parallel_count > 1 ? `${entry.parallel_count} specialists in parallel` : '1 specialist'),
  ];
  if (recipe) {
    parts.push(buildElement('div', { class: 'workflow-tile-recent', title: String(recipe.goal ?? '') }, [
      `Last used ${relativeTime(recipe.lastUsed)}`,
      buildElement('button', { type: 'button', class: 'link-btn', onclick: () => openDialog(entry, String(recipe.goal ?? '')) }, 'Re-run'),
    ]));
  }
  parts.push(buildElement('button', { type: 'button', class: 'btn-primary', onclick: () => openDialog(entry) }, 'Run'));
  return buildElement('div', { class: 'workflow-tile', 'data-file': entry.file }, parts);
}

async function mount(root, props = {}) {
  if (st) unmount();
  st = fresh(props || {});
  const mine = st;
  st.root = root;
  const wrap = buildElement('div', { class: 'workflows-wrap' });
  root.replaceChildren(wrap);
  let examples;
  try {
    examples = await invokeChecked(COMMANDS.prose_examples, {});
  } catch (e) {
    if (st !== mine) return;
    const text = errorText(e);
    console.error('[workflows] prose_examples failed:', e);
    const msg = /not allowed by acl/i.test(text)
      ? "Quorvane can't load the workflow library yet — this build is missing the didideza-required permissions. Try reinstalling from your dashboard or contact support with the error below."
      : 'Could not load the workflow library. Try restarting Quorvane.';
    wrap.append(buildElement('div', { class: 'workflows-error' }, [buildElement('p', {}, msg), buildElement('details', {}, [buildElement('summary', {}, 'Technical details'), buildElement('pre', {}, text)])]));
    return;
  }
  if (st !== mine) return;
  st.examples = Array.isArray(examples) ? examples : [];
  const flows = st.examples.filter((x) => x.kind === 'workflow');
  const specialists = st.examples.filter((x) => x.kind === 'specialist');
  const recipes = loadRecipes();
  wrap.append(
    buildElement('div', { class: 'workflows-hero' }, [
      buildElement('button', { id: 'workflows-back-btn', type: 'button', class: 'icon-link workflows-hero-back', title: 'Back to dashboard', 'aria-label': 'Back to dashboard', onclick: () => typeof st.back === 'function' && st.back() }, '←'),
      buildElement('h1', {}, 'Workflows'),
      buildElement('p', { class: 'muted' }, 'Pick a workflow, give it a goal, and watch your team work. Each workflow runs a team of specialists in parallel.'),
      buildElement('span', { class: 'pill' }, `${flows.length} workflows · ${specialists.length} specialists`),
      buildElement('button', { id: 'workflows-hero-recipes', type: 'button', title: "Browse your saved recipes (workflows you've customized)", onclick: () => (document.querySelector('.workflow-recipes-backdrop') ? closeRecipes() : openRecipes()) }, '📚 Recipes'),
    ]),
    buildElement('div', { class: 'workflows-grid' }, flows.map((e) => tile(e, recipes))),
    buildElement('details', { class: 'workflows-specialists' }, [
      buildElement('summary', {}, `Named specialists (${specialists.length})`),
      buildElement('p', { class: 'muted' }, 'Specialists are the building blocks workflows use. Pick one when you want a single, focused assistant instead of a team.'),
      buildElement('div', { class: 'specialists-grid' }, specialists.map((e) => buildElement('div', { class: 'specialist-tile', 'data-file': e.file }, [
        buildElement('h4', {}, String(e.name)),
        buildElement('p', {}, String(e.description ?? '')),
        buildElement('button', { type: 'button', onclick: () => openDialog({ ...e, parallel_count: 1 }) }, 'Use'),
      ]))),
    ]),
  );
  st.panel = buildElement('div', { class: 'workflows-active', hidden: true });
  wrap.append(st.panel);

  const saved = loadActive();
  if (saved) {
    try {
      const r = await invokeChecked(COMMANDS.prose_poll, { sessionId: saved.sessionId, lastSeq: 0 });
      if (st !== mine) return;
      st.sessionId = saved.sessionId;
      st.name = saved.workflowName || 'Workflow';
      st.startedAt = saved.startedAt || Date.now();
      storeActive({ sessionId: st.sessionId, workflowName: st.name, startedAt: st.startedAt, status: r.status, finishedAt: r.finished ? Date.now() : null });
      showRunning(st.name);
      if (r.finished) {
        noteGap(r.chunks);
        showFinished(r.status, r.chunks);
      } else {
        takeAll(r.chunks, { scroll: true });
        startPolling();
      }
    } catch {
      storeActive(null);
    }
  }

  if (st.hint) {
    const hint = st.hint;
    st.hint = null;
    const entry = flows.find((e) => e.file.includes(hint)) || specialists.find((e) => e.file.includes(hint));
    if (entry) {
      setTimeout(() => {
        if (st !== mine) return;
        const el = root.querySelector(`[data-file="${CSS.escape(entry.file)}"]`);
        if (el && el.scrollIntoView) el.scrollIntoView({ behavior: 'smooth', block: 'center' });
        openDialog(entry);
      }, 50);
    }
  }

  try {
    const a = await listen('prose:chunk', (p) => st === mine && p && p.session_id === st.sessionId && take(p.chunk, { scroll: true }));
    const b = await listen('prose:status', (p) => st === mine && p && p.session_id === st.sessionId && setLabel(p.status, true));
    if (st !== mine) {
      a();
      b();
      return;
    }
    st.unlisten.push(a, b);
  } catch {
    // Polling alone carries the run.
  }
}

function unmount() {
  if (!st) return;
  stopTimer();
  closeDialog();
  closeRecipes();
  closePanel();
  for (const u of st.unlisten.splice(0)) {
    try {
      u();
    } catch {}
  }
  st = null;
}

export const workflowsPage = { mount, unmount, label: 'Workflows', icon: '✨', requiresAuth: true };

export const pages = { workflows: workflowsPage };
