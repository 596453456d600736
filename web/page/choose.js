// Choosing files: the file and folder inputs and a drop on the page. A
// dropped folder is walked; a .zip chosen or dropped as itself is opened and
// its entries become records (a .zip inside it is not opened).
/* exported oldfmtChooser */
/* global oldfmtListZip, oldfmtTooLarge, oldfmtZipReader */
'use strict';

// store: the records; start(): a new choice begins (the old one is
// forgotten); added(list): records to send; largest: a promise of the
// largest data file's size (null: unknown, as no converter started);
// names(list): a promise of the library's spelling of these names
// ([{name, problem}], null when no converter works); listing(n): choices
// still being listed changed by n; schedule(): draw.
function oldfmtChooser({ store, start, added, largest, names, listing, schedule }) {
  const $ = (id) => document.getElementById(id);
  const reason = (error) => (error && (error.message || error.name)) || String(error);
  let run = 0;  // the current choice; a listing from an earlier one stops

  // items: [{path, file, top} or {path, error}], where top marks a file chosen
  // or dropped as itself, not within a folder: a .zip among those is opened.
  async function choose(items) {
    start();
    const mine = ++run;
    listing(+1);
    try {
      items.sort((a, b) => (a.path < b.path ? -1 : a.path > b.path ? 1 : 0));
      const zips = [];
      const list = [];
      for (const item of items) {
        if (item.error) store.add({ path: item.path, failure: `cannot be read: ${item.error}` });
        else if (item.top && /\.zip$/i.test(item.path)) zips.push(item);
        else list.push(store.add({ path: item.path, source: { file: item.file } }));
      }
      added(list);
      for (const { path, file } of zips) {
        let entries;
        try {
          entries = await oldfmtListZip(file);
        } catch (error) {
          entries = reason(error);
        }
        const limit = await largest;
        if (run !== mine) return;
        if (typeof entries === 'string') {
          store.add({ path, source: { file }, failure: `the .zip cannot be opened: ${entries}` });
          schedule();
          continue;
        }
        // Each name as the library spells it ("./a//b.bin" is "a/b.bin"), so
        // that the .zip of the outputs and a folder written into hold it so,
        // and two spellings of one name are one path; or why it is refused.
        const spelled = limit === null ? null : await names(entries.map((entry) => entry.raw));
        if (run !== mine) return;
        // The page's thread reads the entries' data through the archive's
        // stream, in order (oldfmtZipReader), never by its size.
        const zip = oldfmtZipReader(file);
        const fromZip = [];
        for (const [i, entry] of entries.entries()) {
          const name = spelled?.[i];
          const common = { path: name?.name ?? entry.name, note: `(in ${path})`, size: entry.size };
          if (name?.problem) store.add({ ...common, failure: name.problem, status: 'unsafe_name' });
          else if (entry.problem) store.add({ ...common, failure: entry.problem });
          else if (limit !== null && entry.size > limit) store.add({ ...common, failure: oldfmtTooLarge(entry.size, limit), copyable: false });
          else fromZip.push(store.add({ ...common, source: { zip, entry } }));
        }
        added(fromZip);
      }
    } finally {
      if (run === mine) listing(-1);
      schedule();
    }
  }

  return {
    // Stops a listing in progress.
    cancel() { ++run; },
    start() {
      const chosen = (input, top) => () => {
        const items = Array.from(input.files, (file) => ({ file, path: file.webkitRelativePath || file.name, top }));
        input.value = '';
        choose(items);
      };
      $('files').onchange = chosen($('files'), true);
      $('folder').onchange = chosen($('folder'), false);

      // A dropped folder is walked; an entry that cannot be read becomes a row.
      async function walk(entry, prefix, out, top) {
        const path = prefix + entry.name;
        if (entry.isFile) {
          try {
            out.push({ file: await new Promise((ok, fail) => entry.file(ok, fail)), path, top });
          } catch (error) {
            out.push({ path, error: reason(error) });
          }
        } else if (entry.isDirectory) {
          const reader = entry.createReader();
          for (;;) {
            let batch;
            try {
              batch = await new Promise((ok, fail) => reader.readEntries(ok, fail));
            } catch (error) {
              out.push({ path: `${path}/`, error: reason(error) });
              break;
            }
            if (batch.length === 0) break;
            for (const child of batch) await walk(child, `${path}/`, out, false);
          }
        }
      }
      document.addEventListener('dragover', (e) => { e.preventDefault(); document.body.classList.add('over'); });
      document.addEventListener('dragleave', () => document.body.classList.remove('over'));
      document.addEventListener('drop', async (e) => {
        e.preventDefault();
        document.body.classList.remove('over');
        // Folders come as entries; a file without one (dragged from another
        // page) is taken as it is.
        const items = Array.from(e.dataTransfer.items).filter((item) => item.kind === 'file')
          .map((item) => ({ entry: item.webkitGetAsEntry(), file: item.getAsFile() }));
        const list = [];
        for (const { entry, file } of items) {
          if (entry) await walk(entry, '', list, true);
          else if (file) list.push({ file, path: file.name, top: true });
        }
        choose(list);
      });
    },
  };
}
