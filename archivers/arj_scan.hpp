// A read-only look at an ARJ archive's headers before arj is let at it:
// whether it is one volume of several, and which members are no ordinary
// files (links, FIFOs, devices, folders). arj itself does all the archive
// work; this only decides what ARJ.EXE lets it do.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "archivers/common.hpp"

namespace arc {

struct ArjMember {
    std::string name; // as stored, folders included
    std::uint8_t type = 0; // 0 binary, 1 text, 3 folder, 6 UNIX special (link, FIFO, device)
    std::uint8_t flags = 0;
};

struct ArjScan {
    bool readable = false; // a main header and an unbroken chain of members up to the end mark
    bool multiVolume = false;
    std::vector<ArjMember> members;
};

inline constexpr std::uint8_t kArjTypeFolder = 3;
inline constexpr std::uint8_t kArjTypeSpecial = 6;

// Reads only the headers (a few KiB each) and skips the members' data, so
// memory stays small and the work grows with the number of members; the
// main header is looked for in the first 256 KiB only, where a
// self-extracting stub would end.
ArjScan ScanArj(const ByteReader& src);
ArjScan ScanArj(const unsigned char* data, std::size_t size);

// The same for a file; readable is false when it cannot be read.
ArjScan ScanArjFile(const std::string& path);

} // namespace arc
