/*
 * Builds three starting inputs for the difference coding and writes them under root/diff_coding.
 * For each, a chain of records is made, a copy of it is altered in a few bytes, data2diff encodes
 * the change, and size, base and differences are packed into one file.
 */
#include "fuzz/seeds.h"

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "common/bytes.h"
#include "convert/diff_coding.h"
#include "sample/samples.h"

namespace oldfmt::fuzz {
namespace {

using Bytes = std::vector<std::uint8_t>;

void write_file(const std::filesystem::path& path, const Bytes& bytes) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A version-13 chain of small records with the given types and body sizes.
Bytes chain(std::initializer_list<std::pair<std::uint8_t, std::uint16_t>> records, std::uint64_t seed) {
    sample::Random random(seed);
    Bytes out;
    std::size_t left = records.size();
    for (const auto& [type, size] : records) {
        Bytes record(8 + size);
        random.fill(record);
        // The fill comes first because the fixed header bytes below must overwrite it.
        record[3] = 13;
        record[4] = type;
        // The countdown precedes the test, so byte 5 is 0 on the last record and 1 before it.
        record[5] = --left > 0 ? 1 : 0;
        store_be16(record, 6, size);
        out.resize(out.size() + record.size());
        std::copy(record.begin(), record.end(), out.end() - static_cast<std::ptrdiff_t>(record.size()));
    }
    return out;
}

// Seed for the difference coding: base size, base chain, difference chain of
// an item that differs from the base in a few words.
Bytes diff_seed(const Bytes& base, std::uint64_t seed) {
    Bytes item = base;
    sample::Random random(seed);
    // Skipping 8 bytes keeps the first record's header; the odd mask is never zero, so each step
    // flips something.
    for (int i = 0; i < 6; ++i) item[8 + random.next() % (item.size() - 8)] ^= random.byte() | 1;
    Bytes diffs(3 * base.size() + 16);
    std::int32_t written = 0;
    data2diff(base, item, diffs, &written);
    diffs.resize(static_cast<std::size_t>(written));
    Bytes out(2 + base.size() + diffs.size());
    store_be16(out, 0, static_cast<std::uint16_t>(base.size()));
    // The inner copy returns the end of the base, where the differences start.
    std::copy(diffs.begin(), diffs.end(), std::copy(base.begin(), base.end(), out.begin() + 2));
    return out;
}

}  // namespace

void write_extra_seeds(const std::filesystem::path& root) {
    const auto dir = root / "diff_coding";
    write_file(dir / "one_record", diff_seed(chain({{46, 24}}, 1), 1));
    write_file(dir / "mixed", diff_seed(chain({{46, 24}, {110, 64}, {102, 144}, {106, 140}}, 2), 2));
    // Records of 31 and 17 bytes put the second at odd offset 31.
    write_file(dir / "odd_length", diff_seed(chain({{50, 23}, {51, 9}}, 3), 3));
}

}  // namespace oldfmt::fuzz
