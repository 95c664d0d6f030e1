// PKZIP.EXE: adds files to a zip archive or deletes members from it.
//
//   PKZIP.EXE -a ARCHIVE DIR\PATTERN...   add the ordinary files that match
//   PKZIP.EXE -d ARCHIVE NAME...          delete the members that match
//
// Patterns are DOS wildcards, case ignored. An archive name without an
// extension that names no file gets ".ZIP" added.
//
// -a adds every ordinary file of DIR that matches (no directories, symlinks
// or names beginning with ".") under its base name, creating the archive when
// it is missing. A member of the same name, compared ignoring case, is
// replaced and takes the file's name; further members equal to it ignoring
// case are dropped, so one copy remains. A member whose size and CRC-32 equal
// the file's is left as it is stored when the file still has the member's
// time (PKUNZIP.EXE gives it that) or, for a file written since, when its
// bytes equal the member's (no recompression; only its name is
// changed when the case differs; the CRC is only computed when the sizes
// agree; the largest such file is read last, and when the archive is to be
// written anew anyway its unchanged start is copied meanwhile and a large
// file's CRC is read in parts side by side). New data is
// deflated at level 6 on every core (parallel_deflate.hpp) and carries the
// file's modification time. The archive itself is never
// added to itself. The members are indexed by name once, so the time grows
// with the number of files and members, not with their product.
//
// -d deletes the members whose stored names match. No match is not an error:
// nothing changes. When every member is deleted the archive file is removed,
// since a zip archive without members is no archive.
//
// The archive is written as a new file beside the old one and renamed over it
// only when complete, so a failed run leaves the old archive byte for byte
// (archive_source.hpp: how the unchanged members get there cheaply). An
// archive without any write permission bit, or one the process may not
// write, is never replaced, also for root: a run that would change it fails
// with one line and leaves it as it is.
//
// The new archive is synced before it is renamed over the old one, and the
// folder after, and it keeps the old one's mode, owner and group (as far as
// the process may). Just before the rename the archive must still be the
// file that was opened (device, inode, size, modification time): when
// another program changed it meanwhile, it is left, and the new archive is
// kept as ARCHIVE.new (or .new1 ...). Started by pktsift, which names in the
// environment (PKTSIFT_ARCHIVE_STATE) the archive it unpacked, it also
// leaves an archive that is not that file, before reading it.
//
// Exit status: 0 done (also when nothing matched); 2 usage error; 3 a file or
// the archive could not be read or written (one line on stderr; the archive
// is unchanged); 4 the archive was changed by another program meanwhile.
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
    arc::Reporter rep("PKZIP.EXE");
    plat::EndOnOutOfMemory("PKZIP.EXE", arc::kFailed);
    // libzip is loaded when first needed: without it the archive cannot be
    // read or written.
    plat::SetMissingLibraryStatus(arc::kFailed);
    return arc::ZipCommand(rep, std::vector<std::string>(argv + 1, argv + argc));
}
