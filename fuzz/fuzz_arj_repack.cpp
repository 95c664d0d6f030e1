// ARJ.EXE's repack, as the run packs a packet back ("a" with the work
// directory's files), on an ARJ archive made of the fuzzer's bytes, with the
// real arj. The archive ends either byte for byte as it was (a refusal or a
// failure) or as an archive from which the new file comes back as it was
// written; nothing is left beside the archive and the added file is not
// touched. arj runs twice or three times an input, so this target is slow.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>

#include "archivers/arj_ops.hpp"

namespace {

namespace fs = std::filesystem;

// A status file of a few records, as the repack adds one.
const std::string kAdded(24, '\x08');

std::string ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteAll(const std::string& path, const void* data, std::size_t size)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
    if (!out)
        __builtin_trap();
}

// in/ (the archive), add/ (the file to add), out/ (the check's extraction),
// in tmpfs where there is one; entered once a process.
struct Scratch {
    Scratch()
    {
        std::error_code ec;
        const std::string base = fs::is_directory("/dev/shm", ec) ? "/dev/shm" : "/tmp";
        static std::string root;
        root = base + "/pktsift-fuzz-arj-repack-" + std::to_string(getpid());
        fs::remove_all(root, ec);
        for (const char* d : {"/in", "/add", "/out"})
            fs::create_directories(root + d);
        fs::current_path(root);
        WriteAll("add/PKT.XTI", kAdded.data(), kAdded.size());
        std::atexit([] {
            std::error_code e;
            fs::remove_all(root, e);
        });
    }
};

// The names a folder holds.
std::size_t Count(const char* dir)
{
    std::error_code ec;
    std::size_t n = 0;
    for (auto it = fs::directory_iterator(dir, ec); !ec && it != fs::directory_iterator();
         it.increment(ec))
        ++n;
    return n;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static Scratch scratch;
    const std::string input(reinterpret_cast<const char*>(data), size);
    WriteAll("in/PKT.ARJ", data, size);
    arc::Reporter rep("ARJ.EXE");
    const int status = arc::ArjAdd(rep, "in/PKT.ARJ", {"add/*.*"});
    if (Count("in") != 1 || Count("add") != 1 || ReadAll("add/PKT.XTI") != kAdded)
        __builtin_trap(); // a temporary or private folder left, or the added file changed
    if (status != arc::kOk) {
        if (ReadAll("in/PKT.ARJ") != input)
            __builtin_trap(); // a failed repack changed the archive
    } else {
        if (arc::ArjExtract(rep, "in/PKT.ARJ", {"PKT.XTI", "out/"}) != arc::kOk ||
            ReadAll("out/PKT.XTI") != kAdded)
            __builtin_trap(); // the repacked archive does not give the new file back
        std::error_code ec;
        fs::remove("out/PKT.XTI", ec);
        if (Count("out") != 0)
            __builtin_trap();
    }
    std::error_code ec;
    fs::remove("in/PKT.ARJ", ec);
    return 0;
}
