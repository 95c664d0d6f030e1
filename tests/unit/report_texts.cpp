// Text handling of the reports that small end-to-end packets cannot reach:
// the search streamed in blocks (a match across a block seam, texts longer
// than 65,535 bytes) and texts whose placement in .DAT is out of range.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dos_context.hpp"
#include "packet_images.hpp"
#include "report/dat_text.hpp"
#include "report/message_report.hpp"
#include "report/text_export.hpp"
#include "temp_files.hpp"

namespace pkt {
namespace {

using testing_files::Contents;
using testing_files::FileWith;
using testing_images::SameBytes;
using testing_images::View;

FTI_REC Placed(std::int32_t ptr, std::int32_t len)
{
    FTI_REC r{};
    r.msgptr.set(ptr);
    r.msglength.set(len);
    return r;
}

bool Holds(const std::string& dat, std::int32_t ptr, std::int32_t len, std::string_view needle)
{
    plat::FilePtr f = FileWith(dat);
    TextFile file(f.get());
    std::vector<char> work;
    return TextContains(file, Placed(ptr, len), needle, work);
}

TEST(TextSearch, FindsAcrossBlockSeamsAndInLongTexts)
{
    const std::size_t seam = kTextSearchBlock;
    std::string text(3 * seam + 100, 'x');
    text.replace(seam - 3, 7, "needle!"); // spans the first seam
    EXPECT_TRUE(Holds(text, 0, static_cast<std::int32_t>(text.size()), "NEEDLE!"));

    std::string tail(3 * seam + 100, 'x');
    tail.replace(tail.size() - 6, 6, "FoUnD.");
    EXPECT_TRUE(Holds(tail, 0, static_cast<std::int32_t>(tail.size()), "FOUND."));
    // One byte short of the match's end: not in the text.
    EXPECT_FALSE(Holds(tail, 0, static_cast<std::int32_t>(tail.size() - 1), "FOUND."));
}

TEST(TextSearch, StopsAtTheFirstNulEvenInALaterBlock)
{
    std::string text(2 * kTextSearchBlock, 'x');
    text[kTextSearchBlock + 10] = '\0';
    text.replace(kTextSearchBlock + 20, 4, "GOAL");
    EXPECT_FALSE(Holds(text, 0, static_cast<std::int32_t>(text.size()), "GOAL"));
    text.replace(kTextSearchBlock + 2, 4, "GOAL");
    EXPECT_TRUE(Holds(text, 0, static_cast<std::int32_t>(text.size()), "GOAL"));
}

TEST(TextSearch, FoldsOnlyAToZ)
{
    EXPECT_TRUE(Holds("..hello..", 0, 9, "HELLO"));
    EXPECT_FALSE(Holds("..h\xe4llo..", 0, 9, "H\xc4LLO"));
    EXPECT_TRUE(Holds("..h\xe4llo..", 0, 9, "H\xe4LLO"));
}

TEST(TextSearch, TextsNotHeldWholeAreNotSearched)
{
    const std::string dat = "abcdefghij";
    struct Case {
        std::int32_t ptr, len;
        bool hit;
    } cases[] = {
        {0, 10, true}, {2, 8, true}, {2, 9, false}, {-1, 5, false}, {0, -1, false}, {20, 0, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Holds(dat, c.ptr, c.len, "IJ") || Holds(dat, c.ptr, c.len, "CD"), c.hit)
            << c.ptr << "," << c.len;
}

// The report and the export of one text placed at `ptr` with `len`.
struct Outputs {
    std::string report, exported;
};
Outputs Render(const std::string& dat, std::int32_t ptr, std::int32_t len)
{
    Outputs o;
    for (int pass = 0; pass < 2; ++pass) {
        DosContext ctx;
        ctx.pk.fdat = FileWith(dat);
        plat::FilePtr out(plat::TempFile());
        ctx.io.fout = out.get();
        ctx.pk.FtiRec = Placed(ptr, len);
        if (pass == 0)
            ListMsg(ctx);
        else
            ExportMessage(ctx);
        const std::string s = Contents(out.get());
        // Only the text matters here: drop the header lines before it.
        if (pass == 0)
            o.report = s.substr(s.find("number : 0\n") + 11);
        else
            o.exported = s.substr(s.find("[txt]\n") + 6 + 35);
    }
    return o;
}

TEST(TextPlacement, OutOfRangeTextsReadNothingPastTheEnd)
{
    const std::string dat = "0123456789";
    const std::string nul80(80, '\0');
    struct Case {
        std::int32_t ptr, len;
        std::string report;
        std::string exported;
    } cases[] = {
        {0, 10, "0123456789\n\n", "0123456789\n[endt]\n"},
        {5, 10, "56789\n\n", "56789\n[endt]\n"},
        {-4, 10, "\n\n", "\n[endt]\n"},
        {3, -2, "\n\n", "\n[endt]\n"},
        {50, 10, "\n\n", "\n[endt]\n"},
        // Past the end a full piece stands as zeros, written as NUL bytes.
        {8, 170, "89\n\n", "89" + std::string(78, '\0') + nul80 + "\n[endt]\n"},
        {8, 65535, "89\n\n",
         "89" + std::string(78, '\0') + std::string(818 * 80, '\0') + "\n[endt]\n"},
        // A longer text keeps only what .DAT holds.
        {8, 65536, "89\n\n", "89\n[endt]\n"},
        {0, 0x7fffffff, "0123456789\n\n", "0123456789\n[endt]\n"},
    };
    for (const Case& c : cases) {
        const Outputs o = Render(dat, c.ptr, c.len);
        EXPECT_TRUE(SameBytes("report", View(o.report), View(c.report))) << c.ptr << "," << c.len;
        EXPECT_TRUE(SameBytes("export", View(o.exported), View(c.exported)))
            << c.ptr << "," << c.len;
    }
}

TEST(TextPlacement, ExportsAndReportsTextsLongerThan65535BytesWhole)
{
    std::string dat;
    for (int i = 0; dat.size() < 70000; ++i)
        dat += "line " + std::to_string(i) + "\r";
    const auto len = static_cast<std::int32_t>(dat.size());
    const Outputs o = Render(dat, 0, len);
    EXPECT_TRUE(SameBytes("report", View(o.report), View(dat + "\n\n")));
    // Every line end inside the full pieces is converted; the last piece
    // (1 to 80 bytes) keeps its CRs.
    const std::size_t lastStart = (dat.size() - 1) / 80 * 80;
    std::string want = dat.substr(0, lastStart);
    for (char& ch : want)
        if (ch == '\r')
            ch = '\n';
    want += dat.substr(lastStart) + "\n[endt]\n";
    EXPECT_TRUE(SameBytes("export", View(o.exported), View(want)));
}

} // namespace
} // namespace pkt
