#include "app/run_stages.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <functional>

#include "edit/area_merge.hpp"
#include "edit/bulletin_removal.hpp"
#include "edit/duplicate_removal.hpp"
#include "packet/archiver.hpp"
#include "packet/area_directory.hpp"
#include "packet/message_files.hpp"
#include "packet/sink.hpp"
#include "platform/fileio.hpp"
#include "platform/platform.hpp"
#include "report/message_scan.hpp"
#include "tagline/tag_dedup.hpp"
#include "tagline/tag_file.hpp"

namespace pkt {

namespace {

void WaitMessage(const char* dir)
{
    (void)std::fprintf(stderr, "pktsift: %s is in use by another run; waiting\n", dir);
    (void)std::fflush(stderr);
}

// The unpackers' status for "done, but unsafe members were left out".
constexpr int kMembersSkipped = 1;

// An archiver's command line as the DOS face echoes it, in that face's
// fixed formats, handed to the sink.
void Echo(Context& ctx, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
void Echo(Context& ctx, const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    const std::string line = plat::FormatV(fmt, ap);
    va_end(ap);
    ctx.Out().Command(ctx, line);
}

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

// How an archiver's run counts: a failure or a start failure sets the
// archivers' exit status, and a failure is reported here. A run that left
// only unsafe members out counts as done.
UnpackResult ArchiverStepEnded(Context& ctx, const std::string& program, ArchiverResult r, int exit)
{
    switch (r) {
    case ArchiverResult::kDone:
        return UnpackResult::kDone;
    case ArchiverResult::kFailed:
        ReportFailure(ctx, program, exit);
        return exit == kMembersSkipped ? UnpackResult::kDone : UnpackResult::kFailed;
    case ArchiverResult::kNotStarted:
        break;
    }
    ctx.Fail(kExitArchiver);
    return UnpackResult::kNotStarted;
}

UnpackResult RunArchiverStep(Context& ctx, const std::string& program,
                             const std::vector<std::string>& args, std::string& err)
{
    int exit = 0;
    const ArchiverResult r = RunArchiver(ctx, program, args, err, &exit);
    return ArchiverStepEnded(ctx, program, r, exit);
}

// An archiver that the run depends on: a start failure is reported (with a
// key wait in the DOS face).
UnpackResult RunNeededArchiver(Context& ctx, const std::string& program,
                               const std::vector<std::string>& args)
{
    std::string err;
    const UnpackResult r = RunArchiverStep(ctx, program, args, err);
    if (r == UnpackResult::kNotStarted)
        ctx.Out().CannotStart(ctx, program, err, true);
    return r;
}

// A removal that fails or cannot be started leaves the member in the
// archive: the run says so and ends with the archivers' status.
void RunRemoval(Context& ctx, const std::string& program, const std::vector<std::string>& args)
{
    std::string err;
    if (RunArchiverStep(ctx, program, args, err) == UnpackResult::kNotStarted)
        ctx.io.con.Print(stderr, "pktsift: %s could not be started: %s\n", program.c_str(),
                         err.c_str());
}

bool Fault(Context& ctx, PacketFileFault fault)
{
    ctx.Out().PacketFileMissing(ctx, fault);
    ctx.Fail(kExitPacketFile);
    return false;
}

} // namespace

UnpackResult Unpack(Context& ctx)
{
    Settings& s = ctx.set;
    if (s.ARJ) {
        Echo(ctx, "%s %s %s %s %s %s %s\n", s.UNARJPATH.c_str(), "e", "-e", "-y", s.InfPath.c_str(),
             "*.*", s.WorkPath.c_str());
        return RunNeededArchiver(ctx, s.UNARJPATH, {"e", "-e", "-y", s.InfPath, "*.*", s.WorkPath});
    }
    Echo(ctx, "%s %s %s %s %s\n", s.UNZIPPATH.c_str(), "-o", s.InfPath.c_str(), "*.*",
         s.WorkPath.c_str());
    return RunNeededArchiver(ctx, s.UNZIPPATH, {"-o", s.InfPath, "*.*", s.WorkPath});
}

namespace {

// The pack of the packet's files; `ended` runs as soon as the packer has
// ended. A merge target's pack still running comes first in what the run
// shows: this one starts beside it with its lines held, which come out
// after the target's, as they would have after a pack the run waited for.
bool PackPacket(Context& ctx, const std::string& program, const std::vector<std::string>& args,
                const std::string& echo, const std::function<void()>& ended)
{
    plat::StartedProgram packer;
    std::string err;
    if (ctx.targetPack && StartArchiver(ctx, program, args, err, packer, true)) {
        int exit = 0;
        const ArchiverResult r = WaitArchiver(packer, &exit, &ctx.targetPack->packer);
        ended();
        FinishMerge(ctx);
        ctx.Out().Command(ctx, echo);
        ctx.io.con.FlushAll(ctx.io.fout);
        packer.WriteHeldOutput();
        return ArchiverStepEnded(ctx, program, r, exit) == UnpackResult::kDone;
    }
    // Not started beside it: the target's pack ends first, and this one
    // starts (or fails to) as it always did.
    FinishMerge(ctx);
    ctx.Out().Command(ctx, echo);
    const bool packed = RunNeededArchiver(ctx, program, args) == UnpackResult::kDone;
    ended();
    return packed;
}

bool PackBack(Context& ctx, const std::function<void()>& packerEnded)
{
    Settings& s = ctx.set;
    Packet& pk = ctx.pk;
    pk.Path = pk.Drive + pk.Dir + "*" + ".*";
    bool packed = false;
    if (s.ARJ) {
        packed = PackPacket(ctx, s.ARJPATH, {"a", "-e", "-y", s.InfPath, pk.Path},
                            plat::Format("%s %s %s %s %s %s\n", s.ARJPATH.c_str(), "a", "-e", "-y",
                                         s.InfPath.c_str(), pk.Path.c_str()),
                            packerEnded);
    } else {
        packed = PackPacket(ctx, s.ZIPPATH, {"-a", s.InfPath, pk.Path},
                            plat::Format("%s %s %s %s\n", s.ZIPPATH.c_str(), "-a",
                                         s.InfPath.c_str(), pk.Path.c_str()),
                            packerEnded);
    }
    if (!s.DelMsg || plat::Interrupted() != 0)
        return packed;
    for (const std::string& name : pk.MsgFile) {
        if (name.empty())
            continue;
        if (s.ARJ) {
            Echo(ctx, "%s %s %s %s %s", s.ARJPATH.c_str(), "d", "-y", s.InfPath.c_str(),
                 name.c_str());
            RunRemoval(ctx, s.ARJPATH, {"d", "-y", s.InfPath, name});
        } else {
            Echo(ctx, "%s %s %s %s\n", s.ZIPPATH.c_str(), "-d", s.InfPath.c_str(), name.c_str());
            RunRemoval(ctx, s.ZIPPATH, {"-d", s.InfPath, name});
        }
    }
    // On a packet named NEWFILES the pattern would take the packet's own
    // files out of the archive.
    if (plat::WildcardMatch("NEWFILES.*", pk.Name + INFEXT)) {
        ctx.io.con.Print(
            stderr,
            "pktsift: NEWFILES.* names this packet's own files; they are kept in the archive\n");
        return packed;
    }
    if (s.ARJ) {
        Echo(ctx, "%s %s %s %s %s\n", s.ARJPATH.c_str(), "d", "-y", s.InfPath.c_str(),
             "NEWFILES.*");
        RunRemoval(ctx, s.ARJPATH, {"d", "-y", s.InfPath, "NEWFILES.*"});
    } else {
        Echo(ctx, "%s %s %s %s", s.ZIPPATH.c_str(), "-d", s.InfPath.c_str(), "NEWFILES.*");
        RunRemoval(ctx, s.ZIPPATH, {"-d", s.InfPath, "NEWFILES.*"});
    }
    return packed;
}

} // namespace

bool Repack(Context& ctx, bool workFilesGo)
{
    // No job writes the .DAT, so its member is the file as unpacked. A file
    // missing from the work directory leaves its member as it is stored
    // (the packers only add and update), so the packer need not read all of
    // it again to find it unchanged.
    plat::Fd texts;
    if (workFilesGo) {
        const std::string path = plat::ResolvePath(ctx.pk.Base() + DATEXT);
        texts = plat::OpenNoFollowFd(path);
        if (texts && !plat::RemoveFile(path))
            texts.Reset();
    }
    // The archive as it was is held open while the archiver replaces it:
    // the old file's blocks are then freed when this descriptor closes, on
    // another thread while the work files are removed, rather than in the
    // archiver before it ends (on a volume that discards freed blocks that
    // takes about as long as writing them). The texts' file is freed then
    // too, not while the archiver works.
    plat::Fd before = plat::OpenReadFd(ctx.set.InfPath);
    return PackBack(ctx, [&] {
        ctx.releasing.Start(std::move(before));
        ctx.releasingTexts.Start(std::move(texts));
    });
}

void FillStatusFile(Packet& pk)
{
    HeaderFile fti(pk.ffti.get());
    StatusFile xti(pk.fxti.get());
    // A failed write shows when the files are flushed.
    (void)xti.FillUp(fti.Count());
}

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

void ClosePacketFiles(Packet& pk)
{
    pk.finf.reset();
    pk.fmix.reset();
    pk.ffti.reset();
    pk.fdat.reset();
    pk.fxti.reset();
}

bool PacketFiles(Context& ctx)
{
    Settings& s = ctx.set;
    Packet& pk = ctx.pk;

    pk.Path = s.WorkPath + "*" + INFEXT;
    std::vector<std::string> found = plat::FindFiles(pk.Path);
    if (found.empty())
        return Fault(ctx, PacketFileFault::kNoInf);
    plat::PathParts pattern = plat::SplitPath(pk.Path);
    plat::PathParts file = plat::SplitPath(found.front());
    pk.Drive.clear();
    pk.Dir = pattern.dir;
    pk.Name = file.name;
    pk.Path = pk.Base() + INFEXT;

    if (!s.LIST)
        ctx.Out().StartLine(ctx);

    pk.finf.reset(plat::OpenFile(pk.Path, "r+b"));
    if (!pk.finf)
        return Fault(ctx, PacketFileFault::kInfOpen);
    (void)ReadRecordPartial(pk.finf.get(), pk.InfHead);
    pk.UserName = std::string(FieldView(pk.InfHead.loginname));
    pk.AliasName = std::string(FieldView(pk.InfHead.aliasname));
    ctx.Out().HeaderRead(ctx);

    // The report prints pk.Path, which names the .INF file at this point.
    if (s.LIST && !s.FINDSTR)
        ctx.Out().HeaderReport(ctx);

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
        return Fault(ctx, PacketFileFault::kNoMix);
    LoadAreaIndex(ctx);
    pk.fmix.reset();
    ctx.Out().AreasLoaded(ctx);

    pk.ffti.reset(plat::OpenFile(pk.Base() + FTIEXT, "r+b"));
    pk.fdat.reset(plat::OpenFile(pk.Base() + DATEXT, "rb"));
    pk.fxti.reset(plat::OpenFile(pk.Base() + XTIEXT, "r+b"));
    if (!pk.ffti)
        return Fault(ctx, PacketFileFault::kNoFti);
    if (!pk.fdat)
        return Fault(ctx, PacketFileFault::kNoDat);
    // The texts' owner reads .DAT in large windows of its own, and a text
    // out of order as it is: a stdio buffer would only copy them once more.
    (void)std::setvbuf(pk.fdat.get(), nullptr, _IONBF, 0);
    if (!pk.fxti) {
        pk.fxti.reset(plat::OpenFile(pk.Base() + XTIEXT, "w+b"));
        if (!pk.fxti)
            return Fault(ctx, PacketFileFault::kNoXti);
    }
    return true;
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

bool RunJobAndClose(Context& ctx, std::string& why)
{
    RunJob(ctx);
    FillStatusFile(ctx.pk);
    const bool written = FilesWritten(ctx.pk, why);
    ClosePacketFiles(ctx.pk);
    if (ctx.set.Tagline && ctx.io.ftag)
        CloseTagFile(ctx);
    if (ctx.set.Tagline)
        DedupTagFile(ctx);
    return written;
}

std::string ArchiveOnDisk(const Settings& s)
{
    if (plat::FileExists(s.InfPath) || !plat::SplitPath(s.InfPath).ext.empty())
        return s.InfPath;
    return s.InfPath + (s.ARJ ? ".ARJ" : ".ZIP");
}

std::vector<plat::DirLock> LockDirectories(const std::vector<std::string>& wanted)
{
    std::vector<std::pair<plat::FileId, std::string>> dirs;
    for (const std::string& dir : wanted) {
        plat::FileId id;
        if (dir.empty() || !plat::GetFileId(dir, id))
            continue;
        const bool again =
            std::any_of(dirs.begin(), dirs.end(), [&](const auto& d) { return d.first == id; });
        if (!again)
            dirs.emplace_back(id, dir);
    }
    std::sort(dirs.begin(), dirs.end());
    std::vector<plat::DirLock> locks(dirs.size());
    for (std::size_t i = 0; i < dirs.size() && plat::Interrupted() == 0; ++i)
        (void)locks[i].Acquire(dirs[i].second, WaitMessage);
    return locks;
}

void CloseTagFile(Context& ctx)
{
    std::FILE* f = ctx.io.ftag.release();
    errno = 0;
    const bool flushed = std::fflush(f) == 0 && std::ferror(f) == 0;
    const std::string why = plat::LastErrorText();
    const bool closed = std::fclose(f) == 0;
    if (flushed && closed)
        return;
    TagFileFailed(ctx, flushed ? plat::LastErrorText() : why);
}

int FinishRun(Context& ctx, bool packed)
{
    FinishMerge(ctx);
    DropTagCopy(ctx);
    // A listing that did not reach its reader whole is a failure, unless the
    // reader went away (a pipe closed by head or less), which only ends it.
    plat::Console& con = ctx.io.con;
    struct Out {
        std::FILE* f;
        std::string name;
    };
    for (const Out& o :
         {Out{stdout, "standard output"}, Out{ctx.io.listing.get(), ctx.io.listingName}}) {
        if (o.f == nullptr)
            continue;
        const int err = con.Flush(o.f);
        if (err == 0 || err == EPIPE)
            continue;
        con.Print(stderr, "pktsift: %s: %s\n", o.name.c_str(), std::strerror(err));
        ctx.Fail(kExitWrite);
    }
    if (const int sig = plat::Interrupted()) {
        if (packed)
            con.Print(stderr, "pktsift: stopped by %s\n", strsignal(sig));
        else
            con.Print(stderr, "pktsift: stopped by %s; %s was left as it was\n", strsignal(sig),
                      ctx.set.InfPath.c_str());
        ctx.status = 128 + sig;
    }
    con.FlushAll(ctx.io.fout);
    return ctx.status;
}

} // namespace pkt
