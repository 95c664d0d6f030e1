/*
 * Holds the slower paths of the line buffer: input too long for the space left is split over
 * several console writes, and numbers are formatted in a local array and then appended as text.
 * Order is kept because a full buffer is flushed before more is added.
 */
#include "report/fixed_line.hpp"

#include <algorithm>
#include <cstring>

#include "platform/text.hpp"

namespace pkt {

FixedLine& FixedLine::Spill(const char* p, std::size_t n, bool blanks)
{
    while (n > 0) {
        if (used_ == sizeof buf_)
            Flush();
        const std::size_t part = std::min(n, sizeof buf_ - used_);
        if (blanks) {
            std::memset(buf_ + used_, ' ', part);
        } else {
            std::memcpy(buf_ + used_, p, part);
            p += part;
        }
        used_ += part;
        n -= part;
    }
    return *this;
}

FixedLine& FixedLine::Unsigned(std::uint32_t v, std::size_t width)
{
    // digits has room for ten characters, enough for 4294967295, so a width of 14 becomes four
    // blanks and a field of 10.
    if (width > 10) {
        Blanks(width - 10);
        width = 10;
    }
    char digits[10];
    return Text({digits, plat::FormatUnsigned(v, width, digits)});
}

FixedLine& FixedLine::Signed(std::int32_t v)
{
    if (v < 0) {
        Text("-");
        // The magnitude in unsigned arithmetic, so that INT32_MIN has one.
        return Unsigned(0u - static_cast<std::uint32_t>(v));
    }
    return Unsigned(static_cast<std::uint32_t>(v));
}

void FixedLine::Flush()
{
    if (used_ == 0)
        return;
    con_.Write(f_, buf_, used_);
    used_ = 0;
}

} // namespace pkt
