// The page's folders, measured (scripts/bench-web.sh, after bench.mjs): the
// page served from 127.0.0.1 converts a folder of the origin-private file
// system into another ("Write into a folder", then "Choose a folder", with
// showDirectoryPicker giving those folders, as in the page's tests), beside
// a floor of as many workers as the page has converters reading the same
// folder through its handle (each a share of its subfolders, 64 reads in
// flight in all). On the sample files of 32 KiB or less copied over and over
// into folders of 100: 5,000 and 20,000 of them. Each measurement in a fresh
// browser on the same profile (the stored folders stay), ROUNDS rounds, the
// floor and the page alternated. Times run from the click that chooses the
// folder (the floor: from its start) to the summary (the floor: the last
// read); memory is the PSS of what Chromium's processes allocated (pss.mjs), with the page
// ready and one second after the summary. Target: the page's growth at most
// the floor's plus 64 MiB. Prints a markdown table.
// OLDFMT_BENCH_MODE: `into` (default) a new folder; `again` the folder
// written into holds the outputs of a first run, not measured; `in-place`
// over the inputs, the originals kept, the folder stored again before each
// round. OLDFMT_BENCH_SETS: small5k, small20k (default both).
// Arguments: NATIVE_BUILD WEB_BUILD TEST_DEPS ROUNDS.
import { execFileSync } from 'node:child_process';
import { createReadStream, existsSync, mkdtempSync, readFileSync, readdirSync, rmSync, statSync } from 'node:fs';
import { createServer } from 'node:http';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { extname, join } from 'node:path';
import { pss } from './pss.mjs';

const [native, web, deps, roundsText] = process.argv.slice(2);
const rounds = Math.max(1, Number(roundsText) || 3);
const mode = process.env.OLDFMT_BENCH_MODE ?? 'into';
const release = '5.45';
const scratch = mkdtempSync(join(tmpdir(), 'oldfmt-bench-folder-'));
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const ms = (x) => Math.round(x).toLocaleString('en');
const mib = (bytes) => (bytes / 1048576).toFixed(0);
const spread = (xs, f) => `${f(median(xs))} (${f(Math.min(...xs))}-${f(Math.max(...xs))})`;

// The samples of 32 KiB or less, served as /files/N (the Nth copy), for the
// blank page that fills the stored folders; the page at /; the floor at /floor.html.
execFileSync(join(native, 'oldfmt_sample'), [join(scratch, 'samples')]);
const names = readdirSync(join(scratch, 'samples')).filter((n) => statSync(join(scratch, 'samples', n)).size <= 32768);
const sample = names.map((n) => readFileSync(join(scratch, 'samples', n)));
const floorPage = `<!doctype html><title>the floor</title><script>
window.floor = async (name, workers) => {
  const root = await (await navigator.storage.getDirectory()).getDirectoryHandle(name);
  const start = performance.now();
  const folders = [];
  for await (const [, h] of root.entries()) if (h.kind === 'directory') folders.push(h);
  const source = \`onmessage = async ({ data }) => {
    let bytes = 0, files = 0;
    const handles = [];
    for (const dir of data.folders) for await (const [, h] of dir.entries()) if (h.kind === 'file') handles.push(h);
    let next = 0;
    const one = async () => {
      while (next < handles.length) {
        const h = handles[next++];
        bytes += (await (await h.getFile()).arrayBuffer()).byteLength;
        ++files;
      }
    };
    await Promise.all(Array.from({ length: data.inFlight }, one));
    postMessage({ bytes, files });
  };\`;
  const url = URL.createObjectURL(new Blob([source], { type: 'text/javascript' }));
  const done = await Promise.all(Array.from({ length: workers }, (_, k) => new Promise((ok) => {
    const w = new Worker(url);
    w.onmessage = ({ data }) => ok(data);
    w.postMessage({ folders: folders.filter((_, i) => i % workers === k), inFlight: Math.ceil(64 / workers) });
  })));
  return { ms: performance.now() - start, files: done.reduce((n, d) => n + d.files, 0) };
};
window.fill = async (name, count) => {
  const root = await navigator.storage.getDirectory();
  await root.removeEntry(name, { recursive: true }).catch(() => {});
  const top = await root.getDirectoryHandle(name, { create: true });
  let next = 0;
  const one = async () => {
    for (let i; (i = next++) < count;) {
      const dir = await top.getDirectoryHandle('copy' + String(Math.floor(i / 100)).padStart(3, '0'), { create: true });
      const bytes = new Uint8Array(await (await fetch('/files/' + i)).arrayBuffer());
      const stream = await (await dir.getFileHandle(i + '-' + (await fetch('/names/' + i).then((r) => r.text())), { create: true })).createWritable();
      await stream.write(bytes);
      await stream.close();
    }
  };
  await Promise.all(Array.from({ length: 32 }, one));
};
</script>`;
const types = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css' };
const server = createServer((req, res) => {
  const url = decodeURIComponent(new URL(req.url, 'http://x').pathname);
  const copy = url.match(/^\/(files|names)\/(\d+)$/);
  if (copy) {
    const i = Number(copy[2]) % names.length;
    res.writeHead(200, { 'content-type': 'application/octet-stream' }).end(copy[1] === 'files' ? sample[i] : names[i]);
    return;
  }
  if (url === '/floor.html') {
    res.writeHead(200, { 'content-type': 'text/html' }).end(floorPage);
    return;
  }
  const path = join(web, 'page', url === '/' ? 'index.html' : url);
  if (!path.startsWith(join(web, 'page')) || !existsSync(path) || !statSync(path).isFile()) {
    res.writeHead(404).end();
    return;
  }
  res.writeHead(200, { 'content-type': types[extname(path)] ?? 'text/plain' });
  createReadStream(path).pipe(res);
});
await new Promise((ok) => server.listen(0, '127.0.0.1', ok));
const origin = `http://127.0.0.1:${server.address().port}`;

const require = createRequire(join(deps, 'package.json'));
const puppeteer = require('puppeteer-core');
const profile = mkdtempSync(join(scratch, 'profile-'));
const launch = () => puppeteer.launch({
  executablePath: process.env.OLDFMT_CHROMIUM ?? '/usr/bin/chromium', headless: true, userDataDir: profile,
  protocolTimeout: 900000,
  args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
    '--disable-component-update', '--disable-sync'],
});
const settle = () => new Promise((ok) => setTimeout(ok, 1000));
// showDirectoryPicker gives the stored folder the page asks for next.
const picker = `window.oldfmtPicks = [];
window.showDirectoryPicker = async () => {
  const name = window.oldfmtPicks.shift();
  const root = await navigator.storage.getDirectory();
  return root.getDirectoryHandle(name, { create: true });
};`;

async function floorRound(name) {
  const browser = await launch();
  try {
    const page = await browser.newPage();
    await page.goto(`${origin}/floor.html`);
    const workers = await page.evaluate(() => Math.max(1, Math.floor(navigator.hardwareConcurrency) || 1));
    await settle();
    const before = pss(browser.process().pid);
    const r = await page.evaluate((name, workers) => window.floor(name, workers), name, workers);
    await settle();
    return { ms: r.ms, files: r.files, growth: pss(browser.process().pid) - before };
  } finally {
    await browser.close();
  }
}

async function pageRound(name) {
  const browser = await launch();
  try {
    const page = await browser.newPage();
    await page.evaluateOnNewDocument(picker);
    await page.goto(`${origin}/`);
    await page.waitForFunction(() => !document.getElementById('release').disabled);
    await page.select('#release', release);
    if (mode === 'in-place') await page.click('#in-place');
    else {
      await page.evaluate(async () => {
        const root = await navigator.storage.getDirectory();
        await root.removeEntry('out', { recursive: true }).catch(() => {});
        window.oldfmtPicks.push('out');
      });
      await page.click('#write-folder');
      await page.waitForFunction(() => /written into/.test(document.getElementById('folder-note').textContent));
    }
    // One run: from the click that chooses the folder to the summary.
    const run = async () => {
      await page.evaluate((name) => {
        window.oldfmtPicks.push(name);
        window.times = {};
        const summary = document.getElementById('summary');
        document.getElementById('choose-folder').addEventListener('click', () => {
          window.times.start = performance.now();
          const seen = new MutationObserver(() => {
            if (/^\d+ converted, \d+ copied, \d+ skipped, \d+ failed\. /.test(summary.textContent) && !window.times.done) {
              window.times.done = performance.now() - window.times.start;
              seen.disconnect();
            }
          });
          seen.observe(summary, { childList: true, characterData: true, subtree: true });
        }, { capture: true, once: true });
      }, name);
      await page.click('#choose-folder');
      await page.waitForFunction(() => window.times.done, { timeout: 900000, polling: 100 });
      return page.evaluate(() => window.times.done);
    };
    // Again: into the outputs of a first run, not measured.
    if (mode === 'again') await run();
    await settle();
    const before = pss(browser.process().pid);
    const done = await run();
    const summary = await page.$eval('#summary', (e) => e.textContent.split('. ')[0]);
    await settle();
    return { ms: done, summary, growth: pss(browser.process().pid) - before };
  } finally {
    await browser.close();
  }
}

try {
  const sets = [];
  const chosen = process.env.OLDFMT_BENCH_SETS?.split(',') ?? ['small5k', 'small20k'];
  for (const [key, label, count] of [['small5k', '5,000 small files', 5000], ['small20k', '20,000 small files', 20000]]) {
    if (!chosen.includes(key)) continue;
    const fill = async () => {
      const browser = await launch();
      try {
        const page = await browser.newPage();
        await page.goto(`${origin}/floor.html`);
        await page.evaluate((key, count) => window.fill(key, count), key, count);
      } finally {
        await browser.close();
      }
    };
    await fill();
    const floor = [];
    const paged = [];
    for (let round = 0; round < rounds; ++round) {
      if (mode === 'in-place' && round > 0) await fill();
      floor.push(await floorRound(key));
      paged.push(await pageRound(key));
      console.error(JSON.stringify({ key, floor: floor.at(-1), page: paged.at(-1) }));
    }
    sets.push({ label, count, floor, paged });
  }
  console.log('');
  const what = { into: 'Folder into a folder', again: 'Folder into the outputs of a run before', 'in-place': 'Folder over its inputs' }[mode];
  console.log(`| ${what}, ${rounds} rounds each (median, min-max) | ` + sets.map((s) => s.label).join(' | ') + ' |');
  console.log('|---|' + sets.map(() => '---|').join(''));
  const line = (what, fn) => console.log(`| ${what} | ${sets.map(fn).join(' | ')} |`);
  line('the summary', (s) => s.paged[0].summary);
  line('workers reading the folder (the floor), ms', (s) => spread(s.floor.map((r) => r.ms), ms));
  line('the page: choosing the folder to the summary, ms', (s) => spread(s.paged.map((r) => r.ms), ms));
  line('times the floor', (s) => spread(s.paged.map((r, i) => r.ms / s.floor[i].ms), (x) => x.toFixed(2)));
  line('PSS growth, the floor, MiB', (s) => spread(s.floor.map((r) => r.growth), mib));
  line('PSS growth, the page, MiB (target: the floor\'s + 64)', (s) => {
    const worst = Math.max(...s.paged.map((r, i) => r.growth - s.floor[i].growth));
    return `${spread(s.paged.map((r) => r.growth), mib)}: ${worst <= 64 * 1048576 ? 'met' : 'MISSED'}`;
  });
} finally {
  server.close();
  rmSync(scratch, { recursive: true, force: true });
}
