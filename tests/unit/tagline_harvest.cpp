// The tag-line harvest over one text: a table of texts and what they add to
// the tag-line file, each fed whole and byte by byte (the result must not
// depend on where the reads are cut), plus the reading from .DAT.
#include <gtest/gtest.h>

#include <string>

#include "dos_context.hpp"
#include "tagline/tag_file.hpp"
#include "tagline/tag_harvest.hpp"
#include "tagline/tag_harvest_detail.hpp"
#include "temp_files.hpp"

namespace pkt {
namespace {

using testing_files::Contents;
using testing_files::FileWith;

using namespace std::string_literals;

// One row of the table. `want` is everything the scan adds for `text`, each tag line closed by an
// LF even where the text had a CR, CR LF or nothing; an empty `want` means that nothing at all may
// be written.
struct Case {
    const char* what;
    // A std::string, so that a text can go on behind a NUL. The row with the NUL needs its s
    // suffix for that: a plain literal would stop at "ab" and still give "ab\n", without testing
    // the bytes behind it.
    std::string text;
    std::string to;
    std::string want;
};

// The longest tag line that is kept. It must stand above kCases, whose rows copy it while the
// globals are initialized in order of definition.
const std::string A127(127, 'a');

// The limit rows turn on the 128th byte, which is consumed unseen. After 127 a's and "X", the scan
// stands as at a line start: "... Inner" counts as a new tag line, while 72 b's are passed over up
// to their CR. If the dropped byte is the CR itself, the next line follows at once.
const Case kCases[] = {
    {"signature then text", "... Hello\r", "Bob", "Hello\n"},
    {"tab and blanks after the signature dropped", "... \t \v\f  Hello\r", "Bob", "Hello\n"},
    {"blank before the signature", " ... Hello\r", "Bob", ""},
    {"three stops directly followed by text", "...Hello\r", "Bob", ""},
    {"three stops and a tab are no signature", "...\tHello\r", "Bob", ""},
    {"four stops", ".... Hello\r", "Bob", ""},
    {"bare signature", "... \rnext\r", "Bob", ""},
    {"signature and blanks only", "...  \t \r\n", "Bob", ""},
    {"LF after the blanks ends the line", "... \n... Tag\r", "Bob", "Tag\n"},
    {"three stops alone, then a tag line", "...\r... Tag\r", "Bob", "Tag\n"},
    {"two stops alone, then a tag line", "..\n... Tag\r", "Bob", "Tag\n"},
    {"several in one text, CR LF lines", "Hi\r\n... One\r\nmid\r\n\r\n... Two\r\n", "Bob",
     "One\nTwo\n"},
    {"exactly 127 characters: CR is the dropped byte", "... " + A127 + "\r... Next\r", "Bob",
     A127 + "\nNext\n"},
    {"127 characters then CR LF", "... " + A127 + "\r\n... Next\r", "Bob", A127 + "\nNext\n"},
    {"200 characters: the rest is passed over",
     "... " + A127 + "X" + std::string(72, 'b') + "\r... Next\r", "Bob", A127 + "\nNext\n"},
    {"over-long rest that begins with the signature", "... " + A127 + "X... Inner\r", "Bob",
     A127 + "\nInner\n"},
    {"the 128th byte is dropped even when it is a stop", "... " + A127 + ".... Inner\r", "Bob",
     A127 + "\nInner\n"},
    {"name twice", "... Hi Bob, bye Bob!\r", "Bob", "Hi @N@, bye @N@!\n"},
    {"name in other case is kept", "... Hi BOB bob\r", "Bob", "Hi BOB bob\n"},
    {"left to right without overlaps", "... aaaaa\r", "aa", "@N@@N@a\n"},
    {"placeholder is not searched again", "... N@N\r", "N", "@N@@@N@\n"},
    {"empty name: written once, unchanged", "... Tag\r", "", "Tag\n"},
    {"text ends inside the signature", "Hi\r...", "Bob", ""},
    {"text ends right after the signature", "Hi\r... ", "Bob", ""},
    {"text ends inside the blanks", "Hi\r...  \t", "Bob", ""},
    {"last tag line without a CR", "Hi\r... Last one", "Bob", "Last one\n"},
    {"one-character tag line at the end", "... x", "Bob", "x\n"},
    {"bare LF inside a tag line is taken", "... One\nTwo\r", "Bob", "One\nTwo\n"},
    {"trailing blanks are written", "... Tag \t \r", "Bob", "Tag \t \n"},
    {"an LF does not end a passed-over line", "text\n... Tag\r... Two\r", "Bob", "Two\n"},
    {"empty lines before the signature", "\r\n\n\r... Tag\r", "Bob", "Tag\n"},
    {"bytes 0x80 to 0xFF are text", "... \x80\xff\xe9\r", "Bob", "\x80\xff\xe9\n"},
    {"a NUL ends the written line", "... ab\0cd\r"s, "Bob", "ab\n"},
    {"name cut off by the limit is not found", "... " + std::string(125, 'a') + "Bob\r", "Bob",
     std::string(125, 'a') + "Bo\n"},
    {"empty text", "", "Bob", ""},
};

TEST(TaglineHarvest, Table)
{
    for (const Case& c : kCases) {
        EXPECT_EQ(HarvestText(c.text, c.to), c.want) << c.what;
        std::string out;
        // A fresh scanner for each row, since it must carry a half-read signature, name or tag
        // line from one Feed to the next.
        TagScanner scan(c.to);
        for (char ch : c.text)
            scan.Feed(&ch, 1, out);
        // Feed cannot know that the text is over, so a tag line without a CR, such as "... x", is
        // complete only after this call.
        scan.Finish(out);
        EXPECT_EQ(out, c.want) << c.what << " (byte by byte)";
    }
}

// GetTagLine over a .DAT holding `dat`, for the text at ptr with length len.
std::string Harvest(const std::string& dat, std::int32_t ptr, std::int32_t len,
                    const std::string& existing = "")
{
    DosContext ctx;
    ctx.pk.fdat = FileWith(dat);
    // The harvest goes into a copy beside the tag-line file, so the file
    // needs a name.
    const std::string dir = plat::MakeTempDir(plat::TempDirectory());
    EXPECT_FALSE(dir.empty());
    ctx.io.ftagName = dir + "TAGLINE";
    plat::FilePtr(plat::OpenHostFile(ctx.io.ftagName, "wb")).reset();
    ctx.io.ftag.reset(plat::OpenHostFile(ctx.io.ftagName, "a+b"));
    EXPECT_EQ(std::fwrite(existing.data(), 1, existing.size(), ctx.io.ftag.get()), existing.size());
    ctx.pk.FtiRec.msgptr.set(ptr);
    ctx.pk.FtiRec.msglength.set(len);
    SetField(ctx.pk.FtiRec.to, "Ann Lee");
    EXPECT_EQ(GetTagLine(ctx), 1);
    const std::string got = ctx.io.ftag ? Contents(ctx.io.ftag.get()) : existing;
    // Until the run puts the copy in place, the file is as it was.
    plat::FilePtr file(plat::OpenHostFile(ctx.io.ftagName, "rb"));
    EXPECT_EQ(Contents(file.get()), existing);
    DropTagCopy(ctx);
    plat::RemoveTree(dir);
    return got;
}

TEST(TaglineHarvest, ReadsOnlyTheTextFromDat)
{
    const std::string first = " Hi\r... First for Ann Lee\r";
    const std::string second = " ... Second\r";
    const std::string dat = first + second;
    // The text's own bytes only: the next text's tag line is not taken, and
    // a length that ends inside a line cuts it there.
    EXPECT_EQ(Harvest(dat, 0, static_cast<std::int32_t>(first.size())), "First for @N@\n");
    // Ten bytes are " Hi", the CR, "... " and "Fi".
    EXPECT_EQ(Harvest(dat, 0, 10), "Fi\n");
    // The blank before the stops keeps this from being a signature; below, a CR in its place makes
    // an empty first line and the tag line counts.
    EXPECT_EQ(Harvest(dat, static_cast<std::int32_t>(first.size()), 12), "");
    EXPECT_EQ(Harvest(" ... Second\r", 0, 12, "old\n"), "old\n");
    EXPECT_EQ(Harvest("\r... Second\r", 0, 12, "old\n"), "old\nSecond\n");
}

TEST(TaglineHarvest, TextBeyondTheFileStopsAtItsEnd)
{
    // Only 8 bytes are there of the 5000 asked for; the end of the file closes the tag line.
    EXPECT_EQ(Harvest("\r... Cut", 0, 5000), "Cut\n");
    EXPECT_EQ(Harvest("\r... Cut\r", 100, 50), "");
    // A negative start is not moved up to 0, which would have found "Cut".
    EXPECT_EQ(Harvest("\r... Cut\r", -5, 50), "");
    EXPECT_EQ(Harvest("\r... Cut\r", 0, 0), "");
    EXPECT_EQ(Harvest("\r... Cut\r", 0, -1), "");
}

TEST(TaglineHarvest, LongTextAcrossReadBlocks)
{
    // Tag lines placed across the reader's block borders come out whole.
    std::string text;
    std::string want;
    // Filler and tag lengths repeat after 97 and 60 rounds, so the pair does not recur within the
    // roughly 1,000 rounds made here and the lines keep shifting against the blocks. The longest
    // tag stays well below 127 characters, so none is cut.
    for (int i = 0; text.size() < 100000; ++i) {
        text += std::string(static_cast<std::size_t>(i % 97), 'x') + "\r\n";
        const std::string tag =
            "Tag " + std::to_string(i) + std::string(static_cast<std::size_t>(i % 60), '-');
        text += "...  " + tag + "\r\n";
        want += tag + "\n";
    }
    EXPECT_EQ(Harvest(text, 0, static_cast<std::int32_t>(text.size())), want);
}

} // namespace
} // namespace pkt
