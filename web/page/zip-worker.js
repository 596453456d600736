// The page's .zip writer, off the page's thread: made from a Blob of fflate,
// read.js, folder-worker.js and this file. It takes a start (with the largest data file's
// size), entries a batch at a time, [{id, path, bytes}] (an output, or a file
// put in unchanged as the page read it again), [{id, path, entry, stored}]
// (an entry of a chosen .zip, as the page read it again, inflated here),
// [{id, path, source}] (a file of a chosen folder, read here through the
// folder's handle, which comes first) or [{id, path, error}] (a file that did
// not read again), and an end; an entry with `same` (a file copied, read
// again) goes in only as it was copied. It streams them through fflate's Zip
// one at a time, and answers with the archive as a Blob, made of Blobs of a
// few MiB each so that the archive is not held here.
/* global fflate, oldfmtCrc32, oldfmtEntryBytes, oldfmtFolderAdd, oldfmtFolderRead */
'use strict';
let zip = null;
let blobs, parts, held, failure, leftOut, largest;
let work = Promise.resolve();

function begin(data) {
  blobs = [];
  parts = [];
  held = 0;
  failure = null;
  leftOut = [];
  largest = data.largest;
  zip = new fflate.Zip((error, chunk, final) => {
    if (error) { failure = error; return; }
    parts.push(chunk);
    held += chunk.length;
    if (held >= 8 << 20 || final) {
      blobs.push(new Blob(parts));
      parts = [];
      held = 0;
    }
    if (final) self.postMessage({ type: 'zip', blob: new Blob(blobs, { type: 'application/zip' }), leftOut });
  });
}

async function add(entries) {
  for (const one of entries) {
    const { id, path, bytes: given, error: unread } = one;
    if (failure) return;
    let bytes;
    try {
      if (unread !== undefined) throw new Error(unread);
      bytes = given ?? (one.source ? await oldfmtFolderRead(one.source, largest) : oldfmtEntryBytes(one, largest));
      if (one.same && (bytes.length !== one.same.size || oldfmtCrc32(bytes) !== one.same.crc))
        throw new Error('it has changed since it was converted');
    } catch (error) {
      // A file read once may have changed or gone since: it is left out, and
      // the page says so on its row and in the summary.
      leftOut.push({ id, error: String(error.message || error) });
      continue;
    }
    const entry = new fflate.ZipPassThrough(path);
    zip.add(entry);
    entry.push(bytes, true);
  }
}

function end() {
  if (failure) self.postMessage({ type: 'error', error: String(failure.message || failure) });
  else zip.end();
}

self.onmessage = ({ data }) => {
  if (data.type === 'folder') oldfmtFolderAdd(data.id, data.handle);
  else if (data.type === 'start') work = work.then(() => begin(data));
  else if (data.type === 'add') work = work.then(() => add(data.entries));
  else if (data.type === 'end') work = work.then(end);
};
