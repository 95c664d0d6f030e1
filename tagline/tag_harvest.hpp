#pragma once
#include "packet/context.hpp"
namespace pkt {
// Appends the tag lines of the current message's text to ftag.
int GetTagLine(Context& ctx);
} // namespace pkt
