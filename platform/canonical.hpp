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

// Where a file that is to be written leads, also before it exists: its
// folder resolved (absolute where it does not exist) and its name, so that
// two names of one file compare equal. `path` is in host form.
struct Place {
    std::string dir;
    std::string name;
};
Place PlaceOf(const std::string& path);

} // namespace plat
