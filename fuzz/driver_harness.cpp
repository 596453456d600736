// The whole flow of a tool in-process, on real files: the first byte picks
// the tool, the rest is the input file.
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "container/container.h"
#include "tool/driver.h"
#include "fuzz/fuzz_check.h"

using namespace oldfmt;

namespace {

// Built once per process by the static initialiser, so every input reuses the same directory. The
// process id in the name keeps fuzzers running side by side from overwriting each other's files,
// and /dev/shm, where present, keeps the traffic in memory.
std::string work_dir() {
    static const std::string dir = [] {
        const char* shm = "/dev/shm";
        std::string base = std::filesystem::is_directory(shm) ? shm : std::filesystem::temp_directory_path().string();
        std::string d = base + "/oldfmt-fuzz-driver-" + std::to_string(::getpid());
        std::filesystem::create_directories(d);
        return d;
    }();
    return dir;
}

// The size is taken before reading, and a short read fails the check. file_size throws for a
// missing path, so call this only after a run that returned kExitOk.
std::vector<std::uint8_t> slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<std::uint8_t> bytes(std::filesystem::file_size(path));
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    FUZZ_CHECK(in.gcount() == static_cast<std::streamsize>(bytes.size()));
    return bytes;
}

int run_once(const ToolProfile& tool, const std::string& in, const std::string& out) {
    // An output left by the previous input would make the existence check below pass or fail
    // wrongly. Removing an absent file is no error.
    std::filesystem::remove(out);
    static std::FILE* sink = std::fopen("/dev/null", "w");
    const char* args[] = {"5.45", in.c_str(), out.c_str()};
    const int code = run_tool(tool, args, sink);
    FUZZ_CHECK(code == kExitOk || code == kExitRead || code == kExitUnsupported || code == kExitConvert);
    // Holds both ways: success leaves a file, and each failure code leaves none.
    FUZZ_CHECK(std::filesystem::exists(out) == (code == kExitOk));
    return code;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const ToolProfile& tool = kToolTable[data[0] % std::size(kToolTable)];
    const auto file = fuzz_input(data + 1, size - 1);
    const std::string in = work_dir() + "/in", out1 = work_dir() + "/out1", out2 = work_dir() + "/out2";
    {
        // The enclosing block closes the stream, which flushes the input to disk before the tool
        // opens it by path.
        std::ofstream f(in, std::ios::binary | std::ios::trunc);
        f.write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
    }
    const int code = run_once(tool, in, out1);
    FUZZ_CHECK(run_once(tool, in, out2) == code);
    if (code != kExitOk) return 0;
    const auto written = slurp(out1);
    FUZZ_CHECK(written == slurp(out2));

    // The output parses, and a body at or below the target comes out unchanged.
    DataFileHeader in_header, out_header;
    Buffer in_body, out_body;
    const int n = parse_container(file, tool.compressed, in_header, in_body);
    const int m = parse_container(written, tool.compressed, out_header, out_body);
    // At least four bytes are needed because the version is read from in_body.data[3] below.
    FUZZ_CHECK(n >= 4 && m >= 0);
    FUZZ_CHECK(std::memcmp(in_header.data(), out_header.data(), kChecksumOffset) == 0);
    // The version byte is signed: 0xFF counts as -1, not 255.
    if (static_cast<std::int8_t>(in_body.data[3]) <= tool.target_id)
        FUZZ_CHECK(m == n && std::memcmp(in_body.data.get(), out_body.data.get(), n) == 0);
    return 0;
}
