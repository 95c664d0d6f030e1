#pragma once
#include "packet/context.hpp"
namespace pkt {
// Works through the merge table: copies or moves areas into target packets.
// Returns 1 after the last request, 0 when an archiver could not be started.
int MergeAreaFile(Context& ctx);
} // namespace pkt
