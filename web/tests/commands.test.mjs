// The pages name desktop commands only through 'qv:commands' (the build's generated/commands.js)
// and the shell's operations only through lib/shell_operations.js, both written from their
// tables; these checks catch what a page would otherwise only find out at run time.
import assert from 'node:assert/strict';
import { readFileSync, readdirSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';
import { pathToFileURL } from 'node:url';
import { SHELL_EVENTS, SHELL_OPERATIONS } from '../lib/shell_operations.js';
import { commandsModule } from '../pages.mjs';
import { WEB_OUT } from './harness.mjs';

const { COMMANDS, GATEWAY_COMMANDS } = await import(pathToFileURL(commandsModule(WEB_OUT)).href);

const WEB = new URL('..', import.meta.url).pathname;
const sources = ['app', 'lib', 'pages'].flatMap((dir) =>
  readdirSync(join(WEB, dir))
    .filter((f) => f.endsWith('.js') && f !== 'shell_operations.js')
    .map((f) => ({ file: `${dir}/${f}`, text: readFileSync(join(WEB, dir, f), 'utf8') })),
);

test('every COMMANDS member the pages use is a command, and no call spells a command out', () => {
  const unknown = [];
  const spelt = [];
  for (const { file, text } of sources) {
    for (const [, name] of text.matchAll(/\bCOMMANDS\.(\w+)/g)) if (!(name in COMMANDS)) unknown.push(`${file}: ${name}`);
    for (const [, name] of text.matchAll(/\binvoke(?:Checked)?\(\s*['"`](\w+)['"`]/g)) if (name in COMMANDS) spelt.push(`${file}: ${name}`);
  }
  assert.deepEqual(unknown, []);
  assert.deepEqual(spelt, []);
});

test('every SHELL_OPERATIONS and SHELL_EVENTS member the pages use is there, and no page spells one out', () => {
  const names = new Set([...Object.values(SHELL_OPERATIONS), ...Object.values(SHELL_EVENTS)]);
  const unknown = [];
  const spelt = [];
  for (const { file, text } of sources) {
    for (const [, table, key] of text.matchAll(/\b(SHELL_OPERATIONS|SHELL_EVENTS)\.(\w+)/g)) {
      if (!(key in (table === 'SHELL_OPERATIONS' ? SHELL_OPERATIONS : SHELL_EVENTS))) unknown.push(`${file}: ${key}`);
    }
    for (const [, name] of text.matchAll(/['"`]([\w.]+)['"`]/g)) if (names.has(name)) spelt.push(`${file}: ${name}`);
  }
  assert.deepEqual(unknown, []);
  assert.deepEqual(spelt, []);
});

test('the host bridge script only calls commands that the gateway pages may call', () => {
  // A plain script of every page of the main window, the gateway's included: it cannot import
  // the module, so its names are checked here.
  const script = readFileSync(join(WEB, 'didideza-host-bridge.js'), 'utf8');
  const called = [...script.matchAll(/\bbridgeInvoke(?:Via)?\((?:\w+, )?'(\w+)'/g)].map((m) => m[1]);
  assert.ok(called.length >= 4, `found only ${called}`);
  assert.deepEqual(called.filter((name) => !GATEWAY_COMMANDS.includes(name)), []);
});
