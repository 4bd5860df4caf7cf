import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { withPage } from './harness.mjs';

const HOSTILE = '<img src=x onerror="window.__pwned=1">';

function today() {
  const d = new Date();
  const p = (n) => String(n).padStart(2, '0');
  return `${d.getFullYear()}-${p(d.getMonth() + 1)}-${p(d.getDate())}`;
}

const task = (id, name, date, extra = {}) => ({ local_id: id, name, description: '', priority: 'medium', completed: false, date, updated_at: null, ...extra });

function pageOf(tasks, extra = {}) {
  const by_date = {};
  for (const t of tasks) (by_date[t.date] ||= []).push(t);
  return { tasks, by_date, has_token: false, last_sync: null, ...extra };
}

// The Tasks page mounted on the fixture page with the given answers; ready once the body has drawn.
function tasks(table, opts = {}) {
  return {
    url: '/__fixture__/page.html',
    hostBridge: false,
    table: { qv_task_sync: { ok: 'Synced: pushed 0 (0 errs), pulled 0 (added 0, updated 0). Last sync: x' }, ...table },
    ready: async (app) => {
      await app.page.evaluate(() => {
        window.__back = 0;
        const root = document.getElementById('root');
        window.qvTest.tasksPage.mount(root, { onBackToDashboard: () => window.__back++ });
      });
      await app.page.waitForSelector(opts.waitFor || '.qv-tasks-add-form, .qv-tasks-error');
    },
  };
}

describe('tasks page', () => {
  test('groups by date with today first named, and pulls once in the background', async () => {
    const list = [task('b', 'later', '2999-01-02'), task('a', HOSTILE, today(), { priority: 'high', completed: true }), task('c', 'past', '2000-01-01', { priority: 'odd' })];
    await withPage(tasks({ qv_tasks_page: { ok: pageOf(list, { has_token: true, last_sync: '2026-01-01T00:00:00+00:00' }) } }), async (app) => {
      await app.page.waitForFunction(() => !document.querySelector('.qv-tasks-auto-sync'));
      const seen = await app.page.evaluate(() => ({
        headers: [...document.querySelectorAll('.qv-tasks-date-header')].map((e) => e.textContent),
        rows: [...document.querySelectorAll('.qv-tasks-row')].map((e) => [e.className, e.querySelector('.qv-tasks-priority-label').textContent]),
        token: !!document.querySelector('.qv-tasks-token-btn'),
        never: document.querySelector('.qv-tasks-last-sync').textContent.includes('Never'),
        pwned: window.__pwned === 1,
      }));
      assert.equal(seen.headers.length, 3);
      assert.ok(seen.headers[0].endsWith('· 2000-01-01'));
      assert.equal(seen.headers[1], `Today · ${today()}`);
      assert.deepEqual(seen.rows[1], ['qv-tasks-row is-completed', 'High']);
      assert.equal(seen.rows[0][1], 'odd');
      assert.equal(seen.token, false);
      assert.equal(seen.never, false);
      assert.equal(seen.pwned, false);
      assert.deepEqual((await app.calls('qv_task_sync')).map((c) => c.args), [{ server: null }]);
      assert.equal((await app.calls('qv_tasks_page')).length, 2);
    });
  });

  test('adds with trimmed texts and a blank description as null, then reloads', async () => {
    await withPage(tasks({ qv_tasks_page: { ok: pageOf([]) }, qv_task_add: { ok: task('n', 'x', today()) } }), async (app) => {
      const { page } = app;
      assert.equal(await page.isDisabled('.qv-tasks-add-btn'), true);
      await page.fill('.qv-tasks-name-input', '  Call back  ');
      await page.fill('.qv-tasks-details-input', '   ');
      await page.selectOption('.qv-tasks-add-form .qv-tasks-priority', 'high');
      await page.click('.qv-tasks-add-btn');
      await page.waitForFunction(() => window.__fake.calls.filter((c) => c.cmd === 'qv_tasks_page').length >= 3);
      assert.deepEqual((await app.calls('qv_task_add'))[0].args, { args: { name: 'Call back', description: null, priority: 'high', date: today() } });
    });
  });

  test('a failed add shows only the error; Refresh brings the form back as typed', async () => {
    const table = { qv_tasks_page: { ok: pageOf([]) }, qv_task_add: { err: { code: 'invalid_date', message: "invalid date '2024-13-01', expected YYYY-MM-DD" } } };
    await withPage(tasks(table), async (app) => {
      const { page } = app;
      await page.waitForFunction(() => !document.querySelector('.qv-tasks-auto-sync'));
      await page.fill('.qv-tasks-name-input', 'n');
      await page.click('.qv-tasks-add-btn');
      await page.waitForSelector('.qv-tasks-error');
      assert.equal(await page.textContent('.qv-tasks-error'), "invalid date '2024-13-01', expected YYYY-MM-DD");
      assert.equal(await page.$('.qv-tasks-add-form'), null);
      await page.click('.qv-tasks-refresh-btn');
      await page.waitForSelector('.qv-tasks-add-form');
      assert.equal(await page.inputValue('.qv-tasks-name-input'), 'n');
    });
  });

  test('toggle, edit, delete with confirmation', async () => {
    const t = task('id-1', 'walk', '2024-05-01', { description: 'd' });
    await withPage(tasks({ qv_tasks_page: { ok: pageOf([t]) }, qv_task_done: { ok: t }, qv_task_update: { ok: t }, qv_task_delete: { ok: true } }), async (app) => {
      const { page } = app;
      await page.waitForFunction(() => !document.querySelector('.qv-tasks-auto-sync'));
      await page.click('.qv-tasks-checkbox');
      await page.waitForFunction(() => window.__fake.calls.some((c) => c.cmd === 'qv_task_done'));
      assert.deepEqual((await app.calls('qv_task_done'))[0].args, { localId: 'id-1', completed: true });
      await page.waitForSelector('.qv-tasks-edit-btn');
      await page.click('.qv-tasks-edit-btn');
      await page.fill('.qv-tasks-edit-name', ' new name ');
      await page.click('.qv-tasks-edit-save');
      await page.waitForFunction(() => window.__fake.calls.some((c) => c.cmd === 'qv_task_update'));
      assert.deepEqual((await app.calls('qv_task_update'))[0].args,
        { args: { local_id: 'id-1', name: ' new name ', description: 'd', priority: 'medium', date: '2024-05-01', completed: null } });
      await page.waitForSelector('.qv-tasks-delete-btn');
      const dialogs = [];
      let accept = false;
      page.on('dialog', (d) => { dialogs.push(d.message()); accept ? d.accept() : d.dismiss(); });
      await page.click('.qv-tasks-delete-btn');
      await page.waitForTimeout(100);
      assert.equal((await app.calls('qv_task_delete')).length, 0);
      accept = true;
      await page.click('.qv-tasks-delete-btn');
      await page.waitForFunction(() => window.__fake.calls.some((c) => c.cmd === 'qv_task_delete'));
      assert.equal(dialogs[0], 'Delete task "walk"? This can\'t be undone.');
      assert.deepEqual((await app.calls('qv_task_delete'))[0].args, { localId: 'id-1' });
    });
  });

  test('a failed background pull marks Stale and the list stays usable; Back works at once', async () => {
    const table = { qv_tasks_page: { ok: pageOf([]) }, qv_task_sync: { err: { code: 'sync_failed', message: 'pulling remote tasks failed' } } };
    await withPage(tasks(table), async (app) => {
      const { page } = app;
      await page.click('.qv-tasks-back-btn');
      assert.equal(await page.evaluate(() => window.__back), 1);
      await page.waitForSelector('.qv-tasks-auto-sync-error');
      assert.equal(await page.getAttribute('.qv-tasks-auto-sync-error', 'title'), 'VORA sync failed: pulling remote tasks failed');
      assert.ok(await page.$('.qv-tasks-add-form'));
    });
  });

  test('Sync now confirms, syncs and shows the report; the token goes through a password modal', async () => {
    const table = { qv_tasks_page: { ok: pageOf([]) }, qv_task_login: { ok: null } };
    await withPage(tasks(table), async (app) => {
      const { page } = app;
      await page.waitForFunction(() => !document.querySelector('.qv-tasks-auto-sync'));
      const dialogs = [];
      page.on('dialog', (d) => { dialogs.push([d.type(), d.message()]); d.accept(); });
      await page.click('.qv-tasks-sync-btn');
      await page.waitForFunction(() => window.__fake.calls.filter((c) => c.cmd === 'qv_task_sync').length === 2);
      await page.waitForFunction(() => window.__fake.calls.filter((c) => c.cmd === 'qv_tasks_page').length >= 3);
      await page.waitForTimeout(50);
      assert.equal(dialogs[0][0], 'confirm');
      assert.deepEqual(dialogs[1], ['alert', 'VORA sync complete:\n\nSynced: pushed 0 (0 errs), pulled 0 (added 0, updated 0). Last sync: x']);
      await page.click('.qv-tasks-token-btn');
      assert.equal(await page.getAttribute('.qv-tasks-token-input', 'type'), 'password');
      await page.fill('.qv-tasks-token-input', '  secret-token  ');
      await page.click('.qv-tasks-token-save');
      await page.waitForFunction(() => window.__fake.calls.some((c) => c.cmd === 'qv_task_login'));
      assert.deepEqual((await app.calls('qv_task_login'))[0].args, { token: 'secret-token' });
      assert.equal(dialogs.some(([type]) => type === 'prompt'), false);
    });
  });

  // Spaces differ between engines (a narrow no-break space before "PM"): compare them as one.
  const spaced = (t) => t.replace(/\s/gu, ' ');
  const STAMP = '2026-12-31T21:43:00+00:00';
  const reportCases = [
    {
      locale: 'en-US',
      report: `Synced: pushed 3 (1 errs), pulled 1 (added 1, updated 0). Last sync: ${STAMP}`,
      said: 'Pushed 3 tasks (1 could not be sent), pulled 1 task (1 new, 0 updated).\nLast sync: Dec 31, 2026, 9:43 PM',
      header: 'Last sync: Jan 1, 2026, 8:05 AM',
      day: 'Thursday · 2026-12-24',
    },
    {
      locale: 'de-DE',
      report: `Synced: pushed 1 (0 errs), pulled 0 (added 0, updated 0). Last sync: ${STAMP}`,
      said: 'Pushed 1 task, pulled 0 tasks.\nLast sync: 31.12.2026, 21:43',
      header: 'Last sync: 01.01.2026, 08:05',
      day: 'Donnerstag · 2026-12-24',
    },
  ];
  for (const c of reportCases) {
    test(`in ${c.locale} the sync report is a sentence with the time in the locale, never a stamp`, async () => {
      const table = { qv_tasks_page: { ok: pageOf([task('a', 'x', '2026-12-24')], { last_sync: '2026-01-01T08:05:00+00:00' }) }, qv_task_sync: { ok: c.report } };
      await withPage({ ...tasks(table), locale: c.locale, timezoneId: 'UTC' }, async (app) => {
        const { page } = app;
        await page.waitForFunction(() => !document.querySelector('.qv-tasks-auto-sync'));
        assert.equal(spaced(await page.textContent('.qv-tasks-last-sync')), c.header);
        assert.match(await page.getAttribute('.qv-tasks-last-sync', 'title'), / ago$|^last (week|month|year)$/);
        assert.equal(await page.textContent('.qv-tasks-date-header'), c.day);
        const dialogs = [];
        page.on('dialog', (d) => { dialogs.push(d.message()); d.accept(); });
        await page.click('.qv-tasks-sync-btn');
        await page.waitForFunction(() => window.__fake.calls.filter((x) => x.cmd === 'qv_tasks_page').length >= 3);
        await page.waitForTimeout(50);
        assert.equal(spaced(dialogs[1]), spaced(`VORA sync complete:\n\n${c.said}`));
        assert.doesNotMatch(dialogs[1], /\d{4}-\d\d-\d\dT|errs/);
      });
    });
  }

  test('the help overlay opens with the tasks help and closes', async () => {
    await withPage(tasks({ qv_tasks_page: { ok: pageOf([]) } }), async (app) => {
      const { page } = app;
      await page.waitForFunction(() => !document.querySelector('.qv-tasks-auto-sync'));
      await page.click('.qv-tasks-help-btn');
      await page.waitForSelector('.mhelp-overlay');
      const text = await page.textContent('.mhelp-overlay');
      assert.ok(text.includes('💬 Talking to VORA'));
      assert.ok(text.includes('List my overdue tasks'));
      assert.equal(await page.evaluate(() => document.activeElement.className), 'mhelp-close');
      await page.keyboard.press('Escape');
      assert.equal(await page.$('.mhelp-overlay'), null);
    });
  });
});
