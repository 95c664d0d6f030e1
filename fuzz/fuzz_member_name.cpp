// How the companions judge the name of an archive member: the base name it
// is written under must be a plain name of the target directory. Also the
// wildcard match and the path split they select and name members with.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "archivers/common.hpp"
#include "platform/paths.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::string_view in(reinterpret_cast<const char*>(data), size);

    std::string base;
    const char* why = nullptr;
    if (arc::MemberBaseName(in, base, why)) {
        if (base.empty() || base == "." || base == ".." ||
            base.find_first_of("/\\") != std::string::npos)
            __builtin_trap();
        std::string host = plat::HostPath(base);
        if (host.find('/') != std::string::npos)
            __builtin_trap();
    } else if (why == nullptr) {
        __builtin_trap();
    }

    std::size_t cut = in.find('\0');
    std::string_view pattern = in.substr(0, cut);
    std::string_view name = cut == std::string_view::npos ? std::string_view() : in.substr(cut + 1);
    (void)plat::WildcardMatch(pattern, name);
    if (!plat::WildcardMatch("*.*", base) && !base.empty() && base.find('\0') == std::string::npos)
        __builtin_trap(); // "*.*" takes every name
    plat::PathParts p = plat::SplitPath(in);
    if (p.dir.size() + p.name.size() + p.ext.size() != in.size())
        __builtin_trap();
    return 0;
}
