// The page's .zip writer, off the page's thread: made from a Blob of fflate,
// read.js and this file. It takes [{id, path, bytes}] (an output) or [{id, path,
// source}] (a file put in unchanged, read again from what was chosen) and the
// largest data file's size, streams them through fflate's Zip one at a time,
// and answers with the archive as a Blob, made of Blobs of a few MiB each so
// that the archive is not held here.
/* global fflate, oldfmtRead */
'use strict';
self.onmessage = async ({ data }) => {
  const blobs = [];
  let parts = [];
  let held = 0;
  let failure = null;
  const leftOut = [];
  const zip = new fflate.Zip((error, chunk, final) => {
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
  for (const { id, path, bytes: output, source } of data.entries) {
    let bytes;
    try {
      bytes = output ?? await oldfmtRead(source, data.largest);
    } catch (error) {
      // A file read once may have changed or gone since: it is left out, and
      // the page says so on its row and in the summary.
      leftOut.push({ id, error: String(error.message || error) });
      continue;
    }
    const entry = new fflate.ZipPassThrough(path);
    zip.add(entry);
    entry.push(bytes, true);
    if (failure) break;
  }
  if (failure) self.postMessage({ type: 'error', error: String(failure.message || failure) });
  else zip.end();
};
