// The repack and the work a run leaves going on beside it: the pack of a
// copy's last merge target, still running while the run repacks its own
// packet, and the closing of the old archive and of the texts' work file
// after the repack. The run driver owns one Repacker for one packet's run;
// it outlives the run's clean-up, which the closes overlap.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "edit/area_merge.hpp"
#include "packet/context.hpp"
#include "platform/fileio.hpp"
#include "platform/process.hpp"
#include "platform/workers.hpp"

namespace pkt {

class Repacker {
public:
    explicit Repacker(Context& ctx) : ctx_(ctx) {}
    Repacker(const Repacker&) = delete;
    Repacker& operator=(const Repacker&) = delete;

    // Where the job hands back a merge target's pack it left running.
    std::optional<TargetPack>* Running() { return &target_; }

    // Waits for a target's pack left running, reports it as the merge would
    // have, and empties the merge directory. Nothing without one.
    void FinishMerge();

    // Packs the work directory back into the archive, then removes the
    // bulletins (with DelMsg). True when the packer ran and succeeded.
    // `workFilesGo`: the work files are removed after the repack anyway.
    // A target's pack left running ends first in what the run shows.
    bool Repack(bool workFilesGo);

private:
    bool ChangedSinceUnpack();
    bool PackBack(const std::function<void()>& packerEnded);
    bool PackPacket(const std::string& program, const std::vector<std::string>& args,
                    const std::string& echo, const std::function<void()>& ended);

    Context& ctx_;
    std::optional<TargetPack> target_;
    // The archive as it was before the repack, closed on another thread
    // while the run cleans up (a replaced archive's blocks are freed then).
    plat::ClosingFd releasing_;
    // The texts' work file, taken out of the work directory before the
    // repack and freed beside the old archive after it.
    plat::ClosingFd releasingTexts_;
};

} // namespace pkt
