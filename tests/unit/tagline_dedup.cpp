// The tag-line file de-duplication on real files: the line table, the
// progress line, files left alone, long lines, a random file against a
// reference, and a write failure that must leave the old file intact.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <unordered_set>

#include "dos_context.hpp"
#include "packet_images.hpp"
#include "tagline/line_set.hpp"
#include "tagline/tag_dedup.hpp"

namespace fs = std::filesystem;

namespace pkt {
namespace {

using testing_images::SameBytes;
using testing_images::View;

class TaglineDedup : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string tmpl = (fs::temp_directory_path() / "pktsift-unit-XXXXXX").string();
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        dir_ = tmpl + "/";
        path_ = dir_ + "TAGLINE";
    }
    void TearDown() override
    {
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    void Write(const std::string& path, const std::string& text)
    {
        std::ofstream(path, std::ios::binary) << text;
    }
    std::string Read(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // Runs the de-duplication of path_ and returns what it printed.
    std::string Dedup(int* status = nullptr)
    {
        DosContext ctx;
        ctx.set.TagFile = path_;
        ::testing::internal::CaptureStderr();
        DedupTagFile(ctx);
        std::fflush(stderr);
        std::string err = ::testing::internal::GetCapturedStderr();
        if (status != nullptr)
            *status = ctx.status;
        else
            EXPECT_EQ(ctx.status, kExitOk);
        return err;
    }
    std::size_t Entries()
    {
        std::size_t n = 0;
        for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir_))
            ++n;
        return n;
    }
    std::string dir_, path_;
};

TEST_F(TaglineDedup, Table)
{
    const std::string L300(300, 'L');
    const std::string L300b = std::string(200, 'L') + "x" + std::string(99, 'L');
    struct Case {
        const char* what;
        std::string in, want;
    } cases[] = {
        {"A B A C B", "A\nB\nA\nC\nB\n", "A\nB\nC\n"},
        {"case and trailing blanks count", "tag\nTAG\ntag \ntag\t\ntag\n",
         "tag\nTAG\ntag \ntag\t\n"},
        {"last line without a line end kept beside its equal", "A\nB\nA", "A\nB\nA"},
        {"last line without a line end that repeats", "A\nB\nB", "A\nB\nB"},
        {"repeated last line without a line end", "A\nA\nA", "A\nA"},
        {"empty lines are lines", "\n\nA\n\n", "\nA\n"},
        {"300-character line kept whole", L300 + "\n\nX\n" + L300 + "\n\n", L300 + "\n\nX\n"},
        {"long lines differing late are both kept", L300 + "\n" + L300b + "\n" + L300 + "\n",
         L300 + "\n" + L300b + "\n"},
        {"CR LF and LF are one line end; the first stays", "A\r\nA\nA\r\n", "A\r\n"},
        {"LF first, then its CR LF twin", "B\nA\nB\r\n", "B\nA\n"},
        {"a CR inside a line is a byte of it", "A\rB\nA\nA\rB\r\nAB\n", "A\rB\nA\nAB\n"},
        {"a last line without its end is not its CR LF twin", "A\r\nA", "A\r\nA"},
        {"a last bare CR is a byte of the line", "A\nA\r", "A\nA\r"},
        {"NUL bytes are compared too", std::string("a\0b\na\0c\na\0b\n", 12),
         std::string("a\0b\na\0c\n", 8)},
    };
    for (const Case& c : cases) {
        Write(path_, c.in);
        (void)Dedup();
        EXPECT_EQ(Read(path_), c.want) << c.what;
        EXPECT_EQ(Entries(), 1u) << c.what << ": a file was left behind";
    }
}

TEST_F(TaglineDedup, ProgressForEveryLineEndingWith100)
{
    Write(path_, "A\nB\nA\nC\nB\n");
    EXPECT_EQ(Dedup(), " 20%\r 40%\r 60%\r 80%\r100%\r");
    // 500 bytes of 2,000 show 25; a last line without a line end counts.
    Write(path_, std::string(499, 'a') + "\n" + std::string(1499, 'b') + "\nc");
    EXPECT_EQ(Dedup(), " 25%\r100%\r100%\r");
    // Rounded as printf rounds: 1/3 of 100 shows 33, 2/3 shows 67.
    Write(path_, "a\nb\nc\n");
    EXPECT_EQ(Dedup(), " 33%\r 67%\r100%\r");
}

TEST_F(TaglineDedup, MissingAndEmptyFilesStayAsTheyAre)
{
    EXPECT_EQ(Dedup(), "");
    EXPECT_FALSE(fs::exists(path_));
    EXPECT_EQ(Entries(), 0u);

    Write(path_, "");
    EXPECT_EQ(Dedup(), "");
    EXPECT_TRUE(fs::exists(path_));
    EXPECT_EQ(Read(path_), "");

    // A name that cannot be read as a file: left alone, nothing printed.
    fs::remove(path_);
    fs::create_directory(path_);
    EXPECT_EQ(Dedup(), "");
    EXPECT_TRUE(fs::is_directory(path_));
    EXPECT_EQ(Entries(), 1u);
    fs::remove(path_);

    // No name (no memory for it at the option pass): nothing is done.
    Write(path_, "A\nA\n");
    DosContext ctx;
    ctx.set.TagFile.clear();
    DedupTagFile(ctx);
    EXPECT_EQ(Read(path_), "A\nA\n");
}

TEST_F(TaglineDedup, FileWithoutRepeatsIsNotRewritten)
{
    Write(path_, "one\ntwo\nthree\n");
    struct stat before {
    }, after{};
    ASSERT_EQ(stat(path_.c_str(), &before), 0);
    (void)Dedup();
    ASSERT_EQ(stat(path_.c_str(), &after), 0);
    EXPECT_EQ(before.st_ino, after.st_ino);
    EXPECT_EQ(Read(path_), "one\ntwo\nthree\n");
}

// A file its owner may not write to is not rewritten, although the new file
// beside it could be renamed over it; as a file that cannot be read, it is
// left as it was without a message. Root may write any file, so as root the
// run is made by an ordinary user in a child process.
TEST_F(TaglineDedup, FileWithoutWritePermissionIsLeftAlone)
{
    Write(path_, "A\nA\nB\n");
    ASSERT_EQ(chmod(path_.c_str(), 0444), 0);
    auto leftAlone = [this](int status) {
        struct stat st {};
        return status == kExitOk && Read(path_) == "A\nA\nB\n" && Entries() == 1u &&
               stat(path_.c_str(), &st) == 0 && (st.st_mode & 07777) == 0444u;
    };
    if (geteuid() != 0) {
        int status = 0;
        EXPECT_EQ(Dedup(&status), " 33%\r 67%\r100%\r");
        EXPECT_TRUE(leftAlone(status));
        return;
    }
    ASSERT_EQ(chmod(dir_.c_str(), 0777), 0);
    ASSERT_EQ(chown(path_.c_str(), 65534, 65534), 0);
    EXPECT_EXIT(
        {
            if (setgid(65534) != 0 || setuid(65534) != 0)
                std::_Exit(2);
            DosContext ctx; // the death test holds stderr: no capture here
            ctx.set.TagFile = path_;
            DedupTagFile(ctx);
            std::_Exit(leftAlone(ctx.status) ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(TaglineDedup, RewriteKeepsPermissionsAndFollowsALink)
{
    const std::string real = dir_ + "real-tags";
    Write(real, "A\nA\nB\n");
    ASSERT_EQ(chmod(real.c_str(), 0640), 0);
    fs::create_symlink(real, path_);
    (void)Dedup();
    EXPECT_TRUE(fs::is_symlink(path_));
    EXPECT_EQ(Read(real), "A\nB\n");
    struct stat st {};
    ASSERT_EQ(stat(real.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(Entries(), 2u);
}

// Run by root on another user's file, the rewrite must not hand the file to
// root: its owner could no longer append to it.
TEST_F(TaglineDedup, RewriteKeepsTheOwner)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "only root can give a file to another user";
    Write(path_, "A\nA\nB\n");
    ASSERT_EQ(chown(path_.c_str(), 65534, 65534), 0);
    ASSERT_EQ(chmod(path_.c_str(), 0600), 0);
    (void)Dedup();
    EXPECT_EQ(Read(path_), "A\nB\n");
    struct stat st {};
    ASSERT_EQ(stat(path_.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 65534u);
    EXPECT_EQ(st.st_gid, 65534u);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
}

TEST_F(TaglineDedup, NameTakenAsTypedLikeTheTagStream)
{
    // The user's files keep the case they were named with: "tagline" is
    // another file than "TAGLINE" and is left alone.
    const std::string lower = dir_ + "tagline";
    Write(lower, "x\nx\n");
    (void)Dedup(); // TagFile names "TAGLINE"; only "tagline" exists
    EXPECT_EQ(Read(lower), "x\nx\n");
    EXPECT_FALSE(fs::exists(path_));
}

TEST_F(TaglineDedup, RandomFileAgainstAReference)
{
    // Lines of many lengths, some far longer than the reader's buffer, so
    // that lines cross every kind of block border.
    std::mt19937 rng(12345);
    std::vector<std::string> pool;
    for (int i = 0; i < 3000; ++i) {
        std::size_t len = rng() % 8 == 0 ? rng() % 3000 : rng() % 60;
        if (i % 1000 == 999)
            len = 700000 + rng() % 900000;
        std::string s(len, 'a');
        for (char& c : s)
            c = static_cast<char>('a' + rng() % 3);
        pool.push_back(s);
    }
    std::string in, want;
    std::unordered_set<std::string> seen;
    for (int i = 0; i < 20000; ++i) {
        // Some lines end with CR LF, which counts as the LF of their twins.
        const std::string text = pool[rng() % pool.size()];
        const char* end = i == 19999 ? "" : rng() % 4 == 0 ? "\r\n" : "\n";
        in += text + end;
        if (seen.insert(text + (*end != 0 ? "\n" : "")).second)
            want += text + end;
    }
    Write(path_, in);
    const std::string err = Dedup();
    EXPECT_TRUE(SameBytes("TAGLINE", View(Read(path_)), View(want)));
    EXPECT_EQ(err.size(), 20000u * 5);
    EXPECT_EQ(err.substr(err.size() - 5), "100%\r");
}

TEST_F(TaglineDedup, WriteFailureLeavesTheOldFileIntact)
{
    // 2 MB of lines, each twice: the new file would be 1 MB, past a 256 KB
    // file-size limit (which the 100 KB of captured progress lines stay under).
    std::string in;
    for (int i = 0; i < 10000; ++i) {
        const std::string line =
            "tag line number " + std::to_string(i) + std::string(80, '.') + "\n";
        in += line + line;
    }
    Write(path_, in);
    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    rlimit low = old;
    low.rlim_cur = 256 * 1024;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &low), 0);
    int status = 0;
    const std::string err = Dedup(&status);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &old), 0);

    EXPECT_TRUE(SameBytes("TAGLINE", View(Read(path_)), View(in)));
    EXPECT_EQ(Entries(), 1u);
    EXPECT_EQ(status, kExitWrite);
    const std::string msg = "Error Write " + path_ + ": File too large, file left as it was\n";
    ASSERT_GE(err.size(), msg.size());
    EXPECT_EQ(err.substr(err.size() - msg.size()), msg);
}

// The packed line reference: offsets past 4 GiB and lengths of up to 24
// bits come back whole; a line longer, or one that starts past what the
// offset holds, is stored but never taken as a repeat.
TEST(LineSet, PackedReferences)
{
    for (const std::uint64_t off : {std::uint64_t{0}, std::uint64_t{0xffffffff},
                                    std::uint64_t{5} << 32, (std::uint64_t{1} << 40) - 1}) {
        const LineRef r = LineRef::Make(off, 0xabcdef, 7);
        EXPECT_EQ(r.Off(), off);
        EXPECT_EQ(r.Len(), 0xabcdefu);
        EXPECT_EQ(r.tag, 7u);
    }

    LineSet set;
    std::uint64_t seen = 0;
    const auto same = [&](const LineRef& r) {
        seen = r.Off();
        return true; // every candidate "has the same bytes"
    };
    const std::uint64_t far = std::uint64_t{6} << 32;
    EXPECT_TRUE(set.FindOrAdd(42, far, 10, same));
    EXPECT_FALSE(set.FindOrAdd(42, 99, 10, same));
    EXPECT_EQ(seen, far);
    EXPECT_TRUE(set.FindOrAdd(43, 0, LineSet::kLongLine, same));
    EXPECT_TRUE(set.FindOrAdd(43, 200, LineSet::kLongLine, same));
    EXPECT_TRUE(set.FindOrAdd(44, LineSet::kOffLimit, 5, same));
    EXPECT_TRUE(set.FindOrAdd(44, LineSet::kOffLimit + 10, 5, same));
    EXPECT_EQ(set.Size(), 5u);
}

} // namespace
} // namespace pkt
