// oldfmt_sample [--large] DIR: writes sample data files of every kind into DIR
// and prints one line per file, "<tool> <file name>", naming the tool that
// converts it. With --large it writes the bodies of several MiB that the
// benchmarks use instead.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "sample/samples.h"

int main(int argc, char** argv) {
    const bool large = argc == 3 && std::strcmp(argv[1], "--large") == 0;
    if (argc != 2 && !large) {
        std::printf("usage: oldfmt_sample [--large] DIR\n");
        return 2;
    }
    const char* dir = argv[argc - 1];
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    for (const auto& sample : large ? oldfmt::sample::make_large_samples() : oldfmt::sample::make_samples()) {
        if (!oldfmt::sample::write_sample(dir, sample)) {
            std::printf("cannot write %s/%s\n", dir, sample.name.c_str());
            return 1;
        }
        std::printf("%s %s\n", sample.tool->tool_name, sample.name.c_str());
    }
    return 0;
}
