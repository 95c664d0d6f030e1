#include "app/packet_run.hpp"

#include "app/options.hpp"
#include "app/repack.hpp"
#include "app/run_stages.hpp"
#include "app/unix_options.hpp"
#include "app/unix_run.hpp"
#include "packet/work_dirs.hpp"
#include "platform/platform.hpp"
#include "report/dos_sink.hpp"
#include "tagline/tag_file.hpp"

namespace pkt {

namespace {

// Whether the final clean-up removes the work directory's files: only when
// the directory is the run's own.
bool WorkFilesGo(const Context& ctx)
{
    return ctx.set.Delete && ctx.work.MayEmpty(FilesToKeep(ctx));
}

void CleanUp(Context& ctx)
{
    if (WorkFilesGo(ctx))
        ctx.work.Empty(FilesToKeep(ctx));
}

// The clean-up after an error word, before the run prepared its work
// directory: it is emptied only when it is the run's own by every rule.
void CleanUpAfterStop(Context& ctx)
{
    const Settings& s = ctx.set;
    if (!s.Delete || s.WorkPath.empty() || !plat::IsDirectory(s.WorkPath) ||
        !WorkDirIsSafe(s.WorkPath, s.InfPath) || !IsMarkedWorkDir(s.WorkPath) ||
        !WorkDirRefusal(s.WorkPath, FilesToKeep(ctx)).empty())
        return;
    std::string path = s.WorkPath, why;
    RunLocks locks;
    LockRun(ctx, {s.WorkPath}, false, locks);
    if (ctx.work.Prepare(path, why) && !ctx.work.Foreign())
        CleanUp(ctx);
}

// The DOS command line: the run as it always was, in the shared work
// directories swork and mwork.
int RunDos(Context& ctx, const std::vector<std::string>& args)
{
    DosSink sink;
    ctx.sink = &sink;
    // Declared before the run's first exit: its closes overlap the clean-up.
    Repacker repack(ctx);
    Settings& s = ctx.set;
    Packet& pk = ctx.pk;

    // An error word ends the pass; the clean-up still runs, but only on a
    // work directory that is the run's own.
    if (OptionPass(ctx, args) == PassResult::kStop || plat::Interrupted() != 0) {
        CleanUpAfterStop(ctx);
        return FinishRun(ctx, false);
    }

    // Replacing an archive the user write-protected would undo the
    // protection: the packer only needs a writable folder.
    if (plat::IsWriteProtected(ArchiveOnDisk(s))) {
        ctx.io.con.Print(stderr, "pktsift: %s: the archive is read-only; nothing changed\n",
                         s.InfPath.c_str());
        ctx.Fail(kExitWrite);
        return FinishRun(ctx, false);
    }
    if (!RefuseHardLinks(ctx))
        return FinishRun(ctx, false);

    pk.Path = s.InfPath;
    // The directories are made or opened and checked once more, and held
    // open from here on. A file that another run put into an unmarked one
    // after the options were read (its tag-line file) makes it another's: it
    // would be packed into this archive, or its lines unpacked over. The
    // messages name them as the command line did.
    const std::string workNamed = s.WorkPath, mergeNamed = s.MergePath;
    {
        std::string why;
        if (!ctx.work.Prepare(s.WorkPath, why)) {
            RefuseWorkDir(ctx, workNamed, why);
            return FinishRun(ctx, false);
        }
        if (!ctx.merge.Prepare(s.MergePath, why) && MergeRequested(s)) {
            RefuseWorkDir(ctx, mergeNamed, why);
            return FinishRun(ctx, false);
        }
    }
    // Two runs in one directory must not mix their work files; runs that
    // share a tag-line file take turns on its directory.
    std::vector<std::string> dirs = {s.WorkPath, s.MergePath};
    // Merge targets live in the current directory; a run of the Unix face
    // that merges takes its turn there too.
    if (MergeRequested(s))
        dirs.emplace_back("./");
    if (s.Tagline && ctx.io.ftag) {
        const std::string dir = plat::SplitPath(plat::HostPath(ctx.io.ftagName)).dir;
        dirs.push_back(dir.empty() ? std::string("./") : dir);
    }
    // Every DOS job repacks the packet (/LIST clears the tags), so runs on
    // one packet take turns on it too.
    RunLocks locks;
    LockRun(ctx, dirs, true, locks);
    if (plat::Interrupted() != 0)
        return FinishRun(ctx, false);

    // With its turn the run sees the files the others left: a file that no
    // run put there is the user's, and the directory is not used.
    for (const auto& [dir, used] :
         {std::pair{&ctx.work, true}, std::pair{&ctx.merge, MergeRequested(s)}})
        if (used && dir->Foreign()) {
            RefuseWorkDir(ctx, dir == &ctx.work ? workNamed : mergeNamed,
                          "holds files that pktsift did not put there");
            return FinishRun(ctx, false);
        }

    // The harvest goes into a copy of the tag-line file made now, after
    // another run may have replaced the file while this one waited.
    if (s.Tagline && ctx.io.ftag)
        BeginTagFile(ctx);

    // Files left by a run that was killed or ran with /NDEL would be taken
    // for this packet (another .INF sorts first) and packed into its archive,
    // so the directories start empty under the rule of the final clean-up.
    CleanUp(ctx);
    if (s.Delete && MergeRequested(s))
        ctx.merge.Empty(FilesToKeep(ctx));

    // A missing or unreadable archive holds no packet: the run goes on as the
    // DOS program's did (the unpacker's line, then NOINF), but ends with the
    // status of a missing packet file, not of a failed archiver.
    std::string unreadable;
    if (plat::ProbeArchive(ArchiveOnDisk(s), unreadable) == plat::ArchiveKind::kUnreadable)
        ctx.Fail(kExitPacketFile);

    // An unpacker that could not be started leaves the run going on, as the
    // DOS program did: the packet files are then not found.
    const bool unpacked = plat::Interrupted() == 0 && Unpack(ctx) != UnpackResult::kFailed;

    plat::FileTime ft;
    const bool Time = plat::GetFileTime(pk.Path, ft);

    // After a failed unpack a member may be missing (a damaged .XTI would
    // come back as a new, empty one): the packet files are still looked for
    // and reported, but the packet is not worked on, so that packing back
    // cannot replace what the archive holds.
    bool packed = false;
    const bool found = plat::Interrupted() == 0 && PacketFiles(ctx);
    if (found && unpacked) {
        std::string why;
        const bool written = RunJobAndClose(ctx, why, repack);
        if (s.PAUSE && plat::Interrupted() == 0) {
            ctx.io.con.FlushAll(ctx.io.fout);
            plat::WaitKey();
        }
        // Packing files that could not be written whole would replace the
        // user's packet with a damaged one; the archive stays as it was.
        if (ctx.Stopped()) {
            // The archive stays as it was; the clean-up below still runs.
            // (A move's target already replaced: its source follows.)
        } else if (written) {
            packed = repack.Repack(WorkFilesGo(ctx));
            // Not on a packet another program put there meanwhile.
            if (Time && packed)
                (void)plat::SetFileTime(s.InfPath, ft);
        } else {
            ctx.io.con.Print(
                stderr,
                "pktsift: the packet files could not be written (%s); %s was left as it was\n",
                why.c_str(), s.InfPath.c_str());
            ctx.Fail(kExitWrite);
        }
    } else {
        if (found)
            ctx.io.con.Print(stderr,
                             "pktsift: %s could not be unpacked whole; it was left as it was\n",
                             s.InfPath.c_str());
        ClosePacketFiles(pk);
    }
    // A target's pack still running (an interrupt came after the job) ends
    // before the merge directory is emptied.
    repack.FinishMerge();
    CleanUp(ctx);
    if (s.Delete && MergeRequested(s) && plat::Interrupted() != 0)
        ctx.merge.Empty(FilesToKeep(ctx));
    return FinishRun(ctx, packed);
}

} // namespace

ProgramName NameOfProgram(const char* argv0)
{
    const std::string path = argv0 != nullptr ? argv0 : "";
    const std::size_t slash = path.rfind('/');
    return path.substr(slash == std::string::npos ? 0 : slash + 1) == "PKTSIFT"
               ? ProgramName::kDos
               : ProgramName::kUnix;
}

int RunProgram(Context& ctx, const std::vector<std::string>& args, ProgramName name)
{
    if (name == ProgramName::kDos || !IsUnixCommandLine(args))
        return RunDos(ctx, args);
    return RunUnix(ctx, args);
}

} // namespace pkt
