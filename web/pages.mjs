// The page modules of the interface are every file in pages/: a bundle that imports 'qv:pages'
// gets all of them, in file name order, so a new page is its file alone.
import { readdirSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

export const PAGES_DIR = join(dirname(fileURLToPath(import.meta.url)), 'pages');

export function pageFiles() {
  return readdirSync(PAGES_DIR).filter((f) => f.endsWith('.js')).sort();
}

// The esbuild plugin: 'qv:pages' is a module whose default export is the list of the page
// modules' namespaces.
export const pagesPlugin = {
  name: 'qv-pages',
  setup(build) {
    build.onResolve({ filter: /^qv:pages$/ }, () => ({ path: 'pages', namespace: 'qv-pages' }));
    build.onLoad({ filter: /.*/, namespace: 'qv-pages' }, () => {
      const files = pageFiles();
      const imports = files.map((f, i) => `import * as page${i} from ${JSON.stringify(`./${f}`)};`);
      const list = files.map((_, i) => `page${i}`).join(', ');
      return {
        contents: `${imports.join('\n')}\nexport default [${list}];\n`,
        resolveDir: PAGES_DIR,
        watchDirs: [PAGES_DIR],
      };
    });
  },
};
