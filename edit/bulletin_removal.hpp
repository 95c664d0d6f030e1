#pragma once
#include "packet/context.hpp"
namespace pkt {
// Clears the bulletin names from the header, writes its first 1230 bytes
// back and remembers the names that may be removed from the archive in
// MsgFile (by position).
int DelMsgFile(Context& ctx);
} // namespace pkt
