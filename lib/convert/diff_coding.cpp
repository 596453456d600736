#include "convert/diff_coding.h"

#include <algorithm>

#include "common/bytes.h"
#include "common/checked.h"
#include "common/span_reader.h"
#include "convert/record_chain.h"

namespace oldfmt {
namespace {

// DiffRecord head fields.
constexpr std::uint8_t kMarker[] = {0x00, 0x07, 0x13, 0x09};
constexpr std::size_t kCountAt = 4;
constexpr std::size_t kDiffTypeAt = 6;
constexpr std::size_t kDiffFlagAt = 7;

// Words compared at once by the encoder before it looks at single words.
constexpr std::size_t kStretchWords = 64;

// Size of the record at `at` of `chain`, header included, or 0 when the
// record does not lie wholly inside `chain`.
std::size_t record_size(std::span<const std::uint8_t> chain, std::size_t at) {
    if (!fits(chain.size(), at, kRecordHeaderSize)) return 0;
    const std::size_t size = kRecordHeaderSize + load_be16(chain, at + kRecordLengthAt);
    return fits(chain.size(), at, size) ? size : 0;
}

// What the decoding walk does to the destination for each record.
enum class Rebuild {
    copy_and_add,  // copy the base record, then add the entries' deltas
    add,           // the destination holds the base chain already: add the deltas
    restore,       // set the words the entries name back to the base record's
};

// The walk of diff2data over the base chain and the difference chain, with its
// checks and results; `how` says what it writes.
int decode(std::span<const std::uint8_t> base, std::span<std::uint8_t> destination,
           std::span<const std::uint8_t> buffer, std::int32_t* position, Rebuild how) {
    if (*position < 0) return -1;
    std::size_t at = 0;  // the current record, in base and in destination
    auto pos = static_cast<std::size_t>(*position);
    for (;;) {
        const std::size_t size = record_size(base, at);
        if (size == 0 || !fits(destination.size(), at, size)) return -1;
        if (!fits(buffer.size(), pos, kDiffRecordHeadSize)) return -1;
        const std::size_t count = load_be16(buffer, pos + kCountAt);
        std::size_t entries_size = 0, diff_size = 0;
        if (!checked_mul(kDiffEntrySize, count, entries_size) ||
            !checked_add(kDiffRecordHeadSize, entries_size, diff_size) || !fits(buffer.size(), pos, diff_size))
            return -1;

        const auto base_body = base.subspan(at + kRecordHeaderSize, size - kRecordHeaderSize);
        const auto record = destination.subspan(at, size);
        if (how == Rebuild::copy_and_add)
            std::copy_n(base.begin() + static_cast<std::ptrdiff_t>(at), size, record.begin());
        const auto body = record.subspan(kRecordHeaderSize);
        for (std::size_t e = pos + kDiffRecordHeadSize; e < pos + diff_size; e += kDiffEntrySize) {
            const std::size_t word = load_be16(buffer, e);
            if (word >= body.size() / 4) return -1;
            if (how == Rebuild::restore)
                std::copy_n(base_body.begin() + static_cast<std::ptrdiff_t>(4 * word), 4,
                            body.begin() + static_cast<std::ptrdiff_t>(4 * word));
            else
                store_be32(body, 4 * word, load_be32(body, 4 * word) + load_be32(buffer, e + 2));
        }

        const bool base_goes_on = base[at + kRecordContinueAt] != 0;
        const bool diff_goes_on = buffer[pos + kDiffFlagAt] != 0;
        at += size;
        pos += diff_size;
        if (!base_goes_on || !diff_goes_on) {
            *position = static_cast<std::int32_t>(pos);
            return base_goes_on == diff_goes_on ? 0 : kDiffChainsDiffer;
        }
    }
}

}  // namespace

int diff2data(std::span<const std::uint8_t> base, std::span<std::uint8_t> destination,
              std::span<const std::uint8_t> buffer, std::int32_t* position) {
    return decode(base, destination, buffer, position, Rebuild::copy_and_add);
}

int diff2data_onto_base(std::span<const std::uint8_t> base, std::span<std::uint8_t> destination,
                        std::span<const std::uint8_t> buffer, std::int32_t* position) {
    return decode(base, destination, buffer, position, Rebuild::add);
}

int undo_diff2data(std::span<const std::uint8_t> base, std::span<std::uint8_t> destination,
                   std::span<const std::uint8_t> buffer, std::int32_t position) {
    return decode(base, destination, buffer, &position, Rebuild::restore);
}

int data2diff(std::span<const std::uint8_t> base, std::span<const std::uint8_t> chain,
              std::span<std::uint8_t> buffer, std::int32_t* position) {
    if (*position < 0) return -1;
    std::size_t at = 0;  // the current record, in base and in chain
    auto pos = static_cast<std::size_t>(*position);
    for (;;) {
        const std::size_t size = record_size(base, at);
        if (size == 0 || !fits(chain.size(), at, size)) return -1;
        if (!fits(buffer.size(), pos, kDiffRecordHeadSize)) return -1;

        std::size_t end = pos + kDiffRecordHeadSize;
        std::uint16_t count = 0;
        // An item differs from its base in a few words: stretches of words
        // that are all equal are skipped whole, and only the words of the
        // other stretches are compared one by one and read as numbers.
        const std::size_t words = (size - kRecordHeaderSize) / 4;
        for (std::size_t first = 0; first < words; first += kStretchWords) {
            const std::size_t last = std::min(words, first + kStretchWords);
            const std::size_t from = at + kRecordHeaderSize + 4 * first;
            const std::size_t width = 4 * (last - first);
            const auto stretch = base.subspan(from, width);
            if (std::equal(stretch.begin(), stretch.end(), chain.subspan(from, width).begin())) continue;
            for (std::size_t k = first; k < last; ++k) {
                const std::size_t offset = at + kRecordHeaderSize + 4 * k;
                const std::uint32_t was = load_be32(base, offset);
                const std::uint32_t now = load_be32(chain, offset);
                if (was == now) continue;
                if (!fits(buffer.size(), end, kDiffEntrySize)) return -1;
                store_be16(buffer, end, static_cast<std::uint16_t>(k));
                store_be32(buffer, end + 2, now - was);
                end += kDiffEntrySize;
                ++count;
            }
        }
        std::copy(std::begin(kMarker), std::end(kMarker), buffer.begin() + static_cast<std::ptrdiff_t>(pos));
        store_be16(buffer, pos + kCountAt, count);
        buffer[pos + kDiffTypeAt] = base[at + kRecordTypeAt];
        buffer[pos + kDiffFlagAt] = base[at + kRecordContinueAt];

        const bool goes_on = base[at + kRecordContinueAt] != 0;
        at += size;
        pos = end;
        if (!goes_on) {
            *position = static_cast<std::int32_t>(pos);
            return 0;
        }
    }
}

}  // namespace oldfmt
