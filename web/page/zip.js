// The .zip of the outputs, written by a worker off the page's thread: each
// output from its bytes, and (with the option) each file not converted read
// again from what was chosen (by the page, which hands the worker bytes, not
// Files, a few MiB at a time: an entry of a chosen .zip as its stored data,
// inflated there). A file that can no longer be read then (gone,
// or changed since) is left out, and its record says why.
/* exported oldfmtZip */
/* global OLDFMT_ZIP_WORKER_SOURCE, oldfmtCount, oldfmtHasOutput, oldfmtReadStored, oldfmtReadUpTo */
'use strict';

// store: the records; unchanged(): whether files not converted go in too;
// largest(): the largest data file's size; name(): the .zip's file name;
// changed(rec): a record's row needs drawing again; done(): the .zip is made
// or failed; folder(id): the handle of a chosen folder, whose files the
// writer reads itself.
function oldfmtZip({ store, unchanged, largest, name, changed, done, folder }) {
  const note = document.getElementById('zip-note');
  const count = oldfmtCount;
  let worker = null;
  let url = null;
  let making = false;

  function finish(...parts) {
    making = false;
    note.replaceChildren(...parts);
    done();
  }

  function start() {
    worker = new Worker(URL.createObjectURL(new Blob([OLDFMT_ZIP_WORKER_SOURCE], { type: 'text/javascript' })));
    worker.onerror = (event) => {
      event.preventDefault?.();
      worker = null;
      finish(`The .zip could not be made: ${event.message}`);
    };
    worker.onmessage = ({ data }) => {
      if (data.type === 'error') {
        finish(`The .zip could not be made: ${data.error}`);
        return;
      }
      for (const { id, error } of data.leftOut) {
        const rec = store.byId(id);
        if (!rec) continue;
        rec.leftOut = error;
        changed(rec);
      }
      if (url) URL.revokeObjectURL(url);
      url = URL.createObjectURL(data.blob);
      // Saved at once where the browser allows it; the link stays for saving
      // it again (a browser may ask before a second download without a click).
      const a = document.createElement('a');
      a.href = url;
      a.download = name();
      a.textContent = a.download;
      const n = data.leftOut.length;
      finish('The .zip is made: ', a, n ? `. ${count(n)} file${n > 1 ? 's' : ''} could not be read again and ` +
        `${n > 1 ? 'are' : 'is'} not in it: see ${n > 1 ? 'their rows' : 'its row'}` : '');
      a.click();
    };
  }

  async function make() {
    const list = [];
    for (const rec of store.list) {
      if (rec.leftOut !== null) {
        rec.leftOut = null;
        changed(rec);
      }
      if (oldfmtHasOutput(rec) || (unchanged() && rec.result && rec.copyable)) list.push(rec);
    }
    if (!worker) start();
    making = true;
    note.textContent = `making the .zip of ${count(list.length)} files…`;
    done();
    const me = worker;
    const limit = largest();
    me.postMessage({ type: 'start', largest: limit });
    const folders = new Set();
    let entries = [];
    let moving = [];
    let held = 0;
    const send = () => {
      me.postMessage({ type: 'add', entries }, moving);
      entries = []; moving = []; held = 0;
    };
    for (const rec of list) {
      const entry = { id: rec.id, path: rec.zipPath };
      // A file copied is read again, and must still be what was copied.
      if (rec.same !== null) entry.same = { crc: rec.same, size: rec.size };
      if (rec.output) {
        // A copy of its own, moved: the output is a part of a larger buffer.
        entry.bytes = rec.output.slice();
        moving.push(entry.bytes.buffer);
        held += entry.bytes.length;
      }
      else if (rec.source.folder !== undefined) {
        // A file of a chosen folder: the writer reads it through the folder's handle.
        entry.source = rec.source;
        const id = rec.source.folder;
        if (!folders.has(id)) {
          folders.add(id);
          me.postMessage({ type: 'folder', id, handle: folder(id) });
        }
      }
      else {
        const { source } = rec;
        try {
          const bytes = source.zip ? await oldfmtReadStored(source.zip, source.entry, limit)
            : await oldfmtReadUpTo(source.file, limit);
          if (bytes === null) throw new Error('the file is now larger than any data file can be');
          if (source.zip) {
            entry.stored = bytes;
            entry.entry = source.entry;
          } else {
            entry.bytes = bytes;
          }
          moving.push(bytes.buffer);
          held += bytes.length;
        } catch (error) {
          entry.error = (error && (error.message || error.name)) || String(error);
        }
      }
      if (worker !== me) return;  // the worker stopped
      entries.push(entry);
      if (held >= 8 << 20 || entries.length >= 1024) send();
    }
    send();
    me.postMessage({ type: 'end' });
  }

  return {
    make,
    get making() { return making; },
    clear() { note.textContent = ''; },
  };
}
