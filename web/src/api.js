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
  // Reasons and other texts the library writes into a buffer (the whole
  // length returned, as snprintf does).
  const textOut = (alloc, write) => {
    const length = write(0, 0);
    const at = alloc(length + 1);
    write(at, length + 1);
    return length > 0 ? cString(at) : null;
  };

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

  // One loss as `oldfmt info --losses --json` gives it. Reports run to
  // thousands of losses, so the offsets and names are looked up once, and
  // the numbers read through one view before the text (whose allocation may
  // grow the heap and detach it).
  const lossFields = ['type', 'rule', 'block', 'block_index', 'entry', 'parent', 'group', 'item', 'record',
    'record_type', 'in_item_chain', 'offset', 'width', 'nonzero', 'old_value', 'new_value', 'holds_data'];
  let lossLayout = null;
  const named = (nameOf) => {
    const names = new Map();
    return (value) => {
      if (!names.has(value)) names.set(value, cString(nameOf(value)));
      return names.get(value);
    };
  };
  function lossAt(at, text) {
    if (lossLayout === null) {
      lossLayout = {
        offset: Object.fromEntries(lossFields.map((name) => [name, L(`oldfmt_loss.${name}`)])),
        typeName: named(core._oldfmt_loss_type_name),
        ruleName: named(core._oldfmt_loss_rule_name),
        blockName: named(core._oldfmt_block_name),
      };
    }
    const { offset: o, typeName, ruleName, blockName } = lossLayout;
    const view = new DataView(core.HEAPU8.buffer);
    const int = (name) => view.getInt32(at + o[name], true);
    const index = (name) => { const v = int(name); return v < 0 ? null : v; };
    const u64at = (name) => Number(view.getBigUint64(at + o[name], true));
    const type = int('type');
    const hasValues = type !== 0;  // a rule or bits, not dropped bytes
    const loss = {
      type: typeName(type),
      rule: hasValues ? ruleName(int('rule')) : null,
      block: blockName(int('block')),
      block_index: index('block_index'),
      entry: index('entry'),
      parent: blockName(int('parent')),
      group: index('group'),
      item: index('item'),
      record: index('record'),
      record_type: index('record_type'),
      in_item_chain: int('in_item_chain') !== 0,
      offset: u64at('offset'),
      width: u64at('width'),
      nonzero: u64at('nonzero'),
      old_value: hasValues ? view.getUint32(at + o.old_value, true) : null,
      new_value: hasValues ? view.getUint32(at + o.new_value, true) : null,
      holds_data: int('holds_data') !== 0,
      text: null,
    };
    loss.text = text((buffer, size) => core._oldfmt_loss_text(at, buffer, size));
    return loss;
  }

  // Texts written one after another into one scratch buffer, made larger
  // only when a text does not fit.
  function scratchText(alloc) {
    let size = 256;
    let at = alloc(size);
    return (write) => {
      const length = write(at, size);
      if (length >= size) {
        size = length + 1;
        at = alloc(size);
        write(at, size);
      }
      return length > 0 ? cString(at) : null;
    };
  }

  function lossList(alloc, listAt, step, count) {
    const text = scratchText(alloc);
    return Array.from({ length: count }, (_, i) => lossAt(listAt + step * i, text));
  }

  // The report of a filled oldfmt_losses as `oldfmt check --json` gives it
  // (the list only `withList`, as --losses), or null where there is none.
  function reportOf(alloc, l, withList) {
    if (i32(l + L('oldfmt_losses.reported')) === 0) return null;
    const listAt = u32(l + L('oldfmt_losses.losses'));
    const step = u32(l + L('oldfmt_losses.loss_size'));
    const count = u32(l + L('oldfmt_losses.count'));
    const holding = u32(l + L('oldfmt_losses.holding_data'));
    return {
      summary: textOut(alloc, (buffer, size) => core._oldfmt_losses_summary(l, buffer, size)),
      loses_nothing: holding === 0,
      count,
      holding_data: holding,
      list: withList ? lossList(alloc, listAt, step, count) : null,
    };
  }

  // One call of oldfmt_convert_losses(): the conversion, its output (only
  // `withOutput`) and the report of its losses, in one pass over the file.
  function convertWithLosses(bytes, options, withOutput) {
    bytes = bytesArgument(bytes);
    if (typeof options !== 'object' || options === null)
      throw new TypeError('oldfmt: convert(bytes, {release, kind?, force?, ignoreChecksum?, lossless?, losses?})');
    return withMemory((alloc) => {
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
      const l = alloc(L('oldfmt_losses'));
      setU32(l + L('oldfmt_losses.struct_size'), L('oldfmt_losses'));
      const status = core._oldfmt_convert_losses(file, bytes.length, opts, r, l);
      const outAt = u32(r + L('oldfmt_conversion.output'));
      const listAt = u32(l + L('oldfmt_losses.losses'));
      try {
        const output = withOutput && outAt !== 0
          ? heap().slice(outAt, outAt + u32(r + L('oldfmt_conversion.output_size'))) : null;
        const losses = reportOf(alloc, l, Boolean(options.losses));
        // A file skipped as lossy gives the summary of its losses as its
        // reason, as `oldfmt convert --lossless` does.
        const error = status === L('status_lossy') ? losses.summary
          : textOut(alloc, (at, size) => core._oldfmt_conversion_reason(r, at, size));
        const resultKind = i32(r + L('oldfmt_conversion.kind'));
        const row = resultKind >= 0 ? kindRows[resultKind] : null;
        // How the file counts and the action it shows are the library's (oldfmt_outcome_of).
        const outcome = core._oldfmt_outcome_of(status, i32(r + L('oldfmt_conversion.action')));
        const kindsAt = alloc(4);
        const overrides = core._oldfmt_conversion_overrides(r, kindsAt);
        const outSize = outAt !== 0 ? u32(r + L('oldfmt_conversion.output_size')) : null;
        return {
          status: statusName(status),
          action: cString(core._oldfmt_outcome_action(outcome)),
          outcome: cString(core._oldfmt_outcome_name(outcome)),
          kind: row ? row.name : null,
          tool: row ? row.tool : null,
          candidate_kinds: kindNames(u32(r + L('oldfmt_conversion.candidate_kinds'))),
          // A body of 4 bytes or more has a version byte (which may read as -1).
          from_version: u32(r + L('oldfmt_conversion.in_body_length')) >= 4
            ? i32(r + L('oldfmt_conversion.from_version')) : null,
          to_version: outAt !== 0 ? i32(r + L('oldfmt_conversion.to_version')) : null,
          in_size: bytes.length,
          out_size: outSize,
          checksum_ignored: i32(r + L('oldfmt_conversion.checksum_ignored')) !== 0,
          kind_mismatch_ignored: i32(r + L('oldfmt_conversion.kind_mismatch_ignored')) !== 0,
          error,
          // What would let the file through: the kinds worth naming, force, ignoreChecksum.
          overrides: {
            kinds: overrides & L('override_kind') ? kindNames(u32(kindsAt)) : [],
            force: (overrides & L('flag_force')) !== 0,
            ignoreChecksum: (overrides & L('flag_ignore_checksum')) !== 0,
          },
          losses,
          output,
        };
      } finally {
        if (outAt !== 0) core._oldfmt_free(outAt);
        if (listAt !== 0) core._oldfmt_free(listAt);
      }
    });
  }

  // The result as `oldfmt convert --json` names its fields, with the output
  // bytes (null unless converted or copied) and what the conversion loses
  // (`losses`: its list only with {losses: true}; null when refused).
  function convert(bytes, options) {
    return convertWithLosses(bytes, options, true);
  }

  // What converting the file loses, decided as convert() decides: `losses`
  // as `oldfmt check --losses --json` gives it, null where the file is
  // refused (then `error` says why).
  function losses(bytes, options) {
    const r = convertWithLosses(bytes, { ...options, losses: true }, false);
    return { status: r.status, kind: r.kind, error: r.error, losses: r.losses };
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
      const plans = [];
      for (let k = 0; version !== null && k < kindRows.length; ++k) {
        if (!((mask >>> k) & 1)) continue;
        const plan = alloc(L('oldfmt_plan'));
        setU32(plan + L('oldfmt_plan.struct_size'), L('oldfmt_plan'));
        if (core._oldfmt_plan_kind(k, version, plan) !== 0) continue;
        const refused = i32(plan + L('oldfmt_plan.action')) === 0;
        // What copying or converting as this kind loses; every release has the same target.
        let report = null;
        if (!refused) {
          report = convertWithLosses(bytes, { release: releases[0], kind: kindRows[k].name, force: true,
            ignoreChecksum: true, losses: options.losses }, false).losses;
        }
        plans.push({ kind: kindRows[k].name, tool: kindRows[k].tool, from_version: version,
          action: cString(u32(plan + L('oldfmt_plan.action_name'))),
          to_version: refused ? null : i32(plan + L('oldfmt_plan.to_version')), losses: report });
      }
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
        error: textOut(alloc, (at, size) => core._oldfmt_inspection_reason(ins, at, size)),
      };
    });
  }

  // Whether `release` loads the file as it stands: `oldfmt check`'s verdict
  // (oldfmt_check, which takes a named kind as named), with the status and
  // action that converting with these options gives.
  function check(bytes, release, options = {}) {
    const r = convertWithLosses(bytes, { ...options, release }, false);
    bytes = bytesArgument(bytes);
    // What converting it for the release would lose, a named kind taken as
    // named; the list only with {losses: true}, as `oldfmt check --losses`.
    const report = convertWithLosses(bytes, { release, kind: options.kind, force: options.kind != null,
      losses: options.losses }, false).losses;
    return withMemory((alloc) => {
      const kind = kindArgument(options.kind, alloc);
      const v = alloc(L('oldfmt_verdict'));
      setU32(v + L('oldfmt_verdict.struct_size'), L('oldfmt_verdict'));
      const file = copyIn(alloc, bytes);
      const at = stringIn(alloc, release);
      const error = textOut(alloc, (reason, size) => {
        const status = core._oldfmt_check(file, bytes.length, at, kind, v, reason, size);
        if (status !== 0) throw new Error(`oldfmt: check: ${statusName(status)}`);
        return u32(v + L('oldfmt_verdict.reason_length'));
      });
      const flag = (field) => { const value = i32(v + L(`oldfmt_verdict.${field}`)); return value < 0 ? null : value !== 0; };
      const verdictKind = i32(v + L('oldfmt_verdict.kind'));
      const versionOk = flag('version_ok');
      const layoutName = u32(v + L('oldfmt_verdict.layout_name'));
      return {
        ok: i32(v + L('oldfmt_verdict.ok')) !== 0,
        status: r.status,
        action: r.action,
        kind: verdictKind >= 0 ? kindRows[verdictKind].name : null,
        target_version: verdictKind >= 0 ? i32(v + L('oldfmt_verdict.target_version')) : null,
        container_ok: flag('container_ok'),
        checksum_ok: flag('checksum_ok'),
        version: versionOk === null ? null : i32(v + L('oldfmt_verdict.version')),
        version_ok: versionOk,
        layout: layoutName === 0 ? null : cString(layoutName),
        error,
        losses: report,
      };
    });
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
