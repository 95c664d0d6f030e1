#include "platform/text.hpp"

namespace plat {

void UpperAZ(std::string& s)
{
    UpperAZ(s.data(), s.size());
}

void UpperAZ(char* p, std::size_t n)
{
    for (std::size_t i = 0; i < n; ++i)
        p[i] = UpperAZ(p[i]);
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
