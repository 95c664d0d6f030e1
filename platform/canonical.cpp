/*
 * Resolves paths through realpath, with an empty string for failure, which PlaceOf answers by
 * falling back to AbsolutePath.
 */
#include "platform/canonical.hpp"
#include "platform/files.hpp"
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
    // Given a null buffer, realpath allocates the result, hence the free below.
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

Place PlaceOf(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    // The slash stays on the folder, so "/x" gives "/" and not an empty path.
    const std::string dir = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    std::string real = CanonicalPath(dir);
    if (real.empty())
        real = AbsolutePath(dir);
    // Drops the slash kept above, but leaves the root as "/".
    while (real.size() > 1 && real.back() == '/')
        real.pop_back();
    return {real, slash == std::string::npos ? path : path.substr(slash + 1)};
}

} // namespace plat
