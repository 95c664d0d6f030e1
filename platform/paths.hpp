// Path text rules: DOS wildcards and the split into parts. Pure functions,
// no system calls.
//
// Paths are handled in the program's own form: "\" and "/" both separate
// folders. HostPath() turns such a path into the host's form at the call.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace plat {

// "\" becomes "/"; nothing else changes.
std::string HostPath(std::string_view path);

// DOS wildcard match, ignoring the case of a to z. "*" matches any run of
// characters, "?" one character; "*.*" matches every name, with or without a
// dot, and "NAME.*" also matches "NAME" without an extension.
bool WildcardMatch(std::string_view pattern, std::string_view name);

// A path split after its last separator: dir keeps that separator, name is
// the rest up to its last dot, ext is that dot and what follows.
struct PathParts {
    std::string dir;
    std::string name;
    std::string ext;
};
PathParts SplitPath(std::string_view path);

} // namespace plat
