// Words for people that several subcommands print.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace oldfmt::cli {

// The releases the tools accept, as "5.42 to 5.49".
std::string release_span();

// Kind names (a record's array of them): "keyss", "keyss or dmess",
// "keyss, dmess or snapshot".
std::string kind_list(const nlohmann::json& names);

// A record's losses (null where refused: nothing) as "<indent>losses:
// <summary>\n", then, where the record lists them, one line per loss,
// indented two more.
std::string losses_text(const nlohmann::json& losses, const std::string& indent);

}  // namespace oldfmt::cli
