// The work directories: where a run unpacks the packet and builds merge
// targets, and the rules that keep their clean-up away from the user's own
// files. A directory is used only when it is the running user's own and no
// one else may write it; it is held open from its check to its last
// clean-up, and every file in it is reached through that descriptor.
//
// The DOS face shares its directories between runs (swork, mwork, /W): a
// run empties only a directory it marked with a dot-file that the directory
// search never returns, and the mark lists the files the runs put there, so
// that a later run removes those and no others.
#pragma once

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/own_dir.hpp"

namespace pkt {

// The mark of a directory that pktsift made (or found empty) for its work.
inline constexpr char kWorkDirMark[] = ".pktsift-work";

// True when `dir` carries the mark.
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
// symbolic link, another user's or writable by others, it holds one of the
// `keep` files (also through a hard link), or it has no mark and holds
// ordinary files. A directory that does not exist yet may be used.
std::string WorkDirRefusal(const std::string& dir, const Protected& keep);

// One work or merge directory of a run, held open.
class WorkDir {
public:
    // The DOS face's shared directory: made when missing (private to the
    // user), opened, checked and marked. A directory without a mark that
    // holds ordinary files (another program's, or another run's since the
    // options were read) is refused. `dir` ends with the program's separator
    // afterwards. False with the reason in `why`.
    bool Prepare(std::string& dir, std::string& why);

    // True when the directory holds an ordinary file that its mark does not
    // list: one the user (or another program) put there, which the run must
    // neither pack nor delete. Asked while the run holds the directory's
    // lock.
    bool Foreign() const;

    // A private directory of the Unix face, made by this run or given new or
    // empty: no mark; its clean-up removes every ordinary file in it.
    bool OpenPrivate(const std::string& dir, std::string& why);

    explicit operator bool() const { return static_cast<bool>(dir_); }
    const plat::OwnDir& Dir() const { return dir_; }
    plat::OwnDir& Dir() { return dir_; }

    // Before a program unpacks into the directory: the mark says so, so that
    // a run killed meanwhile leaves files the next run takes for its own.
    void UnpackStarts();
    // After it: every ordinary file now in the directory is the run's.
    void UnpackEnded();
    // Before the run itself makes the file `name` there.
    void Adds(const std::string& name);

    // Removes the files the runs put there (ordinary files only), unless the
    // directory holds one of the `keep` files; the mark then lists none.
    void Empty(const Protected& keep = {});

    // Whether Empty would remove the files now.
    bool MayEmpty(const Protected& keep) const;

    void Close() { dir_.Close(); }

private:
    struct Mark {
        bool present = false;
        bool unpacking = false; // every ordinary file is a run's
        std::set<std::string> files;
    };
    Mark ReadMark() const;
    bool WriteMark(const Mark& m) const;
    // What the first of the `keep` files the directory holds is to the run,
    // or "".
    std::string Holding(const Protected& keep) const;
    friend std::string WorkDirRefusal(const std::string& dir, const Protected& keep);

    plat::OwnDir dir_;
    bool private_ = false;
};

} // namespace pkt
