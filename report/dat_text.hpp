// Reading message texts from .DAT without ever reading past the file's end.
//
// The .FTI fields that place a text (msgptr, msglength) come from the packet
// and may point anywhere; every reader checks them against the real size of
// .DAT, which the scan takes once and hands down.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string_view>
#include <vector>

#include "packet/context.hpp"

namespace pkt {

// The size of the stream in bytes (0 when it cannot be told). The read
// position is left where it was.
std::int64_t DatSize(std::FILE* fdat);

// How many bytes of a text of `length` bytes at `ptr` the .DAT holds: none for
// a negative offset or length, else the text clipped at the file's end.
std::int64_t TextBytesHeld(std::int64_t datSize, std::int32_t ptr, std::int32_t length);

// The message report and the text export with the .DAT size already known,
// so that a scan does not measure the file once per message.
int ListMsg(Context& ctx, std::int64_t datSize);
void ExportMessage(Context& ctx, std::int64_t datSize);

// True when `upperNeedle` occurs in the text of the current message, read up
// to its first NUL and upper-cased for a to z. A text that .DAT does not
// hold whole is not searched. The text is streamed through `work` (at least
// kTextSearchBlock + 128 bytes), so memory does not grow with its length.
inline constexpr std::size_t kTextSearchBlock = 64 * 1024;
//
// `at` is where the stream stands when the caller knows it (-1 when not):
// texts lie back to back, so a search that reads them in order needs no
// seek. It is updated to where the stream stands afterwards.
bool TextContains(std::FILE* fdat, std::int64_t datSize, const FTI_REC& rec,
                  std::string_view upperNeedle, std::vector<char>& work, std::int64_t& at);

} // namespace pkt
