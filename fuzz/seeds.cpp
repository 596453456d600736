#include "fuzz/seeds.h"

namespace oldfmt::fuzz {

void write_extra_seeds(const std::filesystem::path&) {}

}  // namespace oldfmt::fuzz
