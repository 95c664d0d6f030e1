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
#include <cstdio>
#include <string>
#include <vector>

#include "archivers/common.hpp"
#include "archivers/zip_commands.hpp"
#include "platform/libraries.hpp"
#include "platform/signals.hpp"

int main(int argc, char** argv)
{
    // Like every program of the run, with SIGCHLD at its default whatever
    // the parent left.
    plat::DefaultChildSignal();
    arc::Reporter rep("PKUNZIP.EXE");
    plat::EndOnOutOfMemory("PKUNZIP.EXE", arc::kFailed);
    // libzip is loaded when first needed: without it the archive cannot be
    // read or written.
    plat::SetMissingLibraryStatus(arc::kFailed);
    std::string out;
    const int status = arc::UnzipCommand(rep, std::vector<std::string>(argv + 1, argv + argc), out);
    if (!out.empty() &&
        (std::fwrite(out.data(), 1, out.size(), stdout) != out.size() || std::fflush(stdout) != 0))
        return arc::kFailed;
    return status;
}
