/*
 * Resolves paths through realpath, so that two spellings of one place compare equal as strings; an
 * unset HOME or a path that cannot be resolved gives an empty string.
 */
#include "platform/canonical.hpp"
#include "platform/paths.hpp"

#include <climits>
#include <cstdlib>
#include <unistd.h>

namespace plat {

std::string CanonicalPath(std::string_view path)
{
    std::string host = HostPath(path);
    if (host.empty())
        return {};
    char* real = ::realpath(host.c_str(), nullptr);
    if (real == nullptr)
        return {};
    std::string out(real);
    std::free(real);
    return out;
}

std::string HomeDir()
{
    const char* home = std::getenv("HOME");
    return home == nullptr ? std::string() : CanonicalPath(home);
}

} // namespace plat
