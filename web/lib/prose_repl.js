// The workflow REPL of the terminal page: pick a built-in workflow, give it a goal, follow its
// output by events and a 1-second poll merged by sequence number.
import { invoke, listen } from './bridge.js';
import { COMMANDS } from 'qv:commands';
import { buildElement } from './dom.js';
import { errorText } from './errors.js';
import { insertBySeq, insertNotShown, SeqMerge } from './seq_merge.js';

const LABELS = { running: 'running', complete: 'done', killed: 'cancelled', error: 'error', idle: 'idle' };
const ENDED = new Set(['complete', 'killed', 'error']);

export function mountProseRepl(panel) {
  const select = buildElement('select', { id: 'prose-repl-workflow', class: 'prose-repl-select' });
  const goal = buildElement('input', { id: 'prose-repl-goal', type: 'text', placeholder: 'What should this workflow look at?', autocomplete: 'off', spellcheck: 'false' });
  const run = buildElement('button', { id: 'prose-repl-run', class: 'btn-primary', type: 'button' }, 'Run');
  const cancelBtn = buildElement('button', { id: 'prose-repl-cancel', class: 'link-btn', type: 'button', hidden: true }, 'Cancel');
  const pill = buildElement('span', { id: 'prose-repl-pill', class: 'prose-repl-pill', 'data-state': 'idle' }, 'idle');
  const summary = buildElement('span', { id: 'prose-repl-summary', class: 'prose-repl-summary' });
  const output = buildElement('div', { id: 'prose-repl-output', class: 'prose-repl-output', 'aria-live': 'polite' });
  panel.replaceChildren(
    buildElement('div', { class: 'prose-repl-form' }, [buildElement('label', { for: 'prose-repl-workflow' }, 'Workflow:'), select, goal, run, cancelBtn]),
    buildElement('div', { class: 'prose-repl-status' }, [pill, summary]),
    output,
  );

  const st = { sessionId: null, merge: new SeqMerge(), timer: null, unlisten: [], file: null, name: null, examples: [], disposed: false };

  const setStatus = (status) => {
    pill.dataset.state = status;
    pill.textContent = LABELS[status] || String(status);
    if (ENDED.has(status)) {
      summary.textContent = `Last run: ${st.name || 'workflow'} — ${LABELS[status]}`;
      run.disabled = false;
      cancelBtn.hidden = true;
    }
  };

  const append = (chunk) => {
    if (!chunk || !st.merge.accept(chunk.seq) || chunk.stream === 'system') return;
    const line = buildElement('div', { class: `prose-repl-line stream-${chunk.stream}`, 'data-seq': chunk.seq }, String(chunk.data ?? ''));
    insertBySeq(output, line, chunk.seq);
    if (output.scrollHeight - output.scrollTop - output.clientHeight < 80) output.scrollTop = output.scrollHeight;
  };

  const dropSubscriptions = () => {
    for (const u of st.unlisten.splice(0)) {
      try {
        u();
      } catch {}
    }
  };

  const stopPolling = () => {
    if (st.timer) clearInterval(st.timer);
    st.timer = null;
  };

  const poll = async () => {
    const id = st.sessionId;
    if (!id || st.disposed) return;
    let answer;
    try {
      answer = await invoke(COMMANDS.prose_poll, { sessionId: id, lastSeq: st.merge.since() });
    } catch (e) {
      if (id !== st.sessionId) return;
      setStatus('error');
      summary.textContent = `poll failed: ${errorText(e)}`;
      return;
    }
    if (id !== st.sessionId || st.disposed) return;
    let highest = 0;
    const chunks = answer.chunks || [];
    if (chunks.length) insertNotShown(output, st.merge, chunks[0].seq, 'prose-repl-gap');
    for (const c of chunks) {
      append(c);
      highest = Math.max(highest, Number(c.seq) || 0);
    }
    st.merge.settle(highest);
    setStatus(answer.status);
    if (answer.finished) stopPolling();
  };

  const start = async () => {
    const text = goal.value.trim();
    if (!text) {
      summary.textContent = 'Tell the workflow what to look at first.';
      return;
    }
    if (!st.file) {
      summary.textContent = 'Pick a workflow first.';
      return;
    }
    output.replaceChildren();
    st.merge = new SeqMerge();
    setStatus('running');
    summary.textContent = `Starting ${st.name}…`;
    run.disabled = true;
    cancelBtn.hidden = false;
    let started;
    try {
      started = await invoke(COMMANDS.prose_run, { fileOrSlug: st.file, userInput: text });
    } catch (e) {
      setStatus('error');
      summary.textContent = `Couldn't start: ${errorText(e)}`;
      run.disabled = false;
      cancelBtn.hidden = true;
      return;
    }
    if (st.disposed) return;
    st.sessionId = started.session_id;
    dropSubscriptions();
    const session = st.sessionId;
    try {
      st.unlisten.push(await listen('prose:chunk', (p) => p && p.session_id === st.sessionId && append(p.chunk)));
      st.unlisten.push(await listen('prose:status', (p) => p && p.session_id === st.sessionId && setStatus(p.status)));
    } catch {
      // Polling alone carries the run.
    }
    if (st.disposed || session !== st.sessionId) {
      dropSubscriptions();
      return;
    }
    stopPolling();
    poll();
    st.timer = setInterval(poll, 1000);
  };

  const cancel = async () => {
    const id = st.sessionId;
    if (!id) return;
    try {
      await invoke(COMMANDS.prose_kill, { sessionId: id });
    } catch {}
    st.sessionId = null;
    run.disabled = false;
    cancelBtn.hidden = true;
  };

  run.addEventListener('click', start);
  cancelBtn.addEventListener('click', cancel);
  goal.addEventListener('keydown', (e) => {
    if (e.key === 'Enter') {
      e.preventDefault();
      start();
    }
  });
  select.addEventListener('change', () => {
    const ex = st.examples.find((x) => x.file === select.value);
    if (ex) {
      st.file = ex.file;
      st.name = ex.name;
    }
  });

  (async () => {
    try {
      const list = await invoke(COMMANDS.prose_examples, {});
      st.examples = (Array.isArray(list) ? list : []).filter((x) => x && x.kind === 'workflow');
      select.replaceChildren(...st.examples.map((x) => buildElement('option', { value: x.file }, String(x.name))));
      if (st.examples.length) {
        st.file = st.examples[0].file;
        st.name = st.examples[0].name;
        select.value = st.file;
      }
    } catch (e) {
      select.replaceChildren(buildElement('option', {}, `Could not load workflows: ${errorText(e)}`));
    }
  })();

  return {
    cancel,
    stopPolling,
    // Leaving the page: the run goes on, but this panel stops following it.
    dispose() {
      st.disposed = true;
      stopPolling();
      dropSubscriptions();
    },
    state: st,
  };
}
