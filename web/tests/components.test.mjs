import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { withPage } from './harness.mjs';

const HOSTILE = '<img src=x onerror="window.__pwned=1">';

// Options for the test page of the shared components.
function fixture(table = {}, opts = {}) {
  return { url: '/__fixture__/page.html', hostBridge: false, table, ...opts };
}

const run = (app, fn, arg) => app.page.evaluate(fn, arg);

describe('escaping and error texts', () => {
  test('escapeHtml, logError and formatErrorForUser', async () => {
    await withPage(fixture(), async (app) => {
      const esc = await run(app, () => [undefined, null, 0, "<a href='x'>", '&"'].map((v) => window.qvTest.escapeHtml(v)));
      assert.deepEqual(esc, ['', '', '0', '&lt;a href=&#39;x&#39;&gt;', '&amp;&quot;']);
      assert.equal(await run(app, () => window.qvTest.logError('boom', {})), 'boom');
      assert.ok(app.errors.some((e) => e === '[?.?] boom'));
      const msgs = await run(app, () =>
        ['Command x not allowed by ACL (timeout)', 'Timeout while waiting', 'fetch failed', 'weird']
          .map((t) => window.qvTest.formatErrorForUser(t, { page: 'p', op: 'o' }).userMsg.split(' ')[0]),
      );
      assert.deepEqual(msgs, ['Quorvane', 'Network', 'Network', 'Something']);
      assert.equal(await run(app, () => window.qvTest.formatErrorForUser({ message: 'm' }).technical), 'm');
    });
  });

  test('buildElement keeps texts as text and leaves false attributes off', async () => {
    await withPage(fixture(), async (app) => {
      const out = await run(app, (h) => {
        let clicked = 0;
        const el = window.qvTest.buildElement('button', { class: 'x', disabled: false, title: h, 'data-n': 0, onClick: () => clicked++ }, [h, null, 'b']);
        el.click();
        return { html: el.outerHTML, clicked, disabled: el.disabled, uuid: window.qvTest.newUuid() };
      }, HOSTILE);
      assert.equal(out.clicked, 1);
      assert.equal(out.disabled, false);
      assert.ok(!out.html.includes('<img'));
      assert.match(out.uuid, /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    });
  });
});

describe('notifications', () => {
  test('stack newest on top, leave after their time, and dismiss/clear are safe', async () => {
    await withPage(fixture(), async (app) => {
      const p = app.page;
      await p.clock.install();
      const ids = await run(app, () => {
        const t = window.qvTest.toast;
        return [t('first'), t('second', { kind: 'error' }), t('sticky', { kind: 'warn', sticky: true }), t('no label', { action: () => {} })];
      });
      assert.deepEqual(ids.map((i) => i - ids[0]), [0, 1, 2, 3]);
      const y = async (text) => (await p.locator('.qv-toast', { hasText: text }).boundingBox()).y;
      assert.ok((await y('second')) < (await y('first')));
      assert.equal(await p.getAttribute('.qv-toast-error', 'role'), 'alert');
      assert.equal(await p.locator('.qv-toast', { hasText: 'no label' }).locator('.qv-toast-action').count(), 0);
      await p.clock.runFor(4300);
      assert.deepEqual(await p.$$eval('.qv-toast-message', (els) => els.map((e) => e.textContent)), ['second', 'sticky']);
      await p.clock.runFor(3000);
      assert.deepEqual(await p.$$eval('.qv-toast-message', (els) => els.map((e) => e.textContent)), ['sticky']);
      await run(app, (id) => {
        window.qvTest.toast.dismiss(id);
        window.qvTest.toast.dismiss(id);
        window.qvTest.toast.dismiss(9999);
      }, ids[2]);
      assert.equal(await p.locator('.qv-toast-leaving').count(), 1);
      await p.clock.runFor(300);
      assert.equal(await p.locator('.qv-toast').count(), 0);
      await run(app, () => {
        window.qvTest.toast('a', { sticky: true });
        window.qvTest.toast('b', { sticky: true });
        window.qvTest.toast.clear();
      });
      assert.equal(await p.locator('.qv-toast').count(), 0);
      await run(app, (h) => window.qvTest.toast(h, { action: () => { throw new Error('x'); }, actionLabel: h, sticky: true }), HOSTILE);
      assert.equal(await p.textContent('.qv-toast-message'), HOSTILE);
      assert.equal(await p.locator('.qv-toast img').count(), 0);
      await p.click('.qv-toast-action').catch(() => {});
      await p.clock.runFor(300);
      assert.equal(await p.locator('.qv-toast').count(), 0);
    });
  });

  test('recognises sign-in errors', async () => {
    await withPage(fixture(), async (app) => {
      const cases = [
        ['not logged in', true],
        ['VORA_AUTH_REJECTED', true],
        ['request failed: 401 UnAuthorized', true],
        ['status code 403', true],
        ['/v1/modules/x/run: HTTP 401: {}', false],
        ['', false],
        [null, false],
      ];
      const got = await run(app, (list) => list.map(([t]) => window.qvTest.isAuthError(t)), cases);
      assert.deepEqual(got, cases.map((c) => c[1]));
      assert.equal(await run(app, () => window.qvTest.isAuthError({ message: 'Not Logged In' })), true);
      const bounced = await run(app, () => {
        let n = 0;
        const r = window.qvTest.bounceIfAuthError('status 401', () => { n++; throw new Error('ignored'); });
        return [r, n, window.qvTest.bounceIfAuthError('fine', () => n++), n];
      });
      assert.deepEqual(bounced, [true, 1, false, 1]);
    });
  });
});

describe('module help overlay', () => {
  test('shows the cloud entry for calendar, tables only where commands exist, and closes with Escape', async () => {
    await withPage(fixture(), async (app) => {
      const p = app.page;
      await run(app, () => window.qvTest.openModuleHelp('calendar', { name: 'Quorvane Calendar', version: '2.0', publisher: 'Brenmoor' }));
      assert.equal(await p.textContent('.mhelp-title'), 'Quorvane Calendar');
      assert.match(await p.textContent('.mhelp-subtitle'), /^Add, edit, move, and cancel events/);
      assert.deepEqual(await p.$$eval('.mhelp-h3', (els) => els.map((e) => e.textContent)), ['Chat toolbar → Modules']);
      assert.equal(await p.locator('.mhelp-cmd-table').count(), 0);
      assert.equal(await p.textContent('.mhelp-meta'), 'v2.0 · Brenmoor');
      assert.equal(await p.evaluate(() => document.activeElement.className), 'mhelp-close');
      // A second help replaces the first; one Escape closes it and leaves no listener.
      await run(app, () => window.qvTest.openModuleHelp('tts'));
      assert.equal(await p.locator('.mhelp-overlay').count(), 1);
      assert.equal(await p.locator('.mhelp-cmd-table').count(), 2);
      assert.equal(await p.textContent('.mhelp-title'), 'tts');
      assert.equal(await p.textContent('.mhelp-icon'), '❔');
      assert.equal(await p.textContent('.mhelp-meta'), 'v? · ');
      await p.keyboard.press('Escape');
      assert.equal(await p.locator('.mhelp-overlay').count(), 0);
      const prevented = await run(app, () => {
        const ev = new KeyboardEvent('keydown', { key: 'Escape', cancelable: true });
        document.dispatchEvent(ev);
        return ev.defaultPrevented;
      });
      assert.equal(prevented, false);
    });
  });

  test('an unknown id returns nothing, warns and removes an open overlay; names are escaped', async () => {
    await withPage(fixture(), async (app) => {
      const p = app.page;
      await run(app, (h) => window.qvTest.openModuleHelp('voice', { name: h }), HOSTILE);
      assert.equal(await p.textContent('.mhelp-title'), HOSTILE);
      assert.equal(await p.locator('.mhelp-overlay img').count(), 0);
      const warned = [];
      p.on('console', (m) => m.type() === 'warning' && warned.push(m.text()));
      assert.equal(await run(app, () => window.qvTest.openModuleHelp('nope') === undefined), true);
      assert.equal(await p.locator('.mhelp-overlay').count(), 0);
      assert.deepEqual(warned, ['[mhelp] no help content for module id=nope']);
      await run(app, () => window.qvTest.openModuleHelp('ocr'));
      await p.click('.mhelp-ok');
      assert.equal(await p.locator('.mhelp-overlay').count(), 0);
    });
  });
});

describe('schema form', () => {
  test('schemaToFields picks control types and skips non-object properties', async () => {
    await withPage(fixture(), async (app) => {
      const fields = await run(app, () =>
        window.qvTest.schemaToFields({
          type: 'object',
          required: ['b'],
          properties: {
            a: 'plain string',
            b: { type: 'boolean', title: 'Bee' },
            c: { type: ['string', 'null'] },
            d: { type: ['integer', 'null'], minimum: 1 },
            e: { type: 'string', enum: ['x', 'y'] },
            f: { type: 'string', format: 'long-text', description: 'z'.repeat(300), placeholder: '  hi  ' },
            g: { type: 'number' },
          },
        }),
      );
      assert.deepEqual(fields.map((f) => [f.name, f.type, f.order]), [
        ['b', 'boolean', 0], ['c', 'text', 1], ['d', 'number', 2], ['e', 'select', 3], ['f', 'textarea', 4], ['g', 'number', 5],
      ]);
      assert.equal(fields[0].label, 'Bee');
      assert.equal(fields[0].required, true);
      assert.equal(fields[2].minimum, 1);
      assert.equal(fields[1].minimum, null);
      assert.equal(fields[4].help.length, 240);
      assert.equal(fields[4].placeholder, 'hi');
      assert.deepEqual(await run(app, () => [window.qvTest.schemaToFields({ type: 'array' }), window.qvTest.schemaToFields({ type: 'object' })]), [[], []]);
    });
  });

  test('collectFormInputs: booleans, numbers, defaults and broken numbers', async () => {
    await withPage(fixture(), async (app) => {
      const out = await run(app, () => {
        const fields = window.qvTest.schemaToFields({
          type: 'object',
          properties: {
            on: { type: 'boolean' },
            off: { type: 'boolean' },
            n: { type: 'number' },
            withDefault: { type: 'integer', default: 7 },
            empty: { type: 'number' },
            text: { type: 'string' },
          },
        });
        const form = document.createElement('form');
        form.innerHTML = fields.map(window.qvTest.renderModalField).join('');
        document.body.appendChild(form);
        form.querySelector('input[type=checkbox][name=on]').checked = true;
        form.querySelector('[name=n]').value = '3.5';
        form.querySelector('[name=withDefault]').value = '';
        const first = window.qvTest.collectFormInputs(form, fields);
        // A text that reads as a number out of range makes the field unusable.
        const big = document.createElement('form');
        big.innerHTML = '<input name="n" value="1e999">';
        const second = window.qvTest.collectFormInputs(big, fields);
        return { first, broken: second.broken.map((f) => f.name) };
      });
      assert.deepEqual(out.first.inputs, { on: true, off: false, n: 3.5, withDefault: 7, text: '' });
      assert.deepEqual(out.first.broken, []);
      assert.deepEqual(out.broken, ['n']);
    });
  });
});

const ONE_TOOL = {
  module_id: 'data-analyzer',
  name: 'Data Analyzer',
  client_manifest: {
    instructions: 'Use it well',
    tools: [{ name: 'analyze', description: 'Analyze', form_schema: { type: 'object', properties: { q: { type: 'string', description: 'Question' }, n: { type: 'number' } } } }],
  },
};

describe('module run dialog', () => {
  test('a module with commands only offers them; one tool names itself; unknown toolName picks the first', async () => {
    await withPage(fixture(), async (app) => {
      const p = app.page;
      await run(app, () => window.qvTest.openModuleModal({ module_id: 'm', name: 'M', client_manifest: {}, commands: [{ name: 'c1' }, { name: 'c2' }] }, { toolName: 'zz' }));
      assert.equal(await p.locator('.qv-modal-tool-row').count(), 2);
      assert.equal(await p.textContent('.qv-modal-tool-picker-label'), 'Choose a tool');
      assert.equal(await p.getAttribute('.qv-modal-tool-row.is-active', 'data-tool-idx'), '0');
      await p.click('.qv-modal-tool-row[data-tool-idx="1"]');
      assert.equal(await p.getAttribute('.qv-modal-form', 'data-tool'), 'c2');
      assert.equal(await p.getAttribute('.qv-modal-tool-row[data-tool-idx="0"]', 'aria-pressed'), 'false');
      await run(app, (m) => window.qvTest.openModuleModal(m), ONE_TOOL);
      assert.equal(await p.locator('.qv-modal').count(), 1);
      assert.equal(await p.locator('.qv-modal-tool-row').count(), 0);
      assert.equal(await p.textContent('.qv-modal-title'), 'Data Analyzer · analyze');
      await run(app, () => window.qvTest.openModuleModal({ module_id: 'l', name: 'Local', category: 'Tools' }));
      assert.match(await p.textContent('.qv-modal-hint'), /no runnable tools registered/);
      await p.click('.qv-modal-footer .qv-primary');
      assert.equal(await p.locator('.qv-modal').count(), 0);
    });
  });

  const errors = [
    {
      name: '404 with a JSON detail',
      err: '/v1/modules/data-analyzer/run: HTTP 404: {"detail":"no such module"}',
      headline: "This module isn't installed. Try installing it again.",
      detailLine: 'no such module',
      details: true,
    },
    { name: 'a plain sign-in text', err: 'not logged in', headline: 'not logged in', detailLine: null, details: false },
    { name: 'a network failure', err: 'error sending request for url', headline: 'Could not reach the VORA server. Check your connection and retry.', detailLine: null, details: true },
    { name: 'a hostile body', err: `/v1/modules/x/run: HTTP 503: ${HOSTILE}`, headline: 'VORA is temporarily unavailable. Try again in a moment.', detailLine: null, details: true },
  ];
  for (const c of errors) {
    test(`run errors: ${c.name}`, async () => {
      await withPage(fixture({ qv_run_module: { err: c.err } }), async (app) => {
        const p = app.page;
        await run(app, (m) => window.qvTest.openModuleModal(m), ONE_TOOL);
        await p.click('.qv-modal-form .qv-primary');
        await p.waitForSelector('.qv-modal-result-error');
        assert.equal(await p.textContent('.qv-modal-result-headline'), c.headline);
        assert.equal(await p.locator('.qv-modal-result-error-detail-line').count(), c.detailLine ? 1 : 0);
        if (c.detailLine) assert.equal(await p.textContent('.qv-modal-result-error-detail-line'), c.detailLine);
        assert.equal(await p.locator('.qv-modal-result details').count(), c.details ? 1 : 0);
        if (c.details) assert.equal(await p.textContent('.qv-modal-result details pre'), c.err);
        assert.equal(await p.locator('.qv-modal img').count(), 0);
        assert.equal(await p.locator('.qv-modal-action').count(), 0);
      });
    });
  }

  test('the form keeps its Run button after a result or an error, for the next run from the same form', async () => {
    await withPage(fixture({ qv_run_module: [{ ok: { outputs: 'one' } }, { err: 'not logged in' }, { ok: { outputs: 'three' } }] }), async (app) => {
      const p = app.page;
      await run(app, (m) => window.qvTest.openModuleModal(m), ONE_TOOL);
      const runButton = p.locator('.qv-modal-form .qv-primary');
      for (const [q, shown] of [['first', 'one'], ['second', 'not logged in'], ['third', 'three']]) {
        await p.fill('[name="q"]', q);
        await runButton.click();
        await p.waitForFunction((t) => document.querySelector('.qv-modal-result').textContent === t, shown);
        assert.equal(await runButton.isVisible(), true, `Run after "${shown}"`);
      }
      assert.deepEqual((await app.calls('qv_run_module')).map((c) => c.args.inputs.q), ['first', 'second', 'third']);
    });
  });

  test('output is cleaned of its fence; Copy and Send to Chat use the clean text', async () => {
    await withPage(fixture({
      qv_run_module: { ok: { outputs: '```json\n{"a":1}\n```' } },
      clipboard_write_text: [{ ok: null }, { err: 'no clipboard' }, { ok: null }],
    }), async (app) => {
      const p = app.page;
      await run(app, (m) => window.qvTest.openModuleModal(m), ONE_TOOL);
      await p.fill('[name="q"]', HOSTILE);
      await p.click('.qv-modal-form .qv-primary');
      await p.waitForSelector('.qv-modal-result-actions');
      assert.equal(await p.textContent('.qv-modal-result'), '{"a":1}');
      const [runCall] = await app.calls('qv_run_module');
      assert.deepEqual(runCall.args, { moduleId: 'data-analyzer', tool: 'analyze', inputs: { q: HOSTILE }, surface: 'desktop' });
      await p.click('[data-role="copy"]');
      await p.locator('.qv-toast-success', { hasText: 'Copied to clipboard' }).waitFor();
      await p.click('[data-role="copy"]');
      await p.locator('.qv-toast-error', { hasText: 'Copy failed: no clipboard' }).waitFor();
      // No chat input on this page: the text goes to the clipboard and the dialog closes.
      await p.click('[data-role="send"]');
      await p.locator('.qv-toast-info', { hasText: 'Copied to clipboard — Ctrl+V into chat' }).waitFor();
      assert.equal(await p.locator('.qv-modal').count(), 0);
      assert.deepEqual((await app.calls('clipboard_write_text')).map((c) => c.args.text), ['{"a":1}', '{"a":1}', '{"a":1}']);
    });
  });

  test('a locally run module shows the built-in notice; an unusable number stops the run', async () => {
    await withPage(fixture({ qv_run_module: { ok: { outputs: { client_side: true } } } }), async (app) => {
      const p = app.page;
      await run(app, (m) => window.qvTest.openModuleModal(m), ONE_TOOL);
      await p.click('.qv-modal-form .qv-primary');
      await p.waitForSelector('.qv-modal-result-client-side');
      assert.match(await p.textContent('.qv-modal-result'), /This module runs locally on your machine\. Open the launchpad/);
      await p.click('[data-role="open-launchpad"]');
      await p.locator('.qv-toast-message', { hasText: 'Could not open the launchpad from this page.' }).waitFor();
      assert.equal(await p.locator('.qv-modal').count(), 0);

      await run(app, (m) => window.qvTest.openModuleModal(m), ONE_TOOL);
      await p.fill('[name="n"]', '1e999');
      await p.click('.qv-modal-form .qv-primary');
      await p.waitForTimeout(100);
      assert.equal((await app.calls('qv_run_module')).length, 1);
    });
  });

  test('stripCodeFence and describeModuleError edge cases', async () => {
    await withPage(fixture(), async (app) => {
      const out = await run(app, () => {
        const s = window.qvTest.stripCodeFence;
        const d = window.qvTest.describeModuleError;
        return {
          fences: [s('```json\n{"x":1}\n```'), s('  ```\nline1\nline2```  '), s('a ```js\nx\n``` b'), s(undefined)],
          statuses: ['HTTP 409: x', 'HTTP 429: x', 'HTTP 501: x', 'HTTP 418: x', 'HTTP 500: x'].map((t) => d(t).headline),
          action: d('HTTP 401: x').action,
          empty: d('').headline,
        };
      });
      assert.deepEqual(out.fences, ['{"x":1}', 'line1\nline2', 'a ```js\nx\n``` b', '']);
      assert.deepEqual(out.statuses, [
        'This module is already installed.',
        'Too many requests. Wait a moment and try again.',
        'That tool is not available yet -- it is in private beta. The waitlist link is in the details below.',
        'VORA returned 418.',
        'VORA is temporarily unavailable. Try again in a moment.',
      ]);
      assert.deepEqual(out.action, { label: 'Sign in', callback: null });
      assert.equal(out.empty, 'Something went wrong.');
    });
  });
});

describe('modules menu', () => {
  const LONG = 'd'.repeat(150);
  const cloud = {
    modules: [
      { module_id: 'data-analyzer', name: 'Data Analyzer', description: LONG, client_manifest: { version: '1.0', tools: [{ name: 'analyze' }] } },
      { module_id: 'voice', name: 'Voice (cloud)', client_manifest: { version: '2.0', tools: [] } },
    ],
  };
  const local = [{ id: 'voice', name: 'Voice', version: '0.9' }, { id: 'ocr', name: 'OCR', version: '0.1' }];

  function menuApp(table) {
    return {
      ...fixture({ qv_module_list: { ok: local }, ...table }),
      ready: (app) => run(app, async () => {
        await window.qvTest.initModuleRuntime();
        window.qvTest.attachModulesMenu(document.getElementById('menu-trigger'), { surface: 'terminal' });
      }),
    };
  }

  test('joins the cloud list with local-only modules and shortens long texts', async () => {
    await withPage(menuApp({ qv_list_installed_modules: { ok: cloud } }), async (app) => {
      const p = app.page;
      await p.click('#menu-trigger');
      await p.waitForSelector('.qv-modules-menu');
      assert.deepEqual(await p.$$eval('.qv-modules-menu-item', (els) => els.map((e) => e.dataset.moduleId)), ['data-analyzer', 'voice', 'ocr']);
      const first = p.locator('.qv-modules-menu-item').nth(0);
      assert.equal(await first.locator('.qv-modules-menu-sub').textContent(), `${'d'.repeat(97)}…`);
      assert.equal(await first.locator('.qv-modules-menu-meta').textContent(), 'v1.0 · 1 tool: analyze');
      const ocr = p.locator('.qv-modules-menu-item').nth(2);
      assert.equal(await ocr.locator('.qv-modules-menu-sub').textContent(), 'v0.1 · no tools — open in launchpad · (offline copy)');
      assert.equal(await ocr.locator('.qv-modules-menu-meta').count(), 0);
      // A second click on the trigger closes it; Escape and scrolling close it too.
      await p.click('#menu-trigger');
      assert.equal(await p.locator('.qv-modules-menu').count(), 0);
      for (const closer of [() => p.keyboard.press('Escape'), () => p.evaluate(() => document.dispatchEvent(new Event('scroll')))]) {
        await p.click('#menu-trigger');
        await p.waitForSelector('.qv-modules-menu');
        await p.waitForTimeout(20);
        await closer();
        assert.equal(await p.locator('.qv-modules-menu').count(), 0);
      }
    });
  });

  test('signed out it lists the local registry unmarked; an item opens the run dialog, ❔ the help', async () => {
    await withPage(menuApp({ qv_list_installed_modules: { err: 'not logged in' } }), async (app) => {
      const p = app.page;
      await p.click('#menu-trigger');
      await p.waitForSelector('.qv-modules-menu');
      const subs = await p.$$eval('.qv-modules-menu-sub', (els) => els.map((e) => e.textContent));
      assert.deepEqual(subs, ['v0.9 · no tools — open in launchpad', 'v0.1 · no tools — open in launchpad']);
      await p.click('.qv-modules-menu-help[data-help-module-id="voice"]');
      await p.waitForSelector('.mhelp-overlay');
      assert.equal(await p.textContent('.mhelp-title'), 'Voice');
      assert.equal(await p.locator('.qv-modules-menu').count(), 0);
      await p.keyboard.press('Escape');
      await p.click('#menu-trigger');
      await p.click('.qv-modules-menu-item[data-module-id="ocr"]');
      await p.waitForSelector('.qv-modal .qv-modal-hint');
      assert.match(await p.textContent('.qv-modal-title'), /^OCR v0\.1$/);
    });
  });

  test('an empty list opens no menu and says so', async () => {
    await withPage(fixture({ qv_module_list: { ok: [] }, qv_list_installed_modules: { ok: { modules: [] } } }), async (app) => {
      const p = app.page;
      await run(app, () => window.qvTest.attachModulesMenu(document.getElementById('menu-trigger')));
      await p.click('#menu-trigger');
      await p.locator('.qv-toast-message', { hasText: 'No modules installed yet. Visit Settings → Modules.' }).waitFor();
      assert.equal(await p.locator('.qv-modules-menu').count(), 0);
    });
  });

  test('near the bottom of a short window the menu opens above its trigger', async () => {
    await withPage(menuApp({ qv_list_installed_modules: { ok: cloud } }), async (app) => {
      const p = app.page;
      await p.setViewportSize({ width: 800, height: 600 });
      await p.evaluate(() => Object.assign(document.getElementById('menu-trigger').style, { position: 'fixed', top: '500px', left: '20px' }));
      await p.click('#menu-trigger');
      await p.waitForSelector('.qv-modules-menu');
      assert.equal(await p.evaluate(() => document.querySelector('.qv-modules-menu').style.top), '256px');
    });
  });
});

describe('module runtime', () => {
  test('events keep the map and the hook attributes current', async () => {
    await withPage(fixture({ qv_module_list: { ok: [{ id: 'ocr', name: 'OCR', version: '1', ui_hooks: ['[[bad', '.needs-ocr'] }] } }), async (app) => {
      const p = app.page;
      const fired = await run(app, async () => {
        const seen = [];
        for (const n of ['qv:module-installed', 'qv:module-uninstalled', 'qv:ui-hooks-applied']) window.addEventListener(n, () => seen.push(n));
        await window.qvTest.initModuleRuntime();
        window.__fake.fire('qv:module-installed', { id: 'voice', name: 'Voice', version: '1', hooks: ['#voice-btn'] });
        window.__fake.fire('qv:module-installed', { name: 'no id' });
        window.qvTest.reapplyUiHooks();
        return seen;
      });
      assert.deepEqual(fired, ['qv:module-installed', 'qv:ui-hooks-applied']);
      assert.equal(await p.getAttribute('.needs-ocr', 'data-module-ocr-installed'), 'true');
      assert.equal(await p.getAttribute('#voice-btn', 'data-module-voice-installed'), 'true');
      assert.deepEqual(await run(app, () => window.qvTest.installedModuleList().map((m) => m.id)), ['ocr', 'voice']);
      await run(app, () => window.__fake.fire('qv:module-uninstalled', { id: 'voice' }));
      assert.equal(await p.getAttribute('#voice-btn', 'data-module-voice-installed'), 'false');
      assert.equal(await run(app, () => window.qvTest.isModuleInstalled('voice')), false);
      // Voice buttons of a module that is not installed ignore the pointer.
      assert.equal(await p.evaluate(() => getComputedStyle(document.getElementById('voice-btn')).pointerEvents), 'none');
    });
  });

  test('URL installs are checked before any call; voice model results and notices', async () => {
    await withPage(fixture({
      qv_module_call: [{ ok: { model_loaded: false } }, { err: 'HTTP 404 from host' }, { ok: { model_loaded: false } }, { ok: null }, { ok: { model_loaded: false } }],
      qv_module_install_url: { ok: { manifest: { id: 'voice', version: '1.2' }, install_dir: '/m/voice', verified_files: ['a', 'b'] } },
    }), async (app) => {
      const out = await run(app, async () => {
        const t = window.qvTest;
        const reject = (f) => f.then(() => 'resolved', (e) => e.message);
        return {
          ftp: await reject(t.installModuleFromUrl('voice', 'ftp://x')),
          noId: await reject(t.installModuleFromUrl('', 'https://x')),
          ok: await t.installModuleFromUrl('voice', 'HTTPS://example.org/v.tgz'),
          http: await t.ensureVoiceModel(),
          missing: await t.ensureVoiceModel(),
          classify: ['certificate bad', 'sha256 mismatch', 'could not resolve', 'permission denied', 'sidecar not found', 'weird'].map((x) => t.classifyDownloadError(x).reason),
          notices: [t.voiceModelNotice({ ok: false }), t.voiceModelNotice({ ok: true }), t.voiceModelNotice({ ok: false, reason: 'sidecar', message: 'm' })],
        };
      });
      assert.equal(out.ftp, 'installModuleFromUrl: url must be http(s), got "ftp://x…"');
      assert.equal(out.noId, 'installModuleFromUrl: `id` is required');
      assert.deepEqual(out.ok, { id: 'voice', version: '1.2', installDir: '/m/voice', verifiedFiles: ['a', 'b'] });
      assert.equal(out.http.reason, 'http');
      assert.match(out.http.message, /^Couldn't download the model \(HTTP 404 from host\)/);
      assert.equal(out.missing.reason, 'missing');
      assert.deepEqual(out.classify, ['tls', 'sha', 'dns', 'fs', 'sidecar', 'unknown']);
      assert.deepEqual(out.notices[0], { title: 'Voice model download failed', body: 'Voice model download failed.', kind: 'error', actionLabel: 'Retry download' });
      assert.equal(out.notices[1], null);
      assert.deepEqual(out.notices[2], { title: 'Voice module not installed', body: 'm', kind: 'warn', actionLabel: 'Open Settings → Modules' });
      assert.deepEqual((await app.calls('qv_module_install_url')).map((c) => c.args), [{ id: 'voice', url: 'HTTPS://example.org/v.tgz' }]);
      assert.deepEqual((await app.calls('qv_module_call'))[0].args, { command: 'qv_voice_check', params: {} });
    });
  });
});

describe('attachment drop zone', () => {
  const staged = (names) => names.map((n, i) => ({ id: `a${i}`, staged_path: `/inbox/${n}`, original_name: n, size: 1536, status: 'staged' }));

  function dropZone(table) {
    return {
      ...fixture(table),
      async ready(app) {
        await run(app, () => window.qvTest.mountAttachDropZone(document.getElementById('attach-root')));
        await app.page.waitForFunction(() => window.__fake.calls.some((c) => c.cmd === 'qv_list_attachments'));
      },
    };
  }

  const drop = (app, files) =>
    run(app, (list) => {
      const ev = new Event('drop', { bubbles: true, cancelable: true });
      const fs = list.map((f) => Object.assign(new File(['x'], f.name), f.path ? { path: f.path } : {}));
      Object.defineProperty(ev, 'dataTransfer', { value: { files: fs } });
      document.getElementById('attach-zone').dispatchEvent(ev);
    }, files);

  const status = (app) => app.page.evaluate(() => {
    const s = document.getElementById('attach-status');
    return [s.textContent, s.dataset.kind];
  });

  test('drag depth keeps the zone hot until the last leave', async () => {
    await withPage(dropZone({ qv_list_attachments: { ok: [] } }), async (app) => {
      const hot = () => app.page.evaluate(() => document.getElementById('attach-zone').classList.contains('attach-zone-hot'));
      const fire = (type, id = 'attach-zone') => run(app, ([t, i]) => document.getElementById(i).dispatchEvent(new Event(t, { bubbles: true })), [type, id]);
      await fire('dragenter');
      await fire('dragenter', 'attach-zone-empty');
      assert.deepEqual(await status(app), ['Drop to attach.', 'info']);
      await fire('dragleave');
      assert.equal(await hot(), true);
      await fire('dragleave');
      assert.equal(await hot(), false);
      assert.equal(await app.page.isHidden('#attach-queue'), true);
      assert.equal(await app.page.isVisible('#attach-zone-empty'), true);
    });
  });

  test('a drop stages each file in turn and names the last failure', async () => {
    await withPage(dropZone({
      qv_list_attachments: [{ ok: [] }, { ok: staged(['a.pdf', `${'<b>'}c.tar.gz`]) }],
      qv_stage_attachment: [{ ok: {} }, { err: '/home/u/dir is a directory (drop a file, not a folder)' }, { ok: {} }, { err: '/home/u/dir is a directory (drop a file, not a folder)' }],
    }), async (app) => {
      const p = app.page;
      await drop(app, [{ name: 'a.pdf', path: '/home/u/a.pdf' }, { name: 'dir', path: '/home/u/dir' }, { name: 'c.tar.gz', path: '/home/u/c.tar.gz' }, { name: 'nopath.txt' }]);
      await p.waitForFunction(() => document.getElementById('attach-status').textContent.startsWith('Attached'));
      assert.deepEqual(await status(app), ['Attached 2, skipped: nopath.txt: browser dropped the file without a path; try dragging from File Explorer.', 'error']);
      assert.deepEqual((await app.calls('qv_stage_attachment')).map((c) => c.args), [
        { args: { src_path: '/home/u/a.pdf', original_name: 'a.pdf' } },
        { args: { src_path: '/home/u/dir', original_name: 'dir' } },
        { args: { src_path: '/home/u/c.tar.gz', original_name: 'c.tar.gz' } },
      ]);
      assert.deepEqual(await p.$$eval('.attach-item-icon', (els) => els.map((e) => e.textContent)), ['📕', '🗜']);
      assert.equal(await p.textContent('.attach-item:nth-child(2) .attach-item-name'), '<b>c.tar.gz');
      assert.equal(await p.locator('.attach-item b').count(), 0);
      assert.equal(await p.textContent('.attach-item-size'), '1.5 KB');
      await drop(app, [{ name: 'dir', path: '/home/u/dir' }]);
      await p.waitForFunction(() => document.getElementById('attach-status').textContent.includes('directory'));
      assert.deepEqual(await status(app), ['dir: /home/u/dir is a directory (drop a file, not a folder)', 'error']);
      await drop(app, []);
      assert.deepEqual(await status(app), ['Nothing to attach.', 'error']);
    });
  });

  test('send copies the chat message, clears the queue and sends null for an empty note', async () => {
    await withPage(dropZone({
      qv_list_attachments: [{ ok: staged(['a.md']) }, { ok: [] }],
      qv_send_attachments_to_chat: { ok: 'Please look at /inbox/a.md' },
      clipboard_write_text: { ok: null },
      qv_clear_attachments: { ok: 1 },
    }), async (app) => {
      const p = app.page;
      await p.waitForSelector('.attach-item');
      await p.click('#attach-send');
      await p.waitForFunction(() => document.getElementById('attach-status').textContent.startsWith('Copied'));
      assert.deepEqual(await status(app), ['Copied to clipboard. DidiDeza window opened — paste with Ctrl+V.', 'info']);
      assert.deepEqual((await app.calls('qv_send_attachments_to_chat')).map((c) => c.args), [{ userMessage: null }]);
      assert.deepEqual((await app.calls('clipboard_write_text')).map((c) => c.args.text), ['Please look at /inbox/a.md']);
      assert.equal((await app.calls('qv_clear_attachments')).length, 1);
      await p.waitForSelector('#attach-queue', { state: 'hidden' });
      assert.equal(await p.isEnabled('#attach-send'), true);
      await p.evaluate(() => document.getElementById('attach-send').click());
      assert.deepEqual(await status(app), ['Nothing to send.', 'error']);
    });
  });

  test('remove, clear and a failed send report in the status line', async () => {
    await withPage(dropZone({
      qv_list_attachments: { ok: staged(['a.md', 'b.py']) },
      qv_remove_attachment: { ok: null },
      qv_send_attachments_to_chat: { err: 'no staged attachments to send' },
      qv_clear_attachments: { ok: 2 },
    }), async (app) => {
      const p = app.page;
      await p.waitForSelector('.attach-item');
      await p.click('.attach-item-remove[data-id="a1"]');
      await p.waitForFunction(() => document.getElementById('attach-status').textContent === 'Removed.');
      assert.deepEqual((await app.calls('qv_remove_attachment')).map((c) => c.args), [{ id: 'a1' }]);
      await p.fill('#attach-message', 'note');
      await p.click('#attach-send');
      await p.waitForFunction(() => document.getElementById('attach-status').textContent.startsWith('Send failed'));
      assert.deepEqual(await status(app), ['Send failed: no staged attachments to send', 'error']);
      assert.deepEqual((await app.calls('qv_send_attachments_to_chat')).map((c) => c.args), [{ userMessage: 'note' }]);
      assert.equal(await p.inputValue('#attach-message'), 'note');
      await p.click('#attach-clear');
      await p.waitForFunction(() => document.getElementById('attach-status').textContent.startsWith('Cleared'));
      assert.deepEqual(await status(app), ['Cleared 2 attachment(s).', 'info']);
    });
  });

  test('sizes and icons', async () => {
    await withPage(fixture(), async (app) => {
      const out = await run(app, () => ({
        sizes: [0, 1023, 1536, 1048576 * 2.5, 1073741824].map(window.qvTest.formatSize),
        icons: ['x.PNG', 'a.tar.gz', 'pdf', 'README', 'main.rs', 'conf.yml'].map(window.qvTest.iconFor),
      }));
      assert.deepEqual(out.sizes, ['0 B', '1023 B', '1.5 KB', '2.5 MB', '1.00 GB']);
      assert.deepEqual(out.icons, ['🖼', '🗜', '📕', '📄', '🦀', '⚙']);
    });
  });
});

describe('page registry and navigation', () => {
  test('register, the sign-in gate, failing mounts and builders', async () => {
    await withPage(fixture(), async (app) => {
      const out = await app.page.evaluate(() => {
        const { registry: r, installNavigation, navigate, pageBuilders } = window.qvTest;
        const log = [];
        const root = document.getElementById('root');
        const page = (name, extra = {}) => ({
          mount: (el, props) => log.push([`mount:${name}`, Object.keys(props).sort().join(',')]),
          unmount: () => log.push([`unmount:${name}`]),
          ...extra,
        });
        const thrown = [];
        for (const [id, def] of [['', page('x')], ['x', {}]]) {
          try {
            r.register(id, def);
          } catch (e) {
            thrown.push(e.message);
          }
        }
        r.register('dashboard', page('first'));
        r.register('dashboard', page('dash'));
        r.register('login', page('login', { requiresAuth: false }));
        r.register('terminal', page('term'));
        r.register('workflows', page('wf'));
        r.register('extras', page('boom', { mount: () => { throw new Error('bad'); } }));
        installNavigation({ root, builders: pageBuilders, mount: r.mountPage });
        let bounced = 0;
        const gate = r.mountPage('dashboard', root, { onNeedsLogin: () => bounced++ });
        const login = navigate('login');
        r.setAuthenticated(true);
        const results = {
          dash: navigate('dashboard'),
          again: navigate('dashboard'),
          secrets: navigate('secrets'),
          term: navigate('terminal', { defaultShell: 'bash', initialCommand: 'ls' }),
          boom: navigate('extras'),
          afterBoom: r.currentPageId(),
          wf: navigate('workflows', { workflowHint: 5 }),
          unknown: r.mountPage('nope', root),
        };
        return { thrown, gate, bounced, login, results, log, label: r.getPage('terminal').label, hint: pageBuilders.workflows({ workflowHint: 5 }).workflowHint };
      });
      assert.deepEqual(out.thrown, [
        'page_registry.register: id must be a non-empty string',
        "page_registry.register('x'): def.mount must be a function",
      ]);
      assert.equal(out.gate, false);
      assert.equal(out.bounced, 1);
      assert.equal(out.login, true);
      assert.deepEqual(out.results, { dash: true, again: true, secrets: false, term: true, boom: false, afterBoom: null, wf: true, unknown: false });
      assert.equal(out.label, 'terminal');
      assert.equal(out.hint, null);
      assert.deepEqual(out.log, [
        ['mount:login', 'endpoint,onSuccess'],
        ['unmount:login'],
        ['mount:dash', 'onNeedsLogin'],
        ['mount:dash', 'onNeedsLogin'],
        ['unmount:dash'],
        ['mount:term', 'defaultShell,initialCommand,onBackToDashboard,onNeedsLogin'],
        ['unmount:term'],
        // The failed mount left no current page, so nothing is unmounted before the workflows page.
        ['mount:wf', 'onBackToDashboard,onNeedsLogin,workflowHint'],
      ]);
      assert.ok(app.errors.some((e) => e === "[navigation] no builder for page 'secrets'"));
      assert.ok(app.errors.some((e) => e.startsWith("[page_registry] mount('extras') threw:")));
    });
  });
});

describe('send to chat', () => {
  test('appends to the page chat input on a new line', async () => {
    await withPage(fixture(), async (app) => {
      const out = await app.page.evaluate(async () => {
        const ta = document.createElement('textarea');
        ta.id = 'dashboard-chat-input';
        ta.value = 'first  ';
        document.body.appendChild(ta);
        const placed = await window.qvTest.sendTextToChat('second');
        const empty = await window.qvTest.sendTextToChat('');
        return { placed, empty, value: ta.value, focused: document.activeElement === ta };
      });
      assert.deepEqual(out, { placed: true, empty: false, value: 'first\nsecond', focused: true });
      await app.page.locator('.qv-toast-success', { hasText: 'Added to chat input' }).waitFor();
    });
  });
});
