// Puts the WebAssembly build together as the npm package (build/web/npm) and
// the static page (build/web/page), from emscripten's glue, the wasm file and
// the sources under web/. Run by scripts/web.sh.
import { copyFileSync, mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createHash } from 'node:crypto';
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
// The package has its own version (web/npm/package.json), which says how its
// API changes; the library's version is the module's `version`.
const pkg = JSON.parse(read(join(web, 'npm', 'package.json')));
writeFileSync(join(npm, 'oldfmt.mjs'),
  `// oldfmt ${pkg.version}: liboldfmt ${arg.version} compiled to WebAssembly (zlib ${arg['zlib-version']} inside).\n` +
  `${glue}\n${api}\n${read(join(web, 'src', 'module.mjs'))}`);
writeFileSync(join(npm, 'oldfmt.wasm'), wasm);
copyFileSync(join(web, 'src', 'oldfmt.d.ts'), join(npm, 'oldfmt.d.ts'));
copyFileSync(join(web, 'npm', 'README.md'), join(npm, 'README.md'));
for (const [name, path] of licences) copyFileSync(path, join(npm, name));
copyFileSync(join(web, 'npm', 'package.json'), join(npm, 'package.json'));

// ---- the page -----------------------------------------------------------------
// From file:// a page may load classic scripts only: the wasm comes as base64
// in a script, and the workers are made from Blobs of their source text.
const page = join(arg.out, 'page');
rmSync(page, { recursive: true, force: true });
mkdirSync(join(page, 'licences'), { recursive: true });
const zip = join(arg.out, 'vendor', 'fflate');
const fflate = read(join(zip, 'umd', 'index.js'));
const readJs = read(join(web, 'page', 'read.js'));
const scripts = {
  'oldfmt-wasm.js': `// liboldfmt ${arg.version} compiled to WebAssembly, as base64.\n` +
    `var OLDFMT_WASM_BASE64 = '${wasm.toString('base64')}';\n`,
  // The workers' sources: the converter (emscripten's glue, api.js, fflate to
  // inflate a .zip's entries, read.js, folder-worker.js for chosen folders),
  // and the .zip writer.
  'oldfmt-worker.js': '// The workers\' sources, made into Blobs by page.js.\n' +
    `var OLDFMT_WORKER_SOURCE = ${JSON.stringify(`${glue}\n${api}\n${fflate}\n${readJs}\n${read(join(web, 'page', 'folder-worker.js'))}\n${read(join(web, 'page', 'worker.js'))}`)};\n` +
    `var OLDFMT_ZIP_WORKER_SOURCE = ${JSON.stringify(`${fflate}\n${readJs}\n${read(join(web, 'page', 'folder-worker.js'))}\n` +
      `${read(join(web, 'page', 'zip-worker.js'))}`)};\n`,
  'read.js': readJs,
  // The page's parts, one job each, in the order they are loaded.
  ...Object.fromEntries(['records.js', 'pool.js', 'table.js', 'zip.js', 'choose.js', 'folder.js', 'page.js']
    .map((name) => [name, read(join(web, 'page', name))])),
};
for (const [name, text] of Object.entries(scripts)) writeFileSync(join(page, name), text);
const html = read(join(web, 'page', 'index.html'));
const css = read(join(web, 'page', 'page.css'));
writeFileSync(join(page, 'index.html'), html);
writeFileSync(join(page, 'page.css'), css);
const allLicences = [...licences, ['LICENSE.fflate', join(zip, 'LICENSE')]];
for (const [name, path] of allLicences) copyFileSync(path, join(page, 'licences', name));

// ---- the page in one file ---------------------------------------------------------
// build/web/oldfmt.html: the same page with its style, scripts and licences
// inline. Its policy allows exactly these inline parts, by their hashes, and
// still forbids every connection.
const sha256 = (text) => `'sha256-${createHash('sha256').update(text, 'utf8').digest('base64')}'`;
const escapeHtml = (text) => text.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;');
const replaceOnce = (text, from, to) => {
  const at = text.indexOf(from);
  if (at < 0 || text.indexOf(from, at + 1) >= 0) throw new Error(`assemble: index.html must hold "${from}" once`);
  return text.slice(0, at) + to + text.slice(at + from.length);
};
const inlineScripts = Object.entries(scripts).map(([name, text]) => {
  // Inside a string literal "<\/" is "</": no script text can end the element early.
  const safe = text.replace(/<\/(script)/gi, '<\\/$1');
  if (/<\/script/i.test(safe)) throw new Error(`assemble: ${name} holds "</script"`);
  return safe;
});
let single = replaceOnce(html, '<link rel="stylesheet" href="page.css">', `<style>${css}</style>`);
single = replaceOnce(single, single.slice(single.indexOf('<script src="oldfmt-wasm.js">'), single.indexOf('</body>')),
  inlineScripts.map((text) => `<script>${text}</script>\n`).join(''));
const licencesAt = single.indexOf('<p id="licences">');
single = single.slice(0, licencesAt) + '<details id="licences"><summary>Licences</summary>\n' +
  allLicences.map(([name, path]) => `<h2>${name}</h2>\n<pre>${escapeHtml(read(path))}</pre>\n`).join('') +
  '</details>' + single.slice(single.indexOf('</p>', licencesAt) + 4);
const policy = "default-src 'none'; " +
  `script-src ${inlineScripts.map(sha256).join(' ')} 'wasm-unsafe-eval'; worker-src blob:; ` +
  `style-src ${sha256(css)}; img-src 'none'; connect-src 'none'; form-action 'none'; base-uri 'none'`;
single = single.replace(/content="default-src[^"]*"/, `content="${policy}"`);
writeFileSync(join(arg.out, 'oldfmt.html'), single);
