// The stages of a run that both command lines go through: unpack, find and
// open the packet files, the one job, close, pack. What a stage finds goes
// to the face's sink; the faces differ in what comes around the stages
// (work directories, locks, when to pack).
#pragma once

#include <string>
#include <vector>

#include "packet/context.hpp"
#include "platform/files.hpp"

namespace pkt {

enum class UnpackResult {
    kDone, // the archive is unpacked (perhaps with unsafe members left out)
    kFailed, // the unpacker ran and failed: the work directory may hold only some members
    kNotStarted, // the unpacker could not be started (reported)
};
UnpackResult Unpack(Context& ctx);

// Packs the work directory back into the archive, then removes the
// bulletins (with DelMsg). True when the packer ran and succeeded.
// `workFilesGo`: the work files are removed after the repack anyway.
bool Repack(Context& ctx, bool workFilesGo);

// Finds the packet in the work directory, reads the header and the area
// directory and opens .FTI, .DAT and .XTI; false after the fault was
// reported (exit status 3).
bool PacketFiles(Context& ctx);

// The one job of the run.
void RunJob(Context& ctx);

// The job, then what follows it in both faces: the .XTI filled up, the
// packet files and the tag-line file closed, the tag-line file rid of its
// repeats. False when a packet file could not be written whole (`why` says
// why): it must not be packed.
bool RunJobAndClose(Context& ctx, std::string& why);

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

// Takes the locks of these directories in one order for every run (by
// device and inode), so that two runs can never each hold one and wait for
// the other. Directories that do not exist are passed over.
std::vector<plat::DirLock> LockDirectories(const std::vector<std::string>& dirs);

// The end of every run: output that did not reach its reader whole is
// reported, an interrupted run gets its status and says what became of the
// archive. `packed`: the packet's archive was replaced. Returns the exit
// status.
int FinishRun(Context& ctx, bool packed);

} // namespace pkt
