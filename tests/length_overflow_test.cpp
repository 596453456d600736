// Lengths near 2^32: the checked sums and products, for a 32-bit size_t as
// well as the host's, and the library on files whose stored_length is near
// 2^32. The expected values come from the container's rules worked out here
// with 64-bit numbers, never from the code under test.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <limits>
#include <string>

#include "common/checked.h"
#include "oldfmt/oldfmt.h"
#include "tests/test_util.h"

namespace oldfmt {
namespace {

using test::Bytes;

constexpr std::uint64_t k32 = std::numeric_limits<std::uint32_t>::max();

// The helpers of both widths against the arithmetic done in 64 bits: a result
// fits exactly when the true value is at most the type's largest.
TEST(CheckedLengths, SumsProductsAndPaddingFitExactlyWhenTheTrueValueDoes) {
    const std::uint64_t values[] = {0,          1,          2,          3,          4,         47,        48,
                                    0x5FFFFF,   0x600000,   0x7FFFFFFF, 0x80000000, 0x80000001, 0xFFFFFFF8,
                                    0xFFFFFFFB, 0xFFFFFFFC, 0xFFFFFFFD, 0xFFFFFFFE, 0xFFFFFFFF};
    for (const std::uint64_t a : values) {
        for (const std::uint64_t b : values) {
            const std::string where = std::to_string(a) + ", " + std::to_string(b);
            std::uint32_t narrow = 7;
            EXPECT_EQ(checked_add(std::uint32_t(a), std::uint32_t(b), narrow), a + b <= k32) << where;
            EXPECT_EQ(narrow, a + b <= k32 ? a + b : 7u) << where << ": left alone when it does not fit";

            narrow = 7;
            const std::uint64_t product = a * b;  // both below 2^32: no wrap in 64 bits
            EXPECT_EQ(checked_mul(std::uint32_t(a), std::uint32_t(b), narrow), product <= k32) << where;
            EXPECT_EQ(narrow, product <= k32 ? product : 7u) << where;

            std::uint32_t three = 7;
            EXPECT_EQ(checked_add(std::uint32_t(a), std::uint32_t(b), std::uint32_t{48}, three), a + b + 48 <= k32)
                << where;
            EXPECT_EQ(three, a + b + 48 <= k32 ? a + b + 48 : 7u) << where;

            std::uint64_t wide = 0;
            ASSERT_TRUE(checked_add(a, b, wide)) << where;
            EXPECT_EQ(wide, a + b);
        }
        const std::uint64_t rounded = (a + 3) / 4 * 4;
        std::uint32_t padded = 7;
        EXPECT_EQ(checked_padded(std::uint32_t(a), padded), rounded <= k32) << a;
        EXPECT_EQ(padded, rounded <= k32 ? rounded : 7u) << a;
        std::uint64_t wide = 0;
        ASSERT_TRUE(checked_padded(a, wide));
        EXPECT_EQ(wide, rounded);
    }
    const std::uint64_t most = std::numeric_limits<std::uint64_t>::max();
    std::uint64_t wide = 0;
    EXPECT_FALSE(checked_add(most, std::uint64_t{1}, wide));
    EXPECT_FALSE(checked_mul(most / 2 + 1, std::uint64_t{2}, wide));
    EXPECT_FALSE(checked_padded(most - 2, wide));
    EXPECT_TRUE(checked_padded(most - 3, wide));
    EXPECT_EQ(wide, most - 3);
    EXPECT_EQ(saturating_add(std::numeric_limits<std::size_t>::max() - 1, 5),
              std::numeric_limits<std::size_t>::max());
}

// Header bytes of a snapshot-like file with `stored_length`, then `after`
// bytes of data: far fewer than the length claims.
Bytes file_with_stored_length(std::uint32_t stored_length, std::size_t after) {
    Bytes file(48 + after);
    for (std::size_t i = 0; i < 48; ++i) file[i] = static_cast<std::uint8_t>(0xA0 + i);
    file[36] = 0x11, file[37] = 0x22, file[38] = 0x33, file[39] = 0x44;  // a stored checksum
    file[40] = static_cast<std::uint8_t>(stored_length >> 24);
    file[41] = static_cast<std::uint8_t>(stored_length >> 16);
    file[42] = static_cast<std::uint8_t>(stored_length >> 8);
    file[43] = static_cast<std::uint8_t>(stored_length);
    for (std::size_t i = 0; i < after; ++i) file[48 + i] = static_cast<std::uint8_t>(i * 37 + 5);
    return file;
}

// Every stored_length here is above 0x5FFFFF, so both readers refuse it for
// its length; the padded length (stored_length rounded up to a multiple of 4,
// 2^32 at most) exceeds every file here, so the computed checksum covers
// every byte after the header and cannot hold.
TEST(CheckedLengths, FilesWhoseStoredLengthIsNear4GiBAreRefusedWithTheChecksumOfEveryByteAfterTheHeader) {
    const std::uint32_t lengths[] = {0xFFFFFFFF, 0xFFFFFFFE, 0xFFFFFFFD, 0xFFFFFFFC, 0xFFFFFFFB,
                                     0x80000001, 0x80000000, 0x7FFFFFFF, 0x00600000};
    for (const std::uint32_t length : lengths) {
        for (const std::size_t after : {std::size_t{0}, std::size_t{1}, std::size_t{5}, std::size_t{64}, std::size_t{1027}}) {
            const std::string where = std::to_string(length) + " with " + std::to_string(after) + " bytes";
            const Bytes file = file_with_stored_length(length, after);
            std::array<std::uint8_t, 4> expected{};
            for (std::size_t i = 0; i < after; ++i) expected[i % 4] ^= file[48 + i];

            for (const oldfmt_container form : {OLDFMT_CONTAINER_PLAIN, OLDFMT_CONTAINER_COMPRESSED}) {
                oldfmt_file_info info{};
                info.struct_size = sizeof info;
                unsigned char* body = nullptr;
                EXPECT_EQ(oldfmt_read(file.data(), file.size(), form, &info, &body), OLDFMT_STATUS_UNREADABLE) << where;
                EXPECT_EQ(body, nullptr);
                EXPECT_EQ(info.reader_result, OLDFMT_READ_BAD_LENGTH) << where;
                EXPECT_EQ(info.stored_length, length) << where;
                const std::array<std::uint8_t, 4> computed{info.checksum_computed[0], info.checksum_computed[1],
                                                           info.checksum_computed[2], info.checksum_computed[3]};
                EXPECT_EQ(computed, expected) << where;
                EXPECT_EQ(info.checksum_ok, 0) << where;
                EXPECT_EQ(info.body_length, 0u) << where;
            }

            oldfmt_inspection inspection{};
            inspection.struct_size = sizeof inspection;
            oldfmt_file_info info{};
            info.struct_size = sizeof info;
            EXPECT_EQ(oldfmt_inspect(file.data(), file.size(), &inspection, &info), OLDFMT_STATUS_UNREADABLE) << where;
            EXPECT_EQ(inspection.readable, 0) << where;
            EXPECT_EQ(inspection.reader_results[0], OLDFMT_READ_BAD_LENGTH) << where;
            EXPECT_EQ(inspection.reader_results[1], OLDFMT_READ_BAD_LENGTH) << where;

            // The record that `oldfmt info --json` prints holds the same sum.
            oldfmt_report* report = nullptr;
            ASSERT_EQ(oldfmt_report_new(OLDFMT_OPERATION_INFO, file.data(), file.size(), nullptr, &report),
                      OLDFMT_STATUS_OK);
            char hex[9];
            std::snprintf(hex, sizeof hex, "%02x%02x%02x%02x", expected[0], expected[1], expected[2], expected[3]);
            const std::string json = oldfmt_report_json(report, nullptr);
            EXPECT_NE(json.find("\"checksum_computed\":\"" + std::string(hex) + "\""), std::string::npos) << json;
            EXPECT_NE(json.find("\"checksum_ok\":false"), std::string::npos) << json;
            EXPECT_NE(json.find("\"stored_length\":" + std::to_string(length)), std::string::npos) << json;
            oldfmt_report_free(report);

            oldfmt_convert_options options{};
            options.struct_size = sizeof options;
            options.release = "5.45";
            options.kind = OLDFMT_KIND_SNAPSHOT;
            options.flags = OLDFMT_CONVERT_FORCE | OLDFMT_CONVERT_IGNORE_CHECKSUM;
            oldfmt_conversion result{};
            result.struct_size = sizeof result;
            EXPECT_EQ(oldfmt_convert(file.data(), file.size(), &options, &result), OLDFMT_STATUS_UNREADABLE) << where;
            EXPECT_EQ(result.output, nullptr);
        }
    }
}

}  // namespace
}  // namespace oldfmt
