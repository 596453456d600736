// The decisions every face shares, through the public API: oldfmt_convert's
// order of refusals and overrides, oldfmt_inspect, and the reasons' words.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "container/container.h"
#include "oldfmt/oldfmt.h"
#include "sample/samples.h"
#include "tests/chain_bytes.h"

namespace oldfmt::test {
namespace {

constexpr std::uint32_t bit(oldfmt_kind kind) { return std::uint32_t{1} << kind; }

// A data file of `tool`'s container form around `body`.
Bytes make_file(const ToolProfile& tool, const Bytes& body, std::uint8_t user_mark = 0) {
    PackedContainer packed;
    EXPECT_EQ(pack(sample_header(user_mark), body, tool.compressed, packed), WriteStatus::ok);
    Bytes file(packed.header.begin(), packed.header.end());
    file.insert(file.end(), packed.stored.begin(), packed.stored.end());
    file.insert(file.end(), packed.pad().begin(), packed.pad().end());
    return file;
}

Bytes sample_file(const std::string& name) {
    for (const auto& s : sample::make_samples())
        if (s.name == name) return make_file(*s.tool, s.body, s.user_mark);
    ADD_FAILURE() << "no sample " << name;
    return {};
}

struct Conversion : oldfmt_conversion {
    Conversion() : oldfmt_conversion{} { struct_size = sizeof(oldfmt_conversion); }
    Conversion(const Conversion&) = delete;
    ~Conversion() { oldfmt_free(output); }
    Bytes bytes() const { return output ? Bytes(output, output + output_size) : Bytes{}; }
    std::string reason() const {
        char text[512];
        const std::size_t n = oldfmt_conversion_reason(this, text, sizeof text);
        EXPECT_LT(n, sizeof text);
        return text;
    }
};

oldfmt_status convert(const Bytes& file, int kind, unsigned flags, Conversion& c) {
    oldfmt_convert_options options{sizeof options, "5.45", kind, flags};
    const oldfmt_status status = oldfmt_convert(file.data(), file.size(), &options, &c);
    EXPECT_EQ(c.status, status);
    return status;
}

// What the kind's tool makes of the file, through the one-kind call.
Bytes tool_bytes(const Bytes& file, oldfmt_kind kind) {
    Conversion c;
    EXPECT_EQ(oldfmt_convert_file(kind, "5.45", file.data(), file.size(), &c), OLDFMT_STATUS_OK);
    return c.bytes();
}

constexpr unsigned kToolFlags = OLDFMT_CONVERT_FORCE | OLDFMT_CONVERT_IGNORE_CHECKSUM;

// A named kind with both overrides is exactly the kind's tool, whatever the
// file: the same status and the same bytes, for every sample as every kind.
TEST(Decide, NamedKindWithBothOverridesIsTheTool) {
    for (const auto& s : sample::make_samples()) {
        const Bytes file = make_file(*s.tool, s.body, s.user_mark);
        for (const ToolProfile& as : kToolTable) {
            SCOPED_TRACE(s.name + " as " + as.kind_name);
            Conversion tool, decided;
            const oldfmt_status expected = oldfmt_convert_file(as.kind, "5.45", file.data(), file.size(), &tool);
            EXPECT_EQ(convert(file, as.kind, kToolFlags, decided), expected);
            EXPECT_EQ(decided.bytes(), tool.bytes());
            EXPECT_EQ(decided.kind, as.kind);
            EXPECT_EQ(decided.action, tool.action);
            EXPECT_EQ(decided.reader_result, tool.reader_result);
            EXPECT_EQ(decided.from_version, tool.from_version);
        }
    }
}

// Identified files convert as their kind; the refusals come in their order
// and each says what was found.
TEST(Decide, IdentificationAndItsRefusals) {
    struct Case {
        const char* sample;
        oldfmt_status status;
        int kind;
        const char* reason_part;
    };
    const Case cases[] = {
        {"snapshot_user_v13.bin", OLDFMT_STATUS_OK, OLDFMT_KIND_SNAPSHOT, ""},
        {"keymem_v5.bin", OLDFMT_STATUS_OK, OLDFMT_KIND_KEYMEM, ""},
        {"tonebank_v1.bin", OLDFMT_STATUS_UNKNOWN_KIND, OLDFMT_KIND_AUTO,
         "tonebank files are never recognised from their bytes: if it is one, name the kind with --kind tonebank"},
        {"patternscene_vFF.bin", OLDFMT_STATUS_UNKNOWN_KIND, OLDFMT_KIND_AUTO,
         "a compressed container holding a "},
        {"initstat_v13_short.bin", OLDFMT_STATUS_UNKNOWN_KIND, OLDFMT_KIND_AUTO,
         "of format version 13, which the layout of initstat at that version does not hold; name the kind with --kind"},
        {"snapshot_v14.bin", OLDFMT_STATUS_UNKNOWN_KIND, OLDFMT_KIND_AUTO,
         "of format version 14; no compressed kind's layout is known at that version; name the kind with --kind"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sample);
        Conversion r;
        EXPECT_EQ(convert(sample_file(c.sample), OLDFMT_KIND_AUTO, 0, r), c.status);
        EXPECT_EQ(r.kind, c.kind);
        EXPECT_EQ(r.output != nullptr, c.status == OLDFMT_STATUS_OK);
        EXPECT_NE(r.reason().find(c.reason_part), std::string::npos) << r.reason();
    }
    // patternscene: the other kind that is only ever named.
    Conversion pattern;
    convert(sample_file("patternscene_vFF.bin"), OLDFMT_KIND_AUTO, 0, pattern);
    EXPECT_NE(pattern.reason().find("patternscene files are never recognised"), std::string::npos) << pattern.reason();

    // Neither form reads: both readers say why.
    Conversion garbage;
    EXPECT_EQ(convert(Bytes(10, 0xAB), OLDFMT_KIND_AUTO, 0, garbage), OLDFMT_STATUS_UNREADABLE);
    EXPECT_EQ(garbage.reason(),
              "the file reads as neither container form: as a plain one, the stored length is 0 or too large; as a "
              "compressed one, the stored length is 0 or too large");
    EXPECT_EQ(garbage.forms_read, 3u);
}

// A compressed body of 444 bytes at version 9 that is a whole snapshot as
// well as a dmess body: neither is chosen.
TEST(Decide, TwoLayoutsHoldingIsAmbiguous) {
    Bytes body = pattern(172, 0x30);
    body[3] = 9;
    for (int i = 0; i < 4; ++i) body = cat({body, record(110, 1, pattern(28, 1), 9)});
    for (int i = 0; i < 4; ++i) body = cat({body, record(46, i < 3 ? 1 : 0, pattern(24, 2), 9)});
    ASSERT_EQ(body.size(), 444u);
    Conversion r;
    EXPECT_EQ(convert(make_file(tool_profile(OLDFMT_KIND_DMESS), body), OLDFMT_KIND_AUTO, 0, r),
              OLDFMT_STATUS_AMBIGUOUS_KIND);
    EXPECT_EQ(r.candidate_kinds, bit(OLDFMT_KIND_SNAPSHOT) | bit(OLDFMT_KIND_DMESS));
    EXPECT_EQ(r.reason(),
              "several kinds' layouts hold: a compressed container holding a 444-byte body of format version 9, "
              "which the layouts of snapshot and dmess all hold; name the kind with --kind");
    EXPECT_EQ(r.output, nullptr);
}

// A named kind whose layout does not hold is refused unless forced; forced,
// the result says that the mismatch was passed over.
TEST(Decide, NamedKindMismatchAndForce) {
    const Bytes file = sample_file("snapshot_v13.bin");
    Conversion refused, forced;
    EXPECT_EQ(convert(file, OLDFMT_KIND_KEYFRAME, 0, refused), OLDFMT_STATUS_KIND_MISMATCH);
    EXPECT_EQ(refused.layout, 0);
    EXPECT_EQ(refused.candidate_kinds, bit(OLDFMT_KIND_SNAPSHOT));
    EXPECT_NE(refused.reason().find("the keyframe layout of version 13 does not hold this"), std::string::npos);
    EXPECT_NE(refused.reason().find("(it looks like snapshot); --force converts it as keyframe all the same"),
              std::string::npos)
        << refused.reason();
    EXPECT_EQ(convert(file, OLDFMT_KIND_KEYFRAME, OLDFMT_CONVERT_FORCE, forced), OLDFMT_STATUS_OK);
    EXPECT_EQ(forced.kind_mismatch_ignored, 1);
    EXPECT_EQ(forced.bytes(), tool_bytes(file, OLDFMT_KIND_KEYFRAME));
    // A kind without a known layout is taken as named.
    Conversion tonebank;
    EXPECT_EQ(convert(sample_file("tonebank_v1.bin"), OLDFMT_KIND_TONEBANK, 0, tonebank), OLDFMT_STATUS_OK);
    EXPECT_EQ(tonebank.layout, -1);
    EXPECT_EQ(tonebank.kind_mismatch_ignored, 0);
}

// A checksum that does not hold stops every conversion, identified or named,
// until it is ignored; then the output is what the tool writes (a fresh
// checksum over the same body).
TEST(Decide, ChecksumGuardsEveryConversion) {
    struct Case {
        const char* what;
        Bytes file;
        oldfmt_kind kind;
        const char* reason;
    };
    Bytes compressed = sample_file("keyss_v13.bin");
    compressed[37] ^= 0x40;  // a stored checksum byte
    Bytes plain = sample_file("initstat_v13.bin");
    plain[48 + 100] ^= 0x01;  // a body byte: the data changed under its checksum
    // A compressed file's pad bytes are zeros: without them the sums agree,
    // and the file is still cut short.
    Bytes no_pad = sample_file("snapshot_v13.bin");
    const std::size_t stored = (std::size_t{no_pad[40]} << 24) | (no_pad[41] << 16) | (no_pad[42] << 8) | no_pad[43];
    ASSERT_NE(stored % 4, 0u) << "the sample needs pad bytes";
    no_pad.resize(48 + stored);
    const Case cases[] = {
        {"compressed, stored checksum changed", compressed, OLDFMT_KIND_KEYSS, "the checksum does not hold (stored "},
        {"plain, body byte changed", plain, OLDFMT_KIND_INITSTAT, "the checksum does not hold (stored "},
        {"compressed, pad bytes missing", no_pad, OLDFMT_KIND_SNAPSHOT,
         "the checksum does not hold: pad bytes are missing after the stored data, the file is cut short"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const int kind : {static_cast<int>(OLDFMT_KIND_AUTO), static_cast<int>(c.kind)}) {
            Conversion refused, ignored;
            EXPECT_EQ(convert(c.file, kind, 0, refused), OLDFMT_STATUS_CHECKSUM_MISMATCH);
            EXPECT_EQ(refused.output, nullptr);
            EXPECT_EQ(refused.kind, c.kind);
            EXPECT_EQ(refused.checksum_ok, 0);
            EXPECT_EQ(refused.reason().rfind(c.reason, 0), 0u) << refused.reason();
            EXPECT_NE(refused.reason().find("; --ignore-checksum converts it all the same"), std::string::npos);
            EXPECT_EQ(convert(c.file, kind, OLDFMT_CONVERT_IGNORE_CHECKSUM, ignored), OLDFMT_STATUS_OK);
            EXPECT_EQ(ignored.checksum_ignored, 1);
            EXPECT_EQ(ignored.bytes(), tool_bytes(c.file, c.kind));
        }
    }
    Conversion healthy;
    EXPECT_EQ(convert(sample_file("keyss_v13.bin"), OLDFMT_KIND_AUTO, OLDFMT_CONVERT_IGNORE_CHECKSUM, healthy),
              OLDFMT_STATUS_OK);
    EXPECT_EQ(healthy.checksum_ignored, 0);
    EXPECT_EQ(healthy.checksum_ok, 1);
    EXPECT_EQ(healthy.reason(), "");
}

// oldfmt_inspect: the form read, the file's fields and the candidates.
TEST(Decide, Inspect) {
    oldfmt_inspection in{};
    oldfmt_file_info info{};
    in.struct_size = sizeof in;
    info.struct_size = sizeof info;
    const Bytes file = sample_file("snapshot_user_v13.bin");
    EXPECT_EQ(oldfmt_inspect(file.data(), file.size(), &in, &info), OLDFMT_STATUS_OK);
    EXPECT_EQ(in.readable, 1);
    EXPECT_EQ(in.container, OLDFMT_CONTAINER_COMPRESSED);
    EXPECT_EQ(in.candidate_kinds, bit(OLDFMT_KIND_SNAPSHOT));
    EXPECT_EQ(info.container, OLDFMT_CONTAINER_COMPRESSED);
    EXPECT_EQ(info.user_mark, 'U');
    EXPECT_EQ(info.version, 13);
    EXPECT_EQ(info.checksum_ok, 1);
    EXPECT_EQ(in.reader_results[OLDFMT_CONTAINER_COMPRESSED], static_cast<int>(info.body_length));

    const Bytes tonebank = sample_file("tonebank_v1.bin");
    EXPECT_EQ(oldfmt_inspect(tonebank.data(), tonebank.size(), &in, &info), OLDFMT_STATUS_OK);
    EXPECT_EQ(in.container, OLDFMT_CONTAINER_PLAIN);
    EXPECT_EQ(in.candidate_kinds, 0u);
    EXPECT_EQ(in.reader_results[OLDFMT_CONTAINER_COMPRESSED], -4);  // a plain body does not inflate

    const Bytes garbage(10, 0xAB);
    EXPECT_EQ(oldfmt_inspect(garbage.data(), garbage.size(), &in, &info), OLDFMT_STATUS_UNREADABLE);
    EXPECT_EQ(in.readable, 0);
    EXPECT_EQ(info.reader_result, -2);
}

// Structs too small for this release, and values outside the enumerations,
// are refused without a byte written past struct_size.
TEST(Decide, RefusesWhatItCannotRead) {
    const Bytes file = sample_file("keyss_v13.bin");
    oldfmt_convert_options options{sizeof options, "5.45", OLDFMT_KIND_AUTO, 0};
    Conversion small;
    small.struct_size = offsetof(oldfmt_conversion, status);
    small.status = static_cast<oldfmt_status>(77);
    EXPECT_EQ(oldfmt_convert(file.data(), file.size(), &options, &small), OLDFMT_STATUS_INVALID_ARGUMENT);
    EXPECT_EQ(small.status, 77);
    EXPECT_EQ(oldfmt_convert(file.data(), file.size(), &options, nullptr), OLDFMT_STATUS_INVALID_ARGUMENT);
    struct Case {
        const char* what;
        oldfmt_convert_options options;
        const void* data;
        oldfmt_status status;
    };
    const Case cases[] = {
        {"options too small", {sizeof options - 1, "5.45", OLDFMT_KIND_AUTO, 0}, file.data(), OLDFMT_STATUS_INVALID_ARGUMENT},
        {"kind past the table", {sizeof options, "5.45", OLDFMT_KIND_COUNT, 0}, file.data(), OLDFMT_STATUS_INVALID_ARGUMENT},
        {"kind below AUTO", {sizeof options, "5.45", -2, 0}, file.data(), OLDFMT_STATUS_INVALID_ARGUMENT},
        {"unknown flag", {sizeof options, "5.45", OLDFMT_KIND_AUTO, 8}, file.data(), OLDFMT_STATUS_INVALID_ARGUMENT},
        {"no release", {sizeof options, nullptr, OLDFMT_KIND_AUTO, 0}, file.data(), OLDFMT_STATUS_INVALID_ARGUMENT},
        {"null file", {sizeof options, "5.45", OLDFMT_KIND_AUTO, 0}, nullptr, OLDFMT_STATUS_INVALID_ARGUMENT},
        {"unknown release", {sizeof options, "5.41", OLDFMT_KIND_AUTO, 0}, file.data(), OLDFMT_STATUS_UNKNOWN_RELEASE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Conversion r;
        EXPECT_EQ(oldfmt_convert(c.data, file.size(), &c.options, &r), c.status);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.output, nullptr);
        EXPECT_NE(r.reason(), "");
    }
    oldfmt_inspection in{};
    oldfmt_file_info info{};
    info.struct_size = sizeof info;
    EXPECT_EQ(oldfmt_inspect(file.data(), file.size(), &in, &info), OLDFMT_STATUS_INVALID_ARGUMENT);
}

// The reason fits any buffer: cut and terminated, with the whole length told.
TEST(Decide, ReasonIntoSmallBuffers) {
    Conversion r;
    convert(sample_file("tonebank_v1.bin"), OLDFMT_KIND_AUTO, 0, r);
    const std::string whole = r.reason();
    ASSERT_GT(whole.size(), 20u);
    for (const std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{7}, whole.size(), whole.size() + 1}) {
        SCOPED_TRACE(size);
        char text[600];
        std::memset(text, 'X', sizeof text);
        EXPECT_EQ(oldfmt_conversion_reason(&r, size ? text : nullptr, size), whole.size());
        if (size > 0) {
            EXPECT_EQ(std::string(text), whole.substr(0, size - 1));
        }
        EXPECT_EQ(text[size], 'X');
    }
}

}  // namespace
}  // namespace oldfmt::test
