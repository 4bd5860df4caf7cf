import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { withPage } from './harness.mjs';

const ID = 'abcdef0123456789abcdef01';
const HOSTILE = '<img src=x onerror="window.__pwned=1">';
const chunk = (seq, data, stream = 'stdout') => ({ seq, stream, data });
const pollOk = (chunks, alive = true, exit_info = null) => ({ ok: { alive, exit_info, chunks } });

// The terminal page mounted on the fixture page with `table`'s answers and `props`.
function terminal(table, props = {}) {
  return {
    url: '/__fixture__/page.html',
    hostBridge: false,
    table: { qv_terminal_start: { ok: ID }, qv_terminal_kill: { ok: null }, qv_terminal_write: { ok: null }, qv_module_list: { ok: [] }, prose_examples: { ok: [] }, ...table },
    ready: async (app) => {
      await app.page.evaluate((p) => {
        window.__back = 0;
        window.qvTest.registry.unmountCurrentPage();
        window.qvTest.registry.setAuthenticated(true);
        window.qvTest.registry.register('terminal', window.qvTest.terminalPage);
        window.qvTest.registry.mountPage('terminal', document.getElementById('root'), { ...p, onBackToDashboard: () => window.__back++ });
      }, props);
      await app.page.waitForSelector('#terminal-output .xterm-rows', { state: 'attached' });
    },
  };
}

const screenText = (app) => app.page.evaluate(() => [...document.querySelectorAll('#terminal-output .xterm-rows > div')].map((r) => r.textContent).join('\n'));
const count = (hay, needle) => hay.split(needle).length - 1;

describe('terminal page', () => {
  test('output is written as text once per seq, and an exit ends the session once', async () => {
    const polls = [
      pollOk([chunk(1, `hello ${HOSTILE}\r\n`)]),
      pollOk([chunk(1, `hello ${HOSTILE}\r\n`), chunk(2, 'second\r\n')]),
      pollOk([], false, 'exit code 0'),
    ];
    await withPage(terminal({ qv_terminal_poll: polls }), async (app) => {
      await app.page.waitForFunction(() => document.getElementById('terminal-status').textContent === 'ended (exit code 0)');
      const text = await screenText(app);
      assert.equal(count(text, 'hello <img src=x onerror="window.__pwned=1">'), 1);
      assert.equal(count(text, 'second'), 1);
      assert.equal(count(text, 'exit: exit code 0'), 1);
      assert.match(text, /Started bash session \(id abcdef01…\)/);
      assert.equal(await app.page.evaluate(() => window.__pwned === 1), false);
      const polled = await app.calls('qv_terminal_poll');
      assert.deepEqual(polled.slice(0, 3).map((c) => c.args), [{ id: ID, sinceSeq: 0 }, { id: ID, sinceSeq: 1 }, { id: ID, sinceSeq: 2 }]);
      await new Promise((r) => setTimeout(r, 300));
      assert.equal((await app.calls('qv_terminal_poll')).length, 3); // nothing polls an ended session
    });
  });

  test('output the session no longer keeps shows as a count of lines not shown, never a silent jump', async () => {
    const polls = [
      pollOk([chunk(12346, 'kept\n'), chunk(12347, 'no line end')]),
      pollOk([chunk(12349, 'after one\n'), chunk(12350, 'next\n')]),
      pollOk([], false, 'exit code 0'),
    ];
    await withPage(terminal({ qv_terminal_poll: polls }), async (app) => {
      await app.page.waitForFunction(() => document.getElementById('terminal-status').dataset.state === 'ended');
      await new Promise((r) => setTimeout(r, 200)); // the emulator draws on a later frame
      const rows = await app.page.evaluate(() => [...document.querySelectorAll('#terminal-output .xterm-rows > div')].map((r) => [r.textContent.trimEnd(), [...r.querySelectorAll('span')].some((s) => s.classList.contains('xterm-dim'))]));
      const from = rows.findIndex(([t]) => t.startsWith('…'));
      assert.deepEqual(rows.slice(from, from + 6), [
        ['… 12,345 lines not shown …', true],
        ['kept', false],
        ['no line end', false],
        ['… 1 line not shown …', true],
        ['after one', false],
        ['next', false],
      ]);
      assert.deepEqual((await app.calls('qv_terminal_poll')).slice(0, 3).map((c) => c.args.sinceSeq), [0, 12347, 12350]);
    });
  });

  test('a tick while a poll is in flight is skipped', async () => {
    await withPage(terminal({ qv_terminal_poll: { hang: true } }), async (app) => {
      await app.page.waitForFunction(() => document.getElementById('terminal-status').dataset.state === 'alive');
      await new Promise((r) => setTimeout(r, 600));
      assert.equal((await app.calls('qv_terminal_poll')).length, 1);
    });
  });

  test('typed lines go to the session as typed; without a session the text stays', async () => {
    await withPage(terminal({ qv_terminal_poll: pollOk([]) }), async (app) => {
      await app.page.waitForFunction(() => document.getElementById('terminal-status').dataset.state === 'alive');
      await app.page.fill('#terminal-input', 'ls -la');
      await app.page.press('#terminal-input', 'Enter');
      await app.page.press('#terminal-input', 'Enter'); // empty: nothing
      await app.page.waitForFunction(() => window.__fake.calls.some((c) => c.cmd === 'qv_terminal_write'));
      assert.deepEqual((await app.calls('qv_terminal_write')).map((c) => c.args), [{ id: ID, input: 'ls -la' }]);
      assert.equal(await app.page.inputValue('#terminal-input'), '');
      await app.page.click('#terminal-kill');
      await app.page.waitForFunction(() => document.getElementById('terminal-status').textContent === 'ended (killed)');
      await app.page.fill('#terminal-input', 'pwd');
      await app.page.press('#terminal-input', 'Enter');
      await app.page.waitForFunction(() => document.querySelector('#terminal-output .xterm-rows').textContent.includes('no live session — click Restart'));
      assert.equal(await app.page.inputValue('#terminal-input'), 'pwd');
      assert.deepEqual((await app.calls('qv_terminal_kill')).map((c) => c.args), [{ id: ID }]);
    });
  });

  test('a given shell and initial command start and run; a session that is gone ends quietly', async () => {
    await withPage(terminal({ qv_terminal_poll: { err: `terminal session '${ID}' not found` } }, { defaultShell: 'zsh', initialCommand: 'qv-doctor' }), async (app) => {
      await app.page.waitForFunction(() => document.getElementById('terminal-status').textContent === 'ended (session gone)');
      assert.deepEqual((await app.calls('qv_terminal_start')).map((c) => c.args), [{ shell: 'zsh' }]);
    });
    await withPage(terminal({ qv_terminal_poll: pollOk([]) }, { defaultShell: 'cmd', initialCommand: 'qv-doctor' }), async (app) => {
      await app.page.waitForFunction(() => window.__fake.calls.some((c) => c.cmd === 'qv_terminal_write'));
      assert.deepEqual((await app.calls('qv_terminal_start')).map((c) => c.args), [{ shell: 'bash' }]);
      assert.deepEqual((await app.calls('qv_terminal_write')).map((c) => c.args), [{ id: ID, input: 'qv-doctor\n' }]);
      assert.match(await screenText(app), /> qv-doctor/);
    });
  });

  test('a typed line is echoed by the page unless the shell echoes it itself', async () => {
    for (const [shell, echoed] of [['bash', false], ['sh', true]]) {
      await withPage(terminal({ qv_terminal_poll: pollOk([]) }, { defaultShell: shell }), async (app) => {
        await app.page.waitForFunction(() => document.getElementById('terminal-status').dataset.state === 'alive');
        await app.page.fill('#terminal-input', 'uname -a');
        await app.page.press('#terminal-input', 'Enter');
        await app.page.waitForFunction(() => window.__fake.calls.some((c) => c.cmd === 'qv_terminal_write'));
        await new Promise((r) => setTimeout(r, 300)); // the emulator draws on a later frame
        assert.equal(/> uname -a/.test(await screenText(app)), echoed, shell);
      });
    }
  });

  test('Ctrl+C interrupts the session unless it copies a selection; the badge colour follows the state', async () => {
    await withPage(terminal({ qv_terminal_poll: pollOk([]) }), async (app) => {
      const badge = () => app.page.evaluate(() => getComputedStyle(document.getElementById('terminal-status')).backgroundColor);
      await app.page.waitForFunction(() => document.getElementById('terminal-status').dataset.state === 'alive');
      assert.equal(await badge(), 'rgb(34, 197, 94)');
      await app.page.press('#terminal-input', 'Control+c');
      await app.page.waitForFunction(() => window.__fake.calls.some((c) => c.cmd === 'qv_terminal_write'));
      // The emulator draws on a later frame.
      await app.page.waitForFunction(() => document.querySelector('#terminal-output .xterm-rows').textContent.includes('^C'));
      assert.match(await screenText(app), /\^C/);
      await app.page.fill('#terminal-input', 'some text');
      await app.page.evaluate(() => document.getElementById('terminal-input').setSelectionRange(0, 4));
      await app.page.press('#terminal-input', 'Control+c');
      await new Promise((r) => setTimeout(r, 200));
      assert.deepEqual((await app.calls('qv_terminal_write')).map((c) => c.args), [{ id: ID, input: '\x03' }]);
      await app.page.click('#terminal-kill');
      await app.page.waitForFunction(() => document.getElementById('terminal-status').textContent === 'ended (killed)');
      assert.equal(await badge(), 'rgb(185, 28, 28)');
      await app.page.press('#terminal-input', 'Control+c'); // no session: nothing to interrupt
      await new Promise((r) => setTimeout(r, 200));
      assert.equal((await app.calls('qv_terminal_write')).length, 1);
    });
  });

  test('a start failure is a note and an ended badge', async () => {
    await withPage(terminal({ qv_terminal_start: { err: "unknown shell on *nix: 'x'" }, qv_terminal_poll: pollOk([]) }), async (app) => {
      await app.page.waitForFunction(() => document.getElementById('terminal-status').dataset.state === 'ended');
      assert.equal(await app.page.textContent('#terminal-status'), "ended (start failed: unknown shell on *nix: 'x')");
      assert.match(await screenText(app), /Failed to start bash: unknown shell/);
    });
  });
});

const EXAMPLES = [
  { name: 'Explore Codebase', description: 'd', kind: 'workflow', file: 'workflows/explore.prose', specialists: ['@explorer'], parallel_count: 1 },
  { name: 'Code Review', description: 'd', kind: 'workflow', file: 'workflows/code-review.prose', specialists: ['@reviewer'], parallel_count: 3 },
  { name: '@explorer', description: 'd', kind: 'specialist', file: 'specialists/explorer.prose', specialists: [], parallel_count: 1 },
];
const SID = '11111111-2222-4333-8444-555555555555';
const replLines = (app) => app.page.evaluate(() => [...document.querySelectorAll('#prose-repl-output .prose-repl-line')].map((l) => [Number(l.dataset.seq), l.textContent]));

describe('workflow REPL', () => {
  test('events and polls merge by seq: late, early and duplicate chunks are shown once in order', async () => {
    const polls = [
      { ok: { chunks: [chunk(1, 'one'), chunk(2, HOSTILE)], status: 'running', finished: false } },
      { ok: { chunks: [chunk(3, 'three'), chunk(4, 'four'), chunk(5, 'Workflow finished.', 'system')], status: 'complete', finished: true } },
    ];
    await withPage(terminal({ qv_terminal_poll: pollOk([]), prose_examples: { ok: EXAMPLES }, prose_run: { ok: { session_id: SID, resolved_file: '/r/x' } }, prose_poll: polls }), async (app) => {
      await app.page.selectOption('#terminal-shell-select', 'prose');
      await app.page.waitForFunction(() => !document.getElementById('prose-repl').hidden);
      assert.deepEqual(await app.page.$$eval('#prose-repl-workflow option', (o) => o.map((x) => x.textContent)), ['Explore Codebase', 'Code Review']);
      assert.deepEqual((await app.calls('qv_terminal_kill')).map((c) => c.args), [{ id: ID }]);
      await app.page.click('#prose-repl-run');
      assert.equal(await app.page.textContent('#prose-repl-summary'), 'Tell the workflow what to look at first.');
      assert.equal((await app.calls('prose_run')).length, 0);
      await app.page.selectOption('#prose-repl-workflow', 'workflows/code-review.prose');
      await app.page.fill('#prose-repl-goal', 'src/');
      await app.page.press('#prose-repl-goal', 'Enter');
      await app.page.waitForFunction(() => document.querySelectorAll('#prose-repl-output .prose-repl-line').length === 2);
      // A late duplicate of a polled chunk, an event ahead of the poll, and its duplicate.
      await app.page.evaluate((sid) => {
        window.__fake.fire('prose:chunk', { session_id: sid, chunk: { seq: 2, stream: 'stdout', data: 'dup' } });
        window.__fake.fire('prose:chunk', { session_id: sid, chunk: { seq: 4, stream: 'stdout', data: 'four' } });
        window.__fake.fire('prose:chunk', { session_id: sid, chunk: { seq: 4, stream: 'stdout', data: 'four' } });
        window.__fake.fire('prose:chunk', { session_id: 'other', chunk: { seq: 3, stream: 'stdout', data: 'not ours' } });
      }, SID);
      assert.deepEqual(await replLines(app), [[1, 'one'], [2, HOSTILE], [4, 'four']]);
      await app.page.waitForFunction(() => document.getElementById('prose-repl-pill').dataset.state === 'complete', null, { timeout: 5000 });
      assert.deepEqual(await replLines(app), [[1, 'one'], [2, HOSTILE], [3, 'three'], [4, 'four']]);
      assert.equal(await app.page.textContent('#prose-repl-summary'), 'Last run: Code Review — done');
      const asked = (await app.calls('prose_poll')).map((c) => c.args.lastSeq);
      assert.deepEqual(asked, [0, 2]); // from the highest contiguous seq, not the highest seen
      assert.deepEqual((await app.calls('prose_run')).map((c) => c.args), [{ fileOrSlug: 'workflows/code-review.prose', userInput: 'src/' }]);
      assert.equal(await app.page.evaluate(() => window.__pwned === 1), false);
    });
  });

  test('output the run no longer keeps shows as a count of lines, before the first line kept', async () => {
    const polls = [
      { ok: { chunks: [chunk(1001, 'kept'), chunk(1002, 'next')], status: 'running', finished: false } },
      { ok: { chunks: [chunk(1004, 'after a gap'), chunk(1005, 'Workflow finished.', 'system')], status: 'complete', finished: true } },
    ];
    await withPage(terminal({ qv_terminal_poll: pollOk([]), prose_examples: { ok: EXAMPLES }, prose_run: { ok: { session_id: SID, resolved_file: '/r/x' } }, prose_poll: polls }, { defaultShell: 'prose' }), async (app) => {
      await app.page.waitForFunction(() => document.querySelectorAll('#prose-repl-workflow option').length === 2);
      await app.page.fill('#prose-repl-goal', 'x');
      await app.page.click('#prose-repl-run');
      // An event for 1003 came before the poll: only the one line nobody saw is missing.
      await app.page.waitForFunction(() => document.querySelectorAll('#prose-repl-output .prose-repl-line').length === 2);
      await app.page.evaluate((sid) => window.__fake.fire('prose:chunk', { session_id: sid, chunk: { seq: 1003, stream: 'stdout', data: 'by event' } }), SID);
      await app.page.waitForFunction(() => document.getElementById('prose-repl-pill').dataset.state === 'complete', null, { timeout: 5000 });
      const shown = await app.page.$$eval('#prose-repl-output > div', (ls) => ls.map((l) => [l.textContent, l.classList.contains('muted')]));
      assert.deepEqual(shown, [['… 1,000 lines not shown …', true], ['kept', false], ['next', false], ['by event', false], ['after a gap', false]]);
    });
  });

  test('unmounting stops following the run', async () => {
    await withPage(terminal({ qv_terminal_poll: pollOk([]), prose_examples: { ok: EXAMPLES }, prose_run: { ok: { session_id: SID, resolved_file: '/r/x' } }, prose_poll: { ok: { chunks: [], status: 'running', finished: false } } }, { defaultShell: 'prose' }), async (app) => {
      await app.page.waitForFunction(() => document.querySelectorAll('#prose-repl-workflow option').length === 2);
      assert.equal((await app.calls('qv_terminal_start')).length, 0);
      assert.equal(await app.page.textContent('#terminal-status'), 'prose · alive');
      await app.page.fill('#prose-repl-goal', 'x');
      await app.page.click('#prose-repl-run');
      await app.page.waitForFunction(() => window.__fake.calls.filter((c) => c.cmd === 'prose_poll').length >= 1);
      await app.page.evaluate(() => window.qvTest.registry.unmountCurrentPage());
      const before = (await app.calls('prose_poll')).length;
      await new Promise((r) => setTimeout(r, 1500));
      assert.equal((await app.calls('prose_poll')).length, before);
      assert.equal((await app.calls('prose_kill')).length, 0);
    });
  });
});

describe('seq merge', () => {
  test('each chunk is taken once and polls ask from the highest contiguous seq', async () => {
    await withPage({ url: '/__fixture__/page.html', hostBridge: false }, async (app) => {
      const rows = await app.page.evaluate(() => {
        // [operation, argument, expected result of accept (or null for settle), since() afterwards]
        const table = [
          ['accept', 1, true, 1],
          ['accept', 1, false, 1], // duplicate
          ['accept', 3, true, 1], // early: shown, but 2 is still missing
          ['accept', 3, false, 1],
          ['accept', 2, true, 3], // the late one closes the gap
          ['accept', 2, false, 3],
          ['settle', 7, null, 7], // a poll answer up to 7: nothing below can come any more
          ['accept', 5, false, 7],
          ['accept', 9, true, 7],
          ['settle', 8, null, 9], // 9 was seen already
          ['accept', 'x', false, 9],
        ];
        const m = new window.qvTest.SeqMerge();
        return table.map(([op, arg, want, since]) => {
          const got = op === 'accept' ? m.accept(arg) : (m.settle(arg), null);
          return [op, arg, got === want, m.since() === since];
        });
      });
      for (const [op, arg, okResult, okSince] of rows) {
        assert.ok(okResult, `${op}(${arg}) result`);
        assert.ok(okSince, `${op}(${arg}) since`);
      }
      // Numbers never taken below a poll answer's first chunk.
      const missing = await app.page.evaluate(() => {
        const m = new window.qvTest.SeqMerge();
        m.accept(1);
        m.accept(4);
        return [1, 2, 3, 5, 7, 'x'].map((s) => m.missingBelow(s));
      });
      assert.deepEqual(missing, [0, 0, 1, 2, 4, 0]);
    });
  });
});
