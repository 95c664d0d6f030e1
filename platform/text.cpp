#include "platform/text.hpp"

#include <cstdio>
#include <cstring>

namespace plat {

std::string FormatV(const char* fmt, va_list ap)
{
    char small[512];
    va_list again;
    va_copy(again, ap);
    const int n = std::vsnprintf(small, sizeof small, fmt, ap);
    std::string out;
    if (n >= 0 && static_cast<std::size_t>(n) < sizeof small) {
        out.assign(small, static_cast<std::size_t>(n));
    } else if (n > 0) {
        out.resize(static_cast<std::size_t>(n) + 1);
        (void)std::vsnprintf(out.data(), out.size(), fmt, again);
        out.resize(static_cast<std::size_t>(n));
    }
    va_end(again);
    return out;
}

std::string Format(const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    std::string out = FormatV(fmt, ap);
    va_end(ap);
    return out;
}

void UpperAZ(std::string& s)
{
    UpperAZ(s.data(), s.size());
}

void UpperAZ(char* p, std::size_t n)
{
    for (std::size_t i = 0; i < n; ++i)
        p[i] = UpperAZ(p[i]);
}

std::size_t FormatUnsigned(std::uint32_t v, std::size_t width, char* out)
{
    char digits[10];
    std::size_t n = 0;
    do {
        digits[sizeof digits - ++n] = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v != 0);
    const std::size_t pad = n < width ? width - n : 0;
    std::memset(out, ' ', pad);
    std::memcpy(out + pad, digits + sizeof digits - n, n);
    return pad + n;
}

bool EqualIgnoreCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (UpperAZ(a[i]) != UpperAZ(b[i]))
            return false;
    return true;
}

} // namespace plat
