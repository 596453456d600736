// The path filter of `oldfmt -r --include/--exclude`: the glob syntax, which
// part of the path a pattern is matched against, folders-only patterns, and
// the first matching rule deciding.
#include <gtest/gtest.h>

#include "programs/oldfmt/filter.h"

namespace oldfmt::cli {
namespace {

// The pairs go straight to glob_matches with no PathFilter around it, so the pattern must cover
// the whole text. That is why "*.dat" fails on "sub/a.dat" here, while a filter rule without a
// slash is tried on the last component alone.
TEST(PathFilter, GlobSyntax) {
    struct Case {
        const char* pattern;
        const char* text;
        bool matches;
    };
    // Backslashes are doubled by C++: "\\b*" is the three characters \b* and matches "b1", while
    // "a\\b" is a\b, has no wildcard and so matches only itself. Most rules have a matching and a
    // failing row, so a change that makes the glob too loose or too strict shows up.
    const Case cases[] = {
        {"*.dat", "a.dat", true},
        {"*.dat", ".dat", true},
        {"*.dat", "a.dat.orig", false},
        {"*.dat", "sub/a.dat", false},  // * does not cross /
        {"**.dat", "sub/a.dat", true},
        {"a/**/b", "a/x/y/b", true},
        {"a/**/b", "a/b", false},  // the two slashes stay
        {"a/*/b", "a/x/y/b", false},
        {"?.bin", "k.bin", true},
        {"?.bin", "kk.bin", false},
        {"a?b", "a/b", false},  // ? does not match /
        {"[ab]*", "b1", true},
        {"[ab]*", "c1", false},
        {"[!ab]*", "c1", true},
        {"[^ab]*", "a1", false},
        {"[a-c]x", "bx", true},
        {"[a-c]x", "dx", false},
        {"[]]x", "]x", true},      // ] first in the set is itself
        {"[x", "[x", false},       // an unclosed set matches nothing
        {"[[:digit:]]*", "7.dat", true},
        {"[[:digit:]]*", "a.dat", false},
        {"[![:lower:]]*", "A", true},
        {"[[:bogus:]]", "b", false},  // an unknown class matches nothing
        {"[[:a]x", ":x", true},       // no ":]": '[' and the rest are members
        {"\\*.dat", "*.dat", true},  // escaped
        {"\\*.dat", "a.dat", false},
        {"\\b*", "b1", true},       // with a wildcard, \\ before a letter is the letter
        {"a\\b", "a\\b", true},      // without one, a backslash is itself
        {"a\\b", "ab", false},
        {"", "", true},
        {"*", "", true},
        {"keyss_v1?.bin", "keyss_v13.bin", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(glob_matches(c.pattern, c.text), c.matches) << c.pattern << " on " << c.text;
}

using Rule = PathFilter::Rule;

// An aggregate, so that a row can spell a rule as {Rule::exclude, "*.txt"}.
struct RuleSpec {
    Rule rule;
    const char* pattern;
};

// Adds the rules in list order, which must be kept because the first match decides. An empty list
// gives a filter without rules, which takes every path.
PathFilter filter_of(std::initializer_list<RuleSpec> rules) {
    PathFilter f;
    for (const RuleSpec& r : rules) f.add(r.rule, r.pattern);
    return f;
}

TEST(PathFilter, WhatEachPatternIsMatchedAgainstAndWhichRuleDecides) {
    struct Case {
        const char* name;
        PathFilter filter;
        const char* path;
        // Tells the filter what kind of entry the path is: "cache/" excludes "cache" only when
        // this is true.
        bool folder;
        bool taken;
    };
    const Case cases[] = {
        {"no rule takes everything", filter_of({}), "a/b.txt", false, true},
        {"no match: taken", filter_of({{Rule::exclude, "*.txt"}}), "a/b.dat", false, true},
        {"without /: the last component", filter_of({{Rule::exclude, "*.txt"}}), "a/b.txt", false, false},
        {"without /: a folder's name too", filter_of({{Rule::exclude, "old"}}), "x/old", true, false},
        {"with /: an ending of the path", filter_of({{Rule::exclude, "sub/*.dat"}}), "x/sub/a.dat", false, false},
        {"with /: whole components only", filter_of({{Rule::exclude, "sub/*.dat"}}), "xsub/a.dat", false, true},
        {"with /: * stays in its component", filter_of({{Rule::exclude, "sub/*.dat"}}), "sub/y/a.dat", false, true},
        {"anchored: from the top", filter_of({{Rule::exclude, "/sub/*.dat"}}), "sub/a.dat", false, false},
        {"anchored: not deeper", filter_of({{Rule::exclude, "/sub/*.dat"}}), "x/sub/a.dat", false, true},
        {"anchored name", filter_of({{Rule::exclude, "/a.dat"}}), "d/a.dat", false, true},
        {"trailing /: folders only", filter_of({{Rule::exclude, "cache/"}}), "cache", false, true},
        {"trailing /: the folder", filter_of({{Rule::exclude, "cache/"}}), "x/cache", true, false},
        {"** in a name: the whole path", filter_of({{Rule::exclude, "a**z"}}), "a/b/z", false, false},
        {"leading **/: no folder too", filter_of({{Rule::exclude, "**/foo"}}), "foo", false, false},
        {"anchored /**/: one folder at least", filter_of({{Rule::exclude, "/**/foo"}}), "foo", false, true},
        {"dir/***: the folder itself", filter_of({{Rule::exclude, "dir/***"}}), "x/dir", true, false},
        {"dir/***: what is below it", filter_of({{Rule::exclude, "dir/***"}}), "dir/a/b", false, false},
        {"dir/***: not a file named so", filter_of({{Rule::exclude, "dir/***"}}), "dir", false, true},
        {"first match decides: include first",
         filter_of({{Rule::include, "keep.txt"}, {Rule::exclude, "*.txt"}}), "d/keep.txt", false, true},
        {"first match decides: exclude first",
         filter_of({{Rule::exclude, "*.txt"}, {Rule::include, "keep.txt"}}), "d/keep.txt", false, false},
        {"include then exclude all: others out",
         filter_of({{Rule::include, "*.dat"}, {Rule::exclude, "*"}}), "b.txt", false, false},
        {"include then exclude all: folders out too",
         filter_of({{Rule::include, "*.dat"}, {Rule::exclude, "*"}}), "sub", true, false},
        {"folders let through first",
         filter_of({{Rule::include, "*/"}, {Rule::include, "*.dat"}, {Rule::exclude, "*"}}), "sub", true, true},
        {"a folders-only include passes over files",
         filter_of({{Rule::include, "*/"}, {Rule::exclude, "*"}}), "x.dat", false, false},
    };
    // No files are made for these paths; the outcome rests on the path text, the folder flag and
    // the rules.
    for (const Case& c : cases)
        EXPECT_EQ(c.filter.takes(c.path, c.folder), c.taken) << c.name << ": " << c.path;
}

// Pattern "/a/b" does not match "a/b/c.dat" itself. takes_with_folders refuses the entry because
// the folder "a/b" above it is excluded, and it does so however "./", "//" or "/./" spell the same
// path.
TEST(PathFilter, ArchiveEntriesMatchOnNamesAsAWalkGivesThem) {
    const PathFilter f = filter_of({{Rule::exclude, "/a/b"}});
    for (const char* name : {"a/b/c.dat", "./a/b/c.dat", "a//b/c.dat", "a/./b/c.dat", "./a/./b//c.dat", "a/b"})
        EXPECT_FALSE(f.takes_with_folders(name)) << name;
    // The anchor counts from the top once "./" is dropped: here the top is "x", so neither the
    // entry nor a folder above it matches.
    EXPECT_TRUE(f.takes_with_folders("./x/a/b/c.dat"));
}

TEST(PathFilter, RulesComeInTheOrderOfTheCommandLine) {
    // Mixes the two-argument and the "=" spelling with words that are no rules. The array has no
    // closing null pointer, so the parser must stay within the count it is given.
    const char* argv[] = {"oldfmt", "convert", "--exclude", "*.txt", "-r", "--include=keep.txt", "--exclude=*",
                          "--",     "--include", "late"};
    const PathFilter f = filter_of_arguments(static_cast<int>(std::size(argv)), argv);
    // If includes were gathered ahead of excludes, "keep.txt" would be taken.
    EXPECT_FALSE(f.takes("keep.txt", false));  // the exclude came first
    // Misses "*.txt" and "keep.txt", so the third rule decides.
    EXPECT_FALSE(f.takes("a.dat", false));     // --exclude=*
    EXPECT_FALSE(f.takes("late", false));      // after "--": a path, not a rule
}

}  // namespace
}  // namespace oldfmt::cli
