#pragma once
#include "packet/context.hpp"
namespace pkt {
// The default job, the search and the full listing: one forward pass over
// .FTI with the status record of every message read and written back.
void MessageScan(Context& ctx);
} // namespace pkt
