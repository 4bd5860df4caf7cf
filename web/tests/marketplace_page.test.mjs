import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { SIGNED_IN, withPage } from './harness.mjs';

const HOSTILE = '<img src=x onerror="window.__pwned=1">';

const FULL = {
  module_id: 'data-analyzer',
  name: 'Data Analyzer',
  subtitle: 'Ask your tables',
  description: 'Charts and answers',
  publisher: 'Acme',
  version: '1.2.0',
  category: 'Data',
  rating: 3.5,
  download_count: 1200,
  icon: '📊',
  tags: ['a', 'b', 'c', 'd', 'e'],
  client_manifest: { instructions: 'Paste a CSV.\nThen ask.', tools: [{ name: 'analyze', description: 'Analyze a table' }, { name: 'chart', description: 'Draw it' }] },
};
// Every field from its fallback.
const LENIENT = { id: 'lenient', title: 'Title Only', summary: 'From summary', author: 'Ann', avg_rating: 4.4, installs: 7, categories: ['Writing', 'x'], installed_version: '3.0.0', version: '2.0.0', tags: 'not a list', client_manifest: { tools: [{ name: 'one', description: 'only' }] } };
const BARE = { id: 'bare' };
const EVIL = { module_id: 'evil"id', name: HOSTILE, description: HOSTILE, publisher: HOSTILE, subtitle: HOSTILE, icon: HOSTILE, category: HOSTILE, tags: [HOSTILE], client_manifest: { instructions: HOSTILE, tools: [{ name: HOSTILE, description: HOSTILE }] } };
const MARKED = { id: 'marked', name: 'Marked', installed: true, installed_version: '5.0.0', version: '4.0.0' };

function market(table = {}) {
  return {
    url: '/__fixture__/page.html',
    hostBridge: false,
    table: {
      qv_list_categories: { ok: [{ id: 'data', name: 'Data', count: 3 }, { slug: 'writing', name: HOSTILE }, { name: 'NameOnly', count: 0 }, {}] },
      qv_list_installed_modules: { ok: { installed: [{ id: 'lenient' }, { module_id: 'x-other' }, 'junk'] } },
      qv_list_marketplace_modules: { ok: [FULL, LENIENT, BARE, EVIL, MARKED] },
      ...table,
    },
    ready: async (app) => {
      await app.page.evaluate(() => {
        window.__back = 0;
        window.__mounted = window.qvTest.marketplacePage.mount(document.getElementById('root'), { onBackToDashboard: () => window.__back++ });
      });
      await app.page.waitForSelector('.qv-mkt-card, .qv-mkt-empty');
    },
  };
}

const card = (id) => `.qv-mkt-card[data-id="${id}"]`;
const marketArgs = async (app) => (await app.calls('qv_list_marketplace_modules')).map((c) => c.args);
const count = async (app, cmd) => (await app.calls(cmd)).length;
const toastTexts = (page) => page.$$eval('.qv-toast', (l) => l.map((t) => [t.className.replace('qv-toast ', ''), t.querySelector('.qv-toast-message').textContent]));

describe('marketplace page', () => {
  test('reads categories, installed ids and entries leniently; everything outside is text', async () => {
    await withPage(market(), async (app) => {
      const { page } = app;
      const seen = await page.evaluate(() => {
        const q = (sel, root = document) => root.querySelector(sel);
        const txt = (sel, root) => (q(sel, root) ? q(sel, root).textContent : null);
        const cardOf = (id) => {
          const c = [...document.querySelectorAll('.qv-mkt-card')].find((x) => x.dataset.id === id);
          return {
            cls: c.className,
            expanded: c.dataset.expanded,
            hidden: q('.qv-mkt-card-body', c).hidden,
            icon: q('.qv-mkt-icon', c).textContent,
            name: txt('.qv-mkt-name', c),
            subtitle: txt('.qv-mkt-subtitle', c),
            desc: txt('.qv-mkt-desc', c),
            tools: txt('.qv-mkt-toolcount', c),
            by: txt('.qv-mkt-by', c),
            category: txt('.qv-mkt-category', c),
            rating: q('.qv-mkt-rating', c) ? [q('.qv-mkt-rating', c).textContent, q('.qv-mkt-rating', c).title] : null,
            installs: txt('.qv-mkt-installs', c),
            tags: [...c.querySelectorAll('.qv-mkt-tag')].map((t) => t.textContent),
            toolRows: [...c.querySelectorAll('.qv-mkt-tool')].map((t) => [txt('.qv-mkt-tool-name', t), txt('.qv-mkt-tool-desc', t)]),
            howTo: txt('.qv-mkt-howto summary', c),
            instructions: txt('.qv-mkt-instructions', c),
            action: [txt('.qv-mkt-action', c), q('.qv-mkt-action', c).dataset.action],
          };
        };
        return {
          header: [txt('.qv-page-header .qv-back-btn'), txt('.qv-page-header h1'), txt('.qv-page-sub')],
          notice: !!q('#qv-mkt-notice'),
          cats: [...document.querySelectorAll('.qv-mkt-cat')].map((b) => [b.dataset.category, txt('.qv-mkt-cat-name', b), txt('.qv-mkt-cat-count', b), b.classList.contains('active')]),
          sorts: [...document.querySelectorAll('.qv-mkt-sort')].map((b) => [b.dataset.sort, b.textContent, b.classList.contains('active')]),
          sortLabel: txt('.qv-mkt-sort-label'),
          order: [...document.querySelectorAll('.qv-mkt-card')].map((c) => c.dataset.id),
          full: cardOf('data-analyzer'),
          lenient: cardOf('lenient'),
          bare: cardOf('bare'),
          evil: cardOf('evil"id'),
          marked: cardOf('marked'),
          injected: document.querySelectorAll('#root img').length,
          pwned: window.__pwned === 1,
        };
      });
      assert.deepEqual(seen.header, ['← Back', 'Marketplace', 'Browse and install modules from the VORA catalog.']);
      assert.equal(seen.notice, false);
      assert.deepEqual(seen.cats, [['', 'All', null, true], ['data', 'Data', '3', false], ['writing', HOSTILE, null, false], ['NameOnly', 'NameOnly', '0', false], ['', 'Unknown', null, false]]);
      assert.deepEqual(seen.sorts, [['top_rated', 'Top Rated', true], ['recent', 'Recently Added', false], ['alphabetical', 'A → Z', false]]);
      assert.equal(seen.sortLabel, 'Sort:');
      assert.deepEqual(seen.order, ['data-analyzer', 'lenient', 'bare', 'evil"id', 'marked']);
      assert.deepEqual(seen.full, {
        cls: 'modules-card modules-card-available qv-mkt-card qv-tool-card', expanded: 'false', hidden: true, icon: '📊', name: 'Data Analyzer',
        subtitle: 'Ask your tables', desc: 'Charts and answers', tools: '2 tools', by: 'by Acme · v1.2.0', category: 'Data', rating: ['★★★½☆ 3.5', '3.5'],
        installs: '1200 installs', tags: ['a', 'b', 'c', 'd'], toolRows: [['analyze', 'Analyze a table'], ['chart', 'Draw it']],
        howTo: 'How to use Data Analyzer', instructions: 'Paste a CSV.\nThen ask.', action: ['Install', 'install'],
      });
      assert.deepEqual(seen.lenient, {
        ...seen.lenient, name: 'Title Only', desc: 'From summary', tools: '1 tool', by: 'by Ann · v3.0.0', category: 'Writing',
        rating: ['★★★★☆ 4.4', '4.4'], installs: '7 installs', tags: [], howTo: null, action: ['Installed ✓', 'uninstall'],
      });
      assert.deepEqual(seen.bare, {
        ...seen.bare, icon: '🧩', name: 'bare', subtitle: null, desc: '', tools: '0 tools', by: 'by Unknown', category: null, rating: null,
        installs: null, tags: [], toolRows: [], howTo: null, instructions: null, action: ['Install', 'install'],
      });
      assert.equal(seen.evil.name, HOSTILE);
      assert.equal(seen.evil.icon, HOSTILE);
      assert.equal(seen.evil.instructions, HOSTILE);
      assert.deepEqual(seen.evil.toolRows, [[HOSTILE, HOSTILE]]);
      assert.equal(seen.evil.by, `by ${HOSTILE}`);
      assert.deepEqual(seen.marked.action, ['Installed ✓', 'uninstall']);
      assert.equal(seen.marked.by, 'by Unknown · v5.0.0');
      assert.equal(seen.injected, 0);
      assert.equal(seen.pwned, false);
      assert.deepEqual(await marketArgs(app), [{ category: null, sort: 'top_rated' }]);
      assert.deepEqual((await app.calls('qv_list_categories')).map((c) => c.args), [{}]);

      // The head toggles the body; Back calls the prop.
      await page.click(`${card('data-analyzer')} .qv-mkt-card-head`);
      assert.deepEqual(await page.$eval(card('data-analyzer'), (c) => [c.dataset.expanded, c.querySelector('.qv-mkt-card-body').hidden]), ['true', false]);
      assert.equal(await page.isVisible(`${card('data-analyzer')} .qv-mkt-action`), true);
      await page.click(`${card('data-analyzer')} .qv-mkt-card-head`);
      assert.deepEqual(await page.$eval(card('data-analyzer'), (c) => [c.dataset.expanded, c.querySelector('.qv-mkt-card-body').hidden]), ['false', true]);
      await page.click('.qv-back-btn');
      assert.equal(await page.evaluate(() => window.__back), 1);
      assert.deepEqual(app.errors, []);
    });
  });

  test('stars for ratings in and out of range; icons as images only from https: or data:image', async () => {
    await withPage(market({ qv_list_marketplace_modules: { ok: [] } }), async (app) => {
      const out = await app.page.evaluate(() => {
        const t = window.qvTest;
        const icon = (v) => t.readEntry({ id: 'x', icon: v }, new Set()).icon;
        return {
          stars: [0, 0.4, 0.5, 3.5, 4.4, 5, 7, -1, 'x'].map((r) => t.stars(r)),
          image: ['https://cdn.example/i.png', 'data:image/png;base64,AA==', 'DATA:IMAGE/svg+xml,<svg/>', 'http://cdn.example/i.png', 'javascript:alert(1)', 'data:text/html,<b>', ' https://x/y', 5, null].map((v) => t.safeImageUrl(v)),
          iconRead: [icon(''), icon(7)],
        };
      });
      assert.deepEqual(out.stars, ['☆☆☆☆☆', '☆☆☆☆☆', '½☆☆☆☆', '★★★½☆', '★★★★☆', '★★★★★', '★★★★★', '☆☆☆☆☆', '☆☆☆☆☆']);
      assert.deepEqual(out.image, ['https://cdn.example/i.png', 'data:image/png;base64,AA==', 'DATA:IMAGE/svg+xml,<svg/>', null, null, null, 'https://x/y', null, null]);
      assert.deepEqual(out.iconRead, ['🧩', '7']);
    });
    const icons = [
      { id: 'img', icon: 'data:image/gif;base64,R0lGODlhAQABAIAAAAAAAP///yH5BAEAAAAALAAAAAABAAEAAAIBRAA7' },
      { id: 'js', icon: 'javascript:window.__pwned=1' },
      { id: 'plain', icon: 'http://tracker.example/p.gif' },
      // Allowed, but the page's policy blocks remote images: the emoji stands in.
      { id: 'remote', icon: 'https://cdn.example/i.png' },
    ];
    await withPage(market({ qv_list_marketplace_modules: { ok: icons } }), async (app) => {
      const seen = await app.page.$$eval('.qv-mkt-icon', (l) => l.map((e) => {
        const img = e.querySelector('img');
        return img ? ['img', img.getAttribute('src')] : ['text', e.textContent];
      }));
      assert.deepEqual(seen.slice(0, 3), [['img', 'data:image/gif;base64,R0lGODlhAQABAIAAAAAAAP///yH5BAEAAAAALAAAAAABAAEAAAIBRAA7'], ['text', '🧩'], ['text', '🧩']]);
      await app.page.waitForFunction(() => !document.querySelector('.qv-mkt-card[data-id="remote"] img'));
      assert.equal(await app.page.textContent('.qv-mkt-card[data-id="remote"] .qv-mkt-icon'), '🧩');
      assert.equal(await app.page.$$eval('.qv-mkt-card[data-id="img"] img', (l) => l.length), 1);
    });
  });

  test('category and sort buttons reload with the right skips; the newest answer wins', async () => {
    const table = {
      qv_list_marketplace_modules: [
        { ok: [FULL] },
        { ok: [BARE], delay: 400 }, // Data, slow
        { ok: [LENIENT] }, // All, fast: newer than the slow one
        { ok: [MARKED] }, // sort
      ],
    };
    await withPage(market(table), async (app) => {
      const { page } = app;
      await page.click('.qv-mkt-cat[data-category="data"]');
      await page.waitForSelector('.qv-mkt-loading');
      await page.click('.qv-mkt-cat[data-category=""]');
      await page.waitForSelector(card('lenient'));
      await page.waitForTimeout(600);
      assert.deepEqual(await page.$$eval('.qv-mkt-card', (l) => l.map((c) => c.dataset.id)), ['lenient']);
      assert.deepEqual(await page.$$eval('.qv-mkt-cat.active', (l) => l.map((c) => c.dataset.category)), ['']);
      await page.click('.qv-mkt-sort[data-sort="alphabetical"]');
      await page.waitForSelector(card('marked'));
      assert.deepEqual(await page.$$eval('.qv-mkt-sort.active', (l) => l.map((c) => c.dataset.sort)), ['alphabetical']);
      assert.deepEqual(await marketArgs(app), [
        { category: null, sort: 'top_rated' },
        { category: 'data', sort: 'top_rated' },
        { category: null, sort: 'top_rated' },
        { category: null, sort: 'alphabetical' },
      ]);
      // Categories once; installed ids again for category changes but not for the sort.
      assert.equal(await count(app, 'qv_list_categories'), 1);
      assert.equal(await count(app, 'qv_list_installed_modules'), 3);
      // The categories are kept across the reloads.
      assert.equal(await page.$$eval('.qv-mkt-cat', (l) => l.length), 5);
    });
  });

  test('the shipped-catalogue notice: shown, dismissed, and back after a sort change', async () => {
    const bundled = { ok: { modules: [BARE], source: 'bundled', message: 'Showing bundled catalog — VORA marketplace is offline.', auth_degraded: true } };
    const table = { qv_list_marketplace_modules: [bundled, bundled, { ok: { items: [FULL], source: 'cloud', message: 'ignored' } }] };
    await withPage(market(table), async (app) => {
      const { page } = app;
      const notice = () => page.$eval('#qv-mkt-notice', (n) => [n.getAttribute('role'), n.querySelector('span').textContent, n.querySelector('button').getAttribute('aria-label'), n.querySelector('button').textContent]);
      assert.deepEqual(await notice(), ['status', '⚠️ Showing bundled catalog — VORA marketplace is offline.', 'Dismiss', '×']);
      await page.click('#qv-mkt-notice button');
      assert.equal(await page.$('#qv-mkt-notice'), null);
      await page.click('.qv-mkt-sort[data-sort="recent"]');
      await page.waitForSelector('#qv-mkt-notice');
      await page.click('.qv-mkt-sort[data-sort="alphabetical"]');
      await page.waitForSelector(card('data-analyzer'));
      assert.equal(await page.$('#qv-mkt-notice'), null);
    });
  });

  test('install and uninstall: one at a time, progress on the button, toasts, no reload', async () => {
    const table = {
      qv_install_module: [{ ok: { ok: true }, delay: 600 }, { err: 'Module downloads are temporarily unavailable — <b>offline</b>' }],
      qv_uninstall_module: [{ ok: {} }, { ok: {} }],
    };
    await withPage(market(table), async (app) => {
      const { page } = app;
      await page.click(`${card('data-analyzer')} .qv-mkt-card-head`);
      await page.click(`${card('data-analyzer')} .qv-mkt-action`);
      assert.deepEqual(await page.$eval(`${card('data-analyzer')} .qv-mkt-action`, (b) => [b.textContent, b.disabled]), ['Installing…', true]);
      // Busy: a second install is ignored.
      await page.evaluate(() => document.querySelector('.qv-mkt-card[data-id="bare"] .qv-mkt-action').click());
      await page.waitForSelector('.qv-toast-success');
      assert.deepEqual(await toastTexts(page), [['qv-toast-success', 'Installed data-analyzer.']]);
      assert.deepEqual(await page.$eval(`${card('data-analyzer')} .qv-mkt-action`, (b) => [b.textContent, b.dataset.action]), ['Installed ✓', 'uninstall']);
      assert.deepEqual((await app.calls('qv_install_module')).map((c) => c.args), [{ moduleId: 'data-analyzer' }]);

      // Failure: the command's text in a toast, the button as it was.
      await page.evaluate(() => document.querySelector('.qv-mkt-card[data-id="bare"] .qv-mkt-action').click());
      await page.waitForSelector('.qv-toast-error');
      assert.equal(await page.$eval('.qv-toast-error .qv-toast-message', (m) => m.textContent), 'Install failed: Module downloads are temporarily unavailable — <b>offline</b>');
      assert.equal(await page.$('.qv-toast-error b'), null);
      assert.deepEqual(await page.$eval(`${card('bare')} .qv-mkt-action`, (b) => [b.textContent, b.disabled]), ['Install', false]);

      // Uninstall the installed one, and the one the catalogue itself marks installed.
      await page.evaluate(() => document.querySelector('.qv-mkt-card[data-id="data-analyzer"] .qv-mkt-action').click());
      await page.waitForFunction(() => document.querySelector('.qv-mkt-card[data-id="data-analyzer"] .qv-mkt-action').textContent === 'Install');
      await page.evaluate(() => document.querySelector('.qv-mkt-card[data-id="marked"] .qv-mkt-action').click());
      await page.waitForFunction(() => [...document.querySelectorAll('.qv-toast-message')].some((m) => m.textContent === 'Uninstalled marked.'));
      assert.equal(await page.$eval(`${card('marked')} .qv-mkt-action`, (b) => b.textContent), 'Installed ✓');
      assert.deepEqual((await app.calls('qv_uninstall_module')).map((c) => c.args), [{ moduleId: 'data-analyzer' }, { moduleId: 'marked' }]);
      assert.equal(await count(app, 'qv_list_marketplace_modules'), 1);
    });
  });

  test('failed lists: categories and installed ids degrade quietly, the module list shows a toast and the empty state', async () => {
    const table = {
      qv_list_categories: { err: '/v1/categories: HTTP 500: x' },
      qv_list_installed_modules: { err: 'not logged in' },
      qv_list_marketplace_modules: { err: '/v1/marketplace/modules: HTTP 502: <i>bad gateway</i>' },
    };
    await withPage(market(table), async (app) => {
      const { page } = app;
      const seen = await page.evaluate(() => ({
        empty: [...document.querySelectorAll('.qv-mkt-empty > *')].map((e) => e.textContent),
        cats: [...document.querySelectorAll('.qv-mkt-cat')].map((b) => b.textContent),
      }));
      assert.deepEqual(seen.empty, ['🪹', 'No modules match your selection.', 'Try a different category or sort.']);
      assert.deepEqual(seen.cats, ['All']);
      await page.waitForSelector('.qv-toast-error');
      assert.deepEqual(await toastTexts(page), [['qv-toast-error', 'Marketplace load failed: /v1/marketplace/modules: HTTP 502: <i>bad gateway</i>']]);
    });
  });

  test('after unmount a late answer draws nothing and clicks no longer reach the page', async () => {
    await withPage(market({ qv_list_marketplace_modules: [{ ok: [FULL] }, { ok: [BARE], delay: 300 }] }), async (app) => {
      const { page } = app;
      const out = await page.evaluate(async () => {
        document.querySelector('.qv-mkt-sort[data-sort="recent"]').click();
        window.qvTest.marketplacePage.unmount();
        const root = document.getElementById('root');
        const before = root.innerHTML;
        await new Promise((r) => setTimeout(r, 500));
        const same = root.innerHTML === before;
        document.querySelector('.qv-back-btn').click();
        return { same, back: window.__back };
      });
      assert.deepEqual(out, { same: true, back: 0 });
    });
  });

  test('the built app registers both pages: the dashboard opens the marketplace', async () => {
    const table = { ...SIGNED_IN, qv_list_categories: { ok: { categories: [{ id: 'ai', name: 'AI', count: 1 }] } }, qv_list_marketplace_modules: { ok: { modules: [FULL] } } };
    await withPage({ table, ready: (app) => app.page.waitForSelector('.qv-greeting') }, async (app) => {
      const { page } = app;
      await page.click('.qv-tool-add');
      await page.waitForSelector('.qv-mkt-page .qv-mkt-card');
      assert.deepEqual(await page.$$eval('.qv-mkt-cat', (l) => l.map((b) => b.dataset.category)), ['', 'ai']);
      await page.click('.qv-back-btn');
      await page.waitForSelector('.qv-greeting');
    });
  });
});
