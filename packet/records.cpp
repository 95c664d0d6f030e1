/*
 * Parses a decimal number in one forward pass bounded by the view's length, so fields without a
 * NUL work.
 */
#include "packet/records.hpp"

namespace pkt {

std::int32_t AtoLong(std::string_view s)
{
    std::size_t i = 0;
    while (i < s.size() && plat::IsSpace(s[i]))
        ++i;
    bool neg = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
        neg = s[i] == '-';
        ++i;
    }
    // Unsigned because signed overflow is undefined; "4294967297" wraps to 1.
    std::uint32_t v = 0;
    for (; i < s.size() && plat::IsDigit(s[i]); ++i)
        v = v * 10u + static_cast<std::uint32_t>(s[i] - '0');
    if (neg)
        v = 0u - v;
    return static_cast<std::int32_t>(v);
}

} // namespace pkt
