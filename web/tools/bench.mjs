// The WebAssembly build's benchmark (scripts/bench-web.sh):
// 1. the 4 MiB sample snapshot converted RUNS times by the npm module in
//    Node.js and by the native library (oldfmt_bench_convert) in the same run;
//    the target is at most 2x the native median;
// 2. the page in headless Chromium from file://, on the sample files copied
//    over and over into folders of 100: 5,000 small files (the samples of
//    32 KiB or less, 8.6 KB on average), 20,000 small files,
//    and 20 files with 4 MiB bodies, each folder chosen in a fresh browser.
//    Beside the page, on the same files: Chromium reading them alone on a
//    blank page (arrayBuffer() on every file at once: the floor),
//    `oldfmt convert -r -j 2`, and the npm module in Node.js (one thread, the
//    files read beforehand). Times inside the page run from the folder's change
//    event; memory is the PSS summed over Chromium's processes, with the page
//    ready and then at the summary. Targets: the summary within 2 times the
//    floor for 5,000 and for 20,000 files; the first row within 1 s; memory
//    growing by at most the outputs' total plus 256 MiB, for both.
// Prints markdown tables. Arguments: NATIVE_BUILD WEB_BUILD TEST_DEPS RUNS.
import { execFileSync, spawnSync } from 'node:child_process';
import { copyFileSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { performance } from 'node:perf_hooks';
import { pathToFileURL } from 'node:url';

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
  const files = Array.from(e.target.files);
  const read = await Promise.allSettled(files.map((f) => f.arrayBuffer()));
  let bytes = 0;
  for (const r of read) bytes += r.status === 'fulfilled' ? r.value.byteLength : 0;
  window.floor = { ms: performance.now() - start, bytes, failed: read.filter((r) => r.status === 'rejected').length };
};
</script>`);

  // The PSS of Chromium's processes: the browser's and all its descendants'.
  const pss = (rootPid) => {
    const parent = new Map();
    for (const entry of readdirSync('/proc')) {
      if (!/^\d+$/.test(entry)) continue;
      try {
        const stat = readFileSync(`/proc/${entry}/stat`, 'utf8');
        parent.set(Number(entry), Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]));
      } catch { /* gone */ }
    }
    let total = 0;
    for (const [pid] of parent) {
      let p = pid;
      while (p > 1 && p !== rootPid) p = parent.get(p) ?? 0;
      if (p !== rootPid) continue;
      try {
        const line = readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8').match(/^Pss:\s+(\d+) kB/m);
        if (line) total += Number(line[1]) * 1024;
      } catch { /* gone */ }
    }
    return total;
  };
  const launch = () => puppeteer.launch({
    executablePath: process.env.OLDFMT_CHROMIUM ?? '/usr/bin/chromium', headless: true,
    userDataDir: mkdtempSync(join(scratch, 'profile-')), protocolTimeout: 600000,
    args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync'],
  });

  async function measure(label, dir, withNeighbours) {
    const files = allFiles(dir);
    const inBytes = files.reduce((n, f) => n + statSync(f).size, 0);
    const row = { label, files: files.length, inBytes };
    // The floor: Chromium reading the files alone.
    let browser = await launch();
    try {
      const page = await browser.newPage();
      await page.goto(pathToFileURL(blank).href);
      await (await page.$('#folder')).uploadFile(dir);
      await page.waitForFunction(() => window.floor, { timeout: 600000, polling: 20 });
      const floor = await page.evaluate(() => window.floor);
      row.floor = floor.ms;
      row.floorFailed = floor.failed;
    } finally {
      await browser.close();
    }
    // The page.
    browser = await launch();
    try {
      const page = await browser.newPage();
      await page.goto(pathToFileURL(join(web, 'page', 'index.html')).href);
      await page.waitForFunction(() => !document.getElementById('release').disabled);
      await page.select('#release', release);
      await new Promise((ok) => setTimeout(ok, 1000));
      row.pssStart = pss(browser.process().pid);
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
      Object.assign(row, await page.evaluate(() => window.times));
      row.summary = await page.$eval('#summary', (e) => e.textContent);
      await new Promise((ok) => setTimeout(ok, 1000));
      row.pssEnd = pss(browser.process().pid);
    } finally {
      await browser.close();
    }
    // oldfmt convert -r -j 2, writing and syncing every output.
    const out = join(scratch, `out-${row.files}`);
    let start = performance.now();
    // (its exit status says that some files were skipped: no error here)
    spawnSync(join(native, 'oldfmt'), ['convert', '-r', '-j', '2', '--release', release, '-o', out, dir]);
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
    console.error(JSON.stringify(row));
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
  console.log('');
  console.log('| The page in headless Chromium from file:// | ' + sets.map((r) => r.label).join(' | ') + ' |');
  console.log('|---|' + sets.map(() => '---|').join(''));
  const line = (what, fn) => console.log(`| ${what} | ${sets.map(fn).join(' | ')} |`);
  line('files in, MB (KB a file)', (r) => `${r.files}, ${(r.inBytes / 1e6).toFixed(1)} (${(r.inBytes / r.files / 1e3).toFixed(1)})`);
  line('the summary', (r) => r.summary);
  line('Chromium reading them alone (the floor), ms', (r) => `${ms(r.floor)}${r.floorFailed ? ` (${r.floorFailed} reads failed)` : ''}`);
  line('the page: time to the summary, ms (times the floor; target 2)', (r) =>
    `${ms(r.done)} (${(r.done / r.floor).toFixed(2)}${r.targets ? `: ${r.done <= 2 * r.floor ? 'met' : 'MISSED'}` : ''})`);
  line('the page: first row, first result, ms (target 1,000)', (r) =>
    `${ms(r.row)}, ${ms(r.result)}${r.targets ? `: ${r.result <= 1000 ? 'met' : 'MISSED'}` : ''}`);
  line('Chromium PSS with the page ready, MiB', (r) => mib(r.pssStart));
  line('PSS growth to the summary, MiB (target: outputs + 256 MiB)', (r) =>
    `${mib(r.pssEnd - r.pssStart)} (outputs ${mib(r.outBytes)}${r.targets
      ? `: ${r.pssEnd - r.pssStart <= r.outBytes + 256 * 1048576 ? 'met' : 'MISSED'}` : ''})`);
  line('oldfmt convert -r -j 2, ms', (r) => ms(r.cli));
  line('the npm module in Node.js, one thread, ms', (r) => (r.node === undefined ? '' : ms(r.node)));
} finally {
  rmSync(scratch, { recursive: true, force: true });
}
