// Serves the built assets on loopback with the application's content security policy and
// drives them in headless Chromium with a fake command bridge that records every call.
import { createServer } from 'node:http';
import { after } from 'node:test';
import { existsSync, readdirSync, readFileSync } from 'node:fs';
import { extname, join, normalize, resolve } from 'node:path';
import { chromium } from 'playwright-core';
import * as esbuild from 'esbuild';
import { generatedPlugin, pagesPlugin } from '../pages.mjs';

export const WEB_OUT = resolve(process.env.QV_WEB_OUT || new URL('../../build/web', import.meta.url).pathname);
export const DIST = join(WEB_OUT, 'dist');
export const HOST_BRIDGE = readFileSync(join(WEB_OUT, 'didideza-host-bridge.js'), 'utf8');

// The application's policy, as the shell sends it with its pages.
const LOOP = 'http://127.0.0.1:28789 http://localhost:28789';
export const CSP = [
  `default-src 'self' ${LOOP}`,
  `script-src 'self' ${LOOP}`,
  `style-src 'self' ${LOOP} 'unsafe-inline'`,
  `img-src 'self' data: ${LOOP}`,
  `font-src 'self' data: ${LOOP}`,
  `connect-src https://brenmoor.com 'self' ${LOOP} ws://127.0.0.1:28789 ws://localhost:28789 qv://localhost https://ipc.localhost https://api.vora.brenmoor.com https://ollama.com`,
  `frame-src ${LOOP}`,
  "object-src 'none'",
  "base-uri 'self'",
  "frame-ancestors 'none'",
].join('; ') + ';';

const TYPES = { '.html': 'text/html; charset=utf-8', '.js': 'text/javascript', '.css': 'text/css' };

const FIXTURE = new URL('./fixture/', import.meta.url).pathname;

// The asset files index.html names (its script, the chunks it preloads, its style sheet).
export function firstViewAssets() {
  const html = readFileSync(join(DIST, 'index.html'), 'utf8');
  return [...html.matchAll(/(?:src|href)="\/assets\/([^"]+)"/g)].map((m) => m[1]);
}

async function fixtureFiles() {
  const js = await esbuild.build({
    entryPoints: [join(FIXTURE, 'entry.js')], bundle: true, format: 'esm', write: false, plugins: [pagesPlugin(), generatedPlugin(WEB_OUT)],
  });
  // The fixture holds every page at once, so it gets every sheet: the first view's, then the pages'.
  const first = firstViewAssets().find((n) => n.endsWith('.css'));
  const sheets = [first, ...readdirSync(join(DIST, 'assets')).filter((n) => n.endsWith('.css') && n !== first).sort()];
  return {
    '/__fixture__/page.html': [readFileSync(join(FIXTURE, 'page.html')), TYPES['.html']],
    '/__fixture__/entry.js': [js.outputFiles[0].contents, TYPES['.js']],
    '/__fixture__/styles.css': [sheets.map((n) => readFileSync(join(DIST, 'assets', n), 'utf8')).join('\n'), TYPES['.css']],
  };
}

async function serve() {
  const fixture = await fixtureFiles();
  const server = createServer((req, res) => {
    const path = decodeURIComponent(new URL(req.url, 'http://x').pathname);
    if (fixture[path]) {
      const [body, type] = fixture[path];
      res.writeHead(200, type.startsWith('text/html') ? { 'Content-Type': type, 'Content-Security-Policy': CSP } : { 'Content-Type': type });
      res.end(body);
      return;
    }
    let file = normalize(join(DIST, path));
    if (!file.startsWith(DIST) || !existsSync(file) || path === '/' || !extname(file)) file = join(DIST, 'index.html');
    const headers = { 'Content-Type': TYPES[extname(file)] || 'application/octet-stream' };
    if (file.endsWith('.html')) headers['Content-Security-Policy'] = CSP;
    res.writeHead(200, headers);
    res.end(readFileSync(file));
  });
  return new Promise((ok) => server.listen(0, '127.0.0.1', () => ok(server)));
}

async function startBrowser() {
  const server = await serve();
  const args = process.getuid && process.getuid() === 0 ? ['--no-sandbox'] : [];
  const browser = await chromium.launch({ executablePath: process.env.QV_CHROMIUM || '/usr/bin/chromium', args });
  const base = `http://127.0.0.1:${server.address().port}`;
  return {
    browser,
    base,
    async close() {
      await browser.close();
      await new Promise((ok) => server.close(ok));
    },
  };
}

// Runs in the page before anything else. `table` maps a command to an answer:
// {ok: value} resolves, {err: value} rejects with the command's error value, {broken: text}
// rejects with an Error (a transport failure), {hang: true} never answers; a list is used in turn.
function fakeBridge(cfg) {
  const table = cfg.table || {};
  const used = {};
  const listeners = {};
  const calls = [];
  const answer = (cmd) => {
    const a = table[cmd];
    if (Array.isArray(a)) {
      const i = used[cmd] || 0;
      used[cmd] = i + 1;
      return a[Math.min(i, a.length - 1)];
    }
    return a;
  };
  const reply = (cmd) => {
    const a = answer(cmd);
    if (!a) return Promise.reject(`Command ${cmd} not found`);
    if (a.hang) return new Promise(() => {});
    const later = (fn) => new Promise((ok, no) => setTimeout(() => fn(ok, no), a.delay || 0));
    if ('ok' in a) return later((ok) => ok(JSON.parse(JSON.stringify(a.ok))));
    if ('broken' in a) return later((_, no) => no(new Error(a.broken)));
    return later((_, no) => no(a.err));
  };
  window.__fake = {
    calls,
    set(cmd, a) {
      table[cmd] = a;
      used[cmd] = 0;
    },
    // Listeners get what the shell hands them: {event, payload}.
    fire(event, payload) {
      for (const cb of listeners[event] || []) cb({ event, payload });
    },
    listening: (event) => (listeners[event] || []).length,
  };
  if (cfg.noBridge) {
    // A script interface without any call function.
    if (cfg.bareApi) window.__QV__ = {};
    return;
  }
  window.__QV_BRIDGE__ = {
    invoke(cmd, args) {
      calls.push({ cmd, args: args === undefined ? undefined : JSON.parse(JSON.stringify(args)), path: 'low' });
      return reply(cmd);
    },
    listen(event, cb) {
      if (cfg.listenFails) return Promise.reject('event subscription refused');
      (listeners[event] ||= []).push(cb);
      return Promise.resolve(() => {});
    },
    emit() {
      return Promise.resolve();
    },
  };
  if (cfg.highLevel) {
    window.__QV__ = {
      core: {
        invoke(cmd, args) {
          calls.push({ cmd, args: args === undefined ? undefined : JSON.parse(JSON.stringify(args)), path: 'high' });
          return reply(cmd);
        },
      },
    };
  }
}

export const SIGNED_IN = {
  first_run_report: { ok: { needs_vora_login: false, gateway_ready: true } },
  qv_module_list: { ok: [] },
  qv_agent_pending_artifacts: { ok: { artifacts: [], count: 0, total_bytes: 0 } },
  qv_get_user_info: { ok: { email: 'ada@example.com', tier: 'pro' } },
  qv_refresh_tier: { ok: { tier: 'pro' } },
  qv_get_quota: { ok: { used: 25, limit: 100 } },
  qv_list_installed_modules: { ok: { modules: [] } },
  qv_list_marketplace_modules: { ok: { modules: [] } },
};

// Opens a page of the app (or any address) with the fake bridge and the host bridge script.
// `prepare(context)` runs on the page's fresh browser context first (e.g. to answer routes);
// `locale` and `timezoneId` set the user's language and clock zone for the context.
async function open(env, { table = {}, hash = '', url, fake = {}, hostBridge = true, colorScheme, viewport, locale, timezoneId, prepare } = {}) {
  const context = await env.browser.newContext({ colorScheme, viewport, locale, timezoneId });
  try {
    if (prepare) await prepare(context);
    const page = await context.newPage();
    const errors = [];
    page.on('pageerror', (e) => errors.push(`pageerror: ${e.message}`));
    page.on('console', (m) => {
      if (m.type() === 'error') errors.push(m.text());
    });
    await page.addInitScript(fakeBridge, { table: { ...table }, ...fake });
    if (hostBridge) await page.addInitScript({ content: HOST_BRIDGE });
    await page.goto(url ? (url.startsWith('/') ? env.base + url : url) : `${env.base}/${hash}`);
    if (url && url.includes('/__fixture__/')) await page.waitForFunction(() => window.qvTestReady === true);
    return {
      page,
      errors,
      async calls(cmd) {
        const all = await page.evaluate(() => window.__fake.calls);
        return cmd ? all.filter((c) => c.cmd === cmd) : all;
      },
      close: () => context.close(),
    };
  } catch (e) {
    await context.close();
    throw e;
  }
}

// One browser per test file: started with the file's first page, closed after its last test.
let browser = null;
after(async () => {
  if (browser) await (await browser).close();
});

// Opens a page as `open` does, runs `options.ready(app)` and then `fn(app)`, and closes the page
// whatever happens, so a failing test leaves nothing behind for the next one.
export async function withPage(options, fn) {
  browser ||= startBrowser();
  const app = await open(await browser, options);
  try {
    if (options.ready) await options.ready(app);
    return await fn(app);
  } finally {
    await app.close();
  }
}
