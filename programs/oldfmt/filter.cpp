/*
 * Reads the --include and --exclude rules from argv itself in one pass, so that the rules of both
 * options land in one PathFilter in the order typed, and stops at a "--".
 */
#include "programs/oldfmt/filter.h"

#include <string_view>
#include <utility>

namespace oldfmt::cli {

PathFilter filter_of_arguments(int argc, const char* const* argv) {
    PathFilter filter;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--") break;
        for (const auto& [name, rule] : {std::pair{std::string_view("--include"), PathFilter::Rule::include},
                                         std::pair{std::string_view("--exclude"), PathFilter::Rule::exclude}}) {
            if (arg == name && i + 1 < argc) {
                filter.add_option(rule, argv[++i]);
                break;
            }
            // With --include=*.dat the rule is *.dat; --includes=x has an s where the = must stand
            // and is passed over.
            if (arg.size() > name.size() && arg.substr(0, name.size()) == name && arg[name.size()] == '=') {
                filter.add_option(rule, arg.substr(name.size() + 1));
                break;
            }
        }
    }
    return filter;
}

}  // namespace oldfmt::cli
