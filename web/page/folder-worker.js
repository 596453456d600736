// A converter's side of folders chosen with showDirectoryPicker: the page
// hands each converter the folders' handles once, then names files by path,
// so that no File crosses the page's thread. A converter walks a chosen
// folder, reads its files and writes the outputs through the handles.
// Loaded in the converter worker before worker.js; uses its module
// (`oldfmt`) for the library's spelling of names.
/* exported oldfmtFolderAdd, oldfmtFolderWalk, oldfmtFolderRead, oldfmtFolderWrite */
/* global oldfmtCollector, oldfmt, oldfmtTooLarge */
'use strict';

const oldfmtFolders = new Map();  // id -> FileSystemDirectoryHandle
// Folders below a chosen one, by "id/a/b": the files of one folder come
// together, so each is looked up once. Bounded: a tree of many folders
// looks some up again.
const oldfmtSubfolders = new Map();

function oldfmtFolderAdd(id, handle) {
  oldfmtFolders.set(id, handle);
}

// A name shown with its control characters escaped, as a .zip's entries are.
const oldfmtShownName = (name) =>
  name.replace(/[\u0000-\u001f\u007f]/g, (c) => `\\x${c.charCodeAt(0).toString(16).padStart(2, '0')}`);

// Names the walk leaves out: kept originals (NAME.orig, NAME.~N~, as
// `oldfmt convert -r --backup` leaves them out), this page's and `oldfmt`'s
// temporaries (NAME.oldfmt-tmp.XXXXXX) and the browser's (NAME.crswap).
const oldfmtNotInput = (name) => /\.orig$|\.~\d+~$|\.oldfmt-tmp\.[^/]*$|\.crswap$/.test(name);

// The folder `parts` below folder `id`, made when `create`.
async function oldfmtSubfolder(id, parts, create) {
  let dir = oldfmtFolders.get(id);
  if (!dir) throw new Error('the folder is no longer known to this converter');
  let key = String(id);
  for (const part of parts) {
    key += `/${part}`;
    let next = oldfmtSubfolders.get(key);
    if (!next) {
      next = dir.getDirectoryHandle(part, { create });
      if (oldfmtSubfolders.size >= 4096) oldfmtSubfolders.clear();
      oldfmtSubfolders.set(key, next);
      next.catch(() => oldfmtSubfolders.delete(key));
    }
    dir = await next;
  }
  return dir;
}

// Walks folder `id` in the order of its paths (as the page sorts the files
// chosen), and hands over its files a few hundred at a time: send({entries,
// last}), each entry {raw, name, problem}: `raw` the path as the folder has
// it, `name` the library's spelling of it (null when refused, with the
// problem and the name `shown` escaped). A folder that cannot be read is an
// entry with its problem.
async function oldfmtFolderWalk(id, send, stopped) {
  let entries = [];
  const flush = (last) => {
    send({ entries, last });
    entries = [];
  };
  const judge = (raw) => {
    const { name, problem } = oldfmt.entryName(raw);
    entries.push({ raw, name, problem, shown: oldfmtShownName(raw) });
    if (entries.length >= 500) flush(false);
  };
  async function walk(dir, prefix) {
    let children = [];
    try {
      for await (const [name, handle] of dir.entries()) children.push([name, handle]);
      oldfmtMade(children.length);
    } catch (error) {
      entries.push({ raw: prefix, name: null, shown: oldfmtShownName(prefix),
        problem: `the folder cannot be read: ${error.message || error.name}` });
      return;
    }
    // A folder sorts as its name and a slash, so that the files come in the
    // order of their whole paths.
    const key = ([name, handle]) => (handle.kind === 'directory' ? `${name}/` : name);
    children.sort((a, b) => (key(a) < key(b) ? -1 : key(a) > key(b) ? 1 : 0));
    for (const [name, handle] of children) {
      if (stopped()) return;
      if (handle.kind === 'directory') await walk(handle, `${prefix}${name}/`);
      else if (!oldfmtNotInput(name)) judge(`${prefix}${name}`);
    }
    children = null;
  }
  await walk(oldfmtFolders.get(id), '');
  flush(true);
}

// Each handle, File and writable stream made here keeps its counterpart in
// the browser's process until this worker's garbage collector drops it, and
// the collector, which sees only their small share of this heap, seldom
// runs: thousands of them piled up there (hundreds of MiB at 5,000 files).
// So a collection is asked for every few hundred made, and once none was
// made for a moment.
const oldfmtMade = oldfmtCollector(256);

const oldfmtErrorText = (error) => (error && (error.message || error.name)) || String(error);

// The handle of file `path` (as the walk gave it) in folder `id`.
async function oldfmtFolderFile(id, path) {
  const parts = path.split('/');
  const dir = await oldfmtSubfolder(id, parts.slice(0, -1), false);
  return dir.getFileHandle(parts.at(-1));
}

// The bytes of {folder, path}; a file larger than `largest` is not read.
// The handle read through stays with the job (`source.handle`), for the
// write over the input.
async function oldfmtFolderRead(source, largest) {
  source.handle = await oldfmtFolderFile(source.folder, source.path);
  const file = await source.handle.getFile();
  oldfmtMade(2);
  if (file.size > largest) {
    const error = new Error(oldfmtTooLarge(file.size, largest));
    error.unread = true;
    throw error;
  }
  return new Uint8Array(await file.arrayBuffer());
}

// Writes `bytes` as `name` in `dir`, whole or not at all: into a temporary
// beside it (NAME.oldfmt-tmp.XXXXXX), which is then moved over the name.
// Chromium makes a file the moment its handle is asked for, and a writable
// stream's close() gives the name its new bytes in one step (the stream
// writes a NAME.crswap swap file and moves it over NAME; abort() removes
// it); so the output's own name would be an empty file while the bytes are
// written, and after a write that fails. A temporary moved into place
// leaves the name as it was until the whole file is there: move() is a
// rename within the folder, which replaces a file of that name. The page can
// ask for no sync to the disk. A temporary that fails is removed.
async function oldfmtWriteWhole(dir, name, bytes) {
  const random = Array.from(crypto.getRandomValues(new Uint8Array(6)), (b) => 'abcdefghijklmnopqrstuvwxyz0123456789'[b % 36]).join('');
  const temporary = `${name}.oldfmt-tmp.${random}`;
  let made = false;
  try {
    const handle = await dir.getFileHandle(temporary, { create: true });
    made = true;
    await oldfmtWriteTo(await handle.createWritable({ keepExistingData: false }), bytes);
    await handle.move(dir, name);
    made = false;
  } finally {
    if (made) await dir.removeEntry(temporary).catch(() => {});
  }
}

// Writes `bytes` over file `name` of `dir`, whole or not at all, without a
// temporary: the file is there, so asking for its handle makes nothing, and
// the stream's close() gives it its new bytes in one step (a run killed
// meanwhile leaves it as it was, and a NAME.crswap that the walk leaves
// out). `handle`, when given, is the file's (the one it was read through).
// A name no longer there is written as a new file.
async function oldfmtWriteOver(dir, name, bytes, handle) {
  let stream;
  try {
    stream = await (handle ?? await dir.getFileHandle(name)).createWritable({ keepExistingData: false });
  } catch (error) {
    if (error.name !== 'NotFoundError') throw error;
    await oldfmtWriteWhole(dir, name, bytes);
    return;
  }
  await oldfmtWriteTo(stream, bytes);
}

// Writes `bytes` as the whole new content of a file through its `stream`
// (createWritable without the existing data): its close() gives the file its
// new bytes in one step, and a failure drops them.
async function oldfmtWriteTo(stream, bytes) {
  oldfmtMade(2);
  try {
    await stream.write(bytes);
    await stream.close();
  } catch (error) {
    await stream.abort().catch(() => {});
    throw error;
  }
}

// The handle of file `name` of `dir`, or null when it is not there.
async function oldfmtFileIn(dir, name) {
  try {
    return await dir.getFileHandle(name);
  } catch (error) {
    if (error.name === 'NotFoundError') return null;
    throw error;
  }
}

// The names of the files of a folder written into (`parts` below folder
// `id`), listed once by this converter in each of the page's runs (`run`):
// an output whose name is there is written over it without a temporary (a
// run into the outputs of a run before), two requests to the browser's
// process fewer. The list only spares requests: a name gone since is
// written as a new file, one made since goes through a temporary. The first
// 4,096 names are kept; the lists are bounded as the folders are.
const oldfmtListed = new Map();
function oldfmtNamesIn(id, run, parts, dir) {
  const key = [id, ...parts].join('/');
  let listed = oldfmtListed.get(key);
  if (listed?.run !== run) {
    const names = (async () => {
      const there = new Set();
      let seen = 0;
      try {
        for await (const [name, handle] of dir.entries()) {
          if (handle.kind === 'file') there.add(name);
          if (++seen >= 4096) break;
        }
      } finally {
        oldfmtMade(seen);
      }
      return there;
    })();
    if (oldfmtListed.size >= 4096) oldfmtListed.clear();
    listed = { run, names };
    oldfmtListed.set(key, listed);
    const mine = listed;
    names.catch(() => { if (oldfmtListed.get(key) === mine) oldfmtListed.delete(key); });
  }
  return listed.names;
}
const oldfmtSameBytes = (a, b) => a.length === b.length && a.every((x, i) => x === b[i]);

// Thrown with what to say: `why` is the whole reason of the row.
class OldfmtWriteError extends Error {}

// Writes a converted file's output where `write` says, with `input` the
// bytes converted (`source` where they were read) and `record` the
// library's: {dir, path} under a chosen folder, or {inPlace, suffix} over
// the input in its own folder, the original kept first. Answers what was
// written ({path} or {path, backup}), or null for a file left as it is; a
// write that fails throws an OldfmtWriteError with the row's reason.
async function oldfmtFolderWrite(write, source, record, input, output) {
  if (write.inPlace) {
    // As `oldfmt convert --in-place --backup`: a file already at its target
    // (copied) is neither written nor backed up.
    if (record.action !== 'convert' || !output) return null;
    const parts = source.path.split('/');
    const name = parts.at(-1);
    let dir;
    try {
      dir = await oldfmtSubfolder(source.folder, parts.slice(0, -1), false);
    } catch (error) {
      throw new OldfmtWriteError(`cannot write ${oldfmtShownName(source.path)}: ${oldfmtErrorText(error)}`);
    }
    // Numbered where NAME.~1~ is there (a new number each time), else
    // NAME and the suffix, replaced by the original of each new change.
    let backup = `${name}${write.suffix}`;
    try {
      if (await oldfmtFileIn(dir, `${name}.~1~`) !== null) {
        let n = 2;
        while (await oldfmtFileIn(dir, `${name}.~${n}~`) !== null) ++n;
        backup = `${name}.~${n}~`;
      }
      await oldfmtWriteWhole(dir, backup, input);
    } catch (error) {
      throw new OldfmtWriteError(`cannot keep the original as ${oldfmtShownName([...parts.slice(0, -1), backup].join('/'))}: ` +
        oldfmtErrorText(error));
    }
    try {
      await oldfmtWriteOver(dir, name, output, source.handle);
    } catch (error) {
      throw new OldfmtWriteError(`cannot write ${oldfmtShownName(source.path)}: ${oldfmtErrorText(error)}`);
    }
    return { path: source.path, backup: [...parts.slice(0, -1), backup].join('/') };
  }
  if (!output) return null;
  const parts = write.path.split('/');
  const name = parts.at(-1);
  try {
    const dir = await oldfmtSubfolder(write.dir, parts.slice(0, -1), true);
    if (source?.folder === undefined) {
      // The folder written into may hold the inputs themselves (files chosen
      // from it, not through a folder's handle, which the page compares with
      // it): a file there with the input's very bytes is not replaced by an
      // output that differs, as it may be the input.
      const handle = await oldfmtFileIn(dir, name);
      if (handle !== null) {
        const there = new Uint8Array(await (await handle.getFile()).arrayBuffer());
        if (oldfmtSameBytes(there, input)) {
          if (oldfmtSameBytes(output, input)) return { path: write.path };
          throw new Error('a file with the input\'s bytes is there, which may be the input itself: choose another folder, ' +
            'or write over the inputs of a chosen folder');
        }
        await oldfmtWriteOver(dir, name, output, handle);
        return { path: write.path };
      }
      await oldfmtWriteWhole(dir, name, output);
      return { path: write.path };
    }
    const names = await oldfmtNamesIn(write.dir, write.run, parts.slice(0, -1), dir).catch(() => null);
    if (names?.has(name)) await oldfmtWriteOver(dir, name, output);
    else {
      await oldfmtWriteWhole(dir, name, output);
      names?.add(name);
    }
  } catch (error) {
    throw new OldfmtWriteError(`cannot write ${oldfmtShownName(write.path)}: ${oldfmtErrorText(error)}`);
  }
  return { path: write.path };
}
