#include "convert/keyframe.h"

#include <algorithm>

#include "common/buffer.h"
#include "common/bytes.h"
#include "common/checked.h"
#include "common/span_reader.h"
#include "convert/converter.h"
#include "convert/diff_coding.h"
#include "convert/record_chain.h"

namespace oldfmt {
namespace {

using namespace keyframe_layout;

constexpr std::uint8_t kOlderVersion = 9;

// The input and output positions, walked front to back together. Neither
// ever passes the end of its buffer.
struct Walk {
    Cursor<const std::uint8_t> in;
    Cursor<std::uint8_t> out;

    // Copies `width` bytes unchanged; false when they do not fit either buffer.
    bool copy(std::size_t width) {
        std::span<const std::uint8_t> from;
        std::span<std::uint8_t> to;
        if (!in.has(width) || !out.has(width)) return false;
        in.take(width, from);
        out.take(width, to);
        std::copy(from.begin(), from.end(), to.begin());
        return true;
    }
};

// Later items are rebuilt by the record length fields, while the scratch
// buffers and the chain conversion go by the sizes of the record types: the
// two must agree in every record of the base chain. `chain` is a whole chain
// that the chain conversion has taken, so every type is known.
bool lengths_match_types(std::span<const std::uint8_t> chain) {
    for (std::size_t at = 0;;) {
        const std::size_t size = record_body_size_13(chain[at + kRecordTypeAt]);
        if (load_be16(chain, at + kRecordLengthAt) != size) return false;
        if (chain[at + kRecordContinueAt] == 0) return true;
        at += kRecordHeaderSize + size;
    }
}

// A group of items of kind 2 or 3: the first item's chain is the base chain,
// every later item holds a difference chain against it. Returns 0, -1 when the
// group cannot be converted, or kConverterOutOfMemory.
int convert_chain_group(Walk& w, std::size_t items, std::size_t head_size, LossSink* sink) {
    if (!w.copy(head_size)) return -1;
    std::int32_t consumed = 0;
    std::int32_t produced = 0;
    if (sink) sink->item = 0;
    if (motidashi_13_9(w.in.rest(), &consumed, w.out.rest(), &produced, sink) != 0) return -1;
    // The chain conversion stayed inside both buffers.
    std::span<const std::uint8_t> base13;
    std::span<std::uint8_t> converted;
    if (!w.in.take(static_cast<std::size_t>(consumed), base13) || !w.out.take(static_cast<std::size_t>(produced), converted))
        return -1;
    const std::span<const std::uint8_t> base9 = converted;
    if (items == 1) return 0;
    if (!lengths_match_types(base13)) return -1;

    // A holds a later item's rebuilt version-13 chain, B its version-9 chain.
    // A starts as a copy of the base chain; each item's deltas are added onto
    // it and taken back before the next item's.
    Buffer a, b;
    if (!a.allocate(base13.size()) || !b.allocate(base9.size())) return kConverterOutOfMemory;
    std::copy(base13.begin(), base13.end(), a.bytes().begin());
    // Bytes the chain conversion leaves unwritten hold the work buffer's fill
    // in the base chain too, so they compare equal. Every rebuilt chain has the
    // base chain's record headers, so the conversion writes the same bytes of
    // B for every item and the others keep this fill.
    std::fill(b.bytes().begin(), b.bytes().end(), kFill);
    std::int32_t previous = -1;  // the difference chain whose deltas A holds; -1: none
    for (std::size_t j = 1; j < items; ++j) {
        if (!w.copy(head_size)) return -1;
        if (previous >= 0 && undo_diff2data(base13, a.bytes(), w.in.bytes(), previous) != 0) return -1;
        previous = static_cast<std::int32_t>(w.in.position());
        auto position = previous;
        if (diff2data_onto_base(base13, a.bytes(), w.in.bytes(), &position) != 0) return -1;
        if (!w.in.seek(static_cast<std::size_t>(position))) return -1;
        int converted_item;
        if (sink) {
            // A later item's losses lie in its rebuilt chain.
            const std::uint8_t* body_origin = sink->origin();
            sink->item = static_cast<std::int32_t>(j);
            sink->set_origin(a.data.get(), true);
            converted_item = motidashi_13_9(a.bytes(), nullptr, b.bytes(), nullptr, sink);
            sink->set_origin(body_origin, false);
        } else {
            converted_item = motidashi_13_9(a.bytes(), nullptr, b.bytes(), nullptr);
        }
        if (converted_item != 0) return -1;
        position = static_cast<std::int32_t>(w.out.position());
        if (data2diff(base9, b.bytes(), w.out.bytes(), &position) != 0) return -1;
        if (!w.out.seek(static_cast<std::size_t>(position))) return -1;
    }
    return 0;
}

}  // namespace

int keyframe_13_9(std::span<const std::uint8_t> body, std::span<std::uint8_t> work, LossSink* sink) {
    const LossContext context(sink);
    Walk w{Cursor(body), Cursor(work)};
    if (!w.copy(kHeadSize)) return -1;
    work[3] = kOlderVersion;

    for (std::size_t e = 0; e < kGroupEntries; ++e) {
        const std::size_t entry = kGroupTableAt + kGroupEntrySize * e;
        const std::uint8_t count_index = body[entry];
        const std::uint8_t kind = body[entry + 1];
        // An entry is in use only with a valid count index, a kind other than
        // empty and a nonzero count, tested in this order.
        if (count_index >= kCountTableSize || kind == kEmptyKind) continue;
        const std::size_t items = load_be16(body, kCountTableAt + 2 * count_index);
        if (items == 0) continue;
        switch (kind) {
            case 1:
                if (std::size_t width = 0; !checked_mul(items, kPlainItemSize, width) || !w.copy(width)) return -1;
                break;
            case 2:
            case 3:
                if (sink) sink->group = static_cast<std::int32_t>(e);
                if (const int r = convert_chain_group(w, items, item_head_size(kind), sink); r != 0) return r;
                break;
            default:
                return -1;
        }
    }
    if (sink) sink->group = sink->item = -1;
    note_trailing(sink, body, w.in.position());
    return static_cast<int>(w.out.position());
}

}  // namespace oldfmt
