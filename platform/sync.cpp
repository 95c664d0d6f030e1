// Safe rewriting of a file: permissions copied, data flushed to the disk
// before the rename, reads at an offset.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

#include "platform/paths.hpp"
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

} // namespace plat
