#include "report/dat_text.hpp"

#include <algorithm>
#include <cstring>

#include "platform/text.hpp"

namespace pkt {

std::int64_t DatSize(std::FILE* fdat)
{
    if (fdat == nullptr)
        return 0;
    const long here = std::ftell(fdat);
    if (here < 0 || std::fseek(fdat, 0, SEEK_END) != 0)
        return 0;
    const long size = std::ftell(fdat);
    (void)std::fseek(fdat, here, SEEK_SET);
    return size < 0 ? 0 : size;
}

std::int64_t TextBytesHeld(std::int64_t datSize, std::int32_t ptr, std::int32_t length)
{
    if (ptr < 0 || length <= 0 || ptr >= datSize)
        return 0;
    return std::min<std::int64_t>(length, datSize - ptr);
}

bool TextContains(std::FILE* fdat, std::int64_t datSize, const FTI_REC& rec,
                  std::string_view upperNeedle, std::vector<char>& work, std::int64_t& at)
{
    const std::int32_t ptr = rec.msgptr.get();
    const std::int32_t length = rec.msglength.get();
    // Only a text that can be read whole is searched; an empty one holds
    // nothing but the empty text.
    if (length < 0 || ptr < 0 || std::int64_t{ptr} + length > datSize)
        return false;
    if (upperNeedle.empty())
        return true;
    if (length == 0)
        return false;
    if (at != ptr && std::fseek(fdat, ptr, SEEK_SET) != 0) {
        at = -1;
        return false;
    }
    at = ptr;

    // Each block is searched together with the last len-1 bytes of the one
    // before it, so a match that spans two blocks is found too.
    const std::size_t overlap = upperNeedle.size() - 1;
    if (work.size() < kTextSearchBlock + overlap)
        work.resize(kTextSearchBlock + overlap);
    std::size_t kept = 0;
    std::int64_t left = length;
    while (left > 0) {
        const std::size_t want =
            static_cast<std::size_t>(std::min<std::int64_t>(left, kTextSearchBlock));
        char* fresh = work.data() + kept;
        if (std::fread(fresh, 1, want, fdat) != want) {
            at = -1;
            return false;
        }
        at += static_cast<std::int64_t>(want);
        left -= static_cast<std::int64_t>(want);
        const void* nul = std::memchr(fresh, 0, want);
        const std::size_t used =
            nul != nullptr ? static_cast<std::size_t>(static_cast<const char*>(nul) - fresh) : want;
        plat::UpperAZ(fresh, used);
        const std::string_view hay(work.data(), kept + used);
        if (hay.find(upperNeedle) != std::string_view::npos)
            return true;
        if (nul != nullptr)
            return false; // the text ends at its first NUL
        const std::size_t carry = std::min(overlap, hay.size());
        std::memmove(work.data(), hay.data() + hay.size() - carry, carry);
        kept = carry;
    }
    return false;
}

} // namespace pkt
