/*
 * Runs the platform layer's file functions against a real file system and checks what ends up on
 * disk. The fixture gives each of its tests a fresh temporary directory and removes it afterwards,
 * so names are built by appending to dir_. The writer tests follow one order: open a descriptor,
 * hand it to Open, append pieces, call Close to collect the error, then close the descriptor and
 * compare the file with the expected bytes.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/handed_writes.hpp"
#include "platform/platform.hpp"

namespace fs = std::filesystem;

namespace {

class PlatformFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp replaces the X's in place, so it needs a writable string, and tmpl holds the
        // real name only after the call.
        std::string tmpl = (fs::temp_directory_path() / "pktsift-unit-XXXXXX").string();
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        dir_ = tmpl + "/";
    }
    void TearDown() override
    {
        // With an error_code, a failed clean-up does not throw out of TearDown.
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    void Touch(const std::string& name, const std::string& text = "x")
    {
        // The temporary stream is closed at the end of the statement, so the text is on disk when
        // Touch returns. An existing file is replaced, not extended.
        std::ofstream(dir_ + name, std::ios::binary) << text;
    }
    std::string Read(const std::string& name)
    {
        std::ifstream in(dir_ + name, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    std::string dir_;
};

TEST_F(PlatformFiles, FindFilesReturnsOrdinaryFilesSorted)
{
    Touch("b.INF");
    Touch("A.inf");
    Touch("NOEXT");
    Touch(".hidden.INF");
    // The directory and both links match *.INF by name, so only a check of the file's type keeps
    // them out of the result.
    fs::create_directory(dir_ + "dir.INF");
    fs::create_symlink(dir_ + "b.INF", dir_ + "link.INF");
    fs::create_symlink(dir_ + "nowhere", dir_ + "dangling.INF");

    using V = std::vector<std::string>;
    EXPECT_EQ(plat::FindFiles(dir_ + "*.INF"), (V{"A.inf", "b.INF"}));
    // DOS form of the separator, and "*.*" taking names without a dot.
    std::string dos = dir_;
    dos.back() = '\\';
    // The order is by byte value, not by letter: 'N' (0x4E) sorts before 'b' (0x62), while an
    // order without case would put b.INF second.
    EXPECT_EQ(plat::FindFiles(dos + "*.*"), (V{"A.inf", "NOEXT", "b.INF"}));
    EXPECT_TRUE(plat::FindFiles(dir_ + "missing\\*.*").empty());
}

TEST_F(PlatformFiles, OpenFileResolvesCaseForReadAndWrite)
{
    Touch("user.inf", "old");
    EXPECT_EQ(plat::ResolvePath(dir_ + "USER.INF"), dir_ + "user.inf");
    plat::FilePtr r(plat::OpenFile(dir_ + "USER.INF", "rb"));
    ASSERT_TRUE(r);
    // Three bytes are read into four zeroed ones, which leaves the terminator that the string
    // comparison needs.
    char buf[4] = {};
    EXPECT_EQ(std::fread(buf, 1, 3, r.get()), 3u);
    EXPECT_STREQ(buf, "old");

    // Writing in another case goes to the same file, never a second one.
    plat::FilePtr w(plat::OpenFile(dir_ + "User.Inf", "wb"));
    ASSERT_TRUE(w);
    std::fputs("new", w.get());
    // The text may sit in stdio's buffer until the stream is closed, so this has to come before
    // Read.
    w.reset();
    EXPECT_EQ(Read("user.inf"), "new");
    // This holds only where the file system tells upper from lower case; elsewhere the other
    // spelling would exist too.
    EXPECT_FALSE(fs::exists(dir_ + "User.Inf"));

    // A name that exists nowhere is created as typed.
    plat::FilePtr c(plat::OpenFile(dir_ + "NEW.XTI", "w+b"));
    ASSERT_TRUE(c);
    EXPECT_TRUE(fs::exists(dir_ + "NEW.XTI"));
}

TEST_F(PlatformFiles, FileTimeRoundTripKeepsNanoseconds)
{
    Touch("PKT.ZIP");
    // The nanoseconds use all nine digits, so a store that kept only microseconds would give back
    // 123456000 and fail.
    plat::FileTime t{1700000000, 123456789};
    ASSERT_TRUE(plat::SetFileTime(dir_ + "PKT.ZIP", t));
    Touch("PKT.ZIP", "rewritten"); // a repack moves the time on
    plat::FileTime now{};
    ASSERT_TRUE(plat::GetFileTime(dir_ + "PKT.ZIP", now));
    // Proves that the rewrite really changed the time; otherwise the second SetFileTime could do
    // nothing and the test would still pass.
    EXPECT_NE(now.sec, t.sec);
    ASSERT_TRUE(plat::SetFileTime(dir_ + "PKT.ZIP", t));
    plat::FileTime back{};
    ASSERT_TRUE(plat::GetFileTime(dir_ + "PKT.ZIP", back));
    EXPECT_EQ(back.sec, t.sec);
    EXPECT_EQ(back.nsec, t.nsec);
    EXPECT_FALSE(plat::GetFileTime(dir_ + "missing", back));
}

TEST_F(PlatformFiles, DirectoryAndFileOperations)
{
    EXPECT_TRUE(plat::MakeDir(dir_ + "swork\\"));
    EXPECT_FALSE(plat::MakeDir(dir_ + "swork")); // exists
    EXPECT_TRUE(plat::IsDirectory(dir_ + "swork"));
    Touch("swork/A");
    EXPECT_TRUE(plat::RenameFile(dir_ + "swork\\A", dir_ + "swork\\B"));
    EXPECT_TRUE(plat::SameFile(dir_ + "swork/B", dir_ + "swork\\B"));
    // A was renamed to B above, so this compares an existing file with a missing one, which must
    // give false and not an error.
    EXPECT_FALSE(plat::SameFile(dir_ + "swork/B", dir_ + "swork/A"));
    EXPECT_TRUE(plat::RemoveFile(dir_ + "swork\\B"));
    EXPECT_FALSE(plat::FileExists(dir_ + "swork/B"));

    plat::FilePtr t(plat::TempFile());
    ASSERT_TRUE(t);
    std::fputs("scratch", t.get());
    // C requires a reposition between writing and reading on the same stream; it also takes the
    // read back to the start.
    std::rewind(t.get());
    char buf[8] = {};
    EXPECT_EQ(std::fread(buf, 1, 7, t.get()), 7u);
    EXPECT_STREQ(buf, "scratch");

    plat::DirLock lock;
    EXPECT_TRUE(lock.Acquire(dir_ + "swork\\", nullptr));
    EXPECT_FALSE(plat::DirLock().Acquire(dir_ + "missing", nullptr));
}

TEST_F(PlatformFiles, RemoveTreeNeverFollowsSymlinks)
{
    fs::create_directory(dir_ + "outside");
    Touch("outside/keep");
    std::string scratch = plat::MakeTempDir(dir_);
    ASSERT_FALSE(scratch.empty());
    EXPECT_EQ(scratch.back(), '/');
    // The link sits inside the tree to be removed but points out of it. RemoveTree has to delete
    // the link itself; going through it would delete outside/keep.
    fs::create_symlink(dir_ + "outside", scratch + "link");
    std::string temp;
    plat::FilePtr f(plat::CreateTempIn(scratch, temp));
    ASSERT_TRUE(f);
    EXPECT_TRUE(plat::IsRegularFile(temp));
    EXPECT_FALSE(plat::IsRegularFile(scratch + "link"));
    f.reset();
    plat::RemoveTree(scratch);
    EXPECT_FALSE(fs::exists(scratch));
    EXPECT_TRUE(fs::exists(dir_ + "outside/keep"));
}

TEST_F(PlatformFiles, HandedWritesKeepEveryByteInOrder)
{
    // Pieces of many sizes, some larger than the blocks the thread writes,
    // so that the ring of blocks wraps and waits.
    std::string want;
    {
        const int fd = open((dir_ + "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(fd, 0);
        plat::HandedWrites w;
        ASSERT_TRUE(w.Open(fd));
        std::uint32_t x = 1;
        // The sizes add up to 7345138 bytes. The small first pieces shift the later ones off round
        // offsets, and the final 0 checks that an empty piece is accepted.
        for (std::size_t size : {1u, 7u, 4096u, 1u << 20, (1u << 20) + 3, 5u << 20, 999u, 0u}) {
            std::string piece(size, '\0');
            for (char& c : piece) {
                // A fixed linear congruential sequence, so each run gives the same bytes, starting
                // with 0x41. The top byte is used because the low bits repeat after short periods.
                // x carries on from piece to piece, so blocks written in the wrong order show up.
                x = x * 1103515245u + 12345u;
                c = static_cast<char>(x >> 24);
            }
            ASSERT_TRUE(w.Append(piece.data(), piece.size()));
            want += piece;
        }
        EXPECT_EQ(w.Close(), 0);
        EXPECT_EQ(w.Close(), 0); // a second close has nothing left to do
        close(fd);
    }
    EXPECT_EQ(Read("out"), want);
}

TEST_F(PlatformFiles, PositionalHandedWritesLandWhereTheyWereGiven)
{
    // As a zip writer does: a header, data past the blocks' size, a jump back
    // to finish the header over bytes written before, then on at the end.
    std::string want(3u << 20, '\0');
    std::uint32_t x = 7;
    for (char& c : want) {
        x = x * 1103515245u + 12345u;
        c = static_cast<char>(x >> 24);
    }
    const int fd = open((dir_ + "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    plat::HandedWrites w;
    ASSERT_TRUE(w.Open(fd, true));
    // Placeholder header bytes; any '?' run left at the start of the file would mean that the
    // later write at 0 was lost or came too early.
    const std::string stale(64, '?');
    ASSERT_TRUE(w.AppendAt(0, stale.data(), stale.size()));
    // Covers offsets 64 to 2097156, so the last large piece starts at 2097157 and brings the
    // remaining 1048571 bytes.
    ASSERT_TRUE(w.AppendAt(64, want.data() + 64, (2u << 20) + 5 - 64));
    ASSERT_TRUE(w.AppendAt(0, want.data(), 64));
    ASSERT_TRUE(
        w.AppendAt((2u << 20) + 5, want.data() + (2u << 20) + 5, want.size() - (2u << 20) - 5));
    // An empty write at an offset already passed must succeed and leave the contents alone.
    ASSERT_TRUE(w.AppendAt(100, want.data() + 100, 0));
    EXPECT_EQ(w.Close(), 0);
    close(fd);
    EXPECT_EQ(Read("out"), want);
}

TEST(PlatformHandedWrites, ReportsTheFirstFailedWrite)
{
    // On Linux this device opens normally but fails each write with ENOSPC, like a full disk.
    const int fd = open("/dev/full", O_WRONLY);
    ASSERT_GE(fd, 0);
    plat::HandedWrites w;
    ASSERT_TRUE(w.Open(fd));
    const std::string piece(1 << 20, 'x');
    // Appends go on until the thread's failure shows; Close reports it.
    bool failed = false;
    // The first appends may succeed, since the write happens on another thread. The limit of 64
    // pieces ends the loop even if no failure is ever reported.
    for (int i = 0; i < 64 && !failed; ++i)
        failed = !w.Append(piece.data(), piece.size());
    EXPECT_TRUE(failed);
    // errno is separate for each thread, so the writing thread's error must have been set again in
    // the caller by Append.
    EXPECT_EQ(errno, ENOSPC);
    EXPECT_EQ(w.Close(), ENOSPC);
    close(fd);
}

TEST(PlatformAbsolutePath, DropsDotPartsAndKeepsTrailingSeparator)
{
    EXPECT_EQ(plat::AbsolutePath("/a/./b//c/"), "/a/b/c/");
    // The ".." stays because cancelling it as text would give another file if /a were a symbolic
    // link.
    EXPECT_EQ(plat::AbsolutePath("/a/../b"), "/a/../b");
    EXPECT_EQ(plat::AbsolutePath("/"), "/");
    std::string cwd = fs::current_path().string();
    // Only the part that is exactly "." goes; ".x" is an ordinary name that begins with a dot.
    EXPECT_EQ(plat::AbsolutePath(".\\.x\\y\\"), cwd + "/.x/y/");
}

} // namespace
