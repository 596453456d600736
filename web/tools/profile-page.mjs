// Where the page's time goes on a folder of files: the page (build/web/page)
// in headless Chromium from file://, traced with the DevTools protocol
// (puppeteer-core's page.tracing, V8's sampling profiler included) from the
// folder's change event to the summary. Prints, per thread (the page's and
// each worker's), the time in tasks, the trace events that took the most, and
// the functions where the samples fell. Not a test and not timed: run by hand,
// as docs/page-benchmarks.md says.
// Arguments: WEB_BUILD TEST_DEPS FOLDER.
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { pathToFileURL } from 'node:url';

const [web, deps, folder] = process.argv.slice(2).map((p) => resolve(p));
const require = createRequire(join(deps, 'package.json'));
const puppeteer = require('puppeteer-core');
const scratch = mkdtempSync(join(tmpdir(), 'oldfmt-profile-'));
const browser = await puppeteer.launch({
  executablePath: process.env.OLDFMT_CHROMIUM ?? '/usr/bin/chromium', headless: true, userDataDir: join(scratch, 'profile'),
  protocolTimeout: 600000,
  args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
    '--disable-component-update', '--disable-sync'],
});
try {
  const page = await browser.newPage();
  await page.goto(pathToFileURL(join(web, 'page', 'index.html')).href);
  await page.waitForFunction(() => !document.getElementById('release').disabled);
  await page.select('#release', '5.45');
  const trace = join(scratch, 'trace.json');
  await page.tracing.start({ path: trace, categories: ['devtools.timeline', 'v8', 'v8.execute', 'blink', 'toplevel',
    'disabled-by-default-v8.cpu_profiler', 'disabled-by-default-devtools.timeline'] });
  const start = Date.now();
  await (await page.$('#folder')).uploadFile(folder);
  await page.waitForFunction(() => /^\d+ converted, \d+ copied, \d+ skipped, \d+ failed\. /
    .test(document.getElementById('summary').textContent), { timeout: 600000, polling: 50 });
  const took = Date.now() - start;
  await page.tracing.stop();
  const events = JSON.parse(readFileSync(trace, 'utf8')).traceEvents;
  console.log(`to the summary: ${took} ms, traced`);

  // Thread names, tasks and the longest kinds of event, per thread.
  const names = new Map();
  for (const e of events) if (e.ph === 'M' && e.name === 'thread_name') names.set(`${e.pid}:${e.tid}`, e.args.name);
  const threads = new Map();
  const of = (key) => {
    if (!threads.has(key)) threads.set(key, { tasks: 0, byName: new Map(), samples: new Map(), sampled: 0 });
    return threads.get(key);
  };
  for (const e of events) {
    if (e.ph !== 'X' || typeof e.dur !== 'number') continue;
    const t = of(`${e.pid}:${e.tid}`);
    if (e.name === 'ThreadControllerImpl::RunTask' || e.name === 'RunTask') t.tasks += e.dur;
    t.byName.set(e.name, (t.byName.get(e.name) ?? 0) + e.dur);
  }
  // V8's samples: each ProfileChunk adds nodes and the samples that fell in them.
  const profiles = new Map();
  for (const e of events) {
    if (e.name === 'Profile') profiles.set(e.id, { key: `${e.pid}:${e.tid}`, nodes: new Map() });
    if (e.name !== 'ProfileChunk') continue;
    const p = profiles.get(e.id) ?? { key: `${e.pid}:${e.tid}`, nodes: new Map() };
    profiles.set(e.id, p);
    const data = e.args.data;
    for (const node of data.cpuProfile?.nodes ?? []) {
      const { functionName, url, lineNumber } = node.callFrame;
      p.nodes.set(node.id, `${functionName || '(anonymous)'} ${url ? url.split('/').at(-1) : ''}:${lineNumber ?? ''}`);
    }
    const t = of(p.key);
    const deltas = data.timeDeltas ?? [];
    (data.cpuProfile?.samples ?? []).forEach((id, i) => {
      const name = p.nodes.get(id) ?? `node ${id}`;
      t.samples.set(name, (t.samples.get(name) ?? 0) + (deltas[i] ?? 0));
      t.sampled += deltas[i] ?? 0;
    });
  }
  const ms = (us) => (us / 1000).toFixed(0);
  const top = (map, n) => [...map].sort((a, b) => b[1] - a[1]).slice(0, n);
  for (const [key, t] of [...threads].sort((a, b) => b[1].tasks - a[1].tasks).slice(0, 6)) {
    console.log(`\n## ${names.get(key) ?? key}: ${ms(t.tasks)} ms in tasks, ${ms(t.sampled)} ms sampled`);
    for (const [name, dur] of top(t.byName, 12)) console.log(`  event ${name}: ${ms(dur)} ms`);
    for (const [name, dur] of top(t.samples, 15)) console.log(`  samples ${name}: ${ms(dur)} ms`);
  }
} finally {
  await browser.close();
  rmSync(scratch, { recursive: true, force: true });
}
