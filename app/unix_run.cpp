#include "app/unix_run.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "app/dry_run.hpp"
#include "app/in_process.hpp"
#include "app/options.hpp"
#include "app/qwk_edit_run.hpp"
#include "app/qwk_run.hpp"
#include "app/repack.hpp"
#include "app/reply_run.hpp"
#include "app/run_stages.hpp"
#include "app/unix_options.hpp"
#include "export/bw_messages.hpp"
#include "export/mail_export.hpp"
#include "packet/archiver.hpp"
#include "packet/work_dirs.hpp"
#include "platform/platform.hpp"
#include "reply/qwk_reply.hpp"
#include "reply/reply_packet.hpp"
#include "report/packet_check.hpp"
#include "report/unix_sink.hpp"
#include "tagline/tag_file.hpp"

namespace pkt {

namespace {

// A usage error found once the options are read: one line, the hint, 2.
int Usage(Context& ctx, UnixSink& sink, const std::string& text)
{
    sink.Say(ctx, "%s", text.c_str());
    std::fprintf(stderr, "Try 'pktsift --help' for more information.\n");
    ctx.Fail(kExitParameter);
    return FinishRun(ctx, false);
}

// True when `name` is one of the archives of the run.
bool SameAsArchive(const std::string& name, const Settings& s)
{
    for (const std::string& a : s.face.archives)
        if (plat::SameFile(name, a))
            return true;
    return plat::SameFile(name, s.InfPath);
}

bool IsArchiveKind(const std::string& name)
{
    std::string why;
    const plat::ArchiveKind k = plat::ProbeArchive(name, why);
    return k == plat::ArchiveKind::kZip || k == plat::ArchiveKind::kArj;
}

using plat::Place;
using plat::PlaceOf;

bool SamePlace(const std::string& a, const std::string& b)
{
    const Place pa = PlaceOf(a), pb = PlaceOf(b);
    return pa.dir == pb.dir && pa.name == pb.name;
}

// True when `path` is to be written inside the --work-dir, whose files the
// run packs and removes.
bool InsideWorkDir(const std::string& path, const FaceSettings& f)
{
    if (f.workDir.empty())
        return false;
    const std::string work = PlaceOf(f.workDir + "/x").dir;
    const std::string dir = PlaceOf(path).dir;
    return dir == work || (dir.size() > work.size() && dir.compare(0, work.size(), work) == 0 &&
                           dir[work.size()] == '/');
}

// The merge target a name would be: NAME.000 in the current directory, in
// any case, as the merge finds it.
bool IsMergeTarget(const std::string& path, const Settings& s)
{
    const Place p = PlaceOf(path);
    if (p.dir != PlaceOf("x").dir)
        return false;
    for (const MergeRequest& r : s.merge.req)
        if (!r.area.empty() && plat::EqualIgnoreCase(p.name, r.target + ".000"))
            return true;
    return false;
}

// The private work directories of the run: made with mkdtemp (mode 0700)
// under $TMPDIR, or the --work-dir the user named, and removed whatever
// way the run ends, unless --keep-work asks to keep them.
class WorkDirs {
public:
    explicit WorkDirs(Context& ctx) : ctx_(ctx) {}
    WorkDirs(const WorkDirs&) = delete;
    WorkDirs& operator=(const WorkDirs&) = delete;
    ~WorkDirs();

    // False after a message: the named directory is not new or empty, or a
    // directory cannot be made. With `later` (a packet held in memory, no
    // directory named, no merge) the work directory is only named: MakeLater
    // makes it when a file is to be written there.
    bool Make(UnixSink& sink, bool merge, bool later = false);
    // False (errno set) when the directory named could not be made.
    bool MakeLater();
    const std::string& Work() const { return work_; }

private:
    Context& ctx_;
    std::string work_, merge_;
    bool madeWork_ = false; // the run made the work directory (not an empty one it was given)
    bool later_ = false; // the work directory is named, not made yet
};

bool WorkDirs::Make(UnixSink& sink, bool merge, bool later)
{
    const FaceSettings& f = ctx_.set.face;
    if (later && f.workDir.empty() && !merge) {
        work_ = plat::PlanPrivateDir(plat::TempDirectory(), "pktsift-");
        later_ = true;
        ctx_.set.WorkPath = work_;
        ctx_.set.MergePath = work_ + ".merge/";
        return true;
    }
    if (!f.workDir.empty()) {
        std::string dir = f.workDir;
        while (dir.size() > 1 && dir.back() == '/')
            dir.pop_back();
        if (plat::IsSymlink(dir) || (plat::FileExists(dir) && !plat::IsDirectory(dir))) {
            sink.Say(ctx_, "--work-dir %s: not a directory of its own; nothing changed",
                     dir.c_str());
            ctx_.Fail(kExitParameter);
            return false;
        }
        if (plat::IsDirectory(dir)) {
            // A directory another user may write could have its files
            // swapped under the run.
            if (const std::string why = plat::DirRefusal(dir); !why.empty()) {
                sink.Say(ctx_, "--work-dir %s %s; nothing changed", dir.c_str(), why.c_str());
                ctx_.Fail(kExitParameter);
                return false;
            }
            if (!plat::IsEmptyDirectory(dir)) {
                sink.Say(ctx_, "--work-dir %s holds files; give a new or an empty directory",
                         dir.c_str());
                ctx_.Fail(kExitParameter);
                return false;
            }
        } else if (!plat::MakeOwnDir(dir)) {
            sink.Say(ctx_, "--work-dir %s: %s", dir.c_str(), plat::LastErrorText().c_str());
            ctx_.Fail(kExitWrite);
            return false;
        } else {
            madeWork_ = true;
        }
        work_ = dir + "/";
    } else {
        work_ = plat::MakePrivateDir(plat::TempDirectory(), "pktsift-");
        madeWork_ = !work_.empty();
    }
    if (merge)
        merge_ = plat::MakePrivateDir(plat::TempDirectory(), "pktsift-merge-");
    if (work_.empty() || (merge && merge_.empty())) {
        sink.Say(ctx_, "cannot make a work directory in %s: %s", plat::TempDirectory().c_str(),
                 plat::LastErrorText().c_str());
        ctx_.Fail(kExitWrite);
        return false;
    }
    // Held open from here on: the files are reached, and the directories
    // emptied, through these descriptors.
    for (const auto& [path, dir] :
         {std::pair{&work_, &ctx_.work}, std::pair{&merge_, &ctx_.merge}}) {
        std::string why;
        if (path->empty() || dir->OpenPrivate(*path, why))
            continue;
        if (why.empty())
            sink.Say(ctx_, "%s: %s", path->c_str(), plat::LastErrorText().c_str());
        else
            sink.Say(ctx_, "work directory %s %s; nothing changed", path->c_str(), why.c_str());
        ctx_.Fail(why.empty() ? kExitWrite : kExitParameter);
        return false;
    }
    ctx_.set.WorkPath = work_;
    ctx_.set.MergePath = merge ? merge_ : work_ + ".merge/";
    if (madeWork_ && !ctx_.set.face.keepWork)
        plat::RemoveTreeOnOutOfMemory(work_);
    if (!ctx_.set.face.keepWork)
        plat::RemoveTreeOnOutOfMemory(merge_);
    return true;
}

bool WorkDirs::MakeLater()
{
    if (!later_)
        return true;
    later_ = false;
    if (!plat::MakePlannedDir(work_))
        return false;
    madeWork_ = true;
    if (!ctx_.set.face.keepWork)
        plat::RemoveTreeOnOutOfMemory(work_);
    std::string why;
    if (ctx_.work.OpenPrivate(work_, why))
        return true;
    if (!why.empty())
        errno = EPERM;
    return false;
}

WorkDirs::~WorkDirs()
{
    if (ctx_.set.face.keepWork) {
        const std::string of = ctx_.set.face.several ? ctx_.set.InfPath + ": " : "";
        for (const std::string& d : {work_, merge_})
            if (!d.empty())
                std::fprintf(stderr, "pktsift: %swork directory kept: %s\n", of.c_str(), d.c_str());
        return;
    }
    plat::ForgetTreeOnOutOfMemory(work_);
    plat::ForgetTreeOnOutOfMemory(merge_);
    // Emptied through the descriptors the run worked in; a directory the
    // run made goes too, but only while its name still leads to it.
    ctx_.work.Dir().RemoveAll();
    if (madeWork_ && !work_.empty() && (!ctx_.work || ctx_.work.Dir().IsAt(work_)))
        (void)plat::RemoveDir(work_);
    ctx_.merge.Dir().RemoveAll();
    if (!merge_.empty() && (!ctx_.merge || ctx_.merge.Dir().IsAt(merge_)))
        (void)plat::RemoveDir(merge_);
    ctx_.work.Close();
    ctx_.merge.Close();
}

// The output stream: stdout, or the --output file, which must not be a file
// the run works on.
int OpenOutput(Context& ctx, UnixSink& sink)
{
    const std::string& name = ctx.set.face.output;
    if (name.empty())
        return kExitOk;
    if (SameAsArchive(name, ctx.set) || IsArchiveKind(name))
        return Usage(ctx, sink, "--output " + name + " is an archive; it is not overwritten");
    if (ctx.set.Tagline &&
        (plat::SameFile(name, ctx.set.TagFile) || SamePlace(name, ctx.set.TagFile)))
        return Usage(ctx, sink, "--output " + name + " is the tag-line file");
    if (IsMergeTarget(name, ctx.set))
        return Usage(ctx, sink, "--output " + name + " is a merge target");
    if (InsideWorkDir(name, ctx.set.face))
        return Usage(ctx, sink, "--output " + name + " is inside the work directory");
    ctx.io.listing.reset(plat::OpenHostFile(name, "w"));
    if (!ctx.io.listing) {
        sink.Say(ctx, "%s: %s", name.c_str(), plat::LastErrorText().c_str());
        ctx.Fail(kExitWrite);
        return FinishRun(ctx, false);
    }
    constexpr std::size_t kBuffer = 1 << 18;
    ctx.io.listingBuffer.reset(new (std::nothrow) char[kBuffer]);
    if (ctx.io.listingBuffer)
        (void)std::setvbuf(ctx.io.listing.get(), ctx.io.listingBuffer.get(), _IOFBF, kBuffer);
    ctx.io.fout = ctx.io.listing.get();
    ctx.io.listingName = name;
    return kExitOk;
}

// The tag-line file, checked and opened for appending; in a dry run a copy
// in the work directory stands in for it, so that the file itself stays as
// it was.
int OpenTagFile(Context& ctx, UnixSink& sink, DryRun& dry)
{
    Settings& s = ctx.set;
    const std::string name = s.TagFile;
    if (SameAsArchive(name, s) || IsArchiveKind(name))
        return Usage(ctx, sink, "--taglines " + name + " is an archive");
    if (InsideWorkDir(name, s.face))
        return Usage(ctx, sink, "--taglines " + name + " is inside the work directory");
    std::string use = name;
    if (s.face.dryRun) {
        use = dry.TagCopy(name);
        if (use.empty()) {
            sink.Say(ctx, "%s: %s", name.c_str(), plat::LastErrorText().c_str());
            ctx.Fail(kExitWrite);
            return FinishRun(ctx, false);
        }
    }
    bool notRegular = false;
    ctx.io.ftag.reset(plat::OpenRegularForAppend(use, notRegular));
    if (!ctx.io.ftag) {
        if (notRegular)
            return Usage(ctx, sink, "--taglines " + name + " is not an ordinary file");
        sink.Say(ctx, "%s: %s", name.c_str(), plat::LastErrorText().c_str());
        ctx.Fail(kExitWrite);
        return FinishRun(ctx, false);
    }
    (void)std::fseek(ctx.io.ftag.get(), 0, SEEK_END);
    ctx.io.ftagName = use;
    s.TagFile = use;
    return kExitOk;
}

// The stored names of the archive's members, as its companion lists them.
std::vector<std::string> ArchiveMembers(Context& ctx)
{
    const Settings& s = ctx.set;
    std::string out, err;
    int status = 0;
    // An archive the companion cannot list is one it cannot unpack either,
    // and the unpack says why, in the face's form: the listing stays quiet.
    const bool ran =
        s.ARJ ? RunArchiverCapture(ctx, s.UNARJPATH, {"l", s.InfPath}, out, err, status, true)
              : RunArchiverCapture(ctx, s.UNZIPPATH, {"-v", s.InfPath}, out, err, status, true);
    std::vector<std::string> names;
    if (!ran || status != 0)
        return names;
    for (std::size_t at = 0; at < out.size();) {
        const std::size_t end = out.find('\0', at);
        if (end == std::string::npos)
            break;
        names.push_back(out.substr(at, end - at));
        at = end + 1;
    }
    return names;
}

// One member the archive's test found damaged: its stored name ("" for the
// archive as a whole) and what is wrong.
struct Damage {
    std::string member;
    std::string what;
};

// What is damaged in an archive that could not be unpacked whole, as the
// unpacker's test (PKUNZIP.EXE -t) tells it. Empty when it finds nothing or
// cannot tell (an ARJ archive, or an unpacker without the test).
std::vector<Damage> DamagedMembers(Context& ctx)
{
    const Settings& s = ctx.set;
    std::vector<Damage> found;
    if (s.ARJ || plat::Interrupted() != 0)
        return found;
    std::string out, err;
    int status = 0;
    if (!RunArchiverCapture(ctx, s.UNZIPPATH, {"-t", s.InfPath}, out, err, status, false) ||
        status == 0 || status < 0)
        return found;
    // Pairs of NUL-ended texts: a name and what is wrong with it.
    std::vector<std::string> texts;
    for (std::size_t at = 0; at < out.size();) {
        const std::size_t end = out.find('\0', at);
        if (end == std::string::npos)
            return {};
        texts.push_back(out.substr(at, end - at));
        at = end + 1;
    }
    if (texts.size() % 2 != 0)
        return {};
    for (std::size_t i = 0; i < texts.size(); i += 2)
        found.push_back({texts[i], texts[i + 1]});
    return found;
}

// The line that says what is damaged: "X.TU0: X.DAT: bad CRC (...)".
void SayDamage(Context& ctx, UnixSink& sink, const Damage& d)
{
    if (d.member.empty())
        sink.Say(ctx, "%s: damaged archive: %s", ctx.set.InfPath.c_str(), d.what.c_str());
    else
        sink.Say(ctx, "%s: %s: %s", ctx.set.InfPath.c_str(), d.member.c_str(), d.what.c_str());
}

// The check of a file that is no zip or ARJ archive at all: a problem like
// any other, so that a batch of checks reports every broken packet alike.
int CheckNoArchive(Context& ctx, UnixSink& sink, const std::string& why)
{
    CheckResult r;
    r.problems.push_back(Problem{Problem::Severity::kError, "archive", 0, "", "", why});
    for (const Problem& p : r.problems)
        sink.CheckProblem(ctx, p);
    sink.CheckSummary(ctx, r);
    ctx.status = kExitCheck;
    return FinishRun(ctx, false);
}

// The check: every file read, nothing written, one line (or object) per
// problem; 7 when there is an error.
int Check(Context& ctx, UnixSink& sink, bool unpacked)
{
    CheckInput in;
    in.dir = ctx.set.WorkPath;
    in.held = ctx.pk.HoldMembers ? &ctx.pk.Held : nullptr;
    in.members = ArchiveMembers(ctx);
    CheckResult r = CheckPacket(in);
    // An archive that could not be unpacked whole is the one problem: its
    // damaged members when the test names them, and the structure of the
    // part that came out would only show the gap (the counts stay those
    // read).
    if (!unpacked) {
        const std::vector<Damage> damaged = DamagedMembers(ctx);
        r.problems.clear();
        for (const Damage& d : damaged)
            r.problems.push_back(Problem{Problem::Severity::kError,
                                         d.member.empty() ? "archive" : d.member, 0, "", "",
                                         d.member.empty() ? "damaged: " + d.what : d.what});
        if (damaged.empty())
            r.problems.push_back(Problem{Problem::Severity::kError, "archive", 0, "", "",
                                         "cannot be unpacked whole"});
    }
    for (const Problem& p : r.problems)
        sink.CheckProblem(ctx, p);
    sink.CheckSummary(ctx, r);
    // A broken packet is what the check reports, whatever else failed on
    // the way (the unpacker's status).
    if (r.Errors() > 0)
        ctx.status = kExitCheck;
    return FinishRun(ctx, false);
}

// Whether the job changed what the archive holds: a member's bytes, or the
// bulletins to take out.
bool PacketChanged(Context& ctx, const DryRun& before)
{
    if (before.Changed(ctx))
        return true;
    const Settings& s = ctx.set;
    if (!s.DelMsg)
        return false;
    for (const std::string& m : ctx.pk.MsgFile)
        if (!m.empty())
            return true;
    return !ctx.work.Dir().Find("NEWFILES.*").empty();
}

// --pause: the output on a terminal stops after each screenful, as a pager
// stops, with a prompt; q ends the stops and the job goes on to its end.
// Output that reaches no terminal is not paged.
void PageOutput(Context& ctx)
{
    if (ctx.io.fout != stdout || !plat::IsTerminal(stdout))
        return;
    const int rows = plat::TerminalRows(stdout);
    constexpr int kRows = 24; // a terminal that does not say its size
    static constexpr char kPrompt[] = "-- more: any key goes on, q ends the stops --";
    ctx.io.con.Page(stdout, (rows > 1 ? rows : kRows) - 1, [] {
        // The prompt goes to the terminal being paged and is wiped again.
        (void)std::fputs(kPrompt, stdout);
        (void)std::fflush(stdout);
        const int key = plat::WaitKey();
        (void)std::fprintf(stdout, "\r%*s\r", static_cast<int>(sizeof kPrompt - 1), "");
        (void)std::fflush(stdout);
        return plat::Interrupted() == 0 && key != 'q' && key != 'Q' && key != -1;
    });
}

// The archive is looked at before its run starts: it must be there, be a
// file that can be read, and be a zip or an ARJ archive.
bool ProbeTheArchive(Context& ctx, UnixSink& sink)
{
    const std::string& path = ctx.set.InfPath;
    std::string why;
    switch (plat::ProbeArchive(path, why)) {
    case plat::ArchiveKind::kZip:
        ctx.set.ARJ = 0;
        return true;
    case plat::ArchiveKind::kArj:
        ctx.set.ARJ = 1;
        return true;
    case plat::ArchiveKind::kOther:
        if (ctx.set.face.check) {
            (void)CheckNoArchive(ctx, sink, "not a zip or ARJ archive");
            return false;
        }
        sink.Say(ctx, "%s: not a zip or ARJ archive", path.c_str());
        break;
    case plat::ArchiveKind::kUnreadable:
        sink.Say(ctx, "%s: %s", path.c_str(), why.c_str());
        break;
    }
    ctx.Fail(kExitPacketFile);
    return false;
}

// Whether the run has something to show for the archive: it can be worked
// on, or (for the check) it is a file, archive or not.
bool ArchiveToShow(const std::string& operand, bool check)
{
    std::string why;
    const plat::ArchiveKind k = plat::ProbeArchive(ArchiveArgument(operand), why);
    return k == plat::ArchiveKind::kZip || k == plat::ArchiveKind::kArj ||
           (check && k == plat::ArchiveKind::kOther);
}

// A job that rewrites the QWK packet in the work directory, and the
// repack of what it changed; `ft` restores the archive's date and time.
int RewriteQwk(Context& ctx, UnixSink& sink, Repacker& repack, const plat::FileTime* ft)
{
    const Settings& s = ctx.set;
    bool packed = false;
    if (RunQwkRewrite(ctx, sink) && !s.face.dryRun && !ctx.Stopped()) {
        packed = repack.Repack(s.Delete != 0);
        if (ft != nullptr && packed)
            (void)plat::SetFileTime(s.InfPath, *ft);
    }
    // A packet that could not be read gets no summary, as a Blue Wave
    // packet without its files gets none.
    if (ctx.status == kExitPacketFile)
        return FinishRun(ctx, false);
    if (plat::Interrupted() != 0 && !packed)
        sink.WorkThrownAway();
    sink.Finish(ctx);
    return FinishRun(ctx, packed);
}

// One packet's run, as a single run always was: its own work directories,
// its unpack, job, repack and clean-up.
int RunPacket(Context& ctx, MailExport* exporter)
{
    Settings& s = ctx.set;
    const FaceSettings& f = s.face;
    Packet& pk = ctx.pk;

    std::unique_ptr<UnixSink> sink = MakeUnixSink(ctx);
    ctx.sink = sink.get();
    // Declared before the run's first exit: its closes overlap the clean-up.
    Repacker repack(ctx);
    if (!ProbeTheArchive(ctx, *sink))
        return ctx.status;
    if (s.PAUSE)
        PageOutput(ctx);

    // Only --check, --list and a dry run leave the archive alone; replacing
    // one the user write-protected would undo the protection.
    const bool readOnlyJob = f.check || (s.LIST != 0) || f.Exports();
    const bool writeProtected = !readOnlyJob && !f.dryRun && plat::IsWriteProtected(s.InfPath);
    // The default job and the search only tag: on a read-only archive they
    // still show what they find, and leave the tags unwritten.
    const bool tagsOnly = !s.DelSame && !MergeRequested(s) && s.Number == 0 && !s.DelMsg;
    if (writeProtected && !tagsOnly) {
        sink->Say(ctx, "%s: the archive is read-only; nothing changed", s.InfPath.c_str());
        ctx.Fail(kExitWrite);
        return FinishRun(ctx, false);
    }
    // The new archive is made beside the old one: a folder that cannot take
    // it would fail the repack only after the job was shown as done.
    std::string why;
    if (!readOnlyJob && !f.dryRun && !plat::FolderWritable(s.InfPath, why)) {
        sink->Say(ctx, "%s: its folder cannot be written (%s); nothing changed", s.InfPath.c_str(),
                  why.c_str());
        ctx.Fail(kExitWrite);
        return FinishRun(ctx, false);
    }
    if (!readOnlyJob && !f.dryRun && !RefuseHardLinks(ctx))
        return FinishRun(ctx, false);

    WorkDirs dirs(ctx);
    pk.HoldMembers = HoldMembersInMemory(ctx);
    pk.StreamTexts = !pk.HoldMembers && InflatesTextsAlongside(ctx);
    // A job that only reads a packet held in memory needs no work directory;
    // another one makes it only to write what it changed there.
    if (!(pk.HoldMembers && readOnlyJob) && !dirs.Make(*sink, MergeRequested(s), pk.HoldMembers))
        return FinishRun(ctx, false);
    DryRun dry(ctx);
    if (s.Tagline && OpenTagFile(ctx, *sink, dry) != kExitOk)
        return ctx.status;

    // The work directories are private; what runs share still takes turns:
    // the packet a job changes, the tag-line file's directory, and the
    // directory of the merge targets.
    std::vector<std::string> shared;
    if (s.Tagline && !f.dryRun) {
        const std::string dir = plat::SplitPath(plat::HostPath(ctx.io.ftagName)).dir;
        shared.push_back(dir.empty() ? std::string("./") : dir);
    }
    if (MergeRequested(s) && !f.dryRun)
        shared.emplace_back("./");
    RunLocks locks;
    LockRun(ctx, shared, !readOnlyJob && !f.dryRun, locks);
    if (plat::Interrupted() != 0)
        return FinishRun(ctx, false);
    if (s.Tagline && ctx.io.ftag)
        BeginTagFile(ctx);

    pk.Path = s.InfPath;
    const UnpackResult unpack = plat::Interrupted() == 0 ? Unpack(ctx) : UnpackResult::kFailed;
    if (unpack == UnpackResult::kNotStarted)
        return FinishRun(ctx, false);
    const bool unpacked = unpack == UnpackResult::kDone;
    plat::FileTime ft;
    const bool Time = plat::GetFileTime(s.InfPath, ft);
    // What the unpack left in the archive is a Blue Wave packet's: a QWK
    // packet reads its indexes and extension files, a reply packet its
    // replies, and a refusal names every member.
    if (unpacked && plat::Interrupted() == 0 && !pk.LeftInArchive.empty()) {
        std::vector<std::string> members;
        if (FormatOfWork(ctx.work.Dir(), members) != PacketFormat::kBlueWave) {
            ctx.work.UnpackStarts();
            const bool back = PutBackLeftMembers(ctx);
            ctx.work.UnpackEnded();
            if (!back) {
                sink->Say(ctx, "%s could not be unpacked whole; it was left as it was",
                          s.InfPath.c_str());
                ctx.Fail(kExitPacketFile);
                return FinishRun(ctx, false);
            }
        }
    }
    // A reply packet (NAME.NEW, BBSID.REP) is read by its own job;
    // --against is for nothing else. A packet with its .INF is none (asked
    // here of the members held in memory too, the check's among them).
    const std::string anyInf = std::string("*") + INFEXT;
    const bool infThere =
        (ctx.work && !ctx.work.Dir().Find(anyInf).empty()) ||
        std::any_of(pk.Held.begin(), pk.Held.end(), [&](const auto& m) {
            return !m.first.empty() && m.first[0] != '.' && plat::WildcardMatch(anyInf, m.first);
        });
    if (unpacked && plat::Interrupted() == 0 && !infThere &&
        (LooksLikeReplyPacket(s.WorkPath, s.InfPath) ||
         LooksLikeQwkReplyPacket(s.WorkPath, s.InfPath)))
        return RunReply(ctx, *sink, ArchiveMembers(ctx));
    if (!f.against.empty() && unpacked) {
        sink->Say(ctx, "%s holds no reply packet; --against goes with reply packets",
                  s.InfPath.c_str());
        ctx.Fail(kExitParameter);
        return FinishRun(ctx, false);
    }
    // The format is told from the members, whatever the archive's name.
    if (unpacked && plat::Interrupted() == 0) {
        std::vector<std::string> members;
        const PacketFormat format = FormatOfWork(ctx.work.Dir(), members);
        if (format == PacketFormat::kQwk && IsQwkRewriteJob(s))
            return RewriteQwk(ctx, *sink, repack, Time ? &ft : nullptr);
        if (format == PacketFormat::kQwk)
            return RunQwk(ctx, *sink, dry, exporter, Time ? ft.sec : 0);
        if (format == PacketFormat::kBoth && f.check)
            return CheckNoArchive(ctx, *sink, FormatRefusal(format, members));
        if (format == PacketFormat::kBoth || (format == PacketFormat::kNeither && !f.check)) {
            sink->Say(ctx, "%s: %s", s.InfPath.c_str(), FormatRefusal(format, members).c_str());
            ctx.Fail(kExitPacketFile);
            return FinishRun(ctx, false);
        }
    }
    if (f.check)
        return Check(ctx, *sink, unpacked);

    // A damaged archive is called so, and an unpack that failed otherwise
    // says that much: never the packet files it did not get to ("no .INF
    // file").
    auto unpackFailed = [&] {
        const std::vector<Damage> damaged = DamagedMembers(ctx);
        for (const Damage& d : damaged)
            SayDamage(ctx, *sink, d);
        if (damaged.empty())
            sink->Say(ctx, "%s could not be unpacked whole; it was left as it was",
                      s.InfPath.c_str());
        else
            sink->Say(ctx, "%s was left as it was", s.InfPath.c_str());
        if (!damaged.empty())
            ctx.status = kExitPacketFile;
        return FinishRun(ctx, false);
    };
    if (!unpacked && plat::Interrupted() == 0)
        return unpackFailed();

    dry.Before();
    bool packed = false;
    const bool found = plat::Interrupted() == 0 && PacketFiles(ctx);
    if (!found || !unpacked) {
        if (found)
            sink->Say(ctx, "%s could not be unpacked whole; it was left as it was",
                      s.InfPath.c_str());
        ClosePacketFiles(pk);
        return FinishRun(ctx, false);
    }
    if (!StartTexts(ctx)) {
        sink->Say(ctx, "%s could not be unpacked whole; it was left as it was", s.InfPath.c_str());
        ctx.Fail(kExitPacketFile);
        ClosePacketFiles(pk);
        return FinishRun(ctx, false);
    }
    // An export only reads the packet: the archive is never packed again.
    if (exporter != nullptr) {
        BwMessages source(ctx, ArchiveFileName(s.InfPath));
        exporter->Packet(ctx, *sink, source, Time ? ft.sec : 0);
        ClosePacketFiles(pk);
        return FinishRun(ctx, false);
    }

    bool written = RunJobAndClose(ctx, why, repack);
    // Texts inflated beside the listing: damage found on the way is told
    // as the unpack would have told it, once the listing is out.
    if (!TextsInflated(ctx)) {
        ctx.Fail(kExitArchiver);
        return unpackFailed();
    }
    dry.DropZeroStatusFile();
    // What the job changed or made of the members held in memory goes into
    // the work directory, where the packer reads it.
    if (written && !readOnlyJob && !f.dryRun && ctx.work.Dir().HoldsChanges() &&
        (!dirs.MakeLater() || !ctx.work.Dir().WriteOutChanged())) {
        why = plat::LastErrorText();
        written = false;
    }

    // A move's target already replaced: its source follows, stop or not.
    if (!ctx.Stopped() && !readOnlyJob) {
        if (!written) {
            sink->Say(ctx, "the packet files could not be written (%s); %s was left as it was",
                      why.c_str(), s.InfPath.c_str());
            ctx.Fail(kExitWrite);
        } else if (f.dryRun) {
            dry.Report(*sink);
        } else if (writeProtected && PacketChanged(ctx, dry)) {
            sink->Say(ctx,
                      "%s: the archive is read-only; the tags were not written (--dry-run shows "
                      "what would change)",
                      s.InfPath.c_str());
            sink->TagsNotWritten();
            ctx.Fail(kExitWrite);
        } else if (PacketChanged(ctx, dry)) {
            if (!ctx.Stopped()) {
                packed = repack.Repack(s.Delete != 0);
                // Not on a packet another program put there meanwhile.
                if (Time && packed)
                    (void)plat::SetFileTime(s.InfPath, ft);
            }
        }
    }
    // No repack (nothing changed, a stop): a target's pack left running
    // ends before the summary.
    repack.FinishMerge();
    // grep's rule: a search that found nothing ends with 1 (the summary,
    // written next, carries the status).
    if (s.FINDSTR && sink->Counts().hits == 0 && ctx.status == kExitOk && !ctx.Stopped())
        ctx.status = kExitNoMatch;
    // A stop that left the archive as it was threw the job's work away:
    // no counts of it.
    if (plat::Interrupted() != 0 && !packed)
        sink->WorkThrownAway();
    sink->Finish(ctx);
    return FinishRun(ctx, packed);
}

// The state one packet's run leaves behind goes; the settings are again
// those the command line gave. The output stream and the console stay.
void ResetForPacket(Context& ctx, const Settings& given)
{
    ctx.set = given;
    ctx.pk = Packet{};
    ctx.areas = AreaDirectory{};
    ctx.status = kExitOk;
    ctx.io.ftag.reset();
    ctx.io.ftagName.clear();
    ctx.io.ftagEndChecked = false;
    ctx.io.earlierTags.clear();
}

// The status of a run over several archives, as gzip and grep give it: a
// failure (2 and up, a signal's 128+N the highest) outranks a search that
// found nothing (1), which counts only when no archive had a hit.
class Worst {
public:
    void Add(int status)
    {
        if (status == kExitOk)
            ok_ = true;
        else if (status == kExitNoMatch)
            noMatch_ = true;
        else
            failure_ = std::max(failure_, status);
    }
    int Status() const
    {
        if (failure_ != 0)
            return failure_;
        return ok_ || !noMatch_ ? kExitOk : kExitNoMatch;
    }

private:
    bool ok_ = false;
    bool noMatch_ = false;
    int failure_ = 0;
};

} // namespace

int RunUnix(Context& ctx, const std::vector<std::string>& args)
{
    plat::PinTimeZone();
    // The zip work is done here, not by the companions.
    ZipWork zip;
    ctx.inProcess = &zip;
    switch (UnixOptionPass(ctx, args)) {
    case UnixPass::kDone:
        return kExitOk;
    case UnixPass::kError:
        return ctx.status;
    case UnixPass::kRun:
        break;
    }
    const std::vector<std::string> archives = ctx.set.face.archives;
    // An output file is made only when some archive has something to show:
    // missing and unreadable ones are only named on stderr.
    const bool check = ctx.set.face.check;
    if (std::none_of(archives.begin(), archives.end(),
                     [check](const std::string& a) { return ArchiveToShow(a, check); })) {
        std::unique_ptr<UnixSink> sink = MakeUnixSink(ctx);
        ctx.sink = sink.get();
        Worst worst;
        const Settings given = ctx.set;
        for (const std::string& a : archives) {
            ResetForPacket(ctx, given);
            ctx.set.InfPath = ArchiveArgument(a);
            (void)ProbeTheArchive(ctx, *sink);
            worst.Add(ctx.status);
        }
        return worst.Status();
    }
    {
        // Messages before the output stream is known go to stderr through a
        // sink on stdout.
        std::unique_ptr<UnixSink> early = MakeUnixSink(ctx);
        ctx.sink = early.get();
        if (OpenOutput(ctx, *early) != kExitOk)
            return ctx.status;
    }
    // One Maildir or mbox file for all the packets, opened before the first.
    std::unique_ptr<MailExport> exporter;
    std::unique_ptr<UnixSink> exportSink;
    if (ctx.set.face.Exports()) {
        exportSink = MakeUnixSink(ctx);
        ctx.sink = exportSink.get();
        const std::string& out = ctx.set.face.Exports() && !ctx.set.face.mbox.empty()
                                     ? ctx.set.face.mbox
                                     : std::string();
        if (!out.empty() && (SameAsArchive(out, ctx.set) || IsArchiveKind(out)))
            return Usage(ctx, *exportSink, "--mbox " + out + " is an archive; it is not written");
        if (!out.empty() && InsideWorkDir(out, ctx.set.face))
            return Usage(ctx, *exportSink, "--mbox " + out + " is inside the work directory");
        exporter = std::make_unique<MailExport>();
        if (!exporter->Begin(ctx, *exportSink))
            return ctx.status;
    }
    const Settings given = ctx.set;
    Worst worst;
    for (std::size_t i = 0; i < archives.size(); ++i) {
        if (i > 0)
            ResetForPacket(ctx, given);
        ctx.set.InfPath = ArchiveArgument(archives[i]);
        worst.Add(RunPacket(ctx, exporter.get()));
        // A signal ends the run over all of them.
        if (plat::Interrupted() != 0)
            break;
    }
    if (exporter) {
        ctx.sink = exportSink.get();
        ctx.status = kExitOk;
        if (!exporter->End(ctx, *exportSink))
            worst.Add(ctx.status);
    }
    ctx.status = worst.Status();
    return ctx.status;
}

} // namespace pkt
