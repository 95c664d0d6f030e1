// The text search over .DAT.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include "packet/message_files.hpp"
#include "packet/records.hpp"

namespace pkt {

// True when `upperNeedle` occurs in the text of `rec`, read up to its first
// NUL and upper-cased for a to z. A text that .DAT does not hold whole is not
// searched. The text is streamed through `work` a block of kTextSearchBlock
// bytes at a time (the buffer is sized here, once), so memory does not grow
// with its length.
inline constexpr std::size_t kTextSearchBlock = 64 * 1024;
bool TextContains(TextFile& dat, const FTI_REC& rec, std::string_view upperNeedle,
                  std::vector<char>& work);

} // namespace pkt
