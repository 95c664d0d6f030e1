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
// private directory, and only the regular files it leaves there are moved
// into DIR (renamed, so no write follows a symlink); whatever else it made
// is removed with the private directory. Adding and deleting rebuild the
// archive: the old members are extracted that way into a private directory
// beside the archive, a new archive is made there from the members that stay
// and the new files, and it is renamed over the old one only when arj
// succeeded. So a failed run leaves the old archive whole. Members stored
// under folders come back flat, and members that are not ordinary files
// (or whose names begin with ".") are neither extracted nor kept by a
// rebuild. A name holding "*" or "?" cannot be added (arj would read it as a
// pattern): the run fails and the archive stays as it was. When every member
// is deleted the archive file is removed.
//
// arj's own output goes to /dev/null; arj is found on PATH, and ARJ_SW
// settings are ignored ("-+"). Exit status: 0 done (also when nothing
// matched); 2 usage error; 3 arj could not be started or failed, or a file
// could not be moved (one line on stderr).
#include <cerrno>
#include <cstring>

#include "archivers/common.hpp"

namespace {

// Paths reach arj absolute and without "." parts: it reads a leading "-" as a
// switch and "!" as a list file, and it loops for ever on a relative path
// through a folder whose name begins with ".".
std::string ArjArg(const std::string& path)
{
    return plat::AbsolutePath(path);
}

// `doing` says what failed ("read", "write") when arj ends with a status
// above okUpTo.
bool RunArj(arc::Reporter& rep, const std::vector<std::string>& args, const char* doing,
            const std::string& archive, int okUpTo)
{
    std::string err;
    int status = 0;
    if (!plat::RunProgramQuiet("arj", args, err, &status)) {
        rep.Say("cannot start arj: %s", err.c_str());
        return false;
    }
    if (status < 0 || status > okUpTo) {
        rep.Say("cannot %s %s: arj ended with status %d", doing, archive.c_str(), status);
        return false;
    }
    return true;
}

// Extracts every member of `archive` into the new empty directory `into`.
// arj's exit status 1 is a warning (for instance a special file it did not
// make); what it did write is judged by what is found afterwards.
bool ExtractAll(arc::Reporter& rep, const std::string& archive, const std::string& into)
{
    return RunArj(rep, {"e", "-y", "-+", ArjArg(archive), ArjArg(into)}, "read", archive, 1);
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
    Scratch s;
    if (!MakeScratch(rep, dir, s) || !ExtractAll(rep, archive, s.dir))
        return arc::kFailed;
    for (const std::string& name : plat::FindFiles(s.dir + "*")) {
        if (!arc::MatchesAny(patterns, name))
            continue;
        std::string target = plat::ResolvePath(dir + name);
        if (!plat::RenameFile(s.dir + name, target)) {
            rep.Say("cannot write %s: %s", target.c_str(), std::strerror(errno));
            return arc::kFailed;
        }
    }
    return arc::kOk;
}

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
        if (!ExtractAll(rep, archive, oldDir))
            return arc::kFailed;
        for (const std::string& name : plat::FindFiles(oldDir + "*")) {
            if (keep(name))
                members.push_back(oldDir + name);
            else
                dropped = true;
        }
    }
    if (!dropped && add.empty())
        return arc::kOk; // nothing changes
    members.insert(members.end(), add.begin(), add.end());
    if (members.empty()) {
        if (!plat::RemoveFile(archive)) {
            rep.Say("cannot remove %s: %s", archive.c_str(), std::strerror(errno));
            return arc::kFailed;
        }
        return arc::kOk;
    }
    for (const std::string& m : members)
        if (m.find_first_of("*?") != std::string::npos) {
            // arj would take the name for a pattern and add other files.
            rep.Say("cannot add %s: arj takes its name for a wildcard", m.c_str());
            return arc::kFailed;
        }
    std::string fresh = s.dir + "new.arj";
    std::vector<std::string> args = {"a", "-e", "-y", "-+", ArjArg(fresh)};
    for (const std::string& m : members)
        args.push_back(ArjArg(m));
    if (!RunArj(rep, args, "write", archive, 0))
        return arc::kFailed;
    if (!plat::RenameFile(fresh, archive)) {
        rep.Say("cannot write %s: %s", archive.c_str(), std::strerror(errno));
        return arc::kFailed;
    }
    return arc::kOk;
}

int Add(arc::Reporter& rep, const std::string& archive, const std::vector<std::string>& patterns)
{
    std::vector<std::string> files, names;
    for (const std::string& pattern : patterns) {
        std::string dir = plat::HostPath(plat::SplitPath(pattern).dir);
        for (const std::string& name : plat::FindFiles(pattern)) {
            if (plat::SameFile(dir + name, archive))
                continue;
            files.push_back(dir + name);
            names.push_back(name);
        }
    }
    return Rebuild(rep, archive, files, [&names](const std::string& member) {
        for (const std::string& n : names)
            if (arc::EqualIgnoreCase(n, member))
                return false;
        return true;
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
