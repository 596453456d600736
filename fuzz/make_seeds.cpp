// oldfmt_fuzz_seeds DIR: writes the seed inputs of every fuzz harness into
// DIR/<harness>/, made from the sample files of every kind.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz/seeds.h"
#include "sample/samples.h"

namespace fs = std::filesystem;

namespace {

void put(const fs::path& dir, const std::string& name, std::uint8_t prefix, bool with_prefix,
         const std::vector<std::uint8_t>& bytes) {
    fs::create_directories(dir);
    std::ofstream out(dir / name, std::ios::binary | std::ios::trunc);
    if (with_prefix) out.put(static_cast<char>(prefix));
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::vector<std::uint8_t> slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::printf("usage: oldfmt_fuzz_seeds DIR\n");
        return 2;
    }
    const fs::path root(argv[1]);
    const fs::path files = root / "sample-files";
    fs::create_directories(files);
    for (const auto& sample : oldfmt::sample::make_samples()) {
        if (!oldfmt::sample::write_sample(files.string(), sample)) return 1;
        const auto file = slurp(files / sample.name);
        put(root / "read_container", sample.name, sample.tool->compressed ? 1 : 0, true, file);
        put(root / "driver", sample.name, static_cast<std::uint8_t>(sample.tool->kind), true, file);
        // The API harness: the first byte is kind + kinds * operation (read
        // plain, read compressed, convert file, convert body, user body).
        const auto api = [&](int operation) {
            return static_cast<std::uint8_t>(sample.tool->kind + OLDFMT_KIND_COUNT * operation);
        };
        put(root / "api", "read_" + sample.name, api(sample.tool->compressed ? 1 : 0), true, file);
        put(root / "api", "file_" + sample.name, api(2), true, file);
        put(root / "api", "body_" + sample.name, api(sample.user_mark == 'U' ? 4 : 3), true, sample.body);
        put(root / "identify", sample.name, 0, false, file);
        // The report harness: the operation and options, the kind named, the file.
        for (int operation = 0; operation < 3; ++operation) {
            std::vector<std::uint8_t> named{static_cast<std::uint8_t>(sample.tool->kind)};
            named.insert(named.end(), file.begin(), file.end());
            put(root / "report", std::to_string(operation) + "_" + sample.name,
                static_cast<std::uint8_t>(operation + 64 + (operation == 2 ? 4 + 8 + 16 : 0)), true, named);
        }
        if (sample.tool->source_version)
            put(root / ("convert_" + std::string(sample.tool->kind_name)), sample.name, 0, false, sample.body);
    }
    oldfmt::fuzz::write_extra_seeds(root);
    fs::remove_all(files);
    return 0;
}
