import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { firstViewAssets, SIGNED_IN, withPage } from './harness.mjs';

const TABLE = {
  ...SIGNED_IN,
  qv_terminal_start: { ok: 'abcdef0123456789abcdef01' },
  qv_terminal_poll: { ok: { alive: true, exit_info: null, chunks: [] } },
  qv_terminal_kill: { ok: null },
  qv_terminal_write: { ok: null },
  prose_examples: { ok: [] },
  qv_get_pairing_status: { hang: true },
  qv_paired_devices: { hang: true },
  qv_calendar_list_calendars: { hang: true },
  qv_calendar_list_categories: { hang: true },
  qv_calendar_list_events: { hang: true },
  qv_agent_task_list: { hang: true },
};

// The signed-in app with every request for an asset file recorded, in order, by file name.
function app(fetched) {
  return {
    table: TABLE,
    prepare: (context) =>
      context.on('request', (r) => {
        const m = /\/assets\/([^/?#]+)/.exec(new URL(r.url()).pathname);
        if (m) fetched.push(m[1]);
      }),
    ready: (a) => a.page.waitForSelector('.qv-greeting'),
  };
}

const settle = (a) => a.page.evaluate(() => new Promise((ok) => setTimeout(ok, 200)));
const sorted = (list) => [...list].sort();
const hasXtermRules = (a) =>
  a.page.evaluate(() => [...document.styleSheets].some((s) => [...s.cssRules].some((r) => r.selectorText === '.xterm .xterm-helpers')));

describe('page loading', () => {
  test('the first view loads alone; a page loads its script and sheet when first opened, never again', async () => {
    const fetched = [];
    await withPage(app(fetched), async (a) => {
      await settle(a);
      const first = firstViewAssets();
      assert.deepEqual(sorted(fetched), sorted(first), 'only what index.html names, each once');
      assert.ok(first.some((n) => /^index-.*\.css$/.test(n)));
      assert.ok(!first.some((n) => /^(terminal|calendar|settings|pairing_panel)-/.test(n)));
      // The terminal emulator's own rules are not part of the first view.
      assert.equal(await hasXtermRules(a), false);
      const opened = [];
      for (const round of [1, 2]) {
        const before = fetched.length;
        await a.page.click('[data-action="launch-terminal"]');
        await a.page.waitForSelector('#terminal-output .xterm-rows', { state: 'attached' });
        await settle(a);
        opened.push(fetched.slice(before));
        await a.page.click('#terminal-back');
        await a.page.waitForSelector('.qv-greeting');
        if (round === 1) {
          const [js, css] = [opened[0].filter((n) => /^terminal-.*\.js$/.test(n)), opened[0].filter((n) => /^terminal-.*\.css$/.test(n))];
          assert.equal(js.length, 1, `terminal script once: ${opened[0]}`);
          assert.equal(css.length, 1, `terminal sheet once: ${opened[0]}`);
          assert.ok(!opened[0].some((n) => first.includes(n)), 'nothing of the first view again');
          assert.ok(!opened[0].some((n) => /^(calendar|settings|pairing_panel)-/.test(n)), `only the terminal's: ${opened[0]}`);
          assert.equal(await hasXtermRules(a), true);
        }
      }
      assert.deepEqual(opened[1], [], 'the second opening fetches nothing');

      // A section of styles.css under its page's marker comes with that page.
      let before = fetched.length;
      await a.page.click('[data-action="launch-calendar"]');
      await a.page.waitForSelector('.qv-cal-body');
      await settle(a);
      const calendar = fetched.slice(before);
      assert.deepEqual(calendar.filter((n) => /^calendar-/.test(n)).map((n) => n.split('.').pop()).sort(), ['css', 'js'], `${calendar}`);
      assert.equal(await a.page.evaluate(() => getComputedStyle(document.querySelector('.qv-cal-toolbar')).display), 'flex');

      // A panel loads with its own module when the page that shows it draws.
      before = fetched.length;
      await a.page.keyboard.press('Control+k');
      await a.page.fill('#cmd-k-input', 'settings');
      await a.page.keyboard.press('Enter');
      await a.page.waitForSelector('#mobile-pairing-slot .loading-slot');
      const settings = fetched.slice(before);
      assert.equal(settings.filter((n) => /^settings-.*\.js$/.test(n)).length, 1, `${settings}`);
      assert.equal(settings.filter((n) => /^pairing_panel-.*\.js$/.test(n)).length, 1, `${settings}`);
      assert.deepEqual(a.errors, []);
    });
  });
});

test('a page whose script does not arrive says so, and opens once it does', async () => {
  let refuse = true;
  const options = app([]);
  const prepare = options.prepare;
  options.prepare = async (context) => {
    prepare(context);
    await context.route(/\/assets\/calendar-[^/]*\.js$/, (route) => (refuse ? route.abort() : route.continue()));
  };
  await withPage(options, async (a) => {
    await a.page.click('[data-action="launch-calendar"]');
    await a.page.waitForFunction(() => document.getElementById('root').textContent.startsWith('This page could not be loaded'));
    refuse = false;
    await a.page.keyboard.press('Control+k');
    await a.page.fill('#cmd-k-input', 'calendar');
    await a.page.keyboard.press('Enter');
    await a.page.waitForSelector('.qv-cal-body');
  });
});
