// Rules of the option pass that need no packet: merge requests, /S numbers,
// option letters and the work-directory safety check.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "app/options.hpp"
#include "app/packet_run.hpp"
#include "packet/work_dirs.hpp"

namespace pkt {
namespace {

// One typed request and what it must leave in the first merge slot; a dropped request is expected
// to leave that slot with empty names and a zero separator.
struct MergeCase {
    const char* option; // as typed, after "/A"
    const char* area; // "" when dropped
    const char* target;
    char sep;
};

TEST(AddMergeArea, ParsesRequestsAsTyped)
{
    // The area is read as a number and written back, so "012" becomes "12", "5X" becomes "5" and
    // "X" becomes "0". It wraps at 16 bits: 70000 - 65536 = 4464. In "-5=T" the "=" splits the
    // request although a "-" stands before it; a "-" splits only where there is no "=", and text
    // with neither is dropped.
    const MergeCase cases[] = {
        {"12=NEWAREA", "12", "NEWAREA", '='},
        {"12-NEWAREA", "12", "NEWAREA", '-'},
        {"012=X", "12", "X", '='},
        {"X=Y", "0", "Y", '='},
        {"5X=Y", "5", "Y", '='},
        {"5=A-B", "5", "A-B", '='},
        {"-X", "0", "X", '-'},
        {"70000=T", "4464", "T", '='},
        {"-5=T", "-5", "T", '='},
        {"12", "", "", 0},
        {"", "", "", 0},
    };
    for (const MergeCase& c : cases) {
        // A new context for each row, so that the request under test lands in slot 0 and a dropped
        // one can't show the row before it.
        Context ctx;
        AddMergeArea(ctx, c.option);
        const MergeRequest& r = ctx.set.merge.req[0];
        EXPECT_EQ(r.area, c.area) << c.option;
        EXPECT_EQ(r.target, c.target) << c.option;
        EXPECT_EQ(r.sep, c.sep) << c.option;
    }
}

TEST(AddMergeArea, KeepsTenRequestsAndDropsTheRest)
{
    Context ctx;
    // Requests 0 to 11 meet ten slots: 10 and 11 must not push out or overwrite number 9, which
    // holds the last slot.
    for (int i = 0; i < 12; ++i)
        AddMergeArea(ctx, std::to_string(i) + "=T" + std::to_string(i));
    EXPECT_EQ(ctx.set.merge.req[9].area, "9");
    EXPECT_EQ(ctx.set.merge.req[9].target, "T9");
}

TEST(AddMergeArea, CutsTargetNamesToThirtyOneCharacters)
{
    Context ctx;
    // An over-long name is cut, not refused: of 40 characters the first 31 stay.
    AddMergeArea(ctx, "1=" + std::string(40, 'N'));
    EXPECT_EQ(ctx.set.merge.req[0].target, std::string(31, 'N'));
}

TEST(OptionPass, ReadsLettersInAnyCaseAndPrefix)
{
    Context ctx;
    // "/x" and "/c5" have no expectation of their own below; they only must not stop the pass.
    ASSERT_EQ(OptionPass(ctx, {"|list", "|ndel", "/num", "/x", "/s70000", "/arj", "/same", "/m",
                               "/p", "/gamebase", "/fhello", "/c5", "/dsome"}),
              PassResult::kRun);
    EXPECT_EQ(ctx.set.LIST, 1);
    // Delete starts at 1, so the 0 here comes from "|ndel".
    EXPECT_EQ(ctx.set.Delete, 0);
    EXPECT_EQ(ctx.set.Number, -1);
    EXPECT_EQ(ctx.set.SIZE, 4464);
    EXPECT_EQ(ctx.set.ARJ, 1);
    EXPECT_EQ(ctx.set.DelSame, 1);
    EXPECT_EQ(ctx.set.DelMsg, 1);
    EXPECT_EQ(ctx.set.PAUSE, 1);
    EXPECT_EQ(ctx.set.GAMEBASE, 1);
    EXPECT_EQ(ctx.set.FINDSTR, 1);
    // The search text is turned to upper case, while the path after "/d" stays as typed.
    EXPECT_EQ(ctx.set.FindString, "HELLO");
    EXPECT_EQ(ctx.set.DataPath, "some");
}

TEST(OptionPass, SizeNumbers)
{
    // The number ends at the first character that can't belong to it, and no number at all gives
    // 0. A leading blank is skipped. Values wrap to signed 16 bits: 70000 becomes 4464, and 32768,
    // one above the largest, becomes -32768.
    const std::pair<const char*, int> cases[] = {
        {"/S", 0},      {"/Sabc", 0},      {"/S-5", -5},
        {"/S 12x", 12}, {"/S70000", 4464}, {"/S32768", -32768},
    };
    for (const auto& [option, size] : cases) {
        Context ctx;
        ASSERT_EQ(OptionPass(ctx, {option}), PassResult::kRun);
        EXPECT_EQ(ctx.set.SIZE, size) << option;
    }
}

TEST(OptionPass, UnknownLettersStopThePass)
{
    for (const char* option : {"/", "/B", "/Q", "/1", "/-", "/+", "|V"}) {
        Context ctx;
        testing::internal::CaptureStderr();
        // "/NDEL" stands behind the bad option as a witness: had the pass gone on, Delete would be
        // 0 below.
        EXPECT_EQ(OptionPass(ctx, {option, "/NDEL"}), PassResult::kStop) << option;
        // The console is flushed before the capture is taken, so that text it still holds is
        // compared too.
        ctx.io.con.FlushAll();
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "ERROR PARAMETER");
        EXPECT_EQ(ctx.set.Delete, 1) << "arguments after the error are not looked at";
        EXPECT_EQ(ctx.status, kExitParameter);
    }
}

TEST(OptionPass, OtherRestsAfterKnownLettersDoNothing)
{
    Context ctx;
    // A word that merely begins like an option doesn't switch it on. "/ARJX=Y" isn't "/ARJ", so
    // its rest "RJX=Y" is read as a merge request: no leading digits give area 0, and the target
    // is "Y".
    ASSERT_EQ(OptionPass(ctx, {"/LISTING", "/GAME", "/NOTHING", "/ARJX=Y"}), PassResult::kRun);
    EXPECT_EQ(ctx.set.LIST, 0);
    EXPECT_EQ(ctx.set.GAMEBASE, 0);
    EXPECT_EQ(ctx.set.Number, 0);
    EXPECT_EQ(ctx.set.Delete, 1);
    EXPECT_EQ(ctx.set.ARJ, 0);
    EXPECT_EQ(ctx.set.merge.req[0].area, "0");
    EXPECT_EQ(ctx.set.merge.req[0].target, "Y");
}

TEST(OptionPass, PathsKeepTheirCase)
{
    Context ctx;
    // The option letter may be in lower case, but the path behind it is kept byte for byte, its
    // trailing backslash included. An argument without a prefix becomes the packet path.
    ASSERT_EQ(OptionPass(ctx, {"/wMyWork\\", "Pkt.Zip"}), PassResult::kRun);
    EXPECT_EQ(ctx.set.WorkPath, "MyWork\\");
    EXPECT_EQ(ctx.set.InfPath, "Pkt.Zip");
}

TEST(OptionPass, RefusesEmptyWorkDirAndUnsafeTargets)
{
    // A target must be a packet name a reader can open; the line before the
    // word says so.
    for (const char* option : {"/W", "/A1=../X", "/A1=A\\B", "/A1=A/B", "/A1=", "/A1=..", "/A1=-X",
                               "/A1--X", "/A1=VERYLONGNAME", "/A1=OLD.000", "/A1=A B"}) {
        Context ctx;
        testing::internal::CaptureStderr();
        EXPECT_EQ(OptionPass(ctx, {option}), PassResult::kStop) << option;
        ctx.io.con.FlushAll();
        const std::string err = testing::internal::GetCapturedStderr();
        // "/W" names no target, so the word comes without an explaining line before it.
        if (std::string(option) == "/W") {
            EXPECT_EQ(err, "ERROR PARAMETER");
            continue;
        }
        // Every other option in the list is "/A1" and one separator, four characters, before the
        // target: "/A1--X" leaves "-X", and "/A1=" leaves an empty name that the message still
        // prints.
        const std::string target = std::string(option).substr(4);
        EXPECT_EQ(err, "pktsift: target " + target + " is not a packet name: " + kTargetNameRule +
                           "\nERROR PARAMETER")
            << option;
    }
    // The names that must pass include the edges of the rule: a single character, a full eight,
    // and a "-" that isn't the first character.
    for (const char* name : {"A", "OLDMAIL", "A-B", "MY_MAIL1", "12345678"})
        EXPECT_TRUE(MergeTargetIsSafe(name)) << name;
}

TEST(WorkDirIsSafe, NeverTheCurrentDirectoryOrAboveIt)
{
    EXPECT_FALSE(WorkDirIsSafe(".", "PKT.ZIP"));
    EXPECT_FALSE(WorkDirIsSafe("./", "PKT.ZIP"));
    EXPECT_FALSE(WorkDirIsSafe("..", "PKT.ZIP"));
    EXPECT_FALSE(WorkDirIsSafe("/", "PKT.ZIP"));
    EXPECT_FALSE(WorkDirIsSafe("", "PKT.ZIP"));
    // A directory need not exist yet to be accepted.
    EXPECT_TRUE(WorkDirIsSafe("no-such-dir-yet", "PKT.ZIP"));
}

// A directory that holds a file no mark lists is another's, also when the
// file came after the options were read: the run must not pack or delete it.
// So is a directory another user may write, whatever it holds.
TEST(WorkDir, TakesOnlyDirectoriesThatAreItsOwn)
{
    // mkdtemp writes the final name over the X's, so this has to be a writable array.
    char tmpl[] = "/tmp/pktsift-prep-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string root = tmpl;
    // A failed ASSERT in here leaves only the lambda; the test itself goes on.
    auto write = [](const std::string& path, const char* text) {
        std::FILE* f = std::fopen(path.c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fputs(text, f);
        std::fclose(f);
    };
    // The mark starts with this title. A "+" line after it lists one file of a run, and the "*"
    // line says that an unpack had begun and not ended, so that unlisted files count as the run's
    // own.
    const char* title = "pktsift work directory: each run deletes its files\n";
    const std::string listed = std::string(title) + "+ TAGS\n";
    const std::string unpacking = std::string(title) + "* unpacking\n";
    struct Case {
        const char* name;
        bool exists;
        unsigned mode;
        const char* mark; // nullptr: none
        bool file; // holds TAGS
        const char* why; // "" when the directory is taken
        bool foreign; // it holds a file no run put there
    };
    // The title-only mark is the middle case: TAGS isn't listed, yet the directory is taken and
    // reported as foreign. The last two rows show that write permission for others refuses a
    // directory even when it is empty or its mark lists everything.
    for (const Case& c : {
             Case{"missing", false, 0, nullptr, false, "", false},
             Case{"empty", true, 0755, nullptr, false, "", false},
             Case{"foreign file", true, 0755, nullptr, true,
                  "holds files that pktsift did not put there", false},
             Case{"old mark, a file", true, 0755, title, true, "", true},
             Case{"mark lists the file", true, 0755, listed.c_str(), true, "", false},
             Case{"unpack under way", true, 0755, unpacking.c_str(), true, "", false},
             Case{"group may write", true, 0775, nullptr, false,
                  "may be written by others (mode 0775)", false},
             Case{"others may write", true, 0757, listed.c_str(), true,
                  "may be written by others (mode 0757)", false},
         }) {
        const std::string dir = root + "/" + c.name;
        if (c.exists) {
            ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
            // mkdir's mode is reduced by the umask, which would commonly turn 0775 into 0755;
            // chmod sets exactly the mode the case needs.
            ASSERT_EQ(chmod(dir.c_str(), c.mode), 0);
        }
        if (c.mark != nullptr)
            write(dir + "/" + kWorkDirMark, c.mark);
        if (c.file)
            write(dir + "/TAGS", "mine\n");
        // Asked before Prepare, which may create the directory and its mark; both must give the
        // same reason.
        EXPECT_EQ(WorkDirRefusal(dir, {}), c.why) << c.name;
        WorkDir w;
        std::string path = dir, why;
        EXPECT_EQ(w.Prepare(path, why), *c.why == 0) << c.name;
        EXPECT_EQ(why, c.why) << c.name;
        EXPECT_EQ(w.Foreign(), c.foreign) << c.name;
        // The path gains its trailing backslash even when the directory is refused.
        EXPECT_EQ(path, dir + "\\") << c.name;
        struct stat st {};
        // A taken directory ends up with a mark, while a refused one has a mark only if it had one
        // before.
        EXPECT_EQ(stat((dir + "/" + kWorkDirMark).c_str(), &st) == 0,
                  *c.why == 0 || c.mark != nullptr)
            << c.name;
    }
    // The link's target is relative to root, so it leads to the "empty" directory accepted above:
    // the link alone is the reason for the refusal.
    ASSERT_EQ(symlink("empty", (root + "/link").c_str()), 0);
    EXPECT_EQ(WorkDirRefusal(root + "/link", {}), "is a symbolic link");
    std::filesystem::remove_all(root);
}

// The clean-up removes the files the mark lists and the ones an unpack left,
// and nothing the user put there.
TEST(WorkDir, EmptiesOnlyTheFilesTheRunsPutThere)
{
    char tmpl[] = "/tmp/pktsift-empty-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string dir = std::string(tmpl) + "/work";
    auto touch = [&](const char* name) {
        std::FILE* f = std::fopen((dir + "/" + name).c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fclose(f);
    };
    auto there = [&](const char* name) {
        struct stat st {};
        return stat((dir + "/" + name).c_str(), &st) == 0;
    };
    WorkDir w;
    std::string path = dir, why;
    // Only the parent exists so far; Prepare creates the work directory that touch writes into.
    ASSERT_TRUE(w.Prepare(path, why)) << why;
    // Files that appear between UnpackStarts and UnpackEnded belong to the run without being
    // named. After that a file needs Adds, as P.XTI gets, or Empty leaves it alone.
    w.UnpackStarts();
    touch("P.INF");
    touch("P.DAT");
    w.UnpackEnded();
    w.Adds("P.XTI");
    touch("P.XTI");
    touch("important.txt"); // the user's, after the unpack
    w.Empty();
    EXPECT_FALSE(there("P.INF"));
    EXPECT_FALSE(there("P.DAT"));
    EXPECT_FALSE(there("P.XTI"));
    EXPECT_TRUE(there("important.txt"));
    // A later run refuses the directory rather than take the file.
    EXPECT_TRUE(w.Foreign());
    std::filesystem::remove_all(tmpl);
}

} // namespace
} // namespace pkt
