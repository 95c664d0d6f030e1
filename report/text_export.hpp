#pragma once
#include <string>
#include "packet/context.hpp"
namespace pkt {
// The tagged text export: "[tit]" line for an area header of the personal
// listing, and the block of the current message after its listing line.
void ExportTitle(Context& ctx, const std::string& areaName);
void ExportMessage(Context& ctx);
} // namespace pkt
