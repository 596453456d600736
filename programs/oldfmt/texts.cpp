/*
 * Turns the release table and JSON records into strings for the callers to print.
 */
#include "programs/oldfmt/texts.h"

#include "oldfmt/oldfmt.h"

namespace oldfmt::cli {

std::string release_span() {
    std::size_t count = 0;
    const char* const* releases = oldfmt_releases(&count);
    // Reads the first and last entries, so the table must hold at least one release.
    return std::string(releases[0]) + " to " + releases[count - 1];
}

std::string kind_list(const nlohmann::json& names) {
    std::string out;
    for (std::size_t i = 0; i < names.size(); ++i) {
        // With three names, i = 1 adds ", " and i = 2 adds " or "; with two, i = 1 is already the
        // last.
        if (i > 0) out += i + 1 == names.size() ? " or " : ", ";
        out += names[i].get<std::string>();
    }
    return out;
}

std::string losses_text(const nlohmann::json& losses, const std::string& indent) {
    if (losses.is_null()) return {};
    std::string text = indent + "losses: " + losses["summary"].get<std::string>() + "\n";
    if (losses["list"].is_array())
        for (const nlohmann::json& loss : losses["list"]) text += indent + "  " + loss["text"].get<std::string>() + "\n";
    return text;
}

}  // namespace oldfmt::cli
