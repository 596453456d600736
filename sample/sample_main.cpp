// oldfmt_sample [--large] DIR: writes sample data files of every kind into DIR
// and prints one line per file, "<tool> <file name>", naming the tool that
// converts it. With --large it writes the bodies of several MiB that the
// benchmarks use instead.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string_view>
#include <system_error>

#include "sample/samples.h"

namespace {

constexpr const char* kUsage =
    "Usage: oldfmt_sample [--large] DIR\n"
    "Write sample data files of every kind into DIR (created when missing) and\n"
    "print one line per file: the tool that converts it and the file's name.\n"
    "\n"
    "Options:\n"
    "  --large     write the bodies of several MiB that the benchmarks use instead\n"
    "  -h, --help  print this help and exit\n"
    "  --          end of options (for a DIR that starts with '-')\n"
    "\n"
    "Exit status: 0 files written, 1 a file could not be written, 2 usage error.\n";

// `arg` is printed directly after `what`, so a caller with an argument ends `what` in a space.
// Returning the status lets main return the call itself.
int usage_error(const char* what, const char* arg) {
    std::fprintf(stderr, "oldfmt_sample: %s%s\nTry 'oldfmt_sample --help'.\n", what, arg);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    bool large = false;
    // Cleared by "--"; after that even "--large" is taken as DIR.
    bool options = true;
    const char* dir = nullptr;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (options && (arg == "--help" || arg == "-h")) {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (options && arg == "--large") {
            large = true;
        } else if (options && arg == "--") {
            // A lone "-" is too short for this test and becomes DIR.
            options = false;
        } else if (options && arg.size() > 1 && arg[0] == '-') {
            return usage_error("unknown option ", argv[i]);
        } else if (dir != nullptr) {
            return usage_error("more than one directory: ", argv[i]);
        } else {
            dir = argv[i];
        }
    }
    // An empty DIR would give paths such as "/keymem_v5.bin", in the root directory.
    if (dir == nullptr || *dir == '\0') return usage_error("no directory given", "");

    std::error_code ec;
    // The error_code form does not throw on a filesystem error. `ec` is not read: if DIR cannot be
    // created, the first write_sample fails and ends the run with status 1.
    std::filesystem::create_directories(dir, ec);
    // The chosen vector is built whole before the first write and lives until the loop ends.
    for (const auto& sample : large ? oldfmt::sample::make_large_samples() : oldfmt::sample::make_samples()) {
        if (!oldfmt::sample::write_sample(dir, sample)) {
            std::fprintf(stderr, "oldfmt_sample: cannot write %s/%s\n", dir, sample.name.c_str());
            return 1;
        }
        // Printed after the write succeeded, so a failed file is not listed.
        std::printf("%s %s\n", sample.tool->tool_name, sample.name.c_str());
    }
    return 0;
}
