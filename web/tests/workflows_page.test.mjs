import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { withPage } from './harness.mjs';

const HOSTILE = '<img src=x onerror="window.__pwned=1">';
const SID = '11111111-2222-4333-8444-555555555555';
const EXAMPLES = [
  { name: 'Explore Codebase', description: 'Read a folder.', kind: 'workflow', file: 'workflows/explore.prose', specialists: ['@explorer'], parallel_count: 1 },
  { name: 'Code Review', description: HOSTILE, kind: 'workflow', file: 'workflows/code-review.prose', specialists: ['@reviewer'], parallel_count: 3 },
  { name: '@explorer', description: 'Read-only.', kind: 'specialist', file: 'specialists/explorer.prose', specialists: [], parallel_count: 1 },
];
const c = (seq, data, stream = 'stdout') => ({ seq, stream, data });

function workflows(table, props = {}, before) {
  return {
    url: '/__fixture__/page.html',
    hostBridge: false,
    table: { prose_examples: { ok: EXAMPLES }, prose_run: { ok: { session_id: SID, resolved_file: '/r/x' } }, prose_kill: { ok: null }, ...table },
    ready: async (app) => {
      if (before) await app.page.evaluate(before);
      await app.page.evaluate((p) => {
        window.__back = 0;
        window.qvTest.workflowsPage.mount(document.getElementById('root'), { ...p, onBackToDashboard: () => window.__back++ });
      }, props);
      await app.page.waitForSelector('.workflows-hero, .workflows-error');
    },
  };
}

async function startRun(app, goal = 'look at src') {
  await app.page.click('.workflow-tile[data-file="workflows/code-review.prose"] .btn-primary');
  await app.page.fill('#workflow-modal-goal', goal);
  await app.page.click('.workflow-modal-run');
  await app.page.waitForSelector('.workflows-active-running, .workflows-active-finished');
}

const lines = (app) => app.page.$$eval('#workflows-active-output .workflows-active-line', (ls) => ls.map((l) => [Number(l.dataset.seq), l.className.split(' ')[1], l.textContent]));

describe('workflows page', () => {
  test('a run streams by events and polls without duplicates, and the receipt counts the shown lines', async () => {
    const polls = [
      { ok: { chunks: [c(1, 'first'), c(2, 'odd', 'stderr')], status: 'running', finished: false } },
      { ok: { chunks: [c(3, HOSTILE), c(4, 'Workflow finished.', 'system')], status: 'complete', finished: true } },
      { ok: { chunks: [], status: 'complete', finished: true } },
    ];
    await withPage(workflows({ prose_poll: polls }), async (app) => {
      assert.equal(await app.page.textContent('.workflows-hero .pill'), '2 workflows · 1 specialists');
      await app.page.click('.workflow-tile[data-file="workflows/code-review.prose"] .btn-primary');
      await app.page.click('.workflow-modal-run');
      assert.equal(await app.page.textContent('.workflow-modal-hint'), 'Tell the workflow what to look at first.');
      await app.page.fill('#workflow-modal-goal', 'look at src');
      await app.page.click('.workflow-modal-run');
      await app.page.waitForSelector('.workflows-active-running');
      await app.page.waitForFunction(() => document.querySelectorAll('.workflows-active-line').length === 2);
      await app.page.evaluate((sid) => {
        window.__fake.fire('prose:chunk', { session_id: sid, chunk: { seq: 1, stream: 'stdout', data: 'first' } });
        window.__fake.fire('prose:status', { session_id: sid, status: 'running' });
      }, SID);
      await app.page.waitForSelector('.workflows-active-finished', { timeout: 5000 });
      assert.deepEqual(await lines(app), [[1, 'stream-stdout', 'first'], [2, 'stream-stderr', 'odd'], [3, 'stream-stdout', HOSTILE], [4, 'stream-system', 'Workflow finished.']]);
      const receipt = await app.page.$eval('.workflows-active-receipt', (r) => ({ take: r.querySelector('p').textContent, rows: [...r.querySelectorAll('tr')].map((t) => t.textContent) }));
      assert.equal(receipt.take, 'Finished, but 1 line looked unusual — worth a quick look.');
      assert.deepEqual(receipt.rows, ['StatusDone', 'Output3 lines', 'Unusual1 line']);
      assert.deepEqual((await app.calls('prose_poll')).map((x) => x.args.lastSeq), [0, 2, 4]);
      const saved = await app.page.evaluate(() => JSON.parse(localStorage.getItem('qv.workflows.recipes.v1')));
      assert.equal(saved['workflows/code-review.prose'].goal, 'look at src');
      assert.equal(await app.page.evaluate(() => JSON.parse(sessionStorage.getItem('qv.workflows.active_run.v1')).status), 'complete');
      await app.page.click('.workflows-active-done');
      assert.equal(await app.page.evaluate(() => sessionStorage.getItem('qv.workflows.active_run.v1')), null);
      assert.equal(await app.page.evaluate(() => window.__pwned === 1), false);
    });
  });

  test('output the run no longer keeps shows as a count of lines, and the receipt counts only what is shown', async () => {
    const polls = [
      { ok: { chunks: [c(12346, 'kept'), c(12347, 'Workflow finished.', 'system')], status: 'complete', finished: true } },
      { ok: { chunks: [], status: 'complete', finished: true } },
    ];
    await withPage(workflows({ prose_poll: polls }), async (app) => {
      await startRun(app);
      await app.page.waitForSelector('.workflows-active-finished', { timeout: 5000 });
      const shown = await app.page.$$eval('#workflows-active-output > div', (ls) => ls.map((l) => [l.className, l.textContent]));
      assert.deepEqual(shown, [['workflows-active-gap muted', '… 12,345 lines not shown …'], ['workflows-active-line stream-stdout', 'kept'], ['workflows-active-line stream-system', 'Workflow finished.']]);
      assert.deepEqual(await app.page.$$eval('.workflows-receipt-table tr', (r) => r.map((t) => t.textContent)), ['StatusDone', 'Output1 line']);
    });
  });

  test('cancel ends with the runner\'s last line; an empty run delivers 0 lines', async () => {
    const polls = [
      { ok: { chunks: [c(1, 'working')], status: 'running', finished: false } },
      { ok: { chunks: [c(2, 'Workflow cancelled.', 'system')], status: 'killed', finished: true } },
      { ok: { chunks: [], status: 'killed', finished: true } },
    ];
    await withPage(workflows({ prose_poll: polls }), async (app) => {
      await startRun(app);
      await app.page.click('.workflows-active-kill');
      await app.page.waitForSelector('.workflows-active-finished', { timeout: 5000 });
      assert.equal(await app.page.textContent('.workflows-receipt-takeaway'), 'You stopped this run. Nothing was saved.');
      assert.equal(await app.page.textContent('.workflows-active-status'), 'Cancelled');
      assert.deepEqual((await lines(app)).map((l) => l[2]), ['working', 'Workflow cancelled.']);
      assert.deepEqual((await app.calls('prose_kill')).map((x) => x.args), [{ sessionId: SID }]);
    });
    await withPage(workflows({ prose_poll: { ok: { chunks: [c(1, 'Workflow finished.', 'system')], status: 'complete', finished: true } } }), async (app) => {
      await startRun(app);
      await app.page.waitForSelector('.workflows-active-finished', { timeout: 5000 });
      assert.equal(await app.page.textContent('.workflows-receipt-takeaway'), 'All clear. The team delivered 0 lines of output.');
    });
  });

  test('a stored run is picked up after a reload; recipes re-run and forget', async () => {
    const goal = 'g'.repeat(150);
    const seed = () => {
      sessionStorage.setItem('qv.workflows.active_run.v1', JSON.stringify({ sessionId: '11111111-2222-4333-8444-555555555555', workflowName: 'Code Review' }));
      localStorage.setItem('qv.workflows.recipes.v1', JSON.stringify({ 'workflows/code-review.prose': { name: 'Code Review', goal: 'g'.repeat(150), lastUsed: Date.now() - 7200e3 }, 'workflows/gone.prose': { name: 'Gone', goal: 'x', lastUsed: 1 } }));
    };
    await withPage(workflows({ prose_poll: { ok: { chunks: [c(1, 'done line'), c(2, 'Workflow finished.', 'system')], status: 'complete', finished: true } } }, {}, seed), async (app) => {
      await app.page.waitForSelector('.workflows-active-finished');
      assert.deepEqual((await lines(app)).map((l) => l[2]), ['done line', 'Workflow finished.']);
      assert.equal(await app.page.textContent('.workflow-tile[data-file="workflows/code-review.prose"] .workflow-tile-recent'), 'Last used 2h agoRe-run');
      await app.page.click('#workflows-hero-recipes');
      const cards = await app.page.$$eval('.workflow-recipe-card', (cs) => cs.map((x) => [x.dataset.file, x.querySelector('.workflow-recipe-goal').textContent]));
      assert.deepEqual(cards, [['workflows/code-review.prose', `${'g'.repeat(100)}…`], ['workflows/gone.prose', 'x']]);
      await app.page.click('.workflow-recipe-card[data-file="workflows/gone.prose"] button:not(.link-btn)');
      assert.match(await app.page.textContent('.workflows-active'), /That workflow isn't available anymore\./);
      await app.page.click('#workflows-hero-recipes');
      await app.page.click('.workflow-recipe-card[data-file="workflows/gone.prose"] .link-btn');
      assert.equal(await app.page.$$eval('.workflow-recipe-card', (cs) => cs.length), 1);
      await app.page.click('.workflow-recipe-card button:not(.link-btn)');
      assert.equal(await app.page.inputValue('#workflow-modal-goal'), goal);
    });
  });

  test('a hint opens its workflow; a failed library load explains', async () => {
    await withPage(workflows({ prose_poll: { ok: { chunks: [], status: 'running', finished: false } } }, { workflowHint: 'explorer' }), async (app) => {
      await app.page.waitForSelector('.workflow-modal');
      assert.equal(await app.page.textContent('.workflow-modal h2'), 'Run: @explorer');
    });
    await withPage(workflows({ prose_examples: { err: 'Command prose_examples not allowed by ACL' } }), async (app) => {
      assert.match(await app.page.textContent('.workflows-error'), /missing the didideza-required permissions/);
    });
  });
});

describe('extras page', () => {
  test('ten cards open the terminal with the tool; without that option the terminal opens plainly', async () => {
    const page = (withCommand) => ({
      url: '/__fixture__/page.html',
      hostBridge: false,
      ready: async (app) => {
        await app.page.evaluate((w) => {
          window.__opened = [];
          const opts = { onOpenTerminal: () => window.__opened.push(['plain']) };
          if (w) opts.onOpenTerminalWithCommand = (cmd, shell) => window.__opened.push([cmd, shell]);
          window.qvTest.extrasPage.mount(document.getElementById('root'), opts);
        }, withCommand);
      },
    });
    await withPage(page(true), async (app) => {
      assert.equal(await app.page.$$eval('.extras-card', (cs) => cs.length), 10);
      assert.equal(await app.page.textContent('.extras-intro code'), 'bash');
      await app.page.click('.extras-run[data-cmd="qv-doctor"]');
      assert.deepEqual(await app.page.evaluate(() => window.__opened), [['qv-doctor', 'bash']]);
    });
    await withPage(page(false), async (app) => {
      await app.page.click('.extras-run[data-cmd="qv-stats"]');
      assert.deepEqual(await app.page.evaluate(() => window.__opened), [['plain']]);
    });
  });
});
