// Builds the embedded web interface: dist/index.html with the first view's script and style
// sheet, one script chunk and at most one style sheet per other page (loaded when the page first
// opens), and the host bridge script beside dist/. The modules written from the native tables
// are read from <out>/generated/, where the build puts them first.
import { createHash } from 'node:crypto';
import { copyFileSync, mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { basename, dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import * as esbuild from 'esbuild';
import { FIRST_VIEW, generatedPlugin, pageEntry, pageFiles, pageName, pagesPlugin, splitStyles } from './pages.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const outArg = process.argv.indexOf('--out');
if (outArg < 0 || !process.argv[outArg + 1]) {
  console.error('usage: node build.mjs --out <dir>');
  process.exit(2);
}
const out = resolve(process.argv[outArg + 1]);
const dist = join(out, 'dist');
const assets = join(dist, 'assets');

const hash8 = (buf) => createHash('sha256').update(buf).digest('base64url').slice(0, 8);

rmSync(dist, { recursive: true, force: true });
mkdirSync(assets, { recursive: true });

const minifyCss = async (text) =>
  (await esbuild.transform(text, { loader: 'css', minify: true, legalComments: 'none' })).code;
const writeAsset = (stem, ext, code) => {
  const name = `${stem}-${hash8(code)}.${ext}`;
  writeFileSync(join(assets, name), code);
  return name;
};

// Style sheets: the first view's, then each page's section; the terminal emulator's own sheet,
// unchanged, goes with the terminal page.
const styles = splitStyles(readFileSync(join(here, 'styles.css'), 'utf8'));
const xtermCss = readFileSync(join(here, 'node_modules/@xterm/xterm/css/xterm.css'), 'utf8');
styles.pages.terminal = `${styles.pages.terminal || ''}\n${xtermCss}`;
const cssName = writeAsset('index', 'css', await minifyCss(styles.first));
const pageCss = {};
for (const [page, text] of Object.entries(styles.pages)) {
  pageCss[page] = [`/assets/${writeAsset(page, 'css', await minifyCss(text))}`];
}

const js = await esbuild.build({
  // Each other page is an entry of its own too, so that its chunk carries the page's name.
  entryPoints: [
    { in: join(here, 'app/main.js'), out: 'index' },
    ...pageFiles()
      .filter((f) => !FIRST_VIEW.includes(pageName(f)))
      .map((f) => ({ in: pageEntry(f), out: pageName(f) })),
  ],
  bundle: true,
  splitting: true,
  format: 'esm',
  minify: true,
  target: ['es2020'],
  legalComments: 'none',
  outdir: assets,
  entryNames: '[name]-[hash]',
  chunkNames: 'chunk-[hash]',
  write: false,
  metafile: true,
  logLevel: 'warning',
  plugins: [pagesPlugin({ css: pageCss }), generatedPlugin(out)],
});
for (const file of js.outputFiles) writeFileSync(file.path, file.contents);

// The entry and the chunks it imports statically are the first view's scripts: the page asks
// for them all at once instead of one import after another. They are module scripts after the
// entry rather than preloads: the web view keeps no memory cache (its cache model is the
// document viewer's), so a preload is fetched again by the import that needs it, while a
// module script is the module itself. Behind the entry, the entry's import order still
// decides when each is run.
const outputs = js.metafile.outputs;
const entryKey = Object.keys(outputs).find((k) => outputs[k].entryPoint && outputs[k].entryPoint.endsWith('app/main.js'));
const jsName = basename(entryKey);
const preload = [];
const walk = (key) => {
  for (const imp of outputs[key].imports) {
    if (imp.kind !== 'import-statement' || preload.includes(basename(imp.path))) continue;
    preload.push(basename(imp.path));
    walk(Object.keys(outputs).find((k) => basename(k) === basename(imp.path)));
  }
};
walk(entryKey);

const preloadTags = preload.map((n) => `\n    <script type="module" crossorigin src="/assets/${n}"></script>`).join('');
const html = readFileSync(join(here, 'index.html'), 'utf8')
  .replace('/assets/index.js"></script>', `/assets/${jsName}"></script>${preloadTags}`)
  .replace('/assets/index.css', `/assets/${cssName}`);
writeFileSync(join(dist, 'index.html'), html);

copyFileSync(join(here, 'didideza-host-bridge.js'), join(out, 'didideza-host-bridge.js'));
console.log(`web: ${dist} (${jsName}, ${cssName}, ${js.outputFiles.length - 1} more scripts, ${Object.keys(pageCss).length} page sheets)`);
