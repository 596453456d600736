// The static page in headless Chromium, opened from disk and from a local
// static server: a folder of samples in, a .zip out that holds what the tools
// write; the reasons and overrides of single files; no request leaves for any
// address but the page's own. OLDFMT_NATIVE_BUILD, OLDFMT_WEB_BUILD as for the
// module's tests; OLDFMT_CHROMIUM (default /usr/bin/chromium) the browser,
// OLDFMT_TEST_DEPS (default build/web/test-deps) where puppeteer-core is.
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import { copyFileSync, createReadStream, existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync,
  statSync, writeFileSync } from 'node:fs';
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
const { unzipSync } = require(join(web, 'vendor/fflate'));
const pageDir = join(web, 'page');
const release = '5.45';

const scratch = mkdtempSync(join(tmpdir(), 'oldfmt-page-'));
// The samples in a folder with a subfolder: the subfolder holds a second copy
// of some of them, so two outputs share a name.
const tree = join(scratch, 'samples');
const listing = execFileSync(join(native, 'oldfmt_sample'), [tree], { encoding: 'utf8' }).trim().split('\n')
  .map((line) => line.split(' '));
const toolOf = new Map(listing.map(([tool, name]) => [name, tool]));
mkdirSync(join(tree, 'sub'));
for (const [, name] of listing.filter((_, i) => i % 3 === 0)) copyFileSync(join(tree, name), join(tree, 'sub', name));

// What the tools write for a file, and what `oldfmt convert` says of the tree.
function toolOutput(path) {
  const name = path.split('/').at(-1);
  const out = join(scratch, 'tool', path);
  execFileSync(join(native, toolOf.get(name)), [release, join(tree, path), out]);
  return readFileSync(out);
}
const cli = spawnSync(join(native, 'oldfmt'), ['convert', '-r', '--release', release, '-o', join(scratch, 'cli'), tree],
  { encoding: 'utf8' });
const cliSummary = cli.stdout.trim().split('\n').at(-1);
const cliOutputs = readdirSync(join(scratch, 'cli'), { recursive: true })
  .filter((p) => statSync(join(scratch, 'cli', p)).isFile()).sort();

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

// Opens the page; every request it makes is recorded.
async function open(url) {
  const page = await browser.newPage();
  const requests = [];
  page.on('request', (r) => requests.push(r.url()));
  const downloads = mkdtempSync(join(scratch, 'downloads-'));
  const cdp = await page.createCDPSession();
  await cdp.send('Browser.setDownloadBehavior', { behavior: 'allow', downloadPath: downloads });
  await page.goto(url);
  await page.waitForFunction(() => !document.getElementById('release').disabled);
  await page.select('#release', release);
  return { page, requests, downloads };
}
const summaryText = (page) => page.waitForFunction(
  () => /^\d+ converted, \d+ copied, \d+ skipped, \d+ failed$/.test(document.getElementById('summary').textContent),
  { timeout: 60000 }).then(() => page.$eval('#summary', (e) => e.textContent));
const pageOwn = (url, requests) => requests.filter((r) => !r.startsWith(url.slice(0, url.lastIndexOf('/') + 1)) &&
  !r.startsWith('blob:') && !r.startsWith('data:'));

for (const where of ['file', 'server']) {
  describe(`the page from ${where === 'file' ? 'file://' : 'a static server on 127.0.0.1'}`, () => {
    const url = () => (where === 'file' ? pathToFileURL(join(pageDir, 'index.html')).href : `${origin}/index.html`);

    test('a folder of every kind: the summary of oldfmt convert, and a .zip of the tools\' bytes', async () => {
      const { page, requests, downloads } = await open(url());
      const folder = await page.$('#folder');
      await folder.uploadFile(tree);
      assert.equal(await summaryText(page), cliSummary.replace(/^.*?(\d+ converted)/, '$1'));
      // One link per output, named as its input; a shared name shows its folder.
      const links = await page.$$eval('a[download]', (as) => as.map((a) => [a.download, a.textContent]));
      assert.equal(links.length, cliOutputs.length);
      assert.ok(links.some(([name, text]) => text !== name && text.includes(name)));
      await page.click('#zip');
      let zipName;
      for (let i = 0; i < 200 && !zipName; ++i) {
        zipName = readdirSync(downloads).find((f) => f.endsWith('.zip'));
        if (!zipName) await new Promise((ok) => setTimeout(ok, 100));
      }
      assert.ok(zipName, 'the .zip is downloaded');
      const entries = unzipSync(readFileSync(join(downloads, zipName)));
      const paths = Object.keys(entries).sort();
      assert.deepEqual(paths.map((p) => p.replace(/^samples\//, '')), cliOutputs);
      for (const p of paths) assert.deepEqual(Buffer.from(entries[p]), toolOutput(p.replace(/^samples\//, '')), p);
      if (where === 'file') {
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
      const files = join(scratch, `single-${where}`);
      mkdirSync(files, { recursive: true });
      writeFileSync(join(files, 'damaged.bin'), damaged);
      for (const name of ['tonebank_v1.bin', 'initstat_v13_short.bin']) copyFileSync(join(tree, name), join(files, name));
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
      const inRow = (name, fn, ...args) => page.evaluate((name, fn, ...args) => {
        const row = Array.from(document.querySelectorAll('#results tbody tr')).find((r) => r.cells[0].textContent === name);
        return new Function('row', 'args', fn)(row, args);
      }, name, fn, ...args);
      const row = (name) => inRow(name, `return { text: row.cells[4].textContent, outcome: row.className,
        link: row.querySelector('a[download]')?.download ?? null };`);
      const click = (name, text) => inRow(name, `Array.from(row.querySelectorAll('button'))
        .find((b) => b.textContent.startsWith(args[0])).click();`, text);
      const chooseKind = (name, kind) => inRow(name, 'row.querySelector("select").value = args[0];', kind);
      const waitRow = (name, pattern) => page.waitForFunction((name, pattern) => {
        const row = Array.from(document.querySelectorAll('#results tbody tr')).find((r) => r.cells[0].textContent === name);
        return new RegExp(pattern).test(`${row.className} ${row.cells[4].textContent}`);
      }, {}, name, pattern);

      assert.match((await row('damaged.bin')).text, /checksum_mismatch/);
      assert.equal((await row('damaged.bin')).link, null);
      await click('damaged.bin', 'Convert anyway');
      await waitRow('damaged.bin', '^converted');
      assert.match((await row('damaged.bin')).text, /checksum mismatch ignored/);
      assert.equal((await row('damaged.bin')).link, 'damaged.bin');
      assert.deepEqual(readFileSync(join(files, 'damaged.bin')).length, damaged.length);

      assert.match((await row('tonebank_v1.bin')).text, /unknown_kind/);
      await chooseKind('tonebank_v1.bin', 'tonebank');
      await click('tonebank_v1.bin', 'Convert as this kind');
      await waitRow('tonebank_v1.bin', '^copied');
      assert.equal((await row('tonebank_v1.bin')).link, 'tonebank_v1.bin');

      // A kind whose layout does not hold is refused; "anyway" gives its tool's verdict.
      await chooseKind('initstat_v13_short.bin', 'initstat');
      await click('initstat_v13_short.bin', 'Convert as this kind');
      await waitRow('initstat_v13_short.bin', 'kind_mismatch');
      assert.equal((await row('initstat_v13_short.bin')).link, null);
      assert.equal(await summaryText(page), '1 converted, 1 copied, 1 skipped, 0 failed');
      await click('initstat_v13_short.bin', 'Convert as initstat anyway');
      await waitRow('initstat_v13_short.bin', '^failed');
      const tool = spawnSync(join(native, 'oldfmt_powerup'), [release, join(files, 'initstat_v13_short.bin'),
        join(scratch, 'short.out')]);
      assert.equal(tool.status, 252);
      assert.match((await row('initstat_v13_short.bin')).text, /cannot_convert/);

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
      await page.waitForFunction(() => document.querySelectorAll('#results tbody tr').length === 1);
      assert.equal(await summaryText(page), '1 converted, 0 copied, 0 skipped, 0 failed');
      assert.equal((await row('dropped.bin')).link, 'dropped.bin');

      // The page's policy refuses connections: a fetch to another address fails.
      const sent = await page.evaluate(() => fetch('http://127.0.0.1:9/').then(() => 'sent', () => 'refused'));
      assert.equal(sent, 'refused');
      assert.deepEqual(pageOwn(url(), requests).filter((r) => r !== 'http://127.0.0.1:9/'), []);
      await page.close();
    });
  });
}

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
