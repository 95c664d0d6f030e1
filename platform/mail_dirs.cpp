/*
 * Makes and opens folders, then creates, renames and removes files in them relative to a folder's
 * descriptor. OpenOrMakeFolder resolves a whole path once; OpenOrMakeFolderAt goes down from there
 * one name at a time, and the other calls work on the descriptors these two give. A name must be a
 * single part without "/", because O_NOFOLLOW guards just the last part of a path.
 */
#include "platform/mail_dirs.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/paths.hpp"

namespace plat {

namespace {

// The system calls need a terminating null, which a string_view does not promise.
std::string Name(std::string_view s)
{
    return std::string(s);
}

} // namespace

Fd OpenOrMakeFolder(std::string_view path, bool make, std::string& why)
{
    std::string host = HostPath(path);
    while (host.size() > 1 && host.back() == '/')
        host.pop_back();
    // EEXIST is no failure yet: the open below decides whether what is there is a folder.
    if (make && mkdir(host.c_str(), 0700) != 0 && errno != EEXIST) {
        why = std::strerror(errno);
        return Fd();
    }
    Fd fd(open(host.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd)
        why = errno == ENOTDIR ? "is not a folder" : std::strerror(errno);
    return fd;
}

Fd OpenOrMakeFolderAt(int parent, std::string_view name, bool make, std::string& why)
{
    const std::string n = Name(name);
    if (make && mkdirat(parent, n.c_str(), 0700) != 0 && errno != EEXIST) {
        why = std::strerror(errno);
        return Fd();
    }
    Fd fd(openat(parent, n.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) {
        // The open's errno may be ENOTDIR for a link as well as for a file, so a look at the name
        // itself tells them apart.
        struct stat st {};
        if (fstatat(parent, n.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
            why = "is a symbolic link";
        else
            why = errno == ENOTDIR ? "is not a folder" : std::strerror(errno);
    }
    return fd;
}

bool NamesAt(int dir, std::vector<std::string>& names)
{
    return ListDirectoryAt(dir, names);
}

bool WriteNewFileAt(int dir, std::string_view name, std::string_view bytes)
{
    const std::string n = Name(name);
    Fd fd(openat(dir, n.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd)
        return false;
    // Saved at once, since closing and unlinking may change errno.
    const bool ok = WriteFd(fd.Get(), bytes.data(), bytes.size());
    const int err = errno;
    // The close counts too: some file systems report a failed write only then.
    if (fd.Reset() && ok)
        return true;
    (void)unlinkat(dir, n.c_str(), 0);
    errno = ok ? errno : err;
    return false;
}

bool RenameNoReplaceAt(int fromDir, std::string_view from, int toDir, std::string_view to)
{
    const std::string f = Name(from), t = Name(to);
    // A link of the new name, then the old one removed: never over a file
    // that is there (link fails with EEXIST), on every POSIX file system.
    if (linkat(fromDir, f.c_str(), toDir, t.c_str(), 0) != 0) {
        if (errno == EEXIST)
            return false;
        // File systems without hard links: rename, after a look.
        struct stat st {};
        if (fstatat(toDir, t.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
            errno = EEXIST;
            return false;
        }
        return renameat(fromDir, f.c_str(), toDir, t.c_str()) == 0;
    }
    (void)unlinkat(fromDir, f.c_str(), 0);
    return true;
}

bool RemoveAt(int dir, std::string_view name)
{
    return unlinkat(dir, Name(name).c_str(), 0) == 0;
}

bool SyncFileSystemOf(int dir)
{
    return syncfs(dir) == 0;
}

} // namespace plat
