import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { SIGNED_IN, withPage } from './harness.mjs';

// The signed-in dashboard, once it has drawn its greeting.
function signedIn(table = {}, opts = {}) {
  return { table: { ...SIGNED_IN, ...table }, ...opts, ready: (app) => app.page.waitForSelector('.qv-greeting') };
}

const overlayOpen = (p) => p.evaluate(() => !document.querySelector('.cmd-k-overlay').hidden);
const labels = (p) => p.$$eval('.cmd-k-item .cmd-k-label', (els) => els.map((e) => e.textContent));

describe('command palette', () => {
  test('the shortcut toggles the palette; other modifier mixes pass through', async () => {
    await withPage(signedIn(), async (app) => {
      const p = app.page;
      for (const combo of ['Control+Shift+k', 'Control+Alt+k', 'Meta+k']) {
        await p.keyboard.press(combo);
        assert.equal(await overlayOpen(p), false, combo);
      }
      await p.keyboard.press('Control+k');
      assert.equal(await overlayOpen(p), true);
      assert.equal(await p.evaluate(() => document.activeElement.id), 'cmd-k-input');
      await p.keyboard.press('Control+k');
      assert.equal(await overlayOpen(p), false);
      await p.keyboard.press('Control+k');
      await p.keyboard.press('Escape');
      assert.equal(await overlayOpen(p), false);
      assert.deepEqual(app.errors, []);
    });
  });

  test('on a Mac Cmd+K opens it and Ctrl+Cmd+K does not', async () => {
    await withPage({ table: SIGNED_IN }, async (app) => {
      const p = app.page;
      await p.addInitScript(() => Object.defineProperty(Navigator.prototype, 'platform', { get: () => 'MacIntel' }));
      await p.reload();
      await p.waitForSelector('.qv-greeting');
      await p.keyboard.press('Control+Meta+k');
      assert.equal(await overlayOpen(p), false);
      await p.keyboard.press('Meta+k');
      assert.equal(await overlayOpen(p), true);
    });
  });

  test('lists only what can be reached, filters, wraps the selection and says when nothing matches', async () => {
    await withPage(signedIn(), async (app) => {
      const p = app.page;
      await p.keyboard.press('Control+k');
      // Pages that are not part of this build are not offered.
      const tools = ['qv-doctor', 'qv-stats', 'qv-cost', 'qv-diff', 'qv-export', 'qv-share', 'qv-restore', 'qv-template', 'qv-bench', 'qv-config'];
      assert.deepEqual(await labels(p), [
        'Dashboard', 'Files', 'Notebook', 'Calendar', 'Settings', 'Provider Keys', 'Tasks', 'Agents', 'Workflows', 'Add-On Modules', 'Marketplace', 'Extras', 'Explore Codebase', 'Code Review', 'Fix Tests', 'Plan a Project', 'Pair Debug', 'Docs From Code',
        'Local Terminal', 'Quorvane · TUI', 'Quorvane · Chat', 'Refresh tier', 'Open QV data folder', 'Show keyboard shortcuts', 'Sign out',
        ...tools.map((t) => `Run ${t}`),
      ]);
      assert.equal(await p.textContent('#cmd-k-status'), '35 results · ↑↓ to move · Enter to run · Esc to close');
      await p.keyboard.press('ArrowUp');
      assert.equal(await p.textContent('.cmd-k-item.selected .cmd-k-label'), 'Run qv-config');
      assert.equal(await p.getAttribute('.cmd-k-item.selected', 'aria-selected'), 'true');
      await p.keyboard.type('data folder');
      assert.deepEqual(await labels(p), ['Open QV data folder']);
      assert.equal(await p.textContent('#cmd-k-status'), '1 result · ↑↓ to move · Enter to run · Esc to close');
      await p.fill('#cmd-k-input', 'zzqqxx');
      assert.equal(await p.textContent('.cmd-k-empty'), 'No matches.');
      assert.equal(await p.textContent('#cmd-k-status'), 'No matches. Press Esc to close.');
      await p.keyboard.press('Enter');
      assert.equal(await overlayOpen(p), true);
    });
  });

  test('entries run their commands and report the outcome', async () => {
    await withPage(signedIn({ qv_refresh_tier: [{ ok: { tier: 'pro' } }, { ok: { tier: 'pro' } }, { err: 'cloud down' }], qv_open_data_folder: { ok: null } }), async (app) => {
      const p = app.page;
      await p.keyboard.press('Control+k');
      await p.keyboard.type('refresh');
      await p.keyboard.press('Enter');
      assert.equal(await overlayOpen(p), false);
      await p.locator('.qv-toast-message', { hasText: 'Tier refreshed.' }).waitFor();
      await p.keyboard.press('Control+k');
      await p.keyboard.type('refresh');
      await p.keyboard.press('Enter');
      await p.locator('.qv-toast-error .qv-toast-message', { hasText: 'Refresh failed: cloud down' }).waitFor();
      await p.keyboard.press('Control+k');
      await p.click('.cmd-k-item:has-text("Open QV data folder")');
      await p.locator('.qv-toast-message', { hasText: 'Opened in file explorer.' }).waitFor();
      assert.equal((await app.calls('qv_open_data_folder')).length, 1);
    });
  });

  test('the chat entry starts the gateway first and alerts on failure', async () => {
    await withPage(signedIn({ start_gateway_after_login: { ok: null }, didideza_open_window: { err: 'nav failed' } }), async (app) => {
      const p = app.page;
      const dialog = new Promise((ok) => p.once('dialog', async (d) => {
        ok(d.message());
        await d.dismiss();
      }));
      await p.keyboard.press('Control+k');
      await p.keyboard.type('chat');
      await p.keyboard.press('Enter');
      assert.equal(await dialog, 'Could not open Quorvane chat: nav failed');
      assert.deepEqual((await app.calls()).map((c) => c.cmd).filter((c) => /gateway|didideza/.test(c)), ['start_gateway_after_login', 'didideza_open_window']);
    });
  });

  test('sign out asks first; cancelling changes nothing, confirming shows the login page', async () => {
    await withPage(signedIn({ vora_logout: { ok: null } }), async (app) => {
      const p = app.page;
      for (const accept of [false, true]) {
        p.once('dialog', (d) => (accept ? d.accept() : d.dismiss()));
        await p.keyboard.press('Control+k');
        await p.keyboard.type('sign out');
        await p.keyboard.press('Enter');
        await p.waitForTimeout(100);
        assert.equal((await app.calls('vora_logout')).length, accept ? 1 : 0);
      }
      await p.waitForSelector('.login-card');
      await p.keyboard.press('Control+k');
      assert.equal(await overlayOpen(p), false);
    });
  });

  test('the shortcuts dialog closes only with its button', async () => {
    await withPage(signedIn(), async (app) => {
      const p = app.page;
      await p.keyboard.press('Control+k');
      await p.keyboard.type('shortcuts');
      await p.keyboard.press('Enter');
      await p.waitForSelector('.modal-overlay .shortcut-table');
      assert.equal(await p.locator('.shortcut-table tr').count(), 4);
      await p.keyboard.press('Escape');
      assert.equal(await p.locator('.modal-overlay').count(), 1);
      await p.click('#shortcuts-modal-dismiss');
      assert.equal(await p.locator('.modal-overlay').count(), 0);
    });
  });
});

describe('pages in the palette', () => {
  test('every page a user works in has an entry; only sign-in, the vault overlay and the debug page stay out', async () => {
    await withPage({ url: '/__fixture__/page.html', hostBridge: false }, async (app) => {
      const [ids, targets] = await app.page.evaluate(() => [window.qvTest.pageIds, window.qvTest.buildEntries().map((e) => e.page)]);
      const hidden = new Set(['login', 'secrets', 'secrets-debug', 'dashboard-launchpad']);
      assert.deepEqual(ids.filter((id) => !hidden.has(id) && !targets.includes(id)), []);
    });
  });

  test('the dashboard names the palette, opens it, and the Tasks help can be followed as written', async () => {
    await withPage(signedIn({ qv_tasks_page: { ok: { tasks: [], has_token: true } } }), async (app) => {
      const p = app.page;
      const hint = await p.$eval('.qv-topbar [data-action="open-palette"]', (b) => [b.textContent, b.title]);
      assert.deepEqual(hint, ['🔍 All pages Ctrl+K',
        'Tasks, Agents, Files, Notebook, Workflows, Provider Keys, Add-On Modules and every other page are in the command palette: press Ctrl+K on any page.']);
      await p.click('.qv-topbar [data-action="open-palette"]');
      assert.equal(await overlayOpen(p), true);
      assert.equal(await p.evaluate(() => document.activeElement.id), 'cmd-k-input');
      await p.keyboard.press('Escape');
      await p.keyboard.press('Control+k');
      await p.keyboard.type('Tasks');
      await p.keyboard.press('Enter');
      await p.waitForSelector('.tasks-page');
      // The help sends the user the way just taken, to no tile the dashboard does not draw.
      await p.click('.qv-tasks-help-btn');
      const steps = await p.$$eval('.mhelp-steps li', (els) => els.map((e) => e.textContent));
      assert.equal(steps[0], 'Press Ctrl+K on any page, type "Tasks" and press Enter.');
      assert.deepEqual(steps.filter((t) => /\btile\b/i.test(t)), []);
    });
  });
});

describe('scoring', () => {
  test('ranks labels and keywords as documented', async () => {
    await withPage({ url: '/__fixture__/page.html', hostBridge: false }, async (app) => {
      const cases = [
        [{ label: 'Files', keywords: [] }, 'files', 1000],
        [{ label: 'Open QV data folder', keywords: ['data', 'folder', 'files'] }, 'files', 100],
        [{ label: 'Local Terminal', keywords: [] }, 'ter', 300],
        [{ label: 'Quorvane · TUI', keywords: ['terminal', 'tui'] }, 'ter', 100],
        [{ label: 'Dashboard', keywords: [] }, 'dbd', 30],
        [{ label: 'Dashboard', keywords: [] }, 'dash', 500],
        [{ label: 'Run qv-doctor', keywords: [] }, 'doc', 150],
        [{ label: 'Dashboard', keywords: [] }, 'xyz', 0],
      ];
      for (const [entry, q, want] of cases) {
        assert.equal(await app.page.evaluate(([e, q]) => window.qvTest.scoreEntry(e, q), [entry, q]), want, `${entry.label} / ${q}`);
      }
    });
  });
  test('Local Terminal opens a shell when the REPL was the last choice, and offers only the shells that are installed', async () => {
    const terminal = { qv_terminal_start: { ok: 'abcdef0123456789abcdef01' }, qv_terminal_poll: { ok: { alive: true, exit_info: null, chunks: [] } }, prose_examples: { ok: [] } };
    const prepare = (context) =>
      context.addInitScript(() => {
        window.__QV_HOST__ = { login_endpoint: 'http://127.0.0.1:4567', shells: ['bash', 'sh'] };
        localStorage.setItem('qv.terminal.shell', 'prose');
      });
    await withPage(signedIn(terminal, { prepare }), async (app) => {
      const p = app.page;
      await p.keyboard.press('Control+k');
      await p.fill('#cmd-k-input', 'Local Terminal');
      await p.waitForFunction(() => document.querySelector('.cmd-k-item.selected .cmd-k-label')?.textContent === 'Local Terminal');
      await p.keyboard.press('Enter');
      await p.waitForFunction(() => document.getElementById('terminal-status')?.dataset.state === 'alive');
      assert.deepEqual((await app.calls('qv_terminal_start')).map((c) => c.args), [{ shell: 'bash' }]);
      assert.equal(await p.inputValue('#terminal-shell-select'), 'bash');
      assert.equal(await p.isHidden('#prose-repl'), true);
      assert.deepEqual(await p.$$eval('#terminal-shell-select option', (o) => o.map((x) => x.value)), ['qv-terminal', 'prose', 'bash', 'sh']);
    });
  });
});
