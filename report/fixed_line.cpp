#include "report/fixed_line.hpp"

#include <algorithm>
#include <cstring>

namespace pkt {

void FixedLine::Room(std::size_t n)
{
    if (sizeof buf_ - used_ < n)
        Flush();
}

FixedLine& FixedLine::Text(std::string_view s)
{
    while (!s.empty()) {
        Room(1);
        const std::size_t n = std::min(s.size(), sizeof buf_ - used_);
        std::memcpy(buf_ + used_, s.data(), n);
        used_ += n;
        s.remove_prefix(n);
    }
    return *this;
}

FixedLine& FixedLine::Left(std::string_view s, std::size_t width)
{
    Text(s);
    for (std::size_t pad = s.size() < width ? width - s.size() : 0; pad > 0;) {
        Room(1);
        const std::size_t n = std::min(pad, sizeof buf_ - used_);
        std::memset(buf_ + used_, ' ', n);
        used_ += n;
        pad -= n;
    }
    return *this;
}

FixedLine& FixedLine::Unsigned(std::uint32_t v, std::size_t width)
{
    char digits[10];
    std::size_t n = 0;
    do {
        digits[sizeof digits - ++n] = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v != 0);
    for (std::size_t pad = n < width ? width - n : 0; pad > 0; --pad)
        Text(" ");
    return Text({digits + sizeof digits - n, n});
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
