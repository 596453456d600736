// A conversion worker of the page: made from a Blob of emscripten's glue,
// api.js, fflate, read.js, folder-worker.js and this file. The page sends the
// wasm bytes first, then jobs, a few at a time: each holds a file's bytes, or
// the stored data of an entry of a .zip (inflated here), read by the page, or
// names a file of a chosen folder that this worker reads itself; each is
// converted and forgotten; the output's memory is transferred to the page, or
// the output is written into a chosen folder (its options' `write`), so that
// this worker keeps nothing.
/* global createOldfmtCore, oldfmtBind, oldfmtCollector, oldfmtCrc32, oldfmtEntryBytes, oldfmtFolderAdd, oldfmtFolderWalk,
   oldfmtFolderRead, oldfmtFolderWrite, OldfmtWriteError */
'use strict';
let oldfmt = null;
const dropped = new Set();  // jobs the page no longer wants
const walksStopped = new Set();  // walks of folders the page no longer wants
// What converting a file leaves behind (its record's text, the module's
// copies) is dropped with it.
const leftBehind = oldfmtCollector();

// The answers to jobs go to the page a few milliseconds' worth at a time, in
// one message: a message per small file cost the page's thread more than the
// file's conversion costs here. The buffers the jobs came in go back with
// them, to be filled again.
let answers = [];
let moving = [];
let spares = [];
let flushing = null;
function flush() {
  flushing ??= setTimeout(() => {
    self.postMessage({ type: 'answers', answers, spares }, moving);
    answers = [];
    moving = [];
    spares = [];
    flushing = null;
  }, 4);
}
function answer(message, transfer = []) {
  answers.push(message);
  moving.push(...transfer);
  flush();
}

// A size to report for an entry that did not read: what its header claims.
const sizeOf = (data) => data.entry?.size ?? null;
const fromFolder = (data) => data.source?.folder !== undefined;

const same = (a, b) => {
  if (a.length !== b.length) return false;
  for (let i = 0; i < a.length; ++i) if (a[i] !== b[i]) return false;
  return true;
};

// One library call per file: the record the module returns is the row's,
// as it is; the output's memory is handed to the page. (A Blob made here
// costs more than converting a small file does.) An output that is a chosen
// file's own bytes (a file copied) is not handed over: its CRC-32 is, and
// the page reads the file again when it needs them.
function convert(data, bytes, chosen) {
  const { id, seq, options } = data;
  leftBehind();
  let result;
  const size = bytes.length;
  try {
    result = oldfmt.convert(bytes, options);
  } catch (error) {
    answer({ type: 'failure', id, seq, status: 'not_converted', size,
      error: String(error.message || error), readable: true });
    return;
  }
  const { output, ...record } = result;
  if (options.write && record.status === 'ok') {
    // The write goes on after the buffer of the message's jobs has gone back
    // to the page: it keeps its own copy of the input.
    write(data, chosen ? bytes.slice() : bytes, record, output);
    return;
  }
  if (chosen && output && same(output, bytes)) {
    answer({ type: 'result', id, seq, result: record, output: null, same: oldfmtCrc32(bytes), size });
    return;
  }
  answer({ type: 'result', id, seq, result: record, output, size }, output ? [output.buffer] : []);
}

// An output written into a chosen folder: the page gets the record and where
// it went, not the bytes. A write that fails makes the record the library's
// of a write that failed, as `oldfmt convert` reports it. A job the page
// dropped before its write starts is not written.
async function write(data, bytes, record, output) {
  const { id, seq, options } = data;
  if (dropped.delete(seq)) {
    answer({ type: 'dropped', seq });
    return;
  }
  try {
    const written = await oldfmtFolderWrite(options.write, data.source, record, bytes, output);
    dropped.delete(seq);
    answer({ type: 'result', id, seq, result: record, output: null, written, size: bytes.length });
  } catch (error) {
    dropped.delete(seq);
    const why = error instanceof OldfmtWriteError ? error.message : `cannot write: ${error.message || error}`;
    let failed;
    try {
      failed = oldfmt.writeFailed(bytes, options, why);
    } catch (e) {
      answer({ type: 'failure', id, seq, status: 'write_error', size: bytes.length, error: why, readable: true });
      return;
    }
    answer({ type: 'result', id, seq, result: failed, output: null, size: bytes.length });
  }
}

// The line per loss of a converted file, for a row opened: the file is read
// again (by the page, or here for a file of a chosen folder), as no worker
// keeps it.
async function list(message) {
  const { ask, bytes, options } = message;
  try {
    const data = bytes ? new Uint8Array(bytes)
      : fromFolder(message) ? await oldfmtFolderRead(message.source, oldfmt.maxFileSize)
        : oldfmtEntryBytes(message, oldfmt.maxFileSize);
    const report = oldfmt.losses(data, options).losses;
    if (!report) throw new Error('the file no longer converts');
    self.postMessage({ type: 'list', ask, lines: report.list.map((loss) => loss.text) });
  } catch (error) {
    self.postMessage({ type: 'list', ask, error: String(error.message || error) });
  }
}

// A chosen file's bytes, an entry of a chosen .zip as the page read it, or a
// file of a chosen folder, read here. The bytes of the message's buffer are
// used before this returns to the loop that hands the buffer back.
async function job(data) {
  if (dropped.delete(data.seq)) {
    answer({ type: 'dropped', seq: data.seq });
    return;
  }
  if (data.bytes) {
    convert(data, data.bytes, true);
    return;
  }
  let bytes;
  try {
    bytes = fromFolder(data) ? await oldfmtFolderRead(data.source, oldfmt.maxFileSize)
      : oldfmtEntryBytes(data, oldfmt.maxFileSize);
  } catch (error) {
    if (dropped.delete(data.seq)) {
      answer({ type: 'dropped', seq: data.seq });
      return;
    }
    answer({ type: 'failure', id: data.id, seq: data.seq, status: 'not_read', size: sizeOf(data),
      error: String(error.message || error), readable: Boolean(error.unread) });
    return;
  }
  if (dropped.delete(data.seq)) answer({ type: 'dropped', seq: data.seq });
  else convert(data, bytes, false);
}

self.onmessage = async ({ data }) => {
  if (data.type === 'init') {
    try {
      const core = await createOldfmtCore({
        instantiateWasm(imports, receive) {
          WebAssembly.instantiate(data.wasm, imports).then(({ instance }) => receive(instance),
            (error) => self.postMessage({ type: 'failed', error: String(error.message || error) }));
          return {};
        },
      });
      oldfmt = oldfmtBind(core);
    } catch (error) {
      self.postMessage({ type: 'failed', error: String(error.message || error) });
      return;
    }
    self.postMessage({ type: 'ready', version: oldfmt.version, kinds: oldfmt.kinds(), releases: oldfmt.releases(),
      maxFileSize: oldfmt.maxFileSize });
  } else if (data.type === 'jobs') {
    // Each job's bytes are a part of the message's buffer, used before the
    // buffer goes back.
    const { batch } = data;
    for (const one of data.jobs) {
      if (one.bytes) one.bytes = new Uint8Array(batch, one.bytes.at, one.bytes.length);
      if (one.stored) one.stored = new Uint8Array(batch, one.stored.at, one.stored.length);
      job(one);
    }
    spares.push(batch);
    moving.push(batch);
    flush();
  } else if (data.type === 'list') {
    list(data);
  } else if (data.type === 'drop') {
    for (const seq of data.seqs) dropped.add(seq);
  } else if (data.type === 'folder') {
    oldfmtFolderAdd(data.id, data.handle);
  } else if (data.type === 'walk') {
    // A chosen folder's files, in batches, until the page stops the walk.
    const ask = data.ask;
    oldfmtFolderWalk(data.id, (reply) => self.postMessage({ type: 'reply', ask, ...reply }), () => walksStopped.has(ask))
      .catch((error) => self.postMessage({ type: 'reply', ask, error: String(error.message || error), last: true }))
      .finally(() => walksStopped.delete(ask));
  } else if (data.type === 'unwalk') {
    walksStopped.add(data.ask);
  } else if (data.type === 'names') {
    // The library's spelling of names, for the entries of a chosen .zip.
    self.postMessage({ type: 'reply', ask: data.ask, names: data.names.map((n) => oldfmt.entryName(n)), last: true });
  }
};
