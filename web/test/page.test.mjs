// The static page in headless Chromium: the folder build/web/page opened from
// disk and from a local static server, and the one-file page build/web/oldfmt.html
// opened from disk. A folder of samples in, a .zip out that holds what the
// tools write; reasons and overrides, one row or many at once; thousands of
// files, Cancel and a change of release mid-run; .zip files in; files that
// cannot be read; converters that cannot start; and no request to any address
// but the page's own. OLDFMT_NATIVE_BUILD, OLDFMT_WEB_BUILD as for the module's
// tests; OLDFMT_CHROMIUM (default /usr/bin/chromium) the browser,
// OLDFMT_TEST_DEPS (default build/web/test-deps) where puppeteer-core is.
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import { copyFileSync, createReadStream, existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync,
  statSync, truncateSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { extname, join, resolve } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { fileURLToPath, pathToFileURL } from 'node:url';

const root = resolve(fileURLToPath(import.meta.url), '../../..');
const native = resolve(process.env.OLDFMT_NATIVE_BUILD ?? join(root, 'build/normal'));
const web = resolve(process.env.OLDFMT_WEB_BUILD ?? join(root, 'build/web'));
const deps = resolve(process.env.OLDFMT_TEST_DEPS ?? join(web, 'test-deps'));
const chromium = process.env.OLDFMT_CHROMIUM ?? '/usr/bin/chromium';
const require = createRequire(join(deps, 'package.json'));
const puppeteer = require('puppeteer-core');
const { unzipSync, zipSync } = require(join(web, 'vendor/fflate'));
const pageDir = join(web, 'page');
const onePage = join(web, 'oldfmt.html');
const release = '5.45';

const scratch = mkdtempSync(join(tmpdir(), 'oldfmt-page-'));
// The samples in a folder with a subfolder: the subfolder holds a second copy
// of some of them.
const tree = join(scratch, 'samples');
const listing = execFileSync(join(native, 'oldfmt_sample'), [tree], { encoding: 'utf8' }).trim().split('\n')
  .map((line) => line.split(' '));
const toolOf = new Map(listing.map(([tool, name]) => [name, tool]));
mkdirSync(join(tree, 'sub'));
for (const [, name] of listing.filter((_, i) => i % 3 === 0)) copyFileSync(join(tree, name), join(tree, 'sub', name));

// What the tool of a sample writes for it (once per sample name and release).
const toolOutputs = new Map();
function toolOutput(name, forRelease = release) {
  const key = `${forRelease}/${name}`;
  if (!toolOutputs.has(key)) {
    const out = join(scratch, 'tool', forRelease, name);
    execFileSync(join(native, toolOf.get(name)), [forRelease, join(tree, name), out]);
    toolOutputs.set(key, readFileSync(out));
  }
  return toolOutputs.get(key);
}
// What `oldfmt convert -r` says of a folder, and the outputs it writes.
function cli(dir) {
  const out = mkdtempSync(join(scratch, 'cli-'));
  const run = spawnSync(join(native, 'oldfmt'), ['convert', '-r', '--release', release, '-o', out, dir], { encoding: 'utf8' });
  return {
    summary: run.stdout.trim().split('\n').at(-1).replace(/^.*?(\d+ converted)/, '$1'),
    outputs: readdirSync(out, { recursive: true }).filter((p) => statSync(join(out, p)).isFile()).sort(),
  };
}
const treeCli = cli(tree);

let browser;
let server;
let origin;
const served = new Map();
before(async () => {
  browser = await puppeteer.launch({
    executablePath: chromium,
    headless: true,
    userDataDir: join(scratch, 'profile'),
    args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync'],
  });
  const types = { '.html': 'text/html', '.js': 'text/javascript', '.mjs': 'text/javascript', '.css': 'text/css',
    '.wasm': 'application/wasm' };
  // The page at /, the npm package's files under /npm/, and the pages a test adds.
  server = createServer((req, res) => {
    const url = decodeURIComponent(new URL(req.url, 'http://x').pathname);
    if (served.has(url)) {
      res.writeHead(200, { 'content-type': types[extname(url)] }).end(served.get(url));
      return;
    }
    const dir = url.startsWith('/npm/') ? join(web, 'npm') : pageDir;
    const path = join(dir, url.replace(/^\/npm\//, '/'));
    if (!path.startsWith(dir) || !existsSync(path) || !statSync(path).isFile()) {
      res.writeHead(404).end();
      return;
    }
    res.writeHead(200, { 'content-type': types[extname(path)] ?? 'text/plain' });
    createReadStream(path).pipe(res);
  });
  await new Promise((ok) => server.listen(0, '127.0.0.1', ok));
  origin = `http://127.0.0.1:${server.address().port}`;
});
after(async () => {
  await browser?.close();
  server?.close();
  rmSync(scratch, { recursive: true, force: true });
});

// Opens the page; every request it makes and every dialog it shows (accepted)
// are recorded. `before` runs in the page before its own scripts.
async function open(url, { before: early, wait = true } = {}) {
  const page = await browser.newPage();
  const requests = [];
  const dialogs = [];
  page.on('request', (r) => requests.push(r.url()));
  page.on('dialog', (d) => { dialogs.push(d.message()); d.accept(); });
  const downloads = mkdtempSync(join(scratch, 'downloads-'));
  const cdp = await page.createCDPSession();
  await cdp.send('Browser.setDownloadBehavior', { behavior: 'allow', downloadPath: downloads });
  if (early) await page.evaluateOnNewDocument(early);
  await page.goto(url);
  if (wait) {
    await page.waitForFunction(() => !document.getElementById('release').disabled);
    await page.select('#release', release);
  }
  return { page, requests, dialogs, downloads };
}
// The summary of a finished run: its counts, then a sentence on the files
// that lose data, which summaryText() leaves out and lossText() gives.
const donePattern =
  /^\d+ converted, \d+ copied, \d+ skipped, \d+ failed(; \d+ put in the \.zip unchanged)?(; \d+ left out of the \.zip[^.]*)?\. [^.]+\.$/;
const summaryWhole = (page, timeout = 60000) => page.waitForFunction(
  (pattern) => new RegExp(pattern).test(document.getElementById('summary').textContent),
  { timeout, polling: 50 }, donePattern.source).then(() => page.$eval('#summary', (e) => e.textContent));
const summaryText = async (page, timeout) => (await summaryWhole(page, timeout)).split('. ')[0];
const lossText = async (page, timeout) => (await summaryWhole(page, timeout)).split('. ')[1].slice(0, -1);
const pageOwn = (url, requests) => requests.filter((r) => !r.startsWith(url.slice(0, url.lastIndexOf('/') + 1)) &&
  !r.startsWith('blob:') && !r.startsWith('data:'));
// Each row as the page shows it: path, kind, result text, outcome, link.
const rows = (page) => page.$$eval('#rows [role=row]', (rs) => rs.map((r) => ({
  path: r.dataset.path, kind: r.children[2].textContent, text: r.querySelector('.result').textContent,
  outcome: r.className, link: r.querySelector('a.save')?.download ?? null,
  note: r.querySelector('.output .note')?.textContent ?? null })));
const row = async (page, path) => (await rows(page)).find((r) => r.path === path);
// Clicks a button of a row whose text starts with `text`, after choosing `kind`.
const clickIn = (page, path, text, kind) => page.evaluate((path, text, kind) => {
  const r = Array.from(document.querySelectorAll('#rows [role=row]')).find((x) => x.dataset.path === path);
  if (kind !== undefined) r.querySelector('select').value = kind;
  Array.from(r.querySelectorAll('button')).find((b) => b.textContent.startsWith(text)).click();
}, path, text, kind);
const waitRow = (page, path, pattern) => page.waitForFunction((path, pattern) => {
  const r = Array.from(document.querySelectorAll('#rows [role=row]')).find((x) => x.dataset.path === path);
  return r && new RegExp(pattern).test(`${r.className} ${r.querySelector('.result').textContent}`);
}, { polling: 50 }, path, pattern);
// Clicks #zip and returns the entries of the .zip downloaded. The page saves
// it at once; a second save from a page without a click is the browser's to
// allow, so then the link the page shows is clicked. The browser may show the
// file under its name before the last bytes are in it (the directory at the
// end of a .zip comes last), so it is read until it opens.
async function downloadZip(page, downloads) {
  for (const f of readdirSync(downloads)) rmSync(join(downloads, f), { force: true });
  await page.waitForFunction(() => !document.getElementById('zip').disabled);
  await page.click('#zip');
  await page.waitForSelector('#zip-note a', { timeout: 120000 });
  let unfinished = null;
  for (let i = 0; i < 600; ++i) {
    const name = readdirSync(downloads).find((f) => f.endsWith('.zip'));
    if (name) {
      try {
        return unzipSync(readFileSync(join(downloads, name)));
      } catch (error) {
        unfinished = error;
      }
    }
    if (i === 30 && !name) await page.click('#zip-note a');
    await new Promise((ok) => setTimeout(ok, 100));
  }
  throw unfinished ?? new Error('no .zip was downloaded');
}
const sampleName = (path) => path.split('/').at(-1).replace(/ \(\d+\)(\.bin)$/, '$1');

const faces = [
  ['the folder page from file://', () => pathToFileURL(join(pageDir, 'index.html')).href],
  ['the folder page from a static server on 127.0.0.1', () => `${origin}/index.html`],
  ['the one-file page from file://', () => pathToFileURL(onePage).href],
];
for (const [name, url] of faces) {
  describe(name, () => {
    test('a folder of every kind: the summary of oldfmt convert, and a .zip of the tools\' bytes', async () => {
      const { page, requests, downloads } = await open(url());
      await (await page.$('#folder')).uploadFile(tree);
      assert.equal(await summaryText(page), treeCli.summary);
      const shown = await rows(page);
      assert.equal(shown.filter((r) => r.link).length, treeCli.outputs.length);
      assert.ok(shown.every((r) => r.note === null), 'no output is renamed');
      const entries = await downloadZip(page, downloads);
      const paths = Object.keys(entries).sort();
      assert.deepEqual(paths.map((p) => p.replace(/^samples\//, '')), treeCli.outputs);
      for (const p of paths) assert.deepEqual(Buffer.from(entries[p]), toolOutput(sampleName(p)), p);
      // An output's link gets its URL when it is used, and saves the output.
      // (a file copied is read again first, so its link's URL may come later)
      const before = await page.evaluate(() => {
        const a = document.querySelector('a.save');
        const href = a.getAttribute('href');
        a.click();
        return href;
      });
      assert.equal(before, '#');
      await page.waitForFunction(() => document.querySelector('a.save').href.startsWith('blob:'));
      if (url().endsWith('oldfmt.html')) {
        await page.setViewport({ width: 1280, height: 1300 });
        await page.screenshot({ path: join(root, 'build', 'page.png') });
      }
      assert.deepEqual(pageOwn(url(), requests), []);
      await page.close();
    });

    test('reasons and overrides: a damaged file, an unknown kind, a wrong kind', async () => {
      const { page, requests } = await open(url());
      // A file whose stored checksum (header bytes 36-39) disagrees with its data.
      const damaged = readFileSync(join(tree, 'keyframe_v13.bin'));
      damaged[36] ^= 0x01;
      const files = mkdtempSync(join(scratch, 'single-'));
      writeFileSync(join(files, 'damaged.bin'), damaged);
      for (const n of ['tonebank_v1.bin', 'initstat_v13_short.bin']) copyFileSync(join(tree, n), join(files, n));
      const input = await page.$('#files');
      await input.uploadFile(...['damaged.bin', 'tonebank_v1.bin', 'initstat_v13_short.bin'].map((n) => join(files, n)));
      assert.equal(await summaryText(page), '0 converted, 0 copied, 2 skipped, 1 failed');
      // Usable by keyboard: Tab reaches the release, both choosers and the rows' overrides.
      const reached = new Set();
      await page.evaluate(() => document.activeElement?.blur());
      for (let i = 0; i < 40; ++i) {
        await page.keyboard.press('Tab');
        reached.add(await page.evaluate(() => document.activeElement.id || document.activeElement.textContent));
      }
      for (const stop of ['release', 'files', 'folder', 'Convert as this kind', 'Convert anyway, ignoring the checksum'])
        assert.ok(reached.has(stop), `Tab reaches ${stop}`);

      assert.match((await row(page, 'damaged.bin')).text, /checksum_mismatch/);
      assert.equal((await row(page, 'damaged.bin')).link, null);
      await clickIn(page, 'damaged.bin', 'Convert anyway');
      await waitRow(page, 'damaged.bin', '^converted');
      assert.match((await row(page, 'damaged.bin')).text, /checksum mismatch ignored/);
      assert.equal((await row(page, 'damaged.bin')).link, 'damaged.bin');

      assert.match((await row(page, 'tonebank_v1.bin')).text, /unknown_kind/);
      await clickIn(page, 'tonebank_v1.bin', 'Convert as this kind', 'tonebank');
      await waitRow(page, 'tonebank_v1.bin', '^copied');
      assert.equal((await row(page, 'tonebank_v1.bin')).link, 'tonebank_v1.bin');

      // A kind whose layout does not hold is refused; "anyway" gives its tool's verdict.
      await clickIn(page, 'initstat_v13_short.bin', 'Convert as this kind', 'initstat');
      await waitRow(page, 'initstat_v13_short.bin', 'kind_mismatch');
      assert.equal((await row(page, 'initstat_v13_short.bin')).link, null);
      assert.equal(await summaryText(page), '1 converted, 1 copied, 1 skipped, 0 failed');
      await clickIn(page, 'initstat_v13_short.bin', 'Convert as initstat anyway');
      await waitRow(page, 'initstat_v13_short.bin', '^failed');
      const tool = spawnSync(join(native, 'oldfmt_powerup'), [release, join(files, 'initstat_v13_short.bin'),
        join(scratch, 'short.out')]);
      assert.equal(tool.status, 252);
      assert.match((await row(page, 'initstat_v13_short.bin')).text, /cannot_convert/);

      // A narrow window: nothing wider than the window.
      await page.setViewport({ width: 360, height: 740 });
      assert.ok(await page.evaluate(() => document.documentElement.scrollWidth <= window.innerWidth));

      // Files dropped on the page take the place of those chosen.
      const dropped = [...readFileSync(join(tree, 'keyss_v13.bin'))];
      await page.evaluate((bytes) => {
        const transfer = new DataTransfer();
        transfer.items.add(new File([Uint8Array.from(bytes)], 'dropped.bin'));
        document.getElementById('drop').dispatchEvent(new DragEvent('drop', { dataTransfer: transfer, bubbles: true }));
      }, dropped);
      await page.waitForFunction(() => document.querySelectorAll('#rows [role=row]').length === 1);
      assert.equal(await summaryText(page), '1 converted, 0 copied, 0 skipped, 0 failed');
      assert.equal((await row(page, 'dropped.bin')).link, 'dropped.bin');

      // The page's policy refuses connections: a fetch to another address fails.
      const sent = await page.evaluate(() => fetch('http://127.0.0.1:9/').then(() => 'sent', () => 'refused'));
      assert.equal(sent, 'refused');
      assert.deepEqual(pageOwn(url(), requests).filter((r) => r !== 'http://127.0.0.1:9/'), []);
      await page.close();
    });
  });
}

describe('the one-file page at the size of a folder', () => {
  const url = () => pathToFileURL(onePage).href;

  test('2,000 files: Cancel keeps what is done; a change of release mid-run sends every file again', async () => {
    // The samples copied over and over into folders of 100.
    const big = join(scratch, 'big');
    const names = listing.map(([, n]) => n);
    for (let i = 0; i < 2000; ++i) {
      const dir = join(big, `copy${String(Math.floor(i / 100)).padStart(2, '0')}`);
      mkdirSync(dir, { recursive: true });
      copyFileSync(join(tree, names[i % names.length]), join(dir, `${i}-${names[i % names.length]}`));
    }
    const bigCli = cli(big);
    // Two converters whose jobs wait a little, so that Cancel comes mid-run.
    const slow = () => {
      Object.defineProperty(navigator, 'hardwareConcurrency', { get: () => 2 });
      const post = Worker.prototype.postMessage;
      Worker.prototype.postMessage = function (data, transfer) {
        if (data.type === 'jobs') setTimeout(() => post.call(this, data, transfer), 100);
        else post.call(this, data, transfer);
      };
    };
    const { page, requests, downloads } = await open(url(), { before: slow });
    const folder = await page.$('#folder');
    await folder.uploadFile(big);
    await page.waitForFunction(() => document.querySelector('#rows [role=row].converted, #rows [role=row].copied'),
      { polling: 10 });
    await page.click('#cancel');
    const cancelled = await page.$eval('#summary', (e) => e.textContent);
    const [, left, converted, copied] = cancelled
      .match(/^Cancelled with (\d+) files not converted: (\d+) converted, (\d+) copied, \d+ skipped, \d+ failed\. /).map(Number);
    assert.ok(left > 0 && left < 2000, cancelled);
    await new Promise((ok) => setTimeout(ok, 500));
    assert.equal(await page.$eval('#summary', (e) => e.textContent), cancelled, 'nothing converts after Cancel');
    // The table shows 250 rows at a time; the last page ends with cancelled rows.
    assert.equal(await page.$eval('#page-line', (e) => e.textContent), 'Rows 1 to 250 of 2,000');
    await page.click('#page-after');
    await page.waitForFunction(() => document.getElementById('page-line').textContent === 'Rows 251 to 500 of 2,000' &&
      document.querySelectorAll('#rows [role=row]').length === 250);
    for (let i = 0; i < 6; ++i) await page.click('#page-after');
    await page.waitForFunction(() => document.getElementById('page-line').textContent === 'Rows 1,751 to 2,000 of 2,000' &&
      document.querySelectorAll('#rows [role=row]').length === 250 && document.getElementById('page-after').disabled);
    assert.equal(await page.$eval('#rows [role=row]:last-child', (e) => e.className), 'cancelled');
    await page.click('#page-before');
    const kept = await downloadZip(page, downloads);
    assert.equal(Object.keys(kept).length, converted + copied);

    // Another release, then back before that run ends: every output is the
    // last release's.
    await page.select('#release', '5.42');
    await page.waitForFunction(() => document.querySelector('#rows [role=row].converted'), { polling: 10 });
    await page.select('#release', release);
    assert.equal(await summaryText(page, 120000), bigCli.summary);
    const entries = await downloadZip(page, downloads);
    const paths = Object.keys(entries).sort();
    assert.deepEqual(paths.map((p) => p.replace(/^big\//, '')), bigCli.outputs);
    for (const p of paths) assert.deepEqual(Buffer.from(entries[p]), toolOutput(p.split('/').at(-1).replace(/^\d+-/, '')), p);
    assert.deepEqual(pageOwn(url(), requests), []);
    await page.close();
  });

  test('two outputs with one path are both kept in the .zip, the later one renamed', async () => {
    const dirs = ['a', 'b'].map((d) => join(scratch, 'same', d));
    for (const d of dirs) mkdirSync(d, { recursive: true });
    copyFileSync(join(tree, 'keyframe_v13.bin'), join(dirs[0], 'x.bin'));
    copyFileSync(join(tree, 'snapshot_v13.bin'), join(dirs[1], 'x.bin'));
    const { page, downloads } = await open(url());
    await (await page.$('#files')).uploadFile(join(dirs[0], 'x.bin'), join(dirs[1], 'x.bin'));
    assert.equal(await summaryText(page), '2 converted, 0 copied, 0 skipped, 0 failed');
    const notes = (await rows(page)).map((r) => r.note);
    assert.equal(notes.filter((n) => n === null).length, 1);
    assert.ok(notes.some((n) => /x \(2\)\.bin/.test(n)), notes.join());
    const entries = await downloadZip(page, downloads);
    assert.deepEqual(Object.keys(entries).sort(), ['x (2).bin', 'x.bin']);
    const outputs = [toolOutput('keyframe_v13.bin'), toolOutput('snapshot_v13.bin')];
    assert.deepEqual(new Set(Object.values(entries).map((b) => Buffer.from(b).toString('hex'))),
      new Set(outputs.map((b) => b.toString('hex'))));
    await page.close();
  });

  test('a .zip in gives a .zip out with its structure; untrusted names and a zip bomb fail their rows', async () => {
    const names = ['keyframe_v13.bin', 'snapshot_v13.bin', 'tonebank_v1.bin', 'keyss_v13.bin'];
    const inner = zipSync({ 'x.bin': readFileSync(join(tree, names[0])) });
    const archive = Buffer.from(zipSync({
      'top/a/keyframe_v13.bin': readFileSync(join(tree, names[0])),
      'top/b/snapshot_v13.bin': [readFileSync(join(tree, names[1])), { level: 0 }],
      'top/tonebank_v1.bin': readFileSync(join(tree, names[2])),
      'top/nested.zip': inner,
      'keyss_v13.bin': readFileSync(join(tree, names[3])),
      '../escape.bin': readFileSync(join(tree, names[0])),
      '/absolute.bin': readFileSync(join(tree, names[0])),
      'back\\slash.bin': readFileSync(join(tree, names[0])),
      'control\u0007.bin': readFileSync(join(tree, names[0])),
      'bomb.bin': new Uint8Array(16 << 20),
      'big.bin': new Uint8Array(8 << 20),
    }));
    // The bomb's headers claim 1,000 bytes; the other large entry says its size.
    const bomb = Buffer.from('bomb.bin');
    for (let at = archive.indexOf(bomb); at >= 0; at = archive.indexOf(bomb, at + 1)) {
      const view = new DataView(archive.buffer, archive.byteOffset);
      if (view.getUint32(at - 46, true) === 0x02014b50) view.setUint32(at - 46 + 24, 1000, true);
      else if (view.getUint32(at - 30, true) === 0x04034b50) view.setUint32(at - 30 + 22, 1000, true);
    }
    const path = join(scratch, 'in.zip');
    writeFileSync(path, archive);
    const { page, downloads } = await open(url());
    await page.click('#unchanged');
    await (await page.$('#files')).uploadFile(path);
    assert.equal(await summaryText(page), '3 converted, 0 copied, 1 skipped, 7 failed; 2 put in the .zip unchanged');
    const shown = await rows(page);
    const reasonOf = (p) => shown.find((r) => r.path === p)?.text;
    assert.match(reasonOf('../escape.bin'), /^failed .*"\.\." component/);
    assert.match(reasonOf('/absolute.bin'), /^failed .*absolute path/);
    assert.match(reasonOf('back\\slash.bin'), /^failed .*backslash/);
    assert.match(reasonOf('control\\x07.bin'), /^failed .*control character/);
    assert.match(reasonOf('bomb.bin'), /^failed .*inflates to more than 6,291,506 bytes/);
    assert.match(reasonOf('big.bin'), /^failed .*8,388,608 bytes: larger than any data file can be/);
    const entries = await downloadZip(page, downloads);
    assert.deepEqual(Object.keys(entries).sort(),
      ['keyss_v13.bin', 'top/a/keyframe_v13.bin', 'top/b/snapshot_v13.bin', 'top/nested.zip', 'top/tonebank_v1.bin']);
    for (const p of ['keyss_v13.bin', 'top/a/keyframe_v13.bin', 'top/b/snapshot_v13.bin'])
      assert.deepEqual(Buffer.from(entries[p]), toolOutput(p.split('/').at(-1)), p);
    // Put in unchanged: the skipped tonebank file, and the nested archive, not opened.
    assert.deepEqual(Buffer.from(entries['top/tonebank_v1.bin']), readFileSync(join(tree, names[2])));
    assert.deepEqual(Buffer.from(entries['top/nested.zip']), Buffer.from(inner));
    await page.close();
  });

  test('a file that cannot be read, or is too large to be a data file, becomes a failed row', async () => {
    const dir = mkdtempSync(join(scratch, 'unreadable-'));
    copyFileSync(join(tree, 'keyframe_v13.bin'), join(dir, 'good.bin'));
    writeFileSync(join(dir, 'huge.bin'), '');
    truncateSync(join(dir, 'huge.bin'), 48 + 0x5FFFFF + 4);
    mkdirSync(join(dir, 'a folder.bin'));
    const { page } = await open(url());
    // A folder chosen as a file reads as nothing the browser can give.
    await (await page.$('#files')).uploadFile(...['good.bin', 'huge.bin', 'a folder.bin'].map((n) => join(dir, n)));
    assert.equal(await summaryText(page), '1 converted, 0 copied, 0 skipped, 2 failed');
    assert.match((await row(page, 'huge.bin')).text, /^failed \(not_read\): 6,291,507 bytes: larger than any data file/);
    assert.match((await row(page, 'a folder.bin')).text, /^failed \(not_read\): \S/);
    await page.close();
  });

  test('a converter that cannot start says so; one that stops hands its files to another', async () => {
    const failing = () => {
      window.Worker = class extends Worker {
        constructor() { super(URL.createObjectURL(new Blob(['throw new Error("no converter here")']))); }
      };
    };
    const { page } = await open(url(), { before: failing, wait: false });
    await page.waitForFunction(() => !document.getElementById('workers').hidden);
    assert.match(await page.$eval('#workers', (e) => e.textContent), /^No converter could start: .*no converter here/);
    await (await page.$('#files')).uploadFile(join(tree, 'keyframe_v13.bin'));
    assert.equal(await summaryText(page), '0 converted, 0 copied, 0 skipped, 1 failed');
    assert.match((await row(page, 'keyframe_v13.bin')).text, /no converter here/);
    await page.close();

    // The first of three converters stops at its third file.
    const stopping = () => {
      Object.defineProperty(navigator, 'hardwareConcurrency', { get: () => 3 });
      let first = true;
      window.Worker = class extends Worker {
        constructor(...args) {
          super(...args);
          if (!first) return;
          first = false;
          let jobs = 0;
          const post = this.postMessage.bind(this);
          this.postMessage = (data, transfer) => {
            if (data.type === 'jobs' && (jobs += data.jobs.length) >= 3) {
              this.terminate();
              this.dispatchEvent(new ErrorEvent('error', { message: 'stopped by the test' }));
              return;
            }
            post(data, transfer);
          };
        }
      };
    };
    const second = await open(url(), { before: stopping });
    await (await second.page.$('#folder')).uploadFile(tree);
    assert.equal(await summaryText(second.page), treeCli.summary);
    assert.match(await second.page.$eval('#workers', (e) => e.textContent), /stopped by the test.*2 others/);
    await second.page.close();
  });

  test('one click for many rows: a kind for every skipped file read alike, and every damaged checksum', async () => {
    const dir = mkdtempSync(join(scratch, 'many-'));
    for (let i = 0; i < 5; ++i) copyFileSync(join(tree, 'tonebank_v1.bin'), join(dir, `tone${i}.bin`));
    copyFileSync(join(tree, 'patternscene_v4.bin'), join(dir, 'pattern.bin'));
    for (let i = 0; i < 3; ++i) {
      const damaged = readFileSync(join(tree, 'snapshot_v13.bin'));
      damaged[37] ^= 0x10;
      writeFileSync(join(dir, `damaged${i}.bin`), damaged);
    }
    const { page, dialogs } = await open(url());
    await (await page.$('#folder')).uploadFile(dir);
    assert.equal(await summaryText(page), '0 converted, 0 copied, 6 skipped, 3 failed');
    const folder = dir.split('/').at(-1);
    await clickIn(page, `${folder}/tone0.bin`, 'Apply this kind to every skipped file read as plain', 'tonebank');
    assert.equal(await summaryText(page), '0 converted, 5 copied, 1 skipped, 3 failed');
    assert.match((await row(page, `${folder}/pattern.bin`)).text, /^skipped \(unknown_kind\)/);
    await page.click('#checksums');
    assert.equal(await summaryText(page), '3 converted, 5 copied, 1 skipped, 0 failed');
    assert.equal(dialogs.length, 1);
    assert.match(dialogs[0], /^Convert the 3 files whose checksum does not hold\?/);
    await page.close();
  });
});

describe('the rows that matter among many, on the one-file page', () => {
  const url = () => pathToFileURL(onePage).href;
  const shownRows = (page) => page.$$eval('#rows [role=row]', (rs) => rs.map((r) => ({ path: r.dataset.path,
    outcome: r.className, text: r.querySelector('.result').textContent })));

  test('the filter shows the skipped, the failed or the losing files; the summary\'s counts lead there', async () => {
    // The samples, and two files whose stored checksum does not hold.
    const dir = mkdtempSync(join(scratch, 'filter-'));
    for (const [, name] of listing) copyFileSync(join(tree, name), join(dir, name));
    for (const name of ['snapshot_v13.bin', 'keyframe_v13.bin']) {
      const damaged = readFileSync(join(tree, name));
      damaged[37] ^= 0x10;
      writeFileSync(join(dir, `damaged-${name}`), damaged);
    }
    const { page } = await open(url());
    await (await page.$('#folder')).uploadFile(dir);
    const whole = await summaryWhole(page);
    const [, skipped, failed] = whole.match(/(\d+) skipped, (\d+) failed/).map(Number);
    const losing = Number((await lossText(page)).match(/^\d+/)[0]);
    assert.ok(skipped > 0 && failed === 2 && losing > 0, whole);
    const all = await shownRows(page);

    // Each count is a button that shows its rows, and says so in words.
    const byCount = [['skipped', skipped, /^skipped \(/], ['failed', failed, /^failed \(checksum_mismatch\)/],
      ['losing', losing, /^converted (?!.*loses nothing)/]];
    for (const [filter, n, words] of byCount) {
      await page.click(`#summary button[data-filter=${filter}]`);
      await page.waitForFunction((n) => document.querySelectorAll('#rows [role=row]').length === n, {}, n);
      const shown = await shownRows(page);
      for (const r of shown) assert.match(r.text, words, `${filter}: ${r.path}`);
      assert.equal(await page.$eval('#filter', (e) => e.value), filter);
      assert.equal(await page.evaluate(() => document.activeElement.id), 'filter');
    }
    // The keyboard: the filter is a labelled control; back to every row.
    assert.equal(await page.$eval('label[for=filter]', (e) => e.textContent), 'Rows to show');
    await page.focus('#filter');
    for (let i = 0; i < 3; ++i) await page.keyboard.press('ArrowUp');
    await page.waitForFunction((n) => document.querySelectorAll('#rows [role=row]').length === n, {}, all.length);
    assert.equal(await page.$eval('#filter', (e) => e.value), 'all');
    await page.keyboard.press('ArrowDown');
    await page.waitForFunction((n) => document.querySelectorAll('#rows [role=row]').length === n, {}, skipped);

    // A row converted from the skipped rows stays shown, with what it became.
    const tone = (await shownRows(page)).find((r) => r.path.endsWith('/tonebank_v1.bin')).path;
    await clickIn(page, tone, 'Convert as this kind', 'tonebank');
    await waitRow(page, tone, '^copied');
    assert.equal((await shownRows(page)).length, skipped);
    await page.close();
  });
});

describe('the .zip of files read again, on the one-file page', () => {
  const url = () => pathToFileURL(onePage).href;

  test('a file copied is read again for the .zip and its link, and left out once it has changed', async () => {
    // Files already at the release, copied: their bytes are not kept, so
    // the .zip and a row's link read them again and hold them to what was copied.
    const dir = mkdtempSync(join(scratch, 'copied-'));
    const copied = readFileSync(join(tree, 'initstat_v9.bin'));
    for (const n of ['same.bin', 'flipped.bin', 'cut.bin', 'gone.bin', 'linked.bin']) writeFileSync(join(dir, n), copied);
    copyFileSync(join(tree, 'keyframe_v13.bin'), join(dir, 'converted.bin'));
    const names = ['converted.bin', 'cut.bin', 'flipped.bin', 'gone.bin', 'linked.bin', 'same.bin'];
    const { page, downloads } = await open(url());
    await (await page.$('#files')).uploadFile(...names.map((n) => join(dir, n)));
    assert.equal(await summaryText(page), '1 converted, 5 copied, 0 skipped, 0 failed');
    // One byte changed and the file's time put back, which the browser does
    // not notice; its size changed, which it does.
    const flipped = Buffer.from(copied);
    flipped[100] ^= 1;
    const stamp = join(scratch, 'copied-stamp');
    writeFileSync(stamp, '');
    execFileSync('touch', ['-r', join(dir, 'flipped.bin'), stamp]);
    writeFileSync(join(dir, 'flipped.bin'), flipped);
    execFileSync('touch', ['-r', stamp, join(dir, 'flipped.bin')]);
    truncateSync(join(dir, 'cut.bin'), copied.length - 1);
    rmSync(join(dir, 'gone.bin'));
    for (let round = 0; round < 2; ++round) {
      const entries = await downloadZip(page, downloads);
      assert.deepEqual(Object.keys(entries).sort(), ['converted.bin', 'linked.bin', 'same.bin']);
      assert.deepEqual(Buffer.from(entries['same.bin']), copied);
      assert.deepEqual(Buffer.from(entries['converted.bin']), toolOutput('keyframe_v13.bin'));
      await page.waitForFunction(() => /3 left out/.test(document.getElementById('summary').textContent));
      const notes = Object.fromEntries(await page.$$eval('#rows [role=row]', (rs) => rs.map((r) => [r.dataset.path,
        r.querySelector('.output .note')?.textContent ?? null])));
      assert.match(notes['flipped.bin'], /^not in the \.zip: it could not be read again: it has changed since it was converted$/);
      for (const n of ['cut.bin', 'gone.bin']) assert.match(notes[n], /^not in the \.zip: it could not be read again: \S/, n);
      assert.equal(notes['same.bin'], null);
    }
    // A row's link: the bytes as copied, or a word that the file has changed.
    const linkOf = (name) => page.evaluate((name) => {
      const a = Array.from(document.querySelectorAll('#rows [role=row]')).find((r) => r.dataset.path === name).querySelector('a.save');
      a.click();
    }, name);
    for (const f of readdirSync(downloads)) rmSync(join(downloads, f), { force: true });
    await linkOf('linked.bin');
    const saved = join(downloads, 'linked.bin');
    for (let i = 0; i < 300 && !(existsSync(saved) && statSync(saved).size === copied.length); ++i)
      await new Promise((ok) => setTimeout(ok, 100));
    assert.deepEqual(readFileSync(saved), copied);
    await linkOf('flipped.bin');
    await page.waitForFunction(() => Array.from(document.querySelectorAll('#rows a.save')).some((a) => /changed since/.test(a.textContent)));
    await page.close();
  });

  test('a file gone before the .zip is made is said on its row and in the summary, not left out silently', async () => {
    const dir = mkdtempSync(join(scratch, 'gone-'));
    copyFileSync(join(tree, 'keyframe_v13.bin'), join(dir, 'good.bin'));
    copyFileSync(join(tree, 'tonebank_v1.bin'), join(dir, 'kept.bin'));
    copyFileSync(join(tree, 'tonebank_v1.bin'), join(dir, 'gone.bin'));
    const { page, downloads } = await open(url());
    await page.click('#unchanged');
    await (await page.$('#files')).uploadFile(...['good.bin', 'kept.bin', 'gone.bin'].map((n) => join(dir, n)));
    assert.equal(await summaryText(page), '1 converted, 0 copied, 2 skipped, 0 failed; 2 put in the .zip unchanged');
    rmSync(join(dir, 'gone.bin'));
    const entries = await downloadZip(page, downloads);
    assert.deepEqual(Object.keys(entries).sort(), ['good.bin', 'kept.bin']);
    await page.waitForFunction(() => /left out/.test(document.getElementById('summary').textContent));
    assert.equal(await summaryText(page),
      '1 converted, 0 copied, 2 skipped, 0 failed; 1 put in the .zip unchanged; 1 left out of the .zip: no longer readable');
    const gone = await page.$$eval('#rows [role=row]', (rs) => rs.map((r) => [r.dataset.path,
      r.querySelector('.output .note')?.textContent ?? null]));
    assert.deepEqual(gone.filter(([, note]) => note !== null).map(([path]) => path), ['gone.bin']);
    assert.match(gone.find(([path]) => path === 'gone.bin')[1], /^not in the \.zip: it could not be read again: \S/);
    assert.match(await page.$eval('#zip-note', (e) => e.textContent), /1 file could not be read again and is not in it/);
    // The count leads to the row.
    await page.click('#summary button[data-filter=failed]');
    await page.waitForFunction(() => document.querySelectorAll('#rows [role=row]').length === 1);
    assert.equal(await page.$eval('#rows [role=row]', (r) => r.dataset.path), 'gone.bin');
    await page.close();
  });
});

// The first look at a File's size or time, and a File handed to a worker,
// each wait on the browser's own process: the page's thread does neither.
// Counted on the page's window only (its workers are not watched).
const watch = () => {
  window.fileLooks = 0;
  window.filesPosted = [];
  for (const [proto, name] of [[Blob.prototype, 'size'], [File.prototype, 'lastModified']]) {
    const { get } = Object.getOwnPropertyDescriptor(proto, name);
    Object.defineProperty(proto, name, { configurable: true, get() {
      if (this instanceof File) ++window.fileLooks;
      return get.call(this);
    } });
  }
  const holdsBlob = (x, seen = new Set()) => {
    if (x instanceof Blob) return true;
    if (x === null || typeof x !== 'object' || ArrayBuffer.isView(x) || x instanceof ArrayBuffer || seen.has(x)) return false;
    seen.add(x);
    return Object.values(x).some((v) => holdsBlob(v, seen));
  };
  const post = Worker.prototype.postMessage;
  Worker.prototype.postMessage = function (data, transfer) {
    if (holdsBlob(data)) window.filesPosted.push(data.type);
    return post.call(this, data, transfer);
  };
};

describe('the chosen Files, as the page\'s thread sees them', () => {
  test('a folder chosen and dropped: no File\'s size or time looked at, no File posted, the tools\' bytes in the .zip', async () => {
    for (const [face, url] of faces.slice(1)) {
      const { page, downloads } = await open(url(), { before: watch });
      await page.click('#unchanged');
      await (await page.$('#folder')).uploadFile(tree);
      const summary = await summaryText(page);
      assert.ok(summary.startsWith(treeCli.summary), `${face}: ${summary}`);
      const entries = await downloadZip(page, downloads);
      const converted = new Set(treeCli.outputs.map((p) => `samples/${p}`));
      for (const p of Object.keys(entries)) {
        const expected = converted.has(p) ? toolOutput(sampleName(p)) : readFileSync(join(tree, p.replace(/^samples\//, '')));
        assert.deepEqual(Buffer.from(entries[p]), expected, `${face}: ${p}`);
      }
      for (const p of converted) assert.ok(p in entries, `${face}: ${p}`);
      // A row's list of losses reads its file again; a dropped File converts too.
      assert.ok(await page.$$eval('.losses summary', (all) => all.forEach((x) => x.click()) ?? all.length) > 0);
      await page.waitForFunction(() => Array.from(document.querySelectorAll('.losses details')).every((d) => d.querySelector('ul')));
      assert.ok(await page.$$eval('.losses li', (all) => all.length) > 0);
      const bytes = [...readFileSync(join(tree, 'keyss_v13.bin'))];
      await page.evaluate((bytes) => {
        const transfer = new DataTransfer();
        transfer.items.add(new File([Uint8Array.from(bytes)], 'dropped.bin'));
        document.getElementById('drop').dispatchEvent(new DragEvent('drop', { dataTransfer: transfer, bubbles: true }));
      }, bytes);
      await page.waitForFunction(() => document.querySelectorAll('#rows [role=row]').length === 1);
      assert.equal(await summaryText(page), '1 converted, 0 copied, 0 skipped, 0 failed; 0 put in the .zip unchanged');
      const dropped = await downloadZip(page, downloads);
      assert.deepEqual(Buffer.from(dropped['dropped.bin']), toolOutput('keyss_v13.bin'), face);
      assert.deepEqual(await page.evaluate(() => [window.fileLooks, window.filesPosted]), [0, []], face);
      await page.close();
    }
  });

  test('a chosen .zip: no File\'s size or time looked at, no File posted; every entry read in order and again', async () => {
    // The samples and their subfolder as entries; directories with long
    // comments make the central directory larger than the part of the
    // archive kept from the first pass over it, so it is read in a second.
    const files = readdirSync(tree, { recursive: true }).filter((p) => statSync(join(tree, p)).isFile()).sort();
    const contents = {};
    for (const p of files) contents[p] = readFileSync(join(tree, p));
    for (let i = 0; i < 80; ++i) contents[`pad${i}/`] = [new Uint8Array(0), { comment: 'c'.repeat(60000) }];
    const archive = Buffer.from(zipSync(contents));
    const cdOffset = archive.readUInt32LE(archive.length - 22 + 16);
    assert.ok(archive.length - cdOffset > 4 << 20, 'the central directory is larger than the tail kept');
    const path = join(scratch, 'samples.zip');
    writeFileSync(path, archive);
    const { page, downloads } = await open(`${origin}/index.html`, { before: watch });
    await page.click('#unchanged');
    for (let round = 0; round < 2; ++round) {
      await (await page.$('#files')).uploadFile(path);
      const summary = await summaryText(page);
      assert.ok(summary.startsWith(treeCli.summary), `${round}: ${summary}`);
      const entries = await downloadZip(page, downloads);
      const converted = new Set(treeCli.outputs);
      assert.deepEqual(Object.keys(entries).sort(), files);
      for (const p of files) {
        assert.deepEqual(Buffer.from(entries[p]), converted.has(p) ? toolOutput(sampleName(p)) : contents[p], `${round}: ${p}`);
      }
    }
    // Each row's list of losses reads its entry again, out of the archive's order.
    const opened = await page.$$eval('.losses summary', (all) => all.reverse().forEach((x) => x.click()) ?? all.length);
    assert.ok(opened > 0);
    await page.waitForFunction(() => Array.from(document.querySelectorAll('.losses details')).every((d) => d.querySelector('ul')));
    assert.deepEqual(await page.evaluate(() => [window.fileLooks, window.filesPosted]), [0, []]);
    await page.close();
  });
});

// ---- Folders, where the browser opens them ---------------------------------------
// The folders a person would choose are folders of the origin-private file
// system, filled with the samples: the page, served from 127.0.0.1 so that
// its origin has storage, gets them from showDirectoryPicker, which gives
// the folder the test names next (a path below the storage's root), and
// runs the very code a chosen folder runs. The oracle is `oldfmt convert`
// on the same files on disk.
describe('folders chosen and written into, where the browser opens them', () => {
  const url = () => `${origin}/index.html`;
  const picker = () => {
    window.oldfmtPicks = [];
    window.showDirectoryPicker = async () => {
      const name = window.oldfmtPicks.shift();
      if (name === undefined) throw new DOMException('The user aborted a request.', 'AbortError');
      let dir = await navigator.storage.getDirectory();
      for (const part of name.split('/').filter(Boolean)) dir = await dir.getDirectoryHandle(part, { create: true });
      return dir;
    };
  };
  // Scripts run in the page before its own (each function's text).
  const early = (...fns) => fns.map((fn) => `(${fn})();`).join('\n');
  // Jobs posted to the converters, counted, so that a run that a click starts
  // can be told from the one before.
  const counted = () => {
    window.jobsPosted = 0;
    const post = Worker.prototype.postMessage;
    Worker.prototype.postMessage = function (data, transfer) {
      if (data.type === 'jobs') ++window.jobsPosted;
      return post.call(this, data, transfer);
    };
  };
  // Clicks `button`, with the folder it opens (none: null).
  const pick = (page, name, button) => page.evaluate((name) => { if (name !== null) window.oldfmtPicks.push(name); }, name)
    .then(() => page.click(button));
  // Picks a folder that starts a run, and waits until its first jobs are
  // sent (the last run's summary is gone by then).
  const pickRun = async (page, name, button) => {
    const before = await page.evaluate(() => window.jobsPosted);
    await pick(page, name, button);
    await page.waitForFunction((n) => window.jobsPosted > n, { polling: 10 }, before);
  };
  // Folder `name` at the storage's root made again with these files ({path:
  // bytes}; a path ending in "/" is an empty folder).
  const fill = (page, name, files) => page.evaluate(async (name, files) => {
    const root = await navigator.storage.getDirectory();
    await root.removeEntry(name, { recursive: true }).catch(() => {});
    for (const [path, base64] of Object.entries(files)) {
      const parts = `${name}/${path}`.split('/');
      const last = parts.pop();
      let dir = root;
      for (const part of parts) dir = await dir.getDirectoryHandle(part, { create: true });
      if (last === '') continue;
      const stream = await (await dir.getFileHandle(last, { create: true })).createWritable();
      await stream.write(Uint8Array.from(atob(base64), (c) => c.charCodeAt(0)));
      await stream.close();
    }
  }, name, Object.fromEntries(Object.entries(files).map(([p, b]) => [p, Buffer.from(b).toString('base64')])));
  // Every file below folder `name` (a path from the root): {path: bytes}.
  const stored = async (page, name) => Object.fromEntries(Object.entries(await page.evaluate(async (name) => {
    let dir = await navigator.storage.getDirectory();
    for (const part of name.split('/')) dir = await dir.getDirectoryHandle(part);
    const out = {};
    const walk = async (d, prefix) => {
      for await (const [n, h] of d.entries()) {
        if (h.kind === 'directory') {
          await walk(h, `${prefix}${n}/`);
          continue;
        }
        const bytes = new Uint8Array(await (await h.getFile()).arrayBuffer());
        let text = '';
        for (let i = 0; i < bytes.length; i += 0x8000) text += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
        out[prefix + n] = btoa(text);
      }
    };
    await walk(dir, '');
    return out;
  }, name)).map(([p, b]) => [p, Buffer.from(b, 'base64')]));
  // A folder on disk as {path: bytes}, with `prefix` before each path.
  const onDisk = (dir, prefix = '') => Object.fromEntries(readdirSync(dir, { recursive: true })
    .filter((p) => statSync(join(dir, p)).isFile()).map((p) => [prefix + p, readFileSync(join(dir, p))]));
  // `oldfmt convert` with its backups as the page keeps them: no setting of
  // the environment's.
  const { VERSION_CONTROL: _v, SIMPLE_BACKUP_SUFFIX: _s, ...env } = process.env;
  const convert = (...args) => spawnSync(join(native, 'oldfmt'), ['convert', '--release', release, ...args],
    { encoding: 'utf8', env }).stdout.trim().split('\n').at(-1);
  const temporaries = (files) => Object.keys(files).filter((p) => /\.oldfmt-tmp\.|\.crswap$/.test(p));
  const written = (page) => page.$$eval('#rows [role=row]', (rs) => rs.map((r) => r.querySelector('.note.written')?.textContent)
    .filter(Boolean).map((t) => t.replace(/^written as /, '').replace(/: an earlier file has its path$/, '')).sort());

  test('a folder into a folder: the bytes of `oldfmt convert -r -o`, twice over; no File on the page\'s thread', async () => {
    const { page, requests } = await open(url(), { before: early(picker, counted, watch) });
    assert.equal(await page.$eval('#folder-mode', (e) => e.hidden), false);
    // With what an earlier run stopped midway left: no input of the page's, nor of `oldfmt convert -r`.
    const left = { 'sub/keyss_v13.bin.oldfmt-tmp.k3j9x2': readFileSync(join(tree, 'keyss_v13.bin')),
      'keyframe_v13.bin.crswap': readFileSync(join(tree, 'keyframe_v13.bin')) };
    await fill(page, 'samples', { ...onDisk(tree), ...left });
    const out = mkdtempSync(join(scratch, 'into-'));
    const summary = convert('-r', '-o', out, tree).replace(/^.*?(\d+ converted)/, '$1');
    const expected = onDisk(out, 'samples/');
    // Where to write first, then the folder: each output is written as it is converted.
    await pick(page, 'out1', '#write-folder');
    await page.waitForFunction(() => /written into “out1”/.test(document.getElementById('folder-note').textContent));
    await pickRun(page, 'samples', '#choose-folder');
    assert.equal(await summaryText(page), summary);
    assert.deepEqual(await stored(page, 'out1'), expected);
    assert.deepEqual(await written(page), Object.keys(expected).sort());
    assert.equal(await page.$eval('#zip', (b) => b.disabled), true);
    assert.deepEqual(await stored(page, 'samples'), { ...onDisk(tree), ...left }, 'the inputs are as they were');
    // Again into the same folder (its outputs replaced), and a third time from the rows.
    await pickRun(page, 'out1', '#write-folder');
    assert.equal(await summaryText(page), summary);
    await pickRun(page, 'out1', '#write-folder');
    assert.equal(await summaryText(page), summary);
    assert.deepEqual(await stored(page, 'out1'), expected);
    // A folder to write into that holds the folder chosen is refused.
    await pick(page, '', '#write-folder');
    await page.waitForFunction(() => /may neither hold “samples” nor lie inside it/.test(document.getElementById('folder-note').textContent));
    // Usable by keyboard: Tab reaches the folder's buttons and option.
    const reached = new Set();
    await page.focus('#release');
    for (let i = 0; i < 8; ++i) {
      await page.keyboard.press('Tab');
      reached.add(await page.evaluate(() => document.activeElement.id));
    }
    for (const stop of ['choose-folder', 'write-folder', 'in-place']) assert.ok(reached.has(stop), `Tab reaches ${stop}`);
    assert.deepEqual(await page.evaluate(() => [window.fileLooks, window.filesPosted]), [0, []]);
    assert.deepEqual(pageOwn(url(), requests), []);
    await page.close();
  });

  test('over the inputs, the originals kept as `oldfmt convert --in-place --backup` keeps them, run after run', async () => {
    const { page, downloads } = await open(url(), { before: early(picker, counted) });
    await fill(page, 'samples', onDisk(tree));
    const copy = join(mkdtempSync(join(scratch, 'in-place-')), 'samples');
    execFileSync('cp', ['-r', tree, copy]);
    // The first time chosen, its .zip made with the files not converted (read
    // again by the .zip's writer); then written over; then chosen to be written over.
    await page.click('#unchanged');
    await pickRun(page, 'samples', '#choose-folder');
    assert.ok((await summaryText(page)).startsWith(treeCli.summary));
    const entries = await downloadZip(page, downloads);
    const converted = new Set(treeCli.outputs.map((p) => `samples/${p}`));
    assert.deepEqual(Object.keys(entries).sort(), Object.keys(onDisk(tree, 'samples/')).sort());
    for (const p of Object.keys(entries)) {
      const expected = converted.has(p) ? toolOutput(sampleName(p)) : readFileSync(join(tree, p.replace(/^samples\//, '')));
      assert.deepEqual(Buffer.from(entries[p]), expected, p);
    }
    await page.click('#unchanged');
    await page.click('#in-place');
    for (let run = 1; run <= 3; ++run) {
      const summary = convert('-r', '--in-place', '--backup', copy).replace(/^.*?(\d+ converted)/, '$1');
      if (run === 1) await pickRun(page, null, '#write-folder');
      else await pickRun(page, 'samples', '#choose-folder');
      assert.equal(await summaryText(page), summary, `run ${run}`);
      assert.deepEqual(await stored(page, 'samples'), onDisk(copy), `run ${run}`);
      if (run === 1) {
        assert.ok(Object.keys(onDisk(copy)).some((p) => p.endsWith('.orig')));
        assert.match((await row(page, 'samples/keyframe_v13.bin')).note, /^written over its input; the original kept as keyframe_v13\.bin\.orig$/);
      }
    }
    await page.close();
  });

  test('two names of one path get the .zip\'s new names; a write that fails is a failed row with its reason', async () => {
    const names = { 'a/x.bin': 'keyframe_v13.bin', './a/x.bin': 'snapshot_v13.bin', 'a//x.bin': 'keyss_v13.bin' };
    const archive = join(scratch, 'spellings.zip');
    writeFileSync(archive, zipSync({ ...Object.fromEntries(Object.entries(names).map(([n, s]) => [n, readFileSync(join(tree, s))])),
      '.': readFileSync(join(tree, 'keyframe_v13.bin')), 'a/.': readFileSync(join(tree, 'keyframe_v13.bin')) }));
    // The reasons `oldfmt` gives for the names it refuses.
    const refused = spawnSync(join(native, 'oldfmt'), ['info', '--json', archive], { encoding: 'utf8' }).stdout.trim().split('\n')
      .map((l) => JSON.parse(l)).filter((l) => l.status === 'unsafe_name');
    assert.deepEqual(refused.map((l) => l.path.split('!')[1]).sort(), ['.', 'a/.']);
    const { page, downloads } = await open(url(), { before: early(picker, counted) });
    await (await page.$('#files')).uploadFile(archive);
    assert.equal(await summaryText(page), '3 converted, 0 copied, 0 skipped, 2 failed');
    for (const l of refused) assert.equal((await row(page, l.path.split('!')[1])).text, `failed (unsafe_name): ${l.error}`);
    const entries = await downloadZip(page, downloads);
    const outputs = { 'a/x.bin': 'keyframe_v13.bin', 'a/x (2).bin': 'snapshot_v13.bin', 'a/x (3).bin': 'keyss_v13.bin' };
    assert.deepEqual(Object.keys(entries).sort(), Object.keys(outputs).sort());
    for (const [p, s] of Object.entries(outputs)) assert.deepEqual(Buffer.from(entries[p]), toolOutput(s), p);
    // Into a folder where a folder has the name of the second output.
    await fill(page, 'out2', { 'a/x (2).bin/': '' });
    await pickRun(page, 'out2', '#write-folder');
    assert.equal(await summaryText(page), '2 converted, 0 copied, 0 skipped, 3 failed');
    const files = await stored(page, 'out2');
    assert.deepEqual(Object.keys(files).sort(), ['a/x (3).bin', 'a/x.bin']);
    for (const p of Object.keys(files)) assert.deepEqual(files[p], toolOutput(outputs[p]), p);
    assert.deepEqual(await written(page), ['a/x (3).bin', 'a/x.bin']);
    const failed = (await rows(page)).find((r) => r.path === 'a/x.bin' && r.outcome === 'failed');
    assert.match(failed.text, /^failed \(write_error\): cannot write a\/x \(2\)\.bin: \S/);
    await page.close();
  });

  // A disk whose writes take a while: the converters' streams close late.
  const slowDisk = () => {
    Object.defineProperty(navigator, 'hardwareConcurrency', { get: () => 2 });
    let source;
    Object.defineProperty(window, 'OLDFMT_WORKER_SOURCE', { configurable: true, get: () => source, set(text) {
      source = `{ const close = FileSystemWritableFileStream.prototype.close;
        FileSystemWritableFileStream.prototype.close = function () {
          return new Promise((ok) => setTimeout(ok, 150)).then(() => close.call(this));
        }; }\n${text}`;
    } });
  };
  const many = {};
  const names = listing.map(([, n]) => n);
  for (let i = 0; i < 400; ++i) many[`copy${Math.floor(i / 50)}/${i}-${names[i % names.length]}`] = readFileSync(join(tree, names[i % names.length]));
  const startWriting = async (page, out) => {
    await fill(page, 'many', many);
    await pick(page, out, '#write-folder');
    await page.waitForFunction((out) => document.getElementById('folder-note').textContent.includes(`written into “${out}”`), {}, out);
    await pick(page, 'many', '#choose-folder');
    await page.waitForSelector('.note.written');
  };
  const tool = (p) => toolOutput(p.split('/').at(-1).replace(/^\d+-/, ''));

  test('Cancel halfway: every output there is whole and its row says so; no temporary is left', async () => {
    const { page } = await open(url(), { before: early(picker, slowDisk) });
    await startWriting(page, 'out3');
    await page.click('#cancel');
    // The writes under way end; then nothing changes.
    let last = null;
    for (let same = 0; same < 3;) {
      await new Promise((ok) => setTimeout(ok, 300));
      const now = JSON.stringify(Object.keys(await stored(page, 'out3')).sort());
      same = now === last ? same + 1 : 0;
      last = now;
    }
    const there = await stored(page, 'out3');
    assert.deepEqual(temporaries(there), []);
    const cancelled = await page.$eval('#summary', (e) => e.textContent);
    const left = Number(cancelled.match(/^Cancelled with (\d+) files not converted/)?.[1]);
    assert.ok(left > 0 && Object.keys(there).length > 0, cancelled);
    assert.deepEqual(Object.keys(there).sort(), await written(page));
    for (const [p, bytes] of Object.entries(there)) assert.deepEqual(bytes, tool(p), p);
    await page.close();
  });

  // A disk that fills up: every third stream of a converter (of two) fails as it closes.
  const fullDisk = () => {
    Object.defineProperty(navigator, 'hardwareConcurrency', { get: () => 2 });
    let source;
    Object.defineProperty(window, 'OLDFMT_WORKER_SOURCE', { configurable: true, get: () => source, set(text) {
      source = `{ const close = FileSystemWritableFileStream.prototype.close;
        let n = 0;
        FileSystemWritableFileStream.prototype.close = function () {
          if (++n % 3 === 0) return this.abort().then(() => { throw new DOMException('the disk is full', 'QuotaExceededError'); });
          return close.call(this);
        }; }\n${text}`;
    } });
  };

  // The summary of a run whose writes fail in part: the files the tool
  // converts or copies are converted, copied or failed; returns how many failed.
  const someWritesFailed = async (page) => {
    const [, converted, copied, skipped, failed] = (await summaryText(page)).match(/^(\d+) converted, (\d+) copied, (\d+) skipped, (\d+) failed$/).map(Number);
    const cli = treeCli.summary.match(/\d+/g).map(Number);
    assert.equal(converted + copied + failed, cli[0] + cli[1]);
    assert.equal(skipped, cli[2]);
    assert.ok(failed > 0);
    return failed;
  };

  test('writes that fail as the disk fills: failed rows with the reason, each output there whole, no temporary', async () => {
    const { page } = await open(url(), { before: early(picker, counted, fullDisk) });
    await fill(page, 'samples', onDisk(tree));
    await pick(page, 'out5', '#write-folder');
    await page.waitForFunction(() => /written into “out5”/.test(document.getElementById('folder-note').textContent));
    await pickRun(page, 'samples', '#choose-folder');
    const failed = await someWritesFailed(page);
    const there = await stored(page, 'out5');
    assert.deepEqual(temporaries(there), []);
    assert.deepEqual(Object.keys(there).sort(), await written(page));
    for (const [p, bytes] of Object.entries(there)) assert.deepEqual(bytes, toolOutput(sampleName(p)), p);
    const reasons = (await rows(page)).filter((r) => r.outcome === 'failed').map((r) => r.text);
    assert.equal(reasons.length, failed);
    for (const text of reasons) assert.match(text, /^failed \(write_error\): cannot write samples\/\S+: the disk is full$/);
    await page.close();
  });

  // Every second stream over a file already there (not a temporary) fails as it closes.
  const failOver = () => {
    let source;
    Object.defineProperty(window, 'OLDFMT_WORKER_SOURCE', { configurable: true, get: () => source, set(text) {
      source = `{ const create = FileSystemFileHandle.prototype.createWritable;
        let n = 0;
        FileSystemFileHandle.prototype.createWritable = async function (...args) {
          const stream = await create.apply(this, args);
          if (!this.name.includes('.oldfmt-tmp.') && ++n % 2 === 0) {
            stream.close = function () {
              return this.abort().then(() => { throw new DOMException('the disk is full', 'QuotaExceededError'); });
            };
          }
          return stream;
        }; }\n${text}`;
    } });
  };

  test('into the outputs of a run before: each written over whole, one that fails left as it was, no temporary', async () => {
    const first = await open(url(), { before: early(picker, counted) });
    await first.page.select('#release', '5.42');
    await fill(first.page, 'samples', onDisk(tree));
    await pick(first.page, 'out6', '#write-folder');
    await first.page.waitForFunction(() => /written into “out6”/.test(document.getElementById('folder-note').textContent));
    await pickRun(first.page, 'samples', '#choose-folder');
    await summaryText(first.page);
    const before = await stored(first.page, 'out6');
    for (const [p, bytes] of Object.entries(before)) assert.deepEqual(bytes, toolOutput(sampleName(p), '5.42'), p);
    await first.page.close();
    // Another page, at another release, into the same folder: its names are there.
    const { page } = await open(url(), { before: early(picker, counted, failOver) });
    await pick(page, 'out6', '#write-folder');
    await page.waitForFunction(() => /written into “out6”/.test(document.getElementById('folder-note').textContent));
    await pickRun(page, 'samples', '#choose-folder');
    const failed = await someWritesFailed(page);
    const there = await stored(page, 'out6');
    assert.deepEqual(temporaries(there), []);
    assert.deepEqual(Object.keys(there).sort(), Object.keys(before).sort());
    const reasons = (await rows(page)).filter((r) => r.outcome === 'failed').map((r) => r.text);
    assert.equal(reasons.length, failed);
    const kept = new Set(reasons.map((text) => text.match(/^failed \(write_error\): cannot write (samples\/\S+): the disk is full$/)?.[1]));
    assert.equal(kept.size, failed);
    for (const [p, bytes] of Object.entries(there)) assert.deepEqual(bytes, toolOutput(sampleName(p), kept.has(p) ? '5.42' : release), p);
    assert.deepEqual(Object.keys(there).filter((p) => !kept.has(p)).sort(), await written(page));
    await page.close();
  });

  test('without showDirectoryPicker (Firefox, Safari) the folder buttons are not shown and the .zip works', async () => {
    const { page, downloads } = await open(url(), { before: () => { delete Window.prototype.showDirectoryPicker; delete window.showDirectoryPicker; } });
    assert.equal(await page.$eval('#folder-mode', (e) => e.hidden), true);
    assert.equal(await page.$eval('#folder-mode', (e) => e.offsetParent), null);
    await (await page.$('#files')).uploadFile(join(tree, 'keyframe_v13.bin'));
    assert.equal(await summaryText(page), '1 converted, 0 copied, 0 skipped, 0 failed');
    assert.deepEqual(Buffer.from((await downloadZip(page, downloads))['keyframe_v13.bin']), toolOutput('keyframe_v13.bin'));
    await page.close();
  });
});

describe('what a conversion loses, on the one-file page', () => {
  const url = () => pathToFileURL(onePage).href;
  const oldfmtJson = (args) => spawnSync(join(native, 'oldfmt'), args, { encoding: 'utf8' }).stdout.trim().split('\n')
    .map((line) => JSON.parse(line));
  // Each file of the tree as `oldfmt check --losses` reports it, by its path in the page.
  const inPage = (path) => path.slice(scratch.length + 1);
  const files = readdirSync(tree, { recursive: true }).map((p) => join(tree, p)).filter((p) => statSync(p).isFile());
  const reports = new Map(oldfmtJson(['check', '--json', '--losses', '--release', release, ...files])
    .filter((o) => 'path' in o).map((o) => [inPage(o.path), o.losses]));
  // What a row shows of its losses; every report opened first, as by a click.
  const lossRows = async (page) => {
    await page.$$eval('.losses summary', (all) => all.forEach((s) => s.click()));
    await page.waitForFunction(() => Array.from(document.querySelectorAll('.losses details')).every((d) => d.querySelector('ul')));
    return page.$$eval('#rows [role=row]', (rs) => rs.map((r) => ({
      path: r.dataset.path, outcome: r.className, reason: r.querySelector('.result').firstChild?.textContent,
      whole: r.querySelector('.losses.whole')?.textContent ?? null,
      summary: r.querySelector('.losses summary')?.textContent ?? null,
      lines: Array.from(r.querySelectorAll('.losses li'), (li) => li.textContent) })));
  };
  const losing = (path) => !reports.get(path).loses_nothing;

  test('a converted row says "loses nothing" or opens to the list; the summary counts the files that lose data', async () => {
    const { page } = await open(url());
    await (await page.$('#folder')).uploadFile(tree);
    assert.equal(await summaryText(page), treeCli.summary);
    const shown = await lossRows(page);
    const converted = shown.filter((r) => r.outcome === 'converted');
    for (const r of converted) {
      const report = reports.get(r.path);
      if (report.loses_nothing) {
        assert.deepEqual([r.whole, r.summary], ['loses nothing', null], r.path);
        assert.equal(report.summary, 'loses nothing');
      } else {
        assert.deepEqual([r.whole, r.summary], [null, report.summary], r.path);
        assert.deepEqual(r.lines, report.list.map((l) => l.text), r.path);
      }
    }
    for (const r of shown.filter((x) => x.outcome !== 'converted')) assert.deepEqual([r.whole, r.summary], [null, null], r.path);
    // keyframe_v13_no_groups.bin converts whole; keyss_v13.bin drops a KeyMem block's newer bytes.
    assert.equal(converted.find((r) => r.path === 'samples/keyframe_v13_no_groups.bin').whole, 'loses nothing');
    assert.match(converted.find((r) => r.path === 'samples/keyss_v13.bin').summary, /^drops 148 non-zero bytes in 1 KeyMem block/);
    const lost = converted.filter((r) => losing(r.path)).length;
    assert.ok(lost > 1 && lost < converted.length, `${lost} of ${converted.length}`);
    assert.equal(await lossText(page), `${lost} converted files lose data`);
    await page.close();
  });

  test('the lossless option skips the files that would lose data, with the reason and counts of oldfmt convert --lossless', async () => {
    const out = mkdtempSync(join(scratch, 'lossless-'));
    const cliRun = oldfmtJson(['convert', '--json', '--lossless', '-r', '--release', release, '-o', out, tree]);
    const totals = cliRun.find((o) => o.summary);
    const cliFiles = new Map(cliRun.filter((o) => 'path' in o).map((o) => [inPage(o.path), o]));
    const refused = [...cliFiles.values()].filter((o) => o.status === 'lossy').length;
    assert.ok(refused > 1);
    const { page, downloads } = await open(url());
    await page.click('#lossless');
    await (await page.$('#folder')).uploadFile(tree);
    assert.equal(await summaryText(page),
      `${totals.converted} converted, ${totals.copied} copied, ${totals.skipped} skipped, ${totals.failed} failed`);
    assert.equal(await lossText(page), `0 converted files lose data; ${refused} skipped because converting them would lose data`);
    const shown = await lossRows(page);
    assert.equal(shown.length, cliFiles.size);
    const cliOutcome = (c) => (c.action === 'skip' ? 'skipped' : c.status !== 'ok' ? 'failed'
      : c.action === 'copy' ? 'copied' : 'converted');
    for (const r of shown) {
      const c = cliFiles.get(r.path);
      assert.equal(r.outcome, cliOutcome(c), r.path);
      if (c.status !== 'ok') assert.equal(r.reason, `${r.outcome} (${c.status}): ${c.error}`, r.path);
      if (c.status === 'lossy') assert.equal(c.error, reports.get(r.path).summary, r.path);
      if (r.outcome === 'converted') assert.equal(r.whole, 'loses nothing', r.path);
    }
    // The .zip holds what `oldfmt convert --lossless` writes, copies among them.
    const entries = await downloadZip(page, downloads);
    const written = readdirSync(out, { recursive: true }).filter((p) => statSync(join(out, p)).isFile()).sort();
    assert.deepEqual(Object.keys(entries).map((p) => p.replace(/^samples\//, '')).sort(), written);
    for (const p of Object.keys(entries)) assert.deepEqual(Buffer.from(entries[p]), readFileSync(join(out, p.replace(/^samples\//, ''))), p);

    // One row converted all the same; then the option off converts every file again.
    await clickIn(page, 'samples/keyss_v13.bin', 'Convert anyway, losing this data');
    await waitRow(page, 'samples/keyss_v13.bin', '^converted');
    assert.equal((await lossRows(page)).find((r) => r.path === 'samples/keyss_v13.bin').summary,
      reports.get('samples/keyss_v13.bin').summary);
    assert.equal(await lossText(page),
      `1 converted file loses data; ${refused - 1} skipped because converting them would lose data`);
    await page.click('#lossless');
    assert.equal(await summaryText(page), treeCli.summary);
    const lost = (await lossRows(page)).filter((r) => r.outcome === 'converted' && losing(r.path)).length;
    assert.equal(await lossText(page), `${lost} converted files lose data`);
    await page.close();
  });
});

test('the npm module in a browser page and in a module Web Worker converts as the tool does', async () => {
  served.set('/npm/browser-check.html', '<!doctype html><title>oldfmt module check</title>');
  served.set('/npm/browser-check-worker.mjs', `
    import load from './oldfmt.mjs';
    self.onmessage = async ({ data }) => {
      const r = (await load()).convert(data, { release: '${release}' });
      self.postMessage({ status: r.status, output: r.output });
    };`);
  const page = await browser.newPage();
  try {
    await page.goto(`${origin}/npm/browser-check.html`);
    const input = [...readFileSync(join(tree, 'snapshot_v13.bin'))];
    const [inPage, inWorker] = await page.evaluate(async (input) => {
      const bytes = Uint8Array.from(input);
      const oldfmt = await (await import('/npm/oldfmt.mjs')).load();
      const r = oldfmt.convert(bytes, { release: '5.45' });
      const worker = new Worker('/npm/browser-check-worker.mjs', { type: 'module' });
      const answer = new Promise((ok) => { worker.onmessage = ({ data }) => ok(data); });
      worker.postMessage(bytes);
      const w = await answer;
      return [[r.status, [...r.output]], [w.status, [...w.output]]];
    }, input);
    const expected = [...toolOutput('snapshot_v13.bin')];
    assert.deepEqual(inPage, ['ok', expected]);
    assert.deepEqual(inWorker, ['ok', expected]);
  } finally {
    await page.close();
  }
});
