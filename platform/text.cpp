#include "platform/text.hpp"

namespace plat {

void UpperAZ(std::string& s)
{
    UpperAZ(s.data(), s.size());
}

void UpperAZ(char* p, std::size_t n)
{
    // One compare per byte and no branch: the text search folds every
    // block of text it reads.
    for (std::size_t i = 0; i < n; ++i) {
        const auto c = static_cast<unsigned char>(p[i]);
        p[i] = static_cast<char>(static_cast<unsigned>(c - 'a') < 26u ? c - ('a' - 'A') : c);
    }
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
