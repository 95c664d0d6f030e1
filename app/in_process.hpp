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

// Whether the run unpacks into memory and makes no work directory: a check
// (it writes nothing) of a zip packet done in process whose members are
// small, with no work directory asked for or to be kept or shown.
bool HoldMembersInMemory(const Context& ctx);

// Whether the job reads the packet's texts (.DAT): a job that does not
// (the default job, the numbering, the bulletins' removal) never has them
// inflated; its repack copies their member as it is stored.
bool JobReadsTexts(const Settings& s);

// Whether the job reads members that are no packet file (the bulletins and
// NEWFILES.*): only their removal, and the check, which counts them; every
// other job leaves them in the archive.
bool JobReadsOtherMembers(const Settings& s);

} // namespace pkt
