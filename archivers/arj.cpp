// ARJ.EXE: the three archive operations of the run on ARJ archives, carried
// out by the system's arj program.
//
//   ARJ.EXE e [-e] [-y] ARCHIVE [PATTERN...] [DIR\]   extract into DIR, flat
//   ARJ.EXE a [-e] [-y] ARCHIVE DIR\PATTERN...        add ordinary files
//   ARJ.EXE d [-y] ARCHIVE NAME...                    delete matching members
//   ARJ.EXE l ARCHIVE                                 the stored names, each ended by NUL
//
// The effects are those of PKUNZIP.EXE and PKZIP.EXE: patterns are DOS
// wildcards with case ignored, members are stored under base names, a member
// of the same name ignoring case is replaced, and an archive name without an
// extension that names no file gets ".ARJ" added. "-e" and "-y" are accepted
// and always in effect.
//
// arj is never trusted with a directory that matters. It extracts into a new
// private directory that is its current directory too (a link it makes can
// only name what lies there), with hard links switched off. Only the regular
// files it leaves there are moved into DIR, with mode 0644 less the umask
// (no execute, set-id or sticky bit comes from an archive): a file with one
// link is renamed, one that shares its inode is copied to a new file first,
// so nothing in DIR is ever the same file as one outside. A member stored as
// a link, FIFO or device is skipped with a warning (exit status 1, as
// PKUNZIP.EXE does); whatever else arj made is removed with the private
// directory. The archive's headers are read before arj runs: a volume of a
// multi-volume archive is refused, since a member continued in the next
// volume would come back cut short. Every other non-zero status of arj is a
// failure; its warning status is accepted only when the headers show members
// that are no ordinary files, which is what it warns about then. Adding and
// deleting rebuild the
// archive: the old members are extracted that way into a private directory
// beside the archive, a new archive is made there from the members that stay
// and the new files, and it is renamed over the old one only when arj
// succeeded, with the old one's mode, owner and group, synced before the
// rename and the folder after. So a failed run leaves the old archive
// whole, and a power cut the old one or the whole new one. An archive that
// another program changed since it was read is left as it is: the new one
// is kept as ARCHIVE.new (or .new1 ...), named in one line; so is one that
// is not the file pktsift unpacked (PKTSIFT_ARCHIVE_STATE), before anything
// is done. Members stored
// under folders come back flat, and members that are not ordinary files
// (or whose names begin with ".") are neither extracted nor kept by a
// rebuild. A name holding "*" or "?" cannot be added (arj would read it as a
// pattern): the run fails and the archive stays as it was. When every member
// is deleted the archive file is removed. An archive without any write
// permission bit, or one the process may not write, is never replaced or
// removed, also for root: the run fails with one line. Names are indexed
// once, so the time grows with the number of files and members, not with
// their product; a long list of files reaches arj through a list file.
//
// arj's own output goes to /dev/null; arj is found on PATH, and ARJ_SW
// settings are ignored ("-+"). Exit status: 0 done (also when nothing
// matched); 1 extracted, but some members were left out; 2 usage error; 3
// arj could not be started or failed, or a file could not be moved (one line
// on stderr); 4 the archive was changed by another program meanwhile.
#include "archivers/arj_ops.hpp"
#include "archivers/arj_scan.hpp"
#include "archivers/common.hpp"
#include "platform/signals.hpp"

int main(int argc, char** argv)
{
    // arj is waited for: a SIGCHLD the parent ignored would have it reaped
    // unseen.
    plat::DefaultChildSignal();
    arc::Reporter rep("ARJ.EXE");
    plat::EndOnOutOfMemory("ARJ.EXE", arc::kFailed);
    // An interrupt is handed on to arj and waited for, so that the private
    // folder is removed and the archive replaced whole or not at all.
    plat::InstallSignalHandlers();
    const char* usage = "usage: ARJ.EXE e|a|d|l [-e] [-y] ARCHIVE ...";
    if (argc < 3) {
        rep.Say("%s", usage);
        return arc::kUsage;
    }
    std::string command = argv[1];
    int a = 2;
    for (; a < argc && argv[a][0] == '-'; ++a)
        if (!arc::EqualIgnoreCase(argv[a], "-e") && !arc::EqualIgnoreCase(argv[a], "-y")) {
            rep.Say("unknown option %s", argv[a]);
            return arc::kUsage;
        }
    if (a >= argc) {
        rep.Say("%s", usage);
        return arc::kUsage;
    }
    std::string archive = arc::ArchiveName(argv[a++], ".ARJ");
    std::vector<std::string> rest(argv + a, argv + argc);
    if (arc::EqualIgnoreCase(command, "e"))
        return arc::ArjExtract(rep, archive, rest);
    if (arc::EqualIgnoreCase(command, "a") && !rest.empty())
        return arc::ArjAdd(rep, archive, rest);
    if (arc::EqualIgnoreCase(command, "d") && !rest.empty())
        return arc::ArjDelete(rep, archive, rest);
    if (arc::EqualIgnoreCase(command, "l") && rest.empty()) {
        // The members' stored names, each ended by a NUL byte (a name may
        // hold any other byte), for a reader that checks the archive.
        const arc::ArjScan scan = arc::ScanArjFile(archive);
        if (!scan.readable) {
            rep.Say("cannot read %s: not an ARJ archive, or a damaged one", archive.c_str());
            return arc::kFailed;
        }
        for (const arc::ArjMember& m : scan.members)
            (void)std::fwrite(m.name.c_str(), 1, m.name.size() + 1, stdout);
        return std::fflush(stdout) == 0 ? arc::kOk : arc::kFailed;
    }
    rep.Say("%s", usage);
    return arc::kUsage;
}
