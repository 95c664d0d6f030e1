// The names of the format's bits, as the JSON output and the dry run show
// them (the Blue Wave structure documentation's names, in lower case).
#pragma once

#include <string>
#include <vector>

namespace pkt {

inline constexpr const char* kAreaFlagNames[16] = {
    "scanning",   "alias_name", "any_name",   "echo",       "netmail", "post",
    "no_private", "no_public",  "no_tagline", "no_highbit", "no_echo", "has_file",
    "personal",   "to_all",     "bit_14",     "bit_15",
};
inline constexpr const char* kXtiFlagNames[8] = {"read",  "replied", "personal", "tagged",
                                                 "saved", "printed", "bit_6",    "bit_7"};
inline constexpr const char* kXtiMarkNames[8] = {"save",  "reply", "print", "delete",
                                                 "bit_4", "bit_5", "bit_6", "bit_7"};

// The names of the bits set in `bits`, lowest first.
inline std::vector<std::string> BitNames(unsigned bits, const char* const* names, int count)
{
    std::vector<std::string> list;
    for (int i = 0; i < count; ++i)
        if (bits & (1u << i))
            list.emplace_back(names[i]);
    return list;
}

} // namespace pkt
