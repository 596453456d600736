// The container readers and writers on real files.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <filesystem>
#include <thread>

#include "common/bytes.h"
#include "container/container.h"
#include "container/output_file.h"
#include "tool/temporaries.h"
#include "tests/test_util.h"

namespace oldfmt {
namespace {

using test::Bytes;
using test::read_bytes;
using test::TempDir;
using test::write_bytes;

// Builds a plain container image in memory: a header filled with 0x11, the stored length, then the
// stored bytes with no padding. The length is taken as given and not from stored.size(), so a test
// can make the two disagree. No checksum is worked out.
Bytes file_with(std::uint32_t stored_length, const Bytes& stored) {
    Bytes file(kHeaderSize + stored.size(), 0x11);
    store_be32(file, kStoredLengthOffset, stored_length);
    std::copy(stored.begin(), stored.end(), file.begin() + kHeaderSize);
    return file;
}

// compressBound() gives the worst-case size, compress2() overwrites length with the real one, and
// the buffer is cut to it. The level must stay 6, because the compressed round trip compares these
// bytes with what the writer puts in the file.
Bytes zlib_stream(const Bytes& body) {
    uLongf length = compressBound(body.size());
    Bytes out(length);
    EXPECT_EQ(compress2(out.data(), &length, body.data(), body.size(), 6), Z_OK);
    out.resize(length);
    return out;
}

// Runs both the file reader and the in-memory parser on the same bytes; they
// must agree on the result and the body.
int read_both(const TempDir& dir, const Bytes& file, bool compressed, Bytes* body_out = nullptr) {
    // The input stays behind as in.bin in the caller's directory, so a test can open the same file
    // again after this returns. A second call overwrites it.
    const std::string path = dir / "in.bin";
    write_bytes(path, file);
    DataFileHeader from_file, from_memory;
    Buffer body_file, body_memory;
    const int n = compressed ? file_read_compress(path.c_str(), from_file, body_file)
                             : file_read(path.c_str(), from_file, body_file);
    EXPECT_EQ(parse_container(file, compressed, from_memory, body_memory), n);
    // The headers are compared whatever n is, so the two readers must also agree on the header
    // they leave after a failed read.
    EXPECT_EQ(from_file, from_memory);
    // A result of 0 or more is the body length, and only then are the buffers looked at. Otherwise
    // body_out keeps what it held before.
    if (n >= 0) {
        EXPECT_EQ(Bytes(body_file.data.get(), body_file.data.get() + n),
                  Bytes(body_memory.data.get(), body_memory.data.get() + n));
        if (compressed) {
            EXPECT_EQ(body_file.size, static_cast<std::size_t>(n));
        }
        if (body_out) body_out->assign(body_file.data.get(), body_file.data.get() + n);
    }
    return n;
}

// The two partial headers differ in where they end. The 40-byte file stops just before the length
// field at bytes 40 to 43, so no length is read and the result is kReadBadLength. The 44-byte file
// holds a whole length of 9 but nothing after it, so it counts as truncated. A length of 5 over 4
// body bytes is truncated too, while a length of 3 over 7 bytes returns 3.
TEST(ContainerRead, PlainLengthsAndTruncation) {
    TempDir dir;
    struct Case {
        const char* what;
        Bytes file;
        int expected;
    } cases[] = {
        {"empty file", {}, kReadBadLength},
        {"partial header, length reads 0", Bytes(40, 0x55), kReadBadLength},
        {"partial header with a length", Bytes{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                               0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                               0, 0, 0, 9},
         kReadTruncated},
        {"length 0", file_with(0, {1, 2, 3, 4}), kReadBadLength},
        {"length 0x600000", file_with(0x600000, {1, 2, 3, 4}), kReadBadLength},
        {"length with top bit", file_with(0x80000004, {1, 2, 3, 4}), kReadBadLength},
        {"length 0xFFFFFFFF", file_with(0xFFFFFFFF, {1, 2, 3, 4}), kReadBadLength},
        {"promises more than follows", file_with(5, {1, 2, 3, 4}), kReadTruncated},
        {"exact", file_with(4, {1, 2, 3, 4}), 4},
        {"trailing bytes ignored", file_with(3, {1, 2, 3, 4, 5, 6, 7}), 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(read_both(dir, c.file, false), c.expected);
    }
}

TEST(ContainerRead, PlainBodyAndHeaderAsStored) {
    TempDir dir;
    Bytes file = file_with(5, {9, 8, 7, 6, 5, 0xEE, 0xEE, 0xEE, 0x42});
    file[36] = 0xDE;  // a wrong checksum does not stop the read
    Bytes body;
    ASSERT_EQ(read_both(dir, file, false, &body), 5);
    EXPECT_EQ(body, (Bytes{9, 8, 7, 6, 5}));
    // read_both() does not hand back the header, so in.bin is read once more. All 48 bytes must
    // come back as stored, the altered checksum byte 36 included.
    DataFileHeader header;
    Buffer ignored;
    file_read((dir / "in.bin").c_str(), header, ignored);
    EXPECT_TRUE(std::equal(header.begin(), header.end(), file.begin()));
}

// The upper edge of the range: a length of kMaxStoredLength is read in full, while the table above
// has 0x600000 refused.
TEST(ContainerRead, LargestStoredLengthAccepted) {
    TempDir dir;
    Bytes stored(kMaxStoredLength, 0x5A);
    EXPECT_EQ(read_both(dir, file_with(kMaxStoredLength, stored), false), static_cast<int>(kMaxStoredLength));
}

TEST(ContainerRead, MissingFileAndDirectoryCannotBeOpened) {
    TempDir dir;
    DataFileHeader header;
    Buffer body;
    EXPECT_EQ(file_read((dir / "missing").c_str(), header, body), kReadCannotOpen);
    EXPECT_EQ(file_read_compress((dir / "missing").c_str(), header, body), kReadCannotOpen);
    // On Linux a directory can be opened for reading and only the read itself fails, so this pins
    // that it is reported with the same code as a missing file.
    EXPECT_EQ(file_read(dir.path().c_str(), header, body), kReadCannotOpen);
    EXPECT_EQ(file_read_compress(dir.path().c_str(), header, body), kReadCannotOpen);
}

TEST(ContainerRead, CompressedStreams) {
    TempDir dir;
    Bytes body(70000);
    // The sum wraps modulo 256. The i / 1000 term shifts the 251-byte cycle as it goes, so a piece
    // of the body put back in the wrong place would be noticed.
    for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<std::uint8_t>(i % 251 + i / 1000);
    const Bytes stream = zlib_stream(body);
    Bytes read;
    ASSERT_EQ(read_both(dir, file_with(static_cast<std::uint32_t>(stream.size()), stream), true, &read),
              static_cast<int>(body.size()));
    EXPECT_EQ(read, body);

    // A stream of an empty body reads as length 0.
    const Bytes empty = zlib_stream({});
    // Even an empty body has a zlib header and trailer, so the stored length is not 0 and the
    // bad-length rule does not apply. The 0 returned here is a success.
    EXPECT_EQ(read_both(dir, file_with(static_cast<std::uint32_t>(empty.size()), empty), true), 0);

    Bytes damaged = stream;
    // One byte is flipped in the middle of the compressed data and one at the very end, which
    // belongs to the Adler-32 trailer of the zlib format.
    damaged[damaged.size() / 2] ^= 0xFF;
    damaged[damaged.size() - 1] ^= 0xFF;
    EXPECT_EQ(read_both(dir, file_with(static_cast<std::uint32_t>(damaged.size()), damaged), true),
              kReadInflateFailed);
    // The stored length is set to the size of the cut stream, so the container itself is complete
    // and the error has to come from inflating a stream that ends early.
    Bytes cut(stream.begin(), stream.begin() + static_cast<long>(stream.size() / 2));
    EXPECT_EQ(read_both(dir, file_with(static_cast<std::uint32_t>(cut.size()), cut), true), kReadInflateFailed);
    // The low four bits of a zlib stream's first byte must be 8 for deflate. Here they are 1, so
    // the stream is refused at its header.
    EXPECT_EQ(read_both(dir, file_with(4, {1, 2, 3, 4}), true), kReadInflateFailed);
}

// Bodies of runs of varied bytes (they compress well, so the inflate buffer
// grows several times) around the sizes where it grows, and a stream followed
// by stray bytes (ignored, as zlib's uncompress() ignores them): each reads
// back whole.
TEST(ContainerRead, CompressedBodiesOfEverySizeReadBackWhole) {
    TempDir dir;
    for (const std::size_t size : {std::size_t{1}, std::size_t{65535}, std::size_t{65536}, std::size_t{65537},
                                   std::size_t{262145}, std::size_t{1} << 21}) {
        SCOPED_TRACE(size);
        Bytes body(size);
        std::uint32_t x = 12345;
        for (std::size_t i = 0; i < size; ++i) {
            // A new value is drawn once every 32 bytes, starting at i = 0, which gives runs of 32
            // equal bytes.
            if (i % 32 == 0) x = x * 1103515245u + 12345u;
            body[i] = static_cast<std::uint8_t>(x >> 23);
        }
        for (const bool stray : {false, true}) {
            Bytes stream = zlib_stream(body);
            // The stray bytes are added before the length is taken, so the stored length covers
            // them and they do reach the inflating code.
            if (stray) stream.insert(stream.end(), {9, 9, 9, 9});
            Bytes read;
            ASSERT_EQ(read_both(dir, file_with(static_cast<std::uint32_t>(stream.size()), stream), true, &read),
                      static_cast<int>(size));
            EXPECT_EQ(read, body);
        }
    }
}

TEST(ContainerRead, DecompressedLimitIs0x600000) {
    TempDir dir;
    // A body of one repeated byte shrinks to a small stream, so the stored length is far below its
    // own limit and only the decompressed size is put to the test.
    const Bytes exact(kZlibCapacity, 0x07);
    const Bytes stream = zlib_stream(exact);
    Bytes read;
    ASSERT_EQ(read_both(dir, file_with(static_cast<std::uint32_t>(stream.size()), stream), true, &read),
              static_cast<int>(kZlibCapacity));
    EXPECT_EQ(read, exact);

    // A single byte above the capacity must fail as a whole; the body is not cut to the limit and
    // returned.
    const Bytes over = zlib_stream(Bytes(kZlibCapacity + 1, 0x07));
    EXPECT_EQ(read_both(dir, file_with(static_cast<std::uint32_t>(over.size()), over), true), kReadInflateFailed);
}

TEST(ContainerWrite, PlainPadAndChecksum) {
    TempDir dir;
    DataFileHeader header = test::sample_header();
    const DataFileHeader before = header;
    const Bytes body{1, 2, 3, 4, 5};
    ASSERT_EQ(file_write((dir / "out.bin").c_str(), header, body), WriteStatus::ok);
    const Bytes file = read_bytes(dir / "out.bin");
    ASSERT_EQ(file.size(), kHeaderSize + 8);
    // The checksum covers the padded body, 1 2 3 4 followed by 5 EE EE EE. By column that is 1^5 =
    // 04, 2^EE = EC, 3^EE = ED and 4^EE = EA. The length after it is the unpadded 5.
    EXPECT_EQ(Bytes(file.begin() + 36, file.begin() + 44), (Bytes{0x04, 0xEC, 0xED, 0xEA, 0, 0, 0, 5}));
    EXPECT_EQ(Bytes(file.begin() + 48, file.end()), (Bytes{1, 2, 3, 4, 5, 0xEE, 0xEE, 0xEE}));
    // Every other header byte goes out as passed; the caller's header holds the new fields.
    EXPECT_TRUE(std::equal(file.begin(), file.begin() + 36, before.begin()));
    EXPECT_TRUE(std::equal(file.begin() + 44, file.begin() + 48, before.begin() + 44));
    EXPECT_TRUE(std::equal(header.begin(), header.end(), file.begin()));
}

// Byte k of the checksum is the XOR of every byte at k modulo 4, for data
// lengths that end anywhere in an 8-byte group.
TEST(ContainerWrite, ChecksumIsXorOfBytesByPositionModuloFour) {
    Bytes data(44);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 29 + 3);
    // Lengths go up in steps of four, so they end by turns on an 8-byte boundary and halfway
    // through a group. Length 0 expects four zero bytes.
    for (std::size_t length = 0; length <= data.size(); length += 4) {
        SCOPED_TRACE(length);
        std::array<std::uint8_t, 4> want{};
        for (std::size_t i = 0; i < length; ++i) want[i % 4] ^= data[i];
        EXPECT_EQ(checksum_of(std::span(data).first(length)), want);
    }
}

TEST(ContainerWrite, PlainLengthsMultipleOfFourAndZero) {
    TempDir dir;
    DataFileHeader header = test::sample_header();
    ASSERT_EQ(file_write((dir / "four").c_str(), header, Bytes{1, 2, 3, 4}), WriteStatus::ok);
    EXPECT_EQ(read_bytes(dir / "four").size(), kHeaderSize + 4);
    // The header still carries the checksum and length of the four-byte write, so the zeros
    // expected below show that an empty body overwrites both fields.
    ASSERT_EQ(file_write((dir / "zero").c_str(), header, Bytes{}), WriteStatus::ok);
    const Bytes zero = read_bytes(dir / "zero");
    ASSERT_EQ(zero.size(), kHeaderSize);
    // The range runs from byte 36 to byte 43, the checksum and the length. The last four header
    // bytes are left out.
    EXPECT_EQ(Bytes(zero.begin() + 36, zero.end() - 4), Bytes(8, 0));
}

TEST(ContainerWrite, CompressedRoundTripWithZeroPad) {
    TempDir dir;
    Bytes body(12345);
    for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<std::uint8_t>(i * 7 + i / 300);
    DataFileHeader header = test::sample_header('U');
    ASSERT_EQ(file_write_compress((dir / "c.bin").c_str(), header, body), WriteStatus::ok);
    const Bytes file = read_bytes(dir / "c.bin");
    const std::uint32_t z = load_be32(file, kStoredLengthOffset);
    // The length field holds the stream size without padding, and the file is rounded up to a
    // multiple of four: a z of 5 would take 8 bytes.
    ASSERT_EQ(file.size(), kHeaderSize + (z + 3) / 4 * 4);
    EXPECT_EQ(Bytes(file.begin() + 48, file.begin() + 48 + z), zlib_stream(body));
    for (std::size_t i = 48 + z; i < file.size(); ++i) EXPECT_EQ(file[i], 0) << "pad byte " << i;
    // The sum is taken over the stream and its padding. Zero bytes do not change an XOR, so it
    // equals the sum of the stream alone.
    const auto sum = checksum_of(std::span(file).subspan(48));
    EXPECT_TRUE(std::equal(sum.begin(), sum.end(), file.begin() + 36));
    Bytes read;
    EXPECT_EQ(read_both(dir, file, true, &read), static_cast<int>(body.size()));
    EXPECT_EQ(read, body);
}

TEST(ContainerWrite, CompressionOverflowLeavesEverythingUntouched) {
    TempDir dir;
    // Random bytes do not compress: the stream would exceed 0x600000 bytes.
    Bytes body(kZlibCapacity);
    std::uint32_t x = 12345;
    // The generator advances for each byte and its top eight bits are used, so there are no runs
    // for deflate to shorten.
    for (auto& b : body) b = static_cast<std::uint8_t>((x = x * 1103515245u + 12345u) >> 24);
    const std::string path = dir / "sub/out.bin";
    DataFileHeader header = test::sample_header();
    const DataFileHeader before = header;
    EXPECT_EQ(file_write_compress(path.c_str(), header, body), WriteStatus::compress_failed);
    EXPECT_EQ(header, before);
    // The missing parent directory must not appear, so compression has to succeed before anything
    // is created on disk.
    EXPECT_FALSE(std::filesystem::exists(dir / "sub"));
}

TEST(ContainerWrite, CreatesMissingDirectories) {
    struct Case {
        const char* output;  // below the test directory
        const char* made;    // the directory that must exist afterwards
    };
    const Case cases[] = {
        {"out/a/b/file", "out/a/b"},
        {"out//a///b/file", "out/a/b"},         // repeated slashes
        {"out/./a/file", "out/a"},              // a "." component
        {"out/x/../y/file", "out/y"},           // ".." after a new directory
        {"existing/new/file", "existing/new"},  // below an existing directory
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.output);
        TempDir dir;
        std::filesystem::create_directory(dir / "existing");
        // The umask belongs to the whole process. It is fixed only around the write and restored
        // before the first ASSERT, which could otherwise return from the test with the changed
        // mask in force.
        const mode_t old_mask = ::umask(022);
        DataFileHeader header = test::sample_header();
        const WriteStatus rc = file_write((dir / c.output).c_str(), header, Bytes{1, 2, 3, 4});
        ::umask(old_mask);
        ASSERT_EQ(rc, WriteStatus::ok);
        EXPECT_EQ(read_bytes(dir / c.output).size(), kHeaderSize + 4);
        struct stat st;
        ASSERT_EQ(::stat((dir / c.made).c_str(), &st), 0);
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        EXPECT_EQ(st.st_mode & 0777, 0755u);  // 0777 less the umask
    }
}

TEST(ContainerWrite, FailuresKeepTheOldFileAndLeaveNoTemporary) {
    TempDir dir;
    write_bytes(dir / "plain", {1, 2, 3});
    std::filesystem::create_directory(dir / "adir");
    DataFileHeader header = test::sample_header();
    const Bytes data{1, 2, 3, 4};
    // The paths fail for different reasons: a regular file used as a directory, a directory as the
    // target, a device whose writes report a full disk, and paths that end without a file name.
    // For the last group, "new" must not be left behind.
    for (const std::string& path : {dir / "plain/below", dir / "adir", std::string("/dev/full"), dir / "new/",
                                    dir / "new/sub/.", dir / "new/..", dir / "adir/sub/"}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(file_write(path.c_str(), header, data), WriteStatus::failed);
        EXPECT_EQ(file_write_compress(path.c_str(), header, data), WriteStatus::failed);
    }
    EXPECT_EQ(read_bytes(dir / "plain"), (Bytes{1, 2, 3}));

    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::recursive_directory_iterator(dir.path())) ++entries;
    EXPECT_EQ(entries, 2u);  // plain and adir: no temporary file or directory left behind
}

TEST(ContainerWrite, ReplacesFilesAtomicallyKeepingTheirMode) {
    TempDir dir;
    const std::string path = dir / "out.bin";
    write_bytes(path, Bytes(100, 0x77));
    // Replacing a file by rename needs write permission on the directory, not on the file, so a
    // read-only file can still be replaced.
    std::filesystem::permissions(path, std::filesystem::perms::owner_read);
    const mode_t old_mask = ::umask(027);
    DataFileHeader header = test::sample_header();
    const WriteStatus replaced = file_write(path.c_str(), header, Bytes{1, 2, 3, 4});
    const WriteStatus created = file_write((dir / "new.bin").c_str(), header, Bytes{1, 2, 3, 4});
    ::umask(old_mask);
    ASSERT_EQ(replaced, WriteStatus::ok);
    ASSERT_EQ(created, WriteStatus::ok);
    EXPECT_EQ(read_bytes(path).size(), kHeaderSize + 4);
    struct stat st;
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // The replaced file keeps its 0400. The new file below gets 0666 less the umask 027, which is
    // 0640.
    EXPECT_EQ(st.st_mode & 07777, 0400u);
    ASSERT_EQ(::stat((dir / "new.bin").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), std::filesystem::directory_iterator()), 2);
}

TEST(ContainerWrite, FollowsSymlinksAndWritesDevicesDirectly) {
    TempDir dir;
    std::filesystem::create_directory(dir / "real");
    write_bytes(dir / "real/target", {1});
    // The link's relative target is resolved from the directory that holds the link. Renaming a
    // temporary over the link itself would replace the link and leave real/target with its single
    // byte.
    std::filesystem::create_symlink("real/target", dir / "link");
    DataFileHeader header = test::sample_header();
    ASSERT_EQ(file_write((dir / "link").c_str(), header, Bytes{1, 2, 3, 4}), WriteStatus::ok);
    EXPECT_TRUE(std::filesystem::is_symlink(dir / "link"));
    EXPECT_EQ(read_bytes(dir / "real/target").size(), kHeaderSize + 4);

    EXPECT_EQ(file_write("/dev/null", header, Bytes{1, 2, 3, 4}), WriteStatus::ok);
    EXPECT_EQ(file_write_compress("/dev/null", header, Bytes{1, 2, 3, 4}), WriteStatus::ok);
}

// Counts temporaries by a part of their name. The error_code forms are used because other threads
// create and rename files during the scan; on an error the count so far is returned instead of an
// exception.
std::size_t temporaries_in(const std::filesystem::path& dir) {
    std::size_t n = 0;
    std::error_code ec;
    for (auto it = std::filesystem::directory_iterator(dir, ec); !ec && it != std::filesystem::directory_iterator();
         it.increment(ec))
        n += it->path().filename().string().find(".oldfmt-tmp.") != std::string::npos;
    return n;
}

// Several threads are writing their temporary files, listed by the tools'
// handlers, when SIGTERM reaches the process: whichever thread runs the
// handler, every temporary goes, none is made afterwards, and the process
// ends by the signal. Each output holds the complete data or does not exist.
TEST(ContainerWriteDeathTest, SignalRemovesTheTemporariesOfEveryThread) {
    // The child must write into this process's directory, not a fresh one
    // of its own made by running the test again.
    GTEST_FLAG_SET(death_test_style, "fast");
    TempDir dir;
    // Four MiB make each write last long enough for the temporaries of several threads to exist at
    // the same time.
    const Bytes data(4 << 20, 0x5A);
    constexpr int kThreads = 4;
    EXPECT_EXIT(
        {
            for (int t = 0; t < kThreads; ++t) {
                // The threads are detached and hold references to dir and data. That works because
                // the child never leaves this block except by ending the process. t is copied
                // because the loop changes it.
                std::thread([&dir, &data, t] {
                    const std::string path = dir / ("out" + std::to_string(t));
                    const std::span<const std::uint8_t> parts[] = {data};
                    for (;;) replace_file(path.c_str(), parts, &temporaries_removed_on_signal());
                }).detach();
            }
            for (int waited = 0; temporaries_in(dir.path()) < 2; ++waited) {
                // After 60000 waits of about a millisecond the child gives up. Exit code 3 is not
                // death by SIGTERM, so the test then fails instead of hanging.
                if (waited == 60000) std::_Exit(3);  // never two at once
                ::poll(nullptr, 0, 1);
            }
            ::kill(::getpid(), SIGTERM);
            for (;;) ::pause();
        },
        ::testing::KilledBySignal(SIGTERM), "");
    // This runs in the parent once the child has ended, so no thread is still writing and the
    // count is final.
    EXPECT_EQ(temporaries_in(dir.path()), 0u);
    for (int t = 0; t < kThreads; ++t) {
        const std::string path = dir / ("out" + std::to_string(t));
        if (std::filesystem::exists(path)) {
            // The comparison is made inside EXPECT_TRUE so that a mismatch prints the path and not
            // megabytes of data.
            EXPECT_TRUE(read_bytes(path) == data) << path;
        }
    }
}

}  // namespace
}  // namespace oldfmt
