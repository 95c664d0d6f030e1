// The bar, an area beyond 32,767 messages, and packets whose files do not
// hold what their counts and headers promise.
#include <sstream>

#include "edit_dupes_fixture.hpp"
#include "packet_images.hpp"

namespace {

using dupes_test::Packet;
using pkt::testing_images::SameXti;

// Splits the captured stderr at carriage returns. Line feeds do not split, so the last piece holds
// the closing template together with the result text behind it.
std::vector<std::string> BarLines(const std::string& err)
{
    std::vector<std::string> lines;
    std::istringstream in(err);
    for (std::string line; std::getline(in, line, '\r');)
        lines.push_back(line);
    return lines;
}

TEST(EditDupesBar, PositionsForOneHundredMessages)
{
    Packet p;
    p.totals[0] = 60;
    p.totals[1] = 40; // the bar runs over the whole packet, not per area
    for (int m = 0; m < 100; ++m)
        p.Message("Hello", " ");
    // Repeats are counted within an area: 59 of the 60 messages in the first and 39 of the 40 in
    // the second, which makes 98.
    dupes_test::Result r = dupes_test::RunReal(p);
    std::vector<std::string> lines = BarLines(r.err);
    ASSERT_EQ(lines.size(), 101u); // one per message, then the closing template

    struct Row {
        int p;
        const char* line;
    };
    // The star stands at index 1 + p * 20 / 100, rounded down. Message 44 gives 1 + 8 = 9, and
    // message 45 gives 10, where the star covers the '+'. From message 95 on it is at index 20 and
    // covers the closing bracket. Messages 59 and 60 lie on either side of the area border, and
    // the bar does not start again there.
    const Row rows[] = {
        {0, "[*--------+---------]"},  {4, "[*--------+---------]"},  {5, "[-*-------+---------]"},
        {44, "[--------*+---------]"}, {45, "[---------*---------]"}, {47, "[---------*---------]"},
        {49, "[---------*---------]"}, {50, "[---------+*--------]"}, {59, "[---------+-*-------]"},
        {60, "[---------+--*------]"}, {94, "[---------+--------*]"}, {95, "[---------+---------*"},
        {99, "[---------+---------*"},
    };
    for (const Row& row : rows)
        EXPECT_EQ(lines[static_cast<std::size_t>(row.p)], row.line) << "position " << row.p;
    EXPECT_EQ(lines[100], "[---------+---------]\n98 same mails found.\n");
    EXPECT_EQ(r.out, "98 same mails found.\n");
}

TEST(EditDupesBar, PositionStaysOnTheBar)
{
    struct Row {
        std::int32_t p, tt;
        int pos;
    };
    // A total of zero or less gives 1, and positions outside the packet are held to 1 and 20. The
    // total 16711425 is 255 * 65535, the most that 255 areas of unsigned 16-bit counts can add up
    // to; its last message times 20 still fits in 32 bits.
    const Row rows[] = {
        {0, 1, 1},  {0, 100, 1},  {99, 100, 20},  {47, 100, 10},          {5, 0, 1},
        {5, -3, 1}, {-1, 100, 1}, {300, 100, 20}, {1000000, 16711425, 2}, {16711424, 16711425, 20},
    };
    for (const Row& row : rows)
        EXPECT_EQ(pkt::dupes::ProgressPosition(row.p, row.tt), row.pos)
            << row.p << " of " << row.tt;
}

// A count above 32,767 is the .MIX's unsigned number: the area is searched,
// the next area keeps its place, and the bar stays within its 21 characters.
TEST(EditDupesBar, AreaBeyond32767Messages)
{
    const int big = 40000;
    Packet p;
    // Stored as a signed number, 40000 becomes 40000 - 65536 = -25536. Code that used it as signed
    // would lose the area and shift the records of the next one.
    p.totals[0] = static_cast<std::int16_t>(big);
    p.totals[1] = 2;
    p.Message("Hello", "same");
    // The fillers share a subject but have no text, and a message of length 0 is never a repeat.
    // The equal pair therefore sits at the two ends of the area, records 0 and 39999.
    for (int m = 1; m < big - 1; ++m)
        p.Header("filler", 0, 0);
    p.Message("Hello", "same");
    p.Message("Hello", "same"); // area 2: the first of its area, stays
    p.Message("Hello", "same"); // its repeat
    dupes_test::Result r = dupes_test::RunReal(p);

    std::vector<std::string> lines = BarLines(r.err);
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(big + 3));
    int last = 1;
    // The closing template is left out because it has no star. For the other lines the star may
    // stand still or move right, but never go back.
    for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
        ASSERT_EQ(lines[i].size(), 21u) << i;
        std::size_t star = lines[i].find('*');
        ASSERT_TRUE(star >= 1 && star <= 20) << i;
        ASSERT_GE(static_cast<int>(star), last) << i;
        last = static_cast<int>(star);
    }
    EXPECT_EQ(r.out, "2 same mails found.\n");
    std::vector<int> marks = dupes_test::Marks(r.xti, big + 2);
    // Record 39999 repeats record 0. Record 40000 has the same text but opens the second area, so
    // it stays, and 40001 is its repeat.
    EXPECT_EQ(marks[big - 1], 1);
    EXPECT_EQ(marks[big], 0);
    EXPECT_EQ(marks[big + 1], 1);
    EXPECT_EQ(r.xti.size(), static_cast<std::size_t>(2 * (big + 2)));
}

// What the files do not hold never takes part: such a message is never
// marked and never makes another one a repeat.
TEST(EditDupesBadInput, MessagesTheFilesDoNotHold)
{
    struct Case {
        const char* what;
        void (*build)(Packet&);
        std::vector<int> marks;
        std::size_t xtiSize;
    };
    // The .XTI starts out empty and ends with two bytes for each message the counts promise, held
    // or not: four promised messages give 8 bytes even where the .FTI has two headers.
    const Case cases[] = {
        {"counts larger than the .FTI",
         [](Packet& p) {
             p.totals[0] = 4;
             p.Message("Hello", " same");
             p.Message("Hello", " same");
         },
         {0, 1, 0, 0},
         8},
        {"a trailing partial header",
         [](Packet& p) {
             p.totals[0] = 2;
             p.Message("Hello", " same");
             p.Message("Hello", " same");
             // The second header is one byte short of its 186, so the first message has nothing to
             // be compared with.
             p.fti.resize(186 + 185);
         },
         {0, 0},
         4},
        {"a text past the end of .DAT before an equal pair",
         [](Packet& p) {
             p.totals[0] = 3;
             // The offset 100 lies beyond the ten bytes of .DAT. This message must drop out
             // without keeping the third from being found as a repeat of the second.
             p.Header("Hello", 100, 5);
             p.Message("Hello", " same");
             p.Message("Hello", " same");
         },
         {0, 0, 1},
         6},
        {"a text that .DAT holds only in part",
         [](Packet& p) {
             p.totals[0] = 2;
             p.Message("Hello", " same");
             p.Message("Hello", " same");
             p.dat.pop_back();
         },
         {0, 0},
         4},
        {"negative offsets and lengths",
         [](Packet& p) {
             p.totals[0] = 4;
             p.Header("Hello", -1, 5);
             p.Header("Hello", -1, 5);
             p.Header("Hello", 0, -1);
             p.Header("Hello", 0, -1);
             // With 16 equal bytes in .DAT, it is the negative values that keep these messages
             // out, not an empty file.
             p.dat.assign(16, 'x');
         },
         {0, 0, 0, 0},
         8},
    };
    for (const Case& c : cases) {
        Packet p;
        c.build(p);
        dupes_test::Result r = dupes_test::RunReal(p);
        // Marks reports 0 for a record the .XTI does not reach, so the size has to be checked as
        // well.
        EXPECT_EQ(dupes_test::Marks(r.xti, c.marks.size()), c.marks) << c.what;
        EXPECT_EQ(r.xti.size(), c.xtiSize) << c.what;
        EXPECT_TRUE(SameXti(dupes_test::RunPairwise(p).xti, r.xti)) << c.what;
    }
}

} // namespace
