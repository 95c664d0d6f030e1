// Our reader of a zip archive's index on the fuzzer's bytes: whatever it
// accepts, libzip must read alike (the same members, times and stored
// bytes); anything else is left to libzip and needs no agreement.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "archivers/tests/index_against_libzip.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const arc::IndexComparison c = arc::CompareIndexWithLibzip(data, size);
    if (!c.mismatch.empty()) {
        std::fprintf(stderr, "our reader and libzip differ: %s\n", c.mismatch.c_str());
        std::abort();
    }
    return 0;
}
