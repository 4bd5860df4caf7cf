// Builds the embedded web interface: dist/index.html, one script module, one style sheet,
// and the host bridge script beside dist/.
import { createHash } from 'node:crypto';
import { copyFileSync, mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import * as esbuild from 'esbuild';
import { pagesPlugin } from './pages.mjs';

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

const js = await esbuild.build({
  entryPoints: [join(here, 'app/main.js')],
  bundle: true,
  format: 'esm',
  minify: true,
  target: ['es2020'],
  legalComments: 'none',
  write: false,
  logLevel: 'warning',
  plugins: [pagesPlugin],
});
const jsCode = js.outputFiles[0].contents;

// Our own rules first, the terminal emulator's sheet unchanged at the end.
const ownCss = readFileSync(join(here, 'styles.css'), 'utf8');
const xtermCss = readFileSync(join(here, 'node_modules/@xterm/xterm/css/xterm.css'), 'utf8');
const css = await esbuild.transform(`${ownCss}\n${xtermCss}`, { loader: 'css', minify: true, legalComments: 'none' });

const jsName = `index-${hash8(jsCode)}.js`;
const cssName = `index-${hash8(css.code)}.css`;
writeFileSync(join(assets, jsName), jsCode);
writeFileSync(join(assets, cssName), css.code);

const html = readFileSync(join(here, 'index.html'), 'utf8')
  .replace('/assets/index.js', `/assets/${jsName}`)
  .replace('/assets/index.css', `/assets/${cssName}`);
writeFileSync(join(dist, 'index.html'), html);

copyFileSync(join(here, 'didideza-host-bridge.js'), join(out, 'didideza-host-bridge.js'));
console.log(`web: ${dist} (${jsName}, ${cssName})`);
