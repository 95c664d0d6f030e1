// Opening a zip archive with libzip, the reason of a failure said once.
#pragma once

#include <zip.h>

#include <new>
#include <string>

#include "archivers/archive_source.hpp"
#include "archivers/common.hpp"
#include "platform/paths.hpp"

namespace arc {

// libzip could not allocate: the run ends as a failed `new` ends it (one
// line, the program's status for it), never calling the archive damaged.
inline void EndIfOutOfMemory(int zipError)
{
    if (zipError == ZIP_ER_MEMORY)
        if (std::new_handler h = std::get_new_handler())
            h();
}

// The archive opened with libzip's `flags`, or nullptr after one line on
// stderr saying why not.
inline zip_t* OpenZip(Reporter& rep, const std::string& archive, int flags)
{
    int err = 0;
    zip_t* za = zip_open(plat::HostPath(archive).c_str(), flags, &err);
    if (za == nullptr) {
        EndIfOutOfMemory(err);
        zip_error_t ze;
        zip_error_init_with_code(&ze, err);
        rep.Say("cannot open %s: %s", archive.c_str(), zip_error_strerror(&ze));
        zip_error_fini(&ze);
    }
    return za;
}

// The same for an archive that is to be changed: opened through
// ArchiveFileSource, which writes the new archive cheaply. An archive that
// is not the one the unpacking run read is left with a line that says so,
// and `changed` is set.
inline zip_t* OpenZipFile(Reporter& rep, const std::string& archive, int flags,
                          ArchiveFile** file = nullptr, bool* changed = nullptr)
{
    zip_error_t ze;
    zip_error_init(&ze);
    zip_t* za = nullptr;
    zip_source_t* src = ArchiveFileSource(archive, &ze, file);
    bool before = false;
    if (src != nullptr) {
        za = zip_open_from_source(src, flags, &ze);
        if (za == nullptr) {
            before = file != nullptr && ChangedBeforeOpen(*file);
            zip_source_free(src);
        }
    }
    if (za == nullptr)
        EndIfOutOfMemory(zip_error_code_zip(&ze));
    if (za == nullptr && file != nullptr)
        *file = nullptr;
    if (changed != nullptr)
        *changed = before;
    if (before)
        rep.Say("%s was changed by another program since it was unpacked; it was left as it is",
                archive.c_str());
    else if (za == nullptr)
        rep.Say("cannot open %s: %s", archive.c_str(), zip_error_strerror(&ze));
    zip_error_fini(&ze);
    return za;
}

} // namespace arc
