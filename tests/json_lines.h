// The JSON objects of a JSON Lines text (what `oldfmt --json` prints), for
// the end-to-end tests of the command.
#pragma once

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

namespace oldfmt::test {

// Fails the test on a line that does not parse.
inline std::vector<nlohmann::json> json_lines(const std::string& text) {
    std::vector<nlohmann::json> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        EXPECT_TRUE(nlohmann::json::accept(line)) << line;
        if (nlohmann::json::accept(line)) out.push_back(nlohmann::json::parse(line));
    }
    return out;
}

}  // namespace oldfmt::test
