#include "convert/probe.h"

#include "common/bytes.h"
#include "convert/diff_coding.h"
#include "convert/dmess.h"
#include "convert/initstat.h"
#include "convert/keyframe.h"
#include "convert/keymem.h"
#include "convert/keyss.h"
#include "convert/record_chain.h"
#include "convert/setup.h"
#include "convert/snapshot.h"

namespace oldfmt {
namespace {

bool has_size(std::span<const std::uint8_t> body, Layout layout, std::size_t newer, std::size_t older) {
    return body.size() == (layout == Layout::newer ? newer : older);
}

using RecordSize = std::size_t (*)(std::uint8_t type);

RecordSize record_size(Layout layout) {
    return layout == Layout::newer ? record_body_size_13 : record_body_size_9;
}

// RecordHeader bytes: type, continuation flag, body length.
constexpr std::size_t kTypeAt = 4, kContinueAt = 5, kLengthAt = 6;
// DiffRecord head bytes: entry count, continuation flag.
constexpr std::size_t kDiffCountAt = 4, kDiffContinueAt = 7;

// A record chain that walk_chain() has accepted: where it starts and how many
// records it holds. Its records are read again from the body where needed, so
// that probing allocates nothing.
struct Chain {
    std::size_t at = 0;
    std::size_t records = 0;
};

// Walks one record chain from body[at]: every type known, every body inside
// `body`. On success `at` is just past the chain and `chain` describes it.
bool walk_chain(std::span<const std::uint8_t> body, std::size_t& at, RecordSize size_of, Chain& chain) {
    chain = {at, 0};
    for (;;) {
        if (body.size() - at < kRecordHeaderSize) return false;
        const std::size_t size = size_of(body[at + kTypeAt]);
        if (size == 0 || body.size() - at - kRecordHeaderSize < size) return false;
        ++chain.records;
        const bool last = body[at + kContinueAt] == 0;
        at += kRecordHeaderSize + size;
        if (last) return true;
    }
}

// Steps through the records of a chain that walk_chain() accepted.
class ChainCursor {
public:
    ChainCursor(std::span<const std::uint8_t> body, const Chain& chain, RecordSize size_of)
        : body_(body), at_(chain.at), size_of_(size_of) {}
    std::size_t body_size() const { return size_of_(body_[at_ + kTypeAt]); }  // by the record's type
    std::uint16_t length() const { return load_be16(body_, at_ + kLengthAt); }  // the header's field
    void next() { at_ += kRecordHeaderSize + body_size(); }

private:
    std::span<const std::uint8_t> body_;
    std::size_t at_;
    RecordSize size_of_;
};

// Whether every record's length field equals its type's body size.
bool lengths_match_types(std::span<const std::uint8_t> body, const Chain& chain, RecordSize size_of) {
    ChainCursor record(body, chain, size_of);
    for (std::size_t i = 0; i < chain.records; ++i, record.next())
        if (record.length() != record.body_size()) return false;
    return true;
}

// One difference chain at body[at] against a base chain: one DiffRecord per
// base record, the last one (and only it) ending the chain, every word index
// inside its record.
bool walk_difference_chain(std::span<const std::uint8_t> body, std::size_t& at, const Chain& base,
                           RecordSize size_of) {
    ChainCursor record(body, base, size_of);
    for (std::size_t i = 0; i < base.records; ++i, record.next()) {
        if (body.size() - at < kDiffRecordHeadSize) return false;
        const std::size_t entries = load_be16(body, at + kDiffCountAt);
        const bool ends = body[at + kDiffContinueAt] == 0;
        if (ends != (i + 1 == base.records)) return false;
        at += kDiffRecordHeadSize;
        if ((body.size() - at) / kDiffEntrySize < entries) return false;
        const std::size_t words = record.length() / 4;
        for (std::size_t e = 0; e < entries; ++e, at += kDiffEntrySize)
            if (load_be16(body, at) >= words) return false;
    }
    return true;
}

}  // namespace

bool probe_initstat(std::span<const std::uint8_t> body, Layout layout, bool) {
    return has_size(body, layout, kInitstatNewerSize, kInitstatOlderSize);
}

bool probe_setup(std::span<const std::uint8_t> body, Layout layout, bool) {
    return has_size(body, layout, kSetupNewerSize, kSetupOlderSize);
}

bool probe_keyss(std::span<const std::uint8_t> body, Layout layout, bool) {
    return has_size(body, layout, kKeyssNewerSize, kKeyssOlderSize);
}

bool probe_keymem(std::span<const std::uint8_t> body, Layout layout, bool) {
    return has_size(body, layout, kKeymemNewerSize, kKeymemOlderSize);
}

bool probe_dmess(std::span<const std::uint8_t> body, Layout layout, bool) {
    return has_size(body, layout, kDmessNewerSize, kDmessOlderSize) ||
           (layout == Layout::newer && body.size() == kDmessBytesRead);
}

bool probe_snapshot(std::span<const std::uint8_t> body, Layout layout, bool is_user) {
    const std::size_t head = !is_user ? kSnapshotHeadSize
                             : layout == Layout::newer ? kSnapshotUserHeadNewerSize
                                                       : kSnapshotUserHeadOlderSize;
    std::size_t at = head;
    Chain chain;
    return body.size() > head && walk_chain(body, at, record_size(layout), chain) && at == body.size();
}

bool probe_keyframe(std::span<const std::uint8_t> body, Layout layout, bool) {
    using namespace keyframe_layout;
    if (body.size() < kHeadSize) return false;
    std::size_t at = kHeadSize;
    const RecordSize size_of = record_size(layout);
    Chain base;
    for (std::size_t e = 0; e < kGroupEntries; ++e) {
        const std::size_t entry = kGroupTableAt + kGroupEntrySize * e;
        const std::uint8_t count_index = body[entry];
        const std::uint8_t kind = body[entry + 1];
        // The converter's order of tests for an entry in use.
        if (count_index >= kCountTableSize || kind == kEmptyKind) continue;
        const std::size_t items = load_be16(body, kCountTableAt + 2 * count_index);
        if (items == 0) continue;
        if (kind == 1) {
            if ((body.size() - at) / kPlainItemSize < items) return false;
            at += items * kPlainItemSize;
            continue;
        }
        if (kind != 2 && kind != 3) return false;
        const std::size_t head = item_head_size(kind);
        for (std::size_t j = 0; j < items; ++j) {
            if (body.size() - at < head) return false;
            at += head;
            if (j == 0) {
                if (!walk_chain(body, at, size_of, base)) return false;
                // Later items are rebuilt by the length fields: they must
                // agree with the types' sizes.
                if (items > 1 && !lengths_match_types(body, base, size_of)) return false;
            } else if (!walk_difference_chain(body, at, base, size_of)) {
                return false;
            }
        }
    }
    return at == body.size();
}

}  // namespace oldfmt
