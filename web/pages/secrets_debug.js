// A developer's bench for the secrets vault: raw set, list, delete, the chat-side rewrite of
// $NAME references, expansion through the vault and the diagnostic dump. Expanded texts hold
// vault values, so only their length is ever shown, and nothing here is logged.
import { invoke } from '../lib/bridge.js';
import { COMMANDS } from 'qv:commands';
import { errorText } from '../lib/errors.js';

const isStart = (c) => (c >= 'A' && c <= 'Z') || c === '_';
const isName = (c) => isStart(c) || (c >= '0' && c <= '9');

// `$NAME` references become `<<secret:NAME>>`; `$$` is an escaped dollar and stays.
export function preprocessMessage(text) {
  const s = String(text ?? '');
  let out = '';
  const names = [];
  let i = 0;
  while (i < s.length) {
    const c = s[i];
    if (c !== '$') {
      out += c;
      i += 1;
      continue;
    }
    if (s[i + 1] === '$') {
      out += '$$';
      i += 2;
      continue;
    }
    if (i + 1 >= s.length || !isStart(s[i + 1])) {
      out += c;
      i += 1;
      continue;
    }
    let j = i + 1;
    while (j < s.length && isName(s[j])) j += 1;
    const name = s.slice(i + 1, j);
    out += `<<secret:${name}>>`;
    if (!names.includes(name)) names.push(name);
    i = j;
  }
  return { text: out, names };
}

export function placeholderNames(text) {
  const names = [];
  for (const m of String(text ?? '').matchAll(/<<secret:([A-Z_][A-Z0-9_]*)>>/g)) if (!names.includes(m[1])) names.push(m[1]);
  return names;
}

const SECTIONS = `<div class="secrets-debug"><h1>🔑 Secrets Vault — Debug (rc53 v0)</h1>
<section><h2>1. Add a secret</h2><input id="sec-name" placeholder="NAME (e.g. STRIPE_KEY)" autocomplete="off">
<input id="sec-value" type="password" placeholder="value" autocomplete="off"> <button type="button" id="sec-set">Set</button><pre class="result" id="sec-set-result"></pre></section>
<section><h2>2. List secrets</h2><button type="button" id="sec-list">List</button><pre class="result" id="sec-list-result"></pre></section>
<section><h2>3. Delete a secret</h2><input id="sec-del-name" placeholder="NAME to delete" autocomplete="off"> <button type="button" id="sec-del">Delete</button><pre class="result" id="sec-del-result"></pre></section>
<section><h2>4. Preprocess a message <span class="muted">(runs in this page)</span></h2><p>Type a message with $NAME references. See the rewritten version below.</p>
<textarea id="preprocess-input" rows="3" placeholder="e.g. Use $STRIPE_KEY to test the API"></textarea> <button type="button" id="preprocess-run">Preprocess</button><pre class="result" id="preprocess-result"></pre></section>
<section><h2>5. Expand placeholders <span class="muted">(runs in the desktop application)</span></h2><p>Type a string with &lt;&lt;secret:NAME&gt;&gt; placeholders. The desktop application expands them to the real values; only the length of the result is shown here.</p>
<textarea id="expand-input" rows="3" placeholder="e.g. export TOKEN=<<secret:stripe_key>>"></textarea> <button type="button" id="expand-run">Expand</button><pre class="result" id="expand-result"></pre></section>
<section><h2>6. Raw vault dump (debug only)</h2><button type="button" id="dump-run">Dump</button><pre class="result" id="dump-result"></pre></section>
<button type="button" id="back" class="secondary">← Back to dashboard</button></div>`;

export const secretsDebugPage = {
  label: 'Secrets Debug',
  icon: '🔑',
  requiresAuth: true,
  mount(root, props = {}) {
    root.innerHTML = SECTIONS;
    const $ = (id) => root.querySelector(`#${id}`);
    const write = (id, text) => {
      $(id).textContent = text;
    };
    const failed = (id) => (e) => write(id, `ERROR: ${errorText(e)}`);
    $('sec-set').addEventListener('click', async () => {
      const name = $('sec-name').value.trim();
      const value = $('sec-value').value;
      if (name === '') return write('sec-set-result', 'ERROR: name is required');
      if (value === '') return write('sec-set-result', 'ERROR: value is required');
      try {
        const r = await invoke(COMMANDS.qv_secret_set, { name, value });
        $('sec-value').value = '';
        write('sec-set-result', `OK: ${JSON.stringify(r, null, 2)}`);
      } catch (e) {
        failed('sec-set-result')(e);
      }
      return undefined;
    });
    $('sec-list').addEventListener('click', () =>
      invoke(COMMANDS.qv_secret_list, {}).then((r) => write('sec-list-result', JSON.stringify(r, null, 2)), failed('sec-list-result')));
    $('sec-del').addEventListener('click', () => {
      const name = $('sec-del-name').value.trim();
      if (name === '') return write('sec-del-result', 'ERROR: name is required');
      return invoke(COMMANDS.qv_secret_delete, { name }).then((r) => write('sec-del-result', `OK: ${JSON.stringify(r ?? null)}`), failed('sec-del-result'));
    });
    $('preprocess-run').addEventListener('click', () => {
      const { text, names } = preprocessMessage($('preprocess-input').value);
      write('preprocess-result', `Processed: ${text}\n\nReferenced: ${JSON.stringify(names)}`);
    });
    $('expand-run').addEventListener('click', async () => {
      const input = $('expand-input').value;
      if (!input.includes('<<secret:')) {
        write('expand-result', `Expanded: ${input}\n\nUsed: []`);
        return;
      }
      try {
        const expanded = await invoke(COMMANDS.qv_secret_expand, { input });
        const length = Array.from(typeof expanded === 'string' ? expanded : '').length;
        write('expand-result', `Expanded: ${length} characters\n\nUsed: ${JSON.stringify(placeholderNames(input))}`);
      } catch (e) {
        failed('expand-result')(e);
      }
    });
    $('dump-run').addEventListener('click', () =>
      invoke(COMMANDS.qv_secret_debug_dump, {}).then((r) => write('dump-result', typeof r === 'string' ? r : JSON.stringify(r)), failed('dump-result')));
    $('back').addEventListener('click', () => {
      if (props && typeof props.onBackToDashboard === 'function') props.onBackToDashboard();
    });
  },
  unmount() {},
};

export const pages = { 'secrets-debug': secretsDebugPage };
