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

std::string CurrentDir()
{
    return CanonicalPath(".");
}

std::string HomeDir()
{
    const char* home = std::getenv("HOME");
    return home == nullptr ? std::string() : CanonicalPath(home);
}

bool IsSameOrParent(const std::string& dir, const std::string& other)
{
    if (dir.empty() || other.empty())
        return false;
    if (dir == other || dir == "/")
        return true;
    return other.size() > dir.size() && other.compare(0, dir.size(), dir) == 0 &&
           other[dir.size()] == '/';
}

} // namespace plat
