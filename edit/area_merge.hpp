#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "packet/context.hpp"
#include "platform/process.hpp"

namespace pkt {

// The pack of a copy's last merge target, started and left running: the
// run finishes and repacks its own packet, which does not depend on it,
// and then waits for it and says how it went.
struct TargetPack {
    plat::StartedProgram packer;
    MergeRequest req;
    std::int32_t copied = 0;
    bool created = false;
    std::string archive; // the target's archive, as found
};

// Works through the merge table: copies or moves areas into target packets.
// Returns 1 after the last request, 0 when an archiver could not be started.
// With `running`, the pack of the last target may be left running and
// handed back there; its merge directory is then emptied by whoever ends
// it. Without, every pack is waited for.
int MergeAreaFile(Context& ctx, std::optional<TargetPack>* running = nullptr);

} // namespace pkt
