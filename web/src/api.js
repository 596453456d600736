// The JavaScript face of liboldfmt: typed calls over the C API of the
// WebAssembly build. Every record is the library's own (oldfmt_report_new(),
// serialised there as JSON, the record `oldfmt` prints); this layer checks
// the arguments, copies bytes in and the record and output out, and frees
// what it allocated.
// The build puts this file after emscripten's glue, in the ES module of the
// npm package and in the page's worker.

/* exported oldfmtBind */
function oldfmtBind(core) {
  'use strict';
  const decoder = new TextDecoder();
  const heap = () => core.HEAPU8;
  const view = () => new DataView(core.HEAPU8.buffer);
  const u32 = (at) => view().getUint32(at, true);
  const i32 = (at) => view().getInt32(at, true);
  const setU32 = (at, v) => view().setUint32(at, v, true);
  const setI32 = (at, v) => view().setInt32(at, v, true);
  const cString = (at) => {
    if (at === 0) return null;
    const bytes = heap();
    let end = at;
    while (bytes[end] !== 0) ++end;
    return decoder.decode(bytes.subarray(at, end));
  };

  // The build's struct layout and constants, as the C compiler has them (web_support.c).
  const layout = new Map();
  for (let at = core._oldfmt_web_layout(); u32(at) !== 0; at += 8) layout.set(cString(u32(at)), u32(at + 4));
  const L = (name) => {
    const value = layout.get(name);
    if (value === undefined) throw new Error(`oldfmt: the WebAssembly build has no ${name}`);
    return value;
  };
  const kindAuto = L('kind_auto') | 0;

  // Scratch memory for one call: every pointer is freed when the call returns,
  // whatever it returns.
  function withMemory(fn) {
    const taken = [];
    const alloc = (size) => {
      const at = core._malloc(Math.max(size, 1));
      if (at === 0) throw new RangeError('oldfmt: out of WebAssembly memory');
      taken.push(at);
      heap().fill(0, at, at + Math.max(size, 1));
      return at;
    };
    try {
      return fn(alloc);
    } finally {
      for (const at of taken) core._free(at);
    }
  }
  const encoder = new TextEncoder();
  const stringIn = (alloc, text) => {
    const bytes = encoder.encode(text);
    const at = alloc(bytes.length + 1);
    heap().set(bytes, at);
    return at;
  };

  const kindRows = [];
  for (let k = 0; k < L('kind_count'); ++k) {
    const row = core._oldfmt_kind_get(k);
    const source = i32(row + L('oldfmt_kind_info.source_version'));
    kindRows.push(Object.freeze({
      name: cString(u32(row + L('oldfmt_kind_info.name'))),
      tool: cString(u32(row + L('oldfmt_kind_info.tool_name'))),
      container: i32(row + L('oldfmt_kind_info.container')) === L('container_compressed') ? 'compressed' : 'plain',
      target_version: i32(row + L('oldfmt_kind_info.target_version')),
      source_version: source < 0 ? null : source,
    }));
  }
  const kindNames = (mask) => kindRows.filter((_, k) => (mask >>> k) & 1).map((row) => row.name);
  const statusName = (status) => cString(core._oldfmt_status_name(status));

  // The releases the library accepts (oldfmt_releases), oldest first.
  const releases = withMemory((alloc) => {
    const count = alloc(4);
    const list = core._oldfmt_releases(count);
    return Object.freeze(Array.from({ length: u32(count) }, (_, i) => cString(u32(list + 4 * i))));
  });

  function bytesArgument(bytes) {
    if (bytes instanceof Uint8Array) return bytes;
    if (bytes instanceof ArrayBuffer) return new Uint8Array(bytes);
    if (ArrayBuffer.isView(bytes)) return new Uint8Array(bytes.buffer, bytes.byteOffset, bytes.byteLength);
    throw new TypeError('oldfmt: the file must be a Uint8Array, an ArrayBuffer or a typed array');
  }
  function optionsArgument(options, usage) {
    if (options === undefined) return {};
    if (typeof options !== 'object' || options === null) throw new TypeError(usage);
    return options;
  }
  function releaseArgument(release, alloc) {
    if (typeof release !== 'string') throw new TypeError('oldfmt: the release must be a string such as "5.45"');
    const at = stringIn(alloc, release);
    if (!core._oldfmt_release_is_known(at))
      throw new RangeError(`oldfmt: unknown release "${release}" (one of ${releases[0]} to ${releases.at(-1)})`);
    return at;
  }
  // A kind's name or its tool's name, looked up by the library.
  function kindArgument(kind, alloc) {
    if (kind === undefined || kind === null || kind === 'auto') return kindAuto;
    if (typeof kind !== 'string') throw new TypeError('oldfmt: the kind must be a kind name such as "snapshot"');
    const found = alloc(4);
    if (core._oldfmt_kind_find(stringIn(alloc, kind), found) !== 0)
      throw new RangeError(`oldfmt: unknown kind "${kind}" (one of ${kindRows.map((r) => r.name).join(', ')})`);
    return i32(found);
  }

  // One oldfmt_report_new() call: the library's record of `operation` on the
  // file, parsed, and (only `withOutput`) the new file's bytes; with
  // `writeError`, the record once oldfmt_report_fail() has made it a write
  // that failed for that reason.
  function report(operation, bytes, options, withOutput, writeError = null) {
    bytes = bytesArgument(bytes);
    return withMemory((alloc) => {
      const opts = alloc(L('oldfmt_convert_options'));
      setU32(opts + L('oldfmt_convert_options.struct_size'), L('oldfmt_convert_options'));
      setU32(opts + L('oldfmt_convert_options.release'),
        operation === L('operation_info') ? 0 : releaseArgument(options.release, alloc));
      setI32(opts + L('oldfmt_convert_options.kind'), kindArgument(options.kind, alloc));
      setU32(opts + L('oldfmt_convert_options.flags'),
        (options.force ? L('flag_force') : 0) | (options.ignoreChecksum ? L('flag_ignore_checksum') : 0) |
        (options.lossless ? L('flag_lossless') : 0) | (options.losses ? L('flag_report_loss_list') : 0));
      const file = alloc(bytes.length);
      heap().set(bytes, file);
      const made = alloc(4);
      const status = core._oldfmt_report_new(operation, file, bytes.length, opts, made);
      if (status !== 0) {
        const why = statusName(status);
        throw status === L('status_out_of_memory')
          ? new RangeError(`oldfmt: out of WebAssembly memory (${why})`) : new Error(`oldfmt: the library refused the call: ${why}`);
      }
      const r = u32(made);
      try {
        if (writeError !== null) {
          const failed = core._oldfmt_report_fail(r, L('status_write_error'), stringIn(alloc, writeError));
          if (failed !== 0) throw new Error(`oldfmt: the library refused the call: ${statusName(failed)}`);
        }
        const length = alloc(4);
        const json = core._oldfmt_report_json(r, length);
        const record = JSON.parse(decoder.decode(heap().subarray(json, json + u32(length))));
        if (withOutput) {
          const size = alloc(4);
          const at = core._oldfmt_report_output(r, size);
          record.output = at === 0 ? null : heap().slice(at, at + u32(size));
        }
        return record;
      } finally {
        core._oldfmt_report_free(r);
      }
    });
  }

  const convertUsage = 'oldfmt: convert(bytes, {release, kind?, force?, ignoreChecksum?, lossless?, losses?})';

  // `oldfmt convert --json`'s record of the file, and `output`: the new file
  // (a Uint8Array), or null when there is none.
  function convert(bytes, options) {
    if (typeof options !== 'object' || options === null) throw new TypeError(convertUsage);
    return report(L('operation_convert'), bytes, options, true);
  }

  // convert()'s record of a file whose output could not be written: status
  // write_error with `reason`, as `oldfmt convert` reports a write that
  // failed (oldfmt_report_fail()); no output.
  function writeFailed(bytes, options, reason) {
    if (typeof options !== 'object' || options === null) throw new TypeError(convertUsage);
    if (typeof reason !== 'string') throw new TypeError('oldfmt: writeFailed(bytes, options, reason): the reason is a string');
    return report(L('operation_convert'), bytes, options, false, reason);
  }

  // convert()'s record with every loss listed, without the output.
  function losses(bytes, options) {
    if (typeof options !== 'object' || options === null) throw new TypeError(convertUsage);
    return report(L('operation_convert'), bytes, { ...options, losses: true }, false);
  }

  // `oldfmt check --json`'s record: whether `release` loads the file as it
  // stands (a named kind taken as named), and what converting it with these
  // options gives.
  function check(bytes, release, options) {
    options = optionsArgument(options, 'oldfmt: check(bytes, release, {kind?, force?, ignoreChecksum?, lossless?, losses?})');
    return report(L('operation_check'), bytes, { ...options, release }, false);
  }

  // `oldfmt info --json`'s record: what the file is, and each candidate kind's plan.
  function info(bytes, options) {
    options = optionsArgument(options, 'oldfmt: info(bytes, {losses?})');
    return report(L('operation_info'), bytes, { losses: options.losses }, false);
  }

  // The kinds whose layout holds the file (oldfmt_identify): none, one or several.
  function identify(bytes) {
    bytes = bytesArgument(bytes);
    return withMemory((alloc) => {
      const mask = alloc(4);
      const file = alloc(bytes.length);
      heap().set(bytes, file);
      const status = core._oldfmt_identify(file, bytes.length, mask);
      return { status: statusName(status), kinds: kindNames(u32(mask)) };
    });
  }

  // The one rule for names taken from archives (oldfmt_entry_name_check), as
  // `oldfmt` judges an archive's entries: null for a name that may be used as
  // a path, else why not ("the entry's name has a \"..\" component").
  function entryNameProblem(name) {
    if (typeof name !== 'string') throw new TypeError('oldfmt: an entry name is a string');
    return withMemory((alloc) => {
      const bytes = encoder.encode(name);
      const at = alloc(bytes.length);
      heap().set(bytes, at);
      const reason = alloc(4);
      return core._oldfmt_entry_name_check(at, bytes.length, reason) === 0 ? null : cString(u32(reason));
    });
  }

  // The library's one spelling of an entry's path (oldfmt_entry_name_normalize),
  // under which it is written and compared with the others: {name, problem}
  // with "." and empty components dropped ("./a//b.bin" is "a/b.bin") and
  // problem null; or name null and why the name cannot be used, the reasons
  // of entryNameProblem() and "the entry's name ends in a \".\" component".
  function entryName(name) {
    if (typeof name !== 'string') throw new TypeError('oldfmt: an entry name is a string');
    return withMemory((alloc) => {
      const bytes = encoder.encode(name);
      const at = alloc(bytes.length);
      heap().set(bytes, at);
      const length = alloc(4);
      const reason = alloc(4);
      const status = core._oldfmt_entry_name_normalize(at, bytes.length, at, length, reason);
      if (status === 0) return { name: decoder.decode(heap().subarray(at, at + u32(length))), problem: null };
      if (u32(reason) === 0) throw new RangeError(`oldfmt: the library refused the name: ${statusName(status)}`);
      return { name: null, problem: cString(u32(reason)) };
    });
  }

  return Object.freeze({
    version: cString(core._oldfmt_version()),
    // No data file is larger (OLDFMT_MAX_FILE_SIZE): bytes past it never matter.
    maxFileSize: L('max_file_size'),
    releases: () => releases.slice(),
    kinds: () => kindRows.slice(),
    info,
    identify,
    entryNameProblem,
    entryName,
    check,
    convert,
    writeFailed,
    losses,
    // Bytes in use on the WebAssembly heap, and the heap's size.
    heapInUse: () => core._oldfmt_web_heap_in_use(),
    heapSize: () => core.HEAPU8.length,
  });
}
