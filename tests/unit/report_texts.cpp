// Text handling of the reports that small end-to-end packets cannot reach:
// the search streamed in blocks (a match across a block seam, texts longer
// than 65,535 bytes) and texts whose placement in .DAT is out of range.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "dos_context.hpp"
#include "packet_images.hpp"
#include "report/dat_text.hpp"
#include "report/message_report.hpp"
#include "report/text_export.hpp"
#include "report/text_hits.hpp"
#include "temp_files.hpp"

namespace pkt {
namespace {

using plat::UpperAZ;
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

bool Holds(const std::string& dat, std::int32_t ptr, std::int32_t len, std::string_view needle,
           bool cp437Case = false)
{
    plat::FilePtr f = FileWith(dat);
    TextFile file(f.get());
    return TextContains(file, Placed(ptr, len), FoldedNeedle(needle, cp437Case));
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

// The Unix face folds the letters of code page 437 that have both cases,
// wherever they stand in the needle (its first and last bytes are what the
// wide loops compare first), and only those.
TEST(TextSearch, Cp437CaseFoldsLetterPairs)
{
    const std::string pad(40, '.'); // long enough for the 16- and 32-wide loops
    const struct {
        const char* text;
        const char* needle;
        bool hit;
    } cases[] = {
        {"M\x81ller", "M\x9aLLER", true}, // Müller, MÜLLER
        {"M\x9aLLER", "m\x81ller", true},
        {"\x81" "ber", "\x9a" "BER", true}, // first byte
        {"gar\x87on", "GAR\x80ON", true}, // garçon, GARÇON
        {"\x84rger", "\x8eRGER", true}, // Ärger
        {"s\x86", "S\x8f", true}, // å last
        {"\x91", "\x92", true}, // æ, Æ alone
        {"\xa4", "\xa5", true}, // ñ, Ñ
        {"\x94l", "\x99L", true}, // ö, Ö
        {"caf\x82", "CAF\x90", true}, // é, É
        {"\xe5", "\xe4", true}, // σ, Σ
        {"\xe1", "SS", false}, // ß has no single upper case
        {"M\x81ller", "MULLER", false}, // no fold across letters
        {"\x83", "\x8e", false}, // â is no case of Ä
    };
    for (const auto& c : cases)
        for (const std::string& text : {std::string(c.text), pad + c.text + pad}) {
            const auto len = static_cast<std::int32_t>(text.size());
            EXPECT_EQ(Holds(text, 0, len, c.needle, true), c.hit) << c.text << " / " << c.needle;
        }
    // The DOS face keeps its a to z fold.
    EXPECT_FALSE(Holds(pad + "M\x81ller" + pad, 0, 86, "M\x9aLLER"));
    EXPECT_TRUE(Holds(pad + "M\x81ller" + pad, 0, 86, "M\x81LLER"));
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

// What the search must find, the slow way: the text up to its first NUL,
// upper-cased for a to z, holds the needle.
bool Reference(std::string text, std::string upperNeedle, bool cp437Case = false)
{
    text.resize(std::min(text.size(), text.find('\0')));
    for (char& c : text)
        c = UpperAZ(c);
    if (cp437Case) {
        // The pairs the table must hold: upper case to lower case.
        const std::string upper = "\x9a\x80\x8e\x8f\x92\xa5\x99\x90";
        const std::string lower = "\x81\x87\x84\x86\x91\xa4\x94\x82";
        for (std::string* s : {&text, &upperNeedle})
            for (char& c : *s)
                if (std::size_t at = upper.find(c); at != std::string::npos)
                    c = lower[at];
    }
    return text.find(upperNeedle) != std::string::npos;
}

// Texts and needles over a few bytes that the folding must tell apart: a
// letter in both cases, the bytes that differ from a letter in the 0x20 bit
// only ('@' and '`', '[' and '{') and NUL, at lengths and positions around
// the 16 and 32 byte steps of the scan.
TEST(TextSearch, AgreesWithTheSlowSearchOnGeneratedTexts)
{
    const char alphabet[] = {'a', 'A', 'b', '@', '`', '[', '{', '\0', '\x81', '\x9a', '\x87', 'x'};
    std::uint32_t seed = 12345;
    auto next = [&](std::uint32_t n) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 16) % n;
    };
    for (int round = 0; round < 4000; ++round) {
        std::string text(next(90), 'x');
        for (char& c : text)
            c = next(4) == 0 ? alphabet[next(sizeof alphabet)] : 'x';
        std::string needle(1 + next(round % 2 == 0 ? 3 : 40), 'A');
        for (char& c : needle) {
            c = UpperAZ(alphabet[next(sizeof alphabet)]);
            if (c == '\0')
                c = 'B';
        }
        // Often a copy of part of the text, so that many rounds match.
        if (next(2) == 0 && !text.empty()) {
            const std::size_t at = next(static_cast<std::uint32_t>(text.size()));
            const std::size_t n = 1 + next(static_cast<std::uint32_t>(text.size() - at));
            needle = text.substr(at, n);
            for (char& c : needle)
                c = c == '\0' ? 'B' : UpperAZ(c);
        }
        const auto len = static_cast<std::int32_t>(text.size());
        EXPECT_EQ(Holds(text, 0, len, needle), Reference(text, needle))
            << "round " << round << " needle '" << needle << "'";
        EXPECT_EQ(Holds(text, 0, len, needle, true), Reference(text, needle, true))
            << "round " << round << " needle '" << needle << "' in code page 437";
    }
}

// A packet's .FTI with one header per text of `texts`, laid back to back in
// .DAT, and then the headers in `odd` placed as they say.
struct Placement {
    std::string fti, dat;
};
Placement PlaceTexts(const std::vector<std::string>& texts,
                     const std::vector<std::pair<std::int32_t, std::int32_t>>& odd)
{
    Placement p;
    auto add = [&](std::int32_t ptr, std::int32_t len) {
        const FTI_REC r = Placed(ptr, len);
        p.fti.append(reinterpret_cast<const char*>(&r), sizeof r);
    };
    for (const std::string& t : texts) {
        add(static_cast<std::int32_t>(p.dat.size()), static_cast<std::int32_t>(t.size()));
        p.dat += t;
    }
    for (const auto& [ptr, len] : odd)
        add(ptr, len);
    return p;
}

TEST(TextSearchAhead, AnswersAsTheSearchOfEachText)
{
    // More headers than several chunks, so that workers and the scan share
    // them; hits near chunk ends and a text longer than a worker's window.
    std::vector<std::string> texts;
    for (int i = 0; i < 5 * static_cast<int>(TextHits::kChunk) + 17; ++i) {
        std::string t = " Text " + std::to_string(i) + " of the packet\r";
        if (i % 97 == 0 || i % static_cast<int>(TextHits::kChunk) == 1023)
            t += "a Goal here\r";
        if (i % 89 == 0)
            t.insert(3, 1, '\0'); // a goal behind it is not in the text
        texts.push_back(t);
    }
    texts[3000] = std::string(300 * 1024, 'x') + "goal";
    const std::vector<std::pair<std::int32_t, std::int32_t>> odd = {
        {-1, 5}, {0, -1}, {0, 0}, {1 << 30, 10}, {5, 1 << 30}};
    const Placement p = PlaceTexts(texts, odd);
    plat::FilePtr fti = FileWith(p.fti);
    plat::FilePtr dat = FileWith(p.dat);
    const FoldedNeedle needle("GOAL");
    const auto count = static_cast<std::int64_t>(texts.size() + odd.size());
    TextHits hits(fti.get(), count, dat.get(), static_cast<std::int64_t>(p.dat.size()), needle);
    TextFile file(dat.get());
    std::int64_t found = 0;
    for (std::int64_t i = 0; i < count; ++i) {
        FTI_REC r;
        std::memcpy(&r, p.fti.data() + i * sizeof r, sizeof r);
        const bool want = TextContains(file, r, needle);
        ASSERT_EQ(hits.Hit(i), want) << "header " << i;
        found += want;
    }
    EXPECT_GT(found, 50);
}

TEST(TextSearchAhead, StopsWhenTheScanEndsEarly)
{
    const Placement p = PlaceTexts(std::vector<std::string>(20000, " some text\r"), {});
    plat::FilePtr fti = FileWith(p.fti);
    plat::FilePtr dat = FileWith(p.dat);
    const FoldedNeedle needle("TEXT");
    TextHits hits(fti.get(), 20000, dat.get(), static_cast<std::int64_t>(p.dat.size()), needle);
    EXPECT_TRUE(hits.Hit(0));
    // Going out of scope here must stop and join the workers.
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
