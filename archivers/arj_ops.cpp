// The work of ARJ.EXE (see arj.cpp for the rules), as functions that the
// program and the fuzz target share.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unordered_set>

#include "archivers/arj_ops.hpp"
#include "archivers/arj_scan.hpp"
#include "platform/fileio.hpp"
#include "platform/files.hpp"
#include "platform/paths.hpp"
#include "platform/process.hpp"
#include "platform/signals.hpp"

namespace arc {

namespace {

// Paths reach arj absolute and without "." parts: it reads a leading "-" as a
// switch and "!" as a list file, and it loops for ever on a relative path
// through a folder whose name begins with ".".
std::string ArjArg(const std::string& path)
{
    return plat::AbsolutePath(path);
}

// An interrupt that came while arj ran (arj was handed it) or before: the
// files stay as they were, and the private folder goes on the way out.
bool StoppedBeforeChange(arc::Reporter& rep, const std::string& archive)
{
    if (const int sig = plat::Interrupted()) {
        rep.Say("stopped by %s; %s was left as it was", strsignal(sig), archive.c_str());
        return true;
    }
    return false;
}

// A crafted archive can make arj loop for ever while it extracts (arj 3.10
// spins on some damaged headers): it may use this much processor time, 5 s
// and 1 s more a MB of the archive, many times what it takes for an archive
// it extracts normally.
int ExtractCpuSeconds(const std::string& archive)
{
    plat::FdInfo info;
    plat::Fd fd = plat::OpenReadFd(plat::HostPath(archive));
    const std::int64_t bytes = fd && plat::StatFd(fd.Get(), info) ? info.size : 0;
    return 5 + static_cast<int>(std::min<std::int64_t>(bytes >> 20, 1 << 20));
}

// Runs arj in `cwd`. `doing` says what failed ("read", "write"); a status
// above okUpTo is a failure. With `cpuSeconds`, arj may use that much
// processor time.
bool RunArj(arc::Reporter& rep, const std::string& cwd, const std::vector<std::string>& args,
            const char* doing, const std::string& archive, int okUpTo, int cpuSeconds = 0)
{
    std::string err;
    int status = 0;
    plat::CpuLimit cpu{cpuSeconds, false};
    if (!plat::RunProgramQuietIn(cwd, "arj", args, err, &status, &cpu)) {
        rep.Say("cannot start arj: %s", err.c_str());
        return false;
    }
    if (cpu.exceeded) {
        rep.Say("cannot %s %s: arj was stopped after %d s of processor time (a damaged archive?)",
                doing, archive.c_str(), cpuSeconds);
        return false;
    }
    if (status < 0 || status > okUpTo) {
        rep.Say("cannot %s %s: arj ended with status %d", doing, archive.c_str(), status);
        return false;
    }
    return !StoppedBeforeChange(rep, archive);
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
                okUpTo, ExtractCpuSeconds(archive)))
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

} // namespace

int ArjExtract(Reporter& rep, const std::string& archive, const std::vector<std::string>& rest)
{
    std::vector<std::string> patterns;
    std::string dir;
    arc::SplitExtractArgs(rest, patterns, dir);
    if (!plat::IsDirectory(dir)) {
        rep.Say("%s is not a directory", dir.c_str());
        return arc::kFailed;
    }
    if (!arc::ExtractDirIsSafe(rep, dir))
        return arc::kFailed;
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

namespace {

// Renames the new archive `fresh` over `archive` (which was `before` when
// read, nullptr when there was none) the way a power cut cannot undo: with
// the old one's mode, owner and group, synced first, the folder after.
// When another program changed the archive meanwhile it is left, and the
// new one is kept as ARCHIVE.new (or .new1 ...).
int PutInPlace(arc::Reporter& rep, const std::string& fresh, const std::string& archive,
               const plat::FdInfo* before)
{
    plat::Fd fd = plat::OpenNoFollowFd(fresh);
    if (!fd || (before != nullptr && !plat::KeepOwnerAndMode(fd.Get(), *before)) ||
        !plat::SyncFd(fd.Get()) || !fd.Reset()) {
        rep.Say("cannot write %s: %s", archive.c_str(), std::strerror(errno));
        return arc::kFailed;
    }
    plat::FdInfo now;
    plat::Fd cur = plat::OpenReadFd(plat::HostPath(archive));
    const bool there = cur && plat::StatFd(cur.Get(), now);
    // A new archive: only a file made there meanwhile is in the way.
    if (before != nullptr ? !there || !plat::SameFileState(now, *before)
                          : plat::LstatPath(plat::HostPath(archive), now)) {
        const std::string host = plat::HostPath(archive);
        for (int n = 0; n < 100; ++n) {
            std::string name = host + ".new" + (n == 0 ? std::string() : std::to_string(n));
            if (plat::LinkNewName(fresh, name)) {
                rep.Say("%s was changed by another program while it was packed; it was left "
                        "as it is, and the new archive is %s",
                        archive.c_str(), name.c_str());
                return arc::kArchiveChanged;
            }
            if (errno != EEXIST)
                break;
        }
        rep.Say("%s was changed by another program while it was packed; it was left as it "
                "is, and the new archive could not be kept",
                archive.c_str());
        return arc::kArchiveChanged;
    }
    if (!plat::RenameFile(fresh, archive) || !plat::SyncDirOf(plat::HostPath(archive))) {
        rep.Say("cannot write %s: %s", archive.c_str(), std::strerror(errno));
        return arc::kFailed;
    }
    return arc::kOk;
}

// Up to this many members arj is given their names; more go as one
// wildcard, since arj compares each name it is given with every other one
// (many seconds for a few thousand) but expands a wildcard in linear time.
constexpr std::size_t kNamedMembersMax = 256;

// Rebuilds the archive from the old members that `keep` accepts and the
// files in `add` (full paths; their base names are the member names). They
// are gathered in one private folder (the new files linked or copied in);
// a packet's handful of members reach arj by name, in name order.
template <class Keep>
int Rebuild(arc::Reporter& rep, const std::string& archive, const std::vector<std::string>& add,
            Keep keep)
{
    Scratch s;
    if (!MakeScratch(rep, plat::SplitPath(plat::HostPath(archive)).dir, s))
        return arc::kFailed;
    std::string staged = s.dir + "files/";
    if (!plat::MakeDir(staged)) {
        rep.Say("cannot make a directory in %s: %s", s.dir.c_str(), std::strerror(errno));
        return arc::kFailed;
    }
    std::size_t members = 0;
    bool dropped = false;
    // The archive as it is read: the file the new one replaces.
    plat::FdInfo before;
    bool existed = false;
    if (plat::FileExists(archive)) {
        plat::Fd fd = plat::OpenReadFd(plat::HostPath(archive));
        existed = fd && plat::StatFd(fd.Get(), before);
        // The run that unpacked the archive says which file that was: one
        // put there since is not the packet to replace.
        plat::FdInfo expected;
        if (existed && plat::ExpectedFileState(archive, expected) &&
            !plat::SameFileState(before, expected)) {
            rep.Say("%s was changed by another program since it was unpacked; it was left as it "
                    "is",
                    archive.c_str());
            return arc::kArchiveChanged;
        }
        Extracted got;
        if (!ExtractAll(rep, archive, staged, got))
            return arc::kFailed;
        for (const std::string& name : got.files) {
            if (keep(name)) {
                ++members;
                continue;
            }
            dropped = true;
            if (!plat::RemoveFile(staged + name)) {
                rep.Say("cannot remove %s: %s", (staged + name).c_str(), std::strerror(errno));
                return arc::kFailed;
            }
        }
        // What arj made besides regular files is not kept.
        for (const std::string& name : got.others)
            plat::RemoveTree(staged + name);
    }
    if (!dropped && add.empty())
        return arc::kOk; // nothing changes
    if (plat::IsWriteProtected(archive)) {
        // rename() would replace it anyway: it needs only a writable folder.
        rep.Say("cannot write %s: the archive is write-protected", archive.c_str());
        return arc::kFailed;
    }
    for (const std::string& file : add) {
        if (file.find_first_of("*?") != std::string::npos) {
            // arj would take the name for a pattern.
            rep.Say("cannot add %s: arj takes its name for a wildcard", file.c_str());
            return arc::kFailed;
        }
        std::string to = staged + plat::SplitPath(file).name + plat::SplitPath(file).ext;
        if (!plat::LinkOrCopy(file, to)) {
            rep.Say("cannot read %s: %s", file.c_str(), std::strerror(errno));
            return arc::kFailed;
        }
        ++members;
    }
    if (members == 0) {
        if (!plat::RemoveFile(archive) || !plat::SyncDirOf(plat::HostPath(archive))) {
            rep.Say("cannot remove %s: %s", archive.c_str(), std::strerror(errno));
            return arc::kFailed;
        }
        return arc::kOk;
    }
    std::string fresh = s.dir + "new.arj";
    std::vector<std::string> args = {"a", "-e", "-y", "-+", ArjArg(fresh)};
    if (members <= kNamedMembersMax) {
        // Named one by one, in name order: the archive's order is the same
        // on every run.
        std::vector<std::string> names;
        if (!plat::ListDirectory(staged, names)) {
            rep.Say("cannot read %s: %s", staged.c_str(), std::strerror(errno));
            return arc::kFailed;
        }
        std::sort(names.begin(), names.end());
        for (const std::string& n : names)
            args.push_back(ArjArg(staged + n));
    } else {
        args.push_back(ArjArg(staged) + "*");
    }
    if (!RunArj(rep, s.dir, args, "write", archive, 0))
        return arc::kFailed;
    return PutInPlace(rep, fresh, archive, existed ? &before : nullptr);
}

} // namespace

int ArjAdd(Reporter& rep, const std::string& archive, const std::vector<std::string>& patterns)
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

int ArjDelete(Reporter& rep, const std::string& archive, const std::vector<std::string>& patterns)
{
    if (!plat::FileExists(archive)) {
        rep.Say("cannot open %s: %s", archive.c_str(), std::strerror(ENOENT));
        return arc::kFailed;
    }
    return Rebuild(rep, archive, {}, [&patterns](const std::string& member) {
        return !arc::MatchesAny(patterns, member);
    });
}

} // namespace arc
