// Where a path really leads, for the checks that keep the clean-up away from
// directories that are not work directories.
#pragma once

#include <string>
#include <string_view>

namespace plat {

// The absolute path without links, "." or ".."; empty when it does not exist.
std::string CanonicalPath(std::string_view path);

// The current directory, canonical.
std::string CurrentDir();

// $HOME canonical, or empty.
std::string HomeDir();

// True when `dir` is `other` or one of its parent directories (both canonical).
bool IsSameOrParent(const std::string& dir, const std::string& other);

} // namespace plat
