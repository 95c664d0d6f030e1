// ARJ.EXE: the three archive operations of the run on ARJ archives, carried
// out by the system's arj program.
//
//   ARJ.EXE e [-e] [-y] ARCHIVE [PATTERN...] [DIR\]   extract into DIR, flat
//   ARJ.EXE a [-e] [-y] ARCHIVE DIR\PATTERN...        add ordinary files
//   ARJ.EXE d [-y] ARCHIVE NAME...                    delete matching members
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
// succeeded. So a failed run leaves the old archive whole. Members stored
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
// on stderr).
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unordered_set>

#include "archivers/arj_scan.hpp"
#include "archivers/common.hpp"
#include "platform/fileio.hpp"

namespace {

// Paths reach arj absolute and without "." parts: it reads a leading "-" as a
// switch and "!" as a list file, and it loops for ever on a relative path
// through a folder whose name begins with ".".
std::string ArjArg(const std::string& path)
{
    return plat::AbsolutePath(path);
}

// Runs arj in `cwd`. `doing` says what failed ("read", "write"); a status
// above okUpTo is a failure.
bool RunArj(arc::Reporter& rep, const std::string& cwd, const std::vector<std::string>& args,
            const char* doing, const std::string& archive, int okUpTo)
{
    std::string err;
    int status = 0;
    if (!plat::RunProgramQuietIn(cwd, "arj", args, err, &status)) {
        rep.Say("cannot start arj: %s", err.c_str());
        return false;
    }
    if (status < 0 || status > okUpTo) {
        rep.Say("cannot %s %s: arj ended with status %d", doing, archive.c_str(), status);
        return false;
    }
    return true;
}

// The private working directory, removed on every way out.
struct Scratch {
    std::string dir;
    ~Scratch()
    {
        if (!dir.empty())
            plat::RemoveTree(dir);
    }
};

bool MakeScratch(arc::Reporter& rep, const std::string& where, Scratch& s)
{
    s.dir = plat::MakeTempDir(where);
    if (s.dir.empty()) {
        rep.Say("cannot make a directory in %s: %s", where.c_str(), std::strerror(errno));
        return false;
    }
    return true;
}

// Gives the regular file `name` in `dir` an inode of its own with the
// extract mode: renamed as it is when it has one link, copied to a new file
// otherwise. False with errno set on failure.
bool OwnFile(const std::string& dir, const std::string& name, int fd, const plat::FdInfo& info)
{
    if (info.links == 1)
        return plat::SetExtractModeFd(fd);
    std::string temp;
    plat::Fd copy = plat::CreateExtractFd(dir, temp);
    if (!copy)
        return false;
    if (!plat::CopyPrefixFd(fd, copy.Get(), info.size) || !copy.Reset() ||
        !plat::RenameFile(temp, dir + name)) {
        int e = errno;
        (void)plat::RemoveFile(temp);
        errno = e;
        return false;
    }
    return true;
}

// What an extraction into a private directory left to take.
struct Extracted {
    std::vector<std::string> files; // base names of regular files, each its own inode
    std::vector<std::string> others; // names of whatever else arj made
    std::vector<std::string> specials; // base names of members stored as links, FIFOs, devices
};

// Extracts every member of `archive` into the new empty directory `into`
// (arj runs there) and makes what it left safe to take.
bool ExtractAll(arc::Reporter& rep, const std::string& archive, const std::string& into,
                Extracted& out)
{
    arc::ArjScan scan = arc::ScanArjFile(archive);
    if (scan.multiVolume) {
        rep.Say("cannot read %s: multi-volume archives are not supported", archive.c_str());
        return false;
    }
    for (const arc::ArjMember& m : scan.members) {
        std::string base;
        const char* why = nullptr;
        if (m.type == arc::kArjTypeSpecial && arc::MemberBaseName(m.name, base, why))
            out.specials.push_back(base);
    }
    // -2h: a hard-link member makes nothing (arj would link to the file it
    // names, wherever that is).
    int okUpTo = scan.readable && !out.specials.empty() ? 1 : 0;
    if (!RunArj(rep, into, {"e", "-y", "-+", "-2h", ArjArg(archive), ArjArg(into)}, "read", archive,
                okUpTo))
        return false;
    std::vector<std::string> names;
    if (!plat::ListDirectory(into, names)) {
        rep.Say("cannot read %s: %s", into.c_str(), std::strerror(errno));
        return false;
    }
    for (const std::string& name : names) {
        if (name[0] == '.')
            continue;
        plat::Fd fd = plat::OpenNoFollowFd(into + name);
        plat::FdInfo info;
        if (!fd || !plat::StatFd(fd.Get(), info) || !info.regular) {
            out.others.push_back(name);
            continue;
        }
        if (!OwnFile(into, name, fd.Get(), info)) {
            rep.Say("cannot write %s: %s", (into + name).c_str(), std::strerror(errno));
            return false;
        }
        out.files.push_back(name);
    }
    return true;
}

int Extract(arc::Reporter& rep, const std::string& archive, const std::vector<std::string>& rest)
{
    std::vector<std::string> patterns;
    std::string dir;
    arc::SplitExtractArgs(rest, patterns, dir);
    if (!plat::IsDirectory(dir)) {
        rep.Say("%s is not a directory", dir.c_str());
        return arc::kFailed;
    }
    if (!plat::FileExists(archive)) {
        rep.Say("cannot open %s: %s", archive.c_str(), std::strerror(ENOENT));
        return arc::kFailed;
    }
    arc::DirIndex present;
    if (!present.Load(dir)) {
        rep.Say("cannot read %s: %s", dir.c_str(), std::strerror(errno));
        return arc::kFailed;
    }
    Scratch s;
    Extracted got;
    if (!MakeScratch(rep, dir, s) || !ExtractAll(rep, archive, s.dir, got))
        return arc::kFailed;
    int status = arc::kOk;
    std::unordered_set<std::string> warned;
    for (const std::vector<std::string>* list : {&got.specials, &got.others})
        for (const std::string& name : *list) {
            if (!arc::MatchesAny(patterns, name) || !warned.insert(name).second)
                continue;
            rep.Say("skipped %s: %s", name.c_str(),
                    list == &got.specials ? "link or special file" : "not a regular file");
            status = arc::kSkipped;
        }
    for (const std::string& name : got.files) {
        if (!arc::MatchesAny(patterns, name))
            continue;
        std::string target = dir + present.Resolve(name);
        if (!plat::RenameFile(s.dir + name, target)) {
            rep.Say("cannot write %s: %s", target.c_str(), std::strerror(errno));
            return arc::kFailed;
        }
    }
    return status;
}

// arj takes its file arguments from a list file ("!FILE", one name a line)
// once the command line would grow past what the system allows.
constexpr std::size_t kArgBytesMax = 64 * 1024;

// Rebuilds the archive from the old members that `keep` accepts and the
// files in `add` (full paths; their base names are the member names).
template <class Keep>
int Rebuild(arc::Reporter& rep, const std::string& archive, const std::vector<std::string>& add,
            Keep keep)
{
    Scratch s;
    if (!MakeScratch(rep, plat::SplitPath(plat::HostPath(archive)).dir, s))
        return arc::kFailed;
    std::string oldDir = s.dir + "old/";
    std::vector<std::string> members;
    bool dropped = false;
    if (plat::FileExists(archive)) {
        if (!plat::MakeDir(oldDir)) {
            rep.Say("cannot make a directory in %s: %s", s.dir.c_str(), std::strerror(errno));
            return arc::kFailed;
        }
        Extracted got;
        if (!ExtractAll(rep, archive, oldDir, got))
            return arc::kFailed;
        std::sort(got.files.begin(), got.files.end());
        for (const std::string& name : got.files) {
            if (keep(name))
                members.push_back(oldDir + name);
            else
                dropped = true;
        }
    }
    if (!dropped && add.empty())
        return arc::kOk; // nothing changes
    if (plat::IsWriteProtected(archive)) {
        // rename() would replace it anyway: it needs only a writable folder.
        rep.Say("cannot write %s: the archive is write-protected", archive.c_str());
        return arc::kFailed;
    }
    members.insert(members.end(), add.begin(), add.end());
    if (members.empty()) {
        if (!plat::RemoveFile(archive)) {
            rep.Say("cannot remove %s: %s", archive.c_str(), std::strerror(errno));
            return arc::kFailed;
        }
        return arc::kOk;
    }
    std::size_t argBytes = 0;
    for (const std::string& m : members) {
        if (m.find_first_of("*?\n") != std::string::npos) {
            // arj would take the name for a pattern and add other files.
            rep.Say("cannot add %s: arj takes its name for a wildcard", m.c_str());
            return arc::kFailed;
        }
        argBytes += m.size() + 1;
    }
    std::string fresh = s.dir + "new.arj";
    std::vector<std::string> args = {"a", "-e", "-y", "-+", ArjArg(fresh)};
    if (argBytes <= kArgBytesMax) {
        for (const std::string& m : members)
            args.push_back(ArjArg(m));
    } else {
        std::string list = s.dir + "files.lst";
        plat::FilePtr f(std::fopen(list.c_str(), "wb"));
        bool ok = f != nullptr;
        for (std::size_t k = 0; ok && k < members.size(); ++k)
            ok = std::fprintf(f.get(), "%s\n", ArjArg(members[k]).c_str()) > 0;
        if (!ok || std::fclose(f.release()) != 0) {
            rep.Say("cannot write %s: %s", list.c_str(), std::strerror(errno));
            return arc::kFailed;
        }
        args.push_back("!" + ArjArg(list));
    }
    if (!RunArj(rep, s.dir, args, "write", archive, 0))
        return arc::kFailed;
    if (!plat::RenameFile(fresh, archive)) {
        rep.Say("cannot write %s: %s", archive.c_str(), std::strerror(errno));
        return arc::kFailed;
    }
    return arc::kOk;
}

int Add(arc::Reporter& rep, const std::string& archive, const std::vector<std::string>& patterns)
{
    std::vector<std::string> files;
    std::unordered_set<std::string> names;
    for (const std::string& pattern : patterns) {
        std::string dir = plat::HostPath(plat::SplitPath(pattern).dir);
        for (const std::string& name : plat::FindFiles(pattern)) {
            if (plat::SameFile(dir + name, archive))
                continue;
            files.push_back(dir + name);
            names.insert(arc::FoldName(name));
        }
    }
    return Rebuild(rep, archive, files, [&names](const std::string& member) {
        return names.count(arc::FoldName(member)) == 0;
    });
}

int Delete(arc::Reporter& rep, const std::string& archive, const std::vector<std::string>& patterns)
{
    if (!plat::FileExists(archive)) {
        rep.Say("cannot open %s: %s", archive.c_str(), std::strerror(ENOENT));
        return arc::kFailed;
    }
    return Rebuild(rep, archive, {}, [&patterns](const std::string& member) {
        return !arc::MatchesAny(patterns, member);
    });
}

} // namespace

int main(int argc, char** argv)
{
    arc::Reporter rep("ARJ.EXE");
    const char* usage = "usage: ARJ.EXE e|a|d [-e] [-y] ARCHIVE ...";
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
        return Extract(rep, archive, rest);
    if (arc::EqualIgnoreCase(command, "a") && !rest.empty())
        return Add(rep, archive, rest);
    if (arc::EqualIgnoreCase(command, "d") && !rest.empty())
        return Delete(rep, archive, rest);
    rep.Say("%s", usage);
    return arc::kUsage;
}
