// Puts the WebAssembly build together as the npm package (build/web/npm) and
// the static page (build/web/page), from emscripten's glue, the wasm file and
// the sources under web/. Run by scripts/web.sh.
import { copyFileSync, mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { parseArgs } from 'node:util';

const { values: arg } = parseArgs({
  options: {
    root: { type: 'string' }, out: { type: 'string' }, version: { type: 'string' },
    'zlib-src': { type: 'string' }, 'zlib-version': { type: 'string' },
  },
});
const web = join(arg.root, 'web');
const read = (path) => readFileSync(path, 'utf8');
const glue = read(join(arg.out, 'wasm', 'oldfmt-core.js'));
const wasm = readFileSync(join(arg.out, 'wasm', 'oldfmt-core.wasm'));
const api = read(join(web, 'src', 'api.js'));

// The licences of what each one ships: the project's, zlib's (compiled into
// the wasm), emscripten's (its glue and C/C++ runtime), and for the page the
// zip library's.
const licences = [
  ['LICENSE', join(arg.root, 'LICENSE')],
  ['LICENSE.zlib', join(arg['zlib-src'], 'LICENSE')],
  ['LICENSE.emscripten', '/usr/share/doc/emscripten/copyright'],
];

// ---- npm package ------------------------------------------------------------
const npm = join(arg.out, 'npm');
rmSync(npm, { recursive: true, force: true });
mkdirSync(npm, { recursive: true });
writeFileSync(join(npm, 'oldfmt.mjs'),
  `// oldfmt ${arg.version}: liboldfmt compiled to WebAssembly (zlib ${arg['zlib-version']} inside).\n` +
  `${glue}\n${api}\n${read(join(web, 'src', 'module.mjs'))}`);
writeFileSync(join(npm, 'oldfmt.wasm'), wasm);
copyFileSync(join(web, 'src', 'oldfmt.d.ts'), join(npm, 'oldfmt.d.ts'));
copyFileSync(join(web, 'npm', 'README.md'), join(npm, 'README.md'));
for (const [name, path] of licences) copyFileSync(path, join(npm, name));
const pkg = JSON.parse(read(join(web, 'npm', 'package.json')));
pkg.version = arg.version;
writeFileSync(join(npm, 'package.json'), `${JSON.stringify(pkg, null, 2)}\n`);

// ---- the page -----------------------------------------------------------------
// From file:// a page may load classic scripts only: the wasm comes as base64
// in a script, and the worker is made from a Blob of its source text.
const page = join(arg.out, 'page');
rmSync(page, { recursive: true, force: true });
mkdirSync(join(page, 'licences'), { recursive: true });
for (const name of ['index.html', 'page.css', 'page.js']) copyFileSync(join(web, 'page', name), join(page, name));
writeFileSync(join(page, 'oldfmt-wasm.js'),
  `// liboldfmt ${arg.version} compiled to WebAssembly, as base64.\nvar OLDFMT_WASM_BASE64 = '${wasm.toString('base64')}';\n`);
const worker = `${glue}\n${api}\n${read(join(web, 'page', 'worker.js'))}`;
writeFileSync(join(page, 'oldfmt-worker.js'),
  `// The conversion worker's source, made into a Blob by page.js.\nvar OLDFMT_WORKER_SOURCE = ${JSON.stringify(worker)};\n`);
const zip = join(arg.out, 'vendor', 'fflate');
copyFileSync(join(zip, 'umd', 'index.js'), join(page, 'fflate.js'));
for (const [name, path] of [...licences, ['LICENSE.fflate', join(zip, 'LICENSE')]])
  copyFileSync(path, join(page, 'licences', name));
