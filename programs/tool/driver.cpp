/*
 * Takes one data file from command line to written output, stopping at the first step that fails
 * with a message or an exit code of its own. tool_main answers a lone help or version request and
 * leaves every other argument list to run_tool. There the header and body are read, the body is
 * converted or passed through, and the input's header goes to the writer with the result.
 */
#include "tool/driver.h"

#include <cstdint>

#include "api/steps.h"
#include "common/buffer.h"
#include "container/container.h"
#include "gate/gate.h"
#include "tool/help.h"

namespace oldfmt {
namespace {

// `text` brings its own newline.
void say(std::FILE* out, const ToolProfile& tool, const char* text) {
    std::fprintf(out, "%s: %s", tool.tool_name, text);
}

// The "from -> to" line, once the work buffer is ready.
void say_converting(const ToolProfile& tool, void* out) {
    // Runs as a callback of convert_body, which hands back the stream as a void pointer;
    // source_version must be set by then.
    std::fprintf(static_cast<std::FILE*>(out), "%s: %d -> %d\n", tool.tool_name, *tool.source_version, tool.target_id);
}

}  // namespace

ToolExit run_tool(const ToolProfile& tool, std::span<const char* const> args, std::FILE* out,
                  TemporaryFiles* temporaries) {
    if (args.size() != 3) return kExitUsage;
    const char* release = args[0];
    const char* input_path = args[1];
    const char* output_path = args[2];
    // Checked before any file is opened. The release only has to be known: the target version
    // comes from the tool's profile.
    if (!is_known_release(release)) {
        say(out, tool, "not support version...\n");
        return kExitUsage;
    }
    std::fprintf(out, "%s: target_id = %d (V%s)\n", tool.tool_name, tool.target_id, release);

    DataFileHeader header;
    Buffer body;
    const int n = tool.compressed ? file_read_compress(input_path, header, body)
                                  : file_read(input_path, header, body);
    // Printed before the check, so a failed read shows its result too; -1 would appear in hex as
    // FFFFFFFF.
    std::fprintf(out, "%s: in size = %d (%Xh)\n", tool.tool_name, n, static_cast<unsigned>(n));
    if (n < 1) return kExitRead;

    // The library's step: the version gate, the work buffer and the converter.
    // The output body is the input body itself when copied, else the start
    // of the work buffer.
    std::span<const std::uint8_t> output;
    // `output` is only a view into `body` or `work`, so both must stay alive and unchanged until
    // the file is written.
    Buffer work;
    oldfmt_conversion ignored{};
    switch (convert_body(tool, body.bytes(), tool.sets_is_user && is_user_file(header), work, output, ignored,
                         {say_converting, out})) {
        case OLDFMT_STATUS_OK:
            break;
        case OLDFMT_STATUS_UNSUPPORTED_VERSION:
            say(out, tool, "not support version...\n");
            return kExitUnsupported;
        default:  // the work buffer or the converter's own memory ran out, or it refused the body
            say(out, tool, "convert error...\n");
            return kExitConvert;
    }

    const int m = static_cast<int>(output.size());
    if (tool.out_size_hex)
        std::fprintf(out, "%s: out size = %d (%Xh)\n", tool.tool_name, m, static_cast<unsigned>(m));
    else
        std::fprintf(out, "%s: out size = %d\n", tool.tool_name, m);
    const WriteStatus written = tool.compressed ? file_write_compress(output_path, header, output, temporaries)
                                                : file_write(output_path, header, output, temporaries);
    if (written != WriteStatus::ok) {
        say(out, tool, "write error...\n");
        return kExitWrite;
    }
    say(out, tool, "...OK!\n");
    return kExitOk;
}

int tool_main(const ToolProfile& tool, int argc, char** argv, TemporaryFiles* temporaries) {
    // Guards against an argc of 0, where argc - 1 would become a huge size.
    const std::span<const char* const> args(argv + (argc > 0 ? 1 : 0), argc > 0 ? static_cast<std::size_t>(argc - 1) : 0);
    // Must come before run_tool, which would refuse a single argument as a usage error.
    switch (info_request(args)) {
        case InfoRequest::help:
            print_tool_help(tool, stdout);
            return kExitOk;
        case InfoRequest::version:
            print_tool_version(tool, stdout);
            return kExitOk;
        case InfoRequest::none:
            break;
    }
    return run_tool(tool, args, stdout, temporaries);
}

}  // namespace oldfmt
