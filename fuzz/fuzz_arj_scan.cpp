// The read-only look at an ARJ archive's headers that ARJ.EXE takes before
// it lets arj at the archive, on the fuzzer's bytes.
#include <cstddef>
#include <cstdint>

#include "archivers/arj_scan.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    arc::ArjScan scan = arc::ScanArj(data, size);
    std::size_t names = 0;
    for (const arc::ArjMember& m : scan.members)
        names += m.name.size();
    // Each member takes at least a header of 34 bytes, and no name is longer
    // than its header.
    if (scan.members.size() * 34 > size || names > size)
        __builtin_trap();
    return 0;
}
