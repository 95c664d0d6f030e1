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

// True when the final clean-up may empty `workPath`: never the current
// directory or one above it, the archive's directory or one above it, "/" or
// the home directory.
bool WorkDirIsSafe(const std::string& workPath, const std::string& archive);

// True when two directory paths name one directory: the same object when
// both exist, otherwise the same absolute path.
bool SameDirectory(const std::string& a, const std::string& b);

} // namespace pkt
