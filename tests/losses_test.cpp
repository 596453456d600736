// The loss report of a conversion: each loss named exactly (a table of bodies
// that put data into one dropped range or trip one rule), and complete (a byte
// the report does not name changes the output when flipped; a byte it calls
// dropped never does).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "oldfmt/oldfmt.h"
#include "test_util.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Everything a report holds, copied out of the library's own struct, so a test can keep it after
// the library's array is freed. The defaults describe a run that has not reported yet, which
// `report_of` then overwrites field by field.
struct Report {
    oldfmt_status status = OLDFMT_STATUS_OK;
    bool reported = false;
    std::vector<oldfmt_loss> list;
    std::size_t holding_data = 0;
    std::string summary;
};

// Runs the library's loss report on a bare body, with no container around it. The result struct
// starts zeroed and carries its own size in `struct_size`, which has to be set before the call.
// `user` selects the user form of the body, which among these tests only snapshots use.
Report report_of(oldfmt_kind kind, const Bytes& body, bool user = false) {
    oldfmt_losses l{};
    l.struct_size = sizeof l;
    Report r;
    r.status = oldfmt_body_losses(kind, body.data(), body.size(), user, &l);
    r.reported = l.reported != 0;
    if (l.losses) r.list.assign(l.losses, l.losses + l.count);
    r.holding_data = l.holding_data;
    char text[1024];
    oldfmt_losses_summary(&l, text, sizeof text);
    r.summary = text;
    // Ownership of the loss array passes to the caller, so it is freed here. This has to come
    // last: both the copy into `r.list` and the summary text are made from `l` while its pointer
    // is still valid.
    oldfmt_free(l.losses);
    return r;
}

// The converted body, or nothing when the body is refused.
std::optional<Bytes> converted(oldfmt_kind kind, const Bytes& body, bool user = false) {
    // Same calling pattern as the report: zeroed struct, size filled in, then the call. A refusal
    // becomes an empty optional, which compares unequal to any converted body, so
    // `ReportIsComplete` counts a flip that makes the body unconvertible as a change of output.
    oldfmt_conversion c{};
    c.struct_size = sizeof c;
    if (oldfmt_convert_body(kind, body.data(), body.size(), user, &c) != OLDFMT_STATUS_OK) return std::nullopt;
    Bytes out(c.output, c.output + c.output_size);
    oldfmt_free(c.output);
    return out;
}

// Keeps the report's order, which the table in `cases` relies on when it lists several losses. The
// full list may also name ranges that hold only zeros; those are filtered out here, and are the
// reason a zero body can have entries and still lose nothing.
std::vector<oldfmt_loss> holding(const Report& r) {
    std::vector<oldfmt_loss> out;
    for (const oldfmt_loss& l : r.list)
        if (l.holds_data) out.push_back(l);
    return out;
}

// Stores big-endian, high byte first: `put16(b, 14, 2)` writes 0 at byte 14 and 2 at byte 15. Both
// bytes must already exist, as nothing here grows the body.
void put16(Bytes& b, std::size_t at, std::uint16_t v) {
    b[at] = static_cast<std::uint8_t>(v >> 8);
    b[at + 1] = static_cast<std::uint8_t>(v);
}

// ---- Bodies ----------------------------------------------------------------

Bytes zero_body(std::size_t size, std::uint8_t version) {
    // Byte 3 is the version byte, so `size` must be at least 4. With the rest at zero, a single
    // byte set later is the only data a loss can hold.
    Bytes b(size, 0);
    b[3] = version;
    return b;
}

// A record header: version 13, type, continuation flag, length.
void add_record(Bytes& b, std::uint8_t type, bool more, std::uint16_t length, std::size_t body_size) {
    // The length field and the number of body bytes are separate arguments, so a header can state
    // a length its body does not have. `add_random_chain` uses this with a `body_size` of 0: it
    // gets the header alone and appends its own random body.
    b.insert(b.end(), {0, 0, 0, 13, type, static_cast<std::uint8_t>(more ? 1 : 0),
                       static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length)});
    b.resize(b.size() + body_size, 0);
}

// Head, then an EffectMe record (type 1), a record cut from 64 to 28 bytes
// (type 110) and a copied one (type 46), all zero.
Bytes zero_snapshot(bool user) {
    // Offsets in the plain form: the chain starts at 172, the first record's body at 180, the
    // second record at 172 + 8 + 8888 = 9068, the third at 9068 + 8 + 64 = 9140, and the body ends
    // at 9172. In the user form everything after the head lies 418 bytes further on. The loss
    // table computes its offsets from these sizes, so changing a record here moves them.
    Bytes b = zero_body(user ? 590 : 172, 13);
    add_record(b, 1, true, 8888, 8888);
    add_record(b, 110, true, 64, 64);
    add_record(b, 46, false, 24, 24);
    return b;
}

// One group (entry 0) of two items of kind 2: the base chain of an EffectMe
// record and a type-110 record, and a difference chain with `deltas` (word
// index in the EffectMe body, delta) against it. The other entries are empty.
Bytes zero_keyframe(const std::vector<std::pair<std::uint16_t, std::uint32_t>>& deltas = {}) {
    // Layout built below: 416 bytes of fixed part, the first item's 120-byte head at 416, its base
    // chain at 536, then the second item's head and difference chain. The first record's body
    // therefore starts at 416 + 120 + 8 = 544.
    Bytes b = zero_body(416, 13);
    put16(b, 14, 2);  // count 0: two items
    // The entries are 12 bytes apart from byte 160, and 0xFF in an entry's second byte leaves it
    // empty. The loop starts at 1 because entry 0 is the one group in use.
    for (std::size_t e = 1; e < 18; ++e) b[160 + 12 * e + 1] = 0xFF;
    b[160 + 1] = 2;  // entry 0: count index 0, kind 2
    b.resize(b.size() + 120, 0);  // item head
    add_record(b, 1, true, 8888, 8888);
    add_record(b, 110, false, 64, 64);
    b.resize(b.size() + 120, 0);  // the second item's head, then its difference chain
    // Header of the first difference record: the number of deltas in byte 5, the record type 1 in
    // byte 6, and 1 in byte 7 because another record follows. The count is stored in one byte
    // here, so `deltas` must have at most 255 elements.
    b.insert(b.end(), {0x00, 0x07, 0x13, 0x09, 0, static_cast<std::uint8_t>(deltas.size()), 1, 1});
    // Each delta takes six bytes, a 16-bit word index and a 32-bit difference, both high byte
    // first. The pair {456, 1} becomes 01 C8 00 00 00 01.
    for (const auto& [word, delta] : deltas)
        b.insert(b.end(), {static_cast<std::uint8_t>(word >> 8), static_cast<std::uint8_t>(word),
                           static_cast<std::uint8_t>(delta >> 24), static_cast<std::uint8_t>(delta >> 16),
                           static_cast<std::uint8_t>(delta >> 8), static_cast<std::uint8_t>(delta)});
    // The base chain has two records, so the difference chain needs a second one as well: type
    // 110, no deltas, and 0 in its last byte to end the chain.
    b.insert(b.end(), {0x00, 0x07, 0x13, 0x09, 0, 0, 110, 0});
    return b;
}

// ---- Each loss named exactly -----------------------------------------------

struct Expected {
    // The members are filled by position in the table and in the helpers below, so their order
    // matters. The defaults describe a loss outside any record or group, with -1 for an index that
    // does not apply; `in_record` and the keyframe cases set those fields afterwards.
    oldfmt_loss_type type;
    oldfmt_loss_rule rule;
    oldfmt_block block;
    std::int32_t block_index;
    std::int32_t entry;
    std::uint64_t offset, width;
    std::uint64_t nonzero = 0;
    std::uint32_t old_value = 0, new_value = 0;
    oldfmt_block parent = OLDFMT_BLOCK_BODY;
    std::int32_t record = -1, record_type = -1, group = -1, item = -1;
    bool in_item_chain = false;
};

// One expected loss, or several.
struct ExpectedList {
    // The constructors let a table row give its losses in three ways: `{}` for none, a bare
    // `Expected` for one, or a braced list for several. The conversion from `Expected` has to stay
    // implicit, or the single-loss rows no longer compile.
    std::vector<Expected> v;
    ExpectedList() = default;
    ExpectedList(const Expected& e) : v{e} {}  // NOLINT: a case names one loss as it is
    ExpectedList(std::initializer_list<Expected> list) : v(list) {}
};

// One row of the table. `losses` must be in the order the report lists them, as the test compares
// by position.
struct Case {
    const char* name;
    oldfmt_kind kind;
    bool user;
    Bytes body;                    // a clean body with one change
    ExpectedList losses;  // the losses that hold data; none: loses nothing
};

// A range left out of the older layout. `width` is the whole range and `nonzero` the bytes in it
// that hold data, so setting one byte of a 148-byte tail expects a width of 148 and a `nonzero` of
// 1.
Expected dropped(oldfmt_block block, std::int32_t index, std::uint64_t offset, std::uint64_t width, std::uint64_t nonzero) {
    return {OLDFMT_LOSS_DROPPED, OLDFMT_RULE_NONE, block, index, -1, offset, width, nonzero};
}
// A value that a rule rewrites, with the value before and after. `nonzero` is left at 0 here
// because the test does not compare it for this type of loss.
Expected rule(oldfmt_loss_rule rule, oldfmt_block block, std::int32_t index, std::int32_t entry, std::uint64_t offset,
              std::uint64_t width, std::uint32_t was, std::uint32_t now) {
    return {OLDFMT_LOSS_RULE, rule, block, index, entry, offset, width, 0, was, now};
}
// Places a loss inside a record of a chain: `record` counts from 0 along the chain, and `parent`
// is the block that encloses the lossy one. The offset stays as given, so callers pass it already
// counted from the start of the body.
Expected in_record(Expected e, std::int32_t record, std::int32_t type, oldfmt_block parent) {
    e.record = record;
    e.record_type = type;
    e.parent = parent;
    return e;
}

// Takes the body by value, so the shared zero bodies stay unchanged from row to row. A position
// past the end grows the body with zeros, which is how bytes after the layout are made: setting
// byte 347329 of the 347328-byte keymem body gives two trailing bytes, of which one is non-zero.
// Even a zero written past the end counts: {446, 0} stretches the dmess body to three trailing
// bytes.
Bytes with(Bytes b, std::initializer_list<std::pair<std::size_t, std::uint8_t>> bytes) {
    for (const auto& [at, v] : bytes) {
        if (at >= b.size()) b.resize(at + 1, 0);
        b[at] = v;
    }
    return b;
}

std::vector<Case> cases() {
    // Each of these has the full newer size and its kind's source version, since a body already in
    // the older form is copied and would report nothing. The table changes copies of them, so
    // whatever loss is found comes from the bytes a row names.
    const Bytes keymem = zero_body(347328, 5), keyss = zero_body(1132, 13), dmess = zero_body(444, 9);
    const Bytes setup = zero_body(19092, 14), initstat = zero_body(27164, 13);
    const Bytes snapshot = zero_snapshot(false), user = zero_snapshot(true);
    const std::size_t chain = 172, user_chain = 590;  // where the record chains start
    // How the offsets come about: keymem blocks are 648 bytes and keep 500, so block 535's tail
    // starts at 648 * 535 + 500 = 347180. In an EffectMe body the KeyMemBlocks start at 1324 and
    // keep 498, so block 7's tail is at 1324 + 648 * 7 + 498 = 6358; CodeBlock 8 is at 6896 + 216
    // * 8 = 8624. Flag entry 2's word is at 316 + 12 * 2 + 4 = 344, and grid 7's entry 7 at 17340
    // + 34 * 7 + 4 * 7 = 17606. The grid split turns 0xAB into 0x0A and 0x0B.
    std::vector<Case> c = {
        // Zero bodies lose nothing; so do values that a rule leaves as they are.
        {"keymem zero", OLDFMT_KIND_KEYMEM, false, keymem, {}},
        {"keyss zero", OLDFMT_KIND_KEYSS, false, keyss, {}},
        {"dmess zero", OLDFMT_KIND_DMESS, false, dmess, {}},
        {"setup zero", OLDFMT_KIND_SETUP, false, setup, {}},
        {"initstat zero", OLDFMT_KIND_INITSTAT, false, initstat, {}},
        {"snapshot zero", OLDFMT_KIND_SNAPSHOT, false, snapshot, {}},
        {"user snapshot zero", OLDFMT_KIND_SNAPSHOT, true, user, {}},
        {"keyframe zero", OLDFMT_KIND_KEYFRAME, false, zero_keyframe(), {}},
        {"dmess code 0x6FFF kept", OLDFMT_KIND_DMESS, false, with(dmess, {{44, 0x6F}, {45, 0xFF}}), {}},
        {"dmess 360-byte body", OLDFMT_KIND_DMESS, false, zero_body(360, 9), {}},
        {"setup flag bits 15 to 8 carried", OLDFMT_KIND_SETUP, false, with(setup, {{316 + 4, 0xFF}}), {}},
        {"setup grid split that changes nothing", OLDFMT_KIND_SETUP, false, with(setup, {{17340, 21}}), {}},
        {"keyframe difference outside a dropped range", OLDFMT_KIND_KEYFRAME, false, zero_keyframe({{1, 5}}), {}},
        {"version bytes are set, not lost", OLDFMT_KIND_KEYSS, false, with(keyss, {{3, 13}, {43, 0x55}, {47, 0x66}}), {}},

        {"keymem block 0 tail", OLDFMT_KIND_KEYMEM, false, with(keymem, {{600, 0x5A}}),
         dropped(OLDFMT_BLOCK_KEYMEM, 0, 500, 148, 1)},
        {"keymem block 535 tail", OLDFMT_KIND_KEYMEM, false, with(keymem, {{347327, 1}}),
         dropped(OLDFMT_BLOCK_KEYMEM, 535, 347180, 148, 1)},
        {"keymem bytes after the blocks", OLDFMT_KIND_KEYMEM, false, with(keymem, {{347329, 7}}),
         dropped(OLDFMT_BLOCK_TRAILING, -1, 347328, 2, 1)},
        {"keyss KeyMemBlock tail", OLDFMT_KIND_KEYSS, false, with(keyss, {{544, 1}, {691, 2}}),
         dropped(OLDFMT_BLOCK_KEYMEM, 0, 544, 148, 2)},
        {"keyss code limit", OLDFMT_KIND_KEYSS, false, with(keyss, {{916, 0x70}}),
         rule(OLDFMT_RULE_CODE_LIMIT, OLDFMT_BLOCK_CODE, 0, -1, 916, 2, 0x7000, 0x1001)},
        {"keyss item byte 5", OLDFMT_KIND_KEYSS, false, with(keyss, {{921, 9}}),
         rule(OLDFMT_RULE_ITEM_BYTE_5, OLDFMT_BLOCK_CODE, 0, -1, 921, 1, 9, 0)},
        {"keyss bytes after the layout", OLDFMT_KIND_KEYSS, false, with(keyss, {{1133, 7}}),
         dropped(OLDFMT_BLOCK_TRAILING, -1, 1132, 2, 1)},
        {"dmess bytes after the layout", OLDFMT_KIND_DMESS, false, with(dmess, {{444, 3}, {446, 0}}),
         dropped(OLDFMT_BLOCK_TRAILING, -1, 444, 3, 1)},
        {"dmess tail", OLDFMT_KIND_DMESS, false, with(dmess, {{443, 1}}), dropped(OLDFMT_BLOCK_BODY, -1, 360, 84, 1)},
        {"dmess code limit", OLDFMT_KIND_DMESS, false, with(dmess, {{44, 0xFF}, {45, 0xFF}}),
         rule(OLDFMT_RULE_CODE_LIMIT, OLDFMT_BLOCK_CODE, 0, -1, 44, 2, 0xFFFF, 0x1001)},
        {"dmess item byte 5", OLDFMT_KIND_DMESS, false, with(dmess, {{49, 0x80}}),
         rule(OLDFMT_RULE_ITEM_BYTE_5, OLDFMT_BLOCK_CODE, 0, -1, 49, 1, 0x80, 0)},
        {"setup 1088-1091", OLDFMT_KIND_SETUP, false, with(setup, {{1090, 1}}), dropped(OLDFMT_BLOCK_BODY, -1, 1088, 4, 1)},
        {"setup 1282-1287", OLDFMT_KIND_SETUP, false, with(setup, {{1287, 1}}), dropped(OLDFMT_BLOCK_BODY, -1, 1282, 6, 1)},
        {"setup 16582-16583", OLDFMT_KIND_SETUP, false, with(setup, {{16583, 1}}),
         dropped(OLDFMT_BLOCK_BODY, -1, 16582, 2, 1)},
        {"setup 17322-17323", OLDFMT_KIND_SETUP, false, with(setup, {{17322, 1}}),
         dropped(OLDFMT_BLOCK_BODY, -1, 17322, 2, 1)},
        {"setup last 900 bytes", OLDFMT_KIND_SETUP, false, with(setup, {{18192, 1}, {19091, 1}}),
         dropped(OLDFMT_BLOCK_BODY, -1, 18192, 900, 2)},
        {"setup flag bits 7 to 0", OLDFMT_KIND_SETUP, false, with(setup, {{316 + 24 + 4, 0x40}, {316 + 24 + 5, 0x81}}),
         Expected{OLDFMT_LOSS_BITS, OLDFMT_RULE_FLAG_LOW_BITS, OLDFMT_BLOCK_FLAG_ENTRY, -1, 2, 344, 2, 2, 0x4081, 0x4000}},
        // Noted as the converter meets them (flags, ranges, pairs, grid), listed in body order.
        {"setup losses in body order", OLDFMT_KIND_SETUP, false,
         with(setup, {{17606, 29}, {14122 + 12, 2}, {14122 + 13, 17}, {16583, 1}, {18192, 1}, {316 + 24 + 4, 0x40},
                      {316 + 24 + 5, 0x81}}),
         {Expected{OLDFMT_LOSS_BITS, OLDFMT_RULE_FLAG_LOW_BITS, OLDFMT_BLOCK_FLAG_ENTRY, -1, 2, 344, 2, 2, 0x4081, 0x4000},
          rule(OLDFMT_RULE_PAIR_ENTRY, OLDFMT_BLOCK_PAIR_ENTRY, -1, 3, 14134, 4, 0x02110000, 0xFFFF00FF),
          dropped(OLDFMT_BLOCK_BODY, -1, 16582, 2, 1),
          rule(OLDFMT_RULE_GRID_CLEAR, OLDFMT_BLOCK_GRID_ENTRY, 7, 7, 17606, 4, 0x1D000000, 0),
          dropped(OLDFMT_BLOCK_BODY, -1, 18192, 900, 1)}},
        {"setup pair entry", OLDFMT_KIND_SETUP, false, with(setup, {{14122 + 12, 2}, {14122 + 13, 17}}),
         rule(OLDFMT_RULE_PAIR_ENTRY, OLDFMT_BLOCK_PAIR_ENTRY, -1, 3, 14134, 4, 0x02110000, 0xFFFF00FF)},
        {"setup grid split", OLDFMT_KIND_SETUP, false,
         with(setup, {{17382, 21}, {17383, 0xAB}, {17384, 5}, {17385, 6}}),
         rule(OLDFMT_RULE_GRID_SPLIT, OLDFMT_BLOCK_GRID_ENTRY, 1, 2, 17382, 4, 0x15AB0506, 0x150A0B00)},
        {"setup grid clear", OLDFMT_KIND_SETUP, false, with(setup, {{17606, 29}}),
         rule(OLDFMT_RULE_GRID_CLEAR, OLDFMT_BLOCK_GRID_ENTRY, 7, 7, 17606, 4, 0x1D000000, 0)},
        {"initstat 18768-18803", OLDFMT_KIND_INITSTAT, false, with(initstat, {{18800, 3}}),
         dropped(OLDFMT_BLOCK_BODY, -1, 18768, 36, 1)},
        {"initstat KeyMemBlock 6 bytes 498-647", OLDFMT_KIND_INITSTAT, false, with(initstat, {{12450, 1}, {12599, 1}}),
         dropped(OLDFMT_BLOCK_KEYMEM, 6, 12450, 150, 2)},
        {"initstat code item 23 limit", OLDFMT_KIND_INITSTAT, false, with(initstat, {{21624, 0x80}}),
         rule(OLDFMT_RULE_CODE_LIMIT, OLDFMT_BLOCK_CODE_ITEM, -1, 23, 21624, 2, 0x8000, 0x1001)},
        {"initstat code item 0 byte 5", OLDFMT_KIND_INITSTAT, false, with(initstat, {{21261, 1}}),
         rule(OLDFMT_RULE_ITEM_BYTE_5, OLDFMT_BLOCK_CODE_ITEM, -1, 0, 21261, 1, 1, 0)},
        {"snapshot EffectMe KeyMemBlock 7", OLDFMT_KIND_SNAPSHOT, false, with(snapshot, {{chain + 8 + 6358 + 149, 1}}),
         in_record(dropped(OLDFMT_BLOCK_KEYMEM, 7, chain + 8 + 6358, 150, 1), 0, 1, OLDFMT_BLOCK_EFFECT_ME)},
        {"snapshot EffectMe CodeBlock 8", OLDFMT_KIND_SNAPSHOT, false, with(snapshot, {{chain + 8 + 8624, 0x70}}),
         in_record(rule(OLDFMT_RULE_CODE_LIMIT, OLDFMT_BLOCK_CODE, 8, -1, chain + 8 + 8624, 2, 0x7000, 0x1001), 0, 1,
                   OLDFMT_BLOCK_EFFECT_ME)},
        {"snapshot record cut to 28 bytes", OLDFMT_KIND_SNAPSHOT, false, with(snapshot, {{chain + 8896 + 8 + 63, 4}}),
         in_record(dropped(OLDFMT_BLOCK_RECORD, -1, chain + 8896 + 8 + 28, 36, 1), 1, 110, OLDFMT_BLOCK_BODY)},
        {"snapshot length field", OLDFMT_KIND_SNAPSHOT, false, with(snapshot, {{chain + 6, 0x12}, {chain + 7, 0x34}}),
         in_record(rule(OLDFMT_RULE_LENGTH_FIELD, OLDFMT_BLOCK_RECORD, -1, -1, chain + 6, 2, 0x1234, 7704), 0, 1,
                   OLDFMT_BLOCK_BODY)},
        {"snapshot bytes after the chain", OLDFMT_KIND_SNAPSHOT, false, with(snapshot, {{snapshot.size() + 2, 9}}),
         dropped(OLDFMT_BLOCK_TRAILING, -1, snapshot.size(), 3, 1)},
        {"user snapshot head bytes 264-569", OLDFMT_KIND_SNAPSHOT, true, with(user, {{585, 1}}),
         dropped(OLDFMT_BLOCK_HEAD, -1, 280, 306, 1)},
        {"user snapshot head byte 263", OLDFMT_KIND_SNAPSHOT, true, with(user, {{279, 0x42}}),
         rule(OLDFMT_RULE_HEAD_LAST_BYTE, OLDFMT_BLOCK_HEAD, -1, -1, 279, 1, 0x42, 0)},
        {"user snapshot EffectMe KeyMemBlock 0", OLDFMT_KIND_SNAPSHOT, true, with(user, {{user_chain + 8 + 1822, 1}}),
         in_record(dropped(OLDFMT_BLOCK_KEYMEM, 0, user_chain + 8 + 1822, 150, 1), 0, 1, OLDFMT_BLOCK_EFFECT_ME)},
    };
    // Keyframe: the base chain at body offsets, a later item's difference
    // in its rebuilt chain (word 456 of the EffectMe body: bytes 1824-1827).
    Expected base = in_record(dropped(OLDFMT_BLOCK_KEYMEM, 0, 416 + 120 + 8 + 1822, 150, 1), 0, 1, OLDFMT_BLOCK_EFFECT_ME);
    // The helpers leave group and item at -1, so keyframe losses get them here. This one is in the
    // base chain, which is stored in the body as it is, hence an offset counted from the body's
    // start: 416 + 120 + 8 + 1822.
    base.group = 0;
    base.item = 0;
    // A later item's chain exists only once its differences are applied to the base, so there is
    // no body position to report. The offset counts from the start of the rebuilt chain, 8 + 1822
    // = 1830, and `in_item_chain` tells the two meanings apart.
    Expected later = in_record(dropped(OLDFMT_BLOCK_KEYMEM, 0, 8 + 1822, 150, 1), 0, 1, OLDFMT_BLOCK_EFFECT_ME);
    later.group = 0;
    later.item = 1;
    later.in_item_chain = true;
    // Data of the base chain is in every item rebuilt from it.
    c.push_back({"keyframe base chain", OLDFMT_KIND_KEYFRAME, false, with(zero_keyframe(), {{416 + 120 + 8 + 1900, 1}}),
                 {base, later}});
    // Word 456 covers bytes 1824 to 1827 of the EffectMe body. Adding 1 to a zero word sets only
    // byte 1827, inside the dropped range 1822 to 1971, so one non-zero byte is expected, and only
    // in item 1 because the base stays zero.
    c.push_back({"keyframe later item", OLDFMT_KIND_KEYFRAME, false, zero_keyframe({{456, 1}}), {later}});
    return c;
}

TEST(Losses, EachLossIsNamedExactly) {
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        const Report r = report_of(c.kind, c.body, c.user);
        ASSERT_EQ(r.status, OLDFMT_STATUS_OK);
        ASSERT_TRUE(r.reported);
        const std::vector<oldfmt_loss> found = holding(r);
        // The library's own count must agree with the flags on the list, or a caller that trusts
        // `holding_data` would see a different result from one that walks the losses.
        EXPECT_EQ(found.size(), r.holding_data);
        if (c.losses.v.empty()) {
            EXPECT_TRUE(found.empty());
            EXPECT_EQ(r.summary, "loses nothing");
            continue;
        }
        EXPECT_NE(r.summary, "loses nothing");
        // Has to stop the test on a mismatch: the loop below indexes the expected list with
        // positions of the found one. The summary is printed because it shows what the report
        // named instead.
        ASSERT_EQ(found.size(), c.losses.v.size()) << r.summary;
        for (std::size_t i = 0; i < found.size(); ++i) {
        const oldfmt_loss& l = found[i];
        const Expected& e = c.losses.v[i];
        EXPECT_EQ(l.type, e.type);
        EXPECT_EQ(l.rule, e.rule);
        EXPECT_EQ(l.block, e.block);
        EXPECT_EQ(l.block_index, e.block_index);
        EXPECT_EQ(l.entry, e.entry);
        EXPECT_EQ(l.offset, e.offset);
        EXPECT_EQ(l.width, e.width);
        EXPECT_EQ(l.parent, e.parent);
        EXPECT_EQ(l.record, e.record);
        EXPECT_EQ(l.record_type, e.record_type);
        EXPECT_EQ(l.group, e.group);
        EXPECT_EQ(l.item, e.item);
        EXPECT_EQ(l.in_item_chain != 0, e.in_item_chain);
        // Which values mean something depends on the type: a rule has the old and new value, a
        // dropped range has its count of non-zero bytes, and a loss of bits has both, so it is
        // checked in the `else` branch here and again below.
        if (e.type == OLDFMT_LOSS_RULE) {
            EXPECT_EQ(l.old_value, e.old_value);
            EXPECT_EQ(l.new_value, e.new_value);
        } else {
            EXPECT_EQ(l.nonzero, e.nonzero);
        }
        if (e.type == OLDFMT_LOSS_BITS) {
            EXPECT_EQ(l.old_value, e.old_value);
            EXPECT_EQ(l.new_value, e.new_value);
        }
        }
    }
}

// Checks the wording as well as the sums, since the summary groups losses across records: three
// dropped bytes in the first block and one in the second give 4 bytes in 2 blocks.
TEST(Losses, SummaryCountsWhatHoldsData) {
    // Two EffectMe blocks with dropped data and two codes above 0x6FFF.
    Bytes b = zero_body(172, 13);
    add_record(b, 2, true, 8888, 8888);
    add_record(b, 14, false, 8888, 8888);
    // The first record's body starts at 172 + 8 = 180, and the second's at 180 + 8888 + 8 = 9076,
    // past the first body and the next header.
    const std::size_t first = 172 + 8, second = first + 8888 + 8;
    b[first + 1822] = b[first + 1823] = b[first + 6500] = 1;  // KeyMemBlocks 0 and 7
    b[second + 1324 + 648 + 500] = 1;  // KeyMemBlock 1
    // Sets the high byte of CodeBlock 0's code in the first record and of CodeBlock 1's in the
    // second, the blocks being 216 bytes apart. Both codes become 0x9000, above the limit.
    b[first + 6896] = b[second + 6896 + 216] = 0x90;
    const Report r = report_of(OLDFMT_KIND_SNAPSHOT, b);
    EXPECT_EQ(r.summary, "drops 4 non-zero bytes in 2 EffectMe blocks; 2 codes above 0x6FFF become 0x1001");
    char line[256];
    const std::vector<oldfmt_loss> found = holding(r);
    ASSERT_FALSE(found.empty());
    oldfmt_loss_text(&found[0], line, sizeof line);
    // The text gives the last byte included: the range starts at 180 + 1822 = 2002 and is 150
    // bytes wide, so it ends at 2151.
    EXPECT_STREQ(line, "record 0 (type 2), EffectMe KeyMemBlock 0: drops bytes 2002 to 2151 (150 bytes, 2 non-zero)");
}

// Two outcomes that both have an empty list and must not be confused. A 984-byte keyss body at
// version 9 is already in the older form, so it is reported as losing nothing; a setup body one
// byte short of 19092 cannot be converted, so `reported` stays false and the summary is empty.
TEST(Losses, CopiesLoseNothingAndRefusedBodiesHaveNoReport) {
    const Report copy = report_of(OLDFMT_KIND_KEYSS, zero_body(984, 9));
    EXPECT_EQ(copy.status, OLDFMT_STATUS_OK);
    EXPECT_TRUE(copy.reported);
    EXPECT_TRUE(copy.list.empty());
    EXPECT_EQ(copy.summary, "loses nothing");
    const Report refused = report_of(OLDFMT_KIND_SETUP, zero_body(19091, 14));
    EXPECT_EQ(refused.status, OLDFMT_STATUS_CANNOT_CONVERT);
    EXPECT_FALSE(refused.reported);
    EXPECT_TRUE(refused.list.empty());
    EXPECT_EQ(refused.summary, "");
}

// ---- Complete ---------------------------------------------------------------

// A generated body and the newer bytes whose value the conversion sets
// whatever they hold (version bytes): flipping them changes nothing.
struct Generated {
    // `set_bytes` holds positions in the newer body. They need listing because the report does not
    // name them as losses, yet a flip there leaves the output unchanged, which the test would
    // otherwise take for an unreported loss.
    const char* name;
    oldfmt_kind kind;
    bool user;
    Bytes body;
    std::set<std::size_t> set_bytes;
};

Bytes random_bytes(std::size_t n, std::mt19937& rng) {
    Bytes b(n);
    for (auto& x : b) x = static_cast<std::uint8_t>(rng());
    return b;
}

// Appends a record chain of the given types with random bodies and lengths;
// notes the bytes that the chain conversion sets.
void add_random_chain(Bytes& b, const std::vector<std::uint8_t>& types, std::mt19937& rng, std::set<std::size_t>& set,
                      bool lengths_of_types = false) {
    // The body size follows from the record type and not from the length field, which is normally
    // random here. The conversion must therefore find the next record by type as well, or these
    // chains would be refused or misread. The body is drawn before the length and version, so
    // reordering the calls changes the generated data.
    for (std::size_t i = 0; i < types.size(); ++i) {
        const std::uint8_t t = types[i];
        const std::size_t size = t <= 16 ? 8888 : t <= 101 ? 24 : t <= 103 ? 144 : t <= 105 ? 384 : t <= 109 ? 140 : 64;
        const std::size_t at = b.size();
        const Bytes body = random_bytes(size, rng);
        add_record(b, t, i + 1 < types.size(), lengths_of_types ? static_cast<std::uint16_t>(size)
                                                                : static_cast<std::uint16_t>(rng()), 0);
        b.insert(b.end(), body.begin(), body.end());
        // Replaces the 13 written by `add_record` with a random value, so the test also covers
        // record versions that the conversion overwrites without keeping.
        b[at + 3] = static_cast<std::uint8_t>(rng());
        set.insert(at + 3);
        // Only KeyMemBlocks 0 to 3 are listed. Listing a byte that the conversion really copies
        // would hide a loss there, so this set should hold no more than the bytes it sets.
        if (size == 8888) {  // the EffectMeBlock's version byte and that of its KeyMemBlocks 0 to 3
            set.insert(at + 8 + 3);
            for (std::size_t k = 0; k < 4; ++k) set.insert(at + 8 + 1324 + 648 * k + 3);
        }
        if (size == 64) set.insert(at + 8 + 3);
    }
}

// The seed is fixed, so a failing byte position comes back on the next run. The bodies share one
// generator and are drawn in turn: adding one in the middle changes the contents of those after
// it.
std::vector<Generated> generated() {
    std::mt19937 rng(20261217);
    std::vector<Generated> g;
    {
        Generated k{"keymem", OLDFMT_KIND_KEYMEM, false, random_bytes(347328, rng), {}};
        for (std::size_t i = 0; i < 536; ++i) k.set_bytes.insert(648 * i + 3);
        g.push_back(k);
    }
    // The same bytes that the expected keyss and dmess outputs set to a fixed version. Byte 5 of
    // the code item is also overwritten, but the report names it under a rule, so it does not
    // belong in this set.
    g.push_back({"keyss", OLDFMT_KIND_KEYSS, false, random_bytes(1132, rng), {3, 43, 47}});
    g.push_back({"dmess", OLDFMT_KIND_DMESS, false, random_bytes(444, rng), {3, 43}});
    {
        // Version bytes at their newer offsets, and each flag entry's byte 3.
        Generated s{"setup", OLDFMT_KIND_SETUP, false, random_bytes(19092, rng),
                    {3, 7, 315, 2043 - 960, 2051 - 956, 2059 - 956, 15851 - 952, 18291 - 952}};
        // Positions are written as an offset minus the shift between the two layouts, giving the
        // newer one: for k = 0, 15399 - 952 = 14447.
        for (std::size_t k = 0; k < 8; ++k) s.set_bytes.insert(15399 + 36 * k - 952);
        s.set_bytes.insert(15687 - 952);
        for (std::size_t i = 0; i < 48; ++i) s.set_bytes.insert(316 + 12 * i + 3);
        g.push_back(s);
    }
    {
        Generated s{"initstat", OLDFMT_KIND_INITSTAT, false, random_bytes(27164, rng),
                    {3, 2123, 8055, 16347 + 2368, 16351 + 2368, 16367 + 2368, 16403 + 2404, 16407 + 2404, 18827 + 2404}};
        // Four groups of 4 + 4 * 648 = 2596 bytes, each with a version byte of its own and one in
        // each of its four KeyMemBlocks. Group 1, block 2 starts at 8056 + 2596 + 4 + 1296 =
        // 11952, the KeyMemBlock 6 of the loss table.
        for (std::size_t grp = 0; grp < 4; ++grp) {
            s.set_bytes.insert(8056 + 2596 * grp + 3);
            for (std::size_t j = 0; j < 4; ++j) s.set_bytes.insert(8056 + 2596 * grp + 4 + 648 * j + 3);
        }
        g.push_back(s);
    }
    for (const bool user : {false, true}) {
        Generated s{user ? "user snapshot" : "snapshot", OLDFMT_KIND_SNAPSHOT, user,
                    random_bytes(user ? 590 : 172, rng), {3, 19}};
        s.body[3] = 13;
        add_random_chain(s.body, {1, 46, 110, 102, 16, 117, 104, 109}, rng, s.set_bytes);
        g.push_back(s);
    }
    {
        // Groups of one item of kind 2 and 3 (a base chain each), and plain items.
        Generated k{"keyframe", OLDFMT_KIND_KEYFRAME, false, random_bytes(416, rng), {3}};
        // Empties the 18 entries first, because the random bytes would otherwise describe groups
        // that the body does not contain. The loop after it fills in three.
        for (std::size_t e = 0; e < 18; ++e) k.body[160 + 12 * e + 1] = 0xFF;
        const std::uint8_t kinds[] = {2, 1, 3};
        const std::uint16_t counts[] = {1, 3, 1};
        for (std::size_t e = 0; e < 3; ++e) {
            k.body[160 + 12 * e] = static_cast<std::uint8_t>(e);
            k.body[160 + 12 * e + 1] = kinds[e];
            put16(k.body, 14 + 2 * e, counts[e]);
        }
        // Items follow in entry order: a 120-byte head and chain for kind 2, 3 * 6 = 18 plain
        // bytes for kind 1, and a 188-byte head and chain for kind 3. The groups with chains have
        // one item, so no difference chain arises and every loss has an offset in the body.
        for (std::size_t e = 0; e < 3; ++e) {
            const Bytes head = random_bytes(kinds[e] == 1 ? 6 * counts[e] : kinds[e] == 2 ? 120 : 188, rng);
            k.body.insert(k.body.end(), head.begin(), head.end());
            if (kinds[e] == 2) add_random_chain(k.body, {13, 110, 46}, rng, k.set_bytes);
            if (kinds[e] == 3) add_random_chain(k.body, {106, 4}, rng, k.set_bytes);
        }
        k.body[3] = 13;
        g.push_back(k);
    }
    for (Generated& x : g) {
        // Indexed by the kind's enum value, so the array must follow the order of `oldfmt_kind`.
        // It puts the source version over the random byte 3, which decides whether a body is
        // converted at all.
        const std::uint8_t source[] = {13, 13, 14, 13, 13, 9, 5, 0, 0};
        x.body[3] = source[x.kind];
    }
    return g;
}

// The values of the rules a report names, where they are: what a flip of a
// byte that a rule reads changes even where the output stays the same.
std::vector<std::tuple<std::uint64_t, int, std::uint32_t>> rule_values(const Report& r) {
    // Position, rule and old value together, so two reports compare equal only if the same rules
    // met the same values at the same places. The new value is left out: it shows in the output,
    // which is compared separately.
    std::vector<std::tuple<std::uint64_t, int, std::uint32_t>> out;
    for (const oldfmt_loss& l : r.list)
        if (l.type != OLDFMT_LOSS_DROPPED) out.emplace_back(l.offset, l.rule, l.old_value);
    return out;
}

// Flips one byte at a time and converts again. A dropped byte must never change the output; any
// other byte must change the output or a rule's recorded value, unless it is in `set_bytes`.
TEST(Losses, ReportIsComplete) {
    for (const Generated& g : generated()) {
        SCOPED_TRACE(g.name);
        const Report report = report_of(g.kind, g.body, g.user);
        ASSERT_EQ(report.status, OLDFMT_STATUS_OK);
        const std::optional<Bytes> out = converted(g.kind, g.body, g.user);
        ASSERT_TRUE(out);
        std::vector<bool> is_dropped(g.body.size(), false), is_named(g.body.size(), false);
        for (const oldfmt_loss& l : report.list) {
            // Offsets into a rebuilt chain would mark the wrong bytes below, and a range past the
            // end would write outside the two maps, so both are ruled out before indexing.
            ASSERT_FALSE(l.in_item_chain);
            ASSERT_LE(l.offset + l.width, g.body.size());
            for (std::uint64_t i = l.offset; i < l.offset + l.width; ++i) {
                is_named[i] = true;
                if (l.type == OLDFMT_LOSS_DROPPED) is_dropped[i] = true;
            }
        }
        const auto rules = rule_values(report);
        // Every byte of the smaller bodies; of the keymem body, its first and
        // last blocks whole and a sample between.
        std::vector<std::size_t> positions;
        // The keymem body has 347328 bytes and each position costs a full conversion, hence the
        // sample. The step of 61 shares no factor with the block size of 648, so the sampled
        // positions move through every offset within a block instead of hitting the same few.
        for (std::size_t i = 0; i < g.body.size(); ++i)
            if (g.body.size() < 100000 || i < 2000 || i >= g.body.size() - 2000 || i % 61 == 0) positions.push_back(i);
        int failures = 0;
        Bytes flipped = g.body;
        for (const std::size_t i : positions) {
            flipped[i] ^= 0xFF;
            const std::optional<Bytes> now = converted(g.kind, flipped, g.user);
            const bool changed = now != out;
            if (is_dropped[i] && changed) {
                ADD_FAILURE() << "byte " << i << " is reported dropped, and flipping it changes the output";
                ++failures;
            } else if (!is_dropped[i] && !changed && g.set_bytes.count(i) == 0) {
                // A byte that a rule reads may leave the output as it is, but
                // then the rule's value changes.
                if (rule_values(report_of(g.kind, flipped, g.user)) == rules) {
                    ADD_FAILURE() << "byte " << i << (is_named[i] ? " is named by a rule" : " is not named")
                                  << ", and flipping it changes neither the output nor a rule's value";
                    ++failures;
                }
            }
            // Puts the byte back before the next round, so that exactly one byte differs from the
            // generated body each time.
            flipped[i] = g.body[i];
            // A wrong range would fail at hundreds of positions, so a body is given up after six
            // failures; the next body starts again from zero.
            if (failures > 5) break;
        }
    }
}

// oldfmt_convert with OLDFMT_CONVERT_LOSSLESS converts a file whose
// conversion loses nothing, refuses one that loses data with its report, and
// copies what it copies.
TEST(Losses, LosslessRefusesOnlyWhatLosesData) {
    oldfmt::test::TempDir dir;
    const auto& tool = oldfmt::tool_profile(OLDFMT_KIND_DMESS);
    struct {
        Bytes body;
        oldfmt_status status;
        const char* summary;
    } const rows[] = {
        {zero_body(444, 9), OLDFMT_STATUS_OK, "loses nothing"},
        {with(zero_body(444, 9), {{400, 1}}), OLDFMT_STATUS_LOSSY, "drops 1 non-zero byte in 1 newer-only range"},
        // A rule's loss alone is a loss too.
        {with(zero_body(444, 9), {{44, 0x7F}, {45, 0x01}}), OLDFMT_STATUS_LOSSY, "1 code above 0x6FFF becomes 0x1001"},
        {with(zero_body(360, 7), {{100, 1}}), OLDFMT_STATUS_OK, "loses nothing"},
    };
    // Each row goes through three entry points, conversion, loss report and JSON report, with the
    // same file and options, so that they cannot disagree on whether the file loses data. Byte 400
    // lies in the dropped tail 360 to 443, and the last row is already at the older version and is
    // copied.
    for (const auto& row : rows) {
        oldfmt::test::write_data_file(dir / "f.bin", tool, row.body);
        const Bytes file = oldfmt::test::read_bytes(dir / "f.bin");
        const oldfmt_convert_options options{sizeof options, "5.49", OLDFMT_KIND_AUTO, OLDFMT_CONVERT_LOSSLESS};
        oldfmt_conversion c{};
        c.struct_size = sizeof c;
        EXPECT_EQ(oldfmt_convert(file.data(), file.size(), &options, &c), row.status);
        // A refusal for loss hands back no bytes, so a caller cannot take a lossy result for a
        // lossless one by overlooking the status.
        EXPECT_EQ(c.output == nullptr, row.status != OLDFMT_STATUS_OK);
        oldfmt_free(c.output);
        oldfmt_losses l{};
        l.struct_size = sizeof l;
        EXPECT_EQ(oldfmt_convert_losses(file.data(), file.size(), &options, nullptr, &l), row.status);
        char summary[256];
        oldfmt_losses_summary(&l, summary, sizeof summary);
        EXPECT_STREQ(summary, row.summary);
        oldfmt_free(l.losses);
        // The report offers to convert a refused one without the option.
        oldfmt_report* report = nullptr;
        // Making the report succeeds even where the conversion is refused: the refusal is part of
        // what it describes, so the expected status here is OK for all rows.
        ASSERT_EQ(oldfmt_report_new(OLDFMT_OPERATION_CONVERT, file.data(), file.size(), &options, &report), OLDFMT_STATUS_OK);
        const std::string json = oldfmt_report_json(report, nullptr);
        EXPECT_NE(json.find(row.status == OLDFMT_STATUS_LOSSY ? "\"accept_loss\":true" : "\"accept_loss\":false"),
                  std::string::npos) << json;
        oldfmt_report_free(report);
    }
}

}  // namespace
