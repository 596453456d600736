// Runs a fuzz harness over files and directories of inputs, without the
// fuzzing engine: how CI replays the seeds and every input that once failed.
// Every path given must exist, and the run must find at least one input, so
// that a misspelt or missing seed or regression directory fails the run
// instead of replaying nothing. Files whose names start with '.' (the
// .gitkeep of an empty regression directory) are not inputs.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "fuzz/fuzz_check.h"

namespace {

void replay_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

bool is_input(const std::filesystem::path& path) { return path.filename().string().rfind('.', 0) != 0; }

}  // namespace

int main(int argc, char** argv) {
    std::size_t count = 0;
    for (int i = 1; i < argc; ++i) {
        const std::filesystem::path arg(argv[i]);
        if (std::filesystem::is_directory(arg)) {
            std::vector<std::filesystem::path> files;
            for (const auto& entry : std::filesystem::recursive_directory_iterator(arg))
                if (entry.is_regular_file() && is_input(entry.path())) files.push_back(entry.path());
            std::sort(files.begin(), files.end());
            for (const auto& f : files) replay_file(f);
            count += files.size();
        } else if (std::filesystem::is_regular_file(arg)) {
            replay_file(arg);
            ++count;
        } else {
            std::fprintf(stderr, "no such file or directory: %s\n", argv[i]);
            return 1;
        }
    }
    std::printf("replayed %zu inputs\n", count);
    return count > 0 ? 0 : 1;
}
