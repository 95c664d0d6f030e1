/*
 * Checks the platform layer's wildcard match, path split and separator conversion on strings
 * alone, each against a fixed expected result.
 */
#include <gtest/gtest.h>

#include "platform/platform.hpp"

namespace {

struct MatchCase {
    const char* pattern;
    const char* name;
    bool match;
};

TEST(PlatformWildcard, DosRules)
{
    // Two rows guard less obvious traps. The pattern with five stars makes a matcher that retries
    // each star in turn take very long before it fails. 0xE4 and 0xC4 differ by 0x20, just as 'a'
    // and 'A' do, so folding by that bit alone would wrongly match them.
    const MatchCase cases[] = {
        {"*.*", "USER.INF", true},
        {"*.*", "TAGLINE", true}, // no dot at all
        {"*.*", "a.b.c", true},
        {"*.INF", "user.inf", true}, // case ignored
        {"*.INF", "USER.INFO", false},
        {"*.INF", "USERINF", false},
        {"NEWFILES.*", "NEWFILES", true}, // NAME.* takes NAME alone
        {"NEWFILES.*", "newfiles.txt", true},
        {"NEWFILES.*", "NEWFILES2", false},
        {"NEWFILES.*", "NEWFILES.", true},
        {"?SER.INF", "USER.INF", true},
        {"?SER.INF", "SER.INF", false},
        {"U*R.*", "USER.MIX", true},
        {"U*R.*", "USERX.MIX", false},
        {"BULL1", "bull1", true},
        {"BULL1", "BULL10", false},
        {"*", "anything.at.all", true},
        {"", "", true},
        {"", "A", false},
        {"a*a*a*a*a*b", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", false},
        {"\xe4*", "\xc4X", false}, // only a to z are folded
    };
    for (const MatchCase& c : cases)
        EXPECT_EQ(plat::WildcardMatch(c.pattern, c.name), c.match)
            << '"' << c.pattern << "\" vs \"" << c.name << '"';
}

TEST(PlatformPath, SplitAndHostForm)
{
    struct Case {
        const char* path;
        const char* dir;
        const char* name;
        const char* ext;
    };
    // In each row dir, name and ext joined together give the path back. The extension starts at
    // the last dot after the last separator, so "c.d.e" splits into "c.d" and ".e", the dot in
    // "dir.x/" does not count, and ".." is all name.
    const Case cases[] = {
        {"swork\\USER.INF", "swork\\", "USER", ".INF"},
        {"a/b\\c.d.e", "a/b\\", "c.d", ".e"},
        {"PKT.TU0", "", "PKT", ".TU0"},
        {"mwork\\", "mwork\\", "", ""},
        {"dir.x/NAME", "dir.x/", "NAME", ""},
        {"a/..", "a/", "..", ""},
        {"", "", "", ""},
    };
    for (const Case& c : cases) {
        plat::PathParts p = plat::SplitPath(c.path);
        EXPECT_EQ(p.dir, c.dir) << c.path;
        EXPECT_EQ(p.name, c.name) << c.path;
        EXPECT_EQ(p.ext, c.ext) << c.path;
    }
    EXPECT_EQ(plat::HostPath("swork\\sub/X.INF"), "swork/sub/X.INF");
}

} // namespace
