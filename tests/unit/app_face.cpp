// Which face a command line gets: the program's name first, then a "-"
// argument, then a DOS option; everything else is the Unix face.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/packet_run.hpp"
#include "app/unix_options.hpp"

namespace pkt {
namespace {

TEST(Face, ChosenByTheArguments)
{
    struct Case {
        std::vector<std::string> args;
        bool unix;
    };
    const Case cases[] = {
        {{"X.TU0"}, true}, // the first thing a newcomer types
        {{"X.TU0", "notes.txt"}, true}, // not a DOS listing file any more
        {{"A.TU0", "B.TU0", "C.TU0"}, true},
        {{"X.TU0", "/S700"}, false},
        {{"/list", "X.TU0"}, false},
        {{"|LIST", "X.TU0"}, false},
        {{"X.TU0", "|"}, true}, // a prefix alone is no option
        {{"X.TU0", "/"}, true},
        {{"/usr", "X.TU0"}, true}, // an existing path, not the option /U
        {{"/LIST", "-q", "X.TU0"}, true}, // any "-" argument makes it Unix
        {{"--help"}, true},
        {{"-"}, true},
    };
    for (const Case& c : cases) {
        std::string line;
        for (const std::string& a : c.args)
            line += a + " ";
        EXPECT_EQ(IsUnixCommandLine(c.args), c.unix) << line;
    }
}

TEST(Face, DosNameIsExactlyUpperCase)
{
    EXPECT_EQ(NameOfProgram("PKTSIFT"), ProgramName::kDos);
    EXPECT_EQ(NameOfProgram("/usr/bin/PKTSIFT"), ProgramName::kDos);
    EXPECT_EQ(NameOfProgram("./build/PKTSIFT"), ProgramName::kDos);
    EXPECT_EQ(NameOfProgram("pktsift"), ProgramName::kUnix);
    EXPECT_EQ(NameOfProgram("/usr/bin/pktsift"), ProgramName::kUnix);
    EXPECT_EQ(NameOfProgram("Pktsift"), ProgramName::kUnix);
    EXPECT_EQ(NameOfProgram("PKTSIFT.EXE"), ProgramName::kUnix);
    EXPECT_EQ(NameOfProgram("/PKTSIFT/pktsift"), ProgramName::kUnix);
    EXPECT_EQ(NameOfProgram(nullptr), ProgramName::kUnix);
}

} // namespace
} // namespace pkt
