#include "app/packet_run.hpp"

#include "app/options.hpp"
#include "edit/area_merge.hpp"
#include "edit/area_merge_detail.hpp"
#include "edit/bulletin_removal.hpp"
#include "edit/duplicate_removal.hpp"
#include "packet/archiver.hpp"
#include "packet/area_directory.hpp"
#include "platform/canonical.hpp"
#include "report/header_report.hpp"
#include "report/message_scan.hpp"
#include "tagline/tag_dedup.hpp"

namespace pkt {

namespace {

bool EndsWithSeparator(const std::string& p)
{
    return !p.empty() && (p.back() == '\\' || p.back() == '/');
}

// Removes one trailing separator, creates the directory (it may exist) and
// puts the separator back in the program's own form.
void PrepareDir(std::string& dir)
{
    if (EndsWithSeparator(dir))
        dir.pop_back();
    (void)plat::MakeDir(dir);
    dir += '\\';
}

void WaitMessage(const char* dir)
{
    std::fprintf(stderr, "pktsift: %s is in use by another run; waiting\n", dir);
    std::fflush(stderr);
}

// The unpackers' status for "done, but unsafe members were left out".
constexpr int kMembersSkipped = 1;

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
        ctx.Fail(kExitArchiver);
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

// A removal that cannot be started is not reported.
void RunRemoval(Context& ctx, const std::string& program, const std::vector<std::string>& args)
{
    std::string err;
    (void)RunArchiver(ctx, program, args, err);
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

void Repack(Context& ctx)
{
    Settings& s = ctx.set;
    Packet& pk = ctx.pk;
    plat::Console& con = ctx.io.con;
    pk.Path = pk.Drive + pk.Dir + "*" + ".*";
    if (s.ARJ) {
        con.Print(stdout, "%s %s %s %s %s %s\n", s.ARJPATH.c_str(), "a", "-e", "-y", s.InfPath.c_str(),
                  pk.Path.c_str());
        RunNeededArchiver(ctx, s.ARJPATH, {"a", "-e", "-y", s.InfPath, pk.Path});
    } else {
        con.Print(stdout, "%s %s %s %s\n", s.ZIPPATH.c_str(), "-a", s.InfPath.c_str(), pk.Path.c_str());
        RunNeededArchiver(ctx, s.ZIPPATH, {"-a", s.InfPath, pk.Path});
    }
    if (!s.DelMsg)
        return;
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
    if (s.ARJ) {
        con.Print(stdout, "%s %s %s %s %s\n", s.ARJPATH.c_str(), "d", "-y", s.InfPath.c_str(), "NEWFILES.*");
        RunRemoval(ctx, s.ARJPATH, {"d", "-y", s.InfPath, "NEWFILES.*"});
    } else {
        con.Print(stdout, "%s %s %s %s", s.ZIPPATH.c_str(), "-d", s.InfPath.c_str(), "NEWFILES.*");
        RunRemoval(ctx, s.ZIPPATH, {"-d", s.InfPath, "NEWFILES.*"});
    }
}

long FileSize(std::FILE* f)
{
    if (f == nullptr || std::fseek(f, 0, SEEK_END) != 0)
        return 0;
    long n = std::ftell(f);
    return n < 0 ? 0 : n;
}

// Real offline readers refuse a packet whose .XTI holds fewer records than
// the .FTI; a missing record means two zero bytes, so zeros fill it up.
void FillStatusFile(Packet& pk)
{
    long want = FileSize(pk.ffti.get()) / kFtiSize * kXtiSize;
    long have = FileSize(pk.fxti.get());
    if (have >= want)
        return;
    static const char zeros[4096] = {};
    for (long left = want - have; left > 0;) {
        auto n = static_cast<std::size_t>(left < 4096 ? left : 4096);
        if (std::fwrite(zeros, 1, n, pk.fxti.get()) != n)
            break;
        left -= static_cast<long>(n);
    }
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
        ListInfHead(ctx);

    std::uint16_t hl = pk.InfHead.inf_header_len.get();
    std::uint16_t al = pk.InfHead.inf_areainfo_len.get();
    pk.InfHead_slen = hl >= kInfHeaderSize ? hl : kInfHeaderSize;
    pk.inf_area_slen = al >= kInfAreaSize ? al : kInfAreaSize;

    if (s.DelMsg)
        DelMsgFile(ctx);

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
        DelSameMails(ctx);
    else if (!ctx.set.merge.req[0].area.empty())
        MergeAreaFile(ctx);
    else
        MessageScan(ctx);
}

void CleanUp(Context& ctx, bool safe)
{
    Settings& s = ctx.set;
    if (!s.Delete || s.WorkPath.empty() || !safe)
        return;
    std::string dir = s.WorkPath;
    if (!EndsWithSeparator(dir))
        dir += '\\';
    for (const std::string& name : plat::FindFiles(dir + "*.*"))
        (void)plat::RemoveFile(dir + name);
}

} // namespace

bool SameDirectory(const std::string& a, const std::string& b)
{
    if (plat::IsDirectory(a) && plat::IsDirectory(b))
        return plat::SameFile(a, b);
    auto norm = [](const std::string& p) {
        std::string abs = plat::AbsolutePath(p);
        while (abs.size() > 1 && abs.back() == '/')
            abs.pop_back();
        return abs;
    };
    return norm(a) == norm(b);
}

bool WorkDirIsSafe(const std::string& workPath, const std::string& archive)
{
    if (workPath.empty())
        return false;
    std::string dir = plat::CanonicalPath(workPath);
    if (dir.empty())
        return true; // not there yet: it will be a new directory
    if (plat::IsSameOrParent(dir, plat::CurrentDir()))
        return false;
    if (dir == plat::HomeDir())
        return false;
    if (!archive.empty()) {
        std::string archiveDir = plat::CanonicalPath(plat::SplitPath(archive).dir.empty()
                                                         ? std::string(".")
                                                         : plat::SplitPath(archive).dir);
        if (plat::IsSameOrParent(dir, archiveDir))
            return false;
    }
    return true;
}

int RunProgram(Context& ctx, const std::vector<std::string>& args)
{
    Settings& s = ctx.set;
    Packet& pk = ctx.pk;

    PassResult pass = OptionPass(ctx, args);
    // The pass refuses an unsafe work directory; after an earlier error word
    // the clean-up still must not empty one.
    const bool safe = WorkDirIsSafe(s.WorkPath, s.InfPath);
    if (pass == PassResult::kStop) {
        CleanUp(ctx, safe);
        ctx.io.con.FlushAll(ctx.io.fout);
        return ctx.status;
    }

    pk.Path = s.InfPath;
    PrepareDir(s.WorkPath);
    PrepareDir(s.MergePath);
    // Two runs in one directory must not mix their work files.
    plat::DirLock workLock, mergeLock;
    (void)workLock.Acquire(s.WorkPath, WaitMessage);
    // A second lock on the same directory would wait for this run itself.
    if (!SameDirectory(s.WorkPath, s.MergePath))
        (void)mergeLock.Acquire(s.MergePath, WaitMessage);

    // Runs that share a tag-line file take turns on its directory (unless
    // that is already locked as the work or merge directory), and reopen the
    // file: another run may have replaced it while this one waited, and
    // lines added to the replaced file would be lost.
    plat::DirLock tagLock;
    if (s.Tagline && ctx.io.ftag) {
        const plat::PathParts parts = plat::SplitPath(plat::HostPath(ctx.io.ftagName));
        const std::string dir = parts.dir.empty() ? std::string("./") : parts.dir;
        if (!plat::SameFile(dir, s.WorkPath) && !plat::SameFile(dir, s.MergePath))
            (void)tagLock.Acquire(dir, WaitMessage);
        if (plat::FilePtr again{plat::OpenHostFile(ctx.io.ftagName, "a+")}) {
            (void)std::fseek(again.get(), 0, SEEK_END);
            ctx.io.ftag = std::move(again);
        }
    }

    // Files left by a run that was killed or ran with /NDEL would be taken
    // for this packet (another .INF sorts first) and packed into its archive,
    // so the directories start empty under the rule of the final clean-up.
    CleanUp(ctx, safe);
    if (s.Delete && !s.merge.req[0].area.empty())
        merge::EmptyMergeDir(s.MergePath);

    const bool unpacked = Unpack(ctx);

    plat::FileTime ft;
    const bool Time = plat::GetFileTime(pk.Path, ft);

    // After a failed unpack a member may be missing (a damaged .XTI would
    // come back as a new, empty one): the packet files are still looked for
    // and reported, but the packet is not worked on, so that packing back
    // cannot replace what the archive holds.
    const bool found = PacketFiles(ctx) == Stage::kDone;
    if (found && unpacked) {
        RunJob(ctx);
        FillStatusFile(pk);
        std::string why;
        const bool written = FilesWritten(pk, why);
        pk.ffti.reset();
        pk.fdat.reset();
        pk.fxti.reset();
        if (s.Tagline && ctx.io.ftag)
            ctx.io.ftag.reset();
        if (s.Tagline)
            DedupTagFile(ctx);
        if (s.PAUSE) {
            ctx.io.con.FlushAll(ctx.io.fout);
            plat::WaitKey();
        }
        // Packing files that could not be written whole would replace the
        // user's packet with a damaged one; the archive stays as it was.
        if (written) {
            Repack(ctx);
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
    CleanUp(ctx, safe);
    ctx.io.con.FlushAll(ctx.io.fout);
    return ctx.status;
}

} // namespace pkt
