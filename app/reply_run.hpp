// The run's job when the archive holds a reply packet (NAME.NEW): --check
// and --list read it, with the download packet it answers when that is at
// hand; nothing is ever written.
#pragma once

#include <string>
#include <vector>

#include "packet/context.hpp"
#include "report/unix_sink.hpp"

namespace pkt {

// The job on the reply packet unpacked in the work directory; `members` are
// the archive's member names. Returns the run's status.
int RunReply(Context& ctx, UnixSink& sink, const std::vector<std::string>& members);

} // namespace pkt
