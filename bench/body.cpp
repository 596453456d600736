// oldfmt_bench_body plain|compressed FILE BODY: writes the body of the data
// file FILE, as it is after decompression, to BODY. The benchmarks hand a
// tool's converted body to the floor this way.
#include <cstdio>
#include <cstring>

#include "container/container.h"

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: oldfmt_bench_body plain|compressed FILE BODY\n");
        return 2;
    }
    oldfmt::DataFileHeader header;
    oldfmt::Buffer body;
    const int n = std::strcmp(argv[1], "compressed") == 0 ? oldfmt::file_read_compress(argv[2], header, body)
                                                         : oldfmt::file_read(argv[2], header, body);
    std::FILE* out = n > 0 ? std::fopen(argv[3], "wb") : nullptr;
    const bool ok = out && std::fwrite(body.data.get(), 1, body.size, out) == body.size;
    if (!out || std::fclose(out) != 0 || !ok) {
        std::fprintf(stderr, "oldfmt_bench_body: cannot read %s or write %s\n", argv[2], argv[3]);
        return 1;
    }
    return 0;
}
