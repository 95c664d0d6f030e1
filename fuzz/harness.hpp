// What the fuzz targets share: a private scratch directory per process (in
// tmpfs where there is one), the split of one input into the packet files,
// and the files of one execution put in place with few system calls.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "packet/context.hpp"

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

// Makes /dev/shm/pktsift-fuzz-PID (or /tmp/...), enters it and points
// standard input at /dev/null (a key wait then returns at once). Removed
// again at exit.
void EnterScratch();

// A file of one execution, by its path below the scratch directory.
struct File {
    std::string path; // "swork/PKT.INF", "TAGLINE"
    std::string content;
};

// Makes the scratch directory hold what an execution starts from: the work
// directories swork/ and mwork/, marked as the run's own, and exactly the
// given files (at the top or in one of them). Whatever the last execution
// left goes; files that stay are rewritten in place, which costs less than
// making them anew.
void Prepare(const std::vector<File>& files);

// The split's packet files as swork/PKT.INF ... (lower-case extensions when
// `lower`), appended to `files`.
void AddPacket(const Split& s, bool lower, std::vector<File>& files);

// The name AddPacket gives file i.
std::string PacketName(int i, bool lower);

// Reads a whole file; false when it cannot be opened.
bool ReadFile(const std::string& path, std::string& content);

// The size of a file, -1 when there is none.
long long FileSize(const std::string& path);

// A file in memory (memfd: it has a descriptor, so stat and pread work on
// it), made once for each `name` and emptied, then filled with `content`,
// at each call; the stream stands at its start.
std::FILE* MemoryFile(const char* name, const std::string& content = std::string());

// Everything written to a MemoryFile stream so far.
std::string MemoryContent(std::FILE* f);

// Points every archiver at a path that names no program: the run says it
// cannot start them and goes on, and nothing is ever spawned.
void NoPrograms(pkt::Settings& s);

// An empty zip archive as PKT.ZIP: the Unix face looks at the archive's
// first bytes before it runs.
File EmptyZip();

// One small well-formed packet (one area, one message): the whole run must
// get to its job on it.
std::vector<File> SamplePacket();

} // namespace fuzz
