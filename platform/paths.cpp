// Path text rules: separators, DOS wildcards and the split into parts. Pure
// functions, no system calls.
#include "platform/paths.hpp"

#include "platform/text.hpp"

namespace plat {

namespace {

// "*" and "?" against the whole name, iteratively: on a mismatch go back to
// the last "*" and let it take one more character, so no input can make the
// match take more than pattern length times name length steps.
bool MatchStar(std::string_view p, std::string_view n)
{
    std::size_t pi = 0, ni = 0;
    std::size_t starP = std::string_view::npos, starN = 0;
    while (ni < n.size()) {
        if (pi < p.size() && p[pi] == '*') {
            starP = pi++;
            starN = ni;
        } else if (pi < p.size() && (p[pi] == '?' || UpperAZ(p[pi]) == UpperAZ(n[ni]))) {
            ++pi;
            ++ni;
        } else if (starP != std::string_view::npos) {
            pi = starP + 1;
            ni = ++starN;
        } else {
            return false;
        }
    }
    while (pi < p.size() && p[pi] == '*')
        ++pi;
    return pi == p.size();
}

} // namespace

std::string HostPath(std::string_view path)
{
    std::string s(path);
    for (char& c : s)
        if (c == '\\')
            c = '/';
    return s;
}

bool WildcardMatch(std::string_view pattern, std::string_view name)
{
    if (MatchStar(pattern, name))
        return true;
    // DOS lets "NAME.*" stand for "NAME" without an extension too, which also
    // makes "*.*" match every name.
    if (pattern.size() >= 2 && pattern.substr(pattern.size() - 2) == ".*" &&
        name.find('.') == std::string_view::npos)
        return MatchStar(pattern.substr(0, pattern.size() - 2), name);
    return false;
}

PathParts SplitPath(std::string_view path)
{
    PathParts parts;
    std::size_t cut = 0;
    for (std::size_t i = path.size(); i > 0; --i)
        if (IsSeparator(path[i - 1])) {
            cut = i;
            break;
        }
    parts.dir = std::string(path.substr(0, cut));
    std::string_view base = path.substr(cut);
    // "." and ".." are names of their own, not an empty name with an extension.
    std::size_t dot = (base == "." || base == "..") ? std::string_view::npos : base.rfind('.');
    if (dot == std::string_view::npos) {
        parts.name = std::string(base);
    } else {
        parts.name = std::string(base.substr(0, dot));
        parts.ext = std::string(base.substr(dot));
    }
    return parts;
}

} // namespace plat
