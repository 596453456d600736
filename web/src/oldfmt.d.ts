// Types of the `oldfmt` package: liboldfmt compiled to WebAssembly.

/** A whole data file's bytes. */
export type FileBytes = Uint8Array | ArrayBuffer | ArrayBufferView;

/** Status names, as `oldfmt convert --json` prints them. */
export type Status =
  | 'ok' | 'invalid_argument' | 'unknown_release' | 'unreadable' | 'unsupported_version'
  | 'cannot_convert' | 'out_of_memory' | 'too_large' | 'write_error'
  | 'unknown_kind' | 'ambiguous_kind' | 'kind_mismatch' | 'checksum_mismatch' | 'buffer_too_small' | 'lossy'
  | 'unsafe_name';

export interface Kind {
  name: string;                      // "keyframe", "snapshot", ...
  tool: string;                      // the kind's command-line tool, "oldfmt_timeline", ...
  container: 'plain' | 'compressed';
  target_version: number;            // converted and copied bodies never have a newer version
  source_version: number | null;     // the one version converted; null: copied or refused only
}

export interface ConvertOptions {
  release: string;                   // "5.42" to "5.49"
  kind?: string | null;              // a kind or tool name; identified from the bytes when absent
  force?: boolean;                   // convert as `kind` even where its layout does not hold
  ignoreChecksum?: boolean;          // convert even where the stored checksum disagrees
  lossless?: boolean;                // convert only what loses nothing; status 'lossy' for the rest
  losses?: boolean;                  // the report's list of losses too, not only its summary
}

/** The options of check(): those of convert() but the release, which check() takes apart. */
export type CheckOptions = Omit<ConvertOptions, 'release'>;

/** How `oldfmt convert` counts a file, and the action it shows for it. */
export type Outcome = 'converted' | 'copied' | 'skipped' | 'failed' | 'up_to_date';
export type Action = 'convert' | 'copy' | 'skip' | 'keep' | 'none';

/**
 * The record of convert(): exactly the library's, as `oldfmt convert --json`
 * prints it without the command's own keys (path, path_hex, output,
 * output_hex, dry_run), plus `output`. Keys in byte order.
 */
export interface Conversion {
  action: Action;                    // "skip" where the kind is not settled, "none" for another refusal,
                                     // "keep" for an output already up to date (`oldfmt convert --update`)
  candidate_kinds: string[];         // kinds whose layout holds the file
  checksum_ignored: boolean;         // the checksum disagreed and ignoreChecksum went on
  container: 'plain' | 'compressed' | null;  // the container form read, null when the file has no body
  errno: string | null;              // always null here: the module reads no file and writes none
  error: string | null;              // the reason, for every status but ok
  from_version: number | null;       // null for a body shorter than 4 bytes
  in_size: number;
  kind: string | null;               // the kind identified or named
  kind_mismatch_ignored: boolean;    // the kind's layout did not hold and force went on
  /** What the conversion loses (from the same pass); null where the file is refused. */
  losses: LossSummary | null;
  out_size: number | null;
  outcome: Outcome;
  /** What would let a refused file through: `accept_loss`, `force`, `ignore_checksum`, the kinds worth naming. */
  overrides: Overrides;
  status: Status;
  to_version: number | null;
  tool: string | null;               // the kind's tool, whose bytes the output equals
  output: Uint8Array | null;         // the new file, when status is ok
}

export interface Overrides {
  accept_loss: boolean;              // convert without lossless, losing the data it would lose
  force: boolean;                    // convert as the kind named anyway (--force)
  ignore_checksum: boolean;          // convert whatever the stored checksum says (--ignore-checksum)
  kinds: string[];                   // kinds worth naming (--kind)
}

export interface Plan {
  action: 'convert' | 'copy' | 'refuse';
  from_version: number;
  kind: string;
  /** What copying or converting as this kind loses (null: refused); its list only with {losses: true}. */
  losses: LossSummary | null;
  to_version: number | null;
  tool: string;
}

/** The record of `oldfmt info --json`, without the path. */
export interface Info {
  body_length: number | null;        // null unless the file reads as a container form
  checksum_computed: string;         // 8 hex digits
  checksum_ok: boolean;
  checksum_stored: string;
  container: 'plain' | 'compressed' | null;
  errno: string | null;              // always null here: the module reads no file
  error: string | null;              // why the file does not read, or null
  kinds: string[];
  plans: Plan[];
  reader_result: number;
  status: Status;
  stored_length: number;
  user_mark: number;
  version: number | null;
}

/** The record of `oldfmt check --json` (a named kind is taken as named), without the path. */
export interface Check {
  action: Action;                    // what converting with the same options does
  checksum_ok: boolean | null;
  container_ok: boolean | null;
  errno: string | null;              // always null here: the module reads no file
  error: string | null;              // why the release does not load it, or null
  kind: string | null;
  layout: 'holds' | 'mismatch' | 'unknown' | 'not_checked' | null;
  /** What converting it for the release loses, a named kind taken as named; its list only with {losses: true}. */
  losses: LossSummary | null;
  ok: boolean;                       // the release loads the file as it stands
  release: string;
  status: Status;                    // what converting with the same options gives
  target_version: number | null;
  version: number | null;
  version_ok: boolean | null;
}

/** One loss of a conversion, as `oldfmt info --losses --json` lists it. */
export interface Loss {
  type: 'dropped' | 'rule' | 'bits';
  /** For a rule or bits: which ("code_limit", "item_byte_5", "pair_entry", ...); null for dropped bytes. */
  rule: string | null;
  /** The block that holds it: "body", "trailing", "keymem", "code", "record", "head", ... */
  block: string;
  block_index: number | null;        // which block of that kind in its parent
  entry: number | null;              // the entry or item inside the block
  parent: string;                    // "effect_me" inside an EffectMeBlock, else "body"
  group: number | null;              // keyframe: the group entry
  item: number | null;               // keyframe: the item of the group
  record: number | null;             // the record of its chain
  record_type: number | null;
  in_item_chain: boolean;            // offset counts from the item's rebuilt chain, not the body
  offset: number;                    // the first newer byte
  width: number;
  nonzero: number;                   // dropped: non-zero bytes; bits: lost bits set
  old_value: number | null;          // rule and bits: the value read
  new_value: number | null;          // rule: the value written; bits: the part carried
  holds_data: boolean;
  text: string;                      // the library's line for people
}

/** What a conversion loses: the summary always, the list with {losses: true} (else null). */
export interface LossSummary {
  count: number;
  holding_data: number;              // losses that hold data
  list: Loss[] | null;
  loses_nothing: boolean;
  summary: string;                   // "loses nothing", or what the data lost amounts to
}

/** A record whose losses are listed. */
export type LossReport = LossSummary & { list: Loss[] };

/** losses(): convert()'s record with every loss listed, without the output. */
export type Losses = Omit<Conversion, 'output' | 'losses'> & { losses: LossReport | null };

export interface Oldfmt {
  /** The library's version (the package has its own). */
  readonly version: string;
  /** The largest data file in bytes: bytes past it never matter. */
  readonly maxFileSize: number;
  /** The releases a conversion can aim at. */
  releases(): string[];
  kinds(): Kind[];
  info(bytes: FileBytes, options?: { losses?: boolean }): Info;
  identify(bytes: FileBytes): { status: Status; kinds: string[] };
  /**
   * The library's one rule for names taken from archives, as `oldfmt` judges
   * an archive's entries: null for a name that may be used as a path, else
   * the reason ("the entry has no name", "the entry's name is an absolute
   * path", ...). A name that is not a string throws a TypeError.
   */
  entryNameProblem(name: string): string | null;
  /**
   * The library's one spelling of an entry's path, under which it is written
   * and compared with the others: "." and empty components dropped
   * ("./a//b.bin" is "a/b.bin"). A name refused by entryNameProblem(), or
   * whose last component is "." ("the entry's name ends in a \".\"
   * component"), gives name null and the reason.
   */
  entryName(name: string): { name: string; problem: null } | { name: null; problem: string };
  check(bytes: FileBytes, release: string, options?: CheckOptions): Check;
  /**
   * Converts one file as `oldfmt convert` does. Bad bytes give a result with a
   * status; a wrong argument throws a TypeError or RangeError.
   */
  convert(bytes: FileBytes, options: ConvertOptions): Conversion;
  /**
   * convert()'s record of a file whose output could not be written: status
   * 'write_error' (outcome 'failed') with `reason` as its error, as `oldfmt
   * convert` reports a write that fails; no output.
   */
  writeFailed(bytes: FileBytes, options: ConvertOptions, reason: string): Omit<Conversion, 'output'>;
  /** convert()'s record with every loss listed, without the output. */
  losses(bytes: FileBytes, options: Omit<ConvertOptions, 'losses'>): Losses;
  /** Bytes in use on the WebAssembly heap. */
  heapInUse(): number;
  /** The WebAssembly memory's size in bytes. */
  heapSize(): number;
}

export interface LoadOptions {
  /** The bytes of oldfmt.wasm, where the module should not read or fetch them itself. */
  wasmBinary?: Uint8Array | ArrayBuffer;
}

/** Loads the WebAssembly module once; later calls resolve to the same object. */
export function load(options?: LoadOptions): Promise<Oldfmt>;
export default load;
