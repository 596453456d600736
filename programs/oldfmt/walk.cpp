/*
 * Formats the stderr notice of symbolic links that a folder walk skipped.
 */
#include "programs/oldfmt/walk.h"

#include <cstdio>

namespace oldfmt::cli {

void tell_links_not_followed(const char* subcommand, std::size_t links) {
    if (links == 0) return;
    // The suffix agrees with the count: "1 symbolic link", "2 symbolic links".
    std::fprintf(stderr, "oldfmt: %s: %zu symbolic link%s below the folders not followed\n", subcommand, links,
                 links == 1 ? "" : "s");
}

}  // namespace oldfmt::cli
