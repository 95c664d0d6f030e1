/*
 * Turns the fuzzer's bytes into files in a scratch directory of the process's own, and reads back
 * what a run left. EnterScratch has to run first, because the other paths are relative to the
 * current directory it sets. For each input, SplitInput cuts the bytes into parts, the parts get
 * names (AddPacket does this for packets), and Prepare leaves just those files and the work
 * directories' marks on disk. Output can also go to in-memory files, which last for the whole
 * process. A set-up step that fails aborts.
 */
#include "fuzz/harness.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <system_error>

#include "packet/records.hpp"
#include "packet/work_dirs.hpp"

namespace fuzz {

namespace {

// Each byte is widened before its shift, so a top byte of 0x80 or more does not overflow an int:
// 05 00 00 80 gives 0x80000005 on any host.
std::uint32_t Le32(const std::uint8_t* p)
{
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

std::filesystem::path& ScratchDir()
{
    static std::filesystem::path dir;
    return dir;
}

void RemoveScratch()
{
    std::error_code ec;
    if (!ScratchDir().empty())
        std::filesystem::remove_all(ScratchDir(), ec);
}

// A path with a "/" is looked up once, not along PATH.
constexpr const char* kNoProgram = "/nonexistent/pktsift-fuzz-no-such-program";

constexpr const char* kWorkDirs[] = {"swork", "mwork"};

// An existing file is cut to nothing first, so shorter content leaves no old tail; empty content
// makes an empty file.
void WriteWhole(const std::string& path, const std::string& content)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0)
        std::abort();
    for (std::size_t done = 0; done < content.size();) {
        const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
        if (n <= 0)
            std::abort();
        done += static_cast<std::size_t>(n);
    }
    ::close(fd);
}

bool IsWorkDir(const char* name)
{
    for (const char* d : kWorkDirs)
        if (std::strcmp(name, d) == 0)
            return true;
    return false;
}

// Leaves in `dir` only the names `dir + "/" + name` that `files` holds,
// and `keep` (the mark, or the work directories at the top).
void Prune(const std::string& dir, const std::vector<File>& files, bool top)
{
    DIR* d = ::opendir(dir.c_str());
    if (d == nullptr)
        std::abort();
    // Names are compared as plain text, so a path has to be spelt "TAGLINE" at the top and
    // "swork/RPL.MSG" below.
    const std::string prefix = top ? std::string() : dir + "/";
    // Names are gathered first and removed after the listing, so that the directory does not
    // change while it is read.
    std::vector<std::string> gone;
    while (const dirent* e = ::readdir(d)) {
        const char* n = e->d_name;
        if (std::strcmp(n, ".") == 0 || std::strcmp(n, "..") == 0)
            continue;
        if (top ? IsWorkDir(n) : std::strcmp(n, pkt::kWorkDirMark) == 0)
            continue;
        bool wanted = false;
        for (const File& f : files)
            wanted = wanted || f.path == prefix + n;
        if (!wanted)
            gone.push_back(prefix + n);
    }
    ::closedir(d);
    for (const std::string& g : gone)
        if (::unlink(g.c_str()) != 0) {
            std::error_code ec;
            std::filesystem::remove_all(g, ec); // a directory the run made
        }
}

} // namespace

// Bytes 0 to 3 are the knobs, 4 to 23 five little-endian lengths; the files follow back to back.
// Input shorter than the header becomes the rest alone, with no file present.
Split SplitInput(const std::uint8_t* data, std::size_t size)
{
    Split s;
    if (size < kHeaderSize) {
        s.rest.assign(reinterpret_cast<const char*>(data), size);
        return s;
    }
    for (int i = 0; i < 4; ++i)
        s.knob[i] = data[i];
    std::size_t at = kHeaderSize;
    for (int i = 0; i < 5; ++i) {
        std::uint32_t len = Le32(data + 4 + 4 * i);
        // The top bit marks a file as absent, and it takes no bytes; a length of 0 is a present
        // but empty file.
        if ((len & 0x80000000U) != 0)
            continue;
        s.present[i] = true;
        // A length past the end takes what is left: 100 with 10 bytes remaining gives 10, and
        // later present files are empty. So `at` never passes `size` and the subtraction cannot
        // wrap.
        std::size_t n = len < size - at ? len : size - at;
        s.file[i].assign(reinterpret_cast<const char*>(data + at), n);
        at += n;
    }
    s.rest.assign(reinterpret_cast<const char*>(data + at), size - at);
    return s;
}

void EnterScratch()
{
    // Every execution writes files: tmpfs where there is one.
    const char* base = ::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    // The process id keeps fuzzers running side by side out of each other's files.
    ScratchDir() = std::filesystem::path(base) / ("pktsift-fuzz-" + std::to_string(::getpid()));
    std::error_code ec;
    std::filesystem::remove_all(ScratchDir(), ec);
    std::filesystem::create_directories(ScratchDir());
    std::filesystem::current_path(ScratchDir());
    // Anything that reads standard input gets end of file at once instead of waiting.
    if (std::freopen("/dev/null", "rb", stdin) == nullptr)
        std::abort();
    // Registered after the path's static was built, so at exit it runs before that static is
    // destroyed.
    std::atexit(RemoveScratch);
}

void Prepare(const std::vector<File>& files)
{
    for (const char* dir : kWorkDirs) {
        // The mark makes the directory the run's own: one that holds files
        // without it is refused before the job. It says an unpack was under
        // way, so that every file put here counts as a run's (a mark that
        // listed none would make the run refuse the directory).
        const std::string mark = std::string(dir) + "/" + pkt::kWorkDirMark;
        if (::access(mark.c_str(), F_OK) != 0) {
            std::error_code ec;
            std::filesystem::remove_all(dir, ec);
            if (::mkdir(dir, 0755) != 0)
                std::abort();
        }
        WriteWhole(mark, "pktsift work directory: each run deletes its files\n* unpacking\n");
        Prune(dir, files, false);
    }
    // The work directories exist by now, which the writes into "swork/" below need.
    Prune(".", files, true);
    for (const File& f : files)
        WriteWhole(f.path, f.content);
}

std::string PacketName(int i, bool lower)
{
    std::string ext = kExt[i];
    if (lower)
        for (char& c : ext)
            c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    return "swork/PKT" + ext;
}

// Appends to what the caller already listed; an absent part gives no file, an empty one an empty
// file.
void AddPacket(const Split& s, bool lower, std::vector<File>& files)
{
    for (int i = 0; i < 5; ++i)
        if (s.present[i])
            files.push_back({PacketName(i, lower), s.file[i]});
}

bool ReadFile(const std::string& path, std::string& content)
{
    const int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0)
        return false;
    content.clear();
    char buf[16384];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0)
        content.append(buf, static_cast<std::size_t>(n));
    ::close(fd);
    return true;
}

// There is one stream per name, emptied and handed out again on each call, so the caller must not
// close it and an earlier pointer sees the new content.
std::FILE* MemoryFile(const char* name, const std::string& content)
{
    static std::map<std::string, std::FILE*> made;
    std::FILE*& f = made[name];
    if (f == nullptr) {
        const int fd = ::memfd_create(name, 0);
        f = fd >= 0 ? ::fdopen(fd, "w+b") : nullptr;
        if (f == nullptr)
            std::abort();
    }
    // Rewinding also writes out buffered output, which would otherwise reach the file after it was
    // cut to zero.
    std::rewind(f);
    if (::ftruncate(::fileno(f), 0) != 0)
        std::abort();
    if (!content.empty() && std::fwrite(content.data(), 1, content.size(), f) != content.size())
        std::abort();
    if (std::fflush(f) != 0)
        std::abort();
    std::rewind(f);
    return f;
}

// pread bypasses the stream's buffer, hence the flush first, and leaves the file position alone.
std::string MemoryContent(std::FILE* f)
{
    if (std::fflush(f) != 0)
        std::abort();
    std::string text;
    char buf[16384];
    ssize_t n;
    for (off_t at = 0; (n = ::pread(::fileno(f), buf, sizeof buf, at)) > 0; at += n)
        text.append(buf, static_cast<std::size_t>(n));
    return text;
}

// Gives -1 when the path cannot be examined, which keeps a missing file apart from an empty one.
long long FileSize(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
}

void NoPrograms(pkt::Settings& s)
{
    s.UNZIPPATH = kNoProgram;
    s.ZIPPATH = kNoProgram;
    s.UNARJPATH = kNoProgram;
    s.ARJPATH = kNoProgram;
}

File EmptyZip()
{
    // The end-of-central-directory record of an archive with no members.
    return {"PKT.ZIP", std::string("PK\x05\x06", 4) + std::string(18, '\0')};
}

std::vector<File> SamplePacket()
{
    // Copies without a closing zero or a length check: the text must fit its field, and the zeroed
    // record supplies the padding.
    auto put = [](auto& field, const char* text) {
        std::memcpy(field.data(), text, std::strlen(text));
    };
    pkt::INF_HEADER h{};
    put(h.loginname, "JOHN DOE");
    pkt::INF_AREA_INFO a{};
    put(a.areanum, "1");
    put(a.echotag, "LOCAL");
    put(a.title, "Local mail");
    pkt::MIX_REC m{};
    put(m.areanum, "1");
    m.totmsgs.set(1);
    // Offset 0 is the first FTI record, whose own offset 0 and length 28 cover the whole text.
    m.msghptr.set(0);
    const std::string text = " Hello John.\r... A tag line\r";
    pkt::FTI_REC f{};
    put(f.from, "MARY SMITH");
    put(f.to, "JOHN DOE");
    put(f.subject, "Hello");
    f.msgnum.set(1);
    f.msgptr.set(0);
    f.msglength.set(static_cast<std::int32_t>(text.size()));
    auto bytes = [](const auto& rec) {
        return std::string(reinterpret_cast<const char*>(&rec), sizeof rec);
    };
    return {{PacketName(0, false), bytes(h) + bytes(a)},
            {PacketName(1, false), bytes(m)},
            {PacketName(2, false), bytes(f)},
            {PacketName(3, false), text}};
}

} // namespace fuzz
