"""The records' types: each TypedDict is a JSON object of the library's
report, as schemas/oldfmt-output.schema.json describes it (a test holds the
two together, key for key and type for type)."""

from __future__ import annotations

from typing import List, Literal, Optional, TypedDict, Union

Kind = Literal["keyframe", "initstat", "setup", "snapshot", "keyss", "dmess", "keymem", "tonebank", "patternscene"]
Container = Literal["plain", "compressed"]
Status = Literal[
    "ok", "invalid_argument", "unknown_release", "unreadable", "unsupported_version", "cannot_convert",
    "out_of_memory", "too_large", "write_error", "unknown_kind", "ambiguous_kind", "kind_mismatch",
    "checksum_mismatch", "lossy", "unsafe_name",
]
Outcome = Literal["converted", "copied", "skipped", "failed", "up_to_date"]
Action = Literal["convert", "copy", "skip", "keep", "none"]
Block = Literal["body", "trailing", "keymem", "code", "effect_me", "record", "head", "flag_entry", "pair_entry",
                "grid_entry", "code_item"]


class Loss(TypedDict):
    """One loss of a conversion: where it lies (block, entry, offsets) and what it is."""

    block: Block
    block_index: Optional[int]
    entry: Optional[int]
    group: Optional[int]
    holds_data: bool
    in_item_chain: bool
    item: Optional[int]
    new_value: Optional[int]
    nonzero: int
    offset: int
    old_value: Optional[int]
    parent: Block
    record: Optional[int]
    record_type: Optional[int]
    rule: Optional[Literal["code_limit", "item_byte_5", "pair_entry", "grid_split", "grid_clear", "head_last_byte",
                           "length_field", "flag_low_bits"]]
    text: str
    type: Literal["dropped", "rule", "bits"]
    width: int


class Losses(TypedDict):
    """What copying or converting loses: the summary, the counts; ``list`` only when asked for."""

    count: int
    holding_data: int
    list: Optional[List[Loss]]
    loses_nothing: bool
    summary: str


class Plan(TypedDict):
    """What one candidate kind would do with the file (``info``), and what it loses."""

    action: Literal["convert", "copy", "refuse"]
    from_version: int
    kind: Kind
    losses: Optional[Losses]
    to_version: Optional[int]
    tool: str


class Overrides(TypedDict):
    """What would take a refused file further: accept_loss, force, ignore_checksum, kinds."""

    accept_loss: bool
    force: bool
    ignore_checksum: bool
    kinds: List[Kind]


class InfoRecord(TypedDict):
    """The record of ``info()``: ``oldfmt info --json`` without the path."""

    body_length: Optional[int]
    checksum_computed: Optional[str]
    checksum_ok: Optional[bool]
    checksum_stored: Optional[str]
    container: Optional[Container]
    errno: Optional[str]
    error: Optional[str]
    kinds: List[Kind]
    plans: List[Plan]
    reader_result: int
    status: Status
    stored_length: Optional[int]
    user_mark: Optional[int]
    version: Optional[int]


class CheckRecord(TypedDict):
    """The record of ``check()``: ``oldfmt check --json`` without the path."""

    action: Literal["convert", "copy", "skip", "none"]
    checksum_ok: Optional[bool]
    container_ok: Optional[bool]
    errno: Optional[str]
    error: Optional[str]
    kind: Optional[Kind]
    layout: Optional[Literal["holds", "mismatch", "unknown", "not_checked"]]
    losses: Optional[Losses]
    ok: bool
    release: str
    status: Status
    target_version: Optional[int]
    version: Optional[int]
    version_ok: Optional[bool]


class ConvertRecord(TypedDict):
    """The record of ``convert()``: ``oldfmt convert --json`` without the
    path, the output and dry_run."""

    action: Action
    candidate_kinds: List[Kind]
    checksum_ignored: bool
    container: Optional[Container]
    errno: Optional[str]
    error: Optional[str]
    from_version: Optional[int]
    in_size: Optional[int]
    kind: Optional[Kind]
    kind_mismatch_ignored: bool
    losses: Optional[Losses]
    out_size: Optional[int]
    outcome: Outcome
    overrides: Overrides
    status: Status
    to_version: Optional[int]
    tool: Optional[str]


Record = Union[InfoRecord, CheckRecord, ConvertRecord]
