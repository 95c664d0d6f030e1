// Files and directories: the directory search, case-insensitive name
// resolution, file times, temporary files and directory locks.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace plat {

struct FileCloser {
    void operator()(std::FILE* f) const
    {
        if (f != nullptr)
            (void)std::fclose(f);
    }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

// The ordinary files (no directories, no symlinks, no names beginning with
// ".") in the directory part of `pattern` whose names match its last part,
// sorted by name so that "the first match" is the same on every run.
std::vector<std::string> FindFiles(std::string_view pattern);

// Opens a file with a stdio mode. When the last part of the path names no
// file but a name in the same directory equals it ignoring case, that file is
// opened instead (a packet may hold user.inf or USER.INF).
std::FILE* OpenFile(std::string_view path, const char* mode);

// Opens a file the user named (the listing file, the tag-line file) by its
// name exactly as typed: the host file system tells case apart, and so does
// the user.
std::FILE* OpenHostFile(std::string_view path, const char* mode);

// The name OpenFile would use for `path` (case resolved), in host form.
std::string ResolvePath(std::string_view path);

// Reads up to n bytes at `offset` of the file a stream is open on, without
// moving the stream or touching its buffer; for a stream that holds no
// written bytes stdio has not yet handed to the file. The count read, or -1
// on an error.
std::int64_t ReadStreamAt(std::FILE* f, std::int64_t offset, void* buf, std::size_t n);

bool FileExists(std::string_view path);
bool IsDirectory(std::string_view path);

struct FileTime {
    std::int64_t sec = 0;
    long nsec = 0;
};
// Captured and restored at full precision, through an open descriptor.
bool GetFileTime(std::string_view path, FileTime& t);
bool SetFileTime(std::string_view path, const FileTime& t);

bool MakeDir(std::string_view path);
// A new directory that only this user may enter and write (mode 0700).
bool MakeOwnDir(std::string_view path);
bool RemoveFile(std::string_view path);
// Removes an empty directory.
bool RemoveDir(std::string_view path);
// Renames within one file system, replacing the target atomically.
bool RenameFile(std::string_view from, std::string_view to);

// Same file system object (device and inode); false when either is missing.
bool SameFile(std::string_view a, std::string_view b);

// New files with unique names, each created exclusively (so never through a
// symlink); they differ only in where the name goes and what it may do.

// A temporary file in $TMPDIR (or /tmp) that is removed when it is closed.
std::FILE* TempFile();

// A new file with a unique name beginning with "." in `dir`, with the usual
// permissions of a new file. Its host path goes to hostName ("" on failure).
// For writing a file whole and then renaming it over its target.
std::FILE* CreateTempIn(std::string_view dir, std::string& hostName);

// A new, empty file with a unique name beginning with "." in the directory
// of `path` (so that a rename can replace `path`), readable by its owner
// only until CopyPermissions gives it those of `path`. Its host name goes to
// tmpName ("" on failure).
std::FILE* CreateFileBeside(std::string_view path, std::string& tmpName);

// A new private directory with a unique name beginning with "." in `dir`;
// its host path with a trailing "/", or "" when it cannot be made.
std::string MakeTempDir(std::string_view dir);

// The system's directory for temporary files: $TMPDIR when it is an
// absolute path, else /tmp; with a trailing "/".
std::string TempDirectory();

// A new directory only this user may enter (mode 0700) with a unique name
// beginning with `prefix` in `parent`; its path with a trailing "/", or ""
// when it cannot be made (errno says why).
std::string MakePrivateDir(std::string_view parent, std::string_view prefix);

// The same in two steps, for a directory that may not be needed: a name as
// MakePrivateDir would choose it (not made), and the directory made under
// that name, mode 0700, failing (EEXIST) where anything has it by then.
std::string PlanPrivateDir(std::string_view parent, std::string_view prefix);
bool MakePlannedDir(std::string_view path);

// True when `dir` is a directory with no entries at all.
bool IsEmptyDirectory(std::string_view dir);

// Copies an ordinary file to a new file (created exclusively); false when
// it cannot be read or written.
bool CopyFile(std::string_view from, std::string_view to);

// Removes a directory and everything below it, never following a symlink.
void RemoveTree(std::string_view dir);
// Removes everything below `dir` and leaves the directory itself.
void EmptyTree(std::string_view dir);

// The path made absolute against the current directory, in host form, with
// "." parts and repeated separators taken out (".." parts stay as they are).
// A trailing separator is kept.
std::string AbsolutePath(std::string_view path);

// A regular file itself, not a symlink to one.
bool IsRegularFile(std::string_view path);
// A regular file, or a symlink that leads to one.
bool IsRegularOrLinkToRegular(std::string_view path);

// A file system object's identity: device and inode.
struct FileId {
    std::uint64_t dev = 0;
    std::uint64_t ino = 0;
    bool operator==(const FileId&) const = default;
    bool operator<(const FileId& o) const { return dev != o.dev ? dev < o.dev : ino < o.ino; }
};
// The identity of what `path` leads to, symlinks followed; false when
// nothing is there.
bool GetFileId(std::string_view path, FileId& id);
// The identity of what the descriptor `fd` is open on.
bool GetOpenFileId(int fd, FileId& id);
// True when `path` itself (its last part, a trailing separator ignored) is
// a symbolic link.
bool IsSymlink(std::string_view path);
// True when the directory `dir` is the directory `other` or one above it,
// compared by device and inode along the real path of `other`.
bool IsSameOrAbove(std::string_view dir, std::string_view other);
// The identities of the ordinary files FindFiles(dir + "*.*") returns.
std::vector<FileId> FileIdsIn(std::string_view dir);
// Up to n bytes from the start of an ordinary file ("" for anything else;
// never opens a FIFO or device).
std::string FirstBytes(std::string_view path, std::size_t n);
// Opens `path` for reading and appending, creating it when missing, but only
// when it is (or leads to) an ordinary file: a FIFO or a device is never
// opened in a way that could block. notRegular is set when something that
// is not an ordinary file is there.
std::FILE* OpenRegularForAppend(std::string_view path, bool& notRegular);

enum class ArchiveKind { kZip, kArj, kOther, kUnreadable };
// What `path` is by its first bytes: a zip or ARJ archive, something else,
// or nothing that can be read (the system's reason in `why`: missing, a
// directory, no permission). Never blocks on a FIFO.
ArchiveKind ProbeArchive(std::string_view path, std::string& why);

// Creates a new ordinary file holding `text`; false when anything is there
// already (a link is never followed) or it cannot be written.
bool CreateNewFile(std::string_view path, std::string_view text);

// An exclusive advisory lock on a directory, held while the object lives.
// A second run that wants the same directory waits for it.
class DirLock {
public:
    DirLock() = default;
    DirLock(const DirLock&) = delete;
    DirLock& operator=(const DirLock&) = delete;
    DirLock(DirLock&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
    ~DirLock();
    // Returns false when the directory cannot be opened; calls onWait once
    // when another process has held the lock for more than a second of the
    // wait.
    bool Acquire(std::string_view dir, void (*onWait)(const char* dir));

private:
    int fd_ = -1;
};

} // namespace plat
