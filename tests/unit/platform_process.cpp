/*
 * Checks how programs are started and how their failure or exit status comes back, and also the
 * key wait at end of input and the form of the executable's directory.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/platform.hpp"

namespace fs = std::filesystem;

namespace {

TEST(PlatformProcess, StartFailureGivesSystemText)
{
    std::string err;
    // A marker value: a failed start must leave the caller's status untouched.
    int status = 99;
    EXPECT_FALSE(plat::RunProgram("NO-SUCH-PROGRAM-4711.EXE", {}, err, &status));
    EXPECT_EQ(err, "No such file or directory");
    EXPECT_EQ(status, 99);
    EXPECT_FALSE(plat::RunProgram("/nonexistent/dir/PKZIP.EXE", {}, err));
    EXPECT_EQ(err, "No such file or directory");
}

TEST(PlatformProcess, FindsProgramOnPathAndReportsExitStatus)
{
    std::string tmpl = (fs::temp_directory_path() / "pktsift-unit-XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    std::string script = tmpl + "/TOOL.EXE";
    // Arguments arrive one by one, unsplit and unexpanded by any shell.
    std::ofstream(script) << "#!/bin/sh\n[ \"$#\" = 2 ] && [ \"$1\" = 'a b' ] && "
                             "[ \"$2\" = '*.*' ] && exit 7\nexit 1\n";
    fs::permissions(script, fs::perms::owner_all);

    const char* old = std::getenv("PATH");
    // Copied because the setenv below may invalidate the pointer from getenv.
    std::string saved = old != nullptr ? old : "";
    // The missing directory comes first, so the search has to go on past it to find the tool.
    setenv("PATH", ("/nonexistent:" + tmpl).c_str(), 1);
    std::string err;
    int status = 0;
    bool ok = plat::RunProgram("TOOL.EXE", {"a b", "*.*"}, err, &status);
    // Restored before the checks, so later tests see the old PATH whatever the result.
    setenv("PATH", saved.c_str(), 1);
    EXPECT_TRUE(ok) << err;
    // The script exits with 7 only if both arguments arrived intact, otherwise with 1.
    EXPECT_EQ(status, 7);

    std::error_code ec;
    fs::remove_all(tmpl, ec);
}

TEST(PlatformProcess, WaitKeyReturnsAtEndOfInput)
{
    ASSERT_NE(std::freopen("/dev/null", "r", stdin), nullptr);
    plat::WaitKey(); // would hang the test if it waited for a terminal
    SUCCEED();
}

TEST(PlatformProcess, ExecutableDirEndsWithSeparator)
{
    std::string d = plat::ExecutableDir();
    ASSERT_FALSE(d.empty());
    EXPECT_EQ(d.back(), '/');
    EXPECT_TRUE(plat::IsDirectory(d));
}

} // namespace
