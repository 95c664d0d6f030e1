// ARJ.EXE's extraction on an ARJ archive made of the fuzzer's bytes. arj is
// a program of its own, started once an input, so this target is slow (a
// few hundred inputs a second): a smoke test of what ARJ.EXE lets arj do and
// takes from it; fuzz_arj_scan covers the header reading in depth.
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "archivers/arj_ops.hpp"
#include "fuzz/companion_scratch.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static fuzz::CompanionScratch scratch;
    {
        std::FILE* f = std::fopen("outside/PKT.ARJ", "wb");
        if (f == nullptr)
            __builtin_trap();
        (void)std::fwrite(data, 1, size, f);
        (void)std::fclose(f);
    }
    arc::Reporter rep("ARJ.EXE");
    (void)arc::ArjExtract(rep, "outside/PKT.ARJ", {"*.*", "out/"});
    (void)std::remove("outside/PKT.ARJ");
    scratch.CheckAndClear();
    return 0;
}
