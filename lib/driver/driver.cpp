#include "driver/driver.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "common/buffer.h"
#include "container/container.h"

namespace oldfmt {
namespace {

constexpr const char* kReleases[] = {"5.42", "5.43", "5.44", "5.45", "5.46", "5.47", "5.48", "5.49"};

// A release argument is recognised by its first four characters; anything
// after them is ignored, and a shorter argument matches none.
bool is_known_release(const char* release) {
    return std::any_of(std::begin(kReleases), std::end(kReleases),
                       [release](const char* known) { return std::strncmp(release, known, 4) == 0; });
}

void say(std::FILE* out, const ToolProfile& tool, const char* text) {
    std::fprintf(out, "%s: %s", tool.tool_name, text);
}

// Runs the converter on `body` into a fresh work buffer of body.size() + 1024
// bytes, all 0xEE. Returns the output length in `work`, or one of the run
// results (negative) after printing its line.
int convert(const ToolProfile& tool, std::span<const std::uint8_t> body, Buffer& work, std::FILE* out) {
    if (tool.converter == nullptr || !tool.source_version || body[3] != *tool.source_version) {
        say(out, tool, "not support version...\n");
        return kExitUnsupported;
    }
    if (!work.allocate(body.size() + kWorkSlack)) {
        say(out, tool, "convert error...\n");
        return kExitConvert;
    }
    // Where the converter writes every output byte, the 0xEE under the output
    // would all be overwritten: only the pad bytes after it are filled, below.
    if (!tool.writes_every_byte) std::fill_n(work.data.get(), work.size, kFill);
    std::fprintf(out, "%s: %d -> %d\n", tool.tool_name, *tool.source_version, tool.target_id);
    const int m = tool.converter(body, work.bytes());
    // The plain writer takes its pad bytes from the work buffer after the output.
    if (m < 0 || padded_length(static_cast<std::size_t>(m)) > work.size) {
        say(out, tool, "convert error...\n");
        return kExitConvert;
    }
    if (tool.writes_every_byte) {
        const auto length = static_cast<std::size_t>(m);
        const auto pad = work.bytes().subspan(length, padded_length(length) - length);
        std::fill(pad.begin(), pad.end(), kFill);
    }
    return m;
}

}  // namespace

int run_tool(const ToolProfile& tool, std::span<const char* const> args, std::FILE* out) {
    if (args.size() != 3) return kExitUsage;
    const char* release = args[0];
    const char* input_path = args[1];
    const char* output_path = args[2];
    if (!is_known_release(release)) {
        say(out, tool, "not support version...\n");
        return kExitUsage;
    }
    std::fprintf(out, "%s: target_id = %d (V%s)\n", tool.tool_name, tool.target_id, release);

    DataFileHeader header;
    Buffer body;
    const int n = tool.compressed ? file_read_compress(input_path, header, body)
                                  : file_read(input_path, header, body);
    std::fprintf(out, "%s: in size = %d (%Xh)\n", tool.tool_name, n, static_cast<unsigned>(n));
    if (n < 1) return kExitRead;
    if (tool.sets_is_user) IsUser = header[kUserMarkOffset] == 'U' ? 1 : 0;

    // A body of 1 to 3 bytes has no version byte at all.
    if (body.size < 4) {
        say(out, tool, "not support version...\n");
        return kExitUnsupported;
    }
    // The output body is the first m bytes of `output`; the plain writer takes
    // the pad bytes that follow them.
    std::span<const std::uint8_t> output;
    int m = n;
    Buffer work;
    if (static_cast<std::int8_t>(body.data[3]) <= tool.target_id) {
        // Written back from its own buffer, as if copied into a work buffer of
        // 0xEE: the reader leaves room for the pad bytes after the body.
        const auto pad = body.room().subspan(body.size, padded_length(body.size) - body.size);
        std::fill(pad.begin(), pad.end(), kFill);
        output = body.room();
    } else {
        m = convert(tool, body.bytes(), work, out);
        if (m < 0) return m;
        output = work.bytes();
    }

    if (tool.out_size_hex)
        std::fprintf(out, "%s: out size = %d (%Xh)\n", tool.tool_name, m, static_cast<unsigned>(m));
    else
        std::fprintf(out, "%s: out size = %d\n", tool.tool_name, m);
    const auto length = static_cast<std::size_t>(m);
    const int written = tool.compressed ? file_write_compress(output_path, header, output.first(length))
                                        : file_write(output_path, header, output, length);
    if (written != 0) {
        say(out, tool, "write error...\n");
        return kExitWrite;
    }
    say(out, tool, "...OK!\n");
    return kExitOk;
}

int tool_main(const ToolProfile& tool, int argc, char** argv) {
    const std::span<const char* const> args(argv + (argc > 0 ? 1 : 0), argc > 0 ? static_cast<std::size_t>(argc - 1) : 0);
    return run_tool(tool, args, stdout);
}

}  // namespace oldfmt
