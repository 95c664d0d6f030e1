// The work directories: where a run unpacks the packet and builds merge
// targets, and the rules that keep their clean-up away from the user's own
// files. A run empties only a directory that is its own: one it made (or
// found empty), which it marks with a dot-file that the directory search
// never returns, so that a later run knows the files in it are work files.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace pkt {

// The mark of a directory that pktsift made (or found empty) for its work.
inline constexpr char kWorkDirMark[] = ".pktsift-work";

// True when `dir` carries the mark: a run may empty it.
bool IsMarkedWorkDir(const std::string& dir);

// False for a directory the clean-up must never empty, whoever made it: the
// current directory or one above it, the archive's directory or one above
// it, "/" or the home directory (compared by device and inode).
bool WorkDirIsSafe(const std::string& workPath, const std::string& archive);

// True when two directory paths name one directory: the same object when
// both exist, otherwise the same absolute path.
bool SameDirectory(const std::string& a, const std::string& b);

// A file the clean-up must never delete, with what it is to the run
// ("the packet's archive", "the listing file", ...).
using Protected = std::vector<std::pair<std::string, std::string>>;

// Why `dir` may not be used as a work directory, or "" when it may: it is a
// symbolic link, or it holds one of the `keep` files (also through a hard
// link), or it is not marked as a work directory and holds ordinary files.
// A directory that does not exist yet may be used.
std::string WorkDirRefusal(const std::string& dir, const Protected& keep);

// Creates the directory when it is missing (a failure shows later as a
// failed unpack), marks it as a work directory when it was made now or holds
// no ordinary files, and leaves `dir` ending with the program's separator.
// False when it holds ordinary files and no mark: files another program (or
// another run, since the options were read) put there, which the run must
// neither pack nor delete.
bool PrepareWorkDir(std::string& dir);

// Deletes the ordinary files of `dir` (never a link, a folder or a
// dot-file); failures are ignored.
void EmptyWorkDir(const std::string& dir);

// A directory that is the run's own: safe by WorkDirIsSafe, marked, and not
// refused by WorkDirRefusal.
bool IsOwnWorkDir(const std::string& dir, const std::string& archive, const Protected& keep);

// EmptyWorkDir, but only for a directory that is the run's own.
void EmptyOwnWorkDir(const std::string& dir, const std::string& archive, const Protected& keep);

} // namespace pkt
