import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { withPage } from './harness.mjs';

const HOSTILE = '<img src=x onerror="window.__pwned=1">';

const task = (id, name, extra = {}) => ({
  id, local_id: `loc-${id}`, name, description: null, prompt: `prompt of ${name}`, workflow: null, model_id: null,
  tool_execution: 'server', notify: 'workspace', priority: 'medium', enabled: true, created_at: null, updated_at: null, ...extra,
});
const run = (id, status, extra = {}) => ({ id, task_id: 1, event_id: null, status, scheduled_for: '2026-12-24T08:00:00Z', exit_code: null, summary: null, error: null, acknowledged_at: null, artifact_bytes: 0, ...extra });
const SCHEDULER = {
  running: true, enabled: true, tick_seconds: 60, lookahead_minutes: 10, backfill_minutes: 5, last_tick_at: null, last_work_at: null,
  total_launched: 2, total_skipped: 0, total_failed: 1, last_error: 'Standup: claim failed: x', note: 'The in-app scheduler runs while Quorvane is open.',
};
const QUOTA = { tier: 'pro', tier_quota_bytes: 10240, addon_bytes: 1536, total_quota_bytes: 10240, used_bytes: 1536, remaining_bytes: 8704, note_ttl_days: 30 };

function base(extra = {}) {
  return {
    qv_agent_task_list: { ok: [] },
    qv_agent_run_list: { ok: { runs: [], pending_local: [] } },
    qv_agent_storage_quota: { ok: QUOTA },
    qv_agent_scheduler_status: { ok: SCHEDULER },
    qv_agent_pending_artifacts: { ok: { artifacts: [], count: 0, total_bytes: 0 } },
    qv_agent_background_runner_status: { ok: { installed: true, path: '/x/qv-agent-runner', running: false, pid: null, hint: null } },
    ...extra,
  };
}

// The Agents page mounted on the fixture page; ready once the first load has drawn.
function agents(table) {
  return {
    url: '/__fixture__/page.html',
    hostBridge: false,
    table,
    ready: async (app) => {
      await app.page.evaluate(async () => {
        window.qvTest.agentTasksPage.pollDelayMs = 20;
        window.__confirm = true;
        window.confirm = () => window.__confirm;
        await window.qvTest.agentTasksPage.mount(document.getElementById('root'), {});
      });
    },
  };
}

const text = (page, sel) => page.evaluate((s) => [...document.querySelectorAll(s)].map((e) => e.textContent), sel);
const countCalls = (page, cmd) => page.evaluate((c) => window.__fake.calls.filter((x) => x.cmd === c).length, cmd);

describe('agents page', () => {
  test('an empty account: empty text, panels, and the form hides the empty text', async () => {
    await withPage(agents(base()), async (app) => {
      const { page } = app;
      assert.deepEqual(await text(page, '.qv-agent-empty'), ['No scheduled agents yet.Create one, then bind it to a Calendar event to run it on a schedule.']);
      assert.deepEqual(await text(page, '.qv-agent-scheduler-head'), ['🟢 SchedulerChecking every 60s']);
      assert.deepEqual(await text(page, '.qv-agent-runner'), ['🟡 Background runner is installed but not running — schedules only fire while Quorvane is open.']);
      assert.deepEqual(await text(page, '.qv-agent-scheduler-detail'), ['2 launched · 1 failed']);
      assert.deepEqual(await text(page, '.qv-agent-error.inline'), ['Standup: claim failed: x']);
      assert.deepEqual(await text(page, '.qv-agent-storage-head .qv-agent-sub'), ['1.5 KB of 10 KB used']);
      assert.equal(await page.getAttribute('.qv-agent-storage-fill', 'style'), 'width: 15%;');
      assert.deepEqual((await app.calls('qv_agent_run_list')).map((c) => c.args), [{ args: { limit: 50 } }]);
      await page.click('.qv-agent-primary');
      assert.equal(await page.$('.qv-agent-empty'), null);
      assert.deepEqual(await text(page, '.qv-agent-form h3'), ['New agent']);
      assert.deepEqual(await text(page, '.qv-agent-header .qv-agent-primary'), ['Cancel']);
    });
  });

  test('rows show outside texts as text, with badges and actions', async () => {
    const tasks = [task(1, HOSTILE, { tool_execution: 'client', model_id: 'm-1', description: 'd' }), task(2, '', { enabled: false, tool_execution: 'odd' })];
    await withPage(agents(base({ qv_agent_task_list: { ok: tasks } })), async (app) => {
      const { page } = app;
      assert.deepEqual(await text(page, '.qv-agent-name'), [HOSTILE, '(unnamed)']);
      const rows = await page.evaluate(() => [...document.querySelectorAll('.qv-agent-row')].map((r) => ({
        dot: r.querySelector('.qv-agent-status-dot').className, title: r.querySelector('.qv-agent-status-dot').title,
        badges: [...r.querySelectorAll('.qv-agent-badge')].map((b) => [b.textContent, b.title]),
      })));
      assert.deepEqual(rows[0], { dot: 'qv-agent-status-dot on', title: 'Enabled', badges: [['local tools', 'Client tools (this device runs them)'], ['m-1', '']] });
      assert.deepEqual(rows[1], { dot: 'qv-agent-status-dot off', title: 'Disabled', badges: [['server tools', 'odd']] });
      assert.equal(await page.evaluate(() => window.__pwned === 1), false);
    });
  });

  test('an open form keeps its text, focus and caret while the page redraws', async () => {
    const polls = Array.from({ length: 40 }, () => ({ ok: { runs: [run(100, 'running')], pending_local: [] } }));
    const table = base({ qv_agent_task_list: { ok: [task(1, 'Digest')] }, qv_agent_run_now: { ok: { run_id: 100, worker_pid: 7, run_dir: '/r/100', claimed_by_other_device: false } } });
    await withPage(agents(table), async (app) => {
      const { page } = app;
      await page.evaluate((p) => {
        window.__fake.set('qv_agent_run_list', p);
        window.qvTest.agentTasksPage.pollDelayMs = 150;
      }, polls);
      await page.click('.qv-agent-btn.run');
      await page.click('.qv-agent-header .qv-agent-primary');
      await page.click('.qv-agent-form input[name="name"]');
      await page.keyboard.type('Hello world');
      await page.evaluate(() => document.querySelector('.qv-agent-form input[name="name"]').setSelectionRange(5, 5));
      const before = await countCalls(page, 'qv_agent_run_list');
      await page.waitForFunction((n) => window.__fake.calls.filter((x) => x.cmd === 'qv_agent_run_list').length >= n + 3, before);
      const seen = await page.evaluate(() => {
        const el = document.activeElement;
        return { name: el && el.name, value: el && el.value, caret: el && el.selectionStart };
      });
      assert.deepEqual(seen, { name: 'name', value: 'Hello world', caret: 5 });
      await page.keyboard.type('X');
      assert.equal(await page.inputValue('.qv-agent-form input[name="name"]'), 'HelloX world');
    });
  });

  test('save checks the draft, then creates with trimmed texts and the prompt as typed', async () => {
    const created = task(9, 'New');
    await withPage(agents(base({ qv_agent_task_create: { ok: created } })), async (app) => {
      const { page } = app;
      await page.click('.qv-agent-header .qv-agent-primary');
      await page.fill('.qv-agent-form input[name="name"]', '  Briefing ');
      await page.fill('.qv-agent-form textarea[name="prompt"]', '   ');
      await page.click('.qv-agent-form .qv-agent-primary');
      assert.deepEqual(await text(page, '.qv-agent-error:not(.inline)'), ['The agent needs a prompt.']);
      await page.fill('.qv-agent-form textarea[name="prompt"]', '  Sum up  ');
      await page.fill('.qv-agent-form input[name="model_id"]', '   ');
      await page.selectOption('.qv-agent-form select >> nth=0', 'client');
      await page.click('.qv-agent-form .qv-agent-primary');
      await page.waitForFunction(() => !document.querySelector('.qv-agent-form'));
      const args = (await app.calls('qv_agent_task_create'))[0].args.args;
      assert.match(args.local_id, /^[0-9a-f-]{36}$/);
      delete args.local_id;
      assert.deepEqual(args, { name: 'Briefing', prompt: '  Sum up  ', description: null, model_id: null, tool_execution: 'client', notify: 'workspace', priority: 'medium', enabled: true });
      assert.equal(await countCalls(page, 'qv_agent_task_list'), 2);
    });
  });

  test('a missing name is said beside the Name field, which takes the keyboard; a cloud refusal stays in the form', async () => {
    await withPage(agents(base({ qv_agent_task_create: { err: { code: 'create_failed', message: 'name already taken' } } })), async (app) => {
      const { page } = app;
      await page.click('.qv-agent-header .qv-agent-primary');
      await page.fill('.qv-agent-form textarea[name="prompt"]', 'Sum up');
      await page.click('.qv-agent-form .qv-agent-primary');
      const where = await page.evaluate(() => {
        const error = document.querySelector('.qv-agent-form-error');
        const name = document.querySelector('.qv-agent-form input[name="name"]');
        return {
          text: error && error.textContent,
          role: error && error.getAttribute('role'),
          // The error follows the Name field at once, inside the form.
          next: error && error.parentElement.previousElementSibling.contains(name),
          focused: document.activeElement === name,
          invalid: name.getAttribute('aria-invalid'),
        };
      });
      assert.deepEqual(where, { text: 'The agent needs a name.', role: 'alert', next: true, focused: true, invalid: 'true' });
      await page.fill('.qv-agent-form input[name="name"]', 'Brief');
      await page.click('.qv-agent-form .qv-agent-primary');
      await page.waitForFunction(() => document.querySelector('.qv-agent-form-error')?.textContent === 'name already taken');
      assert.equal(await page.locator('.qv-agent-form').count(), 1);
      assert.equal(await page.$eval('.qv-agent-form input[name="name"]', (e) => e.getAttribute('aria-invalid')), null);
    });
  });

  test('edit fills the form and saves an update; delete asks first', async () => {
    const t = task(4, 'Digest', { description: 'desc', notify: 'none', priority: 'high', enabled: false });
    const table = base({ qv_agent_task_list: { ok: [t] }, qv_agent_task_update: { ok: t }, qv_agent_task_delete: { ok: true } });
    await withPage(agents(table), async (app) => {
      const { page } = app;
      await page.click('.qv-agent-btn.edit');
      assert.deepEqual(await text(page, '.qv-agent-form h3'), ['Edit agent']);
      assert.equal(await page.inputValue('.qv-agent-form input[name="description"]'), 'desc');
      assert.equal(await page.isChecked('.qv-agent-form input[name="enabled"]'), false);
      await page.fill('.qv-agent-form input[name="name"]', 'Digest 2');
      await page.click('.qv-agent-form .qv-agent-primary');
      await page.waitForFunction(() => window.__fake.calls.some((c) => c.cmd === 'qv_agent_task_update'));
      assert.deepEqual((await app.calls('qv_agent_task_update'))[0].args, { args: { task_id: 4, name: 'Digest 2', prompt: 'prompt of Digest', description: 'desc', model_id: null, tool_execution: 'server', notify: 'none', priority: 'high', enabled: false } });
      await page.evaluate(() => { window.__confirm = false; });
      await page.click('.qv-agent-btn.danger');
      assert.equal(await countCalls(page, 'qv_agent_task_delete'), 0);
      await page.evaluate(() => { window.__confirm = true; });
      await page.click('.qv-agent-btn.danger');
      await page.waitForFunction(() => window.__fake.calls.some((c) => c.cmd === 'qv_agent_task_delete'));
      assert.deepEqual((await app.calls('qv_agent_task_delete'))[0].args, { taskId: 4 });
    });
  });

  test('run history: finishing runs, exit codes, dismiss', async () => {
    const runs = [run(1, 'running'), run(2, 'succeeded', { exit_code: 0, summary: 'ok', acknowledged_at: 't' }), run(3, 'weird', { error: 'bad' }), run(4, '')];
    await withPage(agents(base({ qv_agent_run_list: { ok: { runs, pending_local: [1] } }, qv_agent_run_acknowledge: { ok: true } })), async (app) => {
      const { page } = app;
      await page.click('.qv-agent-tab >> text=Run history');
      const seen = await page.evaluate(() => [...document.querySelectorAll('.qv-agent-run')].map((r) => ({
        status: r.querySelector('.qv-agent-run-status').textContent,
        colour: r.querySelector('.qv-agent-run-dot').style.background,
        exit: r.querySelector('.qv-agent-run-exit')?.textContent ?? null,
        dismiss: !!r.querySelector('button'),
      })));
      assert.deepEqual(seen, [
        { status: 'Finishing…', colour: 'rgb(224, 175, 104)', exit: null, dismiss: true },
        { status: 'Succeeded', colour: 'rgb(158, 206, 106)', exit: 'exit 0', dismiss: false },
        { status: 'weird', colour: 'rgb(86, 95, 137)', exit: null, dismiss: true },
        { status: 'Pending', colour: 'rgb(122, 162, 247)', exit: null, dismiss: true },
      ]);
      assert.deepEqual(await text(page, '.qv-agent-run-error'), ['bad']);
      await page.click('.qv-agent-run[data-run-id="3"] button');
      await page.waitForFunction(() => window.__fake.calls.filter((c) => c.cmd === 'qv_agent_task_list').length >= 2);
      assert.deepEqual((await app.calls('qv_agent_run_acknowledge'))[0].args, { runId: 3 });
    });
  });

  test('run now follows the run until it ends, and at most 30 times', async () => {
    const started = { ok: { run_id: 100, worker_pid: 7, run_dir: '/r/100', claimed_by_other_device: false } };
    const listed = (status) => ({ ok: { runs: [run(100, status)], pending_local: [] } });
    await withPage(agents(base({ qv_agent_task_list: { ok: [task(1, 'Digest')] }, qv_agent_run_now: started })), async (app) => {
      const { page } = app;
      await page.evaluate((l) => window.__fake.set('qv_agent_run_list', l), [listed('running'), listed('running'), listed('pending'), listed('running'), listed('succeeded')]);
      await page.click('.qv-agent-btn.run');
      await page.waitForFunction(() => window.__fake.calls.filter((c) => c.cmd === 'qv_agent_run_list').length >= 6);
      await page.waitForTimeout(200);
      // The first load, one after the start, then four looks: the fourth sees the run finished.
      assert.equal(await countCalls(page, 'qv_agent_run_list'), 6);
      assert.deepEqual((await app.calls('qv_agent_run_now'))[0].args, { taskId: 1 });

      await page.evaluate(() => window.__fake.set('qv_agent_run_list', { ok: { runs: [], pending_local: [] } }));
      const before = await countCalls(page, 'qv_agent_run_list');
      await page.click('.qv-agent-btn.run');
      await page.waitForFunction((n) => window.__fake.calls.filter((c) => c.cmd === 'qv_agent_run_list').length >= n + 31, before, { timeout: 10000 });
      await page.waitForTimeout(300);
      assert.equal(await countCalls(page, 'qv_agent_run_list'), before + 31);

      await page.evaluate(() => window.__fake.set('qv_agent_run_now', { err: { code: 'already_claimed', message: 'another device already claimed this run' } }));
      await page.click('.qv-agent-btn.run');
      await page.waitForSelector('.qv-agent-error:not(.inline)');
      assert.deepEqual(await text(page, '.qv-agent-error:not(.inline)'), ['another device already claimed this run']);
    });
  });

  test('run now says it is starting, then follows the run in its row; run rows name the agent and the time taken', async () => {
    const started = { ok: { run_id: 100, worker_pid: 7, run_dir: '/r/100', claimed_by_other_device: false }, delay: 300 };
    const running = run(100, 'running', { task_id: 1, started_at: new Date(Date.now() - 5000).toISOString() });
    const done = run(100, 'succeeded', { task_id: 1, started_at: '2026-12-24T08:00:00Z', finished_at: '2026-12-24T08:01:05Z', exit_code: 0 });
    const table = base({ qv_agent_task_list: { ok: [task(1, 'Digest'), task(2, 'Other')] }, qv_agent_run_now: started });
    await withPage(agents(table), async (app) => {
      const { page } = app;
      await page.evaluate((l) => window.__fake.set('qv_agent_run_list', l), [
        { ok: { runs: [running], pending_local: [] } }, { ok: { runs: [running], pending_local: [] } }, { ok: { runs: [done], pending_local: [] } },
      ]);
      await page.click('.qv-agent-btn.run >> nth=0');
      assert.deepEqual(await text(page, '.qv-agent-btn.run'), ['Starting…', 'Run now']);
      assert.equal(await page.getAttribute('.qv-agent-btn.run >> nth=0', 'aria-disabled'), 'true');
      assert.deepEqual(await text(page, '.qv-agent-run-live'), ['Starting a run…']);
      await page.keyboard.press('Enter');
      await page.waitForFunction(() => /^Run #100: Running · running for \d+ s$/.test(document.querySelector('.qv-agent-run-live')?.textContent || ''));
      await page.waitForFunction(() => document.querySelector('.qv-agent-run-live')?.textContent === 'Run #100: Succeeded · took 1 min 5 s');
      assert.deepEqual(await text(page, '.qv-agent-btn.run'), ['Run now', 'Run now']);
      assert.equal(await page.evaluate(() => document.activeElement.dataset.key), 'run-1');
      assert.equal((await app.calls('qv_agent_run_now')).length, 1);
      await page.click('.qv-agent-tab >> text=Run history');
      const row = await page.$eval('.qv-agent-run[data-run-id="100"]', (r) => [r.querySelector('.qv-agent-run-name')?.textContent, r.querySelector('.qv-agent-run-elapsed')?.textContent]);
      assert.deepEqual(row, ['Digest', 'took 1 min 5 s']);
    });
  });

  test('run rows of agents no longer listed name them by number; durations read in words', async () => {
    await withPage(agents(base({ qv_agent_run_list: { ok: { runs: [run(5, 'failed', { task_id: 42 })], pending_local: [] } } })), async (app) => {
      const { page } = app;
      await page.click('.qv-agent-tab >> text=Run history');
      assert.deepEqual(await text(page, '.qv-agent-run-name'), ['Agent #42']);
      const words = await page.evaluate(() => [0, 45000, 185000, 3600000, 7800000].map((ms) => window.qvTest.durationText(ms)));
      assert.deepEqual(words, ['0 s', '45 s', '3 min 5 s', '1 h', '2 h 10 min']);
    });
  });

  test('pending results: view, close on dismiss, sizes', async () => {
    const artifacts = [
      { run_id: 5, task_id: 1, task_name: 'Digest', note_id: 'n5', bytes: 1023, summary: 'short', finished_at: null, scheduled_for: '' },
      { run_id: 6, task_id: null, task_name: null, note_id: 'n6', bytes: 2 * 1048576, summary: null, finished_at: null, scheduled_for: '' },
    ];
    const table = base({
      qv_agent_pending_artifacts: { ok: { artifacts, count: 2, total_bytes: 0 } },
      qv_agent_artifact_detail: { ok: { run_id: 5, note_id: 'n5', content: HOSTILE, result: null, usage: null, status: 'succeeded' } },
      qv_agent_run_acknowledge: { ok: true },
      qv_agent_storage_quota: { ok: { ...QUOTA, total_quota_bytes: 0, addon_bytes: 0 } },
    });
    await withPage(agents(table), async (app) => {
      const { page } = app;
      assert.deepEqual(await text(page, '.qv-agent-pending-head strong'), ['New results (2)']);
      assert.deepEqual(await text(page, '.qv-agent-pending-row .qv-agent-name'), ['Digest', 'Run #6']);
      assert.deepEqual(await text(page, '.qv-agent-pending-row > .qv-agent-sub'), ['1023 B', '2.0 MB']);
      assert.equal(await page.getAttribute('.qv-agent-storage-fill', 'style'), 'width: 0%;');
      await page.click('.qv-agent-pending-row[data-run-id="5"] .view');
      await page.waitForSelector('.qv-agent-artifact-body');
      assert.deepEqual(await text(page, '.qv-agent-artifact-body'), [HOSTILE]);
      assert.deepEqual((await app.calls('qv_agent_artifact_detail'))[0].args, { runId: 5 });
      await page.click('.qv-agent-pending-row[data-run-id="5"] .dismiss');
      await page.waitForFunction(() => !document.querySelector('.qv-agent-artifact'));
      assert.deepEqual(await text(page, '.qv-agent-pending-row .qv-agent-name'), ['Run #6']);
      assert.equal(await countCalls(page, 'qv_agent_task_list'), 1);
      assert.deepEqual(await page.evaluate(() => [1536, 10240, 0, 5 * 1024 * 1024 * 1024].map(window.qvTest.meterSize)), ['1.5 KB', '10 KB', '0 B', '5.0 GB']);
      assert.equal(await page.evaluate(() => window.__pwned === 1), false);
    });
  });

  test('a failing list shows its message; failing panels only hide', async () => {
    const table = base({
      qv_agent_task_list: { err: { code: 'not_logged_in', message: 'no VORA session token: not logged in. Sign in from the Tasks page first.' } },
      qv_agent_storage_quota: { err: { code: 'quota_failed', message: 'x' } },
      qv_agent_scheduler_status: { broken: 'gone' },
      qv_agent_background_runner_status: { err: 'nope' },
      qv_agent_pending_artifacts: { err: { code: 'not_signed_in', message: 'not logged in' } },
    });
    await withPage(agents(table), async (app) => {
      const { page } = app;
      assert.deepEqual(await text(page, '.qv-agent-error'), ['no VORA session token: not logged in. Sign in from the Tasks page first.']);
      assert.equal(await page.$('.qv-agent-scheduler'), null);
      assert.equal(await page.$('.qv-agent-storage'), null);
      assert.equal(await page.$('.qv-agent-pending'), null);
    });
  });
});

describe('agents page keyboard', () => {
  test('the keyboard starts on New agent, stays there through reloads and comes back after a save', async () => {
    const table = base({ qv_agent_task_list: { ok: [task(1, 'Digest')], delay: 100 }, qv_agent_task_create: { ok: task(2, 'New') } });
    await withPage(agents(table), async (app) => {
      const { page } = app;
      const focused = () => page.evaluate(() => document.activeElement && document.activeElement.textContent);
      assert.equal(await focused(), 'New agent');
      await page.keyboard.press('Enter');
      assert.equal(await page.evaluate(() => document.activeElement.name), 'name');
      await page.keyboard.type('Briefing');
      await page.keyboard.press('Tab');
      await page.keyboard.type('Sum up');
      for (let i = 0; i < 6; i++) await page.keyboard.press('Tab');
      assert.equal(await focused(), 'Create agent');
      await page.keyboard.press('Enter');
      await page.waitForFunction(() => window.__fake.calls.filter((c) => c.cmd === 'qv_agent_task_list').length >= 2);
      await page.waitForTimeout(200);
      assert.equal(await focused(), 'New agent');
      for (let i = 0; i < 3; i++) await page.keyboard.press('Tab');
      assert.equal(await focused(), 'Run now');
      // Switching tabs redraws the whole body; the keyboard stays on the pressed tab.
      await page.keyboard.press('Shift+Tab');
      assert.equal(await focused(), 'Run history');
      await page.keyboard.press('Enter');
      assert.equal(await focused(), 'Run history');
      assert.deepEqual(await text(page, '.qv-agent-tab.active'), ['Run history']);
    });
  });
});
