// The extraction of PKUNZIP.EXE, as a library function that the program and
// the fuzz target share.
#pragma once

#include <zip.h>

#include <string>
#include <utility>
#include <vector>

#include "archivers/common.hpp"
#include "archivers/zip_commands.hpp"
#include "archivers/zip_index.hpp"

namespace arc {

// Extracts every member of `zip` whose base name matches one of `patterns`
// into `dir` (host form, with a trailing "/"), flat, overwriting; see
// pkunzip.cpp for the rules; `leave` names members to leave in the archive.
// Returns kOk, kSkipped (some members were left out, one warning each),
// kFailed (one line said why; extraction stopped) or kStopped. With
// `held`, the members go there instead of `dir`, under the same names.
int ExtractZip(Reporter& rep, const ZipArchive& zip, const std::vector<std::string>& patterns,
               const std::string& dir, LeaveOut* leave = nullptr, HeldMembers* held = nullptr);

// Reads every file member of `zip` whole, as the extraction would, and
// writes nothing: each member that cannot be read is added to `damaged`
// with what is wrong ("bad CRC (stored 1a2b3c4d, computed 5e6f7a8b)").
// kOk when none is damaged, else kFailed; kStopped on an interrupt.
int TestZip(const ZipArchive& zip, std::vector<std::pair<std::string, std::string>>& damaged);

} // namespace arc
