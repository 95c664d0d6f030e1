#include "platform/own_dir.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "platform/fileio.hpp"
#include "platform/paths.hpp"
#include "platform/random.hpp"
#include "platform/text.hpp"

namespace plat {

namespace {

std::string Refusal(const struct stat& st)
{
    if (!S_ISDIR(st.st_mode))
        return "is not a directory";
    if (st.st_uid != geteuid())
        return Format("belongs to another user (uid %u)", static_cast<unsigned>(st.st_uid));
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return Format("may be written by others (mode %04o)",
                      static_cast<unsigned>(st.st_mode & 07777));
    return std::string();
}

std::string HostDir(std::string_view path)
{
    std::string host = HostPath(path);
    while (host.size() > 1 && host.back() == '/')
        host.pop_back();
    return host.empty() ? std::string(".") : host;
}

struct DirCloser {
    void operator()(DIR* d) const
    {
        if (d != nullptr)
            (void)closedir(d);
    }
};
using DirPtr = std::unique_ptr<DIR, DirCloser>;

// A stream over the entries of the directory open as `fd`, on a descriptor
// of its own, so that its reading position is not shared.
DirPtr ReadEntries(int fd)
{
    const int own = openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (own < 0)
        return nullptr;
    DIR* d = fdopendir(own);
    if (d == nullptr)
        (void)close(own);
    return DirPtr(d);
}

// Six letters and digits for a new file's unique name.
std::string RandomSuffix()
{
    static constexpr char kChars[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    unsigned char bytes[6];
    RandomBytes(bytes, sizeof bytes);
    std::string out;
    for (unsigned char b : bytes)
        out += kChars[b % (sizeof kChars - 1)];
    return out;
}

std::string FileRefusal(const struct stat& st)
{
    if (S_ISLNK(st.st_mode))
        return "is a symbolic link";
    if (!S_ISREG(st.st_mode))
        return "is not an ordinary file";
    if (st.st_nlink != 1)
        return "has other names (hard links)";
    if (st.st_uid != geteuid())
        return "belongs to another user";
    return std::string();
}

void RemoveBelow(int fd)
{
    std::vector<std::string> names;
    if (!ListDirectoryAt(fd, names))
        return;
    for (const std::string& n : names) {
        struct stat st {};
        if (fstatat(fd, n.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        if (S_ISDIR(st.st_mode)) {
            const int sub = openat(fd, n.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (sub >= 0) {
                RemoveBelow(sub);
                (void)close(sub);
            }
            (void)unlinkat(fd, n.c_str(), AT_REMOVEDIR);
        } else {
            (void)unlinkat(fd, n.c_str(), 0);
        }
    }
}

} // namespace

std::string DirRefusal(std::string_view path)
{
    struct stat st {};
    if (lstat(HostDir(path).c_str(), &st) != 0)
        return std::string();
    if (S_ISLNK(st.st_mode))
        return "is a symbolic link";
    return Refusal(st);
}

bool OwnDir::Open(std::string_view path, std::string& why)
{
    why.clear();
    fd_ = Fd(open(HostDir(path).c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd_) {
        const int e = errno;
        if (e == ELOOP || e == ENOTDIR)
            why = DirRefusal(path);
        errno = e;
        return false;
    }
    struct stat st {};
    if (fstat(fd_.Get(), &st) != 0) {
        const int e = errno;
        Close();
        errno = e;
        return false;
    }
    why = Refusal(st);
    if (!why.empty()) {
        Close();
        return false;
    }
    return true;
}

std::vector<std::string> OwnDir::Find(std::string_view pattern) const
{
    std::vector<std::string> found;
    DirPtr d = ReadEntries(fd_.Get());
    if (!d)
        return found;
    while (const dirent* e = readdir(d.get())) {
        const std::string_view entry = e->d_name;
        if (entry.empty() || entry[0] == '.' || !WildcardMatch(pattern, entry))
            continue;
        struct stat st {};
        if (fstatat(fd_.Get(), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
            found.emplace_back(entry);
    }
    std::sort(found.begin(), found.end());
    return found;
}

std::string OwnDir::Resolve(std::string_view name) const
{
    const std::string n(name);
    struct stat st {};
    if (n.empty() || fstatat(fd_.Get(), n.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 ||
        errno != ENOENT)
        return n;
    DirPtr d = ReadEntries(fd_.Get());
    if (!d)
        return n;
    std::string best;
    while (const dirent* e = readdir(d.get())) {
        const std::string_view entry = e->d_name;
        if (entry == "." || entry == ".." || !EqualIgnoreCase(entry, name))
            continue;
        if (best.empty() || entry < best)
            best = std::string(entry);
    }
    return best.empty() ? n : best;
}

namespace {

// Opens `name` below `dir` for `flags` (O_RDONLY or O_RDWR, perhaps
// O_CREAT), checked as OwnDir::OpenFile says; -1 with errno on failure.
int OpenChecked(int dir, const std::string& name, int flags, std::string* refusal)
{
    const int fd =
        openat(dir, name.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
    if (fd < 0) {
        const int e = errno;
        struct stat st {};
        if (refusal != nullptr && e != ENOENT &&
            fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
            *refusal = FileRefusal(st);
        errno = e;
        return -1;
    }
    struct stat st {};
    std::string why = fstat(fd, &st) == 0 ? FileRefusal(st) : "cannot be examined";
    if (!why.empty()) {
        (void)close(fd);
        if (refusal != nullptr)
            *refusal = why;
        errno = EPERM;
        return -1;
    }
    const int fl = fcntl(fd, F_GETFL);
    if (fl >= 0)
        (void)fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
    return fd;
}

} // namespace

std::FILE* OwnDir::OpenFile(std::string_view name, const char* mode, std::string* refusal) const
{
    if (refusal != nullptr)
        refusal->clear();
    const std::string_view m = mode;
    const bool write = m.find('w') != std::string_view::npos;
    const bool update = m.find('+') != std::string_view::npos;
    const int flags = (write || update ? O_RDWR : O_RDONLY) | (write ? O_CREAT : 0);
    const int fd = OpenChecked(fd_.Get(), Resolve(name), flags, refusal);
    if (fd < 0)
        return nullptr;
    // Emptied only now that the file is known to be the run's own.
    if (write && ftruncate(fd, 0) != 0) {
        const int e = errno;
        (void)close(fd);
        errno = e;
        return nullptr;
    }
    std::FILE* f = fdopen(fd, mode);
    if (f == nullptr) {
        const int e = errno;
        (void)close(fd);
        errno = e;
    }
    return f;
}

Fd OwnDir::OpenRead(std::string_view name) const
{
    return Fd(OpenChecked(fd_.Get(), Resolve(name), O_RDONLY, nullptr));
}

bool OwnDir::Remove(std::string_view name) const
{
    const std::string n(name);
    struct stat st {};
    return fstatat(fd_.Get(), n.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
           unlinkat(fd_.Get(), n.c_str(), 0) == 0;
}

bool OwnDir::ReadSmall(std::string_view name, std::string& text, std::size_t max) const
{
    text.clear();
    const Fd fd(OpenChecked(fd_.Get(), std::string(name), O_RDONLY, nullptr));
    if (!fd)
        return false;
    // Sized by the file, not by the bound: a mark is a few hundred bytes, and
    // a buffer of the bound would be 16 MB of zeroed pages on every run.
    struct stat st {};
    if (fstat(fd.Get(), &st) != 0 || st.st_size < 0 ||
        static_cast<std::uint64_t>(st.st_size) > max) {
        return false;
    }
    text.resize(static_cast<std::size_t>(st.st_size) + 1); // one more shows a file grown since
    const std::int64_t got = ReadAtFd(fd.Get(), 0, text.data(), text.size());
    if (got < 0 || static_cast<std::size_t>(got) > max) {
        text.clear();
        return false;
    }
    text.resize(static_cast<std::size_t>(got));
    return true;
}

bool OwnDir::WriteWhole(std::string_view name, std::string_view text) const
{
    std::string temp;
    Fd fd;
    for (int attempt = 0; attempt < 16 && !fd; ++attempt) {
        temp.assign(1, '.');
        temp.append(name);
        temp.push_back('.');
        temp.append(RandomSuffix());
        fd = Fd(openat(fd_.Get(), temp.c_str(),
                       O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, NewFileMode()));
        if (!fd && errno != EEXIST)
            return false;
    }
    if (!fd)
        return false;
    const bool ok = WriteAtFd(fd.Get(), 0, text.data(), text.size()) && fd.Reset() &&
                    renameat(fd_.Get(), temp.c_str(), fd_.Get(), std::string(name).c_str()) == 0;
    if (!ok)
        (void)unlinkat(fd_.Get(), temp.c_str(), 0);
    return ok;
}

bool OwnDir::IdOf(std::string_view name, FileId& id) const
{
    struct stat st {};
    if (fstatat(fd_.Get(), std::string(name).c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return false;
    id = FileId{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
    return true;
}

bool OwnDir::IsAt(std::string_view path) const
{
    struct stat here {
    }, there{};
    return fstat(fd_.Get(), &here) == 0 && lstat(HostDir(path).c_str(), &there) == 0 &&
           here.st_dev == there.st_dev && here.st_ino == there.st_ino;
}

void OwnDir::RemoveAll() const
{
    if (fd_)
        RemoveBelow(fd_.Get());
}

} // namespace plat
