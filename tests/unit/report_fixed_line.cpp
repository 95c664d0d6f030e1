// The fixed lines built without stdio against snprintf with the directive
// each call stands for, on the values at the edges of their types and on
// texts longer than the width and than the line's buffer.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <limits>
#include <string>

#include "platform/console.hpp"
#include "report/fixed_line.hpp"
#include "temp_files.hpp"

namespace pkt {
namespace {

using testing_files::Contents;

// snprintf returns the full length even when it cuts the text, so a result must stay below 2048
// bytes for the string to be built within buf. The longest one here has 905.
template <class... A> std::string Printf(const char* fmt, A... a)
{
    char buf[2048];
    const int n = std::snprintf(buf, sizeof buf, fmt, a...);
    return std::string(buf, static_cast<std::size_t>(n));
}

// Runs one build function on a fresh line and returns the bytes that reached a temporary file. The
// line lives in an inner block so that it is finished before the console is flushed and the file
// is read.
template <class Build> std::string Built(Build build)
{
    plat::FilePtr f(plat::TempFile());
    plat::Console con;
    {
        FixedLine line(con, f.get());
        build(line);
    }
    (void)con.Flush(f.get());
    return Contents(f.get());
}

TEST(FixedLine, GivesTheBytesOfItsDirectives)
{
    // Around width 6, 99999 gets one space, 123456 fits exactly and 1234567 must come out whole,
    // as a width is only a minimum.
    const std::uint32_t unsigneds[] = {
        0, 7, 99999, 65535, 123456, 1234567, std::numeric_limits<std::uint32_t>::max()};
    for (std::uint32_t v : unsigneds) {
        EXPECT_EQ(Built([&](FixedLine& l) { l.Unsigned(v, 6); }),
                  Printf("%6u", static_cast<unsigned>(v)))
            << v;
        EXPECT_EQ(Built([&](FixedLine& l) { l.Unsigned(v); }),
                  Printf("%u", static_cast<unsigned>(v)))
            << v;
        EXPECT_EQ(Built([&](FixedLine& l) { l.Unsigned(v, 12); }),
                  Printf("%12u", static_cast<unsigned>(v)))
            << v;
    }
    // The smallest value has no positive counterpart in 32 bits, so code that simply negates it
    // before taking digits would overflow.
    const std::int32_t signeds[] = {0,
                                    1,
                                    -1,
                                    100000,
                                    std::numeric_limits<std::int32_t>::max(),
                                    std::numeric_limits<std::int32_t>::min()};
    for (std::int32_t v : signeds)
        EXPECT_EQ(Built([&](FixedLine& l) { l.Signed(v); }), Printf("%d", static_cast<int>(v)))
            << v;

    // Fifteen characters fill the width of 15 with no padding, and longer texts must not be cut.
    // None holds a zero byte, because %s would stop there while the line is given the whole
    // string.
    const std::string texts[] = {"",
                                 "A",
                                 "PETER BROWN",
                                 std::string(15, 'x'),
                                 std::string(36, 'y'),
                                 "\x01\xff\t\r",
                                 std::string(700, 'z')};
    for (const std::string& t : texts) {
        EXPECT_EQ(Built([&](FixedLine& l) { l.Left(t, 15); }), Printf("%-15s", t.c_str())) << t;
        EXPECT_EQ(Built([&](FixedLine& l) { l.Left(t, 71); }), Printf("%-71s", t.c_str())) << t;
        EXPECT_EQ(Built([&](FixedLine& l) { l.Text(t); }), Printf("%s", t.c_str())) << t;
    }
}

TEST(FixedLine, ALineLongerThanItsBufferComesOutWhole)
{
    // The line comes to 945 bytes: 7 for the number and star, 300 for from, which overruns its
    // width of 15, 4 for the arrow, 600 for to with 300 spaces of padding, 1 space, and 33 for the
    // rest.
    const std::string from(300, 'f'), to(300, 't');
    EXPECT_EQ(Built([&](FixedLine& l) {
                  l.Unsigned(65535, 6).Text("*").Left(from, 15).Text(" -> ").Left(to, 600).Text(
                      " ");
                  l.Text(": ").Left("", 30).Text("\n");
              }),
              Printf("%6u*", 65535u) + Printf("%-15s -> %-600s ", from.c_str(), to.c_str()) +
                  Printf(": %-30s\n", ""));
}

} // namespace
} // namespace pkt
