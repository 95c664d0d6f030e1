// The command lines of PKUNZIP.EXE and PKZIP.EXE as functions: the programs
// are thin mains over them, and pktsift's Unix face does its zip work
// through them in its own process, with the same checks, results and
// words.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "archivers/common.hpp"

namespace arc {

// What an extraction leaves in the archive, for a run that reads only some
// members: with `texts`, each NAME.DAT whose NAME.INF is a member too (the
// packet's texts) stays unread; with `others`, every member that is no
// packet file (.INF, .MIX, .FTI, .DAT, .XTI: the bulletins, NEWFILES.*).
// The stored base names of the members left go to `left`.
struct LeaveOut {
    bool texts = false;
    bool others = false;
    std::vector<std::string> left;
};

// Members inflated into memory instead of a directory, each under the name
// its file would have had there: for a run that only reads them, and so
// needs no directory at all.
using HeldMembers = std::map<std::string, std::string>;

// Whether the file members of the archive at `archive` fit in memory: none
// larger than `each` bytes, all of them no more than `all`, as the archive
// says (an extraction refuses a member larger than it says). False too
// when the archive cannot be opened: the extraction then says why. `names`,
// when given, gets the members' stored names.
bool MembersFit(const std::string& archive, std::uint64_t each, std::uint64_t all,
                std::vector<std::string>* names = nullptr);

// PKUNZIP.EXE's command line (the arguments after the program's name; see
// pkunzip.cpp). What the program writes to standard output goes to `out`.
// With `held`, an extraction puts the members there; its directory is not
// used. Returns its exit status.
int UnzipCommand(Reporter& rep, const std::vector<std::string>& args, std::string& out,
                 LeaveOut* leave = nullptr, HeldMembers* held = nullptr);

// The extraction of the archive open as `fd` (the descriptor stays the
// caller's): the members that match `patterns`, into `dir`.
int ExtractZipFd(Reporter& rep, int fd, const std::vector<std::string>& patterns,
                 const std::string& dir);

// One member of the archive open as `fd` inflated piece by piece for a
// reader on another thread, without a file.
class ZipArchive;

class GrowingExtract {
public:
    GrowingExtract();
    GrowingExtract(const GrowingExtract&) = delete;
    GrowingExtract& operator=(const GrowingExtract&) = delete;
    ~GrowingExtract();

    // Finds the file member whose base name is `base` (case folded; the
    // last of several, as an extraction leaves it): kOk, or kFailed after
    // the line that says why.
    int Begin(Reporter& rep, int fd, const std::string& base);
    // The size the member says it has.
    std::uint64_t Size() const { return size_; }
    // Inflates it, handing each piece to `put`, in order; a false from
    // `put` stops it. kOk; kFailed after the line the extraction says
    // ("cannot read member X.DAT: CRC error"); kStopped.
    int Inflate(Reporter& rep, const std::function<bool(const void*, std::size_t)>& put);

private:
    std::unique_ptr<ZipArchive> zip_;
    std::size_t index_ = 0;
    std::uint64_t size_ = 0;
    std::string stored_;
};

// PKZIP.EXE's command line (see pkzip.cpp). Returns its exit status.
// With `smallHere` (the pack done inside pktsift) a member under 64 KiB is
// deflated as one block on the calling thread; the companion keeps the
// blocks it always made.
int ZipCommand(Reporter& rep, const std::vector<std::string>& args, bool smallHere = false);

// The status of a command that an interrupt stopped inside pktsift before
// it changed anything (a program would have ended by the signal). Never
// returned where the signals end the process, as in the companions.
inline constexpr int kStopped = -1;

} // namespace arc
