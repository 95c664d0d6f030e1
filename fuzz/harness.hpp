// What the fuzz targets share: a private scratch directory per process, the
// split of one input into the packet files, and a packet run whose
// archivers can never start, so that no child program is ever spawned.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace fuzz {

// The input layout (fuzz/make-corpus writes the same):
//   4 knob bytes (what the target does with them is its own choice),
//   5 lengths, 32-bit little endian, of .INF .MIX .FTI .DAT .XTI; a length
//     with the top bit set means "no such file", others are cut to what is
//     left of the input,
//   the five files back to back, then the rest: an extra file (tag lines).
struct Split {
    std::uint8_t knob[4] = {};
    bool present[5] = {};
    std::string file[5];
    std::string rest;
};

inline constexpr std::size_t kHeaderSize = 4 + 5 * 4;
inline constexpr const char* kExt[5] = {".INF", ".MIX", ".FTI", ".DAT", ".XTI"};

Split SplitInput(const std::uint8_t* data, std::size_t size);

// Makes /tmp/pktsift-fuzz-PID, enters it and points standard input at
// /dev/null (a key wait then returns at once). Removed again at exit.
void EnterScratch();

// Removes everything in the scratch directory.
void ClearScratch();

// Writes `content` to `path` (relative to the scratch directory).
void WriteFile(const std::string& path, const std::string& content);

// Reads a whole file; false when it cannot be opened.
bool ReadFile(const std::string& path, std::string& content);

// Puts the split's packet files into the work directory "swork/" as
// PKT.INF ... (lower-case extensions when `lower`).
void WritePacket(const Split& s, bool lower);

// Runs the whole program on the prepared work directory: the archive
// PKT.ZIP does not exist and every archiver name names no program, so the
// unpack and the pack report that they cannot start and the run goes on
// with the files in place. Returns the exit status.
int RunOnPacket(const std::vector<std::string>& args);

} // namespace fuzz
