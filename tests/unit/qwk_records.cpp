// The QWK record rules: index floats, block counts, CONTROL.DAT variants,
// text splitting and HEADERS.DAT sections.
#include <gtest/gtest.h>

#include <string>

#include "qwk/control_dat.hpp"
#include "qwk/headers_dat.hpp"
#include "qwk/index_files.hpp"
#include "qwk/messages_dat.hpp"
#include "qwk/records.hpp"

namespace {

// Each value is made, read back and has its form guessed, in both float forms, so the writer and
// the reader cannot drift apart unnoticed. The MBF bytes are also compared with fixed ones, since
// a round trip alone would pass if both sides shared a mistake.
TEST(QwkNdx, MbfValuesOfKnownBlockNumbers)
{
    // MKS$ of 2, 3 and 130 as BASIC writes them.
    struct Case {
        std::uint32_t block;
        // Low mantissa byte first, exponent last, with 0x81 standing for 1 to below 2. 130 is 128
        // * 1.015625: the exponent is 0x81 + 7 = 0x88, and the fraction 0.015625 * 128 gives 0x02
        // in the third byte.
        std::array<std::uint8_t, 4> mbf;
    } cases[] = {{1, {0, 0, 0, 0x81}},
                 {2, {0, 0, 0, 0x82}},
                 {3, {0, 0, 0x40, 0x82}},
                 {130, {0, 0, 0x02, 0x88}},
                 {100001, {0x80, 0x50, 0x43, 0x91}}};
    for (const auto& c : cases) {
        qwk::NDX_REC r = qwk::MakeNdxRecord(c.block, 7, qwk::NdxForm::kMbf);
        EXPECT_EQ(r.record, c.mbf) << c.block;
        EXPECT_EQ(qwk::NdxRecordValue(r, qwk::NdxForm::kMbf), c.block);
        // The guess sees only the record. 1 ends in 0x81 as MBF, but in 0x3F as a little-endian
        // IEEE float.
        EXPECT_EQ(qwk::GuessNdxForm(r), qwk::NdxForm::kMbf);
        qwk::NDX_REC i = qwk::MakeNdxRecord(c.block, 7, qwk::NdxForm::kIeee);
        EXPECT_EQ(qwk::GuessNdxForm(i), qwk::NdxForm::kIeee);
        EXPECT_EQ(qwk::NdxRecordValue(i, qwk::NdxForm::kIeee), c.block);
    }
    // A fraction (2.5) or a negative value is no block number.
    qwk::NDX_REC frac{{0, 0, 0x20, 0x82}, 0};
    EXPECT_EQ(qwk::NdxRecordValue(frac, qwk::NdxForm::kMbf), 0u);
    qwk::NDX_REC neg{{0, 0, 0x80, 0x82}, 0};
    EXPECT_EQ(qwk::NdxRecordValue(neg, qwk::NdxForm::kMbf), 0u);
}

TEST(QwkHeader, BlockCountWhereverItStands)
{
    struct Case {
        const char* field;
        std::uint32_t want;
    } cases[] = {{"3     ", 3}, {"     3", 3}, {"  12  ", 12}, {"      ", 0},
                 {"1 2   ", 0}, {"x3    ", 0}, {"000004", 4}};
    for (const auto& c : cases) {
        pkt::Text<6> f{};
        // Copies six characters without a terminator, so every literal above must be padded to
        // exactly six. A blank field, a space between digits or a letter gives 0.
        for (std::size_t i = 0; i < 6; ++i)
            f[i] = static_cast<std::uint8_t>(c.field[i]);
        EXPECT_EQ(qwk::ParseBlockCount(f), c.want) << '"' << c.field << '"';
    }
}

TEST(QwkControl, WriterVariants)
{
    // The first five lines, shared by two of the inputs. The packet's id is what follows the comma
    // in the fifth.
    const std::string head = "Some BBS\r\nTown\r\n555-1212\r\nSysop Name\r\n1234,SOMEBBS\r\n";
    // 4-digit year; full list; the three file names and extra lines.
    qwk::ControlDat c;
    std::string why;
    bool shortList = true;
    // After the user come an empty line, 0 and the message count 5. The 1 that follows is one less
    // than the number of conferences, so two number and name pairs are read before the file names.
    ASSERT_TRUE(qwk::ParseControlDat(head + "01-02-2027,01:02:03\r\nJOHN DOE\r\n\r\n0\r\n5\r\n"
                                            "1\r\n0\r\nMain\r\n7\r\nLocal\r\nHELLO\r\nNEWS\r\n"
                                            "GOODBYE\r\nextra\r\n",
                                     c, why, &shortList))
        << why;
    EXPECT_FALSE(shortList);
    EXPECT_EQ(c.bbs_id, "SOMEBBS");
    EXPECT_EQ(c.date, "01-02-2027");
    EXPECT_EQ(c.user, "JOHN DOE");
    EXPECT_EQ(c.message_count, 5);
    ASSERT_EQ(c.conferences.size(), 2u);
    EXPECT_EQ(c.conferences[1].number, 7);
    EXPECT_EQ(c.conferences[1].name, "Local");
    EXPECT_EQ(c.goodbye, "GOODBYE");
    ASSERT_EQ(c.extra.size(), 1u);
    // MM/DD/YY, LF only, no file names, a list shorter than its count.
    ASSERT_TRUE(qwk::ParseControlDat("B\nT\nP\nS\n1,ID\n01/02/27,01:02:03\nME\n\n0\n1\n4\n2\nTwo\n",
                                     c, why, &shortList));
    // The 4 announces five conferences and the text ends after one. That is reported through
    // shortList and is no failure.
    EXPECT_TRUE(shortList);
    EXPECT_EQ(c.date, "01/02/27");
    ASSERT_EQ(c.conferences.size(), 1u);
    // c still held the first packet's values, so this and the size above also show that a parse
    // clears what was there.
    EXPECT_EQ(c.welcome, "");
    EXPECT_FALSE(qwk::ParseControlDat("B\r\nT\r\n", c, why));
    // The word "many" stands where the message count belongs, and the parse must fail.
    EXPECT_FALSE(qwk::ParseControlDat(head + "d,t\r\nU\r\n\r\n0\r\nmany\r\n0\r\n", c, why));
}

TEST(QwkText, LineEndsPaddingAndLongFields)
{
    const char pi = static_cast<char>(0xE3);
    struct Case {
        std::string raw;
        bool lf;
        // The padding is gone, and the last line ends in LF even where the raw text had none, as
        // in "one\ntwo". That case also shows LF ending lines with lf false when the text has no
        // 0xE3.
        std::string body;
        // Long fields count only ahead of the body, where kludges may precede them. After "Hello"
        // a "To:" line is ordinary text.
        std::string longTo;
        std::size_t kludges;
    } cases[] = {
        {std::string("one") + pi + "two" + pi + "   \0\0", false, "one\ntwo\n", "", 0},
        {"one\r\ntwo\nthree   ", true, "one\ntwo\nthree\n", "", 0},
        {"one\ntwo", false, "one\ntwo\n", "", 0},
        {std::string("@MSGID: 1:2/3 abc") + pi + "To: A Very Long Name Beyond Twenty Five" + pi +
             "Subject: long" + pi + pi + "body" + pi,
         false, "body\n", "A Very Long Name Beyond Twenty Five", 1},
        {std::string("Hello") + pi + "To: not a field" + pi, false, "Hello\nTo: not a field\n", "",
         0},
    };
    for (const auto& c : cases) {
        qwk::MessageText t;
        qwk::SplitText(c.raw, c.lf, t);
        EXPECT_EQ(t.body, c.body);
        EXPECT_EQ(t.long_to, c.longTo);
        EXPECT_EQ(t.kludges.size(), c.kludges);
    }
}

TEST(QwkHeadersDat, SectionsByHexOffset)
{
    std::vector<qwk::HeaderSection> s;
    qwk::ParseHeadersDat("[80]\r\nUtf8: true\r\nTo: Somebody Else\r\n\r\n[2a0]\r\nSubject: x\r\n"
                         "[zz]\r\nFrom = y\r\n",
                         s);
    ASSERT_EQ(s.size(), 3u);
    // The number in brackets is hexadecimal: [80] is 128.
    EXPECT_EQ(s[0].offset, 128);
    EXPECT_TRUE(qwk::IsUtf8Section(s[0]));
    // Names are found whatever their case: "To" in the file answers to "to".
    ASSERT_NE(s[0].Get("to"), nullptr);
    EXPECT_EQ(*s[0].Get("to"), "Somebody Else");
    EXPECT_EQ(s[1].offset, 0x2a0);
    EXPECT_FALSE(qwk::IsUtf8Section(s[1]));
    // "zz" is no hex number, yet the section is kept, with offset -1, and its fields are still
    // read, here with "=" in place of ":".
    EXPECT_EQ(s[2].offset, -1);
    EXPECT_EQ(*s[2].Get("From"), "y");
}

} // namespace
