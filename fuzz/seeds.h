// Seeds for harnesses whose inputs are not whole sample files or bodies.
#pragma once

#include <filesystem>

namespace oldfmt::fuzz {

void write_extra_seeds(const std::filesystem::path& root);

}  // namespace oldfmt::fuzz
