#include "report/fixed_line.hpp"

#include <algorithm>
#include <cstring>

#include "platform/text.hpp"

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
    for (; width > 10; --width)
        Text(" ");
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
