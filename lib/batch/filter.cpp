#include "batch/filter.h"

#include <algorithm>
#include <cctype>
#include <string>

namespace oldfmt::batch {
namespace {

// The result of matching part of a pattern: besides a match and no match,
// whether no later start in the text can match either (the text ran out, or
// the pattern is malformed), or only a later '**' can (a '*' met a '/').
enum class Match { no, yes, never, not_before_starstar };

bool in_class(std::string_view name, unsigned char c) {
    if (c >= 0x80) return false;  // ASCII classes only
    if (name == "alnum") return std::isalnum(c);
    if (name == "alpha") return std::isalpha(c);
    if (name == "blank") return c == ' ' || c == '\t';
    if (name == "cntrl") return std::iscntrl(c);
    if (name == "digit") return std::isdigit(c);
    if (name == "graph") return std::isgraph(c);
    if (name == "lower") return std::islower(c);
    if (name == "print") return std::isprint(c);
    if (name == "punct") return std::ispunct(c);
    if (name == "space") return std::isspace(c);
    if (name == "upper") return std::isupper(c);
    return std::isxdigit(c);  // "xdigit", checked by the caller
}

bool known_class(std::string_view name) {
    for (const char* known : {"alnum", "alpha", "blank", "cntrl", "digit", "graph", "lower", "print", "punct",
                              "space", "upper", "xdigit"})
        if (name == known) return true;
    return false;
}

// Matches the set whose '[' is at pattern[at] against `c`; `at` ends on its
// closing ']'. A ']' first in the set (after any '!' or '^') is itself; a
// backslash takes the next character as it is; "[:name:]" is a class.
Match set_matches(std::string_view p, std::size_t& at, unsigned char c) {
    const auto ch = [&](std::size_t i) -> unsigned char { return i < p.size() ? p[i] : 0; };
    unsigned char pc = ch(++at);
    const bool negated = pc == '!' || pc == '^';
    if (negated) pc = ch(++at);
    unsigned char previous = 0;
    bool matched = false;
    do {
        if (pc == 0) return Match::never;  // not closed
        if (pc == '\\') {
            pc = ch(++at);
            if (pc == 0) return Match::never;
            if (c == pc) matched = true;
        } else if (pc == '-' && previous != 0 && ch(at + 1) != 0 && ch(at + 1) != ']') {
            pc = ch(++at);
            if (pc == '\\') {
                pc = ch(++at);
                if (pc == 0) return Match::never;
            }
            if (previous <= c && c <= pc) matched = true;
            pc = 0;  // a range is no start of the next one
        } else if (pc == '[' && ch(at + 1) == ':') {
            const std::size_t name_at = at + 2;
            std::size_t close = name_at;
            while (ch(close) != 0 && ch(close) != ']') ++close;
            if (ch(close) == 0) return Match::never;
            if (close < name_at + 1 || p[close - 1] != ':') {
                // No ":]": the '[' is a member like any other.
                pc = '[';
                if (c == pc) matched = true;
            } else {
                const std::string_view name = p.substr(name_at, close - 1 - name_at);
                if (!known_class(name)) return Match::never;
                if (in_class(name, c)) matched = true;
                at = close;
                pc = 0;
            }
        } else if (c == pc) {
            matched = true;
        }
        previous = pc;
        pc = ch(++at);
    } while (pc != ']');
    return matched != negated && c != '/' ? Match::yes : Match::no;
}

Match match_from(std::string_view p, std::size_t pi, std::string_view t, std::size_t ti) {
    for (; pi < p.size(); ++pi, ++ti) {
        const unsigned char pc = p[pi];
        if (ti >= t.size() && pc != '*') return Match::never;
        switch (pc) {
        case '?':
            if (t[ti] == '/') return Match::no;
            break;
        case '*': {
            bool any = false;  // "**" (or more): '/' too
            while (pi + 1 < p.size() && p[pi + 1] == '*') {
                any = true;
                ++pi;
            }
            ++pi;
            if (pi == p.size()) return any || t.find('/', ti) == std::string_view::npos ? Match::yes : Match::no;
            for (;; ++ti) {
                if (ti >= t.size()) return Match::never;
                const Match m = match_from(p, pi, t, ti);
                if (m != Match::no) {
                    if (!any || m != Match::not_before_starstar) return m;
                } else if (!any && t[ti] == '/') {
                    return Match::not_before_starstar;
                }
            }
        }
        case '[': {
            const Match m = set_matches(p, pi, static_cast<unsigned char>(t[ti]));
            if (m != Match::yes) return m;
            break;
        }
        case '\\':
            if (++pi == p.size()) return Match::no;
            [[fallthrough]];
        default:
            if (t[ti] != p[pi]) return Match::no;
        }
    }
    return ti == t.size() ? Match::yes : Match::no;
}

bool wild(std::string_view pattern) { return pattern.find_first_of("*?[") != std::string_view::npos; }

}  // namespace

bool glob_matches(std::string_view pattern, std::string_view text) {
    if (!wild(pattern)) return pattern == text;  // a backslash is itself then
    return match_from(pattern, 0, text, 0) == Match::yes;
}

void PathFilter::add(Rule rule, std::string pattern) {
    Entry e{rule, pattern, std::move(pattern), false, false, false, false, false, false, 0};
    // One trailing '/' makes a folders-only rule ("/" alone stays a pattern).
    if (e.pattern.size() > 1 && e.pattern.back() == '/') {
        e.folder_only = true;
        e.pattern.pop_back();
    }
    for (const char c : e.pattern) e.slashes += c == '/';
    if (!e.pattern.empty() && e.pattern.front() == '/') {
        e.anchored = true;
        e.pattern.erase(0, 1);
    }
    e.wild = wild(e.pattern);
    e.starstar = e.wild && e.pattern.find("**") != std::string::npos;
    e.starstar_first = e.starstar && !e.anchored && e.pattern.compare(0, 2, "**") == 0;
    e.starstar_last = e.starstar && e.pattern.size() >= 3 && e.pattern.compare(e.pattern.size() - 3, 3, "***") == 0;
    rules_.push_back(std::move(e));
}

std::vector<std::string> PathFilter::rules() const {
    std::vector<std::string> texts;
    for (const Entry& e : rules_) texts.push_back((e.rule == Rule::include ? "+ " : "- ") + e.given);
    return texts;
}

void PathFilter::add_option(Rule rule, std::string_view pattern) {
    if (pattern == "!") {
        rules_.clear();
        return;
    }
    if (pattern.size() >= 2 && (pattern[0] == '+' || pattern[0] == '-') && pattern[1] == ' ') {
        rule = pattern[0] == '+' ? Rule::include : Rule::exclude;
        pattern.remove_prefix(2);
    }
    add(rule, std::string(pattern));
}

bool PathFilter::add_rule(std::string_view text) {
    if (text != "!" && (text.size() < 2 || (text[0] != '+' && text[0] != '-') || text[1] != ' ')) return false;
    add_option(Rule::include, text);
    return true;
}

bool PathFilter::Entry::matches(std::string_view relative, bool is_folder) const {
    if (relative.empty() || (folder_only && !is_folder)) return false;
    std::string text;
    if (slashes == 0 && !starstar) {
        const auto slash = relative.rfind('/');
        text = slash == std::string_view::npos ? relative : relative.substr(slash + 1);
    } else {
        // "**/x" matches x at the top too; "x/***" matches the folder x.
        if (starstar_first) text = "/";
        text += relative;
    }
    if (starstar_last && is_folder) text += '/';

    if (!wild) {
        if (anchored || slashes == 0) return text == pattern;
        // The last components, whole.
        if (text.size() < pattern.size()) return false;
        const std::size_t at = text.size() - pattern.size();
        return text.compare(at, pattern.size(), pattern) == 0 && (at == 0 || text[at - 1] == '/');
    }
    if (anchored || starstar_first || (slashes == 0 && !starstar)) return match_from(pattern, 0, text, 0) == Match::yes;
    std::size_t from = 0;
    if (!starstar) {
        // As many last components as the pattern has '/'s and one: none
        // when the path has fewer (a '/' in a set counts too).
        const std::size_t count = static_cast<std::size_t>(std::count(text.begin(), text.end(), '/'));
        if (count < slashes) return false;
        for (std::size_t skip = count - slashes; skip > 0; --skip) from = text.find('/', from) + 1;
        return match_from(pattern, 0, text, from) == Match::yes;
    }
    // At the start and after every '/'.
    for (;;) {
        const Match m = match_from(pattern, 0, text, from);
        if (m == Match::yes) return true;
        if (m == Match::never) return false;  // no later start can match
        from = text.find('/', from);
        if (from == std::string::npos) return false;
        ++from;
    }
}

bool PathFilter::takes(std::string_view relative, bool is_folder) const {
    for (const Entry& e : rules_)
        if (e.matches(relative, is_folder)) return e.rule == Rule::include;
    return true;
}

bool PathFilter::takes_with_folders(std::string_view name) const {
    if (rules_.empty()) return true;
    // An entry's name as a walk would give it: no "./" or empty components.
    std::string relative;
    for (std::size_t at = 0; at <= name.size();) {
        std::size_t end = name.find('/', at);
        if (end == std::string_view::npos) end = name.size();
        const std::string_view part = name.substr(at, end - at);
        if (!part.empty() && part != ".") {
            if (!relative.empty()) relative += '/';
            relative += part;
        }
        at = end + 1;
    }
    for (std::size_t slash = relative.find('/'); slash != std::string::npos; slash = relative.find('/', slash + 1))
        if (!takes(std::string_view(relative).substr(0, slash), true)) return false;
    return takes(relative, false);
}

}  // namespace oldfmt::batch
