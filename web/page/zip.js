// The .zip of the outputs, written by a worker off the page's thread: each
// output from its Blob, and (with the option) each file not converted read
// again from what was chosen. A file that can no longer be read then (gone,
// or changed since) is left out, and its record says why.
/* exported oldfmtZip */
/* global OLDFMT_ZIP_WORKER_SOURCE, oldfmtCount */
'use strict';

// store: the records; unchanged(): whether files not converted go in too;
// largest(): the largest data file's size; name(): the .zip's file name;
// changed(rec): a record's row needs drawing again; done(): the .zip is made
// or failed.
function oldfmtZip({ store, unchanged, largest, name, changed, done }) {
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

  function make() {
    const entries = [];
    for (const rec of store.list) {
      if (rec.leftOut !== null) {
        rec.leftOut = null;
        changed(rec);
      }
      if (rec.output) entries.push({ id: rec.id, path: rec.zipPath, bytes: rec.output });
      else if (unchanged() && rec.result && rec.copyable) entries.push({ id: rec.id, path: rec.zipPath, source: rec.source });
    }
    if (!worker) start();
    making = true;
    note.textContent = `making the .zip of ${count(entries.length)} files…`;
    worker.postMessage({ entries, largest: largest() });
    done();
  }

  return {
    make,
    get making() { return making; },
    clear() { note.textContent = ''; },
  };
}
