// The stages of a run that both command lines go through: unpack, find and
// open the packet files, the one job, close, pack. What a stage finds goes
// to the face's sink; the faces differ in what comes around the stages
// (work directories, locks, when to pack).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "app/archiver_steps.hpp"
#include "packet/context.hpp"
#include "platform/files.hpp"
#include "platform/sync.hpp"

namespace pkt {

class Repacker;

UnpackResult Unpack(Context& ctx);

// Finds the packet in the work directory, reads the header and the area
// directory and opens .FTI, .DAT and .XTI; false after the fault was
// reported (exit status 3).
bool PacketFiles(Context& ctx);

// The one job of the run. A merge target's pack it leaves running goes to
// `repack`.
void RunJob(Context& ctx, Repacker& repack);

// The job, then what follows it in both faces: the .XTI filled up, the
// packet files and the tag-line file closed, the tag-line file rid of its
// repeats. False when a packet file could not be written whole (`why` says
// why): it must not be packed. A target's pack may go on running only
// while the repack can follow (files written, no stop); otherwise it ends
// here.
bool RunJobAndClose(Context& ctx, std::string& why, Repacker& repack);

// Real offline readers refuse a packet whose .XTI holds fewer records than
// the .FTI; a missing record means two zero bytes, so zeros fill it up.
void FillStatusFile(Packet& pk);

// True when every write to the files the job changes reached the file;
// `why` says why not.
bool FilesWritten(Packet& pk, std::string& why);

// Closes .INF, .MIX, .FTI, .DAT and .XTI.
void ClosePacketFiles(Packet& pk);

// Closes the tag-line file; a harvest that could not be written whole is
// reported.
void CloseTagFile(Context& ctx);

// The archive as the archivers will find it: the name as typed, or with the
// extension they add to a name that has none and names no file.
std::string ArchiveOnDisk(const Settings& s);

// False after one line saying why, with the status of a file that cannot
// be written: the archive has more than one name (hard link), and the new
// archive would take the place of one of them only, the others keeping the
// old packet.
bool RefuseHardLinks(Context& ctx);

// The locks a run holds to its end.
struct RunLocks {
    std::vector<plat::DirLock> dirs;
    std::vector<std::unique_ptr<plat::ReplacedFileLock>> packets;
};

// Takes the locks of these directories, and with `packets` also the lock of
// the file the archive names (links followed) and of each merge target
// archive that exists, so that runs that change one packet take turns and
// the second unpacks what the first packed. Every run takes its locks in
// one order (directories by device and inode, a packet's after its own
// folder's), so that two runs can never each hold one and wait for the
// other. Directories that do not exist are passed over. Once all are
// held, a name that has come to name another file meanwhile is locked
// again. A lock that the file system does not keep is reported, and the
// run goes on without it. After an interrupt, some are not held.
void LockRun(Context& ctx, const std::vector<std::string>& dirs, bool packets, RunLocks& locks);

// The end of every run: output that did not reach its reader whole is
// reported, an interrupted run gets its status and says what became of the
// archive. `packed`: the packet's archive was replaced. Returns the exit
// status.
int FinishRun(Context& ctx, bool packed);

} // namespace pkt
