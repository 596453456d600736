// Keyframe files at version 13: groups of every item kind, entries that are
// skipped, and chain groups whose later items carry difference chains against
// the group's first item, with deltas that wrap and differences in bytes that
// the conversion to version 9 drops or rewrites.
#include <array>

#include "common/bytes.h"
#include "convert/diff_coding.h"
#include "sample/samples.h"

namespace oldfmt::sample {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Record types with their body sizes at version 13.
struct RecordKind {
    std::uint8_t type;
    std::size_t size;
};
constexpr RecordKind kEffectKinds[] = {{0x01, 8888}, {0x04, 8888}, {0x0D, 8888}, {0x10, 8888}};
constexpr RecordKind kSmallKinds[] = {{0x2E, 24},  {0x47, 24},  {0x65, 24},  {0x66, 144}, {0x67, 144},
                                      {0x68, 384}, {0x69, 384}, {0x6A, 140}, {0x6D, 140}, {0x6E, 64},
                                      {0x72, 64},  {0x75, 64}};

struct Group {
    std::uint8_t count_index;  // 0 to 8 selects a count; anything else: empty entry
    std::uint8_t kind;         // 1, 2, 3, or 0xFF for an empty entry
    std::size_t records = 0;   // records per chain (kinds 2 and 3)
    bool effects = false;      // whether the chain starts with an effect record
};

void append(Bytes& out, const Bytes& bytes) { out.insert(out.end(), bytes.begin(), bytes.end()); }

Bytes random_bytes(Random& r, std::size_t size) {
    Bytes out(size);
    r.fill(out);
    return out;
}

Bytes random_chain(Random& r, const Group& g) {
    Bytes chain;
    for (std::size_t i = 0; i < g.records; ++i) {
        const RecordKind kind = g.effects && i == 0 ? kEffectKinds[r.next() % std::size(kEffectKinds)]
                                                    : kSmallKinds[r.next() % std::size(kSmallKinds)];
        const bool last = i + 1 == g.records;
        Bytes header = {r.byte(), r.byte(), r.byte(), 13, kind.type,
                        static_cast<std::uint8_t>(last ? 0 : r.byte() | 1), 0, 0};
        store_be16(header, 6, static_cast<std::uint16_t>(kind.size));
        append(chain, header);
        append(chain, random_bytes(r, kind.size));
    }
    return chain;
}

// A later item's chain: the base chain with a few words changed by random
// deltas (about half of them wrap), and in some records bytes that the
// conversion drops or rewrites, which no longer differ after it.
Bytes vary(Random& r, const Bytes& base) {
    Bytes item = base;
    if (r.next() % 4 == 0) return item;  // an item equal to the first
    for (std::size_t at = 0; at < item.size();) {
        const std::size_t length = load_be16(item, at + 6);
        const auto body = std::span(item).subspan(at + 8, length);
        for (std::uint32_t n = r.next() % 4; n > 0; --n) {
            const std::size_t k = 4 * (r.next() % (length / 4));
            store_be32(body, k, load_be32(body, k) + r.next());
        }
        if (length == 64) {
            body[3] ^= 0x5A;                          // set to 1
            body[28 + r.next() % 36] ^= 0x5A;         // dropped
        } else if (length == 8888) {
            body[1324 + 3] ^= 0x5A;                   // first KeyMemBlock's version, set to 3
            body[1324 + 498 + r.next() % 150] ^= 0x5A; // not written, or dropped
            body[6896 + 5] ^= 0x5A;                   // first CodeBlock's byte 5, set to 0
            if (load_be16(body, 6896) > 0x6FFF) store_be16(body, 6896, 0x7000 | (r.next() & 0x0FFF));
        }
        at += 8 + length;
    }
    return item;
}

Bytes difference_chain(const Bytes& base, const Bytes& item) {
    Bytes diff(2 * base.size());  // room for an entry per word
    std::int32_t position = 0;
    data2diff(base, item, diff, &position);
    diff.resize(static_cast<std::size_t>(position));
    return diff;
}

Bytes keyframe_body(const std::array<std::uint16_t, 9>& counts, std::span<const Group> groups, std::uint64_t seed) {
    Random r(seed);
    Bytes body = random_bytes(r, 416);
    body[3] = 13;
    for (std::size_t i = 0; i < counts.size(); ++i) store_be16(body, 4 + 10 + 2 * i, counts[i]);
    for (std::size_t e = 0; e < 18; ++e) {
        const Group g = e < groups.size() ? groups[e] : Group{0xFF, 0xFF};
        body[4 + 156 + 12 * e] = g.count_index;
        body[4 + 156 + 12 * e + 1] = g.kind;
    }
    for (const Group& g : groups) {
        if (g.count_index > 8 || g.kind == 0xFF) continue;
        const std::size_t items = counts[g.count_index];
        if (g.kind == 1) {
            append(body, random_bytes(r, 6 * items));
            continue;
        }
        const std::size_t head_size = g.kind == 2 ? 120 : 188;
        const Bytes base = items > 0 ? random_chain(r, g) : Bytes{};
        for (std::size_t j = 0; j < items; ++j) {
            append(body, random_bytes(r, head_size));
            append(body, j == 0 ? base : difference_chain(base, vary(r, base)));
        }
    }
    return body;
}

}  // namespace

void add_keyframe_samples(std::vector<SampleFile>& out) {
    const std::array<std::uint16_t, 9> counts = {3, 4, 1, 0, 2, 6, 5, 0, 3};
    const Group groups[] = {
        {0, 1},          // three plain items
        {1, 2, 4},       // four items of kind 2
        {0xFF, 2},       // empty: no count
        {2, 3, 3},       // one item of kind 3: a base chain only
        {5, 3, 6},       // six items of kind 3
        {3, 7},          // count 0: skipped whatever the kind
        {4, 1},          // two plain items between chain groups
        {8, 2, 2, true}, // three items whose chains start with an effect record
        {12, 9},         // count index out of range
        {1, 0xFF},       // empty kind
        {6, 3, 1, true}, // five items of one effect record
        {0, 2, 5},       // a second group of the count that entry 0 uses
    };
    out.push_back({"keyframe_v13.bin", &tool_profile(OLDFMT_KIND_KEYFRAME), ' ', keyframe_body(counts, groups, 131)});
    out.push_back({"keyframe_v13_no_groups.bin", &tool_profile(OLDFMT_KIND_KEYFRAME), ' ', keyframe_body(counts, {}, 132)});
}

// About 4 MiB: plain items, and chain items whose chains are a few records
// long, some of them with an effect record.
void add_large_keyframe_samples(std::vector<SampleFile>& out) {
    const std::array<std::uint16_t, 9> counts = {34000, 5000, 5000, 3400, 2500};
    const Group groups[] = {
        {0, 1},           // plain items
        {1, 2, 4},        // chains of a few small records
        {2, 3, 6},
        {3, 2, 3, true},  // chains that start with an effect record
        {4, 3, 5, true},
    };
    out.push_back({"keyframe_large_v13.bin", &tool_profile(OLDFMT_KIND_KEYFRAME), ' ', keyframe_body(counts, groups, 133)});
}

}  // namespace oldfmt::sample
