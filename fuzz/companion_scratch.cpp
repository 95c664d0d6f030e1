/*
 * Builds a per-process folder tree, makes it the working directory, and after an extraction turns
 * a stray write into a trap the fuzzer reports. Construction must come first, because the checks
 * use paths relative to that directory. Each check ends by replacing out/, so the next input
 * starts with an empty target.
 */
#include "fuzz/companion_scratch.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

#include "platform/fileio.hpp"

namespace fuzz {

namespace {

constexpr const char* kCanary = "outside/keep.txt";
constexpr const char* kCanaryText = "must stay as it is\n";

std::string MakeRoot()
{
    std::error_code ec;
    std::string base = std::filesystem::is_directory("/dev/shm", ec) ? "/dev/shm" : "/tmp";
    std::string root = base + "/pktsift-fuzz-arc-" + std::to_string(getpid());
    // A killed process may have left a tree under the same process id.
    std::filesystem::remove_all(root, ec);
    std::filesystem::create_directories(root + "/out");
    std::filesystem::create_directories(root + "/outside");
    std::ofstream(root + "/" + kCanary) << kCanaryText;
    // Static because the captureless exit handler can reach it; constructed before the handler is
    // registered, so it is destroyed only after the handler has run.
    static std::string made;
    made = root;
    std::atexit([] {
        std::error_code e;
        std::filesystem::remove_all(made, e);
    });
    return root;
}

} // namespace

CompanionScratch::CompanionScratch() : root_(MakeRoot())
{
    std::filesystem::current_path(root_);
}

void CompanionScratch::CheckAndClear()
{
    namespace fs = std::filesystem;
    std::error_code ec;
    int top = 0;
    for (const fs::directory_entry& e : fs::directory_iterator(".", ec)) {
        std::string n = e.path().filename().string();
        if (n != "out" && n != "outside")
            __builtin_trap(); // written beside the target, or a temporary left behind
        ++top;
    }
    // A missing directory, or a listing that failed and counted 0, also ends here.
    if (top != 2)
        __builtin_trap();
    std::ifstream in(kCanary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // symlink_status does not follow links, so a link to a file with the same text traps too.
    if (text != kCanaryText ||
        fs::symlink_status("outside/keep.txt", ec).type() != fs::file_type::regular)
        __builtin_trap();
    int others = 0;
    for (const fs::directory_entry& e : fs::directory_iterator("outside", ec))
        (void)e, ++others;
    // Only keep.txt may remain, so a caller that puts its archive here must remove it before the
    // check.
    if (others != 1)
        __builtin_trap();
    unsigned want = plat::ExtractMode();
    for (const fs::directory_entry& e : fs::directory_iterator("out", ec)) {
        struct stat st {};
        if (lstat(e.path().c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
            (st.st_mode & 07777) != want || st.st_nlink != 1)
            __builtin_trap(); // a link, a special file or a mode from the archive
        // No check on names: a member may be called like a temporary file.
    }
    fs::remove_all("out", ec);
    fs::create_directory("out", ec);
}

} // namespace fuzz
