// The npm package's module against the native programs: the same bytes,
// statuses and versions as the nine tools and `oldfmt convert`, arguments
// checked, memory given back, and the packed tarball usable where installed.
// OLDFMT_NATIVE_BUILD (default build/normal) holds the tools, `oldfmt` and
// oldfmt_sample; OLDFMT_WEB_BUILD (default build/web) the output of make web;
// OLDFMT_TEST_DEPS (default build/web/test-deps) the TypeScript compiler.
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import { mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { fileURLToPath } from 'node:url';

const root = resolve(fileURLToPath(import.meta.url), '../../..');
const native = resolve(process.env.OLDFMT_NATIVE_BUILD ?? join(root, 'build/normal'));
const web = resolve(process.env.OLDFMT_WEB_BUILD ?? join(root, 'build/web'));
const deps = resolve(process.env.OLDFMT_TEST_DEPS ?? join(web, 'test-deps'));  // TypeScript's compiler
const { load } = await import(join(web, 'npm/oldfmt.mjs'));
const oldfmt = await load();

const scratch = mkdtempSync(join(tmpdir(), 'oldfmt-web-'));
after(() => rmSync(scratch, { recursive: true, force: true }));

// Every sample the sample program writes, with the tool that converts it.
const sampleDir = join(scratch, 'samples');
const samples = execFileSync(join(native, 'oldfmt_sample'), [sampleDir], { encoding: 'utf8' })
  .trim().split('\n').map((line) => {
    const [tool, name] = line.split(' ');
    return { tool, name, path: join(sampleDir, name), bytes: readFileSync(join(sampleDir, name)) };
  });
const releases = oldfmt.releases();

// The tools' exit statuses and the statuses they stand for.
const toolStatus = { 0: 'ok', 254: 'unreadable', 253: 'unsupported_version', 252: 'cannot_convert' };

describe('the module against the native programs, every sample and release', () => {
  test('releases and kinds are the tools\' own', () => {
    assert.deepEqual(releases, ['5.42', '5.43', '5.44', '5.45', '5.46', '5.47', '5.48', '5.49']);
    const tools = oldfmt.kinds().map((k) => k.tool);
    for (const { tool } of samples) assert.ok(tools.includes(tool), tool);
    assert.equal(oldfmt.kinds().length, 9);
  });

  test('a named kind with both overrides gives the kind\'s tool\'s bytes and status', () => {
    let compared = 0;
    for (const release of releases) {
      for (const s of samples) {
        const out = join(scratch, 'tool-out', release, s.name);
        const run = spawnSync(join(native, s.tool), [release, s.path, out]);
        const r = oldfmt.convert(s.bytes, { release, kind: s.tool, force: true, ignoreChecksum: true });
        const where = `${s.name} ${release}`;
        assert.equal(r.status, toolStatus[run.status], where);
        if (run.status === 0) {
          assert.deepEqual(Buffer.from(r.output), readFileSync(out), where);
          ++compared;
        } else {
          assert.equal(r.output, null, where);
        }
      }
    }
    assert.ok(compared > samples.length, 'most samples convert or copy');
  });

  test('identified as `oldfmt convert --json` identifies: statuses, versions, sizes and bytes', () => {
    for (const release of releases) {
      const outDir = join(scratch, 'cli-out', release);
      const run = spawnSync(join(native, 'oldfmt'),
        ['convert', '--json', '-r', '-j', '1', '--release', release, '-o', outDir, sampleDir], { encoding: 'utf8' });
      const lines = run.stdout.trim().split('\n').map((l) => JSON.parse(l)).filter((o) => 'path' in o);
      assert.equal(lines.length, samples.length);
      for (const cli of lines) {
        const r = oldfmt.convert(readFileSync(cli.path), { release });
        const where = `${cli.path} ${release}`;
        for (const field of ['status', 'action', 'kind', 'tool', 'to_version', 'in_size', 'out_size'])
          assert.deepEqual(r[field], cli[field], `${where}: ${field}`);
        assert.equal(r.from_version, cli.from_version, `${where}: from_version`);
        assert.equal(r.error, cli.error, `${where}: error`);
        if (cli.output !== null) assert.deepEqual(Buffer.from(r.output), readFileSync(cli.output), where);
        else assert.equal(r.output, null, where);
      }
    }
  });

  // The samples, and files that take other ways: a wrong stored checksum, a
  // cut, text, nothing.
  const oddDir = join(scratch, 'odd');
  const oddFiles = (() => {
    const snapshot = samples.find((s) => s.name === 'snapshot_v13.bin').bytes;
    const damaged = Uint8Array.from(snapshot);
    damaged[36] ^= 0xff;  // the stored checksum
    const files = [['damaged_checksum.bin', damaged], ['cut.bin', snapshot.subarray(0, 60)],
      ['text.bin', new TextEncoder().encode('not a data file at all, just words')], ['empty.bin', new Uint8Array(0)]];
    execFileSync('mkdir', ['-p', oddDir]);
    return files.map(([name, bytes]) => { writeFileSync(join(oddDir, name), bytes); return join(oddDir, name); });
  })();
  const allFiles = [...samples.map((s) => s.path), ...oddFiles];
  const kindRuns = [[], ...oldfmt.kinds().map((k) => ['--kind', k.name])];

  test('check gives the verdict of `oldfmt check --json`, field for field, every kind named', () => {
    for (const kindArgs of kindRuns) {
      const run = spawnSync(join(native, 'oldfmt'), ['check', '--json', '--release', '5.45', ...kindArgs, ...allFiles],
        { encoding: 'utf8' });
      const lines = run.stdout.trim().split('\n').map((l) => JSON.parse(l)).filter((o) => 'path' in o);
      assert.equal(lines.length, allFiles.length);
      for (const cli of lines) {
        const r = oldfmt.check(readFileSync(cli.path), '5.45', kindArgs.length ? { kind: kindArgs[1] } : {});
        for (const [field, value] of Object.entries(cli))
          if (field !== 'path' && field !== 'release')
            assert.deepEqual(r[field], value, `${cli.path} ${kindArgs.join(' ')}: ${field}`);
      }
    }
  });

  test('outcomes and actions are `oldfmt convert`\'s, and its summary counts them', () => {
    const runs = [...kindRuns, ...kindRuns.slice(1).map((k) => [...k, '--force', '--ignore-checksum'])];
    for (const args of runs) {
      const run = spawnSync(join(native, 'oldfmt'), ['convert', '--json', '--dry-run', '-r', '--release', '5.46',
        ...args, '-o', join(scratch, 'dry-out'), sampleDir, oddDir], { encoding: 'utf8' });
      const lines = run.stdout.trim().split('\n').map((l) => JSON.parse(l));
      const summary = lines.find((o) => o.summary);
      const counts = { converted: 0, copied: 0, skipped: 0, failed: 0 };
      for (const cli of lines.filter((o) => 'path' in o)) {
        const options = { release: '5.46' };
        if (args.length) options.kind = args[1];
        if (args.length > 2) Object.assign(options, { force: true, ignoreChecksum: true });
        const r = oldfmt.convert(readFileSync(cli.path), options);
        const where = `${cli.path} ${args.join(' ')}`;
        for (const field of ['status', 'action', 'kind', 'tool', 'candidate_kinds', 'from_version', 'to_version',
          'in_size', 'out_size', 'kind_mismatch_ignored', 'checksum_ignored', 'error'])
          assert.deepEqual(r[field], cli[field], `${where}: ${field}`);
        ++counts[r.outcome];
        // The overrides offered are the ones that the reason names.
        assert.equal(r.overrides.force, r.status === 'kind_mismatch', where);
        assert.equal(r.overrides.ignoreChecksum, r.status === 'checksum_mismatch', where);
        if (r.overrides.kinds.length > 0) assert.ok(['unknown_kind', 'ambiguous_kind'].includes(r.status), where);
      }
      for (const [outcome, n] of Object.entries(counts)) assert.equal(summary[outcome], n, `${args.join(' ')}: ${outcome}`);
      assert.equal(run.status, counts.skipped + counts.failed > 0 ? 1 : 0, args.join(' '));
    }
  });

  test('info and identify report what `oldfmt info --json` reports', () => {
    // The samples, and files that read as neither container form.
    const unreadable = [['text.bin', 'not a data file at all, just words'], ['empty.bin', ''],
      ['header_only.bin', samples.find((s) => s.name === 'snapshot_v13.bin').bytes.subarray(0, 48)]];
    const files = samples.map((s) => ({ name: s.name, path: s.path }));
    for (const [name, bytes] of unreadable) {
      writeFileSync(join(scratch, name), bytes);
      files.push({ name, path: join(scratch, name) });
    }
    for (const f of files) {
      const bytes = readFileSync(f.path);
      const run = spawnSync(join(native, 'oldfmt'), ['info', '--json', f.path], { encoding: 'utf8' });
      const cli = JSON.parse(run.stdout.trim().split('\n')[0]);
      const info = oldfmt.info(bytes);
      for (const [field, value] of Object.entries(cli))
        if (field !== 'path') assert.deepEqual(info[field], value, `${f.name}: ${field}`);
      assert.deepEqual(oldfmt.identify(bytes).kinds, cli.kinds, f.name);
    }
  });
});

describe('losses: the module and `oldfmt` agree field for field', () => {
  test('check --losses, info --losses and convert --lossless report what losses() reports', () => {
    const paths = samples.map((s) => s.path);
    const check = spawnSync(join(native, 'oldfmt'), ['check', '--json', '--losses', '--release', '5.49', ...paths],
      { encoding: 'utf8' }).stdout.trim().split('\n').map((l) => JSON.parse(l)).filter((o) => 'path' in o);
    const convert = spawnSync(join(native, 'oldfmt'), ['convert', '--json', '--lossless', '--dry-run', '--release', '5.49',
      '-o', join(scratch, 'lossless'), ...paths], { encoding: 'utf8' }).stdout.trim().split('\n').map((l) => JSON.parse(l));
    let lossy = 0, whole = 0;
    for (const [i, s] of samples.entries()) {
      const r = oldfmt.losses(s.bytes, { release: '5.49' });
      assert.deepEqual(r.losses, check[i].losses, s.name);
      const info = JSON.parse(spawnSync(join(native, 'oldfmt'), ['info', '--json', '--losses', s.path],
        { encoding: 'utf8' }).stdout);
      assert.deepEqual(oldfmt.info(s.bytes, { losses: true }).plans, info.plans, s.name);
      const c = oldfmt.convert(s.bytes, { release: '5.49', lossless: true });
      assert.equal(c.status, convert[i].status, s.name);
      assert.equal(c.error, convert[i].error, s.name);
      // convert() reports from the same pass: the summary, and the list when asked.
      assert.deepEqual(c.losses, r.losses && { ...r.losses, list: null }, s.name);
      assert.deepEqual(oldfmt.convert(s.bytes, { release: '5.49', losses: true }).losses, r.losses, s.name);
      if (c.status === 'lossy') {
        ++lossy;
        assert.equal(c.error, r.losses.summary, s.name);
        assert.equal(r.losses.loses_nothing, false, s.name);
      } else if (c.status === 'ok') {
        ++whole;
        assert.equal(r.losses.loses_nothing, true, s.name);
      }
    }
    assert.ok(lossy > 0 && whole > 0, `${lossy} lossy, ${whole} whole`);
  });
});

describe('bad bytes and wrong arguments', () => {
  const snapshot = samples.find((s) => s.name === 'snapshot_v13.bin').bytes;
  test('damaged or foreign bytes give a status, never an exception', () => {
    const damaged = Uint8Array.from(snapshot);
    damaged[60] ^= 0xff;  // inside the zlib stream: its stored checksum no longer holds
    const cases = [
      ['empty', new Uint8Array(0), 'unreadable'],
      ['header only', snapshot.subarray(0, 48), 'unreadable'],
      ['cut short', snapshot.subarray(0, snapshot.length - 20), 'unreadable'],
      ['text', new TextEncoder().encode('not a data file at all, just words'), 'unreadable'],
      ['damaged stream', damaged, null],
    ];
    for (const [what, bytes, status] of cases) {
      for (const options of [{ release: '5.45' }, { release: '5.45', kind: 'snapshot', force: true, ignoreChecksum: true }]) {
        const r = oldfmt.convert(bytes, options);
        assert.notEqual(r.status, 'ok', what);
        if (status && !options.kind) assert.equal(r.status, status, what);
        assert.equal(r.output, null, what);
        assert.equal(typeof r.error, 'string', what);
      }
      assert.equal(typeof oldfmt.info(bytes).status, 'string', what);
      assert.equal(typeof oldfmt.check(bytes, '5.45').ok, 'boolean', what);
    }
  });

  test('a wrong argument throws a TypeError or a RangeError', () => {
    const cases = [
      [() => oldfmt.convert(snapshot, { release: '5.41' }), RangeError],
      [() => oldfmt.convert(snapshot, { release: '6.0' }), RangeError],
      [() => oldfmt.convert(snapshot, { release: 5.45 }), TypeError],
      [() => oldfmt.convert(snapshot, {}), TypeError],
      [() => oldfmt.convert(snapshot), TypeError],
      [() => oldfmt.convert(snapshot, { release: '5.45', kind: 'nosuchkind' }), RangeError],
      [() => oldfmt.convert(snapshot, { release: '5.45', kind: 3 }), TypeError],
      [() => oldfmt.convert('a string', { release: '5.45' }), TypeError],
      [() => oldfmt.info(null), TypeError],
      [() => oldfmt.check(snapshot, '4.0'), RangeError],
    ];
    for (const [call, error] of cases) assert.throws(call, error);
  });

  test('a named kind whose layout does not hold is refused unless forced', () => {
    const keyframe = samples.find((s) => s.name === 'keyframe_v13.bin').bytes;
    const refused = oldfmt.convert(snapshot, { release: '5.45', kind: 'keyframe' });
    assert.notEqual(refused.status, 'ok');
    assert.equal(refused.output, null);
    const named = oldfmt.convert(keyframe, { release: '5.45', kind: 'keyframe' });
    assert.equal(named.status, 'ok');
    assert.equal(named.outcome, 'converted');
  });
});

test('10,000 conversions leave the heap\'s bytes in use where they started', () => {
  const mix = samples.map((s) => s.bytes);
  mix.push(new Uint8Array(7), samples[0].bytes.subarray(0, 50));
  const releaseOf = (i) => releases[i % releases.length];
  const once = (i) => oldfmt.convert(mix[i % mix.length], { release: releaseOf(i) });
  for (let i = 0; i < 2 * mix.length * releases.length; ++i) once(i);  // warm-up: every input, every release
  const inUse = oldfmt.heapInUse(), size = oldfmt.heapSize();
  for (let i = 0; i < 10000; ++i) once(i);
  assert.equal(oldfmt.heapInUse(), inUse);
  assert.equal(oldfmt.heapSize(), size);
});

describe('the npm package, packed and installed', () => {
  let installed;
  before(() => {
    installed = join(scratch, 'installed');
    const tarball = readdirSync(join(web, 'npm')).find((f) => /^oldfmt-.*\.tgz$/.test(f));
    assert.ok(tarball, 'make web packs the package');
    writeFileSync(join(scratch, 'package.json'), '{}');
    execFileSync('mkdir', ['-p', installed]);
    writeFileSync(join(installed, 'package.json'), '{"name":"uses-oldfmt","private":true,"type":"module"}');
    execFileSync('npm', ['install', '--offline', '--no-audit', '--no-fund', '--silent', join(web, 'npm', tarball)],
      { cwd: installed, stdio: 'inherit' });
  });

  test('the tarball holds the module, its types, its wasm and the licences', () => {
    const files = readdirSync(join(installed, 'node_modules/oldfmt')).sort();
    for (const f of ['LICENSE', 'LICENSE.emscripten', 'LICENSE.zlib', 'README.md', 'oldfmt.d.ts', 'oldfmt.mjs',
      'oldfmt.wasm', 'package.json']) assert.ok(files.includes(f), f);
    const pkg = JSON.parse(readFileSync(join(installed, 'node_modules/oldfmt/package.json'), 'utf8'));
    assert.equal(pkg.version, oldfmt.version);
  });

  test('installed into an empty folder, it converts there', () => {
    const s = samples.find((x) => x.name === 'snapshot_v13.bin');
    writeFileSync(join(installed, 'use.mjs'), `
      import { readFileSync, writeFileSync } from 'node:fs';
      import load from 'oldfmt';
      const oldfmt = await load();
      const r = oldfmt.convert(readFileSync(process.argv[2]), { release: '5.45' });
      writeFileSync(process.argv[3], r.output);
      console.log(r.status, r.from_version, r.to_version);
    `);
    const out = join(installed, 'out.bin');
    const printed = execFileSync('node', ['use.mjs', s.path, out], { cwd: installed, encoding: 'utf8' });
    assert.equal(printed.trim(), 'ok 13 9');
    const tool = join(scratch, 'tool.bin');
    execFileSync(join(native, s.tool), ['5.45', s.path, tool]);
    assert.deepEqual(readFileSync(out), readFileSync(tool));
  });

  test('its types check a TypeScript program that uses it, and refuse a wrong call', () => {
    writeFileSync(join(installed, 'tsconfig.json'), JSON.stringify({ compilerOptions: {
      module: 'nodenext', target: 'es2022', strict: true, noEmit: true, types: [] }, files: ['use.ts'] }));
    writeFileSync(join(installed, 'use.ts'), `
      import load, { type Conversion, type Kind, type Oldfmt } from 'oldfmt';
      const oldfmt: Oldfmt = await load();
      const r: Conversion = oldfmt.convert(new Uint8Array(8), { release: '5.45', kind: 'snapshot', force: true });
      const output: Uint8Array | null = r.output;
      const status: 'ok' | 'checksum_mismatch' | string = r.status;
      const kinds: Kind[] = oldfmt.kinds();
      const first: number | null = kinds[0].source_version;
      const ok: boolean = oldfmt.check(new ArrayBuffer(8), '5.45').ok;
      const versions: (number | null)[] = oldfmt.info(new Uint8Array(8)).plans.map((p) => p.to_version);
      // @ts-expect-error the release is required
      oldfmt.convert(new Uint8Array(8), { kind: 'snapshot' });
      // @ts-expect-error a file is bytes, not a string
      oldfmt.identify('file.bin');
      export { output, status, first, ok, versions };
    `);
    execFileSync(join(deps, 'node_modules/.bin/tsc'), ['--project', join(installed, 'tsconfig.json')],
      { cwd: installed, stdio: 'inherit' });
  });
});
