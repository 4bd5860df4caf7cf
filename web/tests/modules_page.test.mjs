import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { withPage } from './harness.mjs';

const installedRec = (id, extra = {}) => ({ id, name: id, version: '9.9.9', installed: true, ui_hooks: [], commands: [], ...extra });

// The Add-on modules page mounted on the fixture page; ready once the grid has its cards.
function modules(table = {}, { fake = {}, settings = true } = {}) {
  return {
    url: '/__fixture__/page.html',
    hostBridge: false,
    fake,
    table: { qv_module_list: { ok: [] }, ...table },
    ready: async (app) => {
      await app.page.evaluate((withSettings) => {
        window.__back = 0;
        window.__settings = 0;
        const props = { onBackToDashboard: () => window.__back++ };
        if (withSettings) props.onOpenSettings = () => window.__settings++;
        window.__mounted = window.qvTest.modulesPage.mount(document.getElementById('root'), props);
      }, settings);
      await app.page.waitForSelector('#modules-grid .modules-card');
    },
  };
}

const card = (id) => `.modules-card[data-module-id="${id}"]`;
const toasts = (page) => page.$$eval('.qv-toast', (l) => l.map((t) => [t.className.replace('qv-toast ', ''), t.querySelector('.qv-toast-message').textContent]));
const voiceChecks = async (app) => (await app.calls('qv_module_call')).filter((c) => c.args.command === 'qv_voice_check').length;

describe('add-on modules page', () => {
  test('draws the table with states from the module client; coming-soon rows never show installed', async () => {
    const table = { qv_module_list: { ok: [installedRec('ocr'), installedRec('translation'), installedRec('stranger')] } };
    await withPage(modules(table), async (app) => {
      const { page } = app;
      const seen = await page.evaluate(() => {
        const cards = [...document.querySelectorAll('#modules-grid .modules-card')];
        const one = (id) => {
          const c = document.querySelector(`.modules-card[data-module-id="${id}"]`);
          return {
            cls: c.className,
            status: c.dataset.status,
            badge: c.querySelector('.modules-status').textContent,
            version: c.querySelector('.modules-version').textContent,
            buttons: [...c.querySelectorAll('.modules-card-actions button')].map((b) => [b.textContent, b.dataset.action || null, b.disabled, b.dataset.hookLocation || null]),
          };
        };
        const soon = document.querySelector('.modules-card[data-module-id="github"] button[disabled]');
        return {
          ids: cards.map((c) => c.dataset.moduleId),
          ocr: one('ocr'),
          translation: one('translation'),
          voice: one('voice'),
          soon: [soon.title, soon.getAttribute('aria-label')],
          head: [document.querySelector('section.page.page-modules').getAttribute('aria-label'), document.querySelector('#modules-back').getAttribute('aria-label'),
            document.querySelector('.modules-title').textContent, document.querySelector('.modules-footer strong').textContent],
          help: document.querySelector('.modules-card[data-module-id="crm"] [data-action="help"]').getAttribute('aria-label'),
        };
      });
      assert.deepEqual(seen.ids, ['voice', 'translate', 'firecrawl', 'leadgen', 'translation', 'pdf', 'youtube', 'email', 'crm', 'localfiles', 'tts', 'ocr', 'calendar', 'github', 'sql', 'abtest']);
      assert.deepEqual(seen.ocr, {
        cls: 'modules-card modules-card-installed', status: 'installed', badge: 'Installed', version: 'v0.1.0',
        buttons: [['Open', 'open', false, 'Files'], ['❔ Help', 'help', false, null]],
      });
      assert.equal(seen.translation.status, 'coming_soon');
      assert.equal(seen.translation.badge, 'Coming Soon');
      assert.deepEqual(seen.translation.buttons[0], ['Coming Soon', null, true, null]);
      assert.deepEqual(seen.voice.buttons, [['Install', 'install', false, null], ['❔ Help', 'help', false, null]]);
      assert.deepEqual(seen.soon, ['This module is in development.', 'Coming soon — this module is in development']);
      assert.deepEqual(seen.head, ['Add-On Modules catalog', 'Back to dashboard', '🧩 Add-On Modules', 'Settings → Modules']);
      assert.equal(seen.help, 'Help for CRM Sync');
      // No voice check without the voice module.
      assert.equal(await voiceChecks(app), 0);

      await page.click('#modules-back');
      await page.click(`${card('ocr')} [data-action="open"]`);
      assert.deepEqual(await page.evaluate(() => [window.__back, window.__settings]), [1, 1]);
      // The help overlay takes the card's name, version and publisher from its classes.
      await page.click(`${card('crm')} [data-action="help"]`);
      const help = await page.textContent('.mhelp-overlay');
      assert.match(help, /CRM Sync/);
      assert.match(help, /v0\.1\.0 · Quorvane/);
      assert.deepEqual(app.errors, []);
    });
  });

  test('installs from the download site: progress, success toast, then the install event redraws', async () => {
    const ok = (id) => ({ manifest: { id, version: '0.1.0' }, install_dir: `/m/${id}`, verified_files: [] });
    const table = {
      qv_module_install_url: [{ ok: ok('translate'), delay: 600 }, { ok: ok('pdf') }, { err: 'install from URL failed: HTTP 404 from https://brenmoor.com/x <b>' }],
    };
    await withPage(modules(table), async (app) => {
      const { page } = app;
      const btn = `${card('translate')} [data-action="install"]`;
      await page.click(btn);
      assert.deepEqual(await page.$eval(btn, (b) => [b.textContent, b.disabled]), ['Downloading…', true]);
      await page.waitForSelector('.qv-toast-success');
      assert.deepEqual(await toasts(page), [['qv-toast-success', 'Module "translate" installed from brenmoor.com']]);
      // The card waits for the install event.
      assert.deepEqual(await page.$eval(btn, (b) => [b.textContent, b.disabled]), ['Downloading…', true]);
      await page.evaluate(() => window.__fake.fire('qv:module-installed', { id: 'translate', name: 'Translation', version: '0.1.0', hooks: [] }));
      await page.waitForSelector(`${card('translate')}[data-status="installed"]`);

      await page.click(`${card('pdf')} [data-action="install"]`);
      await page.click(`${card('email')} [data-action="install"]`);
      await page.waitForSelector('.qv-toast-error');
      const errorToast = await page.$eval('.qv-toast-error', (t) => [t.querySelector('.qv-toast-message').textContent, t.querySelector('b') === null]);
      assert.deepEqual(errorToast, ['Module "email" install failed: install from URL failed: HTTP 404 from https://brenmoor.com/x <b>', true]);
      assert.deepEqual(await page.$eval(`${card('email')} [data-action="install"]`, (b) => [b.textContent, b.disabled]), ['Install', false]);
      assert.deepEqual((await app.calls('qv_module_install_url')).map((c) => c.args), [
        { id: 'translate', url: 'https://brenmoor.com/downloads/quorvane-translate-0.1.0.tar.gz' },
        { id: 'pdf', url: 'https://brenmoor.com/downloads/quorvane-pdf-0.1.0-r2.tar.gz' },
        { id: 'email', url: 'https://brenmoor.com/downloads/quorvane-email-0.1.0.tar.gz' },
      ]);
    });
  });

  test('Install on a module installed meanwhile says so, downloads nothing and opens its place', async () => {
    await withPage(modules(), async (app) => {
      const { page } = app;
      const seen = await page.evaluate(() => {
        // The shell reports the install; the click comes before the page has redrawn.
        window.__fake.fire('qv:module-installed', { id: 'email', name: 'Email', version: '0.1.0', hooks: [] });
        const b = document.querySelector('.modules-card[data-module-id="email"] [data-action="install"]');
        b.click();
        return [b.textContent, b.disabled];
      });
      assert.deepEqual(seen, ['Installed', true]);
      assert.deepEqual(await toasts(page), [['qv-toast-info', 'Module "email" is already installed.']]);
      await page.waitForFunction(() => window.__settings === 1);
      assert.equal((await app.calls('qv_module_install_url')).length, 0);
    });
  });

  test('the installed voice module without its model: one shared check, download with progress, then ready', async () => {
    const table = {
      qv_module_list: { ok: [installedRec('voice')] },
      qv_module_call: [
        { ok: { model_loaded: false } }, // first drawing
        { ok: { model_loaded: false } }, // drawing after two events at once
        { ok: { model_loaded: false } }, // ensureVoiceModel's first check
        { ok: null, delay: 600 }, // the download
        { ok: { model_loaded: true, model_path: '/m/w.bin' } }, // its second check
        { ok: { model_loaded: true } }, // the redraw
      ],
    };
    await withPage(modules(table), async (app) => {
      const { page } = app;
      await page.waitForSelector(`${card('voice')} .modules-pill`);
      const pill = await page.$eval(`${card('voice')} .modules-pill`, (p) => [p.textContent, p.title]);
      assert.deepEqual(pill, ['whisper model missing', 'Run qv_voice_check after the model is downloaded.']);
      const dl = await page.$eval(`${card('voice')} [data-action="download-model"]`, (b) => [b.textContent, b.title]);
      assert.deepEqual(dl, ['Download model', 'Download the whisper model (~141 MB) so voice transcription works.']);
      assert.equal(await voiceChecks(app), 1);

      // Two events at once: each drops the cached status, and the two drawings share one check.
      await page.evaluate(() => {
        window.__fake.fire('qv:module-installed', { id: 'ocr', name: 'OCR', version: '0.1.0', hooks: [] });
        window.__fake.fire('qv:module-uninstalled', { id: 'ocr', hooks: [] });
      });
      await page.waitForFunction(() => window.__fake.calls.filter((c) => c.cmd === 'qv_module_call').length === 2);
      await page.waitForSelector(`${card('ocr')}[data-status="available"]`);

      await page.click(`${card('voice')} [data-action="download-model"]`);
      await page.waitForFunction(() => document.querySelector('[data-action="download-model"]').textContent === 'Downloading (~75 MB)…');
      await page.waitForSelector('.qv-toast-success');
      assert.deepEqual(await toasts(page), [['qv-toast-success', 'Whisper model downloaded — voice is ready.']]);
      await page.waitForSelector(`${card('voice')} .modules-pill-ok`);
      assert.deepEqual(await page.$eval(`${card('voice')} .modules-pill`, (p) => [p.textContent, p.title]), ['whisper ready', 'Whisper model is loaded and ready.']);
      assert.equal(await page.$(`${card('voice')} [data-action="download-model"]`), null);
      assert.equal(await voiceChecks(app), 5);
      assert.deepEqual((await app.calls('qv_module_call')).map((c) => c.args.command), ['qv_voice_check', 'qv_voice_check', 'qv_voice_check', 'qv_voice_download_model', 'qv_voice_check', 'qv_voice_check']);
      // Open on the voice card goes to the dashboard.
      await page.click(`${card('voice')} [data-action="open"]`);
      assert.deepEqual(await page.evaluate(() => [window.__back, window.__settings]), [1, 0]);
    });
  });

  test('failed model downloads: the notice toast, Retry runs again, Open Settings goes there, a throw is reported', async () => {
    const missing = { ok: { model_loaded: false } };
    const table = {
      qv_module_list: { ok: [installedRec('voice')] },
      // The failed download keeps the cached status, so the redraw asks nothing.
      qv_module_call: [missing, missing, { err: 'HTTP 404 from host' }, missing, { err: "module 'voice' sidecar not found at /m/bin/x" }],
    };
    await withPage(modules(table), async (app) => {
      const { page } = app;
      const dl = `${card('voice')} [data-action="download-model"]`;
      await page.click(dl);
      await page.waitForSelector('.qv-toast-error .qv-toast-action');
      const first = await page.$eval('.qv-toast-error', (t) => [t.querySelector('.qv-toast-message').textContent, t.querySelector('.qv-toast-action').textContent]);
      assert.match(first[0], /^Couldn't download voice model: Couldn't download the model \(HTTP 404 from host\)/);
      assert.equal(first[1], 'Retry download');
      // The button is usable again and the grid was drawn anew.
      await page.waitForFunction(() => {
        const b = document.querySelector('[data-action="download-model"]');
        return b && !b.disabled && b.textContent === 'Download model';
      });
      await page.click('.qv-toast-error .qv-toast-action');
      await page.waitForSelector('.qv-toast-warn');
      const second = await page.$eval('.qv-toast-warn', (t) => [t.querySelector('.qv-toast-message').textContent, t.querySelector('.qv-toast-action').textContent]);
      assert.deepEqual(second, ['Voice module not installed: Voice module is not installed. Open Settings → Modules → Voice to install it.', 'Open Settings → Modules']);
      await page.click('.qv-toast-warn .qv-toast-action');
      assert.equal(await page.evaluate(() => window.__settings), 1);
      assert.deepEqual((await app.calls('qv_module_call')).map((c) => c.args.command).filter((c) => c === 'qv_voice_download_model').length, 2);
    });
    await withPage(modules({ qv_module_list: { ok: [installedRec('voice')] }, qv_module_call: { ok: { model_loaded: false } } }), async (app) => {
      const { page } = app;
      await page.waitForSelector(`${card('voice')} [data-action="download-model"]`);
      await page.evaluate(() => {
        window.__QV_BRIDGE__.invoke = (cmd, args) => {
          window.__fake.calls.push({ cmd, args });
          // An error whose text cannot be read makes the download itself throw.
          if (args && args.command === 'qv_voice_download_model') return Promise.reject({ message: { toString() { throw new Error('boom'); } } });
          return Promise.resolve({ model_loaded: false });
        };
      });
      await page.click(`${card('voice')} [data-action="download-model"]`);
      await page.waitForSelector('.qv-toast-error');
      assert.equal(await page.textContent('.qv-toast-error .qv-toast-message'), 'Model download failed: boom');
      await page.waitForFunction(() => !document.querySelector('[data-action="download-model"]').disabled);
    });
  });

  test('Open without a settings callback goes to the dashboard; a failing module client still draws', async () => {
    await withPage(modules({ qv_module_list: { ok: [installedRec('tts')] } }, { settings: false }), async (app) => {
      await app.page.click(`${card('tts')} [data-action="open"]`);
      assert.deepEqual(await app.page.evaluate(() => [window.__back, window.__settings]), [1, 0]);
    });
    await withPage(modules({}, { fake: { listenFails: true } }), async (app) => {
      assert.equal(await app.page.$$eval('.modules-card', (l) => l.length), 16);
      assert.equal(await app.page.$eval(card('voice'), (c) => c.dataset.status), 'available');
    });
  });

  test('after unmount, install events no longer redraw and the listeners are gone', async () => {
    await withPage(modules(), async (app) => {
      const { page } = app;
      const out = await page.evaluate(async () => {
        await window.__mounted;
        window.qvTest.modulesPage.unmount();
        const grid = document.getElementById('modules-grid');
        const before = grid.innerHTML;
        window.__fake.fire('qv:module-installed', { id: 'ocr', name: 'OCR', version: '0.1.0', hooks: [] });
        await new Promise((r) => setTimeout(r, 100));
        return { same: grid.innerHTML === before, installed: window.qvTest.isModuleInstalled('ocr') };
      });
      assert.deepEqual(out, { same: true, installed: true });
    });
  });
  test('module downloads take https, and plain http only from this machine, before any command', async () => {
    const ok = { manifest: { id: 'm', version: '1' }, install_dir: '/m', verified_files: [] };
    await withPage(modules({ qv_module_install_url: { ok } }), async (app) => {
      const urls = [
        'https://brenmoor.com/downloads/m.tar.gz', 'HTTPS://Example.org:8443/m.tgz', 'http://127.0.0.1:8443/m.tgz', 'http://127.9.9.9/m.tgz',
        'http://localhost:9000/m.tgz', 'http://LOCALHOST/m.tgz', 'http://[::1]:8080/m.tgz',
        'http://example.org/m.tgz', 'http://127.0.0.1.example.org/m.tgz', 'http://localhost.example.org/m.tgz', 'http://10.0.0.1/m.tgz',
        'http://[::2]/m.tgz', 'https://', 'file:///etc/passwd', 'javascript:alert(1)',
      ];
      const out = await app.page.evaluate(async (list) => {
        const res = [];
        for (const u of list) {
          res.push(await window.qvTest.installModuleFromUrl('m', u).then(() => 'ok', (e) => e.message));
        }
        return res;
      }, urls);
      assert.deepEqual(out, [
        'ok', 'ok', 'ok', 'ok', 'ok', 'ok', 'ok',
        'installModuleFromUrl: http is only allowed for a loopback host, got "example.org"',
        'installModuleFromUrl: http is only allowed for a loopback host, got "127.0.0.1.example.org"',
        'installModuleFromUrl: http is only allowed for a loopback host, got "localhost.example.org"',
        'installModuleFromUrl: http is only allowed for a loopback host, got "10.0.0.1"',
        'installModuleFromUrl: http is only allowed for a loopback host, got "[::2]"',
        'installModuleFromUrl: url is not a valid address',
        'installModuleFromUrl: url must be http(s), got "file:///etc/passwd…"',
        'installModuleFromUrl: url must be http(s), got "javascript:alert(1)…"',
      ]);
      assert.equal((await app.calls('qv_module_install_url')).length, 7);
    });
  });
});
