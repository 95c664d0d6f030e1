// Bulletin names: which reach the archiver, and what DelMsgFile does to the
// header and the .INF file.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "dos_context.hpp"
#include "edit/bulletin_name.hpp"
#include "edit/bulletin_removal.hpp"
#include "packet_images.hpp"

namespace pkt {
namespace {

using testing_images::SameInf;

// The second argument is the packet's name. The refused names are wildcards, paths, a leading dash
// even behind a blank, empty or blank names, dot names, and USER with a packet extension in either
// case. USER.TXT and USERS.FTI pass, so base name and extension must both match before a file
// counts as part of the packet.
TEST(SafeBulletinName, KeepsAnythingButOnePlainMember)
{
    struct Case {
        const char* name;
        bool safe;
    };
    const Case cases[] = {
        {"BULLETIN.TXT", true},
        {"NEWS", true},
        {"A-B.TXT", true},
        {"USER.TXT", true},
        {"USERS.FTI", true},
        {"*.*", false},
        {"BULL?.TXT", false},
        {"NEWS*", false},
        {"..\\X.TXT", false},
        {"DIR/X.TXT", false},
        {"-d", false},
        {" -x", false},
        {"", false},
        {"   ", false},
        {".", false},
        {"..", false},
        {"USER.INF", false},
        {"user.mix", false},
        {"User.Fti", false},
        {"USER.DAT", false},
        {"USER.XTI ", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SafeBulletinName(c.name, "USER"), c.safe) << '"' << c.name << '"';
}

// Seeking first gives the whole file wherever the stream stands, and C requires a seek or flush
// between writing and reading on one stream. The stream stays the caller's and is left at its end.
std::vector<unsigned char> ReadAll(std::FILE* f)
{
    std::vector<unsigned char> out;
    std::fseek(f, 0, SEEK_SET);
    int c;
    while ((c = std::fgetc(f)) != EOF)
        out.push_back(static_cast<unsigned char>(c));
    return out;
}

// A stored header of 1300 bytes with names in elements 1 and 3 (the one in 3
// fills all 13 bytes), followed by an area record.
TEST(DelMsgFile, ClearsFirstBytesAndRewritesOnly1230Bytes)
{
    DosContext ctx;
    ctx.pk.Name = "USER";
    INF_HEADER h{};
    SetField(h.loginname, "JOHN DOE");
    SetField(h.readerfiles[1], "BULLET12.TXT");
    std::memcpy(h.readerfiles[3].data(), "ABCDEFGHIJKLM", 13);
    h.inf_header_len.set(1300);
    std::vector<unsigned char> file(1300 + 80);
    std::memcpy(file.data(), &h, sizeof h);
    // The bytes behind the 1230-byte structure carry their offset modulo 256, so a write past it
    // or a shift of the tail shows in the comparison.
    for (std::size_t i = 1230; i < file.size(); ++i)
        file[i] = static_cast<unsigned char>(i);
    ctx.pk.finf.reset(plat::TempFile());
    std::fwrite(file.data(), 1, file.size(), ctx.pk.finf.get());
    ctx.pk.InfHead = h;

    EXPECT_EQ(DelMsgFile(ctx), 0);
    ctx.io.con.FlushAll();

    EXPECT_EQ(ctx.pk.MsgFile[0], "");
    EXPECT_EQ(ctx.pk.MsgFile[1], "BULLET12.TXT");
    EXPECT_EQ(ctx.pk.MsgFile[2], "");
    EXPECT_EQ(ctx.pk.MsgFile[3], "ABCDEFGHIJKLM");
    EXPECT_EQ(ctx.pk.MsgFile[4], "");

    std::vector<unsigned char> want = file;
    // readerfiles starts at offset 1 with 13 bytes per element, so the two zeros land at 14 and
    // 40. The rest of each name is expected to stay behind its cleared first byte.
    want[1 + 13 * 1] = 0;
    want[1 + 13 * 3] = 0;
    EXPECT_TRUE(SameInf(ReadAll(ctx.pk.finf.get()), want));
}

TEST(DelMsgFile, UnsafeNamesAreClearedButNotRemembered)
{
    DosContext ctx;
    ctx.pk.Name = "USER";
    SetField(ctx.pk.InfHead.readerfiles[0], "*.*");
    SetField(ctx.pk.InfHead.readerfiles[2], "user.fti");
    SetField(ctx.pk.InfHead.readerfiles[4], "NEWS.TXT");
    ctx.pk.finf.reset(plat::TempFile());
    EXPECT_EQ(DelMsgFile(ctx), 0);
    ctx.io.con.FlushAll();
    EXPECT_EQ(ctx.pk.MsgFile[0], "");
    EXPECT_EQ(ctx.pk.MsgFile[2], "");
    EXPECT_EQ(ctx.pk.MsgFile[4], "NEWS.TXT");
    for (const Text<13>& f : ctx.pk.InfHead.readerfiles)
        EXPECT_EQ(f[0], 0);
    // The file started empty, so this size shows a whole header written from memory, not a patch
    // of the changed names.
    EXPECT_EQ(ReadAll(ctx.pk.finf.get()).size(), 1230u);
}

} // namespace
} // namespace pkt
