// Types of the `oldfmt` package: liboldfmt compiled to WebAssembly.

/** A whole data file's bytes. */
export type FileBytes = Uint8Array | ArrayBuffer | ArrayBufferView;

/** Status names, as `oldfmt convert --json` prints them. */
export type Status =
  | 'ok' | 'invalid_argument' | 'unknown_release' | 'unreadable' | 'unsupported_version'
  | 'cannot_convert' | 'out_of_memory' | 'too_large' | 'write_error'
  | 'unknown_kind' | 'ambiguous_kind' | 'kind_mismatch' | 'checksum_mismatch' | 'buffer_too_small' | 'lossy';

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

/** A report whose list comes only with {losses: true}. */
export type LossSummary = Omit<LossReport, 'list'> & { list: Loss[] | null };

export interface Conversion {
  status: Status;
  /** As `oldfmt convert --json`: "skip" where the kind is not settled, "none" for another refusal. */
  action: 'convert' | 'copy' | 'skip' | 'none';
  /** How `oldfmt convert` counts the file in its summary. */
  outcome: 'converted' | 'copied' | 'skipped' | 'failed';
  kind: string | null;               // the kind identified or named
  tool: string | null;               // its tool, whose bytes the output equals
  candidate_kinds: string[];         // kinds whose layout holds the file
  from_version: number | null;
  to_version: number | null;
  in_size: number;
  out_size: number | null;
  checksum_ignored: boolean;         // the checksum disagreed and ignoreChecksum went on
  kind_mismatch_ignored: boolean;    // the kind's layout did not hold and force went on
  error: string | null;              // the reason, for every status but ok
  /** What would let a refused file through: kinds worth naming (`kind`), `force`, `ignoreChecksum`. */
  overrides: { kinds: string[]; force: boolean; ignoreChecksum: boolean };
  /** What the conversion loses (from the same pass); null where the file is refused. */
  losses: LossSummary | null;
  output: Uint8Array | null;         // the new file, when status is ok
}

export interface Plan {
  kind: string;
  tool: string;
  from_version: number | null;
  action: 'convert' | 'copy' | 'refuse';
  to_version: number | null;
  /** What copying or converting as this kind loses; its list only with {losses: true}. */
  losses: LossSummary | null;
}

/** The fields of `oldfmt info --json`, but the path. */
export interface Info {
  status: Status;
  container: 'plain' | 'compressed' | null;
  reader_result: number;
  stored_length: number;
  checksum_stored: string;
  checksum_computed: string;
  checksum_ok: boolean;
  user_mark: number;
  body_length: number | null;
  version: number | null;
  kinds: string[];
  plans: Plan[];
  error: string | null;              // why the file does not read, or null
}

/** The verdict of `oldfmt check --json` (a named kind is taken as named), but the path and release. */
export interface Check {
  ok: boolean;                       // the release loads the file as it stands
  status: Status;                    // what converting with the same options gives
  action: 'convert' | 'copy' | 'skip' | 'none';
  kind: string | null;
  target_version: number | null;
  container_ok: boolean | null;
  checksum_ok: boolean | null;
  version: number | null;
  version_ok: boolean | null;
  layout: 'holds' | 'mismatch' | 'unknown' | 'not_checked' | null;
  error: string | null;
  /** What converting it for the release loses; its list only with {losses: true}. */
  losses: LossSummary | null;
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

export interface LossReport {
  summary: string;                   // "loses nothing", or what the data lost amounts to
  loses_nothing: boolean;
  count: number;
  holding_data: number;              // losses that hold data
  list: Loss[];
}

export interface Losses {
  status: Status;
  kind: string | null;
  error: string | null;              // why the file is refused, or null
  losses: LossReport | null;         // null where the file is refused
}

export interface Oldfmt {
  /** The library's version. */
  readonly version: string;
  /** The releases a conversion can aim at. */
  releases(): string[];
  kinds(): Kind[];
  info(bytes: FileBytes, options?: { losses?: boolean }): Info;
  identify(bytes: FileBytes): { status: Status; kinds: string[] };
  check(bytes: FileBytes, release: string, options?: Omit<ConvertOptions, 'release'>): Check;
  /**
   * Converts one file as `oldfmt convert` does. Bad bytes give a result with a
   * status; a wrong argument throws a TypeError or RangeError.
   */
  convert(bytes: FileBytes, options: ConvertOptions): Conversion;
  /** What converting the file loses, decided as convert() decides. */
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
