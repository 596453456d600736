// How strict identification is: for each kind with a known layout, at its
// newer and its older version (and for snapshots with the plain and the user
// head), a body that holds the layout exactly is taken, and bodies one byte
// longer or shorter, with a record chain that ends early or runs past the end,
// or with a keyframe item or difference record cut short, are not. These are
// what keep a file of one kind from being converted as another.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>

#include "oldfmt/oldfmt.h"
#include "tests/chain_bytes.h"

namespace oldfmt::test {
namespace {

struct Row {
    std::string what;
    oldfmt_kind kind;
    int version;
    bool user;
    Bytes body;
    int expected;
};

Bytes versioned(Bytes body, int version) {
    body[3] = static_cast<std::uint8_t>(version);
    return body;
}

Bytes plus_byte(Bytes body) {
    body.push_back(0);
    return body;
}

Bytes minus_byte(Bytes body) {
    body.pop_back();
    return body;
}

// A fixed-size body: exact, one byte more, one byte less.
void add_fixed(std::vector<Row>& rows, oldfmt_kind kind, const char* name, int version, std::size_t size) {
    const std::string at = std::string(name) + " v" + std::to_string(version) + ": ";
    const Bytes body = versioned(pattern(size, 0x21), version);
    rows.push_back({at + "exact size", kind, version, false, body, 1});
    rows.push_back({at + "one byte more", kind, version, false, plus_byte(body), 0});
    rows.push_back({at + "one byte less", kind, version, false, minus_byte(body), 0});
}

// The second record's body size: type 110 is cut from 64 to 28 bytes.
std::size_t cut_record_size(int version) { return version == 13 ? 64 : 28; }

void add_snapshot(std::vector<Row>& rows, int version, bool user) {
    const std::size_t head = !user ? 172 : version == 13 ? 590 : 284;
    const std::string at = std::string(user ? "user " : "") + "snapshot v" + std::to_string(version) + ": ";
    const Bytes top = versioned(pattern(head, 0x50), version);
    const Bytes second = pattern(cut_record_size(version), 3);
    const Bytes whole = cat({top, record(46, 1, pattern(24, 1)), record(110, 0, second)});
    const auto row = [&](const char* what, Bytes body, int expected) {
        rows.push_back({at + what, OLDFMT_KIND_SNAPSHOT, version, user, std::move(body), expected});
    };
    row("head and a chain of two records", whole, 1);
    row("one byte more", plus_byte(whole), 0);
    row("one byte less", minus_byte(whole), 0);
    row("chain ends after its first record", cat({top, record(46, 0, pattern(24, 1)), record(110, 0, second)}), 0);
    row("chain runs past the end", cat({top, record(46, 1, pattern(24, 1)), record(110, 1, second)}), 0);
    row("head alone", top, 0);
    // The other head's size: a user head read as a plain one and back.
    const std::size_t other = user ? 172 : version == 13 ? 590 : 284;
    row("the other head's size", cat({versioned(pattern(other, 0x50), version), record(46, 0, pattern(24, 1))}), 0);
}

void add_keyframe(std::vector<Row>& rows, int version) {
    const std::string at = "keyframe v" + std::to_string(version) + ": ";
    // Head: every group entry unused but the first, whose count is `items`.
    const auto head = [version](std::uint16_t items, std::uint8_t item_kind) {
        Bytes body = versioned(pattern(416, 0x40), version);
        for (int e = 0; e < 18; ++e) body[160 + 12 * e] = body[161 + 12 * e] = 0xFF;
        store_be16(body, 14, items);
        body[160] = 0;
        body[161] = item_kind;
        return body;
    };
    const Bytes item_head = pattern(120, 9);
    const Bytes second = pattern(cut_record_size(version), 3);
    const Bytes base = cat({record(46, 1, pattern(24, 1)), record(110, 0, second)});
    const Bytes diff = cat({diff_record(46, 1, {{5, 1}}), diff_record(110, 0, {{2, 7}})});
    const Bytes whole = cat({head(2, 2), item_head, base, item_head, diff});
    Bytes short_diff = diff_record(46, 1, {{5, 1}});
    store_be16(short_diff, 4, 2);  // two entries counted, one present
    const auto row = [&](const char* what, Bytes body, int expected) {
        rows.push_back({at + what, OLDFMT_KIND_KEYFRAME, version, false, std::move(body), expected});
    };
    row("two items: a base chain and a difference chain", whole, 1);
    row("one byte more", plus_byte(whole), 0);
    row("one byte less", minus_byte(whole), 0);
    row("base chain ends after its first record",
        cat({head(2, 2), item_head, record(46, 0, pattern(24, 1)), record(110, 0, second), item_head, diff}), 0);
    row("base chain runs past the end",
        cat({head(1, 2), item_head, record(46, 1, pattern(24, 1)), record(110, 1, second)}), 0);
    row("difference chain ends early",
        cat({head(2, 2), item_head, base, item_head, diff_record(46, 0, {{5, 1}}), diff_record(110, 0, {})}), 0);
    row("difference chain runs past the end",
        cat({head(2, 2), item_head, base, item_head, diff_record(46, 1, {{5, 1}}), diff_record(110, 1, {})}), 0);
    row("difference record cut short", cat({head(2, 2), item_head, base, item_head, short_diff, diff_record(110, 0, {})}), 0);
    row("second item cut short", cat({head(2, 2), item_head, base, pattern(60, 9)}), 0);
    row("plain items", cat({head(4, 1), pattern(24, 1)}), 1);
    row("plain items cut short", cat({head(4, 1), pattern(23, 1)}), 0);
    row("plain items and a byte more", cat({head(4, 1), pattern(25, 1)}), 0);
}

std::vector<Row> strictness_rows() {
    std::vector<Row> rows;
    add_fixed(rows, OLDFMT_KIND_INITSTAT, "initstat", 13, 27164);
    add_fixed(rows, OLDFMT_KIND_INITSTAT, "initstat", 9, 24760);
    add_fixed(rows, OLDFMT_KIND_SETUP, "setup", 14, 19092);
    add_fixed(rows, OLDFMT_KIND_SETUP, "setup", 11, 19144);
    add_fixed(rows, OLDFMT_KIND_KEYSS, "keyss", 13, 1132);
    add_fixed(rows, OLDFMT_KIND_KEYSS, "keyss", 9, 984);
    add_fixed(rows, OLDFMT_KIND_KEYMEM, "keymem", 5, 347328);
    add_fixed(rows, OLDFMT_KIND_KEYMEM, "keymem", 3, 268000);
    add_fixed(rows, OLDFMT_KIND_DMESS, "dmess", 9, 444);
    // A version-9 dmess body of the older size is taken too (the converter
    // never reads past it); one byte either side of it is not.
    add_fixed(rows, OLDFMT_KIND_DMESS, "dmess (the older size)", 9, 360);
    add_fixed(rows, OLDFMT_KIND_DMESS, "dmess", 7, 360);
    for (const int version : {13, 9}) {
        add_snapshot(rows, version, false);
        add_snapshot(rows, version, true);
        add_keyframe(rows, version);
    }
    return rows;
}

TEST(ProbeStrictness, OnlyBodiesThatHoldTheLayoutExactlyAreTaken) {
    for (const Row& row : strictness_rows()) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(oldfmt_probe(row.kind, row.version, row.body.data(), row.body.size(), row.user), row.expected);
    }
}

// The rows cover each kind that is identified from its bytes, at the version
// its converter takes and at the one it writes, as the table of kinds (made
// from lib/kinds/kinds.txt) gives them; a kind added to the list fails here
// until its rows are written.
TEST(ProbeStrictness, RowsCoverEveryIdentifiedKindOfTheList) {
    std::set<std::pair<int, int>> covered;  // kind, version
    for (const Row& row : strictness_rows()) covered.emplace(row.kind, row.version);
    for (int k = 0; k < OLDFMT_KIND_COUNT; ++k) {
        const oldfmt_kind_info* info = oldfmt_kind_get(static_cast<oldfmt_kind>(k));
        SCOPED_TRACE(info->name);
        if (info->source_version == OLDFMT_NO_VERSION) {
            EXPECT_FALSE(covered.count({k, info->target_version})) << "a kind taken only by name has no layout";
            continue;
        }
        EXPECT_TRUE(covered.count({k, info->source_version})) << "no row at version " << info->source_version;
        EXPECT_TRUE(covered.count({k, info->target_version})) << "no row at version " << info->target_version;
    }
    for (const auto& [kind, version] : covered) {
        const oldfmt_kind_info* info = oldfmt_kind_get(static_cast<oldfmt_kind>(kind));
        EXPECT_TRUE(version == info->source_version || version == info->target_version)
            << info->name << " has rows at version " << version << ", which the list does not name";
    }
}

}  // namespace
}  // namespace oldfmt::test
