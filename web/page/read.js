// Reading what was chosen: the page's files and the entries of a chosen .zip.
// A classic script shared by the page (which reads the files and lists and
// reads a .zip, all through their streams) and its workers (which inflate a
// .zip's entries): fflate is there in the workers.
/* global fflate */
// `largest` is the largest data file in bytes, as the library tells it
// (the module's maxFileSize): bytes past it never matter.
/* exported oldfmtCollector, oldfmtCount, oldfmtCrc32, oldfmtEntryBytes, oldfmtListZip, oldfmtReadStored, oldfmtReadUpTo, oldfmtTooLarge,
   oldfmtZipReader */
'use strict';

// The CRC-32 of bytes, as a .zip's entries carry: what an output that is
// its input is known by, its bytes not kept (the file is read again for the
// .zip, and left out if it no longer matches).
const oldfmtCrcTable = Int32Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; ++k) c = c & 1 ? 0xEDB88320 ^ (c >>> 1) : c >>> 1;
  return c;
});
function oldfmtCrc32(bytes) {
  let c = -1;
  for (let i = 0; i < bytes.length; ++i) c = oldfmtCrcTable[(c ^ bytes[i]) & 0xFF] ^ (c >>> 8);
  return (c ^ -1) >>> 0;
}

// What a thread drops by the thousand (the buffers of files read, handles,
// Files) stays the browser's memory until the thread's collector runs, and
// for a heap that stays small it seldom runs soon: after converting 20,000
// files, the page and its converters held about 100 MiB of it for 10 to 20 s.
// So dropped(count) counts what was dropped; past `every`, and once nothing
// more was dropped for a moment, the thread allocates a large buffer that it
// never touches (no memory backs its pages), which the collector counts as
// memory, and drops it: a full collection follows soon after. (256 MiB, as a
// converter's buffers all leave it: 64 did not always pass the allowance
// the collector waits for.)
function oldfmtCollector(every = Infinity) {
  let since = 0;
  let lately = 0;
  let idle = null;
  function collectSoon() {
    since = 0;
    try {
      void new ArrayBuffer(256 << 20);
    } catch {
      // No room for it: the collector runs anyway.
    }
  }
  function check() {
    if (lately > 0) {
      lately = 0;
      idle = setTimeout(check, 200);
      return;
    }
    idle = null;
    if (since > 0) collectSoon();
  }
  return function dropped(count = 1) {
    since += count;
    lately += count;
    if (since >= every) collectSoon();
    idle ??= setTimeout(check, 200);
  };
}

// 1234567 as "1,234,567" (toLocaleString costs too much for thousands of rows).
const oldfmtCount = (n) => String(n).replace(/\B(?=(\d{3})+$)/g, ',');
const oldfmtTooLarge = (size, largest) =>
  `${oldfmtCount(size)} bytes: larger than any data file can be (${oldfmtCount(largest)} bytes)`;

// A chosen .zip read in order through its stream, never by its size: the
// page's thread would wait on the browser's own process to learn it.
// span(from, to) gives a copy of the bytes [from, to) (fewer where the file
// ends first). Spans asked in the order of their offsets take one pass; one
// that starts before the last one asked starts the stream again. Only the
// chunk being read is held.
function oldfmtZipReader(file) {
  let reader = null;
  let at = 0;          // the offset of `chunk`'s first byte
  let chunk = null;    // the chunk being read, or null before the first
  let ended = false;
  let queue = Promise.resolve();

  function restart() {
    reader?.cancel().catch(() => {});
    reader = file.stream().getReader();
    at = 0; chunk = null; ended = false;
  }
  async function advance() {
    const next = await reader.read();
    if (chunk) at += chunk.length;
    if (next.done) { ended = true; chunk = null; return; }
    chunk = next.value;
  }
  async function read(from, to) {
    if (!reader || from < at) restart();
    const out = new Uint8Array(Math.max(0, to - from));
    let filled = 0;
    for (;;) {
      if (!chunk) {
        if (ended) break;
        await advance();
        continue;
      }
      const end = at + chunk.length;
      if (end > from + filled && from + filled < to) {
        const piece = chunk.subarray(from + filled - at, Math.min(chunk.length, to - at));
        out.set(piece, filled);
        filled += piece.length;
      }
      if (from + filled >= to) break;
      await advance();
    }
    return filled === out.length ? out : out.slice(0, filled);
  }
  return {
    span(from, to) {
      const result = queue.then(() => read(from, to));
      queue = result.catch(() => {});
      return result;
    },
    // Forgets the stream (the next span starts it again).
    close() {
      queue = queue.then(() => { reader?.cancel().catch(() => {}); reader = null; chunk = null; });
    },
  };
}

// The entries of a .zip from its central directory, without reading their
// data: [{name, raw, problem, offset, method, compressedSize, size}]. Names
// are shown with their control characters escaped. Directories are left
// out. The archive is streamed once, its last 4 MiB kept, where the central
// directory of tens of thousands of entries fits; a larger one is read in a
// second pass. Throws an Error saying why when the archive does not read.
async function oldfmtListZip(file) {
  const keep = 4 << 20;
  const reader = file.stream().getReader();
  const chunks = [];
  let kept = 0;
  let length = 0;
  for (;;) {
    const { done, value } = await reader.read();
    if (done) break;
    chunks.push(value);
    kept += value.length;
    length += value.length;
    while (kept - chunks[0].length >= keep) kept -= chunks.shift().length;
  }
  const tail = new Uint8Array(kept);
  for (let at = 0, i = 0; i < chunks.length; at += chunks[i].length, ++i) tail.set(chunks[i], at);
  chunks.length = 0;
  const tailStart = length - kept;
  const view = new DataView(tail.buffer);
  let end = -1;
  for (let at = kept - 22; at >= Math.max(0, kept - 22 - 0xFFFF); --at) {
    if (view.getUint32(at, true) === 0x06054b50) { end = at; break; }
  }
  if (end < 0) throw new Error('not a .zip archive: no end of central directory');
  const count = view.getUint16(end + 10, true);
  const size = view.getUint32(end + 12, true);
  const offset = view.getUint32(end + 16, true);
  if (count === 0xFFFF || size === 0xFFFFFFFF || offset === 0xFFFFFFFF)
    throw new Error('a ZIP64 archive, which this page does not open');
  if (offset + size > length) throw new Error('the central directory lies beyond the end of the archive');
  const bytes = offset >= tailStart ? tail.subarray(offset - tailStart, offset - tailStart + size)
    : await oldfmtZipReader(file).span(offset, offset + size);
  const dir = new DataView(bytes.buffer, bytes.byteOffset, bytes.length);
  const utf8 = new TextDecoder('utf-8');
  const entries = [];
  for (let at = 0, n = 0; n < count; ++n) {
    if (at + 46 > size || dir.getUint32(at, true) !== 0x02014b50)
      throw new Error(`the central directory is damaged at entry ${n + 1}`);
    const flags = dir.getUint16(at + 8, true);
    const nameLength = dir.getUint16(at + 28, true);
    const next = at + 46 + nameLength + dir.getUint16(at + 30, true) + dir.getUint16(at + 32, true);
    if (next > size) throw new Error(`the central directory is damaged at entry ${n + 1}`);
    const raw = utf8.decode(bytes.subarray(at + 46, at + 46 + nameLength));
    const entry = {
      name: raw.replace(/[\u0000-\u001f\u007f]/g, (c) => `\\x${c.charCodeAt(0).toString(16).padStart(2, '0')}`),
      raw,
      problem: null,  // the name is judged in a converter (oldfmtEntryBytes)
      method: dir.getUint16(at + 10, true),
      compressedSize: dir.getUint32(at + 20, true),
      size: dir.getUint32(at + 24, true),
      offset: dir.getUint32(at + 42, true),
    };
    if (!entry.problem && (flags & 1)) entry.problem = 'the entry is encrypted';
    if (!entry.problem && entry.offset + 30 > length) entry.problem = 'the entry lies beyond the end of the archive';
    if (!(raw.endsWith('/') && entry.size === 0)) entries.push(entry);
    at = next;
  }
  return entries;
}

// The bytes of a chosen File, or null when it holds more than `largest`
// bytes: read as a stream, which stops one byte past `largest`, so that a
// file too large is not read whole.
async function oldfmtReadUpTo(file, largest) {
  const reader = file.stream().getReader();
  const chunks = [];
  let length = 0;
  for (;;) {
    const { done, value } = await reader.read();
    if (done) break;
    length += value.length;
    if (length > largest) {
      reader.cancel().catch(() => {});
      return null;
    }
    chunks.push(value);
  }
  if (chunks.length === 1 && chunks[0].byteOffset === 0 && chunks[0].buffer.byteLength === length) return chunks[0];
  const bytes = new Uint8Array(length);
  for (let at = 0, i = 0; i < chunks.length; at += chunks[i].length, ++i) bytes.set(chunks[i], at);
  return bytes;
}

// The stored data of an entry of a chosen .zip, read on the page's thread
// through the archive's reader (oldfmtZipReader): its local header, then its
// data. An entry's sizes are claims, checked here as far as the stored data
// go. Throws an Error saying why.
async function oldfmtReadStored(zip, entry, largest) {
  const headBytes = await zip.span(entry.offset, entry.offset + 30);
  const head = new DataView(headBytes.buffer);
  if (head.byteLength < 30 || head.getUint32(0, true) !== 0x04034b50) throw new Error('the entry\'s local header is missing');
  const start = entry.offset + 30 + head.getUint16(26, true) + head.getUint16(28, true);
  // Deflate adds at most 5 bytes per 16 KiB block to data that does not compress.
  const largestStored = entry.method === 0 ? largest : largest + 64 * 1024;
  if (entry.compressedSize > largestStored) throw new Error(oldfmtTooLarge(entry.compressedSize, largest));
  const stored = await zip.span(start, start + entry.compressedSize);
  if (stored.length < entry.compressedSize) throw new Error('the entry\'s data end before their stated size');
  return stored;
}

// The bytes of an entry of a chosen .zip from what the page read of it
// (oldfmtReadStored): {entry, stored} or {entry, readError}. Its data are
// inflated a piece at a time and no further than the largest data file.
function oldfmtEntryBytes({ entry, stored, readError }, largest) {
  // Why the entry's name cannot go into the output .zip as it is: the
  // library's one rule (oldfmt_entry_name_check), by which `oldfmt` judges an
  // archive's entries too. It is the module's, so it is applied where the
  // module is, before what was read is looked at: in a converter, where
  // worker.js binds it as `oldfmt` (the page lists a .zip without the module,
  // and the .zip writer gets only entries that converted).
  /* global oldfmt */
  const nameProblem = typeof oldfmt === 'object' && oldfmt !== null ? oldfmt.entryNameProblem(entry.raw) : null;
  if (nameProblem) throw new Error(nameProblem);
  if (readError !== undefined && readError !== null) throw new Error(readError);
  if (entry.method === 0) return stored;
  if (entry.method !== 8) throw new Error(`the entry is compressed with method ${entry.method}, which this page does not read`);
  const pieces = [];
  let length = 0;
  let finished = false;
  const inflater = new fflate.Inflate((chunk, final) => {
    length += chunk.length;
    if (length <= largest) pieces.push(chunk);
    if (final) finished = true;
  });
  const step = 4096;  // so that one step inflates to at most about 4 MiB
  for (let at = 0; at < stored.length && length <= largest; at += step) {
    try {
      inflater.push(stored.subarray(at, at + step), at + step >= stored.length);
    } catch (error) {
      throw new Error(`the entry's data do not inflate: ${error.message}`);
    }
  }
  if (length > largest)
    throw new Error(`the entry inflates to more than ${oldfmtCount(largest)} bytes, more than any data file can be`);
  if (!finished) throw new Error('the entry\'s data end before their compressed stream does');
  if (length !== entry.size) throw new Error(`the entry inflates to ${oldfmtCount(length)} bytes, not the ${oldfmtCount(entry.size)} its header says`);
  const bytes = new Uint8Array(length);
  for (let at = 0, i = 0; i < pieces.length; at += pieces[i].length, ++i) bytes.set(pieces[i], at);
  return bytes;
}
