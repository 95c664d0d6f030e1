// Descriptor-level file work for the companion archivers: reading and
// writing at offsets, copying a range inside the kernel, the mode a new file
// gets, and the checks an extraction makes on what another program wrote.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace plat {

// An owned descriptor, closed when the object goes.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    Fd(Fd&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
    Fd& operator=(Fd&& o) noexcept;
    ~Fd() { Reset(); }
    int Get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    // Closes the descriptor; false (errno set) when the close reported an
    // error, which for a written file means its data may be lost.
    bool Reset();
    // Gives the descriptor up to a caller that closes it.
    int Release()
    {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }

private:
    int fd_ = -1;
};

// A second descriptor of the same open file (close-on-exec); empty with
// errno set when none can be had.
Fd DupFd(int fd);

struct FdInfo {
    std::int64_t size = 0;
    unsigned mode = 0; // permission bits and file type, as st_mode
    std::int64_t mtimeSec = 0;
    bool regular = false;
    std::uint64_t links = 0;
    // Which file it is, and whose, for a file about to be replaced.
    std::uint64_t dev = 0, ino = 0;
    std::int64_t mtimeNsec = 0;
    unsigned uid = 0, gid = 0;
};

// Whether two stats show the same file as it was: device, inode, size and
// modification time. A file another program replaced or wrote differs.
bool SameFileState(const FdInfo& a, const FdInfo& b);

// What a run hands its packer about the archive it unpacked: the
// environment entry (PKTSIFT_ARCHIVE_STATE=...) naming `path` as `info`
// shows it. The packer, finding that entry for its archive, replaces only
// that file (ExpectedFileState gets what it says).
std::string ArchiveStateEntry(std::string_view path, const FdInfo& info);
bool ExpectedFileState(std::string_view path, FdInfo& info);

// Opens for reading (close-on-exec, and without waiting for a FIFO's
// writer); an invalid Fd with errno set on failure.
Fd OpenReadFd(std::string_view path);
// Opens an existing file for reading without following a symlink in its
// last part and without blocking on a FIFO.
Fd OpenNoFollowFd(std::string_view path);
bool StatFd(int fd, FdInfo& info);
// A stat of the path itself (a symlink is reported as such, not followed).
bool LstatPath(std::string_view path, FdInfo& info);

// Reads up to n bytes at `offset`, retrying short reads; the count read, or
// -1 with errno set.
std::int64_t ReadAtFd(int fd, std::int64_t offset, void* buf, std::size_t n);
// Reads up to n bytes from the file position; -1 on error.
std::int64_t ReadFd(int fd, void* buf, std::size_t n);
// Writes all n bytes at `offset`; false with errno set.
bool WriteAtFd(int fd, std::int64_t offset, const void* buf, std::size_t n);
// Writes all n bytes at the file position; false with errno set.
bool WriteFd(int fd, const void* buf, std::size_t n);
bool TruncateFd(int fd, std::int64_t size);
// Starts writing the range's dirty pages to the disk without waiting for
// them: a file about to be renamed over another is flushed by the rename
// (ext4 does, so that a crash leaves the old file or the whole new one),
// and a thread that starts it while the file is still being written takes
// that work off the rename. Best effort: nothing is reported.
void StartWriteback(int fd, std::int64_t offset, std::int64_t length);

// Copies `length` bytes from the start of `from` to the start of `to`
// inside the kernel: shared extents where the file system can (a reflink),
// an in-kernel copy otherwise, and read and write as the last resort.
bool CopyPrefixFd(int from, int to, std::int64_t length);
// The same for the bytes [offset, offset + length), to the same offsets.
bool CopyRangeFd(int from, int to, std::int64_t offset, std::int64_t length);

// A new empty file with a unique name beginning with "." beside `path`,
// created exclusively, with the permission bits `mode` (not masked: the new
// file takes over from `path`). Its host name goes to tmpName.
Fd CreateBesideFd(std::string_view path, unsigned mode, std::string& tmpName);

// A new unnamed file in the directory of `path` (O_TMPFILE), open for
// writing, with the permission bits `mode`: nothing of it stays behind if
// the process dies before LinkUnnamedFd. An invalid Fd where the file
// system cannot make one; the caller then makes a named one.
Fd CreateUnnamedBesideFd(std::string_view path, unsigned mode);
// Gives the unnamed file `fd` a new unique name beginning with "." beside
// `path`; its host name goes to tmpName. False with errno set.
bool LinkUnnamedFd(int fd, std::string_view path, std::string& tmpName);
// Gives the file `from` the further name `to`, which must not exist (a
// hard link); false with errno set, EEXIST when the name is taken.
bool LinkNewName(std::string_view from, std::string_view to);

// Sets the file's modification time to `sec` (nanoseconds 0), leaving
// its access time; false with errno set.
bool SetMtimeFd(int fd, std::int64_t sec);

// Writes the file's data and metadata to the disk (fsync, retried on EINTR).
bool SyncFd(int fd);
// Writes the directory holding `path` to the disk, after a file in it was
// renamed: only then does the new name survive a power cut. A file system
// that cannot sync a directory (EINVAL) counts as done.
bool SyncDirOf(std::string_view path);
// Gives the new file `fd` the mode of `old`, and its owner and group where
// the process may (root); when it may not, the file stays ours and nothing
// is said. False (errno set) only when the mode cannot be set.
bool KeepOwnerAndMode(int fd, const FdInfo& old);

// A new empty file with a unique name beginning with "." in `dir`, created
// exclusively, mode 0644 less the umask, open for writing. For extracted
// files: no execute, set-id or sticky bit ever comes from an archive.
Fd CreateExtractFd(std::string_view dir, std::string& tmpName);

// The mode an extracted file gets: 0644 less the process's umask.
unsigned ExtractMode();
// The mode a plain new file gets: 0666 less the umask.
unsigned NewFileMode();
// Gives the open file that mode.
bool SetExtractModeFd(int fd);

// True when the archive exists and must not be replaced: no write bit at
// all (also for root, whom access() would let through), or the process may
// not write it.
bool IsWriteProtected(std::string_view path);

// Makes `to` (which must not exist) a name for the file `from`: a hard link
// where the file system allows one, a copy otherwise. For handing files to
// a program that only reads them.
bool LinkOrCopy(std::string_view from, std::string_view to);

// Every entry of a directory but "." and "..", unsorted; false when it
// cannot be read.
bool ListDirectory(std::string_view dir, std::vector<std::string>& names);
// The same for the directory open as `dirFd`, read on a descriptor of its
// own, so that no reading position is shared.
bool ListDirectoryAt(int dirFd, std::vector<std::string>& names);

} // namespace plat
