#pragma once
#include "packet/context.hpp"
namespace pkt {
// Works through the merge table: copies or moves areas into target packets.
// Returns 1 after the last request, 0 when an archiver could not be started.
// The pack of the last target may still be running then (see
// Context::targetPack).
int MergeAreaFile(Context& ctx);

// Waits for a target's pack left running, reports it as the merge would
// have, and empties the merge directory; interrupts meanwhile go to `also`
// too. Nothing without one.
void FinishMerge(Context& ctx, plat::StartedProgram* also = nullptr);
} // namespace pkt
