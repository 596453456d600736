// Both container readers on arbitrary file bytes. The first byte picks the
// form (even: plain, odd: compressed); the rest is the file.
#include <cstring>

#include "container/container.h"
#include "fuzz/fuzz_check.h"

using namespace oldfmt;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const bool compressed = data[0] & 1;
    const auto file = fuzz_input(data + 1, size - 1);
    DataFileHeader header, header_again;
    Buffer body, body_again;
    const int n = parse_container(file, compressed, header, body);
    FUZZ_CHECK(n >= kReadOutOfMemory);
    if (n < 0) {
        FUZZ_CHECK(body.data == nullptr);
        return 0;
    }
    FUZZ_CHECK(compressed ? (n <= static_cast<int>(kZlibCapacity) && body.size == static_cast<std::size_t>(n))
                          : (n >= 1 && n <= static_cast<int>(kMaxStoredLength)));
    // A plain body is the stored data itself.
    if (!compressed) FUZZ_CHECK(std::memcmp(body.data.get(), file.data() + kHeaderSize, n) == 0);
    FUZZ_CHECK(std::memcmp(header.data(), file.data(), kHeaderSize) == 0);
    FUZZ_CHECK(parse_container(file, compressed, header_again, body_again) == n);
    FUZZ_CHECK(std::memcmp(body.data.get(), body_again.data.get(), n) == 0);
    return 0;
}
