#include "app/run_stages.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "app/in_process.hpp"
#include "app/repack.hpp"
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

// Opens a packet file of the work directory through its descriptor; a file
// that is there but is no ordinary file of the run's own (a link, a file
// with other names, another user's) is not opened, and one line says why.
std::FILE* OpenWorkFile(Context& ctx, const std::string& name, const char* mode)
{
    std::string refusal;
    std::FILE* f = ctx.work.Dir().OpenFile(name, mode, &refusal);
    if (f == nullptr && !refusal.empty())
        ctx.io.con.Print(stderr, "pktsift: %s%s %s; it is not used\n", ctx.pk.Dir.c_str(),
                         name.c_str(), refusal.c_str());
    return f;
}

// The packet's texts were left in the archive by an unpack for a job that
// reads none: the job goes on without them (no text is read).
bool TextsLeftInArchive(const Packet& pk)
{
    for (const std::string& m : pk.LeftInArchive)
        if (plat::EqualIgnoreCase(m, pk.Name + DATEXT))
            return true;
    return false;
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
    {
        plat::Fd archive = plat::OpenReadFd(s.InfPath);
        ctx.unpackedKnown = archive && plat::StatFd(archive.Get(), ctx.unpackedArchive);
        // Held for the members an unpack done here may leave in it.
        if (ctx.unpackedKnown && !s.ARJ && InProcess(ctx, s.UNZIPPATH))
            ctx.pk.Unpacked = std::move(archive);
    }
    // The mark says an unpack is under way until the files it left are
    // listed as the run's.
    ctx.work.UnpackStarts();
    UnpackResult r;
    if (s.ARJ) {
        Echo(ctx, "%s %s %s %s %s %s %s\n", s.UNARJPATH.c_str(), "e", "-e", "-y", s.InfPath.c_str(),
             "*.*", s.WorkPath.c_str());
        r = RunNeededArchiver(ctx, s.UNARJPATH, {"e", "-e", "-y", s.InfPath, "*.*", s.WorkPath});
    } else {
        Echo(ctx, "%s %s %s %s %s\n", s.UNZIPPATH.c_str(), "-o", s.InfPath.c_str(), "*.*",
             s.WorkPath.c_str());
        // Done in process, the unpack of a job that reads no text leaves the
        // texts in the archive; the repack copies their member as stored.
        ctx.pk.LeaveTexts =
            InProcess(ctx, s.UNZIPPATH) && (!JobReadsTexts(s) || ctx.pk.StreamTexts);
        ctx.pk.LeaveOthers = InProcess(ctx, s.UNZIPPATH) && !JobReadsOtherMembers(s);
        r = RunNeededArchiver(ctx, s.UNZIPPATH, {"-o", s.InfPath, "*.*", s.WorkPath});
        ctx.pk.LeaveTexts = ctx.pk.LeaveOthers = false;
    }
    ctx.work.UnpackEnded();
    return r;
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

    // The directory is reached through the descriptor the run opened when
    // it checked it; a caller that did not open one gets it opened here.
    if (!ctx.work) {
        std::string why;
        (void)ctx.work.OpenPrivate(s.WorkPath, why);
    }
    pk.Path = s.WorkPath + "*" + INFEXT;
    std::vector<std::string> found =
        ctx.work ? ctx.work.Dir().Find(std::string("*") + INFEXT) : std::vector<std::string>();
    if (found.empty())
        return Fault(ctx, PacketFileFault::kNoInf);
    plat::PathParts pattern = plat::SplitPath(pk.Path);
    plat::PathParts file = plat::SplitPath(found.front());
    pk.Drive.clear();
    pk.Dir = pattern.dir;
    pk.Name = file.name;
    pk.Path = pk.Base() + INFEXT;
    pk.XtiExt = file.ext == ".inf" ? ".xti" : XTIEXT;

    if (!s.LIST)
        ctx.Out().StartLine(ctx);

    pk.finf.reset(OpenWorkFile(ctx, pk.Name + INFEXT, "r+b"));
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
    pk.fmix.reset(OpenWorkFile(ctx, pk.Name + MIXEXT, "rb"));
    if (!pk.fmix)
        return Fault(ctx, PacketFileFault::kNoMix);
    LoadAreaIndex(ctx);
    pk.fmix.reset();
    ctx.Out().AreasLoaded(ctx);

    pk.ffti.reset(OpenWorkFile(ctx, pk.Name + FTIEXT, "r+b"));
    pk.fdat.reset(OpenWorkFile(ctx, pk.Name + DATEXT, "rb"));
    std::string refusal;
    pk.fxti.reset(ctx.work.Dir().OpenFile(pk.Name + XTIEXT, "r+b", &refusal));
    if (!pk.ffti)
        return Fault(ctx, PacketFileFault::kNoFti);
    if (!pk.fdat && !TextsLeftInArchive(pk))
        return Fault(ctx, PacketFileFault::kNoDat);
    // The texts' owner reads .DAT in large windows of its own, and a text
    // out of order as it is: a stdio buffer would only copy them once more.
    if (pk.fdat)
        (void)std::setvbuf(pk.fdat.get(), nullptr, _IONBF, 0);
    if (!pk.fxti) {
        // A missing .XTI is made, in the case of the packet's other members,
        // and listed first as a file of the run.
        if (refusal.empty()) {
            ctx.work.Adds(pk.Name + pk.XtiExt);
            pk.fxti.reset(OpenWorkFile(ctx, pk.Name + pk.XtiExt, "w+b"));
        } else {
            ctx.io.con.Print(stderr, "pktsift: %s%s%s %s; it is not used\n", pk.Dir.c_str(),
                             pk.Name.c_str(), pk.XtiExt.c_str(), refusal.c_str());
        }
        if (!pk.fxti)
            return Fault(ctx, PacketFileFault::kNoXti);
    }
    return true;
}

void RunJob(Context& ctx, Repacker& repack)
{
    ctx.pk.record_num = 0;
    ctx.pk.ListNum = 0;
    if (ctx.set.DelSame)
        (void)DelSameMails(ctx);
    else if (!ctx.set.merge.req[0].area.empty())
        (void)MergeAreaFile(ctx, repack.Running());
    else
        MessageScan(ctx);
}

bool RunJobAndClose(Context& ctx, std::string& why, Repacker& repack)
{
    RunJob(ctx, repack);
    FillStatusFile(ctx.pk);
    const bool written = FilesWritten(ctx.pk, why);
    ClosePacketFiles(ctx.pk);
    if (ctx.set.Tagline && ctx.io.ftag)
        CloseTagFile(ctx);
    if (ctx.set.Tagline)
        DedupTagFile(ctx);
    // No repack follows files that were not written whole, nor a stop: a
    // target's pack left running ends before the run says anything more.
    if (!written || ctx.Stopped())
        repack.FinishMerge();
    return written;
}

std::string ArchiveOnDisk(const Settings& s)
{
    if (plat::FileExists(s.InfPath) || !plat::SplitPath(s.InfPath).ext.empty())
        return s.InfPath;
    return s.InfPath + (s.ARJ ? ".ARJ" : ".ZIP");
}

namespace {

// One lock of a run, by its place in the one order: the directory's device
// and inode, then a name in it ("" for the directory itself).
struct LockKey {
    plat::FileId dir;
    std::string name;
    std::string path; // the directory, or the lock file
    const std::string* shown = nullptr; // a lock file's packet, as messages name it
    bool operator<(const LockKey& o) const { return dir == o.dir ? name < o.name : dir < o.dir; }
};

std::vector<LockKey> DirectoryKeys(const std::vector<std::string>& wanted)
{
    std::vector<LockKey> keys;
    for (const std::string& dir : wanted) {
        plat::FileId id;
        if (dir.empty() || !plat::GetFileId(dir, id))
            continue;
        const bool again =
            std::any_of(keys.begin(), keys.end(), [&](const LockKey& k) { return k.dir == id; });
        if (!again)
            keys.push_back(LockKey{id, "", dir});
    }
    return keys;
}

void NoLocks(Context& ctx, const std::string& what)
{
    ctx.io.con.Print(stderr,
                     "pktsift: %s cannot be locked (%s); going on without waiting for other runs\n",
                     what.c_str(), plat::LastErrorText().c_str());
}

// The file the archive names, links followed; "" when there is none.
std::string ArchiveFile(const Settings& s)
{
    return plat::CanonicalPath(ArchiveOnDisk(s));
}

} // namespace

bool RefuseHardLinks(Context& ctx)
{
    const std::uint64_t links = plat::HardLinks(ArchiveOnDisk(ctx.set));
    if (links <= 1)
        return true;
    ctx.io.con.Print(stderr,
                     "pktsift: %s: the archive has %llu hard links, and its other names would "
                     "keep the old packet; nothing changed\n",
                     ctx.set.InfPath.c_str(), static_cast<unsigned long long>(links));
    ctx.Fail(kExitWrite);
    return false;
}

namespace {

// A packet file a run may replace: as the messages name it, and the file
// it leads to ("" when there is none).
struct Replaced {
    std::string shown;
    std::string file;
    bool operator==(const Replaced&) const = default;
};

// The archive, and each merge target archive that exists; each file once,
// since a second lock on one file would wait for the first.
std::vector<Replaced> ReplacedFiles(const Settings& s)
{
    std::vector<Replaced> files = {{s.InfPath, ArchiveFile(s)}};
    for (const MergeRequest& r : s.merge.req) {
        if (r.area.empty())
            break;
        const std::string target = plat::ResolvePath(r.target + ".000");
        files.push_back({target, plat::CanonicalPath(target)});
    }
    std::vector<Replaced> once;
    for (const Replaced& f : files)
        if (!f.file.empty() && std::none_of(once.begin(), once.end(),
                                            [&](const Replaced& o) { return o.file == f.file; }))
            once.push_back(f);
    return once;
}

} // namespace

void LockRun(Context& ctx, const std::vector<std::string>& dirs, bool packets, RunLocks& locks)
{
    for (;;) {
        std::vector<LockKey> keys = DirectoryKeys(dirs);
        const std::vector<Replaced> files =
            packets ? ReplacedFiles(ctx.set) : std::vector<Replaced>();
        std::vector<const std::string*> shown; // by key, for the packets' locks
        for (const Replaced& f : files) {
            plat::FileId dir;
            const std::size_t slash = f.file.rfind('/');
            // The lock file lies beside the archive, hidden: .NAME.pktsift-lock.
            if (slash == std::string::npos || !plat::GetFileId(f.file.substr(0, slash + 1), dir))
                continue;
            const std::string name = f.file.substr(slash + 1);
            keys.push_back(LockKey{
                dir, name, f.file.substr(0, slash + 1) + "." + name + ".pktsift-lock", &f.shown});
        }
        std::sort(keys.begin(), keys.end());
        locks.dirs.clear();
        locks.packets.clear();
        for (const LockKey& k : keys) {
            if (plat::Interrupted() != 0)
                return;
            if (k.name.empty()) {
                plat::DirLock& lock = locks.dirs.emplace_back();
                if (!lock.Acquire(k.path, WaitMessage) && plat::Interrupted() == 0 &&
                    plat::LockUnsupported())
                    NoLocks(ctx, k.path);
                continue;
            }
            auto& lock = locks.packets.emplace_back(std::make_unique<plat::ReplacedFileLock>());
            using R = plat::ReplacedFileLock::Result;
            switch (lock->Acquire(k.path, WaitMessage, k.shown->c_str())) {
            case R::kLocked:
            case R::kInterrupted:
                break;
            case R::kNoLocks:
                NoLocks(ctx, *k.shown);
                break;
            case R::kFailed:
                // A folder that cannot take the lock file cannot take the
                // new archive either: the repack will say so.
                break;
            }
        }
        // While this run waited, a name may have come to lead elsewhere (a
        // link changed, a folder renamed): the lock held is not that file's.
        if (!packets || plat::Interrupted() != 0 || ReplacedFiles(ctx.set) == files)
            return;
    }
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
    if (packed)
        ctx.Replaced(ctx.set.InfPath);
    if (const int sig = plat::Interrupted()) {
        if (ctx.replaced.empty()) {
            // 128+N says that everything was left as it was. The DOS face
            // keeps the system's words for the signal, as it always has.
            const std::string name =
                ctx.set.face.unix ? plat::SignalName(sig) : std::string(strsignal(sig));
            con.Print(stderr, "pktsift: stopped by %s; %s was left as it was\n", name.c_str(),
                      ctx.set.InfPath.c_str());
            ctx.status = 128 + sig;
        } else {
            // Too late to leave things as they were: the run finished, and
            // its status is the job's.
            con.Print(stderr,
                      "pktsift: %s came after %s was replaced; the run finished what it had "
                      "begun\n",
                      plat::SignalName(sig).c_str(), ctx.replaced.c_str());
        }
    }
    con.FlushAll(ctx.io.fout);
    return ctx.status;
}

} // namespace pkt
