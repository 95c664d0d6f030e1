#include "app/reply_run.hpp"

#include <algorithm>

#include "app/archiver_steps.hpp"
#include "app/run_stages.hpp"
#include "platform/files.hpp"
#include "platform/paths.hpp"
#include "platform/signals.hpp"
#include "platform/sync.hpp"
#include "platform/text.hpp"
#include "reply/reply_check.hpp"
#include "reply/reply_listing.hpp"
#include "reply/reply_packet.hpp"

namespace pkt {

namespace {

// The download packet beside the reply packet: an archive named for the
// same packet id in the same folder (STARPORT.SU0 beside STARPORT.NEW), the
// newest when there are several; "" when there is none.
std::string DownloadBeside(const std::string& reply, const std::string& id)
{
    const plat::PathParts parts = plat::SplitPath(reply);
    std::string best;
    plat::FileTime bestTime;
    for (const std::string& name : plat::FindFiles(parts.dir + id + ".*")) {
        const std::string path = parts.dir + name;
        const std::string ext = plat::SplitPath(name).ext;
        if (plat::EqualIgnoreCase(ext, ".NEW") || plat::SameFile(path, reply))
            continue;
        std::string why;
        const plat::ArchiveKind k = plat::ProbeArchive(path, why);
        if (k != plat::ArchiveKind::kZip && k != plat::ArchiveKind::kArj)
            continue;
        plat::FileTime t;
        if (!plat::GetFileTime(path, t))
            continue;
        if (best.empty() || t.sec > bestTime.sec ||
            (t.sec == bestTime.sec && t.nsec > bestTime.nsec)) {
            best = path;
            bestTime = t;
        }
    }
    return best;
}

// A private directory for the download packet, held in ctx.merge (which a
// reply's run does not otherwise use) and removed at the end of the job.
class DownloadDir {
public:
    explicit DownloadDir(Context& ctx) : ctx_(ctx) {}
    DownloadDir(const DownloadDir&) = delete;
    DownloadDir& operator=(const DownloadDir&) = delete;
    ~DownloadDir()
    {
        if (path_.empty())
            return;
        if (ctx_.set.face.keepWork) {
            const std::string of = ctx_.set.face.several ? ctx_.set.InfPath + ": " : "";
            std::fprintf(stderr, "pktsift: %swork directory kept: %s\n", of.c_str(), path_.c_str());
            return;
        }
        plat::ForgetTreeOnOutOfMemory(path_);
        ctx_.merge.Dir().RemoveAll();
        if (!ctx_.merge || ctx_.merge.Dir().IsAt(path_))
            (void)plat::RemoveDir(path_);
        ctx_.merge.Close();
    }

    // False after a message.
    bool Make(UnixSink& sink)
    {
        path_ = plat::MakePrivateDir(plat::TempDirectory(), "pktsift-download-");
        std::string why;
        if (path_.empty() || !ctx_.merge.OpenPrivate(path_, why)) {
            sink.Say(ctx_, "cannot make a work directory in %s: %s", plat::TempDirectory().c_str(),
                     why.empty() ? plat::LastErrorText().c_str() : why.c_str());
            ctx_.Fail(kExitWrite);
            return false;
        }
        if (!ctx_.set.face.keepWork)
            plat::RemoveTreeOnOutOfMemory(path_);
        return true;
    }
    const std::string& Path() const { return path_; }

private:
    Context& ctx_;
    std::string path_;
};

// Unpacks the download packet `archive` and reads its header and areas;
// false after a message (`named`: the user named it with --against, so
// that its faults are the run's).
bool LoadDownload(Context& ctx, UnixSink& sink, DownloadDir& dir, const std::string& archive,
                  bool named, DownloadPacket& out)
{
    const char* what = named ? "--against " : "";
    std::string why;
    const plat::ArchiveKind k = plat::ProbeArchive(archive, why);
    if (k == plat::ArchiveKind::kUnreadable || k == plat::ArchiveKind::kOther) {
        sink.Say(ctx, "%s%s: %s", what, archive.c_str(),
                 k == plat::ArchiveKind::kOther ? "not a zip or ARJ archive" : why.c_str());
        ctx.Fail(kExitPacketFile);
        return false;
    }
    if (!dir.Make(sink))
        return false;
    std::string d = dir.Path();
    if (d.back() != '/')
        d += '/';
    const Settings& s = ctx.set;
    ctx.merge.UnpackStarts();
    UnpackResult r;
    if (k == plat::ArchiveKind::kArj) {
        Echo(ctx, "%s %s %s %s %s %s %s\n", s.UNARJPATH.c_str(), "e", "-e", "-y", archive.c_str(),
             "*.*", d.c_str());
        r = RunNeededArchiver(ctx, s.UNARJPATH, {"e", "-e", "-y", archive, "*.*", d});
    } else {
        Echo(ctx, "%s %s %s %s %s\n", s.UNZIPPATH.c_str(), "-o", archive.c_str(), "*.*", d.c_str());
        r = RunNeededArchiver(ctx, s.UNZIPPATH, {"-o", archive, "*.*", d});
    }
    ctx.merge.UnpackEnded();
    if (r != UnpackResult::kDone) {
        if (r == UnpackResult::kFailed)
            sink.Say(ctx, "%s%s could not be unpacked whole", what, archive.c_str());
        return false;
    }
    out.archive = archive;
    if (!ReadDownloadPacket(d, out, why)) {
        sink.Say(ctx, "%s%s: %s", what, archive.c_str(), why.c_str());
        ctx.Fail(kExitPacketFile);
        return false;
    }
    return true;
}

} // namespace

int RunReply(Context& ctx, UnixSink& sink, const std::vector<std::string>& members)
{
    const Settings& s = ctx.set;
    const FaceSettings& f = s.face;
    if (!f.check && s.LIST == 0) {
        sink.Say(ctx, "%s holds a reply packet; --check and --list read one, no other job does",
                 s.InfPath.c_str());
        ctx.Fail(kExitPacketFile);
        return FinishRun(ctx, false);
    }
    const ReplyPacket reply = ReadReplyPacket(s.WorkPath, members);

    // The download packet: the one named, else the one beside the reply.
    DownloadDir dir(ctx);
    DownloadPacket download;
    bool haveDownload = false;
    if (!f.against.empty()) {
        if (!LoadDownload(ctx, sink, dir, f.against, true, download))
            return FinishRun(ctx, false);
        haveDownload = true;
    } else if (!reply.base.empty()) {
        const std::string beside = DownloadBeside(s.InfPath, reply.base);
        if (!beside.empty()) {
            if (!LoadDownload(ctx, sink, dir, beside, false, download))
                return FinishRun(ctx, false);
            haveDownload = true;
        }
    }
    if (plat::Interrupted() != 0)
        return FinishRun(ctx, false);

    ReplyOutput out(ctx);
    const DownloadPacket* d = haveDownload ? &download : nullptr;
    if (!f.check) {
        out.List(reply, d);
        return FinishRun(ctx, false);
    }
    const ReplyCheckResult r = CheckReplyPacket(reply, d);
    for (const Problem& p : r.problems)
        sink.CheckProblem(ctx, p);
    // -q keeps quiet about sound packets only.
    if (!f.quiet || r.Errors() > 0) {
        const int errors = r.Errors(), warnings = r.Warnings();
        const std::string against = d != nullptr ? " (against " + d->archive + ")"
                                    : reply.base.empty()
                                        ? std::string()
                                        : " (no download packet " + reply.base +
                                              ".* beside it; the areas were not checked)";
        sink.Say(ctx, "%s: %lld repl%s, %d error%s, %d warning%s%s", s.InfPath.c_str(),
                 static_cast<long long>(r.replies), r.replies == 1 ? "y" : "ies", errors,
                 errors == 1 ? "" : "s", warnings, warnings == 1 ? "" : "s", against.c_str());
    }
    out.CheckSummary(r);
    if (r.Errors() > 0)
        ctx.status = kExitCheck;
    return FinishRun(ctx, false);
}

} // namespace pkt
