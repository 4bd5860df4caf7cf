// Every page the dashboard and the palette offer, opened as a user opens them, in the light and the
// dark colour scheme: each visible text and text field reaches WCAG AA contrast against the
// background it is drawn on, and the installed fonts can draw every character of the visible text.
// A screenshot of each page in each scheme goes to <build>/artifacts/pages/.
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { describe, test } from 'node:test';
import { SIGNED_IN, WEB_OUT, withPage } from './harness.mjs';

const SHOTS = join(WEB_OUT, '..', 'artifacts', 'pages');

const today = new Date();
const pad = (n) => String(n).padStart(2, '0');
const day = `${today.getFullYear()}-${pad(today.getMonth() + 1)}-${pad(today.getDate())}`;
const at = (h) => new Date(today.getFullYear(), today.getMonth(), today.getDate(), h, 0, 0).toISOString();
const task = (id, name, extra = {}) => ({ local_id: id, name, description: 'Bring the slides', priority: 'medium', completed: false, date: day, updated_at: null, ...extra });
const tasks = [task('1', 'Call the bank', { priority: 'high' }), task('2', 'Water plants', { completed: true, priority: 'low' })];
const key = (id, extra = {}) => ({ provider_id: id, env_var: `${id.toUpperCase()}_API_KEY`, display_name: id, is_set: false, created_at: null, value_len: 0, base_url: null, ...extra });
const MODULE = {
  module_id: 'data-analyzer', name: 'Data Analyzer', subtitle: 'Ask your tables', description: 'Charts and answers', publisher: 'Acme',
  version: '1.2.0', category: 'Data', rating: 3.5, download_count: 1200, icon: '📊', tags: ['csv', 'charts'],
  client_manifest: { instructions: 'Paste a CSV.', tools: [{ name: 'analyze', description: 'Analyze a table' }] },
};
const EXAMPLES = [
  { name: 'Explore Codebase', description: 'Read a folder.', kind: 'workflow', file: 'workflows/explore.prose', specialists: ['@explorer'], parallel_count: 1 },
  { name: 'Code Review', description: 'Review a change.', kind: 'workflow', file: 'workflows/code-review.prose', specialists: ['@reviewer'], parallel_count: 3 },
  { name: '@explorer', description: 'Read-only.', kind: 'specialist', file: 'specialists/explorer.prose', specialists: [], parallel_count: 1 },
];

// Answers with content, so that every page draws its cards, rows, fields and bars.
const TABLE = {
  ...SIGNED_IN,
  qv_get_user_info: { ok: { email: 'ada@example.com', tier: 'pro', endpoint: 'https://api.example.test', cache_age: 'cached (under 5 min old)' } },
  qv_list_marketplace_modules: { ok: [MODULE] },
  qv_list_categories: { ok: [{ id: 'data', name: 'Data', count: 1 }] },
  qv_ui_list_allowed_roots: { ok: ['/home/ann/Documents'] },
  qv_ui_list_dir: { ok: { path: '/home/ann/Documents', entries: [{ name: 'sub', path: '/home/ann/Documents/sub', kind: 'dir', size: 0 }, { name: 'a.txt', path: '/home/ann/Documents/a.txt', kind: 'file', size: 10 }] } },
  qv_calendar_list_events: { ok: [{ id: 1, title: 'Standup', start_at: at(9), end_at: at(10), all_day: false, category_id: 7, category_color: '#3b82f6' }] },
  qv_calendar_list_categories: { ok: [{ id: 7, name: 'Work', color: '#3b82f6' }] },
  qv_calendar_list_calendars: { ok: [{ id: 1, name: 'Work' }] },
  qv_list_memory_files: { ok: [{ name: 'note.md', rel_path: 'memory/2026-01-01.md', abs_path: '/w/memory/2026-01-01.md', size_bytes: 1536, modified_at: 'yesterday', core: false }] },
  qv_module_list: { ok: [{ id: 'voice', name: 'Voice', version: '1.0.0', installed: true, author: 'QV', commands: [{ name: 'transcribe' }], ui_hooks: ['toolbar'] }] },
  voice_diagnostics: { ok: { windows_build: '', windows_build_number: 0, recommendations: [] } },
  qv_get_pairing_status: { ok: { registered: true, instance_id: '01234567-89ab-4def-8123-456789abcdef', active_session_count: 0, paired_device_count: 1, drop_folder: '' } },
  qv_paired_devices: { ok: [{ id: 'd1', name: 'Pixel', platform: 'android', paired_at: '2026-01-01T00:00:00Z', last_seen_at: null }] },
  qv_list_provider_keys: { ok: [key('openai', { is_set: true, value_len: 51 }), key('anthropic'), key('ollama-cloud')] },
  qv_tasks_page: { ok: { tasks, by_date: { [day]: tasks }, has_token: true, last_sync: null } },
  qv_task_sync: { ok: 'Synced.' },
  qv_agent_task_list: { ok: [{ id: 't1', name: 'Morning briefing', prompt: 'Summarise my day', schedule: 'daily 08:00', enabled: true, created_at: '2026-01-01T00:00:00Z' }] },
  qv_agent_run_list: { ok: { runs: [], pending_local: [] } },
  qv_agent_storage_quota: { ok: { tier: 'pro', tier_quota_bytes: 10240, addon_bytes: 1536, total_quota_bytes: 10240, used_bytes: 1536, remaining_bytes: 8704, note_ttl_days: 30 } },
  qv_agent_scheduler_status: { ok: { running: true, enabled: true, tick_seconds: 60, lookahead_minutes: 10, backfill_minutes: 5, last_tick_at: null, last_work_at: null, total_launched: 2, total_skipped: 0, total_failed: 0, last_error: null, note: 'The in-app scheduler runs while Quorvane is open.' } },
  qv_agent_background_runner_status: { ok: { installed: true, path: '/x/qv-agent-runner', running: false, pid: null, hint: null } },
  prose_examples: { ok: EXAMPLES },
  qv_terminal_start: { ok: 'abcdef0123456789abcdef01' },
  qv_terminal_poll: { ok: { alive: true, exit_info: null, chunks: [] } },
  qv_secret_list: { ok: [] },
  qv_secret_list_ephemerals: { ok: [] },
  qv_list_attachments: { ok: [] },
};

// What the user opens, from the palette by its label, and what shows that the page has drawn.
const PAGES = [
  ['dashboard', null, '.qv-launch-tile'],
  ['files', 'Files', '.entry'],
  ['notebook', 'Notebook', '.notebook-page'],
  ['calendar', 'Calendar', '.qv-cal-event'],
  ['settings', 'Settings', '.tier-badge'],
  ['provider-keys', 'Provider Keys', '.pk-card'],
  ['tasks', 'Tasks', '.qv-tasks-row'],
  ['agents', 'Agents', '.agent-tasks-page .qv-agent-row'],
  ['workflows', 'Workflows', '.workflows-wrap'],
  ['workflow-run', 'Explore Codebase', '.workflows-wrap'],
  ['modules', 'Add-On Modules', '.modules-card'],
  ['marketplace', 'Marketplace', '.qv-mkt-card'],
  ['extras', 'Extras', '.extras-card'],
  ['terminal', 'Local Terminal', '#terminal-output'],
];

// Words that run into each other when a page's rows, grids or tags lose their separation, and
// headings that must show once.
const RUN_TOGETHER = {
  settings: [/Active sessions\d/, /Paired phones\d/, /Emailada/],
  extras: [/diagnosticsfirst run/],
  workflows: [/specialistRun/, /parallelRun/],
};
const ONCE = { settings: ['Mobile pairing'] };

async function openFromPalette(p, label) {
  await p.keyboard.press('Control+k');
  await p.fill('#cmd-k-input', label);
  await p.waitForFunction((l) => document.querySelector('.cmd-k-item.selected .cmd-k-label')?.textContent === l, label);
  await p.keyboard.press('Enter');
}

// Runs in the page: every visible text and text field whose contrast is under AA, and every
// character the fonts cannot draw (drawn exactly like a character no font has).
function audit() {
  const parse = (c) => {
    const m = /rgba?\(([^)]+)\)/.exec(c);
    if (!m) return [0, 0, 0, 0];
    const v = m[1].split(/[ ,/]+/).filter(Boolean).map(Number);
    return [v[0], v[1], v[2], v.length > 3 ? v[3] : 1];
  };
  const over = (top, under) => {
    const a = top[3];
    return [0, 1, 2].map((i) => top[i] * a + under[i] * (1 - a)).concat(1);
  };
  const lum = (c) => {
    const ch = c.slice(0, 3).map((v) => {
      const s = v / 255;
      return s <= 0.03928 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4;
    });
    return 0.2126 * ch[0] + 0.7152 * ch[1] + 0.0722 * ch[2];
  };
  const ratio = (a, b) => {
    const [x, y] = [lum(a), lum(b)].sort((m, n) => n - m);
    return (x + 0.05) / (y + 0.05);
  };
  // The backdrop an element paints on: its own and its ancestors' backgrounds, blended from the page up.
  const backdrop = (el, fromParent = false) => {
    const layers = [];
    for (let e = fromParent ? el.parentElement : el; e; e = e.parentElement) {
      const bg = parse(getComputedStyle(e).backgroundColor);
      if (bg[3] > 0) layers.push(bg);
      if (bg[3] >= 1) break;
    }
    let colour = parse(getComputedStyle(document.documentElement).backgroundColor);
    if (colour[3] < 1) colour = matchMedia('(prefers-color-scheme: dark)').matches ? [18, 18, 18, 1] : [255, 255, 255, 1];
    for (const l of layers.reverse()) colour = over(l, colour);
    return colour;
  };
  const opacity = (el) => {
    let o = 1;
    for (let e = el; e; e = e.parentElement) o *= Number(getComputedStyle(e).opacity);
    return o;
  };
  const inactive = (el) => !!el.closest(':disabled, [aria-disabled="true"], .xterm');
  const describe = (el) => `${el.tagName.toLowerCase()}${el.id ? '#' + el.id : ''}${el.className && typeof el.className === 'string' ? '.' + el.className.trim().split(/\s+/).join('.') : ''}`;
  // Drawn and not covered by something else (a full-window overlay hides the page beneath it).
  const visible = (el) => {
    if (!el.checkVisibility({ opacityProperty: true, visibilityProperty: true }) || el.getClientRects().length === 0) return false;
    if (parseFloat(getComputedStyle(el).fontSize) === 0) return false;
    const r = el.getBoundingClientRect();
    const x = Math.min(Math.max(r.left + r.width / 2, 0), innerWidth - 1);
    const y = r.top + Math.min(r.height / 2, 8);
    if (y < 0 || y >= innerHeight || r.width === 0) return true;
    const hit = document.elementFromPoint(x, y);
    return !hit || el.contains(hit) || hit.contains(el) || getComputedStyle(hit).pointerEvents === 'none';
  };
  const large = (s) => parseFloat(s.fontSize) >= 24 || (parseFloat(s.fontSize) >= 18.66 && Number(s.fontWeight) >= 700);

  const faults = [];
  const check = (el, text, colour, style) => {
    const bg = backdrop(el);
    const fg = over([...colour.slice(0, 3), colour[3] * opacity(el)], bg);
    const r = ratio(fg, bg);
    const need = large(style) ? 3 : 4.5;
    if (r < need) faults.push(`${describe(el)} "${text.slice(0, 40)}" ${r.toFixed(2)}:1 (${style.color} on rgb(${bg.slice(0, 3).map(Math.round)}))`);
  };
  const seen = new Set();
  const chars = new Map();
  const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
  for (let n = walker.nextNode(); n; n = walker.nextNode()) {
    const text = n.data.trim();
    const el = n.parentElement;
    if (!text || !el || seen.has(el) || !visible(el) || el.closest('script, style, .xterm')) continue;
    seen.add(el);
    const style = getComputedStyle(el);
    for (const ch of text.replace(/\s/g, '')) if (!chars.has(ch + style.fontFamily)) chars.set(ch + style.fontFamily, [ch, style, el]);
    if (!inactive(el)) check(el, text, parse(style.color), style);
  }
  for (const el of document.querySelectorAll('input:not([type=checkbox]):not([type=radio]):not([type=hidden]), textarea, select')) {
    if (!visible(el) || inactive(el)) continue;
    const style = getComputedStyle(el);
    if (el.value && el.tagName !== 'SELECT') check(el, el.value, parse(style.color), style);
    if (el.tagName === 'SELECT') {
      check(el, el.selectedOptions[0]?.textContent || '', parse(style.color), style);
      // The open menu: an option without its own fill is drawn on the menu's canvas colour.
      const menu = /dark/.test(style.colorScheme) && matchMedia('(prefers-color-scheme: dark)').matches ? [59, 59, 59, 1] : [255, 255, 255, 1];
      for (const o of el.options) {
        const os = getComputedStyle(o);
        const bg = parse(os.backgroundColor);
        const under = bg[3] >= 1 ? bg : over(bg, menu);
        const r = ratio(over(parse(os.color), under), under);
        if (r < 4.5) faults.push(`${describe(el)} menu item "${o.textContent}" ${r.toFixed(2)}:1`);
      }
    }
    if (el.placeholder && !el.value) check(el, el.placeholder, parse(getComputedStyle(el, '::placeholder').color), style);
    // A field's edge: its border or its own fill stands out from what is around it (3:1).
    const around = backdrop(el, true);
    const fill = backdrop(el);
    const edge = over(parse(style.borderTopColor), fill);
    if (Math.max(ratio(edge, around), ratio(fill, around)) < 3 && parseFloat(style.borderTopWidth) > 0) faults.push(`${describe(el)} edge ${Math.max(ratio(edge, around), ratio(fill, around)).toFixed(2)}:1`);
  }
  // Bars that show an amount: the track stands out from its surroundings (3:1).
  for (const el of document.querySelectorAll('.qv-bar, .qv-agent-storage-track, .qv-updates-bar')) {
    if (!visible(el)) continue;
    const style = getComputedStyle(el);
    const around = backdrop(el, true);
    const track = backdrop(el);
    const edge = over(parse(style.borderTopColor), track);
    const r = Math.max(ratio(track, around), parseFloat(style.borderTopWidth) > 0 ? ratio(edge, around) : 0);
    if (r < 3) faults.push(`${describe(el)} track ${r.toFixed(2)}:1`);
  }

  // Missing glyphs: a character drawn in its element's font exactly as a character no font has.
  const canvas = document.createElement('canvas');
  canvas.width = 64;
  canvas.height = 64;
  const ctx = canvas.getContext('2d', { willReadFrequently: true });
  const draw = (ch, font) => {
    ctx.clearRect(0, 0, 64, 64);
    ctx.font = font;
    ctx.textBaseline = 'top';
    ctx.fillText(ch, 4, 4);
    return ctx.getImageData(0, 0, 64, 64).data.join();
  };
  const NONE = '\u{10FFFD}';
  for (const [ch, style, el] of chars.values()) {
    const font = `32px ${style.fontFamily}`;
    if (ch !== NONE && draw(ch, font) === draw(NONE, font)) faults.push(`${describe(el)} cannot draw "${ch}" (U+${ch.codePointAt(0).toString(16).toUpperCase()})`);
  }
  return faults;
}

for (const scheme of ['light', 'dark']) {
  describe(`every page in the ${scheme} scheme`, () => {
    test('text and fields at AA contrast, every character drawable; a screenshot each', async () => {
      mkdirSync(SHOTS, { recursive: true });
      const faults = new Set();
      const look = async (p, name) => {
        await p.evaluate(() => document.fonts.ready);
        await p.waitForTimeout(150);
        await p.screenshot({ path: join(SHOTS, `${name}-${scheme}.png`), fullPage: true });
        for (const f of await p.evaluate(audit)) faults.add(`${name}: ${f}`);
      };
      await withPage({ table: TABLE, colorScheme: scheme, viewport: { width: 1100, height: 760 }, ready: (app) => app.page.waitForSelector('.qv-greeting') }, async (app) => {
        const p = app.page;
        for (const [name, label, drawn] of PAGES) {
          if (label) await openFromPalette(p, label);
          await p.waitForSelector(drawn);
          await look(p, name);
          const text = await p.evaluate(() => document.body.innerText);
          for (const re of RUN_TOGETHER[name] || []) if (re.test(text)) faults.add(`${name}: "${re.source}" runs together`);
          for (const words of ONCE[name] || []) if (text.split(words).length !== 2) faults.add(`${name}: "${words}" shows ${text.split(words).length - 1} times`);
          // Pages start at the top of the window, however short they are.
          const top = await p.evaluate(() => Math.round(document.querySelector('#root > *').getBoundingClientRect().top));
          if (top > 48) faults.add(`${name}: the page starts ${top} px down`);
        }
        // The terminal page's larger mode, and its attach and secrets overlays.
        await p.click('#terminal-fullscreen');
        await look(p, 'terminal-larger');
        await p.click('#terminal-fullscreen');
        await p.click('#terminal-attach-btn');
        await p.waitForSelector('#terminal-attach-overlay:not([hidden])');
        await look(p, 'terminal-attach');
        await p.click('#terminal-attach-close');
        await p.click('#terminal-secrets-btn');
        await p.waitForSelector('#terminal-secrets-overlay:not([hidden]) #terminal-secrets-body > *');
        await look(p, 'terminal-secrets');
        await p.click('#terminal-secrets-close');
        // The dashboard's account menu and the task priority menu are drawn by the page too.
        await openFromPalette(p, 'Tasks');
        await p.waitForSelector('.qv-tasks-row');
        await p.click('.qv-tasks-add-btn, .qv-tasks-actions button');
        await look(p, 'tasks-add');
      });
      assert.equal(faults.size, 0, `\n${[...faults].join('\n')}`);
    });
  });
}
