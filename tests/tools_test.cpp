// The nine real tool binaries end to end: exit status, exact standard output,
// empty standard error, and the bytes of the output file (or its absence).
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "common/bytes.h"
#include "container/container.h"
#include "tests/test_util.h"

namespace oldfmt {
namespace {

using test::Bytes;
using test::RunResult;
using test::TempDir;
using test::size_line;
using test::tool_line;

// Each test builds its input in a temporary directory, starts a tool as a child process through
// run, and compares what it printed and left on disk with lines built from the tool's profile.
// Together the expectations fix the order of a tool's steps: argument count, release string,
// reading, version check, writing. A failure at one of them ends the run with status 255, 255,
// 254, 253 or 251 respectively, after the lines of the steps before it. The bodies used here are
// at or below the target version, or are refused, so these runs copy and do not reach a converter.
const ToolProfile* const kAllTools[] = {&tool_profile(OLDFMT_KIND_KEYFRAME),   &tool_profile(OLDFMT_KIND_INITSTAT),  &tool_profile(OLDFMT_KIND_SETUP),
                                        &tool_profile(OLDFMT_KIND_SNAPSHOT),      &tool_profile(OLDFMT_KIND_KEYSS), &tool_profile(OLDFMT_KIND_DMESS),
                                        &tool_profile(OLDFMT_KIND_KEYMEM),  &tool_profile(OLDFMT_KIND_TONEBANK), &tool_profile(OLDFMT_KIND_PATTERNSCENE)};

RunResult run(const ToolProfile& tool, const std::vector<std::string>& args) {
    return test::run_binary(test::tool_path(tool.tool_name), args);
}

// The full output of a successful copy: the target line, both size lines and the closing line. One
// n serves both sizes because a copy does not change the body's length. The release is echoed
// exactly as it was given on the command line.
std::string copied_lines(const ToolProfile& tool, const char* release, int n) {
    return tool_line(tool, std::string("target_id = ") + std::to_string(tool.target_id) + " (V" + release + ")") +
           size_line(tool, "in", n) + size_line(tool, "out", n) + tool_line(tool, "...OK!");
}

// Fills the body with i * 37 + 11 modulo 256, giving 11, 48, 85, 122 and so on. As 37 is odd, the
// pattern repeats only after 256 bytes, so shifted or dropped bytes show up in a comparison. The
// version then replaces byte 3; a body of three bytes or fewer has no room for it and keeps the
// plain pattern.
Bytes body_with_version(std::size_t size, std::uint8_t version) {
    Bytes body(size);
    for (std::size_t i = 0; i < size; ++i) body[i] = static_cast<std::uint8_t>(i * 37 + 11);
    if (size > 3) body[3] = version;
    return body;
}

TEST(Tools, WrongArgumentCountPrintsNothing) {
    for (const ToolProfile* tool : kAllTools) {
        // Zero, two and four arguments surround the three a tool takes. The first element spells
        // out its type because the element type of the list cannot be deduced from the nested
        // braces alone.
        for (const auto& args : {std::vector<std::string>{}, {"5.45", "in"}, {"5.45", "in", "out", "x"}}) {
            const RunResult r = run(*tool, args);
            EXPECT_EQ(r.status, 255) << tool->tool_name;
            EXPECT_EQ(r.out, "");
            EXPECT_EQ(r.err, "");
        }
    }
}

TEST(Tools, UnknownReleaseStrings) {
    TempDir dir;
    // Near misses on both sides of the supported range and in spelling: matching a prefix, or
    // parsing the text as a number, could let some of them through.
    for (const char* release : {"5.41", "5.50", "5.4", "", "5,45", "V5.45"}) {
        // The input file does not exist, so getting 255 rather than the read failure's 254 shows
        // that the release is checked before the input is opened.
        const RunResult r = run(tool_profile(OLDFMT_KIND_SNAPSHOT), {release, dir / "in", dir / "out"});
        EXPECT_EQ(r.status, 255) << release;
        EXPECT_EQ(r.out, "oldfmt_scene: not support version...\n");
        EXPECT_EQ(r.err, "");
    }
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

// Every tool copies a body at its target version for every release, keeps
// the body and the uninterpreted header bytes, and recomputes length and checksum.
TEST(Tools, CopiesBodiesAtTargetForEveryRelease) {
    TempDir dir;
    // The suffixed "5.49b" is accepted beside the plain releases and must come back in the target
    // line with its suffix.
    const char* releases[] = {"5.42", "5.43", "5.44", "5.45", "5.46", "5.47", "5.48", "5.49", "5.49b"};
    for (const ToolProfile* tool : kAllTools) {
        // The length 1001 is deliberately not a multiple of four, so a plain container has to pad
        // it. The target version doubles as the number printed as target_id.
        const Bytes body = body_with_version(1001, static_cast<std::uint8_t>(tool->target_id));
        const std::string in = dir / (std::string(tool->tool_name) + ".in");
        // The mark 'U' differs from the default blank, so a tool that wrote a fixed header instead
        // of carrying over the input's would fail the header comparison below.
        test::write_data_file(in, *tool, body, test::sample_header('U'));
        for (const char* release : releases) {
            SCOPED_TRACE(std::string(tool->tool_name) + " " + release);
            const std::string out = dir / "out.bin";
            const RunResult r = run(*tool, {release, in, out});
            EXPECT_EQ(r.status, 0);
            EXPECT_EQ(r.out, copied_lines(*tool, release, 1001));
            EXPECT_EQ(r.err, "");
            EXPECT_EQ(test::read_body(out, *tool), body);
            const Bytes file = test::read_bytes(out);
            const DataFileHeader header = test::sample_header('U');
            // The iterator ranges below reach into the 48-byte header, so a shorter file has to
            // end the test here.
            ASSERT_GE(file.size(), 48u);
            // Bytes 0 to 35 and 44 to 47 must match the input's header. The eight bytes between
            // them are the recomputed ones and are left out of the comparison.
            EXPECT_TRUE(std::equal(header.begin(), header.begin() + 36, file.begin()));
            EXPECT_TRUE(std::equal(header.begin() + 44, header.end(), file.begin() + 44));
            // The checksum covers everything stored after the header, so in a plain container it
            // includes the pad bytes, not just the body.
            const auto sum = checksum_of(std::span(file).subspan(48));
            EXPECT_TRUE(std::equal(sum.begin(), sum.end(), file.begin() + 36));
            if (!tool->compressed) {
                // 1001 body bytes round up to 1004, which leaves three pad bytes. They must still
                // be the 0xEE written into the input, not zeros.
                EXPECT_EQ(file.size(), 48u + 1004u);
                EXPECT_EQ(Bytes(file.end() - 3, file.end()), Bytes(3, 0xEE));
            }
        }
    }
}

TEST(Tools, OlderAndNegativeVersionsAreCopied) {
    TempDir dir;
    for (const ToolProfile* tool : kAllTools) {
        // The version byte counts as signed: 0x80 is -128 and 0xFF is -1, both below any target.
        // For a target of 1 the second value is 0 again, which merely repeats the first case.
        for (const std::uint8_t version : {std::uint8_t{0}, std::uint8_t(tool->target_id - 1), std::uint8_t{0x80},
                                           std::uint8_t{0xFF}}) {
            SCOPED_TRACE(std::string(tool->tool_name) + " version " + std::to_string(version));
            const Bytes body = body_with_version(64, version);
            test::write_data_file(dir / "in", *tool, body);
            const RunResult r = run(*tool, {"5.45", dir / "in", dir / "out"});
            EXPECT_EQ(r.status, 0);
            EXPECT_EQ(r.out, copied_lines(*tool, "5.45", 64));
            EXPECT_EQ(test::read_body(dir / "out", *tool), body);
        }
    }
}

TEST(Tools, RefusesVersionsItCannotConvert) {
    TempDir dir;
    for (const ToolProfile* tool : kAllTools) {
        for (int version = tool->target_id + 1; version <= 0x7F; ++version) {
            // The source version is the one newer version a converting tool accepts, so it is left
            // out. The continue also bypasses the jump at the end of the loop body.
            if (tool->converter && version == tool->source_version) continue;
            SCOPED_TRACE(std::string(tool->tool_name) + " version " + std::to_string(version));
            test::write_data_file(dir / "in", *tool, body_with_version(2000, static_cast<std::uint8_t>(version)));
            // The output lies in a directory that does not exist, so the check below can tell
            // whether a refused file still caused directories to be made.
            const RunResult r = run(*tool, {"5.47", dir / "in", dir / "new/out"});
            EXPECT_EQ(r.status, 253);
            EXPECT_EQ(r.out, tool_line(*tool, "target_id = " + std::to_string(tool->target_id) + " (V5.47)") +
                                 size_line(*tool, "in", 2000) + tool_line(*tool, "not support version..."));
            EXPECT_EQ(r.err, "");
            ASSERT_FALSE(std::filesystem::exists(dir / "new"));
            // With target 9 and source 13 the loop tries 10, 11 and 12, skips 13, then tries 14,
            // 22, 30 and so on in steps of eight (seven here plus the loop's own increment) up to
            // 126, and finally 127.
            if (version > tool->target_id + 3 && version < 0x7E) version += 7;  // sample the middle
        }
    }
}

TEST(Tools, BodiesOfOneToThreeBytesHaveNoVersion) {
    TempDir dir;
    for (const ToolProfile* tool : {&tool_profile(OLDFMT_KIND_INITSTAT), &tool_profile(OLDFMT_KIND_SNAPSHOT)}) {
        for (std::size_t n = 1; n <= 3; ++n) {
            // Zero bytes make the refusal meaningful: if the missing version byte were taken as
            // zero, or read from the 0xEE padding of a plain file, it would count as an old
            // version and the body would be copied.
            test::write_data_file(dir / "in", *tool, Bytes(n, 0));
            const RunResult r = run(*tool, {"5.45", dir / "in", dir / "out"});
            EXPECT_EQ(r.status, 253);
            // Both tools in this test have target 9, so the number can be written out.
            EXPECT_EQ(r.out, tool_line(*tool, "target_id = 9 (V5.45)") + size_line(*tool, "in", static_cast<int>(n)) +
                                 tool_line(*tool, "not support version..."));
            EXPECT_FALSE(std::filesystem::exists(dir / "out"));
        }
    }
}

TEST(Tools, ReadFailuresShowTheReaderResult) {
    TempDir dir;
    const RunResult missing = run(tool_profile(OLDFMT_KIND_SNAPSHOT), {"5.45", dir / "missing", dir / "out"});
    EXPECT_EQ(missing.status, 254);
    // The reader's negative result is printed as the size, with its 32-bit two's complement in
    // hex: -1 gives FFFFFFFF. No further line follows it.
    EXPECT_EQ(missing.out, "oldfmt_scene: target_id = 9 (V5.45)\noldfmt_scene: in size = -1 (FFFFFFFFh)\n");
    EXPECT_EQ(missing.err, "");

    Bytes truncated(48 + 10, 0);
    // The header promises 11 body bytes while only 10 follow it, one short being enough for result
    // -3.
    store_be32(truncated, kStoredLengthOffset, 11);
    test::write_bytes(dir / "truncated", truncated);
    EXPECT_EQ(run(tool_profile(OLDFMT_KIND_INITSTAT), {"5.45", dir / "truncated", dir / "out"}).out,
              "oldfmt_powerup: target_id = 9 (V5.45)\noldfmt_powerup: in size = -3 (FFFFFFFDh)\n");

    test::write_bytes(dir / "empty", {});
    EXPECT_EQ(run(tool_profile(OLDFMT_KIND_INITSTAT), {"5.45", dir / "empty", dir / "out"}).status, 254);

    // A compressed stream of an empty body reads fine but has length 0.
    test::write_data_file(dir / "empty_body", tool_profile(OLDFMT_KIND_SNAPSHOT), {});
    // A result of 0 is treated as a failure as well, so the status is 254 although nothing is
    // wrong with the stream.
    const RunResult empty = run(tool_profile(OLDFMT_KIND_SNAPSHOT), {"5.45", dir / "empty_body", dir / "out"});
    EXPECT_EQ(empty.status, 254);
    EXPECT_EQ(empty.out, "oldfmt_scene: target_id = 9 (V5.45)\noldfmt_scene: in size = 0 (0h)\n");

    // A valid plain file handed to a tool that expects a compressed one: the kind is not
    // recognised, the bytes just fail to decompress, with result -4.
    test::write_data_file(dir / "plain", tool_profile(OLDFMT_KIND_INITSTAT), body_with_version(40, 9));
    const RunResult damaged = run(tool_profile(OLDFMT_KIND_SNAPSHOT), {"5.45", dir / "plain", dir / "out"});
    EXPECT_EQ(damaged.status, 254);
    EXPECT_EQ(damaged.out, "oldfmt_scene: target_id = 9 (V5.45)\noldfmt_scene: in size = -4 (FFFFFFFCh)\n");
    EXPECT_FALSE(std::filesystem::exists(dir / "out"));
}

TEST(Tools, WriteFailuresAreReported) {
    TempDir dir;
    test::write_bytes(dir / "plainfile", {1});
    std::filesystem::create_directory(dir / "adir");
    for (const ToolProfile* tool : {&tool_profile(OLDFMT_KIND_TONEBANK), &tool_profile(OLDFMT_KIND_PATTERNSCENE), &tool_profile(OLDFMT_KIND_INITSTAT)}) {
        // Version 1 is at or below the target of all three tools, so each run gets past the
        // version check and fails only when writing.
        test::write_data_file(dir / "in", *tool, body_with_version(100, 1));
        // Three different ways to fail: a parent that is a regular file, a target that is a
        // directory, and a device that can be opened but reports no space on writing.
        for (const std::string& out : {dir / "plainfile/x/out", dir / "adir", std::string("/dev/full")}) {
            SCOPED_TRACE(std::string(tool->tool_name) + " " + out);
            const RunResult r = run(*tool, {"5.45", dir / "in", out});
            EXPECT_EQ(r.status, 251);
            // The "out size" line comes before the write error, so it announces the size to be
            // written and does not confirm that anything was stored.
            EXPECT_EQ(r.out, tool_line(*tool, "target_id = " + std::to_string(tool->target_id) + " (V5.45)") +
                                 size_line(*tool, "in", 100) + size_line(*tool, "out", 100) +
                                 tool_line(*tool, "write error..."));
            EXPECT_EQ(r.err, "");
        }
    }
    EXPECT_EQ(test::read_bytes(dir / "plainfile"), Bytes{1});
}

TEST(Tools, CreatesDirectoriesAndConvertsInPlace) {
    TempDir dir;
    const Bytes body = body_with_version(5000, 4);
    test::write_data_file(dir / "in", tool_profile(OLDFMT_KIND_PATTERNSCENE), body);
    EXPECT_EQ(run(tool_profile(OLDFMT_KIND_PATTERNSCENE), {"5.45", dir / "in", dir / "out/a/b/file"}).status, 0);
    EXPECT_EQ(test::read_body(dir / "out/a/b/file", tool_profile(OLDFMT_KIND_PATTERNSCENE)), body);

    // Input and output are the same path, so the input must be read completely before it is
    // replaced.
    const RunResult same = run(tool_profile(OLDFMT_KIND_PATTERNSCENE), {"5.45", dir / "in", dir / "in"});
    EXPECT_EQ(same.status, 0);
    EXPECT_EQ(test::read_body(dir / "in", tool_profile(OLDFMT_KIND_PATTERNSCENE)), body);
    // Only "in" and the "out" directory may remain; a leftover temporary file beside the output
    // would raise the count.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), std::filesystem::directory_iterator()), 2);
}

TEST(Tools, RelativeOutputPathWithoutDirectory) {
    TempDir dir;
    test::write_data_file(dir / "in", tool_profile(OLDFMT_KIND_TONEBANK), body_with_version(10, 1));
    const auto cwd = std::filesystem::current_path();
    // The working directory belongs to the whole process and is inherited by the child. It is put
    // back before the checks, since later tests share it and this directory is removed at the end.
    std::filesystem::current_path(dir.path());
    const RunResult r = run(tool_profile(OLDFMT_KIND_TONEBANK), {"5.45", "in", "plain_name"});
    std::filesystem::current_path(cwd);
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(std::filesystem::is_regular_file(dir / "plain_name"));
}

// A path that names a directory rather than a file fails with the write error
// before any directory is created.
TEST(Tools, DirectoryLikeOutputPathsCreateNothing) {
    TempDir dir;
    std::filesystem::create_directory(dir / "adir");
    const Bytes body = body_with_version(100, 1);
    test::write_data_file(dir / "in", tool_profile(OLDFMT_KIND_TONEBANK), body);
    // Covers a trailing slash, "." and ".." under a missing directory, then a trailing slash on an
    // existing directory and on a missing one inside it.
    for (const std::string& out : {dir / "out/new/", dir / "out/new/.", dir / "out/new/..", dir / "adir/",
                                   dir / "adir/sub/"}) {
        SCOPED_TRACE(out);
        const RunResult r = run(tool_profile(OLDFMT_KIND_TONEBANK), {"5.45", dir / "in", out});
        EXPECT_EQ(r.status, 251);
        EXPECT_EQ(r.out, tool_line(tool_profile(OLDFMT_KIND_TONEBANK), "target_id = 1 (V5.45)") + size_line(tool_profile(OLDFMT_KIND_TONEBANK), "in", 100) +
                             size_line(tool_profile(OLDFMT_KIND_TONEBANK), "out", 100) + tool_line(tool_profile(OLDFMT_KIND_TONEBANK), "write error..."));
        EXPECT_EQ(r.err, "");
        EXPECT_FALSE(std::filesystem::exists(dir / "out"));
        EXPECT_TRUE(std::filesystem::is_empty(dir / "adir"));
    }
}

// An output that is a dangling symbolic link is written through the link,
// creating the missing directories of the path it points to.
TEST(Tools, DanglingLinkIntoAMissingDirectory) {
    TempDir dir;
    const Bytes body = body_with_version(3000, 4);
    test::write_data_file(dir / "in", tool_profile(OLDFMT_KIND_PATTERNSCENE), body);
    std::filesystem::create_directory(dir / "links");
    struct Case {
        const char* link;
        std::string target;  // as stored in the link
        std::string file;    // where the output lands
    } cases[] = {
        {"relative", "../missing/a/out", dir / "missing/a/out"},
        {"absolute", dir / "elsewhere/b/out", dir / "elsewhere/b/out"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.link);
        const std::string link = dir / (std::string("links/") + c.link);
        std::filesystem::create_symlink(c.target, link);
        const RunResult r = run(tool_profile(OLDFMT_KIND_PATTERNSCENE), {"5.45", dir / "in", link});
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_TRUE(std::filesystem::is_symlink(link));
        EXPECT_EQ(std::filesystem::read_symlink(link), c.target);
        // symlink_status does not follow links, so this holds only if the file itself was created
        // at the target.
        EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(c.file)));
        EXPECT_EQ(test::read_body(c.file, tool_profile(OLDFMT_KIND_PATTERNSCENE)), body);
    }
}

// A replaced output keeps its permission bits and its owner and group (the
// owner only where the tool may set it: as root here); a new one gets 0666
// less the umask.
TEST(Tools, OutputModesAndOwners) {
    TempDir dir;
    const Bytes body = body_with_version(3000, 4);
    test::write_data_file(dir / "in", tool_profile(OLDFMT_KIND_PATTERNSCENE), body);
    const bool root = ::geteuid() == 0;
    {
        // Under this mask a newly created file would get 0644, which is none of the modes below,
        // so a tool that failed to carry the old mode over is noticed. The enclosing block
        // restores the umask before the second half.
        const test::ScopedUmask mask(022);
        for (const mode_t mode : {0600u, 0640u, 0755u, 0400u}) {
            for (const bool in_place : {false, true}) {
                // The mode appears in decimal in a failure message: 0600 shows as 384.
                SCOPED_TRACE(std::to_string(mode) + (in_place ? " in place" : ""));
                const std::string out = dir / "out";
                // An in-place run reads this file, so it must be a valid container; otherwise it
                // is only there to be replaced and its content does not matter.
                if (in_place)
                    test::write_data_file(out, tool_profile(OLDFMT_KIND_PATTERNSCENE), body);
                else
                    test::write_bytes(out, Bytes(64, 0x55));
                // The mode is set after the content is written, because 0400 would keep an
                // ordinary user from opening the file for writing. The tool must manage to replace
                // such a file all the same.
                ASSERT_EQ(::chmod(out.c_str(), mode), 0);
                // Owner and group the tool would not give a file of its own.
                const uid_t uid = root ? 4321 : ::geteuid();
                const gid_t gid = root ? 8765 : ::getegid();
                // An ordinary user sets the ids the file is expected to have already, which is
                // permitted; as root the ids really change.
                ASSERT_EQ(::chown(out.c_str(), uid, gid), 0);
                const RunResult r = run(tool_profile(OLDFMT_KIND_PATTERNSCENE), {"5.45", in_place ? out : dir / "in", out});
                EXPECT_EQ(r.status, 0) << r.out;
                EXPECT_EQ(test::read_body(out, tool_profile(OLDFMT_KIND_PATTERNSCENE)), body);
                EXPECT_EQ(test::mode_of(out), mode);
                struct stat st {};
                ASSERT_EQ(::stat(out.c_str(), &st), 0);
                EXPECT_EQ(st.st_uid, uid);
                EXPECT_EQ(st.st_gid, gid);
                // Removing the file needs write permission on the directory only, so it works for
                // 0400 too, and lets the next round create its output afresh.
                std::filesystem::remove(out);
            }
        }
    }
    for (const mode_t mask : {022u, 027u, 077u, 0u}) {
        SCOPED_TRACE("umask " + std::to_string(mask));
        const test::ScopedUmask scoped(mask);
        const std::string out = dir / "new";
        const RunResult r = run(tool_profile(OLDFMT_KIND_PATTERNSCENE), {"5.45", dir / "in", out});
        EXPECT_EQ(r.status, 0) << r.out;
        // The masks 022, 027, 077 and 0 give 0644, 0640, 0600 and 0666.
        EXPECT_EQ(test::mode_of(out), 0666 & ~mask);
        // Without this the next round would replace an existing file and keep its mode instead of
        // applying the new umask.
        std::filesystem::remove(out);
    }
}

}  // namespace
}  // namespace oldfmt
