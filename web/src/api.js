// The JavaScript face of liboldfmt: typed calls over the C API of the
// WebAssembly build. Every decision (identification, the choice of kind, the
// checksum rule, the statuses and their reasons) is the library's; this layer
// only copies bytes in and results out, and frees what it allocated.
// The build puts this file after emscripten's glue, in the ES module of the
// npm package and in the page's worker.

/* exported oldfmtBind */
function oldfmtBind(core) {
  'use strict';
  const decoder = new TextDecoder();
  const heap = () => core.HEAPU8;
  const u32 = (at) => new DataView(core.HEAPU8.buffer).getUint32(at, true);
  const i32 = (at) => new DataView(core.HEAPU8.buffer).getInt32(at, true);
  const setU32 = (at, v) => new DataView(core.HEAPU8.buffer).setUint32(at, v, true);
  const setI32 = (at, v) => new DataView(core.HEAPU8.buffer).setInt32(at, v, true);
  const u64 = (at) => Number(new DataView(core.HEAPU8.buffer).getBigUint64(at, true));
  const cString = (at) => {
    if (at === 0) return null;
    const bytes = heap();
    let end = at;
    while (bytes[end] !== 0) ++end;
    return decoder.decode(bytes.subarray(at, end));
  };
  const hex = (at) => Array.from(heap().subarray(at, at + 4), (b) => b.toString(16).padStart(2, '0')).join('');

  // The build's struct layout, as the C compiler laid it out (web_support.c).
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
  const copyIn = (alloc, bytes) => {
    const at = alloc(bytes.length);
    heap().set(bytes, at);
    return at;
  };
  const encoder = new TextEncoder();
  const stringIn = (alloc, text) => {
    const bytes = encoder.encode(text);
    const at = alloc(bytes.length + 1);
    heap().set(bytes, at);
    return at;
  };

  const containerName = (form) => (form === 1 ? 'compressed' : 'plain');
  const kindRows = [];
  for (let k = 0; k < L('kind_count'); ++k) {
    const row = core._oldfmt_kind_get(k);
    const source = i32(row + L('oldfmt_kind_info.source_version'));
    kindRows.push(Object.freeze({
      name: cString(u32(row + L('oldfmt_kind_info.name'))),
      tool: cString(u32(row + L('oldfmt_kind_info.tool_name'))),
      container: containerName(i32(row + L('oldfmt_kind_info.container'))),
      target_version: i32(row + L('oldfmt_kind_info.target_version')),
      source_version: source < 0 ? null : source,
    }));
  }
  const kindNames = (mask) => kindRows.filter((_, k) => (mask >>> k) & 1).map((row) => row.name);
  const statusName = (status) => cString(core._oldfmt_status_name(status));
  const actionNames = ['none', 'copy', 'convert'];
  // How `oldfmt convert` counts a status in its summary: a file whose kind is
  // not settled is skipped, any other refusal failed.
  const skippedStatuses = new Set(['unknown_kind', 'ambiguous_kind', 'kind_mismatch', 'lossy']);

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

  // One call of oldfmt_convert(): the result as `oldfmt convert --json` names
  // its fields, with the output bytes (null unless converted or copied).
  function convert(bytes, options) {
    bytes = bytesArgument(bytes);
    if (typeof options !== 'object' || options === null)
      throw new TypeError('oldfmt: convert(bytes, {release, kind?, force?, ignoreChecksum?, lossless?})');
    const result = withMemory((alloc) => {
      const release = releaseArgument(options.release, alloc);
      const kind = kindArgument(options.kind, alloc);
      const file = copyIn(alloc, bytes);
      const opts = alloc(L('oldfmt_convert_options'));
      setU32(opts + L('oldfmt_convert_options.struct_size'), L('oldfmt_convert_options'));
      setU32(opts + L('oldfmt_convert_options.release'), release);
      setI32(opts + L('oldfmt_convert_options.kind'), kind);
      setU32(opts + L('oldfmt_convert_options.flags'),
        (options.force ? L('flag_force') : 0) | (options.ignoreChecksum ? L('flag_ignore_checksum') : 0) |
        (options.lossless ? L('flag_lossless') : 0));
      const r = alloc(L('oldfmt_conversion'));
      setU32(r + L('oldfmt_conversion.struct_size'), L('oldfmt_conversion'));
      const status = core._oldfmt_convert(file, bytes.length, opts, r);
      const outAt = u32(r + L('oldfmt_conversion.output'));
      let output = null;
      if (outAt !== 0) {
        output = heap().slice(outAt, outAt + u32(r + L('oldfmt_conversion.output_size')));
        core._oldfmt_free(outAt);
      }
      const reasonLength = core._oldfmt_conversion_reason(r, 0, 0);
      const reasonAt = alloc(reasonLength + 1);
      core._oldfmt_conversion_reason(r, reasonAt, reasonLength + 1);
      const resultKind = i32(r + L('oldfmt_conversion.kind'));
      const row = resultKind >= 0 ? kindRows[resultKind] : null;
      const statusText = statusName(status);
      const action = output ? actionNames[i32(r + L('oldfmt_conversion.action'))] : 'none';
      const skipped = skippedStatuses.has(statusText);
      return {
        status: statusText,
        action: skipped ? 'skip' : action,
        outcome: output ? (action === 'convert' ? 'converted' : 'copied') : skipped ? 'skipped' : 'failed',
        kind: row ? row.name : null,
        tool: row ? row.tool : null,
        candidate_kinds: kindNames(u32(r + L('oldfmt_conversion.candidate_kinds'))),
        // A body of 4 bytes or more has a version byte (which may read as -1).
        from_version: u32(r + L('oldfmt_conversion.in_body_length')) >= 4
          ? i32(r + L('oldfmt_conversion.from_version')) : null,
        to_version: output ? i32(r + L('oldfmt_conversion.to_version')) : null,
        in_size: bytes.length,
        out_size: output ? output.length : null,
        checksum_ignored: i32(r + L('oldfmt_conversion.checksum_ignored')) !== 0,
        kind_mismatch_ignored: i32(r + L('oldfmt_conversion.kind_mismatch_ignored')) !== 0,
        error: reasonLength > 0 ? cString(reasonAt) : null,
        output,
      };
    });
    // A file skipped as lossy gives the summary of its losses as its reason,
    // as `oldfmt convert --lossless` does.
    if (result.status === 'lossy') result.error = losses(bytes, options).losses.summary;
    return result;
  }

  // Text that the library writes snprintf-like into a buffer.
  function libraryText(alloc, write) {
    const length = write(0, 0);
    const at = alloc(length + 1);
    write(at, length + 1);
    return cString(at);
  }

  // One loss as `oldfmt info --losses --json` gives it.
  function lossAt(alloc, at) {
    const index = (name) => {
      const v = i32(at + L(`oldfmt_loss.${name}`));
      return v < 0 ? null : v;
    };
    const type = i32(at + L('oldfmt_loss.type'));
    const hasValues = type !== 0;  // a rule or bits, not dropped bytes
    return {
      type: cString(core._oldfmt_loss_type_name(type)),
      rule: hasValues ? cString(core._oldfmt_loss_rule_name(i32(at + L('oldfmt_loss.rule')))) : null,
      block: cString(core._oldfmt_block_name(i32(at + L('oldfmt_loss.block')))),
      block_index: index('block_index'),
      entry: index('entry'),
      parent: cString(core._oldfmt_block_name(i32(at + L('oldfmt_loss.parent')))),
      group: index('group'),
      item: index('item'),
      record: index('record'),
      record_type: index('record_type'),
      in_item_chain: i32(at + L('oldfmt_loss.in_item_chain')) !== 0,
      offset: u64(at + L('oldfmt_loss.offset')),
      width: u64(at + L('oldfmt_loss.width')),
      nonzero: u64(at + L('oldfmt_loss.nonzero')),
      old_value: hasValues ? u32(at + L('oldfmt_loss.old_value')) : null,
      new_value: hasValues ? u32(at + L('oldfmt_loss.new_value')) : null,
      holds_data: i32(at + L('oldfmt_loss.holds_data')) !== 0,
      text: libraryText(alloc, (buffer, size) => core._oldfmt_loss_text(at, buffer, size)),
    };
  }

  // What converting the file loses (oldfmt_convert_losses), decided as
  // convert() decides: `losses` as `oldfmt check --losses --json` gives it,
  // null where the file is refused (then `error` says why).
  function losses(bytes, options) {
    bytes = bytesArgument(bytes);
    if (typeof options !== 'object' || options === null)
      throw new TypeError('oldfmt: losses(bytes, {release, kind?, force?, ignoreChecksum?})');
    return withMemory((alloc) => {
      const release = releaseArgument(options.release, alloc);
      const kind = kindArgument(options.kind, alloc);
      const file = copyIn(alloc, bytes);
      const opts = alloc(L('oldfmt_convert_options'));
      setU32(opts + L('oldfmt_convert_options.struct_size'), L('oldfmt_convert_options'));
      setU32(opts + L('oldfmt_convert_options.release'), release);
      setI32(opts + L('oldfmt_convert_options.kind'), kind);
      setU32(opts + L('oldfmt_convert_options.flags'),
        (options.force ? L('flag_force') : 0) | (options.ignoreChecksum ? L('flag_ignore_checksum') : 0));
      const r = alloc(L('oldfmt_conversion'));
      setU32(r + L('oldfmt_conversion.struct_size'), L('oldfmt_conversion'));
      const l = alloc(L('oldfmt_losses'));
      setU32(l + L('oldfmt_losses.struct_size'), L('oldfmt_losses'));
      const status = core._oldfmt_convert_losses(file, bytes.length, opts, r, l);
      const outAt = u32(r + L('oldfmt_conversion.output'));
      if (outAt !== 0) core._oldfmt_free(outAt);
      const listAt = u32(l + L('oldfmt_losses.losses'));
      try {
        const resultKind = i32(r + L('oldfmt_conversion.kind'));
        const reported = i32(l + L('oldfmt_losses.reported')) !== 0;
        const reason = libraryText(alloc, (buffer, size) => core._oldfmt_conversion_reason(r, buffer, size));
        let report = null;
        if (reported) {
          const step = u32(l + L('oldfmt_losses.loss_size'));
          const count = u32(l + L('oldfmt_losses.count'));
          const holding = u32(l + L('oldfmt_losses.holding_data'));
          report = {
            summary: libraryText(alloc, (buffer, size) => core._oldfmt_losses_summary(l, buffer, size)),
            loses_nothing: holding === 0,
            count,
            holding_data: holding,
            list: Array.from({ length: count }, (_, i) => lossAt(alloc, listAt + step * i)),
          };
        }
        return {
          status: statusName(status),
          kind: resultKind >= 0 ? kindRows[resultKind].name : null,
          error: reason === '' ? null : reason,
          losses: report,
        };
      } finally {
        if (listAt !== 0) core._oldfmt_free(listAt);
      }
    });
  }

  // The kinds whose layout holds the file (oldfmt_identify): none, one or several.
  function identify(bytes) {
    bytes = bytesArgument(bytes);
    return withMemory((alloc) => {
      const mask = alloc(4);
      const status = core._oldfmt_identify(copyIn(alloc, bytes), bytes.length, mask);
      return { status: statusName(status), kinds: kindNames(u32(mask)) };
    });
  }

  // The fields of `oldfmt info --json` but the path (oldfmt_inspect); with
  // {losses: true}, those of `oldfmt info --losses --json`.
  function info(bytes, options = {}) {
    bytes = bytesArgument(bytes);
    return withMemory((alloc) => {
      const ins = alloc(L('oldfmt_inspection'));
      setU32(ins + L('oldfmt_inspection.struct_size'), L('oldfmt_inspection'));
      const fi = alloc(L('oldfmt_file_info'));
      setU32(fi + L('oldfmt_file_info.struct_size'), L('oldfmt_file_info'));
      const status = core._oldfmt_inspect(copyIn(alloc, bytes), bytes.length, ins, fi);
      const readable = i32(ins + L('oldfmt_inspection.readable')) !== 0;
      const mask = u32(ins + L('oldfmt_inspection.candidate_kinds'));
      const version = readable && i32(fi + L('oldfmt_file_info.has_version')) ? i32(fi + L('oldfmt_file_info.version')) : null;
      const plans = kindNames(mask).map((name) => {
        const k = kindRows.findIndex((row) => row.name === name);
        const action = version === null ? 0 : core._oldfmt_kind_action(k, version);
        const to = action === 2 ? kindRows[k].target_version : action === 1 ? version : null;
        // What copying or converting as this kind loses; every release has the same target.
        let report = null;
        if (action !== 0) {
          report = losses(bytes, { release: releases[0], kind: name, force: true, ignoreChecksum: true }).losses;
          if (report && !options.losses) report.list = null;
        }
        return { kind: name, tool: kindRows[k].tool, from_version: version, action: ['refuse', 'copy', 'convert'][action],
          to_version: to, losses: report };
      });
      return {
        status: statusName(status),
        container: readable ? containerName(i32(ins + L('oldfmt_inspection.container'))) : null,
        reader_result: i32(fi + L('oldfmt_file_info.reader_result')),
        stored_length: u32(fi + L('oldfmt_file_info.stored_length')),
        checksum_stored: hex(fi + L('oldfmt_file_info.checksum_stored')),
        checksum_computed: hex(fi + L('oldfmt_file_info.checksum_computed')),
        checksum_ok: i32(fi + L('oldfmt_file_info.checksum_ok')) !== 0,
        user_mark: heap()[fi + L('oldfmt_file_info.user_mark')],
        body_length: readable ? u32(fi + L('oldfmt_file_info.body_length')) : null,
        version,
        kinds: kindNames(mask),
        plans,
        // Why the file does not read, in the library's words.
        error: readable ? null : convert(bytes, { release: releases[0] }).error,
      };
    });
  }

  // Whether `release` loads the file as it stands: the decisions of a
  // conversion, without the output.
  function check(bytes, release, options = {}) {
    const r = convert(bytes, { ...options, release });
    const loads = r.status === 'ok' && r.action === 'copy';
    return { ok: loads, status: r.status, action: r.action, kind: r.kind, version: r.from_version,
      error: loads ? null : r.error ?? `version ${r.from_version} is converted to ${r.to_version} for release ${release}` };
  }

  return Object.freeze({
    version: cString(core._oldfmt_version()),
    releases: () => releases.slice(),
    kinds: () => kindRows.slice(),
    info,
    identify,
    check,
    convert,
    losses,
    // Bytes in use on the WebAssembly heap, and the heap's size.
    heapInUse: () => core._oldfmt_web_heap_in_use(),
    heapSize: () => core.HEAPU8.length,
  });
}
