// One packet through the fixed sequence: unpack, find and open the packet
// files, one job, close, repack, restore the archive's date and time, clean up.
#pragma once

#include <string>
#include <vector>

#include "packet/context.hpp"

namespace pkt {

// The whole program after the argument check: option pass, packet run and
// final clean-up. Returns the exit status.
int RunProgram(Context& ctx, const std::vector<std::string>& args);

} // namespace pkt
