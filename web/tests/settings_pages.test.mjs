import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { withPage } from './harness.mjs';

const HOSTILE = '<img src=x onerror="window.__pwned=1">';
const run = (app, fn, arg) => app.page.evaluate(fn, arg);

const LINUX_VOICE = { windows_build: '', windows_build_number: 0, recommendations: [] };
const SETTINGS_OK = {
  qv_get_user_info: { ok: { email: 'ada@example.com', tier: 'pro_plus', endpoint: 'https://api.example.test', cache_age: 'cached (under 5 min old)' } },
  qv_list_memory_files: {
    ok: [
      { name: 'note.md', rel_path: 'memory/2026-01-01.md', abs_path: '/w/memory/2026-01-01.md', size_bytes: 1536, modified_at: 'yesterday', core: false },
      { name: HOSTILE, rel_path: 'memory/b.md', abs_path: '/w/memory/b.md', size_bytes: 2097152, modified_at: '2026-03-04T05:06:00Z', core: false },
    ],
  },
  qv_module_list: { ok: [{ id: 'voice', name: 'Voice', version: '1.0.0', installed: true, author: 'QV', commands: [{ name: 'transcribe' }], ui_hooks: ['toolbar'] }] },
  voice_diagnostics: { ok: LINUX_VOICE },
};

// The settings page mounted on the test page; ready once every section has left its placeholder.
function settings(table, opts = {}) {
  return {
    url: '/__fixture__/page.html',
    hostBridge: false,
    table: { ...SETTINGS_OK, ...table },
    ready: async (app) => {
      await run(app, (withPanel) => {
        window.__login = 0;
        window.__back = 0;
        window.qvTest._dropVoiceCache();
        if (withPanel) {
          window.qvTest.panels.registerPanel('mobile-pairing', (slot) => {
            slot.textContent = 'pairing panel here';
          });
        }
        const root = document.getElementById('root');
        window.qvTest.registry.setAuthenticated(true);
        window.qvTest.registry.register('settings', window.qvTest.settingsPage);
        window.qvTest.registry.mountPage('settings', root, { onNeedsLogin: () => window.__login++, onBackToDashboard: () => window.__back++ });
      }, !!opts.withPanel);
      if (opts.settled !== false) {
        await app.page.waitForFunction(() =>
          ['account-slot', 'memory-slot', 'modules-slot', 'voice-slot'].every((id) => {
            const t = document.getElementById(id).textContent;
            return !/^(Loading|Checking)/.test(t.trim());
          }),
        );
      }
    },
  };
}

const textOf = (app, sel) => app.page.$eval(sel, (e) => e.innerText.replace(/\s+/g, ' ').trim());

describe('settings page', () => {
  test('loaded sections: plan badge, daily notes only, sizes and dates, module card, Linux voice, pairing missing', async () => {
    await withPage(settings({}), async (app) => {
      const badge = await app.page.$eval('.tier-badge', (e) => [e.className, e.textContent]);
      assert.deepEqual(badge, ['tier-badge tier-pro_plus', 'Pro Plus']);
      assert.match(await textOf(app, '#account-slot'), /ada@example\.com.*https:\/\/api\.example\.test.*cached \(under 5 min old\)/);
      const memory = await textOf(app, '#memory-slot');
      assert.ok(!memory.includes('Core files'));
      assert.ok(memory.startsWith('Daily notes'));
      assert.match(memory, /memory\/2026-01-01\.md · 1\.5 KB · yesterday/);
      assert.match(memory, /memory\/b\.md · 2\.0 MB · Mar 4, 2026, 05:06 UTC/);
      const card = await app.page.$eval('.module-card', (e) => [e.dataset.moduleId, e.dataset.installed, e.textContent.replace(/\s+/g, ' ')]);
      assert.deepEqual(card.slice(0, 2), ['voice', 'true']);
      assert.match(card[2], /Installed.*Version 1\.0\.0 · by QV.*Commands transcribe.*UI hooks toolbar.*Uninstall/);
      assert.equal(await textOf(app, '#voice-slot'), 'Voice diagnostics are Windows-only. On macOS and Linux, QV uses the local Whisper model for voice input.');
      assert.equal(await app.page.$$eval('#voice-slot button', (b) => b.length), 0);
      assert.equal(await textOf(app, '#mobile-pairing-slot'), 'Could not load mobile pairing. the pairing panel did not load');
      assert.match(await textOf(app, '#about-slot'), /App version dev VORA provider https:\/\/api\.vora\.brenmoor\.com/);
      assert.equal(await run(app, () => window.__pwned === 1), false);
      await app.page.click('#settings-back');
      assert.equal(await run(app, () => window.__back), 1);
    });
  });

  test('failed and empty sections each keep to their slot; a signed-out account goes to login', async () => {
    const table = {
      qv_get_user_info: { err: 'boom <b>' },
      qv_list_memory_files: { err: 'no workspace' },
      qv_module_list: { ok: [] },
      voice_diagnostics: { err: 'only on Windows' },
      // The shell's answers for the data folder's modules folder, then the home folder.
      'path.resolve_directory': [{ ok: '/home/ada/.local/share/com.brenmoor.quorvane/modules' }, { ok: '/home/ada' }],
    };
    await withPage(settings(table), async (app) => {
      assert.equal(await textOf(app, '#account-slot .error'), 'Could not load account: boom <b>');
      assert.equal(await textOf(app, '#memory-slot .error'), 'Could not list memory files: no workspace');
      assert.equal(await textOf(app, '#modules-slot'), 'No modules registered yet. Modules live in ~/.local/share/com.brenmoor.quorvane/modules/.');
      assert.deepEqual((await app.calls('path.resolve_directory')).map((c) => c.args), [{ directory: 'app_data', path: 'modules' }, { directory: 'home' }]);
      assert.equal(await textOf(app, '#voice-slot .error'), 'Voice diagnostics not available on this platform: only on Windows');
    });
    await withPage(settings({ qv_get_user_info: { err: 'not logged in' }, qv_list_memory_files: { ok: [] } }, { settled: false }), async (app) => {
      await app.page.waitForFunction(() => window.__login === 1);
      assert.equal(await textOf(app, '#account-slot'), 'Loading account…');
      await app.page.waitForSelector('#memory-slot code');
      assert.match(await textOf(app, '#memory-slot'), /^No memory files yet\. They'll appear here .*Open data folder below/);
    });
  });

  test('refresh from VORA redraws the account; a failed refresh shows the fatal panel', async () => {
    const info = [{ ok: { email: 'a@b', tier: '' } }, { ok: { email: 'a@b', tier: 'team' } }];
    await withPage(settings({ qv_get_user_info: info, qv_refresh_tier: { ok: { tier: 'team' }, delay: 50 } }), async (app) => {
      assert.deepEqual(await app.page.$eval('.tier-badge', (e) => [e.className, e.textContent]), ['tier-badge tier-free', 'Unknown']);
      await app.page.click('#refresh-tier');
      await app.page.waitForFunction(() => document.querySelector('.tier-badge').textContent === 'Team');
      assert.equal((await app.calls('qv_refresh_tier')).length, 1);
    });
    await withPage(settings({ qv_refresh_tier: { err: 'cloud down' } }), async (app) => {
      await app.page.click('#refresh-tier');
      await app.page.waitForSelector('.fatal');
      assert.equal(await textOf(app, '.fatal pre'), 'Refresh failed: cloud down');
    });
  });

  test('a core file is named once, and its row shows the new size and time once the editor saved it', async () => {
    const core = (size, at) => ({ name: 'MEMORY.md', rel_path: 'MEMORY.md', abs_path: '/w/MEMORY.md', size_bytes: size, modified_at: at, core: true });
    const table = {
      qv_list_memory_files: [{ ok: [core(0, null)] }, { ok: [core(11, '2026-03-04T05:06:00Z')] }],
      // A core file not written yet reads as empty.
      qv_read_memory_file: { ok: '' },
      qv_write_memory_file: { ok: null },
    };
    await withPage(settings(table), async (app) => {
      assert.equal(await textOf(app, '.memory-file'), '📄 MEMORY.md 0 B · — →');
      await app.page.click('.memory-file');
      await app.page.waitForFunction(() => document.querySelector('.memory-view').textContent === '');
      await app.page.click('.tab[data-tab="edit"]');
      await app.page.fill('.memory-edit', 'hello world');
      await app.page.click('.memory-save');
      await app.page.waitForFunction(() => document.querySelector('.memory-status').textContent.startsWith('Saved '));
      await app.page.waitForFunction(() => document.querySelector('.memory-file').textContent.includes('11 B'));
      assert.equal(await textOf(app, '.memory-file'), '📄 MEMORY.md 11 B · Mar 4, 2026, 05:06 UTC →');
    });
  });

  test('memory editor: a read failure blocks saving; a good read saves the edited text', async () => {
    await withPage(settings({ qv_read_memory_file: { err: 'denied' } }), async (app) => {
      await app.page.click('.memory-file');
      await app.page.waitForFunction(() => document.querySelector('.memory-view').textContent.startsWith('Error'));
      const s = await run(app, () => ({ view: document.querySelector('.memory-view').textContent, save: document.querySelector('.memory-save').textContent, disabled: document.querySelector('.memory-save').disabled, area: document.querySelector('.memory-edit').disabled }));
      assert.deepEqual(s, { view: 'Error: denied', save: "Can't save (read failed)", disabled: true, area: true });
    });
    await withPage(settings({ qv_read_memory_file: { ok: `hello ${HOSTILE}` }, qv_write_memory_file: { ok: null } }), async (app) => {
      await app.page.click('.memory-file');
      await app.page.waitForFunction(() => document.querySelector('.memory-view').textContent.startsWith('hello'));
      await app.page.click('.tab[data-tab="edit"]');
      await app.page.fill('.memory-edit', 'new text');
      await app.page.click('.memory-save');
      await app.page.waitForFunction(() => document.querySelector('.memory-status').textContent.startsWith('Saved '));
      assert.deepEqual((await app.calls('qv_write_memory_file'))[0].args, { path: '/w/memory/2026-01-01.md', content: 'new text' });
      assert.equal(await textOf(app, '.memory-view'), 'new text');
      await run(app, () => window.qvTest.registry.unmountCurrentPage());
      assert.equal(await app.page.$$eval('.modal-overlay', (o) => o.length), 0);
      assert.equal(await run(app, () => window.__pwned === 1), false);
    });
  });

  test('voice diagnostics are asked once per web view; Windows answers draw pills and Re-check asks again', async () => {
    const win = { windows_build: '10.0.22631', windows_build_number: 22631, qv_voice_stack_installed: true, qv_voice_stack_build: '7', sapi_present: false,
      speech_fod_status: [['en-US', 'Installed'], ['de-DE', 'NotPresent']], kb5067036_installed: false, default_mic_name: '', recommendations: ['Update Windows'] };
    await withPage(settings({ voice_diagnostics: { ok: win } }), async (app) => {
      const t = await textOf(app, '#voice-slot');
      assert.match(t, /10\.0\.22631 ✗ Older Windows 11/);
      assert.match(t, /✓ Installed \(build 7\).*✗ Missing.*✓ en-US: Installed ✗ de-DE: NotPresent.*✗ KB5067036 \(Fluid Dictation\) not installed.*Unknown.*Recommendations: Update Windows/);
      assert.ok(await app.page.$('#voice-update'));
      await run(app, () => {
        window.qvTest.registry.unmountCurrentPage();
        window.qvTest.registry.mountPage('settings', document.getElementById('root'), {});
      });
      await app.page.waitForSelector('#voice-recheck');
      assert.equal((await app.calls('voice_diagnostics')).length, 1);
      await app.page.click('#voice-recheck');
      await app.page.waitForFunction(() => window.__fake.calls.filter((c) => c.cmd === 'voice_diagnostics').length === 2);
    });
  });

  test('module actions: a cancelled prompt calls nothing; install and uninstall notify and reload', async () => {
    const mods = { ok: [{ id: 'ocr', name: 'OCR', installed: false }] };
    await withPage(settings({ qv_module_list: mods, qv_module_install_local: { ok: null } }), async (app) => {
      app.page.once('dialog', (d) => d.dismiss());
      await app.page.click('.module-install');
      await app.page.waitForFunction(() => !document.querySelector('.module-install').disabled);
      assert.equal((await app.calls('qv_module_install_local')).length, 0);
      app.page.once('dialog', (d) => d.accept('/src/ocr'));
      await app.page.click('.module-install');
      await app.page.waitForSelector('.qv-toast-success');
      assert.deepEqual((await app.calls('qv_module_install_local'))[0].args, { sourcePath: '/src/ocr' });
      assert.equal(await textOf(app, '.qv-toast-success .qv-toast-message'), 'Module "ocr" installed');
      assert.equal((await app.calls('qv_module_list')).length, 2);
    });
    await withPage(settings({ qv_module_uninstall: { err: 'busy' } }), async (app) => {
      app.page.once('dialog', (d) => d.accept());
      await app.page.click('.module-uninstall');
      await app.page.waitForSelector('.qv-toast-error');
      assert.equal(await textOf(app, '.qv-toast-error .qv-toast-message'), 'Module uninstall failed: busy');
    });
  });

  test('sign out asks, logs out and goes to login; the pairing panel fills its slot when present', async () => {
    await withPage(settings({ vora_logout: { ok: null } }, { withPanel: true }), async (app) => {
      assert.equal(await textOf(app, '#mobile-pairing-slot'), 'pairing panel here');
      let asked = '';
      app.page.once('dialog', (d) => {
        asked = d.message();
        d.accept();
      });
      await app.page.click('#signout-btn');
      await app.page.waitForFunction(() => window.__login === 1);
      assert.ok(asked.startsWith('Sign out of Quorvane? Your chat history'));
      assert.equal((await app.calls('vora_logout')).length, 1);
      await run(app, () => window.qvTest.registry.unmountCurrentPage());
      assert.equal(await textOf(app, '#mobile-pairing-slot'), '');
    });
  });
});

// The update block's state machine over scripted updater answers.
describe('update panel', () => {
  test('sentences, sizes and the 240-character cut', async () => {
    await withPage(settings({}), async (app) => {
      const out = await run(app, () => {
        const u = window.qvTest.updates;
        const long = 'x'.repeat(300);
        return {
          sentences: ['error sending request: connection refused', 'HTTP 404', 'manifest JSON parse error', 'minisign signature mismatch', 'no platform for arch arm64', '', { message: ' odd ' }, long].map(u.errorSentence),
          sizes: [0, -1, NaN, 512, 1536, 10240, 2097152, 5 * 1024 ** 4].map(u.sizeText),
        };
      });
      assert.deepEqual(out.sentences.slice(0, 7), [
        'Could not reach the update server. Check your internet connection and try again.',
        'The update manifest was not found on the server.',
        'The update manifest could not be read — it may be corrupt.',
        'The downloaded update failed its signature check and was rejected. Do not install it.',
        'This update is not available for your system architecture.',
        'Unknown error.',
        'odd',
      ]);
      assert.equal(out.sentences[7], `${'x'.repeat(240)}…`);
      assert.deepEqual(out.sizes, ['', '', '', '512 B', '1.5 KB', '10 KB', '2.0 MB', '5120 GB']);
    });
  });

  test('check: nothing new, then an update; install without a check; download progress to restart', async () => {
    const table = {
      'updater.check': [{ ok: null }, { ok: { rid: 7, currentVersion: '1.2.0-di57.44', version: '1.3.0', body: `fixes ${HOSTILE}` } }],
      'process.restart': { ok: null },
    };
    await withPage(settings(table), async (app) => {
      const $ = (sel) => app.page.$eval(sel, (e) => ({ text: e.textContent, hidden: e.hidden, cls: e.className, disabled: e.disabled }));
      assert.equal((await $('#qv-updates-status')).text, 'Ready to check for upgrades.');
      assert.equal((await run(app, () => window.qvTest.updates.install())).message, 'Check for upgrades first.');
      await app.page.click('#qv-updates-check');
      await app.page.waitForFunction(() => document.getElementById('qv-updates-status').textContent === "You're on the latest version.");
      assert.equal((await $('#qv-updates-status')).cls, 'qv-updates-ok');
      assert.equal((await $('#qv-updates-install')).hidden, true);
      assert.deepEqual((await app.calls('updater.check'))[0].args, { timeout: 15000 });

      await app.page.click('#qv-updates-check');
      await app.page.waitForFunction(() => !document.getElementById('qv-updates-install').hidden);
      assert.equal((await $('#qv-updates-status')).text, 'Version 1.3.0 is available.');
      assert.match((await $('#qv-updates-notes')).text, /What's new/);
      assert.equal(await run(app, () => window.__pwned === 1), false);

      // The shell's download reports progress as events, then answers.
      const seen = await run(app, async () => {
        const states = [];
        const bridge = window.__QV_BRIDGE__;
        const invoke = bridge.invoke.bind(bridge);
        bridge.invoke = (cmd, args) => {
          if (cmd !== 'updater.download_and_install') return invoke(cmd, args);
          window.__fake.calls.push({ cmd, args });
          const fire = (event, data) => window.__fake.fire('updater.progress', { rid: args.rid, event, data });
          const grab = () => states.push([document.getElementById('qv-updates-status').textContent, document.getElementById('qv-updates-progress-text').textContent, document.getElementById('qv-updates-progress').hidden]);
          fire('Started', { contentLength: 2097152 });
          grab();
          for (let i = 0; i < 4; i++) fire('Progress', { chunkLength: 524288 });
          grab();
          fire('Finished', {});
          grab();
          return Promise.resolve(null);
        };
        document.getElementById('qv-updates-install').click();
        await new Promise((ok) => setTimeout(ok, 50));
        return states;
      });
      assert.deepEqual(seen, [
        ['Downloading update… (2.0 MB)', '0%', false],
        ['Downloading update… 99%', '99%', false],
        ['Installing update…', 'Installing…', false],
      ]);
      await app.page.waitForFunction(() => !document.getElementById('qv-updates-restart').hidden);
      assert.equal((await $('#qv-updates-status')).text, 'Update installed. Restart Quorvane to use the new version.');
      assert.equal(await textOf(app, '.qv-toast-success .qv-toast-message'), 'Update installed. Restart to finish.');
      assert.deepEqual((await app.calls('updater.download_and_install'))[0].args, { rid: 7 });
      await app.page.click('#qv-updates-restart');
      await app.page.waitForFunction(() => window.__fake.calls.some((c) => c.cmd === 'process.restart'));
      assert.equal((await $('#qv-updates-restart')).disabled, true);
      // Leaving the page resets the state for the next visit.
      await run(app, () => window.qvTest.registry.unmountCurrentPage());
      assert.equal(await run(app, () => window.qvTest.updates.snapshot().state), 'idle');
    });
  });

  test('a zero length shows "()"; a failed check drops the update and shows the sentence styled as an error', async () => {
    const table = { 'updater.check': [{ ok: { rid: 1, currentVersion: '1', version: '2', body: '' } }, { err: 'error sending request: operation timed out' }] };
    await withPage(settings(table), async (app) => {
      await run(app, () => window.qvTest.updates.check());
      const msg = await run(app, async () => {
        const bridge = window.__QV_BRIDGE__;
        const invoke = bridge.invoke.bind(bridge);
        let during = '';
        bridge.invoke = (cmd, args) => {
          if (cmd !== 'updater.download_and_install') return invoke(cmd, args);
          window.__fake.fire('updater.progress', { rid: args.rid, event: 'Started', data: { contentLength: 0 } });
          during = document.getElementById('qv-updates-status').textContent;
          return Promise.reject('signature verification failed');
        };
        await window.qvTest.updates.install();
        return [during, document.getElementById('qv-updates-status').textContent];
      });
      assert.deepEqual(msg, ['Downloading update… ()', 'The downloaded update failed its signature check and was rejected. Do not install it.']);
      assert.equal(await app.page.$eval('#qv-updates-notes', (e) => e.hidden), true);
      await run(app, () => window.qvTest.updates.check());
      assert.equal(await app.page.$eval('#qv-updates-status', (e) => e.className), 'qv-updates-error');
      assert.equal((await run(app, () => window.qvTest.updates.install())).message, 'Check for upgrades first.');
    });
  });
});

function plainPage(name, table) {
  return {
    url: '/__fixture__/page.html',
    hostBridge: false,
    table,
    ready: async (app) => {
      await run(app, (n) => {
        window.__back = 0;
        window.qvTest[n].mount(document.getElementById('root'), { onBackToDashboard: () => window.__back++ });
      }, name);
    },
  };
}

describe('secrets page', () => {
  const friendly = (name, len) => ({ ok: { name, lifetime: 'vault', ephemeral: false, value_len: len, created_at: 'epoch:1', kind: 'x' } });

  test('two rows store two entries; the second label carries its type; values are masked with a reveal', async () => {
    const table = {
      qv_secret_list: { ok: [] },
      qv_secret_list_ephemerals: { ok: [] },
      qv_secret_set_friendly: [friendly('GITHUB', 3), friendly('GITHUB_PASSWORD', 5)],
    };
    await withPage(plainPage('secretsPage', table), async (app) => {
      const { page } = app;
      await page.waitForFunction(() => document.getElementById('secrets-list').textContent.startsWith('No secrets'));
      assert.equal(await page.$eval('#sec-value', (e) => [getComputedStyle(e).webkitTextSecurity, e.placeholder].join('|')), 'disc|paste the secret here (multi-line OK)');
      await page.click('.reveal-toggle[data-for="sec-value"]');
      assert.equal(await page.$eval('#sec-value', (e) => getComputedStyle(e).webkitTextSecurity), 'none');
      await page.click('details summary');
      await page.fill('#sec-label', ' GitHub ');
      await page.uncheck('input[name="kind-1"][value="key"]');
      await page.check('input[name="kind-1"][value="username"]');
      await page.fill('#sec-value', 'ada');
      await page.fill('#sec-value-2', 'p4ss!');
      await page.click('#sec-set');
      await page.waitForFunction(() => document.getElementById('sec-set-status').textContent.startsWith('✅'));
      const calls = (await app.calls('qv_secret_set_friendly')).map((c) => c.args);
      assert.deepEqual(calls, [
        { label: 'GitHub', value: 'ada', lifetime: 'vault', kind: 'username' },
        { label: 'GitHub_PASSWORD', value: 'p4ss!', lifetime: 'vault', kind: 'password' },
      ]);
      assert.equal(await page.$eval('#sec-set-status', (e) => e.textContent.replace(/\s+/g, ' ')), '✅ Stored each as GITHUB, GITHUB_PASSWORD Vault (8 chars total)');
      assert.deepEqual(await page.$$eval('#sec-value, #sec-value-2, #sec-label', (els) => els.map((e) => e.value)), ['', '', '']);
    });
  });

  test('only the second row, no type checked, per-session lifetime, Ctrl+Enter; an empty form is refused', async () => {
    const table = { qv_secret_list: { ok: [] }, qv_secret_list_ephemerals: { ok: [] }, qv_secret_set_friendly: { err: 'unknown lifetime `x`: must be once | per_session | vault' } };
    await withPage(plainPage('secretsPage', table), async (app) => {
      const { page } = app;
      await page.click('#sec-set');
      assert.equal(await textOf(app, '#sec-set-status'), '❌ At least one row must have a value');
      await page.click('details summary');
      await page.fill('#sec-label', 'Db');
      await page.uncheck('input[name="kind-2"][value="password"]');
      await page.check('input[name="lifetime"][value="per_session"]');
      await page.fill('#sec-value-2', 'line1');
      await page.press('#sec-value-2', 'Enter');
      await page.type('#sec-value-2', 'line2');
      assert.equal((await app.calls('qv_secret_set_friendly')).length, 0);
      await page.press('#sec-value-2', 'Control+Enter');
      await page.waitForFunction(() => document.getElementById('sec-set-status').textContent.startsWith('❌ unknown'));
      assert.deepEqual((await app.calls('qv_secret_set_friendly')).map((c) => c.args), [{ label: 'Db_GENERIC', value: 'line1\nline2', lifetime: 'per_session', kind: 'generic' }]);
      assert.equal(await page.isDisabled('#sec-set'), false);
    });
  });

  test('a vault secret saved on the page keeps its Delete button in the refreshed list, and deleting it works', async () => {
    // What the native side lists after a vault save: the vault entry and the pool's copy of it.
    const vault = [{ name: 'DEPLOY_KEY', value_len: 6, created_at: 'epoch:5' }];
    const memory = [{ name: 'DEPLOY_KEY', lifetime: 'vault', ephemeral: false, kind: 'key', value_len: 6, created_at: 'epoch:5' }];
    const table = {
      qv_secret_list: [{ ok: [] }, { ok: vault }, { ok: [] }],
      qv_secret_list_ephemerals: [{ ok: [] }, { ok: memory }, { ok: [] }],
      qv_secret_set_friendly: friendly('DEPLOY_KEY', 6),
      qv_secret_delete: { ok: true },
    };
    await withPage(plainPage('secretsPage', table), async (app) => {
      const { page } = app;
      await page.waitForFunction(() => document.getElementById('secrets-list').textContent.startsWith('No secrets'));
      await page.fill('#sec-label', 'deploy');
      await page.fill('#sec-value', 's3cr3t');
      await page.click('#sec-set');
      await page.waitForSelector('.secret-row[data-name="DEPLOY_KEY"] .secret-delete');
      assert.equal(await page.textContent('.secret-row .lifetime-pill'), 'Vault');
      app.page.once('dialog', (d) => d.accept());
      await page.click('.secret-delete');
      await page.waitForFunction(() => document.getElementById('secrets-list').textContent.startsWith('No secrets'));
      assert.deepEqual((await app.calls('qv_secret_delete')).map((c) => c.args), [{ name: 'DEPLOY_KEY' }]);
    });
  });

  test('a vault secret listed after a restart shows the kind it was saved with; deleting it clears the "Stored as" line', async () => {
    // After a restart only the vault lists it, with its kind.
    const vault = [{ name: 'DEPLOY_KEY', created_at: 'epoch:5', last_used_at: null, value_len: 6, kind: 'key' }];
    const table = {
      qv_secret_list: [{ ok: vault }, { ok: vault }, { ok: [] }],
      qv_secret_list_ephemerals: { ok: [] },
      qv_secret_set_friendly: friendly('DEPLOY_KEY', 6),
      qv_secret_delete: { ok: true },
    };
    await withPage(plainPage('secretsPage', table), async (app) => {
      const { page } = app;
      await page.waitForSelector('.secret-row[data-name="DEPLOY_KEY"]');
      assert.match(await page.textContent('.secret-row .muted'), /^Key · 6 chars · created /);
      await page.fill('#sec-label', 'deploy');
      await page.fill('#sec-value', 's3cr3t');
      await page.click('#sec-set');
      await page.waitForFunction(() => document.getElementById('sec-set-status').textContent.startsWith('✅ Stored as'));
      app.page.once('dialog', (d) => d.accept());
      await page.click('.secret-delete');
      await page.waitForFunction(() => document.getElementById('secrets-list').textContent.startsWith('No secrets'));
      assert.equal(await page.textContent('#sec-set-status'), '');
    });
  });

  test('the list merges memory over vault, newest first; only vault rows can be deleted', async () => {
    const table = {
      qv_secret_list: [{ ok: [{ name: 'A', value_len: 4, created_at: '2026-01-01T00:00:00Z' }, { name: HOSTILE, value_len: 2, created_at: 'epoch:0' }] }, { ok: [] }],
      qv_secret_list_ephemerals: [{ ok: [{ name: 'A', lifetime: 'per_session', kind: 'token', value_len: 9, created_at: 'epoch:1800000000' }] }, { err: 'x' }],
      qv_secret_delete: { ok: null },
    };
    await withPage(plainPage('secretsPage', table), async (app) => {
      const { page } = app;
      await page.waitForSelector('.secret-row');
      const rows = await page.$$eval('.secret-row', (rs) => rs.map((r) => [r.dataset.name, r.querySelector('.lifetime-pill').textContent, r.querySelector('.muted').textContent, !!r.querySelector('.secret-delete')]));
      assert.equal(rows.length, 2);
      assert.deepEqual(rows[0].slice(0, 2), ['A', 'Per Session']);
      assert.match(rows[0][2], /^Token · 9 chars · created /);
      assert.equal(rows[0][3], false);
      assert.deepEqual([rows[1][0], rows[1][1], rows[1][3]], [HOSTILE, 'Vault', true]);
      const epoch = await run(app, () => new Date(0).toLocaleString());
      assert.equal(rows[1][2], `Secret · 2 chars · created ${epoch}`);
      assert.equal(await run(app, () => window.__pwned === 1), false);
      app.page.once('dialog', (d) => d.accept());
      await page.click('.secret-delete');
      await page.waitForFunction(() => document.getElementById('secrets-list').textContent.startsWith('No secrets'));
      assert.deepEqual((await app.calls('qv_secret_delete'))[0].args, { name: HOSTILE });
      await page.click('#back-btn');
      assert.equal(await run(app, () => window.__back), 1);
    });
  });
});

describe('provider keys page', () => {
  const summary = (id, extra = {}) => ({ provider_id: id, env_var: `${id.toUpperCase()}_API_KEY`, display_name: id, is_set: false, created_at: null, value_len: 0, base_url: null, ...extra });

  test('cards for every provider; blank keys refused on the page; saving sends the base address or null', async () => {
    const table = {
      qv_list_provider_keys: [{ ok: [summary('openai', { is_set: true, value_len: 51 })] }, { ok: [summary('openai', { is_set: true, value_len: 51 }), summary('ollama-cloud', { is_set: true, value_len: 3, base_url: 'http://localhost:11434/v1' })], delay: 300 }],
      qv_set_provider_key: { ok: { env_var: 'OLLAMA_API_KEY', summary: { value_len: 3 } }, delay: 30 },
    };
    await withPage(plainPage('providerKeysPage', table), async (app) => {
      const { page } = app;
      await page.waitForSelector('.pk-card');
      assert.equal(await page.$$eval('.pk-card', (c) => c.length), 13);
      const openai = await page.$eval('.pk-card[data-provider="openai"]', (c) => [c.querySelector('.pk-pill').textContent, c.querySelector('.pk-pill').title, c.querySelector('.pk-save').textContent, !!c.querySelector('.pk-clear')]);
      assert.deepEqual(openai, ['✓ Set', 'Stored in vault as OPENAI_API_KEY (51 chars)', 'Update key', true]);
      const groq = await page.$eval('.pk-card[data-provider="groq"]', (c) => [c.querySelector('.pk-pill').textContent, c.querySelector('.pk-save').textContent, !!c.querySelector('.pk-clear'), c.querySelector('.pk-key-input').type, c.querySelector('.pk-key-input').value]);
      assert.deepEqual(groq, ['Not set', 'Save key', false, 'password', '']);
      const link = await page.$eval('.pk-card[data-provider="groq"] a', (a) => [a.textContent, a.target, a.rel, a.href.startsWith('https://')]);
      assert.deepEqual(link, ['Get one →', '_blank', 'noopener noreferrer', true]);

      const card = '.pk-card[data-provider="ollama-cloud"]';
      await page.fill(`${card} .pk-key-input`, '   ');
      await page.click(`${card} .pk-save`);
      assert.deepEqual(await page.$eval(`${card} .pk-status`, (s) => [s.textContent, s.style.color]), ['❌ API key cannot be empty', 'rgb(220, 38, 38)']);
      assert.equal((await app.calls('qv_set_provider_key')).length, 0);
      await page.fill(`${card} .pk-key-input`, ' abc ');
      await page.click(`${card} .pk-toggle-visibility`);
      assert.equal(await page.$eval(`${card} .pk-key-input`, (i) => i.type), 'text');
      await page.click(`${card} .pk-toggle-visibility`);
      assert.equal(await page.$eval(`${card} .pk-key-input`, (i) => i.type), 'password');
      await page.click(`${card} .pk-save`);
      await page.waitForFunction((c) => document.querySelector(`${c} .pk-status`).textContent.startsWith('✅'), card);
      assert.equal(await textOf(app, `${card} .pk-status`), '✅ Saved as OLLAMA_API_KEY (3 chars).');
      await page.waitForFunction((c) => document.querySelector(`${c} .pk-pill`).textContent === '✓ Set', card);
      assert.equal(await page.$eval(`${card} .pk-base-url`, (i) => i.value), 'http://localhost:11434/v1');
      await page.fill(`${card} .pk-key-input`, 'abc');
      await page.click(`${card} .pk-save`);
      await page.waitForFunction(() => window.__fake.calls.filter((c) => c.cmd === 'qv_set_provider_key').length === 2);
      assert.deepEqual((await app.calls('qv_set_provider_key')).map((c) => c.args), [
        { providerId: 'ollama-cloud', apiKey: 'abc', baseUrl: null },
        { providerId: 'ollama-cloud', apiKey: 'abc', baseUrl: 'http://localhost:11434/v1' },
      ]);
    });
  });

  test('remove asks, clears and redraws as not set; refusals and load failures are shown', async () => {
    const table = {
      qv_list_provider_keys: [{ ok: [summary('openai', { is_set: true, value_len: 5 })] }, { ok: [] }],
      qv_clear_provider_key: { ok: null },
    };
    await withPage(plainPage('providerKeysPage', table), async (app) => {
      const { page } = app;
      await page.waitForSelector('.pk-clear');
      let asked = '';
      page.once('dialog', (d) => {
        asked = d.message();
        d.accept();
      });
      await page.click('.pk-card[data-provider="openai"] .pk-clear');
      await page.waitForFunction(() => document.querySelector('.pk-card[data-provider="openai"] .pk-save').textContent === 'Save key');
      assert.equal(asked, "Remove your OpenAI API key?\n\nFuture requests will fall back to VORA's default routing.");
      assert.deepEqual((await app.calls('qv_clear_provider_key'))[0].args, { providerId: 'openai' });
      assert.equal(await page.$$eval('.pk-clear', (b) => b.length), 0);
    });
    await withPage(plainPage('providerKeysPage', { qv_list_provider_keys: { err: `nope ${HOSTILE}` } }), async (app) => {
      await app.page.waitForSelector('#pk-list .err');
      assert.equal(await textOf(app, '#pk-list'), `Failed to load provider keys: nope ${HOSTILE}`);
    });
    const refuse = { qv_list_provider_keys: { ok: [] }, qv_set_provider_key: { err: 'API key cannot contain whitespace' } };
    await withPage(plainPage('providerKeysPage', refuse), async (app) => {
      await app.page.waitForSelector('.pk-card');
      await app.page.fill('.pk-card[data-provider="xai"] .pk-key-input', 'a b');
      await app.page.click('.pk-card[data-provider="xai"] .pk-save');
      await app.page.waitForFunction(() => document.querySelector('.pk-card[data-provider="xai"] .pk-status').textContent.startsWith('❌'));
      assert.equal(await textOf(app, '.pk-card[data-provider="xai"] .pk-status'), '❌ API key cannot contain whitespace');
    });
  });
});

describe('secrets debug page', () => {
  test('the page-side rewrite of $NAME references and placeholder names', async () => {
    await withPage(plainPage('secretsDebugPage', {}), async (app) => {
      const cases = ['Pay $$5 to $VENDOR_KEY', '$lower and $9X', '$A $A', 'end $', '$_X1y'];
      const out = [];
      for (const c of cases) {
        await app.page.fill('#preprocess-input', c);
        await app.page.click('#preprocess-run');
        out.push(await app.page.$eval('#preprocess-result', (e) => e.textContent));
      }
      assert.deepEqual(out, [
        'Processed: Pay $$5 to <<secret:VENDOR_KEY>>\n\nReferenced: ["VENDOR_KEY"]',
        'Processed: $lower and $9X\n\nReferenced: []',
        'Processed: <<secret:A>> <<secret:A>>\n\nReferenced: ["A"]',
        'Processed: end $\n\nReferenced: []',
        'Processed: <<secret:_X1>>y\n\nReferenced: ["_X1"]',
      ]);
      assert.equal((await app.calls()).length, 0);
    });
  });

  test('expansion shows only its length; set, list, delete and dump write their results', async () => {
    const table = {
      qv_secret_expand: { ok: 'export T=sup3r-secret and <<secret:low>>' },
      qv_secret_set: [{ ok: { name: 'K', value_len: 3 } }, { err: 'secret name `k` invalid: must start with uppercase letter or underscore' }],
      qv_secret_list: { ok: [{ name: 'K', value_len: 3 }] },
      qv_secret_delete: { err: 'secret `Z` not found' },
      qv_secret_debug_dump: { ok: '[\n  {"name": "K"}\n]' },
    };
    await withPage(plainPage('secretsDebugPage', table), async (app) => {
      const { page } = app;
      const result = (id) => page.$eval(`#${id}`, (e) => e.textContent);
      await page.fill('#expand-input', 'export T=<<secret:TOKEN>> and <<secret:low>> <<secret:TOKEN>>');
      await page.click('#expand-run');
      await page.waitForFunction(() => document.getElementById('expand-result').textContent !== '');
      assert.equal(await result('expand-result'), 'Expanded: 40 characters\n\nUsed: ["TOKEN"]');
      assert.ok(!app.errors.join('\n').includes('sup3r'));
      await page.fill('#expand-input', 'plain');
      await page.click('#expand-run');
      assert.equal(await result('expand-result'), 'Expanded: plain\n\nUsed: []');
      assert.equal((await app.calls('qv_secret_expand')).length, 1);

      await page.click('#sec-set');
      assert.equal(await result('sec-set-result'), 'ERROR: name is required');
      await page.fill('#sec-name', ' K ');
      await page.click('#sec-set');
      assert.equal(await result('sec-set-result'), 'ERROR: value is required');
      assert.equal(await page.$eval('#sec-value', (e) => e.type), 'password');
      await page.fill('#sec-value', '   ');
      await page.click('#sec-set');
      await page.waitForFunction(() => document.getElementById('sec-set-result').textContent.startsWith('OK'));
      assert.equal(await result('sec-set-result'), 'OK: {\n  "name": "K",\n  "value_len": 3\n}');
      assert.deepEqual((await app.calls('qv_secret_set'))[0].args, { name: 'K', value: '   ' });
      await page.fill('#sec-value', 'v');
      await page.click('#sec-set');
      await page.waitForFunction(() => document.getElementById('sec-set-result').textContent.startsWith('ERROR'));
      await page.click('#sec-list');
      await page.click('#dump-run');
      await page.fill('#sec-del-name', 'Z');
      await page.click('#sec-del');
      await page.waitForFunction(() => document.getElementById('sec-del-result').textContent !== '' && document.getElementById('dump-result').textContent !== '');
      assert.equal(await result('sec-list-result'), '[\n  {\n    "name": "K",\n    "value_len": 3\n  }\n]');
      assert.equal(await result('dump-result'), '[\n  {"name": "K"}\n]');
      assert.equal(await result('sec-del-result'), 'ERROR: secret `Z` not found');
      await page.click('#back');
      assert.equal(await run(app, () => window.__back), 1);
    });
  });
});
