// Where a path really leads, for the checks that keep the clean-up away from
// directories that are not work directories.
#pragma once

#include <string>
#include <string_view>

namespace plat {

// The absolute path without links, "." or ".."; empty when it does not exist.
std::string CanonicalPath(std::string_view path);

// $HOME canonical, or empty.
std::string HomeDir();

} // namespace plat
