// Every call into the operating system goes through this header.
//
// Paths are handled in the program's own form: "\" and "/" both separate
// folders. HostPath() turns such a path into the host's form at the call.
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

// Names compared ignoring the case of a to z only; every other byte must be
// equal.
bool EqualIgnoreCase(std::string_view a, std::string_view b);

// "\" becomes "/"; nothing else changes.
std::string HostPath(std::string_view path);

// DOS wildcard match, ignoring the case of a to z. "*" matches any run of
// characters, "?" one character; "*.*" matches every name, with or without a
// dot, and "NAME.*" also matches "NAME" without an extension.
bool WildcardMatch(std::string_view pattern, std::string_view name);

// The ordinary files (no directories, no symlinks, no names beginning with
// ".") in the directory part of `pattern` whose names match its last part,
// sorted by name so that "the first match" is the same on every run.
std::vector<std::string> FindFiles(std::string_view pattern);

// A path split after its last separator: dir keeps that separator, name is
// the rest up to its last dot, ext is that dot and what follows.
struct PathParts {
    std::string dir;
    std::string name;
    std::string ext;
};
PathParts SplitPath(std::string_view path);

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
bool RemoveFile(std::string_view path);
// Renames within one file system, replacing the target atomically.
bool RenameFile(std::string_view from, std::string_view to);

// Same file system object (device and inode); false when either is missing.
bool SameFile(std::string_view a, std::string_view b);

// Waits for one key: on a terminal raw and without echo; otherwise one byte
// of standard input, returning at once at end of input.
void WaitKey();

bool IsTerminal(std::FILE* f);

// Starts `program` with `args` (argv[1] on) and waits for it to end. The
// program is looked up on PATH first, then in the companion directory. Its
// exit status is stored in *status when given (-1 when it died by a signal).
// Returns false when it could not be started; errText then holds the
// system's text for the reason.
bool RunProgram(const std::string& program, const std::vector<std::string>& args,
                std::string& errText, int* status = nullptr);

// RunProgram with the child's standard input, output and error on /dev/null,
// for a helper whose own chatter must not reach the console.
bool RunProgramQuiet(const std::string& program, const std::vector<std::string>& args,
                     std::string& errText, int* status = nullptr);

// A temporary file that is removed when it is closed.
std::FILE* TempFile();

// A new file with a unique name beginning with "." in `dir`, created
// exclusively (so never through a symlink), with the usual permissions of a
// new file. Its host path goes to hostName. For writing a file whole and then
// renaming it over its target.
std::FILE* CreateTempIn(std::string_view dir, std::string& hostName);

// A new private directory with a unique name beginning with "." in `dir`;
// its host path with a trailing "/", or "" when it cannot be made.
std::string MakeTempDir(std::string_view dir);

// Removes a directory and everything below it, never following a symlink.
void RemoveTree(std::string_view dir);

// The path made absolute against the current directory, in host form, with
// "." parts and repeated separators taken out (".." parts stay as they are).
// A trailing separator is kept.
std::string AbsolutePath(std::string_view path);

// A regular file itself, not a symlink to one.
bool IsRegularFile(std::string_view path);

// The directory holding the running executable, with a trailing "/".
std::string ExecutableDir();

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
    // before blocking when another process holds the lock.
    bool Acquire(std::string_view dir, void (*onWait)(const char* dir));

private:
    int fd_ = -1;
};

// Output through stdio with the order of the streams kept: before a stream
// is written that is not the one written last, the last one is flushed.
// Progress lines written many times a second then cost nothing while stderr
// is redirected, and a console that mixes both streams still sees them in
// the order they were written.
class Console {
public:
    void Print(std::FILE* f, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
    void Write(std::FILE* f, const void* data, std::size_t n);
    void Put(std::FILE* f, int c)
    {
        Switch(f);
        (void)std::fputc(c, f);
    }
    // Flushes stdout, stderr and `extra` (the listing file), before a child
    // program starts or a key is awaited.
    void FlushAll(std::FILE* extra = nullptr);

private:
    void Switch(std::FILE* f)
    {
        if (last_ != nullptr && last_ != f)
            (void)std::fflush(last_);
        last_ = f;
    }
    std::FILE* last_ = nullptr;
};

// Buffers stderr fully when it is not a terminal; leaves stdin unbuffered
// when it is one, for the key wait.
void SetUpStreams();

// Rewriting a file safely: the new content goes to a file beside the old
// one, is flushed to the disk, and only then renamed over it.

// Creates a new, empty file with a unique name in the directory of `path`
// (so that a rename can replace `path`), open for writing; its host name is
// stored in `tmpName`.
std::FILE* CreateFileBeside(std::string_view path, std::string& tmpName);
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

} // namespace plat
