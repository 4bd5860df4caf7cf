import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { withPage } from './harness.mjs';

const HOSTILE = '<img src=x onerror="window.__pwned=1">';
const ROOT = '/home/ann/Documents';

function mounted(pageName, table, waitFor, before = '') {
  return {
    url: '/__fixture__/page.html',
    hostBridge: false,
    table,
    ready: async (app) => {
      await app.page.evaluate(
        ([name, pre]) => {
          if (pre) localStorage.setItem('qv.notebook.v1', pre);
          window.__back = 0;
          window.qvTest[name].mount(document.getElementById('root'), { onBackToDashboard: () => window.__back++, onOpenAgentTasks: () => (window.__agents = 1) });
        },
        [pageName, before],
      );
      if (waitFor) await app.page.waitForSelector(waitFor);
    },
  };
}

const listing = (path, entries) => ({ ok: { path, entries } });
const file = (name, size = 10) => ({ name, path: `${ROOT}/${name}`, kind: 'file', size });

describe('files page', () => {
  test('a root has no way up, a subfolder has; names are text', async () => {
    const rootListing = listing(ROOT, [{ name: 'sub', path: `${ROOT}/sub`, kind: 'dir', size: 0 }, file(HOSTILE)]);
    const table = {
      qv_ui_list_allowed_roots: { ok: [ROOT, '/home/ann/Desktop'] },
      qv_ui_list_dir: [rootListing, listing(`${ROOT}/sub`, []), rootListing],
    };
    await withPage(mounted('filesPage', table, '.entry'), async (app) => {
      const rows = await app.page.$$eval('.entry', (r) => r.map((e) => [e.className, e.textContent]));
      assert.equal(rows.length, 2);
      assert.ok(!rows.some(([c]) => c.includes('entry-up')));
      assert.ok(rows[1][1].includes(HOSTILE));
      assert.equal(await app.page.evaluate(() => window.__pwned), undefined);
      await app.page.click('.entry[data-kind="dir"]');
      await app.page.waitForSelector('.entry-up');
      assert.equal(await app.page.textContent('#files-list'), '↩..');
      assert.deepEqual((await app.calls('qv_ui_list_dir')).map((c) => c.args.path), [ROOT, `${ROOT}/sub`]);
      await app.page.click('.entry-up');
      await app.page.waitForFunction(() => document.querySelectorAll('.entry').length === 2);
    });
  });

  test('previews: numbered text, truncation badge, binary by content and by type, one at a time', async () => {
    const bad = 'x'.repeat(97) + '\uFFFD'.repeat(3);
    const table = {
      qv_ui_list_allowed_roots: { ok: [ROOT] },
      qv_ui_list_dir: listing(ROOT, [file('a.txt'), file('b.txt'), file('archive.tar.gz'), file('bin.dat')]),
      qv_ui_read_file: [
        { ok: { path: `${ROOT}/a.txt`, content: `one\r\n\n${HOSTILE}`, bytes: 614400, truncated: true }, delay: 300 },
        { ok: { path: `${ROOT}/bin.dat`, content: bad, bytes: 100, truncated: false } },
      ],
      qv_ui_open_externally: { err: 'xdg-open failed: No such file or directory (os error 2)' },
    };
    await withPage(mounted('filesPage', table, '.entry'), async (app) => {
      await app.page.click('.entry[data-path$="a.txt"]');
      await app.page.click('.entry[data-path$="b.txt"]');
      await app.page.waitForSelector('.preview-line');
      const lines = await app.page.$$eval('.preview-line', (r) => r.map((e) => e.textContent));
      assert.deepEqual(lines, ['1one', '2\u00a0', `3${HOSTILE}`]);
      assert.equal(await app.page.textContent('.badge'), 'truncated at 512.0 KB');
      assert.deepEqual((await app.calls('qv_ui_read_file')).map((c) => c.args), [{ path: `${ROOT}/a.txt`, maxBytes: 524288 }]);
      await app.page.click('#preview-open');
      await app.page.waitForFunction(() => document.getElementById('files-status').dataset.kind === 'error');
      assert.equal(await app.page.textContent('#files-status'), 'Could not open externally: xdg-open failed: No such file or directory (os error 2)');

      await app.page.click('.entry[data-path$="archive.tar.gz"]');
      await app.page.waitForSelector('.preview-binary');
      assert.ok((await app.page.textContent('#files-preview')).includes('Binary file (.gz)'));
      await app.page.click('.entry[data-path$="bin.dat"]');
      await app.page.waitForFunction(() => document.getElementById('files-preview').textContent.includes('binary content detected'));
      assert.equal((await app.calls('qv_ui_read_file')).length, 2);
    });
  });
});

describe('files page hand-offs and long files', () => {
  test('Add to Chat stages the file into the inbox; success only once staged, a refusal in words', async () => {
    const table = {
      qv_ui_list_allowed_roots: { ok: [ROOT] },
      qv_ui_list_dir: listing(ROOT, [file('a.txt'), file('gone.txt')]),
      qv_stage_attachment: [
        { ok: { id: '1', staged_path: '/ws/inbox/1-a.txt', original_name: 'a.txt', size: 10, status: 'staged' }, delay: 200 },
        { err: 'read /home/ann/Documents/gone.txt: No such file or directory (os error 2)' },
      ],
    };
    await withPage(mounted('filesPage', table, '.entry'), async (app) => {
      await app.page.evaluate(() => {
        window.__handed = [];
        document.addEventListener('qv:files:add-to-chat', (e) => window.__handed.push(e.detail));
      });
      await app.page.click('.entry[data-path$="a.txt"] .entry-add');
      assert.equal(await app.page.textContent('#files-status'), `Adding ${ROOT}/a.txt to chat…`);
      await app.page.waitForFunction(() => document.getElementById('files-status').textContent.startsWith('Attached'));
      assert.equal(await app.page.textContent('#files-status'),
        `Attached ${ROOT}/a.txt to your next chat message. Send it with 📎 on the Terminal page.`);
      await app.page.click('.entry[data-path$="gone.txt"] .entry-add');
      await app.page.waitForFunction(() => document.getElementById('files-status').dataset.kind === 'error');
      assert.equal(await app.page.textContent('#files-status'),
        `Could not add ${ROOT}/gone.txt to chat: read /home/ann/Documents/gone.txt: No such file or directory (os error 2)`);
      assert.deepEqual((await app.calls('qv_stage_attachment')).map((c) => c.args),
        [{ args: { src_path: `${ROOT}/a.txt`, original_name: 'a.txt' } }, { args: { src_path: `${ROOT}/gone.txt`, original_name: 'gone.txt' } }]);
      assert.deepEqual(await app.page.evaluate(() => window.__handed), [{ path: `${ROOT}/a.txt`, source: 'files-page' }]);
    });
  });

  test('a line without breaks is shown in pieces, many lines fill in, all of the text and nothing else', async () => {
    const long = '😀' + 'a'.repeat(1998) + '😀' + 'b'.repeat(700000);
    const many = Array.from({ length: 3000 }, (_, i) => `line ${i + 1}`).join('\n');
    const table = {
      qv_ui_list_allowed_roots: { ok: [ROOT] },
      qv_ui_list_dir: listing(ROOT, [file('long.txt'), file('many.txt')]),
      qv_ui_read_file: [
        { ok: { path: `${ROOT}/long.txt`, content: long, bytes: long.length, truncated: false } },
        { ok: { path: `${ROOT}/many.txt`, content: many, bytes: many.length, truncated: false } },
      ],
    };
    await withPage(mounted('filesPage', table, '.entry'), async (app) => {
      await app.page.click('.entry[data-path$="long.txt"]');
      await app.page.waitForSelector('.preview-line');
      await app.page.waitForFunction(() => document.getElementById('files-status').textContent === '');
      const pieces = await app.page.$$eval('.preview-line-text', (r) => r.map((e) => e.textContent));
      assert.equal(pieces.join(''), long);
      assert.ok(pieces.every((p) => p.length <= 2000), 'no piece longer than 2000 characters');
      assert.ok(pieces[1].startsWith('\uD83D\uDE00'), 'a surrogate pair stays whole');
      assert.equal(await app.page.$$eval('.preview-line', (r) => r.length), 1);
      assert.equal(await app.page.textContent('.preview-line .preview-line-no'), '1');

      await app.page.click('.entry[data-path$="many.txt"]');
      await app.page.waitForFunction(() => document.querySelectorAll('.preview-line').length === 3000);
      const [first, last] = await app.page.$$eval('.preview-line', (r) => [r[0].textContent, r[r.length - 1].textContent]);
      assert.deepEqual([first, last], ['   1line 1', '3000line 3000']);
      assert.equal(await app.page.$$eval('.preview-line-more', (r) => r.length), 0);
    });
  });
});

describe('files page layout', () => {
  test('a line longer than the panel is wide wraps inside the panel, beside its number', async () => {
    const long = 'x'.repeat(5000);
    const table = {
      qv_ui_list_allowed_roots: { ok: [ROOT] },
      qv_ui_list_dir: listing(ROOT, [file('long.txt')]),
      qv_ui_read_file: { ok: { path: `${ROOT}/long.txt`, content: long, bytes: long.length, truncated: false } },
    };
    await withPage({ ...mounted('filesPage', table, '.entry'), viewport: { width: 1100, height: 760 } }, async (app) => {
      await app.page.click('.entry');
      await app.page.waitForSelector('.preview-line');
      const at = await app.page.evaluate(() => {
        const panel = document.getElementById('files-preview').getBoundingClientRect();
        const text = document.querySelector('.preview-text');
        const number = document.querySelector('.preview-line-no').getBoundingClientRect();
        return {
          panelRight: panel.right,
          rights: [...document.querySelectorAll('.preview-line-text')].map((e) => e.getBoundingClientRect().right),
          textLeft: document.querySelector('.preview-line-text').getBoundingClientRect().left,
          numberRight: number.right,
          scrolls: text.scrollWidth > text.clientWidth,
        };
      });
      assert.ok(at.rights.every((r) => r <= at.panelRight), `text ends at ${Math.max(...at.rights)}, the panel at ${at.panelRight}`);
      assert.equal(at.scrolls, false);
      assert.ok(at.textLeft >= at.numberRight, 'the wrapped text stays right of its line number');
    });
  });
});

describe('notebook page', () => {
  const note = (id, title, updatedAt) => ({ id, title, body: `body of ${title}\nline two`, createdAt: updatedAt, updatedAt });

  test('leaving an edited field saves it, and the click that left it still selects the other note', async () => {
    const stored = JSON.stringify([note('n_a', 'First', 2000), note('n_b', HOSTILE, 1000)]);
    await withPage(mounted('notebookPage', {}, '.note-row', stored), async (app) => {
      app.page.on('dialog', (d) => {
        app.dialogs = (app.dialogs || 0) + 1;
        d.dismiss();
      });
      assert.equal(await app.page.inputValue('#nb-title'), 'First');
      assert.equal(await app.page.textContent('.note-row[data-id="n_b"] .note-row-title'), HOSTILE);
      assert.equal(await app.page.textContent('.note-row[data-id="n_a"] .note-row-preview'), 'body of First line two');
      await app.page.click('#nb-title');
      await app.page.keyboard.type(' edited');
      assert.equal(await app.page.textContent('#nb-status'), 'Unsaved changes');
      await app.page.click('.note-row[data-id="n_b"]');
      await app.page.waitForFunction(() => document.querySelector('.note-row.active')?.dataset.id === 'n_b');
      assert.equal(await app.page.inputValue('#nb-title'), HOSTILE);
      assert.equal(app.dialogs || 0, 0);
      const saved = await app.page.evaluate(() => JSON.parse(localStorage.getItem('qv.notebook.v1')));
      assert.equal(saved.find((n) => n.id === 'n_a').title, 'First edited');
      // The saved note now leads the list.
      assert.equal(await app.page.getAttribute('.note-row', 'data-id'), 'n_a');
      assert.equal(await app.page.evaluate(() => window.__pwned), undefined);
    });
  });

  test('a corrupt store is an empty notebook; a full one refuses new notes', async () => {
    await withPage(mounted('notebookPage', {}, '#nb-new', '{}'), async (app) => {
      assert.ok((await app.page.textContent('#nb-list')).includes('No notes yet.'));
      await app.page.click('#nb-new');
      await app.page.waitForSelector('#nb-title');
    });
    const full = JSON.stringify(Array.from({ length: 200 }, (_, i) => note(`n_${i}`, `t${i}`, i + 1)));
    await withPage(mounted('notebookPage', {}, '#nb-new', full), async (app) => {
      const alerts = [];
      app.page.on('dialog', (d) => {
        alerts.push(d.message());
        d.dismiss();
      });
      await app.page.click('#nb-new');
      await app.page.fill('#nb-body', 'kept');
      await app.page.click('#nb-save-new');
      for (let i = 0; i < 100 && alerts.length < 2; i++) await new Promise((r) => setTimeout(r, 20));
      assert.deepEqual(alerts, ['Notebook is full (200 notes). Delete some first.', 'Notebook is full (200 notes). Delete some first.']);
      const saved = await app.page.evaluate(() => JSON.parse(localStorage.getItem('qv.notebook.v1')));
      assert.equal(saved.length, 200);
      assert.equal(saved[0].body, 'kept');
    });
  });
});

describe('calendar page', () => {
  const now = new Date();
  const pad = (n) => String(n).padStart(2, '0');
  const day = `${now.getFullYear()}-${pad(now.getMonth() + 1)}-${pad(now.getDate())}`;
  const at = (h) => new Date(now.getFullYear(), now.getMonth(), now.getDate(), h, 0, 0).toISOString();
  const ev = (id, extra) => ({ id, title: `e${id}`, start_at: at(8 + id), end_at: at(9 + id), all_day: false, category_id: null, category_color: null, ...extra });
  const base = (events, extra = {}) => ({
    qv_calendar_list_events: { ok: events },
    qv_calendar_list_categories: { ok: [{ id: 7, name: 'Gym', color: 'not a colour' }] },
    qv_calendar_list_calendars: { ok: [{ id: 1, name: 'Work' }] },
    qv_agent_task_list: { ok: [] },
    ...extra,
  });

  test('the month with events: dots, colours only from hex, titles as text', async () => {
    const events = [
      ev(1, { category_color: '#abc', title: HOSTILE }),
      ev(2, { category_color: 'red;background-image:url(http://x)' }),
      ev(3, { category_id: 7, category_color: 'url(javascript:1)' }),
      ev(4),
      ev(5, { category_color: '#12ab9F' }),
    ];
    await withPage(mounted('calendarPage', base(events), '.qv-cal-event'), async (app) => {
      assert.equal(await app.page.$$eval('.qv-cal-cell', (c) => c.length), 42);
      const cell = await app.page.$eval(`.qv-cal-cell[data-day="${day}"]`, (c) => ({
        dots: [...c.querySelectorAll('.qv-cal-dot')].map((d) => d.style.backgroundColor),
        more: c.querySelector('.qv-cal-more')?.textContent,
      }));
      assert.deepEqual(cell.dots, ['rgb(170, 187, 204)', 'rgb(90, 98, 112)', 'rgb(232, 115, 74)']);
      assert.equal(cell.more, '+2');
      const titles = await app.page.$$eval('.qv-cal-event-title', (t) => t.map((e) => e.textContent));
      assert.equal(titles[0], HOSTILE);
      assert.equal(await app.page.evaluate(() => window.__pwned), undefined);
      assert.equal(await app.page.$$eval('[style*="url("]', (e) => e.length), 0);
      const call = (await app.calls('qv_calendar_list_events'))[0].args;
      assert.equal(call.calendarId, null);
      assert.match(call.start, /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d$/);
    });
  });

  test('what the user types survives a redraw, and saving sends the draft', async () => {
    const table = base([], {
      qv_calendar_list_events: [{ ok: [] }, { ok: [ev(1)], delay: 400 }, { ok: [] }],
      qv_calendar_create_event: { ok: ev(9) },
    });
    await withPage(mounted('calendarPage', table, '.qv-cal-new'), async (app) => {
      await app.page.waitForSelector('#qv-cal-task-name');
      await app.page.fill('#qv-cal-task-name', 'Morning prep');
      // A reload (the next month) redraws while the editor is open.
      await app.page.click('.qv-cal-next');
      await app.page.click('.qv-cal-new');
      await app.page.fill('#qv-cal-title', '  Dentist ');
      await app.page.fill('#qv-cal-location', `${HOSTILE} `);
      // The late answer draws the page again under the open editor.
      await app.page.waitForSelector('.qv-cal-event');
      assert.equal(await app.page.inputValue('#qv-cal-title'), '  Dentist ');
      assert.equal(await app.page.inputValue('#qv-cal-task-name'), 'Morning prep');
      await app.page.fill('#qv-cal-start', '14:30');
      await app.page.fill('#qv-cal-end', '15:00');
      await app.page.click('.qv-cal-submit');
      await app.page.waitForFunction(() => !document.querySelector('.qv-cal-dialog'));
      const [sent] = await app.calls('qv_calendar_create_event');
      assert.equal(sent.args.event.title, 'Dentist');
      assert.equal(sent.args.event.location, HOSTILE);
      assert.ok(sent.args.event.start_at.endsWith('T14:30:00'));
      assert.equal(sent.args.event.show_as, 'busy');
      assert.equal(sent.args.event.reminder_minutes, 0);
    });
  });

  test('free time speaks of slots only after a search; slot days follow the locale', async () => {
    const slot = { start_at: '2026-12-31T10:00:00Z', end_at: '2026-12-31T11:00:00Z' };
    for (const [locale, day] of [['en-US', 'Thu, Dec 31'], ['de-DE', 'Do., 31. Dez.']]) {
      const table = base([], { qv_calendar_find_free_slot: [{ ok: { slots: [], caveats: [] } }, { ok: { slots: [slot], caveats: [] } }] });
      await withPage({ ...mounted('calendarPage', table, '.qv-cal-find-slots'), locale, timezoneId: 'UTC' }, async (app) => {
        const free = () => app.page.textContent('.qv-cal-free');
        assert.doesNotMatch(await free(), /No open/);
        await app.page.click('.qv-cal-find-slots');
        await app.page.waitForFunction(() => document.querySelector('.qv-cal-free').textContent.includes('No open 60-minute slots in working hours this month.'));
        await app.page.click('.qv-cal-find-slots');
        await app.page.waitForSelector('.qv-cal-slot');
        assert.equal((await app.page.textContent('.qv-cal-slot')).replace(/\s/gu, ' '), `🕓 ${day} · 10:00 AM – 11:00 AM`);
      });
    }
  });

  test('an end not after the start is refused without a call', async () => {
    await withPage(mounted('calendarPage', base([]), '.qv-cal-new'), async (app) => {
      await app.page.click('.qv-cal-new');
      await app.page.fill('#qv-cal-title', 'x');
      await app.page.fill('#qv-cal-end', '09:00');
      await app.page.click('.qv-cal-submit');
      await app.page.waitForFunction(() => document.body.textContent.includes('The end time must be after the start time.'));
      assert.equal((await app.calls('qv_calendar_create_event')).length, 0);
    });
  });
});

describe('drop zone with paths from the shell', () => {
  test('paths announced before the drop are staged; a file without one is named', async () => {
    const table = {
      qv_list_attachments: [{ ok: [] }, { ok: [{ id: '1', staged_path: '/ws/inbox/1-a.txt', original_name: 'a.txt', size: 3, status: 'staged' }] }],
      qv_stage_attachment: { ok: { id: '1' } },
    };
    const fixture = {
      url: '/__fixture__/page.html',
      hostBridge: false,
      table,
      ready: async (app) => {
        await app.page.evaluate(() => window.qvTest.mountAttachDropZone(document.getElementById('attach-root')));
      },
    };
    await withPage(fixture, async (app) => {
      await app.page.evaluate(() => {
        window.dispatchEvent(new CustomEvent('qv:dropped-paths', { detail: ['/home/ann/Downloads/a.txt', 'relative/b.txt'] }));
        const dt = new DataTransfer();
        dt.items.add(new File(['abc'], 'a.txt'));
        dt.items.add(new File(['x'], 'b.txt'));
        document.getElementById('attach-zone').dispatchEvent(new DragEvent('drop', { dataTransfer: dt, bubbles: true }));
      });
      await app.page.waitForFunction(() => document.getElementById('attach-status').textContent.startsWith('Attached'));
      assert.deepEqual((await app.calls('qv_stage_attachment')).map((c) => c.args.args), [{ src_path: '/home/ann/Downloads/a.txt', original_name: 'a.txt' }]);
      assert.equal(await app.page.textContent('#attach-status'),
        'Attached 1, skipped: b.txt: browser dropped the file without a path; try dragging from File Explorer.');
    });
  });
});
