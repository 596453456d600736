// The WebAssembly build's benchmark (scripts/bench-web.sh):
// 1. the 4 MiB sample snapshot converted RUNS times by the npm module in
//    Node.js and by the native library (oldfmt_bench_convert) in the same run;
//    the target is at most 2x the native median;
// 2. the page in headless Chromium from file://, on the sample files copied
//    over and over into folders of 100: 5,000 small files (the samples of
//    32 KiB or less, 8.6 KB on average), 20,000 small files,
//    and 20 files with 4 MiB bodies. Each set runs OLDFMT_BENCH_ROUNDS rounds
//    (default 3); a round is the floor and then the page, each in a fresh
//    browser. The floor is Chromium reading the same files alone on a blank
//    page: arrayBuffer() on each, 64 reads in flight, the bytes dropped once
//    read. Beside them, once: `oldfmt convert -r -j 2`, and the npm module in
//    Node.js (one thread, the files read beforehand). Times run from the folder
//    input's change event; memory is the PSS of what Chromium's processes
//    allocated (pss.mjs; the whole PSS is shown beside it), once it holds still before the files are chosen, and one second
//    after the end, for the floor and for the page alike. Each round's ratio
//    is the page's time over that round's floor. Targets, for 5,000 and
//    20,000 files: the summary within 1.5 times the floor (in the median of the
//    rounds); the first result within 1 s; the page's PSS growth at most the
//    floor's growth plus the outputs plus 64 MiB.
// Prints markdown tables. Arguments: NATIVE_BUILD WEB_BUILD TEST_DEPS RUNS.
import { execFileSync, spawnSync } from 'node:child_process';
import { copyFileSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { performance } from 'node:perf_hooks';
import { pathToFileURL } from 'node:url';
import { pss, pssAll } from './pss.mjs';

const [native, web, deps, runsText] = process.argv.slice(2);
const runs = Number(runsText);
const release = '5.45';
const scratch = mkdtempSync(join(tmpdir(), 'oldfmt-bench-web-'));
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const fixed = (x) => x.toFixed(2);

try {
  // ---- 1. wasm against native on the 4 MiB snapshot ------------------------
  execFileSync(join(native, 'oldfmt_sample'), ['--large', join(scratch, 'large')]);
  const snapshot = join(scratch, 'large', 'snapshot_large_v13.bin');
  const bytes = readFileSync(snapshot);
  const { load } = await import(pathToFileURL(join(web, 'npm', 'oldfmt.mjs')).href);
  const oldfmt = await load();
  const times = [];
  for (let i = -1; i < runs; ++i) {
    const start = performance.now();
    const r = oldfmt.convert(bytes, { release });
    const took = performance.now() - start;
    if (r.status !== 'ok') throw new Error(`the snapshot did not convert: ${r.status}`);
    if (i >= 0) times.push(took);
  }
  const [nativeMedian, nativeMin, nativeMax] = execFileSync(join(native, 'bench', 'oldfmt_bench_convert'),
    [release, snapshot, String(runs)], { encoding: 'utf8' }).trim().split(' ').map(Number);
  const ratio = median(times) / nativeMedian;
  console.log('| What | Median ms (min-max) | Native median ms (min-max) | Ratio | Target |');
  console.log('|---|---|---|---|---|');
  console.log(`| wasm in Node.js: snapshot_large_v13.bin (${bytes.length} bytes, 4 MiB body), ${runs} runs ` +
    `| ${fixed(median(times))} (${fixed(Math.min(...times))}-${fixed(Math.max(...times))}) ` +
    `| ${fixed(nativeMedian)} (${fixed(nativeMin)}-${fixed(nativeMax)}) | ${ratio.toFixed(3)} ` +
    `| 2: ${ratio <= 2 ? 'met' : 'MISSED'} |`);

  // ---- 2. folders through the page ---------------------------------------------
  execFileSync(join(native, 'oldfmt_sample'), [join(scratch, 'samples')]);
  // The small files: the samples of 32 KiB or less (8.6 KB on average; the
  // two keymem samples of 268 and 347 KB would make it 36 KB).
  const smallNames = readdirSync(join(scratch, 'samples')).filter((n) => statSync(join(scratch, 'samples', n)).size <= 32768);
  const largeNames = readdirSync(join(scratch, 'large'));
  // COUNT copies of the files of FROM, 100 to a folder.
  const folder = (name, from, names, count) => {
    const top = join(scratch, name);
    for (let i = 0; i < count; ++i) {
      const dir = join(top, `copy${String(Math.floor(i / 100)).padStart(3, '0')}`);
      if (i % 100 === 0) mkdirSync(dir, { recursive: true });
      copyFileSync(join(from, names[i % names.length]), join(dir, `${i}-${names[i % names.length]}`));
    }
    return top;
  };
  const require = createRequire(join(deps, 'package.json'));
  const puppeteer = require('puppeteer-core');
  const mib = (bytes) => (bytes / 1048576).toFixed(0);
  const ms = (x) => x.toFixed(0);
  const allFiles = (dir) => readdirSync(dir, { recursive: true }).map((p) => join(dir, p)).filter((p) => statSync(p).isFile());
  const blank = join(scratch, 'blank.html');
  writeFileSync(blank, `<!doctype html><title>reading alone</title><input type="file" id="folder" webkitdirectory>
<script>
document.getElementById('folder').onchange = async (e) => {
  const start = performance.now();
  const files = e.target.files;
  let next = 0, bytes = 0, failed = 0;
  // 64 reads in flight; each one's bytes are dropped once read.
  const reader = async () => {
    while (next < files.length) {
      const file = files[next++];
      try {
        bytes += (await file.arrayBuffer()).byteLength;
      } catch {
        ++failed;
      }
    }
  };
  await Promise.all(Array.from({ length: 64 }, reader));
  window.floor = { ms: performance.now() - start, bytes, failed };
};
</script>`);

  const launch = () => puppeteer.launch({
    executablePath: process.env.OLDFMT_CHROMIUM ?? '/usr/bin/chromium', headless: true,
    userDataDir: mkdtempSync(join(scratch, 'profile-')), protocolTimeout: 600000,
    args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync'],
  });

  const settle = () => new Promise((ok) => setTimeout(ok, 1000));
  // The PSS once it holds still (within 2 MiB over half a second, or after
  // 10 s): the page's converters start after its load.
  async function steady(pid) {
    let last = pss(pid);
    for (let i = 0; i < 20; ++i) {
      await new Promise((ok) => setTimeout(ok, 500));
      const now = pss(pid);
      if (Math.abs(now - last) < 2 * 1048576) return now;
      last = now;
    }
    return last;
  }
  // The floor, in a fresh browser: {ms, failed, pssGrowth}.
  async function floorRun(dir) {
    const browser = await launch();
    try {
      const page = await browser.newPage();
      await page.goto(pathToFileURL(blank).href);
      await settle();
      const pssStart = await steady(browser.process().pid);
      const allStart = pssAll(browser.process().pid);
      await (await page.$('#folder')).uploadFile(dir);
      await page.waitForFunction(() => window.floor, { timeout: 600000, polling: 20 });
      const floor = await page.evaluate(() => window.floor);
      await settle();
      return { ms: floor.ms, failed: floor.failed, pssGrowth: pss(browser.process().pid) - pssStart,
        allGrowth: pssAll(browser.process().pid) - allStart };
    } finally {
      await browser.close();
    }
  }
  // The page, in a fresh browser: {row, result, done, summary, pssStart, pssGrowth}.
  async function pageRun(dir) {
    const browser = await launch();
    try {
      const page = await browser.newPage();
      await page.goto(pathToFileURL(join(web, 'page', 'index.html')).href);
      await page.waitForFunction(() => !document.getElementById('release').disabled);
      await page.select('#release', release);
      // Every converter started, its module instantiated.
      const converters = await page.evaluate(() => navigator.hardwareConcurrency);
      for (let i = 0; i < 200; ++i) {
        const ready = await Promise.all(page.workers().map((w) => w.evaluate(() => typeof oldfmt === 'object' && oldfmt !== null)
          .catch(() => false)));
        if (ready.filter(Boolean).length >= converters) break;
        await new Promise((ok) => setTimeout(ok, 100));
      }
      await settle();
      const pssStart = await steady(browser.process().pid);
      const allStart = pssAll(browser.process().pid);
      await page.evaluate(() => {
        window.times = {};
        document.addEventListener('change', () => {
          const start = performance.now();
          window.times.start = start;
          const rows = document.getElementById('rows');
          const seen = new MutationObserver(() => {
            if (!window.times.row && rows.querySelector('[role=row]')) window.times.row = performance.now() - start;
            if (!window.times.result && rows.querySelector('.converted, .copied, .skipped, .failed'))
              window.times.result = performance.now() - start;
          });
          seen.observe(rows, { childList: true, subtree: true, attributes: true, attributeFilter: ['class'] });
          const summary = document.getElementById('summary');
          new MutationObserver(() => {
            if (/^\d+ converted, \d+ copied, \d+ skipped, \d+ failed\. /.test(summary.textContent) && !window.times.done) {
              window.times.done = performance.now() - start;
              seen.disconnect();
            }
          }).observe(summary, { childList: true, characterData: true, subtree: true });
        }, { capture: true, once: true });
      });
      await (await page.$('#folder')).uploadFile(dir);
      await page.waitForFunction(() => window.times.done, { timeout: 600000, polling: 50 });
      const times = await page.evaluate(() => window.times);
      const summary = await page.$eval('#summary', (e) => e.textContent);
      await settle();
      return { ...times, summary, pssStart, pssGrowth: pss(browser.process().pid) - pssStart,
        allGrowth: pssAll(browser.process().pid) - allStart };
    } finally {
      await browser.close();
    }
  }

  const rounds = Number(process.env.OLDFMT_BENCH_ROUNDS ?? 3);
  async function measure(label, dir, withNeighbours) {
    const files = allFiles(dir);
    const inBytes = files.reduce((n, f) => n + statSync(f).size, 0);
    const row = { label, files: files.length, inBytes, floors: [], pages: [] };
    // Rounds of the floor and then the page, so that a change in the
    // machine's load falls on both.
    for (let i = 0; i < rounds; ++i) {
      const floor = await floorRun(dir);
      const page = await pageRun(dir);
      row.floors.push(floor);
      row.pages.push({ ...page, ratio: page.done / floor.ms });
      console.error(JSON.stringify({ label, round: i + 1, floor, page: row.pages.at(-1) }));
    }
    // oldfmt convert -r -j 2, writing and syncing every output.
    const out = join(scratch, `out-${row.files}`);
    let start = performance.now();
    // (its exit status says that some files were skipped: no error here; its
    // line per file is not kept, as more than spawnSync's buffer would stop it)
    spawnSync(join(native, 'oldfmt'), ['convert', '-r', '-j', '2', '--release', release, '-o', out, dir], { stdio: 'ignore' });
    row.cli = performance.now() - start;
    row.outBytes = allFiles(out).reduce((n, f) => n + statSync(f).size, 0);
    rmSync(out, { recursive: true, force: true });
    if (withNeighbours) {
      // The npm module in Node.js, one thread, the files read beforehand.
      const inputs = files.map((f) => readFileSync(f));
      start = performance.now();
      for (const bytes of inputs) oldfmt.convert(bytes, { release });
      row.node = performance.now() - start;
    }
    return row;
  }

  // OLDFMT_BENCH_SETS (small5k, small20k, large20; default all) picks the sets.
  const chosen = process.env.OLDFMT_BENCH_SETS?.split(',') ?? ['small5k', 'small20k', 'large20'];
  const sets = [];
  for (const [key, label, from, names, count, targets] of [
    ['small5k', '5,000 small files', join(scratch, 'samples'), smallNames, 5000, true],
    ['small20k', '20,000 small files', join(scratch, 'samples'), smallNames, 20000, true],
    ['large20', '20 files with 4 MiB bodies', join(scratch, 'large'), largeNames, 20, false],
  ]) {
    if (chosen.includes(key)) sets.push({ ...await measure(label, folder(key, from, names, count), true), targets });
  }
  // A median and the range: "m (lo to hi)".
  const spread = (xs, f) => `${f(median(xs))} (${f(Math.min(...xs))} to ${f(Math.max(...xs))})`;
  const verdict = (r, ok) => (r.targets ? `: ${ok ? 'met' : 'MISSED'}` : '');
  console.log('');
  console.log(`| The page in headless Chromium from file://, ${rounds} rounds: median (range) | ` +
    sets.map((r) => r.label).join(' | ') + ' |');
  console.log('|---|' + sets.map(() => '---|').join(''));
  const line = (what, fn) => console.log(`| ${what} | ${sets.map(fn).join(' | ')} |`);
  line('files in, MB (KB a file)', (r) => `${r.files}, ${(r.inBytes / 1e6).toFixed(1)} (${(r.inBytes / r.files / 1e3).toFixed(1)})`);
  line('the summary', (r) => r.pages[0].summary);
  line('the floor: Chromium reading them alone, 64 at a time, ms', (r) => {
    const failed = r.floors.reduce((n, f) => n + f.failed, 0);
    return `${spread(r.floors.map((f) => f.ms), ms)}${failed ? ` (${failed} reads failed)` : ''}`;
  });
  line('the page: time to the summary, ms', (r) => spread(r.pages.map((p) => p.done), ms));
  line('the page over its round\'s floor (target 1.5)', (r) => {
    const ratios = r.pages.map((p) => p.ratio);
    return `${spread(ratios, fixed)}${verdict(r, median(ratios) <= 1.5)}`;
  });
  line('the page: first row; first result, ms (target 1,000)', (r) => {
    const results = r.pages.map((p) => p.result);
    return `${spread(r.pages.map((p) => p.row), ms)}; ${spread(results, ms)}${verdict(r, Math.max(...results) <= 1000)}`;
  });
  line('Chromium PSS allocated with the page ready, MiB', (r) => spread(r.pages.map((p) => p.pssStart), mib));
  line('the floor: PSS growth, MiB (allocated; all)', (r) =>
    `${spread(r.floors.map((f) => f.pssGrowth), mib)}; ${spread(r.floors.map((f) => f.allGrowth), mib)}`);
  line('the page: PSS growth, all, MiB', (r) => spread(r.pages.map((p) => p.allGrowth), mib));
  line('the page: PSS growth allocated, MiB (target: the floor\'s + outputs + 64 MiB)', (r) => {
    const growth = median(r.pages.map((p) => p.pssGrowth));
    const bound = median(r.floors.map((f) => f.pssGrowth)) + r.outBytes + 64 * 1048576;
    return `${spread(r.pages.map((p) => p.pssGrowth), mib)}; outputs ${mib(r.outBytes)}, bound ${mib(bound)}` +
      verdict(r, growth <= bound);
  });
  line('oldfmt convert -r -j 2, ms', (r) => ms(r.cli));
  line('the npm module in Node.js, one thread, ms', (r) => (r.node === undefined ? '' : ms(r.node)));
} finally {
  rmSync(scratch, { recursive: true, force: true });
}
