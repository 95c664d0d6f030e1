// A directory the run works in, held open as one descriptor from the check
// of its owner to its last clean-up, and every file in it reached through
// that descriptor without following a link: a directory renamed or swapped
// for another after the check is never written or emptied, and a work file
// swapped for a link never leads the run outside.
#pragma once

#include <cstdio>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/fileio.hpp"
#include "platform/files.hpp"

namespace plat {

// Why the directory `path` must not hold a run's work files, or "" when it
// may (or when nothing is there yet): it is a symbolic link or no directory,
// it belongs to another user, or its group or others may write it (the rule
// ssh applies to its own files).
std::string DirRefusal(std::string_view path);

class OwnDir {
public:
    OwnDir() = default;
    OwnDir(const OwnDir&) = delete;
    OwnDir& operator=(const OwnDir&) = delete;
    OwnDir(OwnDir&& o) noexcept
            : fd_(std::move(o.fd_)), held_(std::move(o.held_)), holding_(o.holding_)
    {}
    OwnDir& operator=(OwnDir&& o) noexcept
    {
        fd_ = std::move(o.fd_);
        held_ = std::move(o.held_);
        holding_ = o.holding_;
        return *this;
    }

    // Opens `path` (a link in its last part is not followed) and checks it
    // as DirRefusal does; false with the reason in `why`, or with `why`
    // empty and errno set when it cannot be opened (ENOENT: not there).
    bool Open(std::string_view path, std::string& why);
    // Open, or holding files in memory (perhaps without a directory).
    explicit operator bool() const { return fd_ || holding_; }
    void Close()
    {
        held_.clear();
        holding_ = false;
        (void)fd_.Reset();
    }

    // Files held in memory in place of files of the directory: every call
    // below sees them as ordinary files of it, without a file being
    // written. From Holding (or the first Hold) on, a file created through
    // OpenFile is made in memory too. A file that cannot be held is written
    // there. False (errno set) when it could be neither. Without a
    // directory (none opened) the held files are all there is.
    void Holding() { holding_ = true; }
    bool Hold(const std::string& name, std::string_view bytes);
    // Writes each held file that was created or changed since it was held
    // into the directory (and holds it no more): the files a packer that
    // reads the directory must see. False (errno set) on a failed write.
    bool WriteOutChanged();
    // Whether WriteOutChanged has a file to write.
    bool HoldsChanges() const;
    // Holds nothing more; the names of the files it held, which are not in
    // the directory (after WriteOutChanged: those unchanged).
    std::vector<std::string> DropHeld();

    // The ordinary files (no links, no folders, no names beginning with ".")
    // whose names match the DOS wildcard `pattern`, sorted by name.
    std::vector<std::string> Find(std::string_view pattern) const;

    // Every name in the directory (as ListDirectory gives them) and every
    // file it holds in memory.
    std::vector<std::string> Names() const;

    // `name` when it is there, else the name there that equals it ignoring
    // case (the byte-wise first), else `name`.
    std::string Resolve(std::string_view name) const;

    // Opens the file `name` (case resolved) with a stdio mode ("rb", "r+b",
    // "wb", "w+b"), never through a link. A file that is there must be an
    // ordinary file with one link that belongs to this user, otherwise it is
    // not opened and `refusal` says why ("is a symbolic link", ...); "w"
    // modes create a missing file and empty an existing one only after that
    // check. nullptr on failure (errno set).
    std::FILE* OpenFile(std::string_view name, const char* mode,
                        std::string* refusal = nullptr) const;

    // The same checks, for reading through a descriptor.
    Fd OpenRead(std::string_view name) const;

    // Removes the file `name` when it is an ordinary file (never a link, a
    // folder or anything else).
    bool Remove(std::string_view name) const;

    // The whole of a small ordinary file (at most `max` bytes); false when it
    // is missing, not ordinary, or larger.
    bool ReadSmall(std::string_view name, std::string& text, std::size_t max) const;

    // Writes `text` as the file `name`, whole or not at all: a new file is
    // written, then renamed over the old one. Not synced: for a file whose
    // loss on a power cut errs on the safe side (a work directory's mark).
    bool WriteWhole(std::string_view name, std::string_view text) const;

    // The identity of the file `name` itself (a link is not followed).
    bool IdOf(std::string_view name, FileId& id) const;

    // True when `path` still names this directory (a link is not followed).
    bool IsAt(std::string_view path) const;

    // Removes everything below the directory, never following a link.
    void RemoveAll() const;

    int Get() const { return fd_.Get(); }

private:
    struct HeldFile {
        Fd mem; // an anonymous memory file
        std::string original; // the bytes held, once it was opened for writing
        bool touched = false; // opened for writing: `original` is set
        bool created = false; // made by this run: there is no original
        bool lent = false; // `mem` itself was handed to a writer
    };
    // The descriptor of a new open of the held file `name` (its own
    // position), or -1 after the file was written into the directory
    // because memory files cannot be opened anew here.
    int OpenHeld(const std::string& name, int flags) const;
    bool WriteOut(const std::string& name, const HeldFile& h) const;
    // Made by this run, or holding other bytes than it was given.
    static bool Changed(const HeldFile& h);

    Fd fd_;
    mutable std::map<std::string, HeldFile> held_;
    bool holding_ = false;
};

} // namespace plat
