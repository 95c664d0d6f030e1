// PKUNZIP.EXE's extraction on a zip archive made of the fuzzer's bytes, in
// process: every member goes into out/, nothing anywhere else, and only
// plain files of the extract mode.
#include <zip.h>

#include <cstddef>
#include <cstdint>

#include "archivers/unzip.hpp"
#include "fuzz/companion_scratch.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static fuzz::CompanionScratch scratch;
    zip_error_t ze;
    zip_error_init(&ze);
    zip_source_t* src = zip_source_buffer_create(data, size, 0, &ze);
    zip_t* za = src == nullptr ? nullptr : zip_open_from_source(src, ZIP_RDONLY, &ze);
    if (za == nullptr) {
        if (src != nullptr)
            zip_source_free(src);
        zip_error_fini(&ze);
        return 0;
    }
    zip_error_fini(&ze);
    arc::Reporter rep("PKUNZIP.EXE");
    (void)arc::ExtractZip(rep, arc::ZipArchive(za), {"*.*"}, "out/");
    zip_discard(za);
    scratch.CheckAndClear();
    return 0;
}
