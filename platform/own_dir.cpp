/*
 * Works on the files of one directory through a descriptor that Open keeps, once it has checked
 * that the directory is a real one, belongs to the effective user and is closed to writing by
 * others. Files can also be held in memory: Hold puts them in held_, OpenFile and OpenRead prefer
 * them to the directory's, and WriteOutChanged writes out those that were created or altered. Open
 * must succeed before anything can reach the directory, but holding works without it. Several
 * methods marked const still change held_.
 */
#include "platform/own_dir.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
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

// The reason a directory is not accepted, or "" when it is. Mode 0755 passes; 0775 has the group's
// write bit (0020) and is refused.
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

// Trailing separators go because "link/" would make lstat and O_NOFOLLOW look at the link's target
// instead of the link. "/" stays, and an empty path becomes ".".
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
    // A duplicate of fd would share its position, so "." is opened anew. On success the stream
    // owns the new descriptor and closedir closes it; if fdopendir fails it must be closed here.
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
    // The divisor is 62, the characters without the terminating null: a byte of 200 gives 200 % 62
    // = 14, which is "O".
    for (unsigned char b : bytes)
        out += kChars[b % (sizeof kChars - 1)];
    return out;
}

// The reason a file is not accepted as the run's own, or "". A second hard link is refused because
// writing or emptying the file would also change it under its other name.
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

// Removes what it can and passes over failures, so a directory that could not be emptied stays.
// All names are read before the first removal, and each level of nesting keeps one descriptor
// open.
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
            // O_NOFOLLOW again, in case the name has become a link since the look above; the open
            // then fails and nothing behind the link is removed.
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

// A path that cannot be examined also gives "", so an empty answer does not mean that the
// directory exists.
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
        // A link or a file in the directory's place makes the open fail with one of these. For
        // other errors `why` stays empty and errno holds the reason.
        if (e == ELOOP || e == ENOTDIR)
            why = DirRefusal(path);
        errno = e;
        return false;
    }
    // Examined through the open descriptor, so the answer is about the very directory used from
    // here on, whatever happens to its path.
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
    DirPtr d = fd_ ? ReadEntries(fd_.Get()) : nullptr;
    while (d) {
        const dirent* e = readdir(d.get());
        if (e == nullptr)
            break;
        const std::string_view entry = e->d_name;
        // Names beginning with "." are passed over, which also keeps WriteWhole's temporary files
        // out of the result.
        if (entry.empty() || entry[0] == '.' || !WildcardMatch(pattern, entry))
            continue;
        struct stat st {};
        if (fstatat(fd_.Get(), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
            found.emplace_back(entry);
    }
    for (const auto& [name, h] : held_)
        if (name[0] != '.' && WildcardMatch(pattern, name))
            found.push_back(name);
    std::sort(found.begin(), found.end());
    return found;
}

// Unlike Find, this neither filters nor sorts: names beginning with "." and subdirectories are
// included.
std::vector<std::string> OwnDir::Names() const
{
    std::vector<std::string> names;
    if (fd_)
        (void)ListDirectoryAt(fd_.Get(), names);
    for (const auto& [name, h] : held_)
        names.push_back(name);
    return names;
}

std::string OwnDir::Resolve(std::string_view name) const
{
    const std::string n(name);
    struct stat st {};
    // The exact name wins when it is held or in the directory. An error other than ENOENT also
    // keeps it, so that the later open reports the trouble instead of picking another file.
    if (n.empty() || held_.count(n) != 0 ||
        (fd_ && (fstatat(fd_.Get(), n.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 || errno != ENOENT)))
        return n;
    // Among names that differ in case the lowest in byte order is taken, whatever order the
    // directory lists them in: for "mail.dat", "MAIL.DAT" comes before "Mail.dat".
    std::string best;
    for (const auto& [held, h] : held_)
        if (EqualIgnoreCase(held, name) && (best.empty() || held < best))
            best = held;
    DirPtr d = fd_ ? ReadEntries(fd_.Get()) : nullptr;
    if (!d)
        return best.empty() ? n : best;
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
    // O_NONBLOCK keeps the open from waiting on a FIFO, and O_NOCTTY keeps a terminal from
    // becoming the controlling one. The file's kind is known only after the fstat below.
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
    // Now known to be an ordinary file, so the flag needed for the open alone is taken off again.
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
    // "r" gives O_RDONLY, "r+" O_RDWR, and "w" or "w+" O_RDWR with O_CREAT. O_TRUNC is left out on
    // purpose, as it would empty a file before OpenChecked could refuse it.
    const int flags = (write || update ? O_RDWR : O_RDONLY) | (write ? O_CREAT : 0);
    const std::string resolved = Resolve(name);
    if (holding_ && write && held_.count(resolved) == 0) {
        // A new file of a run that holds its files is made in memory too.
        struct stat st {};
        // Only a name missing from the directory is made in memory; an existing file is opened
        // where it is. If memfd_create fails, the file is created in the directory below.
        if (!fd_ || (fstatat(fd_.Get(), resolved.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 &&
                     errno == ENOENT)) {
            const int mem = memfd_create(resolved.c_str(), MFD_CLOEXEC);
            if (mem >= 0) {
                HeldFile& h = held_[resolved];
                h.mem = Fd(mem);
                // Makes Changed true without a comparison, so the file is written out even if it
                // stays empty.
                h.created = true;
            }
        }
    }
    int fd = held_.count(resolved) != 0 ? OpenHeld(resolved, flags & ~O_CREAT) : -1;
    // OpenHeld may move the file into the directory and drop it from held_. Only a name still held
    // after a failure ends the call here.
    if (fd < 0 && held_.count(resolved) != 0)
        return nullptr;
    if (fd < 0)
        fd = OpenChecked(fd_.Get(), resolved, flags, refusal);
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
    const std::string resolved = Resolve(name);
    if (held_.count(resolved) != 0) {
        const int fd = OpenHeld(resolved, O_RDONLY);
        if (fd >= 0 || held_.count(resolved) != 0)
            return Fd(fd);
    }
    return Fd(OpenChecked(fd_.Get(), resolved, O_RDONLY, nullptr));
}

// Takes the name exactly, without Resolve. For a held file only the copy in memory goes; a file of
// that name in the directory is not touched.
bool OwnDir::Remove(std::string_view name) const
{
    const std::string n(name);
    if (held_.erase(n) != 0)
        return true;
    struct stat st {};
    return fstatat(fd_.Get(), n.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
           unlinkat(fd_.Get(), n.c_str(), 0) == 0;
}

bool OwnDir::ReadSmall(std::string_view name, std::string& text, std::size_t max) const
{
    text.clear();
    const std::string n(name);
    const Fd fd(held_.count(n) != 0 ? OpenHeld(n, O_RDONLY)
                                    : OpenChecked(fd_.Get(), n, O_RDONLY, nullptr));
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
    // With max 100 and a file of 100 bytes, the buffer has 101; a read of 101 means the file has
    // grown past the bound, and it is refused.
    if (got < 0 || static_cast<std::size_t>(got) > max) {
        text.clear();
        return false;
    }
    text.resize(static_cast<std::size_t>(got));
    return true;
}

// Writes a temporary file beside the target and renames it over it, so a reader finds the old text
// or the new, never a part. The text goes straight to the directory, even while other files are
// held.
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
        // Only a name already taken is worth another try; for "mark" the names look like
        // ".mark.Ab3xY9".
        if (!fd && errno != EEXIST)
            return false;
    }
    if (!fd)
        return false;
    // The file is closed before the rename, so a failure that shows only at the close leaves the
    // old target in place.
    const bool ok = WriteAtFd(fd.Get(), 0, text.data(), text.size()) && fd.Reset() &&
                    renameat(fd_.Get(), temp.c_str(), fd_.Get(), std::string(name).c_str()) == 0;
    if (!ok)
        (void)unlinkat(fd_.Get(), temp.c_str(), 0);
    return ok;
}

// For a held file this is the identity of the memory file, which differs from the one the file
// gets once it is written out.
bool OwnDir::IdOf(std::string_view name, FileId& id) const
{
    struct stat st {};
    const auto held = held_.find(std::string(name));
    if (held != held_.end()
            ? fstat(held->second.mem.Get(), &st) != 0
            : fstatat(fd_.Get(), std::string(name).c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return false;
    id = FileId{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
    return true;
}

// True while `path` still names the directory that was opened. lstat makes a symlink count as
// something else, even one that leads here.
bool OwnDir::IsAt(std::string_view path) const
{
    struct stat here {
    }, there{};
    return fstat(fd_.Get(), &here) == 0 && lstat(HostDir(path).c_str(), &there) == 0 &&
           here.st_dev == there.st_dev && here.st_ino == there.st_ino;
}

void OwnDir::RemoveAll() const
{
    held_.clear();
    if (fd_)
        RemoveBelow(fd_.Get());
}

namespace {

// The whole of the file open as `fd`, from its start.
bool ReadAll(int fd, std::string& bytes)
{
    struct stat st {};
    if (fstat(fd, &st) != 0 || st.st_size < 0)
        return false;
    bytes.resize(static_cast<std::size_t>(st.st_size));
    const std::int64_t got = ReadAtFd(fd, 0, bytes.data(), bytes.size());
    if (got < 0)
        return false;
    bytes.resize(static_cast<std::size_t>(got));
    return true;
}

} // namespace

bool OwnDir::Hold(const std::string& name, std::string_view bytes)
{
    // Set even if this file ends up in the directory: from now on OpenFile makes new files in
    // memory.
    holding_ = true;
    const int mem = memfd_create(name.c_str(), MFD_CLOEXEC);
    if (mem >= 0) {
        Fd fd(mem);
        if (WriteAtFd(fd.Get(), 0, bytes.data(), bytes.size())) {
            // Replaces a file already held under this name. It starts as unchanged, so a file that
            // is only read is never written out.
            held_[name] = HeldFile{std::move(fd), {}, false, false};
            return true;
        }
        const int e = errno;
        (void)fd.Reset();
        errno = e;
    }
    // Not in memory: written as the unpack would have, where there is a
    // directory; otherwise the memory file's failure is the reason.
    if (!fd_)
        return false;
    const Fd fd(OpenChecked(fd_.Get(), name, O_RDWR | O_CREAT, nullptr));
    return fd && ftruncate(fd.Get(), 0) == 0 && WriteAtFd(fd.Get(), 0, bytes.data(), bytes.size());
}

// Opens a held file for reading or writing and gives the caller a descriptor to close. `name` must
// not be the key inside held_ itself, since the erase below would destroy it while it is still in
// use.
int OwnDir::OpenHeld(const std::string& name, int flags) const
{
    HeldFile& h = held_.at(name);
    const bool write = (flags & O_ACCMODE) != O_RDONLY;
    // The content is saved before the first writer can change it, for Changed to compare with. A
    // created file has no earlier content worth keeping.
    if (write && !h.touched && !h.created) {
        if (!ReadAll(h.mem.Get(), h.original))
            return -1;
        h.touched = true;
    }
    // The first writer gets the memory file's own description: only
    // positional calls use it here, so its position is the writer's.
    if (write && !h.lent && lseek(h.mem.Get(), 0, SEEK_SET) == 0) {
        // A duplicate shares its position with h.mem, so it is lent only once; a second borrower
        // would move the first one's position.
        Fd lent = DupFd(h.mem.Get());
        if (lent) {
            h.lent = true;
            return lent.Release();
        }
    }
    // A new open of the memory file, so that its position is its own, as a
    // file's opened twice would be.
    const std::string self = Format("/proc/self/fd/%d", h.mem.Get());
    const int fd = open(self.c_str(), (flags & O_ACCMODE) | O_CLOEXEC);
    if (fd >= 0 || errno != ENOENT)
        return fd;
    // No /proc: the file goes into the directory and is opened there.
    const HeldFile moved = std::move(h);
    // `h` refers into held_ and is gone after this; `moved` keeps the memory file open until it is
    // written out.
    held_.erase(name);
    if (!WriteOut(name, moved))
        return -1;
    return OpenChecked(fd_.Get(), name, flags & O_ACCMODE, nullptr);
}

// Rewrites a file in place, so one already in the directory keeps its inode and permissions.
// OpenChecked looks at it before it is emptied.
bool OwnDir::WriteOut(const std::string& name, const HeldFile& h) const
{
    std::string bytes;
    if (!ReadAll(h.mem.Get(), bytes))
        return false;
    Fd fd(OpenChecked(fd_.Get(), name, O_RDWR | O_CREAT, nullptr));
    return fd && ftruncate(fd.Get(), 0) == 0 &&
           WriteAtFd(fd.Get(), 0, bytes.data(), bytes.size()) && fd.Reset();
}

bool OwnDir::Changed(const HeldFile& h)
{
    std::string now;
    // Writing the same bytes again is no change: "abc" overwritten with "abc" compares equal. A
    // file that cannot be read back counts as changed.
    return h.created || (h.touched && (!ReadAll(h.mem.Get(), now) || now != h.original));
}

bool OwnDir::HoldsChanges() const
{
    return std::any_of(held_.begin(), held_.end(), [](const auto& f) { return Changed(f.second); });
}

bool OwnDir::WriteOutChanged()
{
    // Each file leaves held_ once it is written, so after a failure the remaining ones are still
    // held and another call goes on with them.
    for (auto it = held_.begin(); it != held_.end();) {
        const HeldFile& h = it->second;
        if (!Changed(h)) {
            ++it;
            continue;
        }
        if (!WriteOut(it->first, h))
            return false;
        it = held_.erase(it);
    }
    return true;
}

// Discards what is held, changed or not, so WriteOutChanged has to come first where changes
// matter. The names returned are those not written out, and new files go to the directory again.
std::vector<std::string> OwnDir::DropHeld()
{
    std::vector<std::string> names;
    for (const auto& [name, h] : held_)
        names.push_back(name);
    held_.clear();
    holding_ = false;
    return names;
}

} // namespace plat
