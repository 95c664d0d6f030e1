// The three operations of ARJ.EXE; arj.cpp describes them. Each returns an
// arc::Exit after at most the lines it printed through `rep`.
#pragma once

#include <string>
#include <vector>

#include "archivers/common.hpp"

namespace arc {

// `rest`: the patterns and the target directory, as SplitExtractArgs reads them.
int ArjExtract(Reporter& rep, const std::string& archive, const std::vector<std::string>& rest);
int ArjAdd(Reporter& rep, const std::string& archive, const std::vector<std::string>& patterns);
int ArjDelete(Reporter& rep, const std::string& archive, const std::vector<std::string>& patterns);

} // namespace arc
