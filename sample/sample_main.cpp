// oldfmt_sample DIR: writes sample data files of every kind into DIR and prints
// one line per file, "<tool> <file name>", naming the tool that converts it.
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "sample/samples.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::printf("usage: oldfmt_sample DIR\n");
        return 2;
    }
    std::error_code ec;
    std::filesystem::create_directories(argv[1], ec);
    for (const auto& sample : oldfmt::sample::make_samples()) {
        if (!oldfmt::sample::write_sample(argv[1], sample)) {
            std::printf("cannot write %s/%s\n", argv[1], sample.name.c_str());
            return 1;
        }
        std::printf("%s %s\n", sample.tool->tool_name, sample.name.c_str());
    }
    return 0;
}
