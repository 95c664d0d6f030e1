// Descriptor-level file work for the companion archivers.
#include "platform/fileio.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "platform/paths.hpp"
#include "platform/process.hpp"
#include "platform/random.hpp"

namespace plat {

// The descriptor held so far is closed before the new one is taken over. Without the self check,
// Reset would close the file and leave this object empty.
Fd& Fd::operator=(Fd&& o) noexcept
{
    if (this != &o) {
        Reset();
        fd_ = o.fd_;
        o.fd_ = -1;
    }
    return *this;
}

// Hands on close's verdict, because some file systems report a failed write only there; LinkOrCopy
// relies on it. An empty Fd counts as success.
bool Fd::Reset()
{
    if (fd_ < 0)
        return true;
    int rc = close(fd_);
    // Cleared even when close failed: Linux has given up the number by then, and a second close
    // could hit a file opened since.
    fd_ = -1;
    return rc == 0;
}

// The duplicate shares file position and status flags with `fd`; only the close-on-exec flag is
// its own.
Fd DupFd(int fd)
{
    return Fd(fcntl(fd, F_DUPFD_CLOEXEC, 0));
}

// O_NONBLOCK keeps the open from hanging on a FIFO without a writer, and O_NOCTTY keeps a terminal
// device from becoming the controlling terminal.
Fd OpenReadFd(std::string_view path)
{
    return Fd(open(HostPath(path).c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
}

// Fails with ELOOP when the last component is a symbolic link; links in the directories before it
// are still followed.
Fd OpenNoFollowFd(std::string_view path)
{
    return Fd(
        open(HostPath(path).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
}

namespace {

void FromStat(const struct stat& st, FdInfo& info)
{
    info.size = static_cast<std::int64_t>(st.st_size);
    info.mode = static_cast<unsigned>(st.st_mode);
    info.mtimeSec = static_cast<std::int64_t>(st.st_mtim.tv_sec);
    info.regular = S_ISREG(st.st_mode);
    info.links = static_cast<std::uint64_t>(st.st_nlink);
    info.dev = static_cast<std::uint64_t>(st.st_dev);
    info.ino = static_cast<std::uint64_t>(st.st_ino);
    info.mtimeNsec = static_cast<std::int64_t>(st.st_mtim.tv_nsec);
    info.uid = static_cast<unsigned>(st.st_uid);
    info.gid = static_cast<unsigned>(st.st_gid);
}

} // namespace

bool StatFd(int fd, FdInfo& info)
{
    struct stat st {};
    if (fstat(fd, &st) != 0)
        return false;
    FromStat(st, info);
    return true;
}

bool LstatPath(std::string_view path, FdInfo& info)
{
    struct stat st {};
    if (lstat(HostPath(path).c_str(), &st) != 0)
        return false;
    FromStat(st, info);
    return true;
}

// Loops over short reads, so a count below `n` means the file ended there. An error gives -1 even
// when some bytes were already read. The file position does not move.
std::int64_t ReadAtFd(int fd, std::int64_t offset, void* buf, std::size_t n)
{
    std::size_t done = 0;
    auto* p = static_cast<char*>(buf);
    while (done < n) {
        ssize_t got =
            pread(fd, p + done, n - done, static_cast<off_t>(offset) + static_cast<off_t>(done));
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return -1;
        }
        if (got == 0)
            break;
        done += static_cast<std::size_t>(got);
    }
    return static_cast<std::int64_t>(done);
}

// A single read, repeated only when a signal interrupted it: unlike ReadAtFd it may return fewer
// bytes than asked before the end of input.
std::int64_t ReadFd(int fd, void* buf, std::size_t n)
{
    for (;;) {
        ssize_t got = read(fd, buf, n);
        if (got >= 0 || errno != EINTR)
            return got;
    }
}

namespace {

// Writes all n bytes, at `*offset` (moved on) or, without one, at the file
// position; false with errno set.
bool WriteAll(int fd, const void* buf, std::size_t n, std::int64_t* offset)
{
    const auto* p = static_cast<const char*>(buf);
    while (n > 0) {
        const ssize_t put =
            offset != nullptr ? pwrite(fd, p, n, static_cast<off_t>(*offset)) : write(fd, p, n);
        if (put < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        // A write that takes nothing would make this loop spin forever, so it is turned into an
        // error with an errno the caller can report.
        if (put == 0) {
            errno = ENOSPC;
            return false;
        }
        p += put;
        n -= static_cast<std::size_t>(put);
        if (offset != nullptr)
            *offset += put;
    }
    return true;
}

} // namespace

bool WriteAtFd(int fd, std::int64_t offset, const void* buf, std::size_t n)
{
    // `offset` is this function's own copy, so WriteAll may advance it unseen by the caller.
    return WriteAll(fd, buf, n, &offset);
}

bool WriteFd(int fd, const void* buf, std::size_t n)
{
    return WriteAll(fd, buf, n, nullptr);
}

bool TruncateFd(int fd, std::int64_t size)
{
    return ftruncate(fd, static_cast<off_t>(size)) == 0;
}

// Only starts the writing of dirty pages and does not wait, so it is no substitute for SyncFd. A
// length of 0 is kept out because sync_file_range takes it as "to the end of the file".
void StartWriteback(int fd, std::int64_t offset, std::int64_t length)
{
    if (length > 0)
        (void)sync_file_range(fd, offset, length, SYNC_FILE_RANGE_WRITE);
}

// Copies to the same offset in `to` as in `from`, trying the cheapest way first: shared blocks,
// then a copy inside the kernel, then a buffer. Each way falls through to the next on failure.
bool CopyRangeFd(int from, int to, std::int64_t offset, std::int64_t length)
{
    if (length <= 0)
        return true;
    // A reflink shares the blocks (btrfs, XFS); it works on whole blocks
    // only, so it is tried just where the range is the whole file.
    struct stat st {};
    if (offset == 0 && fstat(from, &st) == 0 && st.st_size == length) {
        struct file_clone_range range {};
        // The offsets and the length stay 0, which FICLONERANGE reads as everything from the start
        // to the end of the source.
        range.src_fd = from;
        if (ioctl(to, FICLONERANGE, &range) == 0)
            return true;
    }
    // copy_file_range advances both offsets itself, so the buffer loop resumes where the kernel
    // stopped. If 2 of 5 MiB were copied before it gave up, `in` and `out` stand 2 MiB further on
    // and `left` is 3 MiB.
    loff_t in = offset, out = offset;
    std::int64_t left = length;
    while (left > 0) {
        ssize_t n = copy_file_range(from, &in, to, &out, static_cast<std::size_t>(left), 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        left -= n;
    }
    if (left == 0)
        return true;
    // No kernel copy between these files: copy through a buffer.
    std::unique_ptr<char[]> buf(new char[1 << 20]);
    while (left > 0) {
        std::size_t want = left < (1 << 20) ? static_cast<std::size_t>(left) : (1 << 20);
        std::int64_t got = ReadAtFd(from, in, buf.get(), want);
        if (got <= 0) {
            // The source ended before `length` bytes; a read at the end sets no errno, so one is
            // supplied.
            if (got == 0)
                errno = EIO;
            return false;
        }
        if (!WriteAtFd(to, out, buf.get(), static_cast<std::size_t>(got)))
            return false;
        in += got;
        out += got;
        left -= got;
    }
    return true;
}

bool CopyPrefixFd(int from, int to, std::int64_t length)
{
    return CopyRangeFd(from, to, 0, length);
}

namespace {

// Keeps the trailing slash so that a name can be appended directly: a host path "a/b" gives "a/",
// "/b" gives "/", and "b" gives "./".
std::string DirOf(std::string_view path)
{
    std::string host = HostPath(path);
    std::size_t slash = host.rfind('/');
    return slash == std::string::npos ? std::string("./") : host.substr(0, slash + 1);
}

Fd MakeUnique(std::string dir, std::string& tmpName)
{
    if (dir.empty())
        dir = "./";
    if (dir.back() != '/')
        dir += '/';
    // mkostemp overwrites the six X in place, so `name` holds the real file name afterwards;
    // `tmpName` is changed only on success.
    std::string name = dir + ".pktsift-XXXXXX";
    int fd = mkostemp(name.data(), O_CLOEXEC);
    if (fd >= 0)
        tmpName = name;
    return Fd(fd);
}

// Read once: the companions never change their umask, and an extraction of
// many members asks for it once a file.
mode_t CurrentUmask()
{
    // The mask can only be read by setting it, hence the set to 0 and the immediate restore. The
    // static makes this happen on the first call alone.
    static const mode_t mask = [] {
        mode_t m = umask(0);
        (void)umask(m);
        return m;
    }();
    return mask;
}

// A new unique file in dir with the given mode; none (and errno) when the
// mode cannot be set, for a file left with mkstemp's 0600 is not what the
// caller asked for.
Fd MakeUniqueWithMode(const std::string& dir, unsigned mode, std::string& tmpName)
{
    Fd fd = MakeUnique(dir, tmpName);
    // fchmod ignores the umask, so the file gets exactly these bits. The 07777 mask drops file
    // type bits, which lets a caller pass a full st_mode.
    if (fd && fchmod(fd.Get(), static_cast<mode_t>(mode & 07777)) != 0) {
        int e = errno;
        (void)unlink(tmpName.c_str());
        errno = e;
        return Fd();
    }
    return fd;
}

} // namespace

// The file lies in the directory of `path`, so a later rename or link to `path` stays within one
// directory.
Fd CreateBesideFd(std::string_view path, unsigned mode, std::string& tmpName)
{
    return MakeUniqueWithMode(DirOf(path), mode, tmpName);
}

// Identity is device and inode, content is judged by size and modification time down to the
// nanosecond. Mode, owner and link count may differ.
bool SameFileState(const FdInfo& a, const FdInfo& b)
{
    return a.dev == b.dev && a.ino == b.ino && a.size == b.size && a.mtimeSec == b.mtimeSec &&
           a.mtimeNsec == b.mtimeNsec;
}

namespace {

constexpr char kArchiveStateName[] = "PKTSIFT_ARCHIVE_STATE";

} // namespace

// Builds "NAME=dev:ino:size:sec:nsec:path", the form ExpectedFileState parses; change both
// together. The path comes last because it may itself contain colons.
std::string ArchiveStateEntry(std::string_view path, const FdInfo& info)
{
    return std::string(kArchiveStateName) + "=" + std::to_string(info.dev) + ":" +
           std::to_string(info.ino) + ":" + std::to_string(info.size) + ":" +
           std::to_string(info.mtimeSec) + ":" + std::to_string(info.mtimeNsec) + ":" +
           HostPath(path);
}

bool ExpectedFileState(std::string_view path, FdInfo& info)
{
    // The entry set for a child, when this process does the child's work;
    // else the one this process was started with (a companion's).
    const std::string given = ChildEnvironmentValue(kArchiveStateName);
    const char* text = given.empty() ? std::getenv(kArchiveStateName) : given.c_str();
    if (text == nullptr)
        return false;
    unsigned long long dev = 0, ino = 0;
    long long size = 0, sec = 0, nsec = 0;
    int used = 0;
    // %n is not counted in sscanf's result, so five means all numbers were read; `used` stays 0 if
    // the last colon is missing. For "2049:77:1000:1700000000:5:/a/b" it becomes 26, and the rest,
    // "/a/b", must equal the host path exactly. `info` is untouched until all of this holds.
    if (std::sscanf(text, "%llu:%llu:%lld:%lld:%lld:%n", &dev, &ino, &size, &sec, &nsec, &used) <
            5 ||
        used == 0 || HostPath(path) != text + used)
        return false;
    info.dev = dev;
    info.ino = ino;
    info.size = size;
    info.mtimeSec = sec;
    info.mtimeNsec = nsec;
    return true;
}

// The file has no name and vanishes when its last descriptor closes, unless LinkUnnamedFd names it
// first. Fails where the file system has no O_TMPFILE.
Fd CreateUnnamedBesideFd(std::string_view path, unsigned mode)
{
    Fd fd(open(DirOf(path).c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600));
    if (fd && fchmod(fd.Get(), static_cast<mode_t>(mode & 07777)) != 0)
        return Fd();
    return fd;
}

namespace {

// Links the unnamed file to `name`: through its descriptor where the
// process may (AT_EMPTY_PATH needs CAP_DAC_READ_SEARCH), else through
// /proc.
bool LinkUnnamed(int fd, const std::string& name)
{
    if (linkat(fd, "", AT_FDCWD, name.c_str(), AT_EMPTY_PATH) == 0)
        return true;
    // The name is taken, and the way through /proc would meet the same name; LinkUnnamedFd reads
    // this errno to try another.
    if (errno == EEXIST)
        return false;
    const std::string proc = "/proc/self/fd/" + std::to_string(fd);
    // The /proc entry is a symbolic link, so it must be followed to reach the file itself.
    return linkat(AT_FDCWD, proc.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0;
}

} // namespace

// linkat never replaces an existing name, so a clash is harmless and simply draws a new one, up to
// 100 times. Any other error ends the search at once.
bool LinkUnnamedFd(int fd, std::string_view path, std::string& tmpName)
{
    static const char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    const std::string dir = DirOf(path);
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = dir + ".pktsift-";
        unsigned char key[6];
        RandomBytes(key, sizeof key);
        for (unsigned char k : key)
            name += kLetters[k % (sizeof kLetters - 1)];
        if (LinkUnnamed(fd, name)) {
            tmpName = name;
            return true;
        }
        if (errno != EEXIST)
            return false;
    }
    return false;
}

// Unlike a rename, link fails with EEXIST when `to` exists, so nothing is overwritten. `from`
// keeps its name too.
bool LinkNewName(std::string_view from, std::string_view to)
{
    return link(HostPath(from).c_str(), HostPath(to).c_str()) == 0;
}

bool SetMtimeFd(int fd, std::int64_t sec)
{
    struct timespec times[2] = {};
    // Leaves the access time as it is; the modification time gets whole seconds, its nanoseconds
    // being 0.
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = static_cast<time_t>(sec);
    return futimens(fd, times) == 0;
}

bool SyncFd(int fd)
{
    while (fsync(fd) != 0) {
        if (errno != EINTR)
            return false;
    }
    return true;
}

// A new or renamed entry survives a crash only once its directory is synced as well. EINVAL means
// the file system cannot sync directories, which is accepted as success.
bool SyncDirOf(std::string_view path)
{
    Fd dir(open(DirOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir)
        return false;
    return SyncFd(dir.Get()) || errno == EINVAL;
}

// A refused change of owner is ignored, as an ordinary user may not give files away; only the mode
// decides the result.
bool KeepOwnerAndMode(int fd, const FdInfo& old)
{
    struct stat st {};
    // A change of owner can clear set-id bits, so the mode comes after.
    if (fstat(fd, &st) == 0 && (st.st_uid != old.uid || st.st_gid != old.gid))
        (void)fchown(fd, static_cast<uid_t>(old.uid), static_cast<gid_t>(old.gid));
    return fchmod(fd, static_cast<mode_t>(old.mode & 07777)) == 0;
}

// With a umask of 027 this gives 0640.
unsigned ExtractMode()
{
    return 0644u & ~static_cast<unsigned>(CurrentUmask());
}

// The mode a plain open with 0666 would produce: 0644 under a umask of 022, 0664 under 002.
unsigned NewFileMode()
{
    return 0666u & ~static_cast<unsigned>(CurrentUmask());
}

bool SetExtractModeFd(int fd)
{
    return fchmod(fd, static_cast<mode_t>(ExtractMode())) == 0;
}

Fd CreateExtractFd(std::string_view dir, std::string& tmpName)
{
    return MakeUniqueWithMode(HostPath(dir), ExtractMode(), tmpName);
}

bool IsWriteProtected(std::string_view path)
{
    std::string host = HostPath(path);
    struct stat st {};
    if (stat(host.c_str(), &st) != 0)
        return false; // nothing there to protect; a new archive is made
    // Looked at before access, which grants root writing whatever the mode bits say; a file
    // without any write bit thus counts as protected for root too.
    if ((st.st_mode & 0222) == 0)
        return true;
    return access(host.c_str(), W_OK) != 0 && errno == EACCES;
}

namespace {

// Reads `d` to its end and closes it.
bool ReadNames(DIR* d, std::vector<std::string>& names)
{
    // Callers may pass opendir's result unchecked; a failed open ends here.
    if (d == nullptr)
        return false;
    while (const dirent* e = readdir(d)) {
        std::string_view n = e->d_name;
        if (n != "." && n != "..")
            names.emplace_back(n);
    }
    (void)closedir(d);
    return true;
}

} // namespace

bool ListDirectory(std::string_view dir, std::vector<std::string>& names)
{
    std::string host = dir.empty() ? std::string(".") : HostPath(dir);
    return ReadNames(opendir(host.c_str()), names);
}

bool ListDirectoryAt(int dirFd, std::vector<std::string>& names)
{
    // Opens the directory anew instead of using `dirFd`: closedir closes the descriptor it was
    // given, and a fresh one has its own read position, so the listing starts at the first entry.
    const int own = openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (own < 0)
        return false;
    DIR* d = fdopendir(own);
    // fdopendir takes over the descriptor only on success, so it is closed here by hand.
    if (d == nullptr) {
        (void)close(own);
        return false;
    }
    return ReadNames(d, names);
}

bool LinkOrCopy(std::string_view from, std::string_view to)
{
    std::string f = HostPath(from), t = HostPath(to);
    if (link(f.c_str(), t.c_str()) == 0)
        return true;
    // Only these errors mean that a link is impossible while a copy may still work: another file
    // system, links not permitted, too many links. EEXIST and the rest are final.
    if (errno != EXDEV && errno != EPERM && errno != EMLINK)
        return false;
    Fd in = OpenReadFd(f);
    FdInfo info;
    if (!in || !StatFd(in.Get(), info))
        return false;
    // O_EXCL makes the copy refuse an existing target just as link does, so the unlink below can
    // only remove a file made here.
    Fd out(open(t.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (!out)
        return false;
    // Closed explicitly, since a write error may surface only at close; errno is saved because
    // unlink may overwrite it.
    if (!CopyPrefixFd(in.Get(), out.Get(), info.size) || !out.Reset()) {
        int e = errno;
        (void)unlink(t.c_str());
        errno = e;
        return false;
    }
    return true;
}

} // namespace plat
