// Which files below a folder to take: --include and --exclude rules, matched
// as rsync matches its filter rules. The rules are tried in the order given
// and the first that matches decides; a path that none matches is taken.
//
// A pattern matches a path relative to the folder given (components joined
// by '/'):
// - `*` matches any run of characters but '/', `**` any run including '/',
//   `?` one character but '/', `[...]` one character of a set (`[!...]` or
//   `[^...]` one not in it, `a-z` a range, `[:digit:]` and the other ASCII
//   classes); a set not closed matches nothing;
// - in a pattern with any of `*?[`, a backslash takes the next character as
//   it is; in one without, a backslash is itself;
// - a pattern that begins with '/' is matched against the whole relative
//   path (anchored); one with a '/' inside, against as many last components
//   as it has; one with `**`, against the path from its start or from after
//   any '/' (a leading `**/` matches no folder too: `**/x` takes a top `x`);
// - any other pattern is matched against the last component alone;
// - a pattern ending in '/' matches folders only; one ending in `/***`
//   matches the folder itself as well as everything below it.
// A pattern given as "+ PATTERN" or "- PATTERN" is an include or an exclude
// whichever option gave it, and "!" clears the rules given before it.
// A folder left out is not walked: nothing below it is taken, whatever the
// rules say of it (as in rsync, `--include '*.dat' --exclude '*'` also
// leaves out every folder; add `--include '*/'` first to walk them).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace oldfmt::batch {

class PathFilter {
public:
    enum class Rule { include, exclude };

    void add(Rule rule, std::string pattern);
    // A pattern of --include (`rule` include) or --exclude (exclude), read as
    // rsync reads one: "+ PATTERN" is always an include and "- PATTERN" an
    // exclude, whichever option gave it, and "!" clears the rules so far.
    void add_option(Rule rule, std::string_view pattern);
    // A rule as the library's callers give one: "+ PATTERN", "- PATTERN" or
    // "!". Returns false, adding nothing, for any other text.
    bool add_rule(std::string_view text);
    bool empty() const { return rules_.empty(); }
    // The rules as add_rule() takes them ("+ PATTERN", "- PATTERN"), in order.
    std::vector<std::string> rules() const;

    // Whether the file or folder at `relative` is taken.
    bool takes(std::string_view relative, bool is_folder) const;
    // Whether the file at `name` is taken along with every folder above it,
    // as a walk would reach it: for the entries of an archive, which come as
    // a list of paths rather than a tree. The name is matched as a walk
    // would give it: "./" and empty components dropped.
    bool takes_with_folders(std::string_view name) const;

private:
    struct Entry {
        Rule rule;
        std::string given;    // the pattern as given
        std::string pattern;  // without the leading '/' of an anchored one or the trailing '/'
        bool anchored;
        bool folder_only;     // ended in '/'
        bool wild;            // holds '*', '?' or '[' (else a backslash is itself)
        bool starstar;        // holds "**": matched against the whole path
        bool starstar_first;  // begins with "**"
        bool starstar_last;   // ends in "***"
        std::size_t slashes;  // '/'s but a trailing one, the leading one included

        bool matches(std::string_view relative, bool is_folder) const;
    };
    std::vector<Entry> rules_;
};

// Whether `text` matches the glob `pattern` as a whole (the syntax above).
bool glob_matches(std::string_view pattern, std::string_view text);

}  // namespace oldfmt::batch
