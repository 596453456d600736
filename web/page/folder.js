// Folders, where the browser lets a page open them (showDirectoryPicker:
// Chromium, Edge): "Choose a folder" takes a folder whose files the
// converters walk and read themselves through its handle, and "Write into a
// folder" has the converters write each output under a folder chosen, or
// over its input with the original kept. The page's thread holds neither
// File nor output: its memory stays that of the rows. Elsewhere the
// controls are not shown and the outputs go into the .zip.
/* exported oldfmtFolders */
'use strict';

// store: the records; pool: the converters (pool.js); start(): a new choice
// begins; added(list): records to send; listing(n): choices still being
// listed changed by n; resend(): every record is sent again (the outputs
// now go elsewhere); schedule(): draw.
function oldfmtFolders({ store, pool, start, added, listing, resend, schedule }) {
  const $ = (id) => document.getElementById(id);
  const box = $('folder-mode'), note = $('folder-note'), inPlace = $('in-place'), stopButton = $('write-stop');
  const supported = typeof window.showDirectoryPicker === 'function';
  box.hidden = !supported;
  const reason = (error) => (error && (error.message || error.name)) || String(error);
  let nextId = 0;
  let input = null;    // the folder chosen: {id, handle}
  let target = null;   // where outputs go: null (the .zip), {dir, handle} or {inPlace, folder, handle}
  let stopWalk = () => {};
  let run = 0;
  const suffix = '.orig';  // as `oldfmt convert --in-place --backup`'s simple backups

  function say(text) {
    note.textContent = text;
    stopButton.hidden = target === null;
    schedule();
  }
  const quoted = (handle) => `“${handle.name}”`;
  function sayTarget() {
    if (!target) say('');
    else if (target.inPlace) {
      say(`Each converted file is written over its input in ${quoted(target.handle)}, the original kept beside it as ` +
        `NAME${suffix} (or NAME.~N~ where NAME.~1~ is there); a file already at the release is left as it is.`);
    } else {
      say(`Each output is written into ${quoted(target.handle)} as it is converted, with the path it would have in the ` +
        '.zip; no .zip is made.');
    }
  }

  // A folder known to the converters by its id.
  const handles = new Map();
  function register(handle) {
    const id = ++nextId;
    handles.set(id, handle);
    pool.broadcast({ type: 'folder', id, handle });
    return id;
  }
  // Whether one of the two folders holds the other (or they are one).
  async function overlap(a, b) {
    return (await a.isSameEntry(b)) || (await a.resolve(b)) !== null || (await b.resolve(a)) !== null;
  }
  const picked = (options) => window.showDirectoryPicker(options).catch((error) => {
    if (error.name !== 'AbortError') say(`The folder could not be opened: ${reason(error)}`);
    return null;
  });

  async function chooseFolder() {
    const writeOver = inPlace.checked;
    const handle = await picked({ id: 'oldfmt-input', mode: writeOver ? 'readwrite' : 'read' });
    if (!handle) return;
    const keep = target && !target.inPlace && !(await overlap(target.handle, handle)) ? target : null;
    start();  // clears this part too
    const mine = ++run;
    input = { id: register(handle), handle };
    const dropped = !writeOver && target && !keep ? target.handle : null;
    target = writeOver ? { inPlace: true, folder: input.id, handle } : keep;
    sayTarget();
    if (dropped) {
      say(`The outputs are no longer written into ${quoted(dropped)}, which holds ${quoted(handle)} or lies inside it: ` +
        'they go into the .zip.');
    }
    listing(+1);
    const ready = await pool.ready;
    if (run !== mine) return;
    const prefix = `${handle.name}/`;
    let done = false;
    const finish = () => {
      if (done) return;
      done = true;
      listing(-1);
      schedule();
    };
    stopWalk = pool.ask({ type: 'walk', id: input.id }, (reply) => {
      if (run !== mine) return;
      if (reply.error !== undefined) {
        store.add({ path: prefix, failure: `the folder cannot be read: ${reply.error}` });
      } else {
        const list = [];
        for (const e of reply.entries) {
          if (e.problem && e.raw.endsWith('/')) store.add({ path: prefix + e.shown, failure: e.problem });
          else if (e.problem) store.add({ path: prefix + e.shown, failure: e.problem, status: 'unsafe_name' });
          else list.push(store.add({ path: prefix + e.name, source: { folder: input.id, path: e.raw } }));
        }
        added(list);
      }
      if (reply.last) finish();
      else schedule();
    });
    if (!ready) finish();
  }

  async function writeFolder() {
    if (inPlace.checked) {
      if (!input) {
        say('Writing over the inputs needs a folder chosen with "Choose a folder".');
        return;
      }
      const { handle } = input;
      const granted = await handle.requestPermission({ mode: 'readwrite' }).catch((error) => reason(error));
      if (granted !== 'granted') {
        say(`${quoted(handle)} may not be written: ${granted === 'denied' || granted === 'prompt' ? 'the browser was not allowed to' : granted}.`);
        return;
      }
      target = { inPlace: true, folder: input.id, handle };
    } else {
      const handle = await picked({ id: 'oldfmt-output', mode: 'readwrite' });
      if (!handle) return;
      if (input && await overlap(input.handle, handle)) {
        say(`The folder to write into may neither hold ${quoted(input.handle)} nor lie inside it: choose another, or write ` +
          'over the inputs.');
        return;
      }
      target = { dir: register(handle), handle };
    }
    sayTarget();
    resend();
  }

  if (supported) {
    $('choose-folder').onclick = () => { chooseFolder(); };
    $('write-folder').onclick = () => { writeFolder(); };
    stopButton.onclick = () => {
      target = null;
      sayTarget();
      resend();
    };
  }

  return {
    // Where a record's output goes: undefined for the page (the .zip), else
    // the converter's `write` option (with the run, after which the
    // converters list the folders written into again).
    writeFor(rec) {
      if (!target) return undefined;
      if (target.inPlace) return rec.source?.folder === target.folder ? { inPlace: true, suffix } : undefined;
      return { dir: target.dir, path: rec.zipPath, run };
    },
    get writing() { return target !== null; },
    handle: (id) => handles.get(id),
    // Another choice: a folder written over is that choice's alone.
    clear() {
      ++run;
      stopWalk();
      input = null;
      if (target?.inPlace) target = null;
      sayTarget();
    },
    cancel() {
      ++run;
      stopWalk();
    },
  };
}
