// The run of the Unix command line: the same stages as the DOS one, in
// private work directories, with a job's result shown as text or JSON, and
// the archive rewritten only when one of its members changed.
#pragma once

#include <string>
#include <vector>

#include "packet/context.hpp"

namespace pkt {

int RunUnix(Context& ctx, const std::vector<std::string>& args);

} // namespace pkt
