// Helpers shared by the companion archivers: the one-line failure report, the
// command-line shapes they share and the rules for names taken from an archive.
#pragma once

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/console.hpp"
#include "platform/text.hpp"

namespace arc {

// Exit statuses of all three companions.
enum Exit : int {
    kOk = 0,
    kSkipped = 1, // extraction done, but unsafe members were left out (one warning each)
    kUsage = 2, // the command line is not understood
    kFailed = 3, // the archive or a file could not be read or written; nothing half-done
    // Another program changed the archive while it was packed: it was left
    // as it is, and the new archive is kept beside it under a printed name.
    kArchiveChanged = 4,
};

// An archive below this size is packed on the calling thread: the copy
// ahead, the read ahead and the handed writes would start threads that
// cost more than the little work they would share.
inline constexpr std::int64_t kThreadedArchive = std::int64_t{1} << 20;

// Every line a companion prints goes to stderr as "PROGRAM: text"; done
// inside pktsift, the lines are collected in `said` instead, for the run to
// show in its own form.
class Reporter {
public:
    explicit Reporter(const char* program, std::string* said = nullptr)
            : program_(program), said_(said)
    {}
    void Say(const char* fmt, ...) __attribute__((format(printf, 2, 3)));

private:
    const char* program_;
    std::string* said_;
    plat::Console con_;
};

using plat::EndsWithSeparator;
using plat::EqualIgnoreCase;
using plat::IsSeparator;
bool MatchesAny(const std::vector<std::string>& patterns, std::string_view name);

// An archive name whose last part has no extension and that names no file
// gets `ext` added, as the DOS archivers do. A symbolic link gives the file
// it names, so that this file is replaced and the link stays.
std::string ArchiveName(std::string_view typed, const char* ext);

// A directory argument in host form with a trailing "/" ("" stays "./").
std::string DirArg(std::string_view typed);

// The arguments after the archive of an extraction: patterns, then the target
// directory, which is the last argument when it ends with a separator or names
// a directory. No pattern means "*.*"; no directory the current one.
void SplitExtractArgs(const std::vector<std::string>& rest, std::vector<std::string>& patterns,
                      std::string& dir);

// A directory given to extract into must be the user's own and writable by
// no one else, as pktsift checks its work directories: another user could
// otherwise swap what is extracted for a link while it is written. The
// current directory (no directory given) is taken as it is. False after a
// line that says why.
bool ExtractDirIsSafe(Reporter& rep, const std::string& dir);

// The file name a member is written under: the last part of its stored name.
// Returns false, with the reason in `why`, for a name that must not be
// written at all (absolute, empty, "." or "..").
bool MemberBaseName(std::string_view stored, std::string& base, const char*& why);

// A name with a to z upper-cased: the key under which names that are equal
// ignoring case meet.
std::string FoldName(std::string_view name);

// The names in a directory, read once and indexed by their folded form, so
// that finding the file a member overwrites is one look-up however many
// files and members there are.
class DirIndex {
public:
    // False (errno set) when the directory cannot be read.
    bool Load(const std::string& dir);
    // The name a file called `name` is written under: `name` itself when it
    // is there, else the byte-wise first name there that equals it ignoring
    // case (the same choice on every run), else `name`, which is then
    // recorded as present.
    std::string Resolve(const std::string& name);

private:
    std::unordered_map<std::string, std::set<std::string>> byFold_;
};

// Where a scan of an archive reads from: `size` bytes, read at offsets.
struct ByteReader {
    std::uint64_t size = 0;
    // All n bytes at `at`, or false.
    virtual bool Read(std::uint64_t at, void* out, std::size_t n) const = 0;

protected:
    ~ByteReader() = default;
};

// The bytes of a block of memory.
struct MemoryReader final : ByteReader {
    const unsigned char* data = nullptr;
    bool Read(std::uint64_t at, void* out, std::size_t n) const override;
};

// The bytes of an open file, read with pread.
struct FdReader final : ByteReader {
    int fd = -1;
    bool Read(std::uint64_t at, void* out, std::size_t n) const override;
};

} // namespace arc
