#include "report/dat_text.hpp"

#include <algorithm>
#include <cstring>

#include "platform/text.hpp"

namespace pkt {

bool TextContains(TextFile& dat, const FTI_REC& rec, std::string_view upperNeedle,
                  std::vector<char>& work)
{
    const std::int32_t ptr = rec.msgptr.get();
    const std::int32_t length = rec.msglength.get();
    // Only a text that can be read whole is searched; an empty one holds
    // nothing but the empty text.
    if (!dat.HoldsWhole(ptr, length))
        return false;
    if (upperNeedle.empty())
        return true;
    if (length == 0)
        return false;

    // Each block is searched together with the last len-1 bytes of the one
    // before it, so a match that spans two blocks is found too.
    const std::size_t overlap = upperNeedle.size() - 1;
    if (work.size() < kTextSearchBlock + overlap)
        work.resize(kTextSearchBlock + overlap);
    std::size_t kept = 0;
    std::int64_t at = ptr;
    std::int64_t left = length;
    while (left > 0) {
        const std::size_t want =
            static_cast<std::size_t>(std::min<std::int64_t>(left, kTextSearchBlock));
        const std::string_view block = dat.View(at, want);
        if (block.size() != want)
            return false;
        at += static_cast<std::int64_t>(want);
        left -= static_cast<std::int64_t>(want);
        const std::size_t used = plat::UpperAZUntilNul(block.data(), want, work.data() + kept);
        const std::string_view hay(work.data(), kept + used);
        if (hay.find(upperNeedle) != std::string_view::npos)
            return true;
        if (used < want)
            return false; // the text ends at its first NUL
        const std::size_t carry = std::min(overlap, hay.size());
        std::memmove(work.data(), hay.data() + hay.size() - carry, carry);
        kept = carry;
    }
    return false;
}

} // namespace pkt
