/*
 * Exercises a plat::OwnDir that holds files which are not on disk. The fixture opens a fresh
 * temporary directory as d_, and OnDisk lists that directory through std::filesystem, not through
 * d_, so a test can compare what d_ reports with what is really there. The test is one long
 * sequence of holding, reading, changing, writing out and dropping, and each stage relies on the
 * state the one before it left.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/own_dir.hpp"

namespace fs = std::filesystem;

namespace {

class PlatformOwnDir : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string tmpl = (fs::temp_directory_path() / "pktsift-unit-XXXXXX").string();
        // mkdtemp overwrites the X's in tmpl itself, so only after this call does tmpl name the
        // real directory.
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        dir_ = tmpl + "/";
        std::string why;
        ASSERT_TRUE(d_.Open(dir_, why)) << why;
    }
    void TearDown() override
    {
        d_.Close();
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    std::vector<std::string> OnDisk() const
    {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir_))
            names.push_back(e.path().filename().string());
        // directory_iterator promises no order, so the names are sorted to compare with the
        // literal lists.
        std::sort(names.begin(), names.end());
        return names;
    }
    static std::string ReadAll(std::FILE* f)
    {
        std::string out;
        char buf[64];
        std::size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
            out.append(buf, n);
        return out;
    }
    std::string dir_;
    plat::OwnDir d_;
};

using V = std::vector<std::string>;

TEST_F(PlatformOwnDir, HeldFilesAreFilesOfTheDirectoryWrittenOnlyWhenChanged)
{
    ASSERT_TRUE(d_.Hold("PKT.INF", "header"));
    ASSERT_TRUE(d_.Hold("PKT.FTI", "records"));
    ASSERT_TRUE(d_.Hold("PKT.DAT", "texts"));
    EXPECT_EQ(OnDisk(), V{});
    EXPECT_EQ(d_.Find("*.*"), (V{"PKT.DAT", "PKT.FTI", "PKT.INF"}));
    EXPECT_EQ(d_.Resolve("pkt.fti"), "PKT.FTI");

    // Each open has its own position, as two opens of a file have.
    plat::FilePtr a(d_.OpenFile("PKT.FTI", "rb")), b(d_.OpenFile("pkt.fti", "rb"));
    ASSERT_TRUE(a && b);
    char two[2];
    ASSERT_EQ(std::fread(two, 1, 2, a.get()), 2u);
    EXPECT_EQ(ReadAll(b.get()), "records");
    EXPECT_EQ(ReadAll(a.get()), "cords");

    // Opened for writing and left as it was; changed; made new.
    plat::FilePtr inf(d_.OpenFile("PKT.INF", "r+b"));
    plat::FilePtr fti(d_.OpenFile("PKT.FTI", "r+b"));
    plat::FilePtr xti(d_.OpenFile("PKT.XTI", "w+b"));
    ASSERT_TRUE(inf && fti && xti);
    // "r+b" does not truncate: three bytes written at the start turn "records" into "RECords".
    ASSERT_EQ(std::fwrite("REC", 1, 3, fti.get()), 3u);
    ASSERT_EQ(std::fwrite("x", 1, 1, xti.get()), 1u);
    // Without the flush the bytes could still sit in the stdio buffer, where a second open cannot
    // see them.
    ASSERT_EQ(std::fflush(fti.get()), 0);
    ASSERT_EQ(std::fflush(xti.get()), 0);
    // A reader beside the writer sees what it wrote.
    plat::FilePtr c(d_.OpenFile("PKT.FTI", "rb"));
    ASSERT_TRUE(c);
    EXPECT_EQ(ReadAll(c.get()), "RECords");
    std::string small;
    EXPECT_TRUE(d_.ReadSmall("PKT.XTI", small, 16));
    EXPECT_EQ(small, "x");
    plat::FileId id;
    EXPECT_TRUE(d_.IdOf("PKT.XTI", id));
    inf.reset();
    fti.reset();
    xti.reset();
    // Removed while held, PKT.DAT must turn up neither on disk nor in the list DropHeld returns.
    EXPECT_TRUE(d_.Remove("PKT.DAT"));
    EXPECT_EQ(OnDisk(), V{});

    ASSERT_TRUE(d_.WriteOutChanged());
    EXPECT_EQ(OnDisk(), (V{"PKT.FTI", "PKT.XTI"}));
    std::ifstream in(dir_ + "PKT.FTI", std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "RECords");
    // What is left held was not changed: it is where it came from.
    EXPECT_EQ(d_.DropHeld(), V{"PKT.INF"});
    EXPECT_EQ(d_.Find("*.*"), (V{"PKT.FTI", "PKT.XTI"}));
    // With nothing held any more, a new file reaches the disk without WriteOutChanged.
    plat::FilePtr made(d_.OpenFile("NEW.TXT", "wb"));
    made.reset();
    EXPECT_EQ(OnDisk(), (V{"NEW.TXT", "PKT.FTI", "PKT.XTI"}));
}

} // namespace
