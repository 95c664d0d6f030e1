// PKUNZIP.EXE: extracts the members of a zip archive into one directory.
//
//   PKUNZIP.EXE [-o] ARCHIVE [PATTERN...] [DIR\]
//   PKUNZIP.EXE -v ARCHIVE     the members' stored names, each ended by NUL
//   PKUNZIP.EXE -t ARCHIVE     tests every member: for each damaged one its
//                              stored name and what is wrong, each ended by NUL
//                              (an empty name: the archive as a whole)
//
// Every member whose name (its last part) matches a pattern (DOS wildcards,
// case ignored; default "*.*") is written into DIR flat: stored folders are
// dropped, and a file already there, also one whose name differs only in
// case, is overwritten ("-o" is accepted and is always in effect). An archive
// name without an extension that names no file gets ".ZIP" added.
//
// A member is left out, with one warning line on stderr, when its name is
// absolute or has no last part ("", ".", ".."), or when it is a symlink or
// another special file. Folder entries are dropped silently. Each member is
// written to a new file in DIR, created exclusively with mode 0644 less the
// umask (no execute, set-id or sticky bit comes from an archive), and then
// renamed over its target, so no write ever follows a symlink out of DIR.
// DIR is read once: the names already there are looked up in an index, so
// the time grows with the number of members, not with its square.
//
// Exit status: 0 all done (also when no member matched); 1 done, but some
// members were left out; 2 usage error; 3 the archive could not be read or a
// member could not be written (one line on stderr; the extraction stops).
// With -t: 0 every member reads whole, 3 one or more are damaged (or the
// archive does not open).
#include <zip.h>

#include <cstdio>
#include <cstring>

#include "archivers/common.hpp"
#include "archivers/unzip.hpp"
#include "archivers/zip_open.hpp"
#include "platform/files.hpp"
#include "platform/paths.hpp"
#include "platform/signals.hpp"

int main(int argc, char** argv)
{
    // Like every program of the run, with SIGCHLD at its default whatever
    // the parent left.
    plat::DefaultChildSignal();
    arc::Reporter rep("PKUNZIP.EXE");
    plat::EndOnOutOfMemory("PKUNZIP.EXE", arc::kFailed);
    if (argc == 3 && arc::EqualIgnoreCase(argv[1], "-v")) {
        zip_t* za = arc::OpenZip(rep, arc::ArchiveName(argv[2], ".ZIP"), ZIP_RDONLY);
        if (za == nullptr)
            return arc::kFailed;
        // NUL ends each name: a stored name may hold a line end.
        const zip_int64_t count = zip_get_num_entries(za, 0);
        for (zip_int64_t k = 0; k < count; ++k)
            if (const char* raw = zip_get_name(za, static_cast<zip_uint64_t>(k), ZIP_FL_ENC_RAW))
                (void)std::fwrite(raw, 1, std::strlen(raw) + 1, stdout);
        zip_discard(za);
        return std::fflush(stdout) == 0 ? arc::kOk : arc::kFailed;
    }
    if (argc == 3 && arc::EqualIgnoreCase(argv[1], "-t")) {
        const std::string archive = arc::ArchiveName(argv[2], ".ZIP");
        std::vector<std::pair<std::string, std::string>> damaged;
        int err = 0;
        zip_t* za = zip_open(plat::HostPath(archive).c_str(), ZIP_RDONLY, &err);
        if (za == nullptr) {
            zip_error_t ze;
            zip_error_init_with_code(&ze, err);
            damaged.emplace_back("", zip_error_strerror(&ze));
            zip_error_fini(&ze);
        } else {
            (void)arc::TestZip(za, damaged);
            zip_discard(za);
        }
        for (const auto& [name, what] : damaged) {
            (void)std::fwrite(name.c_str(), 1, name.size() + 1, stdout);
            (void)std::fwrite(what.c_str(), 1, what.size() + 1, stdout);
        }
        if (std::fflush(stdout) != 0)
            return arc::kFailed;
        return damaged.empty() ? arc::kOk : arc::kFailed;
    }
    int a = 1;
    for (; a < argc && argv[a][0] == '-'; ++a)
        if (!arc::EqualIgnoreCase(argv[a], "-o")) {
            rep.Say("unknown option %s", argv[a]);
            return arc::kUsage;
        }
    if (a >= argc) {
        rep.Say("usage: PKUNZIP.EXE [-o] ARCHIVE [PATTERN...] [DIR\\]");
        return arc::kUsage;
    }
    std::string archive = arc::ArchiveName(argv[a++], ".ZIP");
    std::vector<std::string> patterns;
    std::string dir;
    arc::SplitExtractArgs(std::vector<std::string>(argv + a, argv + argc), patterns, dir);
    if (!plat::IsDirectory(dir)) {
        rep.Say("%s is not a directory", dir.c_str());
        return arc::kFailed;
    }
    if (!arc::ExtractDirIsSafe(rep, dir))
        return arc::kFailed;

    zip_t* za = arc::OpenZip(rep, archive, ZIP_RDONLY);
    if (za == nullptr)
        return arc::kFailed;
    int status = arc::ExtractZip(rep, za, patterns, dir);
    zip_discard(za);
    return status;
}
