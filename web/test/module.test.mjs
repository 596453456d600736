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
        ++counts[r.outcome];
        // The overrides offered are the ones that the reason names.
        assert.equal(r.overrides.force, r.status === 'kind_mismatch', where);
        assert.equal(r.overrides.ignore_checksum, r.status === 'checksum_mismatch', where);
        assert.equal(r.overrides.accept_loss, r.status === 'lossy', where);
        if (r.overrides.kinds.length > 0) assert.ok(['unknown_kind', 'ambiguous_kind'].includes(r.status), where);
      }
      for (const [outcome, n] of Object.entries(counts)) assert.equal(summary[outcome], n, `${args.join(' ')}: ${outcome}`);
      assert.equal(run.status, counts.skipped + counts.failed > 0 ? 1 : 0, args.join(' '));
    }
  });

  test('identify gives the kinds of `oldfmt info --json`', () => {
    const run = spawnSync(join(native, 'oldfmt'), ['info', '--json', ...allFiles], { encoding: 'utf8' });
    const lines = run.stdout.trim().split('\n').map((l) => JSON.parse(l));
    assert.equal(lines.length, allFiles.length);
    for (const cli of lines) assert.deepEqual(oldfmt.identify(readFileSync(cli.path)).kinds, cli.kinds, cli.path);
  });
});

// The module returns the library's record as it is: byte for byte the line
// `oldfmt --json` prints, once the command's own keys are taken out.
// The one rule for names taken from archives, as `oldfmt` applies it to an
// archive's entries: the same reasons for a tar of the same names.
describe('names of archive entries', () => {
  const reasons = {
    'fine.bin': null,
    'sub/./fine..bin': null,
    '': 'the entry has no name',
    'a\u0007b.bin': 'the entry\'s name holds a control character',
    'a\u0000b.bin': 'the entry\'s name holds a control character',
    'back\\slash.bin': 'the entry\'s name holds a backslash',
    'c1\u009b2J.bin': 'the entry\'s name holds a C1 control character',
    'txt.\u202enib.bin': 'the entry\'s name holds a bidirectional formatting character',
    'mark\u200f.bin': 'the entry\'s name holds a bidirectional formatting character',
    'zero\u200bwidth.bin': null,
    '/absolute.bin': 'the entry\'s name is an absolute path',
    'C:drive.bin': 'the entry\'s name is an absolute path',
    'a/../escape.bin': 'the entry\'s name has a ".." component',
    '..': 'the entry\'s name has a ".." component',
  };
  test('entryNameProblem gives the library\'s reasons', () => {
    for (const [name, reason] of Object.entries(reasons)) assert.equal(oldfmt.entryNameProblem(name), reason, JSON.stringify(name));
    assert.throws(() => oldfmt.entryNameProblem(null), TypeError);
  });
  test('`oldfmt info` refuses the same names of a tar for the same reasons', () => {
    const tar = join(scratch, 'names.tar');
    const names = Object.keys(reasons).filter((n) => !n.includes('\u0000'));  // a tar name ends at its first NUL
    execFileSync('python3', ['-c', `
import io, json, sys, tarfile
with tarfile.open(sys.argv[1], "w", format=tarfile.PAX_FORMAT) as t:
    for name in json.loads(sys.argv[2]):
        info = tarfile.TarInfo(name); info.size = 4; t.addfile(info, io.BytesIO(b"\\0\\0\\0\\0"))
`, tar, JSON.stringify(names)]);
    const run = spawnSync(join(native, 'oldfmt'), ['info', '--json', tar], { encoding: 'utf8' });
    const lines = run.stdout.trim().split('\n').map((l) => JSON.parse(l));
    assert.equal(lines.length, names.length, run.stdout + run.stderr);
    for (const [i, name] of names.entries()) {
      assert.equal(lines[i].path, `${tar}!${name}`);
      const reason = reasons[name];
      assert.equal(lines[i].status === 'unsafe_name' ? lines[i].error : null, reason, JSON.stringify(name));
    }
  });
});

// The one spelling of an entry's path: the names `oldfmt convert` gives the
// entries of the .zip it writes from a tar of these names, read back by
// Python's zipfile; the names it refuses, with its reasons.
test('entryName spells a name as `oldfmt convert` names the entries of the .zip it writes', () => {
  const names = ['fine.bin', './lead.bin', 'a//double.bin', 'a/./dot.bin', 'q//r/./s/./t.bin', 'deep/././/x.bin',
    'sub/./fine..bin', '.hidden.bin', 'a/.b/c.bin', '.', 'a/.', './.', 'x/../y.bin', '/abs.bin', 'back\\slash.bin'];
  const tar = join(scratch, 'spelled.tar');
  const bytes = samples.find((x) => x.name === 'snapshot_v13.bin').bytes;
  execFileSync('python3', ['-c', `
import io, json, sys, tarfile
data = open(sys.argv[3], "rb").read()
with tarfile.open(sys.argv[1], "w", format=tarfile.PAX_FORMAT) as t:
    for name in json.loads(sys.argv[2]):
        info = tarfile.TarInfo(name); info.size = len(data); t.addfile(info, io.BytesIO(data))
`, tar, JSON.stringify(names), samples.find((x) => x.name === 'snapshot_v13.bin').path]);
  assert.ok(bytes.length > 0);
  const out = join(scratch, 'spelled.zip');
  const run = spawnSync(join(native, 'oldfmt'), ['convert', '--json', '--release', '5.45', '-o', out, tar], { encoding: 'utf8' });
  const lines = run.stdout.trim().split('\n').map((l) => JSON.parse(l)).filter((l) => l.path !== undefined);
  const written = JSON.parse(execFileSync('python3', ['-c',
    'import json, sys, zipfile; print(json.dumps(zipfile.ZipFile(sys.argv[1]).namelist()))', out], { encoding: 'utf8' }));
  const given = names.map((n) => oldfmt.entryName(n));
  assert.deepEqual(given.filter((g) => g.problem === null).map((g) => g.name), written);
  for (const [i, name] of names.entries()) {
    const line = lines.find((l) => l.path === `${tar}!${name}`);
    assert.equal(given[i].problem, line.status === 'unsafe_name' ? line.error : null, JSON.stringify(name));
    assert.equal(given[i].name === null, given[i].problem !== null, JSON.stringify(name));
  }
  assert.throws(() => oldfmt.entryName(undefined), TypeError);
});

// A write that fails: the record `oldfmt convert --json` prints when its
// output's name is taken by a folder, and writeFailed()'s with its reason.
test('writeFailed gives the record of `oldfmt convert` for an output it could not write', () => {
  for (const name of ['keyframe_v13.bin', 'snapshot_v13.bin']) {
    const s = samples.find((x) => x.name === name);
    const out = mkdtempSync(join(scratch, 'unwritable-'));
    execFileSync('mkdir', [join(out, name)]);
    const run = spawnSync(join(native, 'oldfmt'), ['convert', '--json', '--release', '5.45', '-o', out, s.path], { encoding: 'utf8' });
    const { path: _p, output: _o, dry_run: _d, ...cli } = JSON.parse(run.stdout.split('\n')[0]);
    assert.equal(cli.status, 'write_error');
    // The system names its error; a browser's failures have no errno.
    assert.equal(cli.errno, 'EISDIR');
    const record = oldfmt.writeFailed(s.bytes, { release: '5.45' }, cli.error);
    assert.equal(JSON.stringify(record), JSON.stringify({ ...cli, errno: null }), name);
  }
  assert.throws(() => oldfmt.writeFailed(new Uint8Array(8), { release: '5.45' }), TypeError);
});

describe('the records of convert, check and info are `oldfmt --json`\'s, byte for byte', () => {
  // Every sample, and a dozen damaged copies of each: checksums, cuts, flipped
  // and zeroed bytes, bytes added; with text and nothing.
  const corpusDir = join(scratch, 'corpus');
  const corpus = (() => {
    execFileSync('mkdir', ['-p', corpusDir]);
    const variants = [
      ['', (b) => b],
      ['checksum', (b) => { const d = Uint8Array.from(b); d[36] ^= 0xff; return d; }],
      ['checksum_low', (b) => { const d = Uint8Array.from(b); d[39] ^= 0x01; return d; }],
      ['half', (b) => b.subarray(0, b.length >> 1)],
      ['cut60', (b) => b.subarray(0, 60)],
      ['header', (b) => b.subarray(0, 48)],
      ['short1', (b) => b.subarray(0, b.length - 1)],
      ['body_mid', (b) => { const d = Uint8Array.from(b); d[48 + ((d.length - 48) >> 1)] ^= 0x5a; return d; }],
      ['body_start', (b) => { const d = Uint8Array.from(b); d.fill(0, 48, Math.min(d.length, 64)); return d; }],
      ['body_end', (b) => { const d = Uint8Array.from(b); d[d.length - 4] ^= 0xff; return d; }],
      ['padded', (b) => { const d = new Uint8Array(b.length + 100); d.set(b); d.fill(0xaa, b.length); return d; }],
      ['version', (b) => { const d = Uint8Array.from(b); d[48] ^= 0x01; return d; }],
    ];
    // Stored lengths near 2^32, which a 32-bit size_t (the module's) cannot
    // pad to a multiple of 4 or add to the header's 48 bytes.
    const storedLength = (n) => (b) => { const d = Uint8Array.from(b); new DataView(d.buffer).setUint32(40, n); return d; };
    for (const n of [0xffffffff, 0xfffffffe, 0xfffffffd, 0xfffffffc, 0x80000000])
      variants.push([`length_${n.toString(16)}`, storedLength(n)]);
    const files = [];
    for (const s of samples) {
      for (const [name, make] of variants) {
        const path = join(corpusDir, name ? s.name.replace(/\.bin$/, `.${name}.bin`) : s.name);
        writeFileSync(path, make(s.bytes));
        files.push(path);
      }
    }
    for (const [name, bytes] of [['text.bin', new TextEncoder().encode('not a data file at all, just words')],
      ['empty.bin', new Uint8Array(0)]]) {
      writeFileSync(join(corpusDir, name), bytes);
      files.push(join(corpusDir, name));
    }
    return files.map((path) => ({ path, bytes: readFileSync(path) }));
  })();
  const commandKeys = ['path', 'path_hex', 'output', 'output_hex', 'dry_run'];

  // The command's record of each file, by path, without the command's keys, as text.
  function commandRecords(args) {
    const run = spawnSync(join(native, 'oldfmt'), [...args, ...corpus.map((f) => f.path)],
      { encoding: 'utf8', maxBuffer: 1 << 30 });
    const records = new Map();
    for (const line of run.stdout.split('\n')) {
      if (line === '') continue;
      const record = JSON.parse(line);
      if (!('path' in record)) continue;
      assert.equal(JSON.stringify(record), line, 'the command prints each record compactly, its keys in byte order');
      const { path } = record;
      for (const key of commandKeys) delete record[key];
      records.set(path, JSON.stringify(record));
    }
    assert.equal(records.size, corpus.length, `${args.join(' ')}: a record per file`);
    return records;
  }
  const flags = (o) => [...(o.kind ? ['--kind', o.kind] : []), ...(o.force ? ['--force'] : []),
    ...(o.ignoreChecksum ? ['--ignore-checksum'] : []), ...(o.lossless ? ['--lossless'] : [])];
  const without = (record, key) => Object.fromEntries(Object.entries(record).filter(([k]) => k !== key));

  test('at least 300 files, of every kind and damaged', () => {
    assert.ok(corpus.length >= 300, `${corpus.length} files`);
    const kinds = new Set(corpus.flatMap((f) => oldfmt.identify(f.bytes).kinds));
    for (const k of oldfmt.kinds()) if (k.name !== 'tonebank' && k.name !== 'patternscene') assert.ok(kinds.has(k.name), k.name);
  });

  test('convert: every kind named or not, forced, checksums ignored, lossless, several releases', () => {
    const runs = [{ release: '5.42' }, { release: '5.45', lossless: true }, { release: '5.49', ignoreChecksum: true },
      ...oldfmt.kinds().map((k, i) => ({ release: releases[i % releases.length], kind: k.name })),
      ...oldfmt.kinds().map((k, i) => ({ release: releases[(i + 3) % releases.length], kind: k.tool, force: true,
        ignoreChecksum: i % 2 === 0, lossless: i % 3 === 0 }))];
    const outcomes = new Set();
    for (const options of runs) {
      const expected = commandRecords(['convert', '--json', '--dry-run', '--release', options.release, ...flags(options),
        '-o', join(scratch, 'records-out')]);
      for (const f of corpus) {
        const r = oldfmt.convert(f.bytes, options);
        outcomes.add(`${r.outcome} ${r.status}`);
        assert.equal(JSON.stringify(without(r, 'output')), expected.get(f.path), `${f.path} ${JSON.stringify(options)}`);
        assert.equal(r.output === null, r.status !== 'ok', f.path);
      }
    }
    for (const seen of ['converted ok', 'copied ok', 'skipped unknown_kind', 'skipped kind_mismatch', 'skipped lossy',
      'failed checksum_mismatch', 'failed unreadable']) assert.ok(outcomes.has(seen), seen);
    // With every loss listed: the same record, the list filled in.
    const expected = commandRecords(['convert', '--json', '--dry-run', '--release', '5.47', '-o', join(scratch, 'records-out')]);
    for (const f of corpus) {
      const r = oldfmt.convert(f.bytes, { release: '5.47', losses: true });
      if (r.losses) assert.equal(r.losses.list.length, r.losses.count, f.path);
      const summaryOnly = { ...r, losses: r.losses && { ...r.losses, list: null } };
      assert.equal(JSON.stringify(without(summaryOnly, 'output')), expected.get(f.path), f.path);
      assert.equal(JSON.stringify(oldfmt.losses(f.bytes, { release: '5.47' })), JSON.stringify(without(r, 'output')), f.path);
    }
  });

  test('check: every kind named or not, with the list of losses or not', () => {
    const runs = [{ release: '5.45' }, { release: '5.49', losses: true },
      ...oldfmt.kinds().map((k, i) => ({ release: releases[i % releases.length], kind: k.name, losses: i % 2 === 1 }))];
    for (const options of runs) {
      const expected = commandRecords(['check', '--json', '--release', options.release, ...flags(options),
        ...(options.losses ? ['--losses'] : [])]);
      const { release, ...rest } = options;
      for (const f of corpus)
        assert.equal(JSON.stringify(oldfmt.check(f.bytes, release, rest)), expected.get(f.path), `${f.path} ${JSON.stringify(options)}`);
    }
  });

  test('check with the options of convert: the verdict as without them, the status and action of convert', () => {
    const runs = [{ force: true, kind: 'snapshot' }, { ignoreChecksum: true }, { lossless: true },
      { kind: 'keyframe', force: true, ignoreChecksum: true, lossless: true }];
    for (const options of runs) {
      for (const f of corpus) {
        const plain = oldfmt.check(f.bytes, '5.44', { kind: options.kind });
        const converted = oldfmt.convert(f.bytes, { release: '5.44', ...options });
        assert.equal(JSON.stringify(oldfmt.check(f.bytes, '5.44', options)),
          JSON.stringify({ ...plain, action: converted.action, status: converted.status }), `${f.path} ${JSON.stringify(options)}`);
      }
    }
  });

  test('info, with the list of losses or not', () => {
    for (const losses of [false, true]) {
      const expected = commandRecords(['info', '--json', ...(losses ? ['--losses'] : [])]);
      for (const f of corpus) assert.equal(JSON.stringify(oldfmt.info(f.bytes, { losses })), expected.get(f.path), f.path);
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
    // The package's version is its own (its API's); the module tells the library's.
    const pkg = JSON.parse(readFileSync(join(installed, 'node_modules/oldfmt/package.json'), 'utf8'));
    assert.equal(pkg.version, '3.1.0');
    const library = spawnSync(join(native, 'oldfmt'), ['--version'], { encoding: 'utf8' }).stdout;
    assert.equal(`liboldfmt ${oldfmt.version}`, library.match(/liboldfmt [^)\s]+/)[0]);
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
      const ignore: boolean = r.overrides.ignore_checksum;
      const form: 'plain' | 'compressed' | null = r.container;
      const ok: boolean = oldfmt.check(new ArrayBuffer(8), '5.45').ok;
      const checked: string = oldfmt.check(new Uint8Array(8), '5.45', { lossless: true }).release;
      const versions: (number | null)[] = oldfmt.info(new Uint8Array(8)).plans.map((p) => p.to_version);
      const largest: number = oldfmt.maxFileSize;
      const nameProblem: string | null = oldfmt.entryNameProblem('a/../b.bin');
      const spelled = oldfmt.entryName('./a//b.bin');
      const spelledName: string | null = spelled.name;
      if (spelled.problem === null) { const sure: string = spelled.name; void sure; }
      const failedWrite: 'write_error' | string = oldfmt.writeFailed(new Uint8Array(8), { release: '5.45' }, 'cannot write x').status;
      // @ts-expect-error the overrides' names are the record's
      r.overrides.ignoreChecksum;
      // @ts-expect-error the release is required
      oldfmt.convert(new Uint8Array(8), { kind: 'snapshot' });
      // @ts-expect-error a file is bytes, not a string
      oldfmt.identify('file.bin');
      // @ts-expect-error a name is a string
      oldfmt.entryNameProblem(new Uint8Array(2));
      export { output, status, first, ok, versions, ignore, form, checked, largest, nameProblem, spelledName, failedWrite };
    `);
    execFileSync(join(deps, 'node_modules/.bin/tsc'), ['--project', join(installed, 'tsconfig.json')],
      { cwd: installed, stdio: 'inherit' });
  });
});
