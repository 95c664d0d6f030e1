// Files and directories: the directory search, case-insensitive name
// resolution, file times, temporary files and directory locks.
#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/fileio.hpp"
#include "platform/files.hpp"
#include "platform/paths.hpp"
#include "platform/random.hpp"
#include "platform/signals.hpp"
#include "platform/text.hpp"

namespace plat {

namespace {

// Host directory and last part of a path; the directory is "." when the path
// has none, and keeps its trailing "/" otherwise.
struct HostParts {
    std::string dir;
    std::string name;
};
HostParts SplitHost(std::string_view path)
{
    // The split is made on the host form, so "/" is the one separator to look for. "out/a.txt"
    // gives "out/" and "a.txt"; "out/" gives "out/" and an empty name.
    std::string host = HostPath(path);
    std::size_t slash = host.rfind('/');
    if (slash == std::string::npos)
        return HostParts{std::string(1, '.'), host};
    return HostParts{host.substr(0, slash + 1), host.substr(slash + 1)};
}

// Lets a DirPtr close its directory stream on every way out of a function, early returns included.
struct DirCloser {
    void operator()(DIR* d) const
    {
        if (d != nullptr)
            (void)closedir(d);
    }
};
using DirPtr = std::unique_ptr<DIR, DirCloser>;

// Opens without following a last-part symlink into a FIFO or device hang:
// O_NONBLOCK only matters for those, never for a regular file.
int OpenForTimes(std::string_view path)
{
    // A read-only descriptor is enough for SetFileTime too, because futimens checks who owns the
    // file and not how it was opened. The file must still be readable by the caller.
    return open(HostPath(path).c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
}

} // namespace

// The names come back bare, so a caller has to put the directory in front again, as FileIdsIn
// does. A directory that cannot be opened gives the same empty list as one without matches.
std::vector<std::string> FindFiles(std::string_view pattern)
{
    std::vector<std::string> found;
    auto [dir, name] = SplitHost(pattern);
    DirPtr d(opendir(dir.c_str()));
    if (!d)
        return found;
    // This descriptor belongs to the stream and goes with it, so it is not closed here. Looking
    // entries up relative to it examines the very directory being read.
    int dfd = dirfd(d.get());
    while (const dirent* e = readdir(d.get())) {
        std::string_view entry = e->d_name;
        if (entry.empty() || entry[0] == '.' || !WildcardMatch(name, entry))
            continue;
        struct stat st {};
        // The link itself is examined, so a symlink fails the S_ISREG test even when it leads to
        // an ordinary file. An entry removed since readdir returned it is skipped.
        if (fstatat(dfd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
            found.emplace_back(entry);
    }
    std::sort(found.begin(), found.end());
    return found;
}

// An exact match wins without a search. Only the last part is looked up ignoring case; the
// directory part must already be spelled as on disk.
std::string ResolvePath(std::string_view path)
{
    std::string host = HostPath(path);
    struct stat st {};
    // lstat makes a dangling symlink count as present. For errors other than ENOENT the path is
    // returned unchanged, so that the caller's own open meets the same error.
    if (lstat(host.c_str(), &st) == 0 || errno != ENOENT)
        return host;
    auto [dir, name] = SplitHost(path);
    if (name.empty())
        return host;
    DirPtr d(opendir(dir.c_str()));
    if (!d)
        return host;
    // Several names may differ only in case; take the byte-wise first so the
    // choice is the same on every run.
    std::string best;
    while (const dirent* e = readdir(d.get())) {
        std::string_view entry = e->d_name;
        if (entry == "." || entry == ".." || !EqualIgnoreCase(entry, name))
            continue;
        // With README.TXT and readme.txt both present, README.TXT is taken, because "R" (0x52)
        // sorts before "r" (0x72).
        if (best.empty() || entry < best)
            best = std::string(entry);
    }
    if (best.empty())
        return host;
    // For a path without "/" SplitHost gave "." with no separator, and joining would turn USER.INF
    // into ".USER.INF"; the bare name is returned instead.
    return host.find('/') == std::string::npos ? best : dir + best;
}

// The case lookup applies to writing modes as well: opening user.inf with "w" truncates an
// existing USER.INF instead of creating a second file.
std::FILE* OpenFile(std::string_view path, const char* mode)
{
    // "e": the stream is not inherited by the archivers the run starts.
    std::string m = std::string(mode) + "e";
    return std::fopen(ResolvePath(path).c_str(), m.c_str());
}

std::FILE* OpenHostFile(std::string_view path, const char* mode)
{
    std::string m = std::string(mode) + "e";
    return std::fopen(HostPath(path).c_str(), m.c_str());
}

std::int64_t ReadStreamAt(std::FILE* f, std::int64_t offset, void* buf, std::size_t n)
{
    return ReadAtFd(fileno(f), offset, buf, n);
}

bool FileExists(std::string_view path)
{
    struct stat st {};
    // Symlinks are followed, so a dangling link counts as missing, and so does a path whose
    // directory may not be searched.
    return stat(HostPath(path).c_str(), &st) == 0;
}

bool IsDirectory(std::string_view path)
{
    struct stat st {};
    return stat(HostPath(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// On failure t keeps its old value.
bool GetFileTime(std::string_view path, FileTime& t)
{
    int fd = OpenForTimes(path);
    if (fd < 0)
        return false;
    struct stat st {};
    bool ok = fstat(fd, &st) == 0;
    if (ok) {
        t.sec = static_cast<std::int64_t>(st.st_mtim.tv_sec);
        t.nsec = st.st_mtim.tv_nsec;
    }
    (void)close(fd);
    return ok;
}

bool SetFileTime(std::string_view path, const FileTime& t)
{
    int fd = OpenForTimes(path);
    if (fd < 0)
        return false;
    // Only the modification time is restored; the access time is left as the
    // system keeps it.
    struct timespec times[2] = {};
    // futimens takes the access time in element 0 and the modification time in element 1; with
    // UTIME_OMIT in tv_nsec the tv_sec beside it is ignored.
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = static_cast<time_t>(t.sec);
    times[1].tv_nsec = t.nsec;
    bool ok = futimens(fd, times) == 0;
    (void)close(fd);
    return ok;
}

bool MakeDir(std::string_view path)
{
    // The umask narrows 0777. The parent must exist, and a directory that is already there makes
    // this false with errno EEXIST.
    return mkdir(HostPath(path).c_str(), 0777) == 0;
}

bool MakeOwnDir(std::string_view path)
{
    return mkdir(HostPath(path).c_str(), 0700) == 0;
}

bool RemoveFile(std::string_view path)
{
    return unlink(HostPath(path).c_str()) == 0;
}

bool RemoveDir(std::string_view path)
{
    return rmdir(HostPath(path).c_str()) == 0;
}

bool RenameFile(std::string_view from, std::string_view to)
{
    return rename(HostPath(from).c_str(), HostPath(to).c_str()) == 0;
}

bool SameFile(std::string_view a, std::string_view b)
{
    struct stat sa {
    }, sb{};
    // An inode number is unique only within its device, so both must agree. Hard links to one
    // file, and a symlink and its target, count as the same.
    return stat(HostPath(a).c_str(), &sa) == 0 && stat(HostPath(b).c_str(), &sb) == 0 &&
           sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

namespace {

// What becomes of a new unique file's name and permissions.
enum class Unique {
    kScratch, // the name is removed at once; open for reading and writing
    kPlain, // the permissions a plain create would give; open for writing
    kPrivate, // readable and writable by the owner only; open for writing
};

// The one creator of unique files: `name` is a template ending in "XXXXXX",
// and the file is created exclusively (so never through a symlink). On
// success `name` holds its host path; on failure it is cleared and errno
// tells why.
std::FILE* CreateUnique(std::string& name, Unique kind)
{
    // mkostemp replaces the X's in place, which is why it gets the string's own buffer. The
    // descriptor is open for reading and writing, so either stream mode below fits it.
    const int fd = mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) {
        name.clear();
        return nullptr;
    }
    // A kPrivate file keeps the 0600 it was made with. For kPlain the umask can be read only by
    // setting it, so it is set to 0 and put back at once; a mask of 022 gives 0666 & ~022 = 0644.
    if (kind == Unique::kScratch) {
        // The name is never seen again and the data goes when the stream is
        // closed, also when the program dies.
        (void)unlink(name.c_str());
    } else if (kind == Unique::kPlain) {
        // mkostemp makes the file 0600.
        const mode_t mask = umask(0);
        (void)umask(mask);
        (void)fchmod(fd, 0666 & ~mask);
    }
    // On success the stream takes over the descriptor, and closing the stream closes both.
    std::FILE* f = fdopen(fd, kind == Unique::kScratch ? "w+b" : "wb");
    if (f == nullptr) {
        // Saved because close and unlink may overwrite errno, which the caller reads to learn why
        // fdopen failed.
        const int e = errno;
        (void)close(fd);
        // A scratch file has already lost its name by now; the other kinds would leave an empty
        // file behind.
        if (kind != Unique::kScratch)
            (void)unlink(name.c_str());
        name.clear();
        errno = e;
    }
    return f;
}

std::string WithSlash(std::string_view dir)
{
    // An empty dir means the current directory. Adding "/" to an empty string would name the root
    // instead.
    std::string host = dir.empty() ? std::string("./") : HostPath(dir);
    if (host.back() != '/')
        host += '/';
    return host;
}

// Called by nftw for each entry. remove handles files and empty directories alike, and returning 0
// keeps the walk going when one entry cannot be removed.
int RemoveEntry(const char* path, const struct stat*, int, struct FTW*)
{
    (void)remove(path);
    return 0;
}

} // namespace

std::FILE* TempFile()
{
    std::string name = TempDirectory() + "pktsift-XXXXXX";
    return CreateUnique(name, Unique::kScratch);
}

std::FILE* CreateTempIn(std::string_view dir, std::string& hostName)
{
    // The file is made in the target's own directory so that the later rename stays within one
    // file system.
    hostName = WithSlash(dir) + ".pktsift-XXXXXX";
    return CreateUnique(hostName, Unique::kPlain);
}

std::FILE* CreateFileBeside(std::string_view path, std::string& tmpName)
{
    const std::string host = HostPath(path);
    const std::size_t slash = host.rfind('/');
    // SplitHost is not used here because its "." for a bare name would run into the leading dot.
    // "out/a.zip" gives the template "out/.a.zip.XXXXXX" and "a.zip" gives ".a.zip.XXXXXX".
    const std::string dir = slash == std::string::npos ? std::string() : host.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? host : host.substr(slash + 1);
    // A leading dot keeps the file out of directory searches while it exists.
    tmpName = dir + "." + name + ".XXXXXX";
    return CreateUnique(tmpName, Unique::kPrivate);
}

std::string MakeTempDir(std::string_view dir)
{
    std::string name = WithSlash(dir) + ".pktsift-XXXXXX";
    if (mkdtemp(name.data()) == nullptr)
        return std::string();
    return name + "/";
}

std::string TempDirectory()
{
    const char* env = std::getenv("TMPDIR");
    // An unset, empty or relative TMPDIR falls back to /tmp. The test for "/" also ensures that
    // dir is not empty when back() is called.
    std::string dir = (env != nullptr && env[0] == '/') ? env : "/tmp";
    if (dir.back() != '/')
        dir += '/';
    return dir;
}

std::string MakePrivateDir(std::string_view parent, std::string_view prefix)
{
    // mkdtemp wants the six X's at the very end, so the prefix goes before them.
    std::string name = WithSlash(parent) + std::string(prefix) + "XXXXXX";
    if (mkdtemp(name.data()) == nullptr)
        return std::string();
    return name + "/";
}

std::string PlanPrivateDir(std::string_view parent, std::string_view prefix)
{
    static constexpr char kChars[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    unsigned char bytes[6];
    RandomBytes(bytes, sizeof bytes);
    std::string name = WithSlash(parent) + std::string(prefix);
    for (unsigned char b : bytes)
        name += kChars[b % (sizeof kChars - 1)];
    return name + "/";
}

bool MakePlannedDir(std::string_view path)
{
    std::string host = HostPath(path);
    while (host.size() > 1 && host.back() == '/')
        host.pop_back();
    return mkdir(host.c_str(), 0700) == 0;
}

bool IsEmptyDirectory(std::string_view dir)
{
    // A missing or unreadable directory gives false, so false does not prove that there are
    // entries.
    DirPtr d(opendir(HostPath(dir).c_str()));
    if (!d)
        return false;
    while (const dirent* e = readdir(d.get())) {
        const std::string_view n = e->d_name;
        if (n != "." && n != "..")
            return false;
    }
    return true;
}

// The source name is resolved ignoring case by OpenFile, while the target is taken exactly as
// given. The copy gets mode 0600, narrowed by the umask, and not the source's permissions.
bool CopyFile(std::string_view from, std::string_view to)
{
    FilePtr in(OpenFile(from, "rb"));
    if (!in)
        return false;
    const int fd =
        open(HostPath(to).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    // Once fdopen succeeds the FilePtr owns the descriptor; until then it has to be closed by
    // hand.
    FilePtr out(fdopen(fd, "wb"));
    if (!out) {
        (void)close(fd);
        return false;
    }
    char buf[1 << 16];
    std::size_t n;
    // fread returns 0 both at the end of the file and on an error, so ferror tells them apart
    // after the loop.
    while ((n = std::fread(buf, 1, sizeof buf, in.get())) > 0)
        if (std::fwrite(buf, 1, n, out.get()) != n)
            return false;
    // The last buffered bytes are written by fclose, which may fail on a full disk, so its result
    // counts. release() hands the stream over so that FilePtr does not close it a second time.
    return std::ferror(in.get()) == 0 && std::fclose(out.release()) == 0;
}

void EmptyTree(std::string_view dir)
{
    // No name is no directory (ListDirectory would take it for the current
    // one).
    std::vector<std::string> names;
    if (dir.empty() || !ListDirectory(dir, names))
        return;
    const std::string base = WithSlash(dir);
    for (const std::string& n : names) {
        struct stat st {};
        const std::string p = base + n;
        if (lstat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
            RemoveTree(p);
        else
            (void)unlink(p.c_str());
    }
}

void RemoveTree(std::string_view dir)
{
    // FTW_DEPTH visits the contents before their directory, so each directory is empty when remove
    // reaches it. FTW_PHYS reports symlinks instead of following them, and 16 limits how many
    // directories are held open at once.
    std::string host = HostPath(dir);
    (void)nftw(host.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
}

// Works on the text alone, so the path need not exist. From /home/u, "a/./b//c/" is joined to
// "/home/u/a/./b//c/" and comes out as "/home/u/a/b/c/".
std::string AbsolutePath(std::string_view path)
{
    std::string host = HostPath(path);
    std::string joined;
    if (host.empty() || host[0] != '/') {
        char cwd[4096];
        if (getcwd(cwd, sizeof cwd) != nullptr)
            joined = cwd;
        joined += '/';
    }
    joined += host;
    std::string out;
    std::size_t i = 0;
    while (i < joined.size()) {
        std::size_t end = joined.find('/', i);
        if (end == std::string::npos)
            end = joined.size();
        std::string_view part(joined.data() + i, end - i);
        // Empty parts come from the leading "/" and from doubled separators.
        if (!part.empty() && part != ".") {
            out += '/';
            out += part;
        }
        i = end + 1;
    }
    // The loop drops a trailing separator, so it is put back here. The root leaves no parts at all
    // and becomes a single "/".
    if (out.empty() || (!host.empty() && host.back() == '/'))
        out += '/';
    return out;
}

bool IsRegularOrLinkToRegular(std::string_view path)
{
    struct stat st {};
    return stat(HostPath(path).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool IsRegularFile(std::string_view path)
{
    struct stat st {};
    return lstat(HostPath(path).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

namespace {

FileId IdOf(const struct stat& st)
{
    // The system's own types for these numbers vary in width and sign; the casts give both a fixed
    // form for comparing and sorting.
    return FileId{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

} // namespace

bool GetFileId(std::string_view path, FileId& id)
{
    struct stat st {};
    if (stat(HostPath(path).c_str(), &st) != 0)
        return false;
    id = IdOf(st);
    return true;
}

bool GetOpenFileId(int fd, FileId& id)
{
    struct stat st {};
    if (fstat(fd, &st) != 0)
        return false;
    id = IdOf(st);
    return true;
}

bool IsSymlink(std::string_view path)
{
    std::string host = HostPath(path);
    // With a trailing "/" lstat would follow the link, so "link/" is cut to "link". The size test
    // leaves "/" itself whole.
    while (host.size() > 1 && host.back() == '/')
        host.pop_back();
    struct stat st {};
    return lstat(host.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

bool IsSameOrAbove(std::string_view dir, std::string_view other)
{
    FileId want;
    if (!GetFileId(dir, want))
        return false;
    // realpath resolves symlinks and ".." parts, so cutting off the last part below gives the true
    // parent. It allocates the result, which is freed once copied, and it fails when `other` does
    // not exist.
    char* real = ::realpath(HostPath(other).c_str(), nullptr);
    if (real == nullptr)
        return false;
    std::string p(real);
    std::free(real);
    for (;;) {
        FileId here;
        if (GetFileId(p, here) && here == want)
            return true;
        // The root is compared before the walk gives up, so "/" counts as above everything.
        if (p == "/" || p.empty())
            return false;
        const std::size_t slash = p.rfind('/');
        // "/a/b" becomes "/a", and "/a", whose only slash is at 0, becomes "/" and not an empty
        // string.
        p = slash == 0 || slash == std::string::npos ? std::string("/") : p.substr(0, slash);
    }
}

std::vector<FileId> FileIdsIn(std::string_view dir)
{
    std::vector<FileId> ids;
    std::string base = HostPath(dir);
    // An empty base stays empty, so the search runs in the current directory; a slash would move
    // it to the root.
    if (!base.empty() && base.back() != '/')
        base += '/';
    for (const std::string& name : FindFiles(base + "*.*")) {
        FileId id;
        // A file that vanished after the search is left out, so there may be fewer identities than
        // names.
        if (GetFileId(base + name, id))
            ids.push_back(id);
    }
    return ids;
}

std::string FirstBytes(std::string_view path, std::size_t n)
{
    const int fd = open(HostPath(path).c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return std::string();
    std::string out;
    struct stat st {};
    // The type is checked on the open descriptor, so it is that of the very file about to be read.
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        out.resize(n);
        // The string is cut to what the read delivered: asking for 10 bytes of a 3-byte file gives
        // 3, and a failed read gives "".
        const ssize_t got = read(fd, out.data(), n);
        out.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    }
    (void)close(fd);
    return out;
}

std::FILE* OpenRegularForAppend(std::string_view path, bool& notRegular)
{
    notRegular = false;
    const std::string host = HostPath(path);
    // O_NONBLOCK: opening a FIFO for writing must not wait for a reader; it
    // is cleared again once the file is known to be an ordinary one.
    const int fd =
        open(host.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0666);
    if (fd < 0) {
        // The open's reason is the one to report, not the stat's (a file
        // missing from a folder that cannot be written).
        const int why = errno;
        struct stat st {};
        if (why != ENOENT && stat(host.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
            notRegular = true;
        errno = why;
        return nullptr;
    }
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        notRegular = true;
        (void)close(fd);
        errno = EINVAL;
        return nullptr;
    }
    const int fl = fcntl(fd, F_GETFL);
    if (fl >= 0)
        (void)fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
    std::FILE* f = fdopen(fd, "a+");
    if (f == nullptr)
        (void)close(fd);
    return f;
}

ArchiveKind ProbeArchive(std::string_view path, std::string& why)
{
    const std::string host = HostPath(path);
    struct stat st {};
    if (stat(host.c_str(), &st) != 0) {
        why = std::strerror(errno);
        return ArchiveKind::kUnreadable;
    }
    // Tested before opening, because a directory can be opened read-only without an error and
    // would pass as kOther.
    if (S_ISDIR(st.st_mode)) {
        why = std::strerror(EISDIR);
        return ArchiveKind::kUnreadable;
    }
    const int fd = open(host.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        why = std::strerror(errno);
        return ArchiveKind::kUnreadable;
    }
    unsigned char head[4] = {};
    // Only a regular file is read. A FIFO or device counts as 0 bytes and ends as kOther.
    const ssize_t got = S_ISREG(st.st_mode) ? read(fd, head, sizeof head) : 0;
    (void)close(fd);
    // A zip begins with a local file header, "PK" 3 4, or, when it holds no entries, directly with
    // the end record, "PK" 5 6.
    if (got == 4 && head[0] == 'P' && head[1] == 'K' &&
        ((head[2] == 3 && head[3] == 4) || (head[2] == 5 && head[3] == 6)))
        return ArchiveKind::kZip;
    // The ARJ mark is two bytes long, so a file of 2 or 3 bytes can still match.
    if (got >= 2 && head[0] == 0x60 && head[1] == 0xEA)
        return ArchiveKind::kArj;
    return ArchiveKind::kOther;
}

bool CreateNewFile(std::string_view path, std::string_view text)
{
    const std::string host = HostPath(path);
    const int fd = open(host.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0)
        return false;
    // The text goes out in one write, and a short count is treated as failure.
    const bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    // close comes first in the test so that it runs even when the write failed.
    return close(fd) == 0 && ok;
}

DirLock::~DirLock()
{
    if (fd_ >= 0)
        (void)close(fd_); // closing the descriptor releases the flock
}

bool DirLock::Acquire(std::string_view dir, void (*onWait)(const char* dir))
{
    if (fd_ >= 0) {
        (void)close(fd_);
        fd_ = -1;
    }
    std::string host = HostPath(dir);
    int fd = open(host.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK) {
            const int e = errno; // for LockUnsupported
            (void)close(fd);
            errno = e;
            return false;
        }
        // Tried again every tenth of a second; an interrupt ends the wait
        // and the run then leaves as interrupted. The wait is told only once
        // it has lasted a second: most runs hold a directory for less, and a
        // script running packets side by side should not hear of each one.
        for (int tries = 0; flock(fd, LOCK_EX | LOCK_NB) != 0; ++tries) {
            if ((errno != EWOULDBLOCK && errno != EINTR) || !PauseFor(100)) {
                (void)close(fd);
                return false;
            }
            if (tries == 10 && onWait != nullptr) {
                std::string shown(dir);
                onWait(shown.c_str());
            }
        }
    }
    fd_ = fd;
    return true;
}

} // namespace plat
