// The records of the files chosen, one per row, and what the page counts of
// them. Every count is derived from the records when it is shown, so that no
// change of a record (a result, a file sent again, a cancel, a file left out
// of the .zip) can leave a counter behind.
/* exported oldfmtRecords, oldfmtNotConverted, oldfmtLosesData, oldfmtFilters, oldfmtHasOutput */
'use strict';

// A record the page makes itself, for a file that reached no converter: the
// module's fields, with nothing but a status and a reason.
const oldfmtNotConverted = (status, error) => ({
  action: 'none', candidate_kinds: [], checksum_ignored: false, container: null, error, from_version: null,
  in_size: null, kind: null, kind_mismatch_ignored: false, losses: null, out_size: null, outcome: 'failed',
  overrides: { force: false, ignore_checksum: false, kinds: [] }, status, to_version: null, tool: null,
});

// Whether a record has an output for the .zip: its bytes, or a file copied.
const oldfmtHasOutput = (rec) => rec.output !== null || rec.same !== null;

// A converted file whose record (the library's) says it loses data.
const oldfmtLosesData = (result) =>
  Boolean(result) && result.outcome === 'converted' && Boolean(result.losses) && !result.losses.loses_nothing;

// Outputs are kept together, many to a buffer of a few MiB. Each in a buffer
// of its own, they lay among the buffers of the files being read, of sizes
// alike, and pinned the browser's allocator's pages that those left free:
// about 75 MiB more at 20,000 small files than the outputs themselves. An
// output of more than a quarter of a MiB keeps its own buffer.
function oldfmtOutputKeeper(size = 4 << 20, own = 256 << 10) {
  let buffer = null;
  let used = 0;
  return (bytes) => {
    if (bytes.length > own) return bytes;
    if (!buffer || used + bytes.length > buffer.length) {
      buffer = new Uint8Array(size);
      used = 0;
    }
    const kept = buffer.subarray(used, used + bytes.length);
    kept.set(bytes);
    used += bytes.length;
    return kept;
  };
}

function oldfmtRecords() {
  // A record: {id, path, note, zipPath, renamed, size, source, options, seq,
  // state (queued, sent, done, cancelled, gone), result, output (the new file's bytes), same (the
  // CRC-32 of an output that is its chosen file's own bytes, which are not kept), url, leftOut,
  // written (where a converter wrote the output into a folder), tries, sendable, copyable}. A record's seq changes whenever it is sent
  // again, so that an answer to an earlier sending is recognised and dropped.
  let list = [];
  let byId = new Map();
  let usedPaths = new Set();
  let nextId = 0;
  let nextSeq = 0;
  const keep = oldfmtOutputKeeper();

  // The path of an output in the .zip: its own, or with " (2)", " (3)", ...
  // before its extension when an earlier file has it.
  function uniquePath(path) {
    let unique = path;
    const slash = path.lastIndexOf('/') + 1;
    const dot = path.lastIndexOf('.');
    const [stem, ext] = dot > slash ? [path.slice(0, dot), path.slice(dot)] : [path, ''];
    for (let n = 2; usedPaths.has(unique); ++n) unique = `${stem} (${n})${ext}`;
    usedPaths.add(unique);
    return unique;
  }

  // failure: why the file reached no converter, with its status.
  function add({ path, note = '', size = null, source = null, failure = null, status = 'not_read', copyable = true }) {
    const rec = { id: nextId++, path, note, zipPath: null, renamed: false, size, source, options: {}, seq: ++nextSeq,
      state: 'queued', result: null, output: null, same: null, url: null, leftOut: null, written: null, tries: 0,
      sendable: Boolean(source) && !failure, copyable: Boolean(source) && copyable };
    if (source) {
      rec.zipPath = uniquePath(path);
      rec.renamed = rec.zipPath !== path;
    }
    list.push(rec);
    byId.set(rec.id, rec);
    if (failure) settle(rec, oldfmtNotConverted(status, failure), null);
    return rec;
  }

  function settle(rec, result, output, same = null) {
    rec.state = 'done';
    rec.result = result;
    rec.output = output && keep(output);
    rec.same = same ?? null;
    rec.leftOut = null;
  }
  // Forgets what a record's last sending gave; it gets a new seq.
  function reset(rec, state) {
    if (rec.url) URL.revokeObjectURL(rec.url);
    rec.result = null; rec.output = null; rec.same = null; rec.url = null; rec.leftOut = null; rec.written = null;
    rec.seq = ++nextSeq;
    rec.state = state;
  }

  function clear() {
    for (const rec of list) if (rec.url) URL.revokeObjectURL(rec.url);
    list = [];
    byId = new Map();
    usedPaths = new Set();
  }

  // What the progress line and the summary show, counted from the records.
  function tally(unchanged) {
    const t = { total: list.length, converted: 0, copied: 0, skipped: 0, failed: 0, finished: 0, finishedBytes: 0,
      totalBytes: 0, unsized: 0, cancelled: 0, checksums: 0, losing: 0, refusedLossy: 0, kept: 0, leftOut: 0 };
    for (const rec of list) {
      if (rec.size !== null) t.totalBytes += rec.size;
      else if (rec.source) ++t.unsized;
      if (rec.state === 'cancelled') ++t.cancelled;
      const r = rec.result;
      if (!r) continue;
      ++t[r.outcome];
      ++t.finished;
      t.finishedBytes += rec.size ?? 0;
      if (r.overrides.ignore_checksum) ++t.checksums;
      if (oldfmtLosesData(r)) ++t.losing;
      if (r.status === 'lossy') ++t.refusedLossy;
      if (rec.leftOut !== null) ++t.leftOut;
      else if (unchanged && !oldfmtHasOutput(rec) && rec.copyable) ++t.kept;
    }
    return t;
  }

  return {
    get list() { return list; },
    byId: (id) => byId.get(id),
    add, settle, reset, clear, tally,
    // A file's size, once learnt: from the bytes its converter got (the
    // first look at a File's size costs a round trip to the browser's own
    // process, which the page pays only to say how large a file too large is).
    learnSize(rec, size) {
      if (rec.size === null && size !== undefined && size !== null) rec.size = size;
    },
  };
}

// The rows the table can be narrowed to, and the words of its control.
const oldfmtFilters = {
  all: { label: 'every file', test: () => true },
  skipped: { label: 'the skipped files', test: (rec) => rec.result?.outcome === 'skipped' },
  failed: { label: 'the failed files and those left out of the .zip', test: (rec) => rec.result?.outcome === 'failed' || rec.leftOut !== null },
  losing: { label: 'the converted files that lose data', test: (rec) => oldfmtLosesData(rec.result) },
};
