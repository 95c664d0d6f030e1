// Safe rewriting of a file: permissions copied, data flushed to the disk
// before the rename, reads at an offset, the lock for a replaced file.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include "platform/paths.hpp"
#include "platform/signals.hpp"
#include "platform/sync.hpp"

namespace plat {

bool CopyPermissions(std::string_view path, std::FILE* f)
{
    struct stat st {};
    if (stat(HostPath(path).c_str(), &st) != 0)
        return false;
    // The owner too, where we may give it (root rewriting a user's file);
    // otherwise the file stays ours. The mode comes after, since a change of
    // owner can clear its set-id bits.
    if (st.st_uid != geteuid() || st.st_gid != getegid())
        (void)fchown(fileno(f), st.st_uid, st.st_gid);
    return fchmod(fileno(f), st.st_mode & 07777) == 0;
}

bool SyncFile(std::FILE* f)
{
    if (std::fflush(f) != 0)
        return false;
    while (fsync(fileno(f)) != 0) {
        if (errno != EINTR)
            return false;
    }
    return true;
}

std::size_t ReadAt(std::FILE* f, std::int64_t offset, void* buf, std::size_t n)
{
    const int fd = fileno(f);
    auto* p = static_cast<char*>(buf);
    std::size_t done = 0;
    while (done < n) {
        const off_t at = static_cast<off_t>(offset) + static_cast<off_t>(done);
        const ssize_t got = pread(fd, p + done, n - done, at);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        done += static_cast<std::size_t>(got);
    }
    return done;
}

std::int64_t FileSize(std::FILE* f)
{
    struct stat st {};
    if (fstat(fileno(f), &st) != 0)
        return -1;
    return static_cast<std::int64_t>(st.st_size);
}

void IgnoreFileSizeSignal()
{
    (void)std::signal(SIGXFSZ, SIG_IGN);
}

std::string LastErrorText()
{
    return std::strerror(errno);
}

std::uint64_t HardLinks(std::string_view path)
{
    struct stat st {};
    if (stat(HostPath(path).c_str(), &st) != 0)
        return 0;
    return static_cast<std::uint64_t>(st.st_nlink);
}

bool FolderWritable(std::string_view path, std::string& why)
{
    std::string dir = HostPath(path);
    if (char* real = ::realpath(dir.c_str(), nullptr)) {
        dir = real;
        std::free(real);
    }
    const std::size_t slash = dir.rfind('/');
    dir = slash == std::string::npos ? std::string(".") : dir.substr(0, slash + 1);
    if (access(dir.c_str(), W_OK | X_OK) == 0)
        return true;
    why = std::strerror(errno);
    return false;
}

bool LockUnsupported()
{
    // EBADF: NFS keeps flock as a byte-range lock, which a descriptor open
    // only for reading (a directory's) cannot take.
    return errno == ENOLCK || errno == EOPNOTSUPP || errno == ENOTSUP || errno == ENOSYS ||
           errno == EINVAL || errno == EBADF;
}

namespace {

bool SameInode(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

} // namespace

ReplacedFileLock::Result ReplacedFileLock::Acquire(const std::string& path,
                                                   void (*onWait)(const char* what),
                                                   const char* what)
{
    Release();
    const std::string host = HostPath(path);
    bool said = false;
    for (;;) {
        // Never through a link, never blocking on a FIFO; another user's
        // lock file is locked through a descriptor for reading.
        constexpr int kFlags = O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
        int fd = open(host.c_str(), O_RDWR | O_CREAT | kFlags, 0644);
        if (fd < 0 && errno == EACCES)
            fd = open(host.c_str(), O_RDONLY | kFlags);
        if (fd < 0)
            return Result::kFailed;
        struct stat held {};
        if (fstat(fd, &held) != 0 || !S_ISREG(held.st_mode)) {
            (void)close(fd);
            errno = EINVAL;
            return Result::kFailed;
        }
        // Tried again every tenth of a second, as the directory locks are,
        // so that an interrupt ends the wait.
        while (flock(fd, LOCK_EX | LOCK_NB) != 0) {
            if (errno != EWOULDBLOCK && errno != EINTR) {
                const bool none = LockUnsupported();
                const int e = errno;
                // Where no run can lock it, the lock file stands for nothing
                // and would only stay behind.
                struct stat now {};
                if (none && lstat(host.c_str(), &now) == 0 && SameInode(now, held))
                    (void)unlink(host.c_str());
                (void)close(fd);
                errno = e;
                return none ? Result::kNoLocks : Result::kFailed;
            }
            if (!said && onWait != nullptr)
                onWait(what);
            said = true;
            if (!PauseFor(100)) {
                (void)close(fd);
                return Result::kInterrupted;
            }
        }
        // The run before removed its lock file (or another run made a new
        // one) while this one waited: only the file the name names counts.
        struct stat now {};
        if (lstat(host.c_str(), &now) == 0 && SameInode(now, held)) {
            fd_ = fd;
            path_ = host;
            return Result::kLocked;
        }
        (void)close(fd);
        if (Interrupted() != 0)
            return Result::kInterrupted;
    }
}

void ReplacedFileLock::Release()
{
    if (fd_ < 0)
        return;
    // Removed while still held, so that no run can lock the name's file and
    // then see it go; a file that took its place meanwhile is not ours.
    struct stat held {};
    struct stat now {};
    if (fstat(fd_, &held) == 0 && lstat(path_.c_str(), &now) == 0 && SameInode(now, held))
        (void)unlink(path_.c_str());
    (void)close(fd_);
    fd_ = -1;
    path_.clear();
}

} // namespace plat
