#pragma once
#include "packet/context.hpp"
#include "packet/message_files.hpp"
namespace pkt {
// Appends the tag lines of the current message's text to ftag (the run's
// copy of the tag-line file), read
// through the scan's owner of .DAT (or one of its own).
int GetTagLine(Context& ctx);
int GetTagLine(Context& ctx, TextFile& dat);
} // namespace pkt
