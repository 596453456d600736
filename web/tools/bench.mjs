// The WebAssembly build's benchmark (scripts/bench-web.sh):
// 1. the 4 MiB sample snapshot converted RUNS times by the npm module in
//    Node.js and by the native library (oldfmt_bench_convert) in the same run;
//    the target is at most 2x the native median;
// 2. 900 small files (the samples, copied over and over) chosen in the page in
//    headless Chromium, timed from the choice to the summary; the target is
//    under 10 seconds.
// Prints markdown rows. Arguments: NATIVE_BUILD WEB_BUILD TEST_DEPS RUNS.
import { execFileSync } from 'node:child_process';
import { copyFileSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync } from 'node:fs';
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

  // ---- 2. 900 small files through the page ----------------------------------
  const small = join(scratch, 'small');
  execFileSync(join(native, 'oldfmt_sample'), [join(scratch, 'samples')]);
  const samples = readdirSync(join(scratch, 'samples'));
  const files = [];
  for (let i = 0; files.length < 900; ++i) {
    const dir = join(small, `copy${String(Math.floor(i / samples.length)).padStart(2, '0')}`);
    mkdirSync(dir, { recursive: true });
    const name = samples[i % samples.length];
    copyFileSync(join(scratch, 'samples', name), join(dir, name));
    files.push(join(dir, name));
  }
  const require = createRequire(join(deps, 'package.json'));
  const puppeteer = require('puppeteer-core');
  const browser = await puppeteer.launch({
    executablePath: process.env.OLDFMT_CHROMIUM ?? '/usr/bin/chromium', headless: true,
    userDataDir: join(scratch, 'profile'),
    args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync'],
  });
  try {
    const page = await browser.newPage();
    await page.goto(pathToFileURL(join(web, 'page', 'index.html')).href);
    await page.waitForFunction(() => !document.getElementById('release').disabled);
    await page.select('#release', release);
    const input = await page.$('#files');
    const start = performance.now();
    await input.uploadFile(...files);
    await page.waitForFunction(() => /^\d+ converted, \d+ copied, \d+ skipped, \d+ failed$/
      .test(document.getElementById('summary').textContent), { timeout: 120000, polling: 20 });
    const seconds = (performance.now() - start) / 1000;
    const summary = await page.$eval('#summary', (e) => e.textContent);
    console.log(`| the page in headless Chromium: ${files.length} small files chosen, to "${summary}" ` +
      `| ${(seconds * 1000).toFixed(0)} | | | 10 s: ${seconds < 10 ? 'met' : 'MISSED'} |`);
  } finally {
    await browser.close();
  }
} finally {
  rmSync(scratch, { recursive: true, force: true });
}
