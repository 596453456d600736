// oldfmt_example_convert KIND RELEASE INPUT OUTPUT
//
// Converts a data file as the kind's tool does, through liboldfmt's C API:
// reads INPUT into memory, converts it there for RELEASE and writes the new
// file to OUTPUT. KIND is a kind name ("snapshot") or its tool's name
// ("oldfmt_scene"). Prints what it did and exits 0 when OUTPUT was written;
// otherwise says why on standard error, naming the file, and exits 1.
#include <oldfmt/oldfmt.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

const char* const kProgram = "oldfmt_example_convert";

// Every buffer that the library hands out goes back through oldfmt_free().
struct FreeBuffer {
    void operator()(unsigned char* buffer) const { oldfmt_free(buffer); }
};
using LibraryBuffer = std::unique_ptr<unsigned char, FreeBuffer>;

// A reader looks at no more than the header, the largest stored data and its
// pad bytes, so there is no need to read further (INPUT may be a device).
constexpr std::size_t kMostBytesRead = OLDFMT_HEADER_SIZE + OLDFMT_MAX_STORED_LENGTH + 1;

bool read_file(const char* path, std::vector<unsigned char>& bytes) {
    std::FILE* file = std::fopen(path, "rb");
    if (file == nullptr) return false;
    bytes.clear();
    std::size_t got = 0;
    while (got < kMostBytesRead) {
        bytes.resize(std::min(kMostBytesRead, got + 65536));
        const std::size_t n = std::fread(bytes.data() + got, 1, bytes.size() - got, file);
        got += n;
        if (n == 0) break;
    }
    bytes.resize(got);
    const bool failed = std::ferror(file) != 0;
    const int saved = errno;
    std::fclose(file);
    errno = saved;
    return !failed;
}

// Why a container could not be read, from the reader's result.
std::string unreadable_reason(int reader_result) {
    switch (reader_result) {
        case OLDFMT_READ_BAD_LENGTH: return "its stored length is 0 or above the limit";
        case OLDFMT_READ_TRUNCATED: return "it is shorter than its header says";
        case OLDFMT_READ_INFLATE_FAILED: return "its compressed data is damaged, or the body is too large";
        case 0: return "its body is empty";
        default: return "reader result " + std::to_string(reader_result);
    }
}

// The reason for a failed conversion, with what the result tells about it.
std::string failure_reason(oldfmt_status status, const oldfmt_conversion& result, const oldfmt_kind_info& kind) {
    std::string reason = oldfmt_status_message(status);
    switch (status) {
        case OLDFMT_STATUS_UNREADABLE:
            reason += ": " + unreadable_reason(result.reader_result);
            break;
        case OLDFMT_STATUS_UNSUPPORTED_VERSION:
            reason += result.from_version == OLDFMT_NO_VERSION
                          ? std::string(": the body has no version byte")
                          : ": version " + std::to_string(result.from_version) + ", " + kind.name +
                                " files are kept up to version " + std::to_string(kind.target_version) +
                                (kind.source_version == OLDFMT_NO_VERSION
                                     ? std::string()
                                     : " and converted from version " + std::to_string(kind.source_version));
            break;
        default:
            break;
    }
    return reason + " (" + oldfmt_status_name(status) + ")";
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: %s KIND RELEASE INPUT OUTPUT\n", kProgram);
        return 1;
    }
    const char* kind_name = argv[1];
    const char* release = argv[2];
    const char* input = argv[3];
    const char* output = argv[4];

    oldfmt_kind kind;
    if (oldfmt_kind_find(kind_name, &kind) != OLDFMT_STATUS_OK) {
        std::fprintf(stderr, "%s: unknown kind \"%s\"; the kinds are:", kProgram, kind_name);
        for (int k = 0; k < OLDFMT_KIND_COUNT; ++k)
            std::fprintf(stderr, " %s", oldfmt_kind_get(static_cast<oldfmt_kind>(k))->name);
        std::fprintf(stderr, "\n");
        return 1;
    }
    const oldfmt_kind_info& info = *oldfmt_kind_get(kind);
    if (!oldfmt_release_is_known(release)) {
        std::size_t count = 0;
        const char* const* releases = oldfmt_releases(&count);
        std::fprintf(stderr, "%s: unknown release \"%s\" (%s to %s)\n", kProgram, release, releases[0],
                     releases[count - 1]);
        return 1;
    }

    std::vector<unsigned char> file;
    if (!read_file(input, file)) {
        std::fprintf(stderr, "%s: %s: cannot read: %s\n", kProgram, input, std::strerror(errno));
        return 1;
    }

    oldfmt_conversion result{};

    result.struct_size = sizeof result;
    const oldfmt_status status = oldfmt_convert_file(kind, release, file.data(), file.size(), &result);
    const LibraryBuffer converted(result.output);
    if (status != OLDFMT_STATUS_OK) {
        std::fprintf(stderr, "%s: %s: %s\n", kProgram, input, failure_reason(status, result, info).c_str());
        return 1;
    }
    if (oldfmt_write_file(output, converted.get(), result.output_size) != OLDFMT_STATUS_OK) {
        std::fprintf(stderr, "%s: %s: cannot write: %s\n", kProgram, output, std::strerror(errno));
        return 1;
    }

    if (result.action == OLDFMT_ACTION_CONVERT)
        std::printf("%s: %s: version %d converted to %d, body %zu -> %zu bytes\n", info.name, input,
                    result.from_version, result.to_version, result.in_body_length, result.out_body_length);
    else
        std::printf("%s: %s: version %d kept, body %zu bytes\n", info.name, input, result.from_version,
                    result.in_body_length);
    std::printf("%s: wrote %s, %zu bytes\n", info.name, output, result.output_size);
    return 0;
}
