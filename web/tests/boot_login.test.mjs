import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { SIGNED_IN, withPage } from './harness.mjs';

const SIGNED_OUT = { ...SIGNED_IN, first_run_report: { ok: { needs_vora_login: true } } };

describe('boot', () => {
  const cases = [
    { name: 'needs_vora_login true shows the login page', report: { needs_vora_login: true }, expect: '.login-card' },
    { name: 'needs_vora_login false shows the dashboard', report: { needs_vora_login: false }, expect: '.qv-launchpad .qv-greeting' },
    { name: 'a report without the field is taken as signed in', report: { gateway_ready: true }, expect: '.qv-launchpad .qv-greeting' },
  ];
  for (const c of cases) {
    test(c.name, async () => {
      await withPage({ table: { ...SIGNED_IN, first_run_report: { ok: c.report } } }, async (app) => {
        await app.page.waitForSelector(c.expect);
        assert.equal(await app.page.locator('.splash').count(), 0);
        assert.deepEqual(app.errors, []);
      });
    });
  }

  test('the login footer, again after a sign-out, and the About line name the server the desktop side signs in at', async () => {
    const server = 'http://127.0.0.1:4567';
    const table = {
      ...SIGNED_OUT,
      vora_login: { ok: { token: 't', email: 'ada@example.com', tier: 'pro' } },
      qv_get_user_info: { ok: { email: 'ada@example.com', tier: 'pro', endpoint: server, cache_age: 'cached (under 5 min old)' } },
      qv_list_memory_files: { ok: [] },
      voice_diagnostics: { ok: { windows_build: '', windows_build_number: 0, recommendations: [] } },
    };
    // What the main window's start script tells the pages.
    const prepare = (context) => context.addInitScript((s) => (window.__QV_HOST__ = { login_endpoint: s, shells: ['bash', 'sh'] }), server);
    await withPage({ table, prepare }, async (app) => {
      const p = app.page;
      await p.waitForSelector('.login-card');
      assert.equal(await p.textContent('.footer code'), server);
      await p.fill('#login-email', 'ada@example.com');
      await p.fill('#login-password', 'pw');
      await p.click('#login-submit');
      await p.waitForSelector('.qv-greeting');
      await p.keyboard.press('Control+k');
      await p.fill('#cmd-k-input', 'Settings');
      await p.waitForFunction(() => document.querySelector('.cmd-k-item.selected .cmd-k-label')?.textContent === 'Settings');
      await p.keyboard.press('Enter');
      await p.waitForSelector('.tier-badge');
      const rows = await p.$$eval('.settings-grid', (grids) => grids.map((g) => g.innerText.replace(/\s+/g, ' ').trim()));
      assert.ok(rows.some((r) => r.includes(`Provider ${server}`)), rows.join(' | '));
      assert.ok(rows.some((r) => r.includes(`VORA provider ${server}`)), rows.join(' | '));
      // Signing out shows the login page as the boot does.
      await p.evaluate(() => window.__qv_mountLogin());
      await p.waitForSelector('.login-card');
      assert.equal(await p.textContent('.footer code'), server);
    });
  });

  test('a failing first-run report shows the fatal panel with the error as text', async () => {
    await withPage({ table: { ...SIGNED_IN, first_run_report: { err: '<img src=x onerror="window.__pwned=1">boom' } } }, async (app) => {
      await app.page.waitForSelector('.fatal');
      assert.equal(await app.page.textContent('.fatal h1'), 'Quorvane encountered a problem');
      assert.equal(
        await app.page.textContent('.fatal pre'),
        'Could not check QV status: <img src=x onerror="window.__pwned=1">boom\n\nTry restarting QV.',
      );
      assert.equal(await app.page.locator('.fatal img').count(), 0);
      assert.equal(await app.page.evaluate(() => window.__pwned), undefined);
    });
  });

  test('without the shell bridge the splash stays and nothing is called', async () => {
    await withPage({ fake: { noBridge: true }, hostBridge: false }, async (app) => {
      await app.page.waitForTimeout(300);
      assert.equal(await app.page.textContent('.splash .muted'), 'Loading…');
      assert.deepEqual(await app.calls(), []);
    });
  });

  test('a refused event subscription stops the boot before the first-run report', async () => {
    await withPage({ table: SIGNED_IN, fake: { listenFails: true }, hostBridge: false }, async (app) => {
      await app.page.waitForTimeout(300);
      assert.equal(await app.page.locator('.splash').count(), 1);
      assert.deepEqual(await app.calls('first_run_report'), []);
    });
  });

  test('the qvAutoOpen fragment is ignored while signed out, and opens the terminal page with its overlay while signed in', async () => {
    await withPage({ table: SIGNED_OUT, hash: '#qvAutoOpen=secrets' }, async (out) => {
      await out.page.waitForSelector('.login-card');
    });
    const terminal = { qv_terminal_start: { ok: 'abcdef0123456789abcdef01' }, qv_terminal_poll: { ok: { alive: true, exit_info: null, chunks: [] } }, prose_examples: { ok: [] } };
    await withPage({ table: { ...SIGNED_IN, ...terminal }, hash: '#qvAutoOpen=attach' }, async (app) => {
      await app.page.waitForSelector('#terminal-attach-overlay:not([hidden])');
      assert.equal(await app.page.evaluate(() => window.location.hash), '');
      assert.equal(await app.page.evaluate(() => document.getElementById('terminal-secrets-overlay').hidden), true);
      await app.page.waitForFunction(() => window.__fake.calls.some((c) => c.cmd === 'qv_terminal_start'));
    });
    await withPage({ table: SIGNED_IN, hash: '#qvAutoOpen=files' }, async (app) => {
      await app.page.waitForSelector('.qv-greeting');
      await app.page.waitForFunction(() => window.__fake.calls.some((c) => c.cmd === 'qv_agent_pending_artifacts'));
      assert.deepEqual(app.errors, []);
    });
  });

  test('pending agent results are announced with a count', async () => {
    const artifacts = [{ run_id: 'r1' }, { run_id: 'r2' }];
    await withPage({ table: { ...SIGNED_IN, qv_agent_pending_artifacts: { ok: { artifacts } } } }, async (app) => {
      const t = app.page.locator('.qv-toast-info', { hasText: 'agent results' });
      await t.waitFor();
      assert.equal(await t.locator('.qv-toast-message').textContent(), '2 agent results are ready to download');
      // "View results" opens the Agents page.
      assert.equal(await t.locator('.qv-toast-action').textContent(), 'View results');
      await t.locator('.qv-toast-action').click();
      await app.page.waitForSelector('.agent-tasks-page');
      assert.equal(await app.page.evaluate(() => typeof window.QV.logError + typeof window.QV.formatErrorForUser), 'functionfunction');
    });
  });
});

describe('login page', () => {
  // The login page, once its form is drawn.
  function loginApp(extra = {}) {
    return { table: { ...SIGNED_OUT, ...extra }, ready: (app) => app.page.waitForSelector('#login-form') };
  }

  test('draws the card, focuses the e-mail field and escapes the endpoint', async () => {
    await withPage(loginApp(), async (app) => {
      const p = app.page;
      assert.equal(await p.textContent('.login-card .subtitle'), 'Sign in with your VORA account');
      assert.equal(await p.evaluate(() => document.activeElement.id), 'login-email');
      assert.equal(await p.isChecked('#login-remember'), false);
      assert.equal(await p.isHidden('#login-error'), true);
      await p.evaluate(() => window.__qv_mountLogin({ endpoint: '<b>evil</b>' }));
      assert.equal(await p.textContent('.footer code'), '<b>evil</b>');
      assert.equal(await p.locator('.footer b').count(), 0);
      assert.deepEqual(app.errors, []);
    });
  });

  test('sends the trimmed address, the password as typed and the check box, then shows the dashboard', async () => {
    await withPage(loginApp({ vora_login: { ok: { token: 't', email: 'ada@example.com', tier: 'pro' }, delay: 150 } }), async (app) => {
      const p = app.page;
      await p.fill('#login-email', '  ada@example.com  ');
      await p.fill('#login-password', ' pass word ');
      await p.check('#login-remember');
      await p.press('#login-password', 'Enter');
      await p.waitForFunction(() => document.querySelector('#login-submit')?.textContent === 'Signing in…');
      assert.equal(await p.isDisabled('#login-submit'), true);
      // Enter again while the call is pending must not start a second login.
      await p.press('#login-password', 'Enter');
      await p.waitForSelector('.qv-launchpad .qv-greeting');
      const calls = await app.calls('vora_login');
      assert.deepEqual(calls.map((c) => c.args), [{ email: 'ada@example.com', password: ' pass word ', remember: true }]);
      // Signed in now: the palette opens.
      await p.keyboard.press('Control+k');
      await p.waitForSelector('.cmd-k-overlay:not([hidden])');
    });
  });

  test('a failed login shows the error verbatim and hides it when the next attempt starts', async () => {
    const err = 'HTTP 401 — {"detail":"bad credentials"}\n<script>x</script>';
    await withPage(loginApp({ vora_login: [{ err }, { hang: true }] }), async (app) => {
      const p = app.page;
      await p.click('#login-submit');
      await p.waitForSelector('#login-error:not([hidden])');
      assert.equal(await p.textContent('#login-error'), err);
      assert.equal(await p.locator('#login-error script').count(), 0);
      assert.equal(await p.textContent('#login-submit'), 'Sign in');
      assert.equal(await p.isEnabled('#login-submit'), true);
      // Empty fields are still sent as they are.
      assert.deepEqual((await app.calls('vora_login'))[0].args, { email: '', password: '', remember: false });
      await p.click('#login-submit');
      await p.waitForSelector('#login-error', { state: 'hidden' });
    });
  });

  test('create account opens the sign-up page and explains when the browser cannot be opened', async () => {
    await withPage(loginApp({ open_register_url: { err: 'xdg-open failed' } }), async (app) => {
      const p = app.page;
      await p.click('#register-btn');
      await p.waitForSelector('#login-error:not([hidden])');
      const [call] = await app.calls('open_register_url');
      assert.match(call.args.url, /^https:\/\/[^/]+\/signup$/);
      const host = call.args.url.replace('https://', '');
      assert.equal(
        await p.textContent('#login-error'),
        `Could not open your browser automatically. Please visit ${host} to create an account.`,
      );
    });
  });

  test('remounting clears the error and the check box', async () => {
    await withPage(loginApp({ vora_login: { err: 'nope' } }), async (app) => {
      const p = app.page;
      await p.check('#login-remember');
      await p.click('#login-submit');
      await p.waitForSelector('#login-error:not([hidden])');
      await p.evaluate(() => window.__qv_mountLogin());
      assert.equal(await p.isHidden('#login-error'), true);
      assert.equal(await p.textContent('#login-error'), '');
      assert.equal(await p.isChecked('#login-remember'), false);
      assert.equal(await p.evaluate(() => document.activeElement.id), 'login-email');
    });
  });

  test('a light system scheme turns the page light and keeps the accent', async () => {
    await withPage({ table: SIGNED_OUT, colorScheme: 'light' }, async (app) => {
      const p = app.page;
      await p.waitForSelector('#login-form');
      const look = await p.evaluate(() => ({
        bg: getComputedStyle(document.body).backgroundColor,
        fg: getComputedStyle(document.body).color,
        accent: getComputedStyle(document.getElementById('login-submit')).backgroundColor,
      }));
      assert.deepEqual(look, { bg: 'rgb(248, 250, 252)', fg: 'rgb(15, 23, 42)', accent: 'rgb(34, 197, 94)' });
    });
  });

  test('Ctrl+K does nothing on the login page', async () => {
    await withPage(loginApp(), async (app) => {
      await app.page.keyboard.press('Control+k');
      assert.equal(await app.page.isHidden('.cmd-k-overlay'), true);
    });
  });
});
