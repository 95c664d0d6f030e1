#pragma once
#include "packet/context.hpp"
#include "packet/message_files.hpp"
#include <string>
namespace pkt {
// The tagged text export: "[tit]" line for an area header of the personal
// listing, and the block of the current message after its listing line
// (read through the scan's owner of .DAT, or one of its own).
void ExportTitle(Context& ctx, const std::string& areaName);
void ExportMessage(Context& ctx);
void ExportMessage(Context& ctx, TextFile& dat);
} // namespace pkt
