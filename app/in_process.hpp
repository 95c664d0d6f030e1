// The zip companions' work done inside pktsift for the Unix face: the same
// code as PKUNZIP.EXE and PKZIP.EXE (archivers/zip_commands.hpp), the same
// checks, words and statuses, without starting a program. ARJ packets still
// go through ARJ.EXE and arj.
#pragma once

#include <string>
#include <vector>

#include "packet/archiver.hpp"
#include "packet/context.hpp"

namespace pkt {

class ZipWork : public ArchiverWork {
public:
    bool Does(const std::string& program) const override;
    int Run(Context& ctx, const std::string& program, const std::vector<std::string>& args,
            std::string& said, std::string& out) override;
};

// Puts the members the unpack left in the archive into the work directory,
// from the archive as it was unpacked (held open), for a packet that is to
// be packed whole elsewhere. False after the lines that say why.
bool PutBackLeftMembers(Context& ctx);

// Whether the run unpacks a Blue Wave zip packet done in process whose
// members are small into memory, with no work directory asked for or to be
// kept or shown: a check makes no work directory, other jobs read the
// members through it, and only a member a job changes or makes is
// written there.
bool HoldMembersInMemory(const Context& ctx);

// Whether the job reads the packet's texts (.DAT): a job that does not
// (the default job, the numbering, the bulletins' removal) never has them
// inflated; its repack copies their member as it is stored.
bool JobReadsTexts(const Settings& s);

// Whether the texts of the run's packet are inflated beside its listing
// instead of before it: the Unix face's full listing (it only reads them,
// in order) of a zip packet with a member too large to hold, where threads
// may run.
bool InflatesTextsAlongside(const Context& ctx);

// Starts inflating the texts the unpack left in the archive into .DAT of
// the work directory, and opens it as the packet's; its readers wait for
// what is not written yet. True, having started nothing, when the texts
// were not left there. False after the lines that say why.
bool StartTexts(Context& ctx);

// Waits for the texts' inflate to end. False when they could not be had
// whole, after the unpacker's lines and the status it ended with, as an
// unpack that failed would have said them.
bool TextsInflated(Context& ctx);

// Whether the job reads members that are no packet file (the bulletins and
// NEWFILES.*): only their removal, and the check, which counts them; every
// other job leaves them in the archive.
bool JobReadsOtherMembers(const Settings& s);

} // namespace pkt
