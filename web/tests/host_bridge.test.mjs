import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { HOST_BRIDGE, withPage } from './harness.mjs';

const CHAT = 'http://127.0.0.1:28789';
const PAGES = {
  '/': '<textarea id="chat-input"></textarea>',
  '/hello': '<textarea id="chat-input">hello</textarea>',
  '/hello-space': '<textarea id="chat-input">hello </textarea>',
  '/none': '<p>no input here</p>',
  '/editable': '<div contenteditable="true" role="textbox">hi</div>',
};
// A page whose body arrives late: a blocking script in the head holds the parser.
const SLOW_HEAD = '<!doctype html><html><head><script src="/slow.js"></script></head><body><textarea id="chat-input"></textarea></body></html>';

// Gateway pages are answered by the test itself; nothing listens on the gateway's port.
async function answerGatewayPages(context) {
  await context.route(/^http:\/\/(127\.0\.0\.1|localhost):28789\//, async (route) => {
    const p = new URL(route.request().url()).pathname;
    if (p === '/slow.js') {
      await new Promise((ok) => setTimeout(ok, 700));
      await route.fulfill({ contentType: 'text/javascript', body: 'window.__slowRan = true;' });
    } else if (p === '/slow') {
      await route.fulfill({ contentType: 'text/html', body: SLOW_HEAD });
    } else {
      await route.fulfill({ contentType: 'text/html', body: `<!doctype html><html><body>${PAGES[p] ?? ''}</body></html>` });
    }
  });
}

// Options for one gateway page with the fake bridge and the host bridge script.
function chat(path = '/', opts = {}) {
  return {
    url: `${opts.host || CHAT}${path}`,
    table: { qv_module_list: { ok: [] }, ...(opts.table || {}) },
    fake: opts.fake || {},
    hostBridge: true,
    prepare: answerGatewayPages,
  };
}

// The host bridge's notice, or null while none is shown.
const toast = (app) => app.page.evaluate(() => {
  const t = document.getElementById('__qv-bridge-toast');
  return t ? { text: t.textContent, color: t.style.color, opacity: t.style.opacity } : null;
});

describe('hosting', () => {
  test('in an ordinary browser only hosted and isChatPage are set and nothing is drawn', async () => {
    await withPage(chat('/', { fake: { noBridge: true } }), async (c) => {
      const p = c.page;
      await p.waitForTimeout(400);
      assert.deepEqual(await p.evaluate(() => Object.keys(window.__dididezaHostBridge)), ['hosted', 'isChatPage']);
      assert.deepEqual(await p.evaluate(() => [window.__dididezaHostBridge.hosted, window.__dididezaHostBridge.isChatPage()]), [false, true]);
      assert.equal(await p.locator('#__qv-back-overlay, #didideza-chat-voice-btn').count(), 0);
    });
  });

  test('the chat page gets the pill and the voice button; localhost:28789 gets neither', async () => {
    await withPage(chat('/any/path'), async (c) => {
      const p = c.page;
      await p.waitForSelector('#__qv-back-overlay');
      await p.waitForSelector('#didideza-chat-voice-btn');
      assert.equal(await p.textContent('#__qv-back-overlay'), '←Dashboard');
      assert.equal(await p.getAttribute('#__qv-back-overlay', 'aria-label'), 'Back to Quorvane dashboard');
      assert.equal(await p.getAttribute('#didideza-chat-voice-btn', 'data-module-voice-installed'), 'false');
      assert.equal(await p.getAttribute('#didideza-chat-voice-btn', 'title'), 'Voice module not installed — open Settings → Modules to install');
      // Removed by the page, both come back.
      await p.evaluate(() => {
        document.getElementById('__qv-back-overlay').remove();
        document.getElementById('didideza-chat-voice-btn').remove();
      });
      await p.waitForTimeout(400);
      assert.equal(await p.locator('#__qv-back-overlay').count(), 1);
      assert.equal(await p.locator('#didideza-chat-voice-btn').count(), 1);
      // A second run replaces the global object and still leaves one pill.
      const before = await p.evaluate(() => window.__dididezaHostBridge);
      await p.evaluate(HOST_BRIDGE);
      await p.waitForTimeout(400);
      assert.equal(await p.locator('#__qv-back-overlay').count(), 1);
      assert.equal(await p.evaluate((b) => window.__dididezaHostBridge !== b, before), true);
    });
    await withPage(chat('/', { host: 'http://localhost:28789' }), async (l) => {
      await l.page.waitForTimeout(400);
      assert.equal(await l.page.evaluate(() => window.__dididezaHostBridge.isChatPage()), false);
      assert.equal(await l.page.locator('#__qv-back-overlay, #didideza-chat-voice-btn').count(), 0);
    });
  });
});

test('a voice button made before the body exists stays the only one', async () => {
  await withPage(chat('/slow'), async (c) => {
    const p = c.page;
    await p.waitForFunction(() => window.__slowRan === true && document.body);
    await p.waitForTimeout(400);
    assert.equal(await p.locator('#didideza-chat-voice-btn').count(), 1);
    // It was made while only the root element existed.
    assert.equal(await p.evaluate(() => document.getElementById('didideza-chat-voice-btn').parentElement.tagName), 'HTML');
    assert.equal(await p.locator('#__qv-back-overlay').count(), 1);
  });
});

describe('command calls', () => {
  test('invokeModule derives the module id and closeOverlay sends an empty object', async () => {
    await withPage(chat('/', { table: { qv_module_call: { ok: { text: '' } }, qv_close_overlay: { ok: null } } }), async (c) => {
      await c.page.evaluate(async () => {
        await window.__dididezaHostBridge.invokeModule('qv_voice_transcribe');
        await window.__dididezaHostBridge.invokeModule('plain', { a: 1 });
        await window.__dididezaHostBridge.closeOverlay();
      });
      assert.deepEqual((await c.calls('qv_module_call')).map((x) => x.args), [
        { id: 'voice', command: 'qv_voice_transcribe', params: {} },
        { id: '', command: 'plain', params: { a: 1 } },
      ]);
      assert.deepEqual((await c.calls('qv_close_overlay')).map((x) => x.args), [{}]);
    });
  });

  // A command that answered with an error must not run a second time by the other path.
  const cases = [
    { name: 'a command error is passed on after one call', answer: { err: 'install failed: disk full' }, paths: ['high'], result: 'rejected: install failed: disk full' },
    { name: 'a transport failure is retried by the low-level path', answer: [{ broken: 'bridge went away' }, { ok: 'done' }], paths: ['high', 'low'], result: 'resolved: done' },
    { name: 'when both paths break the last error is passed on', answer: [{ broken: 'first' }, { broken: 'second' }], paths: ['high', 'low'], result: 'rejected: second' },
  ];
  for (const c of cases) {
    test(c.name, async () => {
      await withPage(chat('/none', { table: { qv_install_module: c.answer }, fake: { highLevel: true } }), async (app) => {
        const result = await app.page.evaluate(() =>
          window.__dididezaHostBridge.invoke('qv_install_module', { moduleId: 'x' }).then(
            (v) => `resolved: ${v}`,
            (e) => `rejected: ${e && e.message ? e.message : e}`,
          ),
        );
        assert.equal(result, c.result);
        assert.deepEqual((await app.calls('qv_install_module')).map((x) => x.path), c.paths);
      });
    });
  }

  test('with only the low-level path a rejection is passed on after one call', async () => {
    await withPage(chat('/none', { table: { qv_install_module: { broken: 'gone' } } }), async (app) => {
      const r = await app.page.evaluate(() => window.__dididezaHostBridge.invoke('qv_install_module', {}).catch((e) => e.message));
      assert.equal(r, 'gone');
      assert.equal((await app.calls('qv_install_module')).length, 1);
    });
  });
});

describe('dashboard pill', () => {
  const cases = [
    { name: 'success', answer: { ok: null }, high: false, toast: '[qv-bridge] OK via __QV_BRIDGE__.invoke', kind: 'rgb(93, 212, 157)', calls: 1 },
    { name: 'transport failure falls back', answer: [{ broken: 'x' }, { ok: null }], high: true, toast: '[qv-bridge] OK via fallback __QV_BRIDGE__.invoke', kind: 'rgb(93, 212, 157)', calls: 2 },
    { name: 'a command error is shown, not retried', answer: { err: 'Quorvane main window not found; cannot return to dashboard.' }, high: true,
      toast: '[qv-bridge] ALL invoke paths failed.\nFirst error: Quorvane main window not found; cannot return to dashboard.', kind: 'rgb(255, 107, 107)', calls: 1 },
  ];
  for (const c of cases) {
    test(c.name, async () => {
      await withPage(chat('/', { table: { didideza_back_to_dashboard: c.answer }, fake: { highLevel: c.high } }), async (app) => {
        const p = app.page;
        await p.waitForSelector('#__qv-back-overlay');
        await p.click('#__qv-back-overlay');
        await p.waitForFunction((t) => document.getElementById('__qv-bridge-toast')?.textContent === t, c.toast);
        const t = await toast(app);
        assert.equal(t.color, c.kind);
        const calls = await app.calls('didideza_back_to_dashboard');
        assert.equal(calls.length, c.calls);
        assert.deepEqual(calls[0].args, {});
      });
    });
  }

  test('without any call function the click shows the four-line diagnostic', async () => {
    await withPage(chat('/', { fake: { noBridge: true, bareApi: true } }), async (app) => {
      const p = app.page;
      await p.waitForSelector('#__qv-back-overlay');
      await p.click('#__qv-back-overlay');
      const t = await toast(app);
      assert.deepEqual(t.text.split('\n').slice(1), ['__QV__ = object', '__QV_BRIDGE__ = undefined', 'host = 127.0.0.1:28789']);
      assert.match(t.text, /^\[qv-bridge\] /);
    });
  });
});

describe('voice button', () => {
  const T61 = 'a'.repeat(61);
  const cases = [
    { name: 'appends to a field holding a word', path: '/hello', text: T61, value: `hello ${T61}`, toast: `🎙 Transcript: ${'a'.repeat(57)}...` },
    { name: 'adds no second space', path: '/hello-space', text: 'there', value: 'hello there', toast: '🎙 Transcript: there' },
    { name: 'fills an empty field', path: '/', text: 'hi', value: 'hi', toast: '🎙 Transcript: hi' },
    { name: 'writes into an editable element', path: '/editable', text: 'you', value: 'hi you', toast: '🎙 Transcript: you' },
    { name: 'copies when there is no input', path: '/none', text: 'b'.repeat(90), value: null, toast: `🎙 Transcript copied to clipboard:\n${'b'.repeat(80)}` },
  ];
  for (const c of cases) {
    test(c.name, async () => {
      await withPage(chat(c.path, { table: { qv_module_list: { ok: [{ id: 'voice' }] }, qv_module_call: { ok: { text: c.text } } } }), async (app) => {
        const p = app.page;
        await p.waitForSelector('#didideza-chat-voice-btn[data-module-voice-installed="true"]');
        assert.equal(await p.getAttribute('#didideza-chat-voice-btn', 'title'), 'Voice input (click to record)');
        await p.click('#didideza-chat-voice-btn');
        await p.waitForFunction((t) => document.getElementById('__qv-bridge-toast')?.textContent === t, c.toast);
        if (c.value !== null) {
          const v = await p.evaluate(() => {
            const el = document.querySelector('#chat-input, [contenteditable]');
            return el.value ?? el.innerText;
          });
          assert.equal(v, c.value);
        }
        assert.deepEqual((await app.calls('qv_module_call')).map((x) => x.args), [
          { id: 'voice', command: 'qv_voice_transcribe', params: { seconds: 30, vad_enabled: true, silence_ms: 1500 } },
        ]);
        assert.equal(await p.evaluate(() => document.getElementById('didideza-chat-voice-btn').style.transform), 'scale(1)');
      });
    });
  }

  const outcomes = [
    { name: 'module error member', answer: { ok: { text: '', error: 'mic busy' } }, toast: 'Voice error: mic busy' },
    { name: 'no speech', answer: { ok: { text: '' } }, toast: '🎙 No speech detected' },
    { name: 'rejected call', answer: { err: "module 'qv_voice_transcribe' is not installed" }, toast: "Voice failed: module 'qv_voice_transcribe' is not installed" },
  ];
  for (const c of outcomes) {
    test(`outcome: ${c.name}`, async () => {
      await withPage(chat('/', { table: { qv_module_list: { ok: [{ id: 'voice' }] }, qv_module_call: c.answer } }), async (app) => {
        await app.page.waitForSelector('#didideza-chat-voice-btn[data-module-voice-installed="true"]');
        await app.page.click('#didideza-chat-voice-btn');
        await app.page.waitForFunction((t) => document.getElementById('__qv-bridge-toast')?.textContent === t, c.toast);
      });
    });
  }

  test('module events update the map, re-dispatch, and ignore payloads without id', async () => {
    await withPage(chat('/none'), async (app) => {
      const p = app.page;
      await p.waitForSelector('#didideza-chat-voice-btn');
      const seen = await p.evaluate(async () => {
        const got = [];
        window.addEventListener('qv:module-installed', (e) => got.push(['in', e.detail.id]));
        window.addEventListener('qv:module-uninstalled', (e) => got.push(['out', e.detail.id]));
        window.__fake.fire('qv:module-installed', { name: 'no id' });
        window.__fake.fire('qv:module-installed', null);
        window.__fake.fire('qv:module-installed', { id: 'voice', name: 'Voice', version: '1', hooks: [] });
        const installed = window.__dididezaHostBridge.isModuleInstalled('voice');
        const attr = document.getElementById('didideza-chat-voice-btn').getAttribute('data-module-voice-installed');
        window.__fake.fire('qv:module-uninstalled', { id: 'voice' });
        return { got, installed, attr, after: window.__dididezaHostBridge.isModuleInstalled('voice') };
      });
      assert.deepEqual(seen, { got: [['in', 'voice'], ['out', 'voice']], installed: true, attr: 'true', after: false });
      // The greyed button refuses to record.
      await p.evaluate(() => document.getElementById('didideza-chat-voice-btn').dispatchEvent(new MouseEvent('click', { bubbles: true, cancelable: true })));
      assert.equal((await toast(app)).text, 'Voice module not installed.\nOpen Settings → Modules to install.');
      assert.equal((await app.calls('qv_module_call')).length, 0);
    });
  });

  test('an error toast fades after 12 s', async () => {
    await withPage(chat('/', { table: { didideza_back_to_dashboard: { err: 'nope' } } }), async (app) => {
      const p = app.page;
      await p.clock.install();
      await p.reload();
      await p.waitForSelector('#__qv-back-overlay');
      await p.click('#__qv-back-overlay');
      await p.waitForFunction(() => document.getElementById('__qv-bridge-toast')?.textContent.startsWith('[qv-bridge] ALL'));
      await p.clock.runFor(11000);
      assert.equal((await toast(app)).opacity, '1');
      await p.clock.runFor(1500);
      assert.equal((await toast(app)).opacity, '0');
      assert.equal(await p.locator('#__qv-bridge-toast').count(), 1);
    });
  });
});
