/*
 * Turns --include and --exclude patterns into an ordered list of rules and decides by it which
 * paths are taken. Adding a rule strips the slashes at its ends and settles once whether it is
 * held against the path or its last component; each decision then walks the list up to the first
 * match. The glob matcher underneath steps through pattern and text together and calls itself at
 * every star. Deciding changes nothing in the filter, so only the order in which rules are added
 * matters.
 */
#include "programs/oldfmt/filter.h"

#include <cstring>

namespace oldfmt::cli {
namespace {

// Matches the set that starts at pattern[at] ('[' already passed) against
// `c`; sets `end` past its ']'. False with end = npos when the set is not
// closed (then '[' stands for itself).
bool set_matches(std::string_view pattern, std::size_t at, char c, std::size_t& end) {
    bool negated = false;
    if (at < pattern.size() && (pattern[at] == '!' || pattern[at] == '^')) {
        negated = true;
        ++at;
    }
    bool matched = false;
    // A ']' in first place, also after the negation, is a member: "[]a]" matches ']' or 'a'.
    bool first = true;
    for (std::size_t i = at; i < pattern.size(); first = false) {
        if (pattern[i] == ']' && !first) {
            end = i + 1;
            // The '/' is refused here too, so that "[!a]" cannot cross into another component.
            return matched != negated && c != '/';
        }
        char low = pattern[i];
        if (low == '\\' && i + 1 < pattern.size()) low = pattern[++i];
        ++i;
        char high = low;
        // A '-' right before the closing ']' is no range: "[a-]" matches 'a' or '-'.
        if (i + 1 < pattern.size() && pattern[i] == '-' && pattern[i + 1] != ']') {
            high = pattern[i + 1];
            // Steps onto the backslash and takes the character after it, so the `i += 2` below
            // ends past the escaped one.
            if (high == '\\' && i + 2 < pattern.size()) high = pattern[++i + 1];
            i += 2;
        }
        // Compared as unsigned, so bytes from 0x80 up sort after ASCII. A reversed range such as
        // "[z-a]" matches nothing.
        if (static_cast<unsigned char>(low) <= static_cast<unsigned char>(c) &&
            static_cast<unsigned char>(c) <= static_cast<unsigned char>(high))
            matched = true;
    }
    end = std::string_view::npos;
    return false;
}

bool match_from(std::string_view p, std::size_t pi, std::string_view t, std::size_t ti) {
    while (pi < p.size()) {
        const char pc = p[pi];
        if (pc == '*') {
            const bool any = pi + 1 < p.size() && p[pi + 1] == '*';
            std::size_t rest = pi + (any ? 2 : 1);
            while (rest < p.size() && p[rest] == '*') ++rest;  // "***" is "**"
            // Tries the rest of the pattern after an empty run, then after ever longer ones.
            // "*.dat" fails on "a/b.dat" because the run stops at the '/', while "**.dat" goes on
            // and matches at ".dat". The rest is tried before the stop, so it may itself begin
            // with that '/'.
            for (std::size_t k = ti;; ++k) {
                if (match_from(p, rest, t, k)) return true;
                if (k >= t.size() || (!any && t[k] == '/')) return false;
            }
        }
        // Stars are dealt with above, so "a*" still matches "a"; anything else needs a character.
        if (ti >= t.size()) return false;
        if (pc == '?') {
            if (t[ti] == '/') return false;
            ++pi;
        } else if (pc == '[') {
            std::size_t end = 0;
            const bool in = set_matches(p, pi + 1, t[ti], end);
            if (end == std::string_view::npos) {
                if (t[ti] != '[') return false;
                ++pi;
            } else {
                if (!in) return false;
                pi = end;
            }
        } else {
            char literal = pc;
            // A backslash at the very end of the pattern stands for itself.
            if (pc == '\\' && pi + 1 < p.size()) literal = p[++pi];
            if (t[ti] != literal) return false;
            ++pi;
        }
        ++ti;
    }
    return ti == t.size();
}

}  // namespace

bool glob_matches(std::string_view pattern, std::string_view text) { return match_from(pattern, 0, text, 0); }

void PathFilter::add(Rule rule, std::string pattern) {
    Entry e{rule, std::move(pattern), false, false, false};
    // The closing slash goes before `whole_path` is worked out, so "build/" is still held against
    // the last component. A lone "/" is left for the anchoring below.
    if (e.pattern.size() > 1 && e.pattern.back() == '/') {
        e.folder_only = true;
        while (e.pattern.size() > 1 && e.pattern.back() == '/') e.pattern.pop_back();
    }
    if (!e.pattern.empty() && e.pattern.front() == '/') {
        e.anchored = true;
        e.pattern.erase(0, 1);
    }
    e.whole_path = e.anchored || e.pattern.find('/') != std::string::npos || e.pattern.find("**") != std::string::npos;
    rules_.push_back(std::move(e));
}

bool PathFilter::takes(std::string_view relative, bool is_folder) const {
    const auto slash = relative.rfind('/');
    const std::string_view last = slash == std::string_view::npos ? relative : relative.substr(slash + 1);
    for (const Entry& e : rules_) {
        // A folder rule passes over files without deciding, and later rules still get their turn.
        if (e.folder_only && !is_folder) continue;
        bool matched = false;
        if (!e.whole_path) {
            matched = glob_matches(e.pattern, last);
        } else if (e.anchored) {
            matched = glob_matches(e.pattern, relative);
        } else {
            // Any ending of the path that starts a component.
            for (std::size_t from = 0; !matched;) {
                // For "b/c" and "a/b/c" the whole path fails first, then the ending "b/c" matches.
                matched = glob_matches(e.pattern, relative.substr(from));
                const auto next = relative.find('/', from);
                if (next == std::string_view::npos) break;
                from = next + 1;
            }
        }
        if (matched) return e.rule == Rule::include;
    }
    return true;
}

bool PathFilter::takes_with_folders(std::string_view relative) const {
    if (rules_.empty()) return true;
    // Asks about the folders from the top down: "a/b/c.dat" tests "a", then "a/b", then the file.
    // A leading '/' would give an empty folder name, which is passed over.
    for (std::size_t slash = relative.find('/'); slash != std::string_view::npos; slash = relative.find('/', slash + 1))
        if (slash > 0 && !takes(relative.substr(0, slash), true)) return false;
    return takes(relative, false);
}

PathFilter filter_of_arguments(int argc, const char* const* argv) {
    PathFilter filter;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--") break;
        for (const auto& [name, rule] : {std::pair{std::string_view("--include"), PathFilter::Rule::include},
                                         std::pair{std::string_view("--exclude"), PathFilter::Rule::exclude}}) {
            // The next argument is taken as the pattern whatever it looks like, even "--". A name
            // with nothing after it adds no rule.
            if (arg == name && i + 1 < argc) {
                filter.add(rule, argv[++i]);
                break;
            }
            // The size test comes first so that the character after the name exists; it must be
            // '=', which keeps out longer names such as "--includes".
            if (arg.size() > name.size() && arg.substr(0, name.size()) == name && arg[name.size()] == '=') {
                filter.add(rule, std::string(arg.substr(name.size() + 1)));
                break;
            }
        }
    }
    return filter;
}

}  // namespace oldfmt::cli
