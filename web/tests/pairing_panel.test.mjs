import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { withPage } from './harness.mjs';

const HOSTILE = '<img src=x onerror="window.__pwned=1">';
const REGISTERED = { registered: true, instance_id: '01234567-89ab-4def-8123-456789abcdef', active_session_count: 2, paired_device_count: 1, drop_folder: '' };
const UNREGISTERED = { registered: false, instance_id: '', active_session_count: 0, paired_device_count: 0, drop_folder: '' };

// The panel mounted into a settings-like host's pairing slot, with the recording fake bridge;
// ready once the first card has drawn. The page's clock is ours, so the 5 s poll runs on demand.
function panel(table) {
  return {
    url: '/__fixture__/page.html',
    hostBridge: false,
    table,
    prepare: (context) => context.clock.install(),
    ready: async (app) => {
      await app.page.evaluate(() => {
        const slot = document.createElement('div');
        slot.id = 'mobile-pairing-slot';
        document.getElementById('root').append(slot);
        window.qvTest.mountPairingPanel(slot);
      });
      await app.page.waitForSelector('#mobile-pairing-slot .pairing-card');
    },
  };
}

const text = (app, sel) => app.page.$eval(sel, (e) => e.textContent);
const poll = async (app) => {
  await app.page.clock.runFor(5000);
  await app.page.waitForTimeout(50);
};

describe('mobile pairing panel', () => {
  test('an unregistered desktop offers only registration, which registers and redraws', async () => {
    await withPage(panel({
      qv_get_pairing_status: [{ ok: UNREGISTERED }, { ok: REGISTERED }],
      qv_register_desktop_self: { ok: { instance_id: REGISTERED.instance_id } },
      qv_paired_devices: { ok: [] },
    }), async (app) => {
      assert.equal(await text(app, '.pairing-card h3'), 'Not yet registered');
      assert.equal((await app.calls('qv_paired_devices')).length, 0);
      await app.page.click('#pairing-register');
      await app.page.waitForSelector('#pairing-unregister', { state: 'attached' });
      assert.deepEqual((await app.calls('qv_register_desktop_self')).map((c) => c.args), [{ frontendFingerprint: '' }]);
      assert.match(await text(app, '.qv-toast-success'), /Registered\. Open the mobile app on the same account to pair\./);
      assert.match(await text(app, '.pairing-card'), /No phones paired yet\./);
    });
  });

  test('phone cards: names as text, counts, fingerprints and times', async () => {
    const phones = [
      { device_id: 'd-1', device_name: HOSTILE, phone_pubkey_b64: '', paired_at_unix: 1700000000, last_seen_at_unix: null },
      { device_id: 'd-2', device_name: '', phone_pubkey_b64: '***', paired_at_unix: 0, last_seen_at_unix: 1700000000 },
    ];
    const { paired_device_count, ...noCount } = REGISTERED;
    await withPage(panel({ qv_get_pairing_status: { ok: noCount }, qv_paired_devices: { ok: phones } }), async (app) => {
      await app.page.waitForFunction(() => document.querySelector('[data-device-id="d-1"] code')?.textContent !== '…');
      const seen = await app.page.evaluate(() => ({
        rows: [...document.querySelectorAll('.pairing-row')].map((r) => r.textContent),
        names: [...document.querySelectorAll('.pairing-phone-name')].map((e) => e.textContent),
        fps: [...document.querySelectorAll('.pairing-phone-fp code')].map((e) => e.textContent),
        times: [...document.querySelectorAll('.pairing-phone-times')].map((e) => e.textContent),
        pwned: window.__pwned === 1,
      }));
      assert.deepEqual(seen.rows, [`Instance${REGISTERED.instance_id}`, 'Active sessions2', 'Paired phones2']);
      assert.deepEqual(seen.names, [HOSTILE, '(unnamed)']);
      assert.deepEqual(seen.fps, ['e3b0-c442-98fc', '(invalid)']); // SHA-256 of no bytes
      assert.match(seen.times[0], /^paired Nov 1[45], 2023, \d\d:\d\d [AP]M · last seen —$/);
      assert.equal(seen.pwned, false);
    });
  });

  test('the 5 s refresh keeps a typed drop folder and a shown QR code; unmount stops it', async () => {
    await withPage(panel({ qv_get_pairing_status: { ok: REGISTERED }, qv_paired_devices: { ok: [] } }), async (app) => {
      await app.page.evaluate(() => { document.querySelector('.pairing-advanced').open = true; });
      await app.page.fill('#pairing-folder-input', '/home/me/Drop');
      await app.page.click('#pairing-show-qr');
      await app.page.waitForSelector('#pairing-qr-host img');
      assert.equal(await text(app, '#pairing-show-qr'), 'Hide QR');
      const before = (await app.calls('qv_get_pairing_status')).length;
      await poll(app);
      assert.ok((await app.calls('qv_get_pairing_status')).length > before);
      const kept = await app.page.evaluate(() => ({
        folder: document.querySelector('#pairing-folder-input').value,
        shown: document.querySelector('#pairing-qr-host').getAttribute('data-shown'),
        img: document.querySelector('#pairing-qr-host img')?.getAttribute('alt'),
        src: document.querySelector('#pairing-qr-host img')?.getAttribute('src').slice(0, 22),
        button: document.querySelector('#pairing-show-qr').textContent,
      }));
      assert.deepEqual(kept, { folder: '/home/me/Drop', shown: '1', img: 'Pairing QR code', src: 'data:image/png;base64,', button: 'Hide QR' });
      // A second press removes the code.
      await app.page.click('#pairing-show-qr');
      assert.equal(await app.page.$eval('#pairing-qr-host', (h) => h.childElementCount), 0);
      assert.equal(await text(app, '#pairing-show-qr'), 'Show pairing QR code');

      await app.page.evaluate(() => window.qvTest.unmountPairingPanel());
      const stopped = (await app.calls('qv_get_pairing_status')).length;
      await poll(app);
      await poll(app);
      assert.equal((await app.calls('qv_get_pairing_status')).length, stopped);
    });
  });

  test('drop folder save, revoke and unregister report through notifications', async () => {
    const phones = [{ device_id: 'aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee', device_name: 'Pixel', phone_pubkey_b64: 'AAAA', paired_at_unix: 1, last_seen_at_unix: 2 }];
    await withPage(panel({
      qv_get_pairing_status: { ok: REGISTERED },
      qv_paired_devices: { ok: phones },
      qv_set_drop_folder: { ok: '/srv/drop' },
      qv_revoke_device: [{ err: 'VORA request failed: DELETE x -> HTTP 500: boom' }, { ok: null }],
      qv_unregister_desktop: { ok: null },
    }), async (app) => {
      await app.page.fill('#pairing-folder-input', '  /srv/drop  ');
      await app.page.click('#pairing-folder-save');
      await app.page.waitForSelector('.qv-toast-success');
      assert.deepEqual((await app.calls('qv_set_drop_folder')).map((c) => c.args), [{ folder: '/srv/drop' }]);
      assert.equal(await app.page.$eval('#pairing-folder-input', (i) => i.value), '/srv/drop');

      await app.page.click('[data-action="revoke"]');
      await app.page.waitForSelector('.qv-toast-error');
      assert.match(await text(app, '.qv-toast-error'), /^Could not revoke phone: VORA request failed/);
      assert.equal(await text(app, '[data-action="revoke"]'), 'Revoke');
      await app.page.click('[data-action="revoke"]');
      await app.page.waitForFunction(() => [...document.querySelectorAll('.qv-toast-success')].some((t) => t.textContent.includes('Phone revoked')));
      assert.deepEqual((await app.calls('qv_revoke_device')).map((c) => c.args), [
        { deviceId: phones[0].device_id }, { deviceId: phones[0].device_id }]);

      app.page.once('dialog', (d) => d.accept());
      await app.page.evaluate(() => { document.querySelector('.pairing-advanced').open = true; });
      await app.page.click('#pairing-unregister');
      await app.page.waitForFunction(() => [...document.querySelectorAll('.qv-toast-success')].some((t) => t.textContent.includes('Unregistered')));
      assert.equal((await app.calls('qv_unregister_desktop')).length, 1);
    });
  });

  test('a failing status call draws the error card with a working Retry', async () => {
    await withPage(panel({
      qv_get_pairing_status: [{ err: 'state not managed' }, { ok: UNREGISTERED }],
    }), async (app) => {
      assert.equal(await text(app, '.settings-error strong'), 'Could not load mobile pairing.');
      assert.equal(await text(app, '.settings-error .muted'), 'state not managed');
      await app.page.click('#pairing-retry');
      await app.page.waitForSelector('#pairing-register');
    });
  });
});
