// The page modules of the interface are every file in pages/, so a new page is its file alone.
// Two views of that one list for the bundler:
//   'qv:pages'        every page module's namespace, in file name order (the test fixture);
//   'qv:page-loaders' the first view's modules bundled in, every other module behind import(),
//                     with the ids and panel names it registers and the style sheets it needs.
import { existsSync, readdirSync, readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

export const PAGES_DIR = join(dirname(fileURLToPath(import.meta.url)), 'pages');

// What the window shows before anything is opened: the sign-in page and the dashboard.
export const FIRST_VIEW = ['launchpad', 'login'];

export function pageFiles() {
  return readdirSync(PAGES_DIR).filter((f) => f.endsWith('.js')).sort();
}

export const pageName = (file) => file.replace(/\.js$/, '');

// The text between the braces of `export const <name> = { ... }`, or null when absent.
function objectLiteral(source, name) {
  const m = new RegExp(`export\\s+const\\s+${name}\\s*=\\s*\\{`).exec(source);
  if (!m) return null;
  let depth = 1;
  for (let i = m.index + m[0].length; i < source.length; i++) {
    if (source[i] === '{') depth++;
    else if (source[i] === '}' && --depth === 0) return source.slice(m.index + m[0].length, i);
  }
  return null;
}

// The keys of a registration list, read without running the module (it needs a browser):
// {text} for a literal or plain key, {ident} for a computed key naming an imported constant.
function registrationKeys(source, name, file) {
  const body = objectLiteral(source, name);
  if (body === null) return [];
  const keys = [];
  for (const raw of body.split(',')) {
    const entry = raw.trim();
    if (entry === '') continue;
    const m = /^(?:'([^']+)'|"([^"]+)"|([A-Za-z_$][\w$]*)|\[\s*([A-Za-z_$][\w$]*)\s*\])\s*(?::|$)/.exec(entry);
    if (!m) throw new Error(`pages/${file}: cannot read the '${name}' list (keys must be literals or [CONSTANT])`);
    keys.push(m[4] ? { ident: m[4] } : { text: m[1] ?? m[2] ?? m[3] });
  }
  return keys;
}

// The module specifier a page imports `ident` from.
function importOf(source, ident, file) {
  const re = /import\s*\{([^}]*)\}\s*from\s*(['"][^'"]+['"])/g;
  for (let m; (m = re.exec(source)); ) {
    const names = m[1].split(',').map((s) => s.trim().split(/\s+as\s+/).pop());
    if (names.includes(ident)) return m[2];
  }
  throw new Error(`pages/${file}: '${ident}' names a panel but is not imported by name`);
}

function loadersModule(css) {
  const files = pageFiles();
  const head = [];
  const eager = [];
  const lazy = [];
  files.forEach((file, i) => {
    const name = pageName(file);
    const spec = JSON.stringify(`./${file}`);
    if (FIRST_VIEW.includes(name)) {
      head.push(`import * as page${i} from ${spec};`);
      eager.push(`page${i}`);
      return;
    }
    const source = readFileSync(join(PAGES_DIR, file), 'utf8');
    const keyCode = (k, j) => {
      if (k.text !== undefined) return JSON.stringify(k.text);
      head.push(`import { ${k.ident} as key${i}_${j} } from ${importOf(source, k.ident, file)};`);
      return `key${i}_${j}`;
    };
    const ids = registrationKeys(source, 'pages', file).map(keyCode);
    const panels = registrationKeys(source, 'panels', file).map((k, j) => keyCode(k, `p${j}`));
    lazy.push(`{ name: ${JSON.stringify(name)}, pages: [${ids.join(', ')}], panels: [${panels.join(', ')}], ` +
      `css: ${JSON.stringify(css[name] || [])}, load: () => import(${JSON.stringify(pageEntry(file))}) }`);
  });
  return `${head.join('\n')}\nexport const eager = [${eager.join(', ')}];\nexport const lazy = [\n  ${lazy.join(',\n  ')}\n];\n`;
}

// The bundler's entry for a page outside the first view. It imports the first view's entry as
// well, so that every module of the first view is shared by all entries alike and goes into one
// chunk: the web view pays for each module script it runs, far more than for its size. The first
// view has run before any such page loads, so that import runs nothing again.
export const pageEntry = (file) => `qv-page-entry:${file}`;
const FIRST_VIEW_ENTRY = join(dirname(PAGES_DIR), 'app', 'main.js');

// `css` maps a page name to the addresses of the style sheets it loads with its module.
export function pagesPlugin({ css = {} } = {}) {
  return {
    name: 'qv-pages',
    setup(build) {
      build.onResolve({ filter: /^qv-page-entry:/ }, (a) => ({ path: a.path.slice('qv-page-entry:'.length), namespace: 'qv-page-entry' }));
      build.onLoad({ filter: /.*/, namespace: 'qv-page-entry' }, (a) => ({
        contents: `import ${JSON.stringify(FIRST_VIEW_ENTRY)};\nexport * from ${JSON.stringify(`./${a.path}`)};\n`,
        resolveDir: PAGES_DIR,
      }));
      build.onResolve({ filter: /^qv:(pages|page-loaders)$/ }, (a) => ({ path: a.path.slice(3), namespace: 'qv-pages' }));
      build.onLoad({ filter: /.*/, namespace: 'qv-pages' }, (a) => {
        let contents;
        if (a.path === 'page-loaders') {
          contents = loadersModule(css);
        } else {
          const files = pageFiles();
          const imports = files.map((f, i) => `import * as page${i} from ${JSON.stringify(`./${f}`)};`);
          contents = `${imports.join('\n')}\nexport default [${files.map((_, i) => `page${i}`).join(', ')}];\n`;
        }
        return { contents, resolveDir: PAGES_DIR, watchDirs: [PAGES_DIR] };
      });
    },
  };
}

// The pages' command names are written by the build from the command table into
// <out>/generated/commands.js; the pages import them as 'qv:commands', so no copy of them lives
// beside the sources.
export const commandsModule = (out) => join(out, 'generated', 'commands.js');

export function generatedPlugin(out) {
  return {
    name: 'qv-generated',
    setup(build) {
      build.onResolve({ filter: /^qv:commands$/ }, () => {
        const path = commandsModule(out);
        if (!existsSync(path)) return { errors: [{ text: `${path} is missing: the build writes it (cmake --build build --target qv_web_dist)` }] };
        return { path };
      });
    },
  };
}

// Splits a style sheet on its `/* @page <name> */` lines: what comes before the first marker is
// the first view's; each marker's section, up to the next marker, belongs to that page. Sections
// of first-view pages stay in the first view's sheet.
export function splitStyles(text) {
  const names = new Set(pageFiles().map(pageName));
  const first = [];
  const pages = {};
  let into = first;
  for (const line of text.split('\n')) {
    const m = /^\s*\/\*\s*@page\s+(\S+)\s*\*\/\s*$/.exec(line);
    if (m) {
      if (!names.has(m[1])) throw new Error(`styles.css: '@page ${m[1]}' names no file in pages/`);
      into = FIRST_VIEW.includes(m[1]) ? first : (pages[m[1]] ||= []);
      continue;
    }
    into.push(line);
  }
  return { first: first.join('\n'), pages: Object.fromEntries(Object.entries(pages).map(([k, v]) => [k, v.join('\n')])) };
}
