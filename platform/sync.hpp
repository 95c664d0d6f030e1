// Safe rewriting of a file: permissions copied, data flushed to the disk
// before the rename, reads at an offset, and the lock that makes runs which
// replace one file take turns. The file beside it comes from
// CreateFileBeside (files.hpp).
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace plat {

// Rewriting a file safely: the new content goes to a file beside the old
// one, is flushed to the disk, and only then renamed over it.

// Gives the open file `f` the permission bits of the file `path`, and its
// owner and group when the process may.
bool CopyPermissions(std::string_view path, std::FILE* f);
// Flushes the stream and then its data to the disk.
bool SyncFile(std::FILE* f);
// Reads up to n bytes from byte `offset` of the open file without moving its
// position; returns how many were read.
std::size_t ReadAt(std::FILE* f, std::int64_t offset, void* buf, std::size_t n);
// The size of an open file in bytes, -1 when it cannot be learnt.
std::int64_t FileSize(std::FILE* f);
// A write beyond the file-size limit then fails with an error instead of
// ending the process, so that the failure can be reported.
void IgnoreFileSizeSignal();
// The system's text for the error of the last failed call.
std::string LastErrorText();

// The number of names (hard links) of the file `path` leads to; 0 when
// there is none.
std::uint64_t HardLinks(std::string_view path);

// Whether a new file can be made beside the file `path` leads to (links
// followed) and renamed over it; `why` gets the system's reason when not.
bool FolderWritable(std::string_view path, std::string& why);

// True when the last failed lock call failed because the file system keeps
// no locks (some network file systems), not because of the file.
bool LockUnsupported();

// An exclusive advisory lock for a file that is replaced by renaming a new
// one over it (a packet's archive). Its inode goes with the old file, so the
// lock is taken on a lock file beside it, which the holder removes before it
// lets go; a run that waited then finds the name gone or naming another
// file, and takes the lock on what the name names now.
class ReplacedFileLock {
public:
    enum class Result {
        kLocked,
        kNoLocks, // the file system keeps no locks (LastErrorText says which error)
        kFailed, // the lock file cannot be made (a folder that cannot be written)
        kInterrupted,
    };
    ReplacedFileLock() = default;
    ReplacedFileLock(const ReplacedFileLock&) = delete;
    ReplacedFileLock& operator=(const ReplacedFileLock&) = delete;
    ~ReplacedFileLock() { Release(); }
    // Takes the lock on the lock file `path`, made when missing; calls onWait
    // once before it waits for another process.
    Result Acquire(const std::string& path, void (*onWait)(const char* what), const char* what);
    // Removes the lock file, then lets go of the lock.
    void Release();

private:
    int fd_ = -1;
    std::string path_;
};

} // namespace plat
