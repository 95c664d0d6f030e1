// What the run and its jobs find, reported to a sink instead of printed: the
// DOS sink prints the fixed formats of the DOS command line byte for byte,
// the Unix sinks print a readable form or JSON Lines. The jobs' algorithms
// do not know which face asked for them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "packet/message_files.hpp"
#include "packet/records.hpp"

namespace pkt {

struct Context;
struct AREA_ENTRY;
struct MergeRequest;

// Which packet file could not be found or opened.
enum class PacketFileFault { kNoInf, kInfOpen, kNoMix, kNoFti, kNoDat, kNoXti };

class Sink {
public:
    virtual ~Sink() = default;

    // --- The run around the job ---
    // An archiver's command line as the run starts it; `echo` is the DOS
    // echo line, with its line end or without.
    virtual void Command(Context& ctx, const std::string& echo) = 0;
    // An archiver the run depends on could not be started; `wait` asks for
    // the key wait that the packet's own archivers get.
    virtual void CannotStart(Context& ctx, const std::string& program, const std::string& why,
                             bool wait) = 0;
    // The start line, before the header is opened.
    virtual void StartLine(Context& ctx) = 0;
    virtual void PacketFileMissing(Context& ctx, PacketFileFault fault) = 0;
    // The header has been read (InfHead).
    virtual void HeaderRead(Context& ctx) = 0;
    // The bulletin removal clears a name; `removable` tells whether it may
    // reach the archiver.
    virtual void Bulletin(Context& ctx, const std::string& name, bool removable) = 0;

    // --- The full listing's header and tables ---
    virtual void HeaderReport(Context& ctx) = 0;
    virtual void AreaTableBegin(Context& ctx) = 0;
    virtual void AreaRecord(Context& ctx, const INF_AREA_INFO& a) = 0;
    virtual void IndexBegin(Context& ctx) = 0;
    virtual void IndexRecord(Context& ctx, const MIX_REC& m, const AREA_ENTRY& e) = 0;
    // The area directory is complete.
    virtual void AreasLoaded(Context& ctx) = 0;

    // --- The scan, on the current message (FtiRec, XtiRec, record_num) ---
    virtual void Hit(Context& ctx) = 0;
    virtual void Report(Context& ctx, TextFile& dat) = 0; // the message in full
    // The personal listing enters an area, then lists a message.
    virtual void ListedArea(Context& ctx, const std::string& name) = 0;
    virtual void Listed(Context& ctx, bool own, TextFile& dat) = 0;
    // The numbering changed a subject (the record holds the new one).
    virtual void Renumbered(Context& ctx, const Text<72>& before) = 0;
    // The numbering left a subject as it was: the length in front would
    // have cut its end (the Unix face only).
    virtual void LeftUnnumbered(Context& /*ctx*/) {}

    // --- The duplicate removal ---
    virtual void DedupProgress(Context& ctx, std::int32_t p, std::int32_t tt) = 0;
    // The message at `pos` (its header `rec`) repeats the one at `original`
    // (positions in .FTI), whose number is `originalNumber`.
    virtual void Repeat(Context& ctx, std::int32_t pos, const FTI_REC& rec, std::int32_t original,
                        std::uint16_t originalNumber) = 0;
    virtual void DedupDone(Context& ctx, std::int32_t sames) = 0;

    // --- The area merge ---
    virtual void NoArea(Context& ctx, const std::string& area) = 0;
    virtual void TargetRefused(Context& ctx, const std::string& target, const char* why) = 0;
    virtual void ErrorOpen(Context& ctx) = 0;
    // Before Copied (the Unix face): how many of the area's messages the
    // target area held already and were not copied again.
    virtual void CopySkipped(Context& /*ctx*/, const MergeRequest& /*req*/,
                             std::int32_t /*skipped*/)
    {}
    virtual void Copied(Context& ctx, const MergeRequest& req, std::int32_t count,
                        bool created) = 0;

    // --- Tag lines ---
    // The de-duplication has read `pos` of `size` bytes.
    virtual void TagProgress(Context& ctx, std::uint64_t pos, std::int64_t size) = 0;
    // The harvest appended a line (as written into the tag-line file).
    virtual void TagLine(Context& ctx, const std::string& line) = 0;
    // The de-duplication dropped `repeats` lines.
    virtual void TagRepeats(Context& ctx, std::uint64_t repeats) = 0;

    // --- The end of the run ---
    virtual void Finish(Context& ctx) = 0;
};

} // namespace pkt
