#include "app/packet_run.hpp"

#include "app/options.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include "edit/area_merge.hpp"
#include "edit/bulletin_removal.hpp"
#include "edit/duplicate_removal.hpp"
#include "packet/archiver.hpp"
#include "packet/area_directory.hpp"
#include "packet/message_files.hpp"
#include "packet/work_dirs.hpp"
#include "platform/platform.hpp"
#include "report/header_report.hpp"
#include "report/message_scan.hpp"
#include "tagline/tag_dedup.hpp"

namespace pkt {

namespace {

void WaitMessage(const char* dir)
{
    (void)std::fprintf(stderr, "pktsift: %s is in use by another run; waiting\n", dir);
    (void)std::fflush(stderr);
}

// The unpackers' status for "done, but unsafe members were left out".
constexpr int kMembersSkipped = 1;

// One line for an archiver that ran and failed; its own lines, if any, say
// why.
void ReportFailure(Context& ctx, const std::string& program, int exit)
{
    if (exit < 0)
        ctx.io.con.Print(stderr, "pktsift: %s was ended by a signal\n", program.c_str());
    else
        ctx.io.con.Print(stderr, "pktsift: %s ended with exit status %d\n", program.c_str(), exit);
    ctx.Fail(kExitArchiver);
}

// Starts an archiver that the run depends on; a start failure prints the
// system's text twice, waits for a key and lets the run go on. Returns false
// when the archiver ran and failed (other than by leaving members out).
bool RunNeededArchiver(Context& ctx, const std::string& program, const std::vector<std::string>& args)
{
    std::string err;
    int exit = 0;
    switch (RunArchiver(ctx, program, args, err, &exit)) {
    case ArchiverResult::kDone:
        break;
    case ArchiverResult::kFailed:
        ReportFailure(ctx, program, exit);
        return exit == kMembersSkipped;
    case ArchiverResult::kNotStarted:
        ctx.io.con.Print(stderr, "%s: %s\n", err.c_str(), err.c_str());
        ctx.io.con.FlushAll(ctx.io.fout);
        plat::WaitKey();
        ctx.Fail(kExitArchiver);
        break;
    }
    return true;
}

// A removal that fails or cannot be started leaves the member in the
// archive: the run says so and ends with the archivers' status.
void RunRemoval(Context& ctx, const std::string& program, const std::vector<std::string>& args)
{
    std::string err;
    int exit = 0;
    switch (RunArchiver(ctx, program, args, err, &exit)) {
    case ArchiverResult::kDone:
        break;
    case ArchiverResult::kFailed:
        ReportFailure(ctx, program, exit);
        break;
    case ArchiverResult::kNotStarted:
        ctx.io.con.Print(stderr, "pktsift: %s could not be started: %s\n", program.c_str(), err.c_str());
        ctx.Fail(kExitArchiver);
        break;
    }
}

// False when the unpacker ran and failed: the work directory may then hold
// only some of the archive's members.
bool Unpack(Context& ctx)
{
    Settings& s = ctx.set;
    plat::Console& con = ctx.io.con;
    if (s.ARJ) {
        con.Print(stdout, "%s %s %s %s %s %s %s\n", s.UNARJPATH.c_str(), "e", "-e", "-y", s.InfPath.c_str(),
                  "*.*", s.WorkPath.c_str());
        return RunNeededArchiver(ctx, s.UNARJPATH, {"e", "-e", "-y", s.InfPath, "*.*", s.WorkPath});
    }
    con.Print(stdout, "%s %s %s %s %s\n", s.UNZIPPATH.c_str(), "-o", s.InfPath.c_str(), "*.*",
              s.WorkPath.c_str());
    return RunNeededArchiver(ctx, s.UNZIPPATH, {"-o", s.InfPath, "*.*", s.WorkPath});
}

// True when the packer ran and succeeded.
bool Repack(Context& ctx)
{
    Settings& s = ctx.set;
    Packet& pk = ctx.pk;
    plat::Console& con = ctx.io.con;
    pk.Path = pk.Drive + pk.Dir + "*" + ".*";
    bool packed = false;
    if (s.ARJ) {
        con.Print(stdout, "%s %s %s %s %s %s\n", s.ARJPATH.c_str(), "a", "-e", "-y", s.InfPath.c_str(),
                  pk.Path.c_str());
        packed = RunNeededArchiver(ctx, s.ARJPATH, {"a", "-e", "-y", s.InfPath, pk.Path});
    } else {
        con.Print(stdout, "%s %s %s %s\n", s.ZIPPATH.c_str(), "-a", s.InfPath.c_str(), pk.Path.c_str());
        packed = RunNeededArchiver(ctx, s.ZIPPATH, {"-a", s.InfPath, pk.Path});
    }
    if (!s.DelMsg || plat::Interrupted() != 0)
        return packed;
    for (const std::string& name : pk.MsgFile) {
        if (name.empty())
            continue;
        if (s.ARJ) {
            con.Print(stdout, "%s %s %s %s %s", s.ARJPATH.c_str(), "d", "-y", s.InfPath.c_str(), name.c_str());
            RunRemoval(ctx, s.ARJPATH, {"d", "-y", s.InfPath, name});
        } else {
            con.Print(stdout, "%s %s %s %s\n", s.ZIPPATH.c_str(), "-d", s.InfPath.c_str(), name.c_str());
            RunRemoval(ctx, s.ZIPPATH, {"-d", s.InfPath, name});
        }
    }
    // On a packet named NEWFILES the pattern would take the packet's own
    // files out of the archive.
    if (plat::WildcardMatch("NEWFILES.*", pk.Name + INFEXT)) {
        con.Print(stderr, "pktsift: NEWFILES.* names this packet's own files; they are kept in the archive\n");
        return packed;
    }
    if (s.ARJ) {
        con.Print(stdout, "%s %s %s %s %s\n", s.ARJPATH.c_str(), "d", "-y", s.InfPath.c_str(), "NEWFILES.*");
        RunRemoval(ctx, s.ARJPATH, {"d", "-y", s.InfPath, "NEWFILES.*"});
    } else {
        con.Print(stdout, "%s %s %s %s", s.ZIPPATH.c_str(), "-d", s.InfPath.c_str(), "NEWFILES.*");
        RunRemoval(ctx, s.ZIPPATH, {"-d", s.InfPath, "NEWFILES.*"});
    }
    return packed;
}

// Real offline readers refuse a packet whose .XTI holds fewer records than
// the .FTI; a missing record means two zero bytes, so zeros fill it up. A
// failed write shows when the files are flushed.
void FillStatusFile(Packet& pk)
{
    HeaderFile fti(pk.ffti.get());
    StatusFile xti(pk.fxti.get());
    (void)xti.FillUp(fti.Count());
}

// True when every write to the files that the job changes reached the file.
bool FilesWritten(Packet& pk, std::string& why)
{
    bool ok = true;
    for (std::FILE* f : {pk.ffti.get(), pk.fxti.get()})
        if (f != nullptr && (std::fflush(f) != 0 || std::ferror(f))) {
            if (ok)
                why = plat::LastErrorText();
            ok = false;
        }
    return ok;
}

enum class Stage { kDone, kFailed };

Stage PacketFiles(Context& ctx)
{
    Settings& s = ctx.set;
    Packet& pk = ctx.pk;
    plat::Console& con = ctx.io.con;

    pk.Path = s.WorkPath + "*" + INFEXT;
    std::vector<std::string> found = plat::FindFiles(pk.Path);
    auto fail = [&ctx](const char* word) {
        ctx.io.con.Print(stderr, "%s", word);
        ctx.Fail(kExitPacketFile);
        return Stage::kFailed;
    };
    if (found.empty())
        return fail("NOINF");
    plat::PathParts pattern = plat::SplitPath(pk.Path);
    plat::PathParts file = plat::SplitPath(found.front());
    pk.Drive.clear();
    pk.Dir = pattern.dir;
    pk.Name = file.name;
    pk.Path = pk.Base() + INFEXT;

    if (!s.LIST)
        con.Print(stderr, "FILE: %-30s SIZE: %d\n", pk.Path.c_str(), static_cast<int>(s.SIZE));

    pk.finf.reset(plat::OpenFile(pk.Path, "r+b"));
    if (!pk.finf)
        return fail("NOINF");
    (void)ReadRecordPartial(pk.finf.get(), pk.InfHead);
    pk.UserName = std::string(FieldView(pk.InfHead.loginname));

    if (s.LIST && !s.FINDSTR)
        (void)ListInfHead(ctx);

    std::uint16_t hl = pk.InfHead.inf_header_len.get();
    std::uint16_t al = pk.InfHead.inf_areainfo_len.get();
    pk.InfHead_slen = hl >= kInfHeaderSize ? hl : kInfHeaderSize;
    pk.inf_area_slen = al >= kInfAreaSize ? al : kInfAreaSize;

    if (s.DelMsg)
        (void)DelMsgFile(ctx);

    LoadAreaRecords(ctx);
    pk.finf.reset();

    pk.Path = pk.Base() + MIXEXT;
    pk.fmix.reset(plat::OpenFile(pk.Path, "rb"));
    if (!pk.fmix)
        return fail("NOMIX");
    LoadAreaIndex(ctx);
    pk.fmix.reset();

    pk.ffti.reset(plat::OpenFile(pk.Base() + FTIEXT, "r+b"));
    pk.fdat.reset(plat::OpenFile(pk.Base() + DATEXT, "rb"));
    pk.fxti.reset(plat::OpenFile(pk.Base() + XTIEXT, "r+b"));
    if (!pk.ffti)
        return fail("NOFTI");
    if (!pk.fdat)
        return fail("NODAT");
    if (!pk.fxti) {
        pk.fxti.reset(plat::OpenFile(pk.Base() + XTIEXT, "w+b"));
        if (!pk.fxti)
            return fail("NOXTI");
    }
    return Stage::kDone;
}

void RunJob(Context& ctx)
{
    ctx.pk.record_num = 0;
    ctx.pk.ListNum = 0;
    if (ctx.set.DelSame)
        (void)DelSameMails(ctx);
    else if (!ctx.set.merge.req[0].area.empty())
        (void)MergeAreaFile(ctx);
    else
        MessageScan(ctx);
}

// The final clean-up: the work directory's files, only when the directory
// is the run's own.
void CleanUp(Context& ctx)
{
    if (ctx.set.Delete)
        EmptyOwnWorkDir(ctx.set.WorkPath, ctx.set.InfPath, FilesToKeep(ctx));
}

// The archive as the archivers will find it: the name as typed, or with the
// extension they add to a name that has none and names no file.
std::string ArchiveOnDisk(const Settings& s)
{
    if (plat::FileExists(s.InfPath) || !plat::SplitPath(s.InfPath).ext.empty())
        return s.InfPath;
    return s.InfPath + (s.ARJ ? ".ARJ" : ".ZIP");
}

// Takes the locks of the work directory, the merge directory and the
// tag-line file's directory in one order for every run (by device and
// inode), so that two runs can never each hold one and wait for the other.
std::vector<plat::DirLock> LockDirectories(Context& ctx)
{
    std::vector<std::pair<plat::FileId, std::string>> dirs;
    auto want = [&dirs](const std::string& dir) {
        plat::FileId id;
        if (!plat::GetFileId(dir, id))
            return;
        for (const auto& d : dirs)
            if (d.first == id)
                return;
        dirs.emplace_back(id, dir);
    };
    want(ctx.set.WorkPath);
    want(ctx.set.MergePath);
    if (ctx.set.Tagline && ctx.io.ftag) {
        const std::string dir = plat::SplitPath(plat::HostPath(ctx.io.ftagName)).dir;
        want(dir.empty() ? std::string("./") : dir);
    }
    std::sort(dirs.begin(), dirs.end());
    std::vector<plat::DirLock> locks(dirs.size());
    for (std::size_t i = 0; i < dirs.size() && plat::Interrupted() == 0; ++i)
        (void)locks[i].Acquire(dirs[i].second, WaitMessage);
    return locks;
}

// Closes the tag-line file; a harvest that could not be written whole is
// reported.
void CloseTagFile(Context& ctx)
{
    std::FILE* f = ctx.io.ftag.release();
    errno = 0;
    const bool flushed = std::fflush(f) == 0 && std::ferror(f) == 0;
    const std::string why = plat::LastErrorText();
    const bool closed = std::fclose(f) == 0;
    if (flushed && closed)
        return;
    ctx.io.con.Print(stderr, "pktsift: %s: %s; tag lines of this run may be missing\n", ctx.io.ftagName.c_str(),
                     flushed ? plat::LastErrorText().c_str() : why.c_str());
    ctx.Fail(kExitWrite);
}

// A listing that did not reach its reader whole is a failure, unless the
// reader went away (a pipe closed by head or less), which only ends it.
void ReportOutputErrors(Context& ctx)
{
    plat::Console& con = ctx.io.con;
    struct Out {
        std::FILE* f;
        std::string name;
    };
    for (const Out& o : {Out{stdout, "standard output"}, Out{ctx.io.listing.get(), ctx.io.listingName}}) {
        if (o.f == nullptr)
            continue;
        const int err = con.Flush(o.f);
        if (err == 0 || err == EPIPE)
            continue;
        con.Print(stderr, "pktsift: %s: %s\n", o.name.c_str(), std::strerror(err));
        ctx.Fail(kExitWrite);
    }
}

// The end of every run: the output checked, the exit status of an
// interrupted run set.
int Finish(Context& ctx, bool packed)
{
    ReportOutputErrors(ctx);
    if (const int sig = plat::Interrupted()) {
        if (packed)
            ctx.io.con.Print(stderr, "pktsift: stopped by %s\n", strsignal(sig));
        else
            ctx.io.con.Print(stderr, "pktsift: stopped by %s; %s was left as it was\n", strsignal(sig),
                             ctx.set.InfPath.c_str());
        ctx.status = 128 + sig;
    }
    ctx.io.con.FlushAll(ctx.io.fout);
    return ctx.status;
}

} // namespace

int RunProgram(Context& ctx, const std::vector<std::string>& args)
{
    Settings& s = ctx.set;
    Packet& pk = ctx.pk;

    // An error word ends the pass; the clean-up still runs, but only on a
    // work directory that is the run's own.
    if (OptionPass(ctx, args) == PassResult::kStop || plat::Interrupted() != 0) {
        CleanUp(ctx);
        return Finish(ctx, false);
    }

    // Replacing an archive the user write-protected would undo the
    // protection: the packer only needs a writable folder.
    if (plat::IsWriteProtected(ArchiveOnDisk(s))) {
        ctx.io.con.Print(stderr, "pktsift: %s: the archive is read-only; nothing changed\n", s.InfPath.c_str());
        ctx.Fail(kExitWrite);
        return Finish(ctx, false);
    }

    pk.Path = s.InfPath;
    PrepareWorkDir(s.WorkPath);
    PrepareWorkDir(s.MergePath);
    // Two runs in one directory must not mix their work files.
    const std::vector<plat::DirLock> locks = LockDirectories(ctx);
    if (plat::Interrupted() != 0)
        return Finish(ctx, false);

    // Runs that share a tag-line file take turns on its directory, and
    // reopen the file: another run may have replaced it while this one
    // waited, and lines added to the replaced file would be lost.
    if (s.Tagline && ctx.io.ftag) {
        bool notRegular = false;
        if (plat::FilePtr again{plat::OpenRegularForAppend(ctx.io.ftagName, notRegular)}) {
            (void)std::fseek(again.get(), 0, SEEK_END);
            ctx.io.ftag = std::move(again);
        }
    }

    // Files left by a run that was killed or ran with /NDEL would be taken
    // for this packet (another .INF sorts first) and packed into its archive,
    // so the directories start empty under the rule of the final clean-up.
    CleanUp(ctx);
    if (s.Delete && MergeRequested(s))
        EmptyOwnWorkDir(s.MergePath, s.InfPath, FilesToKeep(ctx));

    const bool unpacked = plat::Interrupted() == 0 && Unpack(ctx);

    plat::FileTime ft;
    const bool Time = plat::GetFileTime(pk.Path, ft);

    // After a failed unpack a member may be missing (a damaged .XTI would
    // come back as a new, empty one): the packet files are still looked for
    // and reported, but the packet is not worked on, so that packing back
    // cannot replace what the archive holds.
    bool packed = false;
    const bool found = plat::Interrupted() == 0 && PacketFiles(ctx) == Stage::kDone;
    if (found && unpacked) {
        RunJob(ctx);
        FillStatusFile(pk);
        std::string why;
        const bool written = FilesWritten(pk, why);
        pk.ffti.reset();
        pk.fdat.reset();
        pk.fxti.reset();
        if (s.Tagline && ctx.io.ftag)
            CloseTagFile(ctx);
        if (s.Tagline && plat::Interrupted() == 0)
            DedupTagFile(ctx);
        if (s.PAUSE && plat::Interrupted() == 0) {
            ctx.io.con.FlushAll(ctx.io.fout);
            plat::WaitKey();
        }
        // Packing files that could not be written whole would replace the
        // user's packet with a damaged one; the archive stays as it was.
        if (plat::Interrupted() != 0) {
            // The archive stays as it was; the clean-up below still runs.
        } else if (written) {
            packed = Repack(ctx);
            if (Time)
                (void)plat::SetFileTime(s.InfPath, ft);
        } else {
            ctx.io.con.Print(stderr, "pktsift: the packet files could not be written (%s); %s was left as it was\n",
                             why.c_str(), s.InfPath.c_str());
            ctx.Fail(kExitWrite);
        }
    } else {
        if (found)
            ctx.io.con.Print(stderr, "pktsift: %s could not be unpacked whole; it was left as it was\n",
                             s.InfPath.c_str());
        pk.finf.reset();
        pk.fmix.reset();
        pk.ffti.reset();
        pk.fdat.reset();
        pk.fxti.reset();
    }
    CleanUp(ctx);
    if (s.Delete && MergeRequested(s) && plat::Interrupted() != 0)
        EmptyOwnWorkDir(s.MergePath, s.InfPath, FilesToKeep(ctx));
    return Finish(ctx, packed);
}

} // namespace pkt
