import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { SIGNED_IN, withPage } from './harness.mjs';

const HOSTILE = '<img src=x onerror="window.__pwned=1">';

const SUMMARISE = {
  module_id: 'data-analyzer',
  name: 'Data Analyzer',
  description: 'Ask your data',
  icon: '📊',
  client_manifest: {
    version: '1.0.0',
    instructions: 'Paste a CSV.',
    tools: [
      {
        name: 'analyze',
        description: 'Analyze a table',
        form_schema: {
          type: 'object',
          required: ['question'],
          properties: {
            question: { type: 'string', title: 'Question' },
            rows: { type: 'integer', default: 10 },
            'odd name!': { type: 'string' },
            verbose: { type: 'boolean' },
            skipped: 'not an object',
          },
        },
      },
    ],
  },
};

const MULTI = {
  module_id: 'marketing-suite',
  name: HOSTILE,
  description: HOSTILE,
  client_manifest: { tools: [{ name: 'a', description: 'first' }, { name: 'b', description: 'second' }] },
};

// The signed-in dashboard, once it has drawn its greeting.
function dashboard(table = {}) {
  return { table: { ...SIGNED_IN, ...table }, ready: (app) => app.page.waitForSelector('.qv-greeting') };
}

describe('launchpad header', () => {
  const cases = [
    { name: 'signed-in user, plan and quota', user: { ok: { email: 'ada@example.com' } }, tier: { ok: { tier: 'pro' } }, quota: { ok: { used: 25, limit: 100 } },
      expect: { user: 'ada@example.com', first: 'ada@example.com', label: 'Pro', dataTier: 'pro', width: '25%', numbers: '25/100' } },
    { name: 'usage above the limit fills the bar to 100 percent', user: { ok: { email: 'bo b@example.com' } }, tier: { ok: { tier: 'pro_plus' } }, quota: { ok: { used: 150, limit: 100 } },
      expect: { user: 'bo b@example.com', first: 'bo', label: 'Pro Plus', dataTier: 'pro_plus', width: '100%', numbers: '150/100' } },
    { name: 'no user, unknown plan and no quota', user: { err: 'cloud unreachable' }, tier: { ok: { tier: 'starter' } }, quota: { ok: { used: 0, limit: 0 } },
      expect: { user: 'Account', first: 'friend', label: 'starter', dataTier: 'starter', width: null, numbers: '0/0' } },
    // An unreachable cloud is said, not drawn as an empty free plan.
    { name: 'failed plan and quota calls say so', user: { ok: { email: '' } }, tier: { err: '/v1/auth/me: Connection refused' }, quota: { err: 'boom' },
      expect: { user: 'Account', first: 'friend', label: 'Plan unknown', dataTier: 'free', width: null, numbers: null,
        failure: 'Could not load your plan from VORA: /v1/auth/me: Connection refused' } },
    { name: 'a failed quota alone says so beside the plan', user: { ok: { email: 'ada@example.com' } }, tier: { ok: { tier: 'pro' } }, quota: { err: 'timed out' },
      expect: { user: 'ada@example.com', first: 'ada@example.com', label: 'Pro', dataTier: 'pro', width: null, numbers: null,
        failure: 'Could not load your quota from VORA: timed out' } },
  ];
  for (const c of cases) {
    test(c.name, async () => {
      await withPage(dashboard({ qv_get_user_info: c.user, qv_refresh_tier: c.tier, qv_get_quota: c.quota }), async (app) => {
        const p = app.page;
        assert.equal(await p.textContent('.qv-user-name'), c.expect.user);
        assert.equal(await p.textContent('.qv-greeting em'), c.expect.first);
        assert.match(await p.textContent('.qv-greeting'), /^Good (morning|afternoon|evening), .+\.$/);
        assert.equal(await p.textContent('.qv-tier-label'), c.expect.label);
        assert.equal(await p.getAttribute('.qv-tier-badge', 'data-tier'), c.expect.dataTier);
        assert.equal(await p.locator('.qv-tier-numbers').count(), c.expect.numbers === null ? 0 : 1);
        if (c.expect.numbers !== null) assert.equal(await p.textContent('.qv-tier-numbers'), c.expect.numbers);
        if (c.expect.width) {
          assert.equal(await p.evaluate(() => document.querySelector('.qv-bar-fill').style.width), c.expect.width);
        } else if (c.expect.failure) {
          assert.equal(await p.textContent('.qv-bar-empty.qv-plan-error'), c.expect.failure);
        } else {
          assert.equal(await p.textContent('.qv-bar-empty'), 'No quota loaded');
        }
        assert.deepEqual(await app.calls('qv_list_marketplace_modules').then((l) => l.map((x) => x.args)), [
          { category: null, sort: 'alphabetical' },
        ]);
        assert.deepEqual(app.errors.filter((e) => !e.includes('[launchpad]')), []);
      });
    });
  }

  test('an authentication failure of the user info bounces to the login page', async () => {
    await withPage({ table: { ...SIGNED_IN, qv_get_user_info: { err: 'not logged in' } } }, async (app) => {
      await app.page.waitForSelector('.login-card');
      assert.equal(await app.page.locator('.qv-greeting').count(), 0);
    });
  });
});

describe('launch tiles', () => {
  const cases = [
    { name: 'opens the chat after starting the gateway', start: { ok: null }, openW: { ok: null }, toast: 'Opening chat…', opened: true },
    { name: 'a gateway that does not start stops there', start: { err: 'launcher failed' }, openW: { ok: null },
      toast: 'Could not start the DidiDeza gateway. Please wait a moment and try again. launcher failed', opened: false },
    { name: 'a slow chat window gets its own message', start: { ok: null }, openW: { err: 'The chat window took too long to open (> 20s). Click DidiDeza again.' },
      toast: 'The chat window is taking a while to open. The gateway is running — please wait a moment and try again.', opened: true },
    { name: 'other failures name the error', start: { ok: null }, openW: { err: 'could not start navigation worker: x' },
      toast: 'Could not open chat window: could not start navigation worker: x', opened: true },
  ];
  for (const c of cases) {
    test(c.name, async () => {
      await withPage(dashboard({ start_gateway_after_login: c.start, didideza_open_window: c.openW }), async (app) => {
        const p = app.page;
        // Only built pages are offered: the chat needs none, the terminal's and the calendar's are built.
        assert.deepEqual(await p.$$eval('.qv-launch-tile', (els) => els.map((e) => e.dataset.action)), ['launch-chat', 'launch-terminal', 'launch-commands', 'launch-calendar']);
        await p.click('[data-action="launch-chat"]');
        await p.locator('.qv-toast-message', { hasText: c.toast }).waitFor();
        await p.waitForTimeout(50);
        assert.equal((await app.calls('start_gateway_after_login')).length, 1);
        assert.equal((await app.calls('didideza_open_window')).length, c.opened ? 1 : 0);
      });
    });
  }
});

describe('tools', () => {
  test('starter picks put starter ids first, then others, four at most', async () => {
    const market = ['zeta', 'firecrawl', 'alpha', 'data-analyzer', 'beta', 'gamma', 'delta'].map((id) => ({ id, title: `T ${id}` }));
    await withPage(dashboard({ qv_list_marketplace_modules: { ok: market } }), async (app) => {
      const p = app.page;
      assert.equal(await p.textContent('.qv-tools h2'), 'Get started in 30 seconds');
      assert.deepEqual(await p.$$eval('.qv-starter-card', (els) => els.map((e) => e.dataset.moduleId)), ['data-analyzer', 'firecrawl', 'zeta', 'alpha']);
      assert.equal(await p.getAttribute('.qv-starter-card', 'data-expanded'), 'false');
    });
  });

  test('installing a starter sends its id, shows progress and restores the button on failure', async () => {
    const market = { modules: [{ module_id: 'firecrawl', name: 'Crawler' }] };
    await withPage(dashboard({ qv_list_marketplace_modules: { ok: market }, qv_install_module: [{ err: 'HTTP 500: nope', delay: 100 }, { ok: {} }] }), async (app) => {
      const p = app.page;
      await p.click('.qv-starter-card [data-action="toggle-card"]');
      await p.click('[data-action="install-starter"]');
      assert.equal(await p.textContent('[data-action="install-starter"]'), 'Installing…');
      assert.equal(await p.isDisabled('[data-action="install-starter"]'), true);
      await p.locator('.qv-toast-message', { hasText: 'Install failed: HTTP 500: nope' }).waitFor();
      assert.equal(await p.textContent('[data-action="install-starter"]'), 'Install');
      assert.equal(await p.isEnabled('[data-action="install-starter"]'), true);
      await p.click('[data-action="install-starter"]');
      await p.locator('.qv-toast-message', { hasText: 'Installed firecrawl.' }).waitFor();
      await p.waitForFunction(() => window.__fake.calls.filter((c) => c.cmd === 'qv_get_user_info').length === 2);
      assert.deepEqual((await app.calls('qv_install_module')).map((c) => c.args), [{ moduleId: 'firecrawl' }, { moduleId: 'firecrawl' }]);
    });
  });

  test('installed modules: one tool starts open, several start closed, hostile names stay text', async () => {
    await withPage(dashboard({ qv_list_installed_modules: { ok: { modules: [SUMMARISE, MULTI] } } }), async (app) => {
      const p = app.page;
      assert.equal(await p.textContent('.qv-tools h2'), 'Your Tools');
      assert.equal(await p.textContent('.qv-tools-count'), '2 installed');
      const one = p.locator('[data-module-id="data-analyzer"]');
      const many = p.locator('[data-module-id="marketing-suite"]');
      assert.equal(await one.getAttribute('data-expanded'), 'true');
      assert.equal(await one.locator('.qv-tool-count').textContent(), '1 tool');
      assert.equal(await many.getAttribute('data-expanded'), 'false');
      assert.equal(await many.locator('.qv-tool-count').textContent(), '2 tools');
      assert.equal(await many.locator('.qv-tool-name').textContent(), HOSTILE);
      assert.equal(await p.locator('.qv-launchpad img').count(), 0);
      await many.locator('[data-action="toggle-card"]').click();
      assert.equal(await many.getAttribute('data-expanded'), 'true');
      assert.equal(await many.locator('.qv-tool-card-body').isVisible(), true);
      assert.equal(await p.evaluate(() => window.__pwned), undefined);
    });
  });

  test('removing a module calls the uninstall command and draws the page again', async () => {
    await withPage(dashboard({ qv_list_installed_modules: { ok: { modules: [SUMMARISE] } }, qv_uninstall_module: { ok: {} } }), async (app) => {
      const p = app.page;
      await p.click('[data-action="uninstall"]');
      await p.locator('.qv-toast-message', { hasText: 'Removed data-analyzer.' }).waitFor();
      await p.waitForFunction(() => window.__fake.calls.filter((c) => c.cmd === 'qv_get_user_info').length === 2);
      assert.deepEqual((await app.calls('qv_uninstall_module')).map((c) => c.args), [{ moduleId: 'data-analyzer' }]);
    });
  });

  test('the run dialog sends the form as inputs and shows the cleaned output', async () => {
    await withPage(dashboard({
      qv_list_installed_modules: { ok: { modules: [SUMMARISE] } },
      qv_run_module: { ok: { outputs: '```json\n{"answer": 42}\n```' } },
    }), async (app) => {
      const p = app.page;
      await p.click('[data-action="use-tool"]');
      await p.waitForSelector('.qv-modal-panel');
      assert.equal(await p.textContent('.qv-modal-title'), 'Data Analyzer · analyze');
      assert.equal(await p.textContent('label[for="f-question"]'), 'Question *');
      assert.equal(await p.getAttribute('#f-rows', 'step'), '1');
      // The browser's own check stops a run without the required field.
      await p.click('.qv-modal-form .qv-primary');
      assert.equal((await app.calls('qv_run_module')).length, 0);
      await p.fill('#f-question', 'mean?');
      await p.fill('#f-rows', '');
      await p.fill('input[name="odd name!"]', 'x');
      await p.click('.qv-modal-form .qv-primary');
      await p.waitForFunction(() => document.querySelector('.qv-modal-result')?.textContent === '{"answer": 42}');
      const [call] = await app.calls('qv_run_module');
      assert.deepEqual(call.args, {
        moduleId: 'data-analyzer',
        tool: 'analyze',
        inputs: { question: 'mean?', rows: 10, 'odd name!': 'x', verbose: false },
        surface: 'desktop',
      });
      assert.equal(await p.getAttribute('.qv-modal-result', 'data-raw-output'), '```json\n{"answer": 42}\n```');
      assert.equal(await p.isHidden('.qv-modal-form .qv-modal-footer'), true);
      await p.click('.qv-modal-backdrop', { position: { x: 5, y: 5 } });
      assert.equal(await p.locator('.qv-modal').count(), 0);
    });
  });

  test('a run error shows the headline, the details and a sign-in action', async () => {
    const err = '/v1/modules/data-analyzer/run: HTTP 401: {"detail":"token expired"}';
    await withPage(dashboard({ qv_list_installed_modules: { ok: { modules: [SUMMARISE] } }, qv_run_module: { err } }), async (app) => {
      const p = app.page;
      await p.click('[data-action="use-tool"]');
      await p.fill('#f-question', 'q');
      await p.click('.qv-modal-form .qv-primary');
      await p.waitForSelector('.qv-modal-result-error');
      assert.equal(await p.textContent('.qv-modal-result-headline'), 'Your session expired. Please sign in again.');
      assert.equal(await p.getAttribute('.qv-modal-result', 'data-raw-error'), err);
      assert.equal(await p.textContent('.qv-modal-result details pre'), 'token expired');
      await p.click('.qv-modal-action');
      await p.waitForSelector('.login-card');
    });
  });

  test('after leaving the dashboard its actions no longer react', async () => {
    await withPage(dashboard({ start_gateway_after_login: { ok: null }, didideza_open_window: { ok: null } }), async (app) => {
      const p = app.page;
      await p.evaluate(() => window.__qv_mountLogin());
      await p.waitForSelector('.login-card');
      await p.evaluate(() => {
        const b = document.createElement('button');
        b.dataset.action = 'launch-chat';
        b.id = 'stray';
        document.getElementById('root').appendChild(b);
      });
      await p.click('#stray');
      await p.waitForTimeout(100);
      assert.equal((await app.calls('start_gateway_after_login')).length, 0);
    });
  });
});
