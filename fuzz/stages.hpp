// The runs of both command lines from the point where the packet is
// unpacked: the fuzz targets prepare the work directory themselves (no
// archiver is spawned), so they start the run's stages there, in the order
// app/packet_run.cpp (DOS) and app/unix_run.cpp (Unix) call them. Kept in
// step with those two by hand; a smoke run of the whole DOS program
// (WholeDosRunReachesJob) guards the part before the stages.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace fuzz {

struct StageResult {
    int status = 0;
    bool passed = false; // the option pass let the run go on
    bool found = false; // the packet files were found and opened: the job ran
};

// The DOS run: the option pass (once for each command line, see
// stages.cpp), then the packet files, the job, the status file filled up,
// close, the tag-line file de-duplicated, the repack (which cannot start),
// the end of the run. The work directory is "swork".
StageResult RunDos(const std::vector<std::string>& args);

// The Unix run with its own sink, showing on `out`: the option pass (the
// archive must be a zip or ARJ archive by its first bytes), then the check,
// or the packet files, the job and the sink's end. The work directory is
// "swork/"; `members` is what the companion would list for --check.
StageResult RunUnix(const std::vector<std::string>& args, std::FILE* out,
                    const std::vector<std::string>& members);

// The whole DOS program on the sample packet with this command line (the
// archive PKT.ZIP, /NDEL among the options): true when it got to the job,
// which then filled the status file.
bool WholeDosRunReachesJob(const std::vector<std::string>& args);

} // namespace fuzz
