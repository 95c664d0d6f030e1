// The subject numbering on plain fields, and its write-back into an .FTI.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "dos_context.hpp"
#include "edit/subject_numbering.hpp"
#include "edit/subject_prefix.hpp"
#include "packet_images.hpp"

namespace pkt {
namespace {

using namespace testing_images;

// Starts from a zeroed field, so stale bytes behind the text are no concern here; FieldTailRules
// lays out its own.
Text<72> Subject(const std::string& s)
{
    Text<72> f{};
    SetField(f, s);
    return f;
}

std::string Text72(const Text<72>& f)
{
    return std::string(FieldView(f));
}

// Direction 1 adds the prefix and -1 removes it. The flag is the expected return value, which
// tells whether the field was changed.
struct Case {
    const char* what;
    std::int32_t msglength;
    std::string before;
    int direction;
    bool changed;
    std::string after;
};

TEST(NumberSubjectField, TransformsSubjects)
{
    const std::string s64(64, 'a');
    const std::string s70 = s64 + "bcdefg";
    const std::string s70x(70, 'x');
    // The prefix is '=', the length right-aligned to five places or wider, and a blank. Text and
    // prefix share 71 bytes, leaving the last for the NUL: 7 + 64 for 700, 8 + 63 for 123456. A
    // prefix is recognised by the digits from the second character on, which must equal the
    // message length; the first character may be anything. So "=  700" counts as plain text when
    // the length is 650.
    const Case cases[] = {
        {"numbers", 700, "Hello", 1, true, "=  700 Hello"},
        {"twice changes nothing", 700, "=  700 Hello", 1, false, "=  700 Hello"},
        {"removal", 700, "=  700 Hello", -1, true, "Hello"},
        {"six digits keep 63", 123456, s70x, 1, true, "=123456 " + std::string(63, 'x')},
        {"64 stay whole", 700, s64, 1, true, "=  700 " + s64},
        {"70 are cut to 64", 700, s70, 1, true, "=  700 " + s64},
        {"cut subject comes back", 700, "=  700 " + s64, -1, true, s64},
        {"second character starts the length", 123, "R123 notes", 1, false, "R123 notes"},
        {"R123 is removed", 123, "R123 notes", -1, true, "notes"},
        {"length 0 without digits is numbered", 0, "Hello", 1, false, "Hello"},
        {"no digit to remove", 0, "Hello", -1, false, "Hello"},
        {"stale prefix gets a second one", 650, "=  700 Hello", 1, true, "=  650 =  700 Hello"},
        {"stale prefix is not removed", 650, "=  700 Hello", -1, false, "=  700 Hello"},
        {"unnumbered is not removed", 700, "Hello", -1, false, "Hello"},
        {"any character after the digits goes", 700, "#700:Hi", -1, true, "Hi"},
        {"digits ending the subject leave it empty", 700, "=  700", -1, true, ""},
        {"empty subject of length 0", 0, "", 1, false, ""},
        {"empty subject", 5, "", 1, true, "=    5 "},
        {"length as 32-bit unsigned", -1, "Hi", 1, true, "=4294967295 Hi"},
    };
    for (const Case& c : cases) {
        Text<72> f = Subject(c.before);
        const Text<72> old = f;
        EXPECT_EQ(NumberSubjectField(f, c.msglength, c.direction), c.changed) << c.what;
        EXPECT_EQ(Text72(f), c.after) << c.what;
        // Compares all 72 bytes, since a stray write behind the NUL would not show in the text.
        if (!c.changed) {
            EXPECT_TRUE(SameBytes("subject", View(f), View(old))) << c.what;
        }
    }
}

TEST(NumberSubjectField, FieldTailRules)
{
    // 20 characters, then stale bytes up to the last byte of the field.
    Text<72> f{};
    const std::string head = "ABCDEFGHIJKLMNOPQRST";
    // Text at 0 to 19, a NUL at 20, 'z' up to 70 and 'Q' in the last byte, so each region can be
    // told apart afterwards.
    for (std::size_t i = 0; i < 72; ++i)
        f[i] = i < head.size() ? static_cast<tBYTE>(head[i]) : static_cast<tBYTE>('z');
    f[head.size()] = 0;
    f[71] = 'Q';
    const Text<72> before = f;

    // The numbering leaves what lies behind its new NUL alone.
    ASSERT_TRUE(NumberSubjectField(f, 700, 1));
    EXPECT_EQ(Text72(f), "=  700 " + head);
    // Seven prefix characters and 20 of text put the new NUL at 27.
    EXPECT_EQ(f[27], 0);
    for (std::size_t i = 28; i < 72; ++i)
        EXPECT_EQ(f[i], before[i]) << i;

    // The removal clears up to and including the 71st byte, not the 72nd.
    ASSERT_TRUE(NumberSubjectField(f, 700, -1));
    EXPECT_EQ(Text72(f), head);
    for (std::size_t i = head.size(); i < 71; ++i)
        EXPECT_EQ(f[i], 0) << i;
    EXPECT_EQ(f[71], 'Q');
}

TEST(NumberSubjectField, FieldWithoutNulStaysInside)
{
    Text<72> f{};
    f.fill('x');
    ASSERT_TRUE(NumberSubjectField(f, 700, 1));
    EXPECT_EQ(Text72(f), "=  700 " + std::string(64, 'x'));
    // 72 characters without a NUL are cut to 64, which leaves the last byte for a terminator.
    EXPECT_EQ(f[71], 0);

    f.fill('7');
    f[0] = '=';
    // The blank ends the digits, which would otherwise run on through the field. Removal takes
    // five characters, leaving the 67 from index 5 to 71, and the untouched last byte lies behind
    // the cleared ones.
    f[4] = ' ';
    // "=777 7777..." reads as 777 only.
    ASSERT_TRUE(NumberSubjectField(f, 777, -1));
    EXPECT_EQ(Text72(f), std::string(67, '7'));
    EXPECT_EQ(f[71], '7');
}

// Three records in a scratch .FTI; the scan has just read record 2.
struct FtiFile {
    DosContext ctx;
    // Makes three zeroed records, not one record from the value 3. They stay unchanged as the
    // reference for the file's content.
    std::vector<FTI_REC> recs{3};

    explicit FtiFile(std::int16_t number)
    {
        for (std::size_t i = 0; i < recs.size(); ++i) {
            SetField(recs[i].from, "From " + std::to_string(i));
            SetField(recs[i].subject, "Subject " + std::to_string(i));
            // Lengths 700, 701 and 702 differ per record, so a prefix taken from the wrong header
            // would be noticed.
            recs[i].msglength.set(static_cast<std::int32_t>(700 + i));
            recs[i].orig_node.set(static_cast<std::uint16_t>(i + 1));
        }
        ctx.set.Number = number;
        ctx.pk.ffti.reset(plat::TempFile());
        for (const FTI_REC& r : recs)
            WriteRecord(ctx.pk.ffti.get(), r);
        // The number counts from 1, so record 2 is recs[1], and the file position is behind it at
        // 2 * 186 = 372.
        ctx.pk.record_num = 2;
        ctx.pk.FtiRec = recs[1];
        std::fseek(ctx.pk.ffti.get(), 2 * kFtiSize, SEEK_SET);
    }

    // Moves the file position, so a test must check ftell before calling this.
    std::vector<FTI_REC> Read()
    {
        std::vector<FTI_REC> out(3);
        std::fseek(ctx.pk.ffti.get(), 0, SEEK_SET);
        for (FTI_REC& r : out)
            ReadRecord(ctx.pk.ffti.get(), r);
        return out;
    }
};

TEST(NumberSubject, WritesTheRecordBackInPlace)
{
    FtiFile t(1);
    NumberSubject(t.ctx);
    // The record is written at 186, but the position must be back at 372 or the scan would read
    // the wrong header next.
    EXPECT_EQ(std::ftell(t.ctx.pk.ffti.get()), 2 * kFtiSize);
    std::vector<FTI_REC> now = t.Read();
    EXPECT_TRUE(SameRecord(now[0], t.recs[0], "FTI record 0"));
    EXPECT_TRUE(SameRecord(now[2], t.recs[2], "FTI record 2"));
    FTI_REC want = t.recs[1];
    SetField(want.subject, "=  701 Subject 1");
    EXPECT_TRUE(SameRecord(now[1], want, "FTI record 1"));
    // The copy in memory has to match the file, because later steps of the scan may use it.
    EXPECT_TRUE(SameRecord(t.ctx.pk.FtiRec, want, "FtiRec"));
}

TEST(NumberSubject, TouchesNothingWhenNothingChanges)
{
    for (std::int16_t number : {1, -1}) {
        FtiFile t(number);
        if (number == 1)
            t.ctx.set.LIST = 1; // numbering would change it, but not in a full listing
        // Removal finds no prefix to take off.
        std::fseek(t.ctx.pk.ffti.get(), 100, SEEK_SET);
        NumberSubject(t.ctx);
        // Offset 100 lies inside record 0, where no record access would end. Finding it unchanged
        // shows that nothing was sought or written.
        EXPECT_EQ(std::ftell(t.ctx.pk.ffti.get()), 100) << number;
        std::vector<FTI_REC> now = t.Read();
        for (std::size_t i = 0; i < 3; ++i)
            EXPECT_TRUE(SameRecord(now[i], t.recs[i], "FTI record " + std::to_string(i))) << number;
    }
}

} // namespace
} // namespace pkt
