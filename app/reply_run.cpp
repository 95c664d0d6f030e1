/*
 * Lists or checks a reply packet, Blue Wave or QWK, and compares it with the download packet it
 * answers when one can be had. RunReply picks the format, and both formats then take the same
 * path: read the replies, let FindDownload name and unpack the download packet, and hand both to
 * the listing or the check. The shared steps know nothing of the format; a DownloadReader passed
 * in fills the caller's own download structure. A missing download packet is no failure: the
 * listing and the check get a null pointer instead.
 */
#include "app/reply_run.hpp"

#include <algorithm>
#include <functional>

#include "app/archiver_steps.hpp"
#include "app/run_stages.hpp"
#include "platform/files.hpp"
#include "platform/paths.hpp"
#include "platform/signals.hpp"
#include "platform/sync.hpp"
#include "platform/text.hpp"
#include "reply/qwk_reply.hpp"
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
    // The search stays in the reply packet's own folder; the names found come without it, so it is
    // put before each again.
    const plat::PathParts parts = plat::SplitPath(reply);
    std::string best;
    plat::FileTime bestTime;
    for (const std::string& name : plat::FindFiles(parts.dir + id + ".*")) {
        const std::string path = parts.dir + name;
        // SameFile in the test below also drops the reply packet itself when it goes by some other
        // extension.
        const std::string ext = plat::SplitPath(name).ext;
        // Reply packets are no download packets.
        if (plat::EqualIgnoreCase(ext, ".NEW") || plat::EqualIgnoreCase(ext, ".REP") ||
            plat::SameFile(path, reply))
            continue;
        std::string why;
        // The content decides, as an extension such as .SU0 does not tell the archive's kind. Only
        // the two kinds LoadDownload has an unpacker for are kept.
        const plat::ArchiveKind k = plat::ProbeArchive(path, why);
        if (k != plat::ArchiveKind::kZip && k != plat::ArchiveKind::kArj)
            continue;
        plat::FileTime t;
        if (!plat::GetFileTime(path, t))
            continue;
        // Nanoseconds count only within the same second: 100 s 9 ns beats 100 s 5 ns. On a full
        // tie the first one found stays. The empty test comes first because bestTime means nothing
        // until a file has been taken.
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
    // Makes nothing yet; the directory comes with Make, so a run that needs no download packet
    // leaves nothing to remove.
    explicit DownloadDir(Context& ctx) : ctx_(ctx) {}
    DownloadDir(const DownloadDir&) = delete;
    DownloadDir& operator=(const DownloadDir&) = delete;
    // An empty path means that no directory was made. Otherwise the directory is cleaned up even
    // when Make failed after creating it, because path_ is set before the directory is opened.
    ~DownloadDir()
    {
        if (path_.empty())
            return;
        // A kept directory is only named on stderr, with the packet's name in front when the run
        // has several, so that the user can tell them apart.
        if (ctx_.set.face.keepWork) {
            const std::string of = ctx_.set.face.several ? ctx_.set.InfPath + ": " : "";
            std::fprintf(stderr, "pktsift: %swork directory kept: %s\n", of.c_str(), path_.c_str());
            return;
        }
        // Takes back what Make registered; the return above skips this, just as Make registers
        // nothing when the work is kept.
        plat::ForgetTreeOnOutOfMemory(path_);
        ctx_.merge.Dir().RemoveAll();
        // The path is removed only while it still leads to the directory held open, or when none
        // is held. A directory that has since taken its place is left alone.
        if (!ctx_.merge || ctx_.merge.Dir().IsAt(path_))
            (void)plat::RemoveDir(path_);
        ctx_.merge.Close();
    }

    // False after a message.
    bool Make(UnixSink& sink)
    {
        path_ = plat::MakePrivateDir(plat::TempDirectory(), "pktsift-download-");
        std::string why;
        // `why` stays empty when the directory itself could not be made, and the system's error
        // text is shown instead.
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
    // Empty until Make has created the directory; the destructor goes by this.
    std::string path_;
};

// Reads what the check needs of the download packet unpacked in a folder;
// false with the reason.
using DownloadReader = std::function<bool(const std::string& dir, std::string& why)>;

// Unpacks the download packet `archive` and reads it; false after a message
// (`named`: the user named it with --against).
bool LoadDownload(Context& ctx, UnixSink& sink, DownloadDir& dir, const std::string& archive,
                  bool named, const DownloadReader& read)
{
    // Put before the archive's name in messages, so that a user who gave --against sees which
    // argument is meant.
    const char* what = named ? "--against " : "";
    std::string why;
    const plat::ArchiveKind k = plat::ProbeArchive(archive, why);
    // A packet picked by DownloadBeside has already been probed as zip or ARJ, so this mostly
    // concerns one named with --against. It comes before Make, so a refused archive costs no
    // directory.
    if (k == plat::ArchiveKind::kUnreadable || k == plat::ArchiveKind::kOther) {
        sink.Say(ctx, "%s%s: %s", what, archive.c_str(),
                 k == plat::ArchiveKind::kOther ? "not a zip or ARJ archive" : why.c_str());
        ctx.Fail(kExitPacketFile);
        return false;
    }
    if (!dir.Make(sink))
        return false;
    // The folder ends in a slash for the unpackers and for the reader alike. back() is allowed
    // here because Make succeeded, so the path is not empty.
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
    // Called before the result is looked at, so that each UnpackStarts is matched after a failed
    // unpack too.
    ctx.merge.UnpackEnded();
    // Only kFailed gets a line of its own here; other results return without one.
    if (r != UnpackResult::kDone) {
        if (r == UnpackResult::kFailed)
            sink.Say(ctx, "%s%s could not be unpacked whole", what, archive.c_str());
        return false;
    }
    // For a packet that was not named, the status is left untouched, and FindDownload relies on
    // that to tell this mild case from a real failure.
    if (!read(d, why)) {
        // An archive beside the replies that is no download packet of
        // their format only leaves the agreement unchecked.
        if (!named) {
            sink.Say(ctx, "%s: %s beside it is no download packet of its kind (%s)",
                     ctx.set.InfPath.c_str(), archive.c_str(), why.c_str());
            return false;
        }
        sink.Say(ctx, "%s%s: %s", what, archive.c_str(), why.c_str());
        ctx.Fail(kExitPacketFile);
        return false;
    }
    return true;
}

// The summary on stderr: -q keeps quiet about sound packets only.
void SaySummary(Context& ctx, UnixSink& sink, const ReplyCheckResult& r, const std::string& against,
                const std::string& id)
{
    // Warnings alone do not break the silence of -q; one error does.
    if (ctx.set.face.quiet && r.Errors() == 0)
        return;
    const int errors = r.Errors(), warnings = r.Warnings();
    // One reply with two warnings reads "1 reply, 0 errors, 2 warnings", then the archive compared
    // with. Without an id there was no name to search by, so nothing is added.
    const std::string tail =
        !against.empty() ? " (against " + against + ")"
        : id.empty()     ? std::string()
                     : " (no download packet " + id + ".* beside it; the areas were not checked)";
    sink.Say(ctx, "%s: %lld repl%s, %d error%s, %d warning%s%s", ctx.set.InfPath.c_str(),
             static_cast<long long>(r.replies), r.replies == 1 ? "y" : "ies", errors,
             errors == 1 ? "" : "s", warnings, warnings == 1 ? "" : "s", tail.c_str());
}

// The download packet: the one named, else the one beside the reply
// packet. False after a message; `found` names the one read, if any.
bool FindDownload(Context& ctx, UnixSink& sink, DownloadDir& dir, const std::string& id,
                  const DownloadReader& read, std::string& found)
{
    const FaceSettings& f = ctx.set.face;
    found = !f.against.empty() ? f.against
            : id.empty()       ? std::string()
                               : DownloadBeside(ctx.set.InfPath, id);
    // Nothing to compare with still counts as success.
    if (found.empty())
        return true;
    if (LoadDownload(ctx, sink, dir, found, !f.against.empty(), read))
        return true;
    // A packet named with --against has to be usable, and a status already set means a failure
    // that was reported. In both cases the caller ends the run.
    if (!f.against.empty() || ctx.status != kExitOk)
        return false;
    // Cleared because the callers pass a null download, and the summary leaves out "against", when
    // this is empty.
    found.clear();
    return true;
}

int RunQwkReply(Context& ctx, UnixSink& sink, const std::vector<std::string>& members)
{
    const QwkReplyPacket reply = ReadQwkReplyPacket(ctx.set.WorkPath, members);
    // Destroyed only after the return expression has run, so the directory is still held in
    // ctx.merge while FinishRun works.
    DownloadDir dir(ctx);
    QwkDownload download;
    std::string found;
    // The id from the packet's content goes first; the base name serves only when that is empty.
    const std::string id = reply.bbsId.empty() ? reply.base : reply.bbsId;
    const DownloadReader read = [&](const std::string& d, std::string& why) {
        return ReadQwkDownload(d, download, why);
    };
    // An interrupt during the unpack ends the run here, before a listing or check is printed.
    if (!FindDownload(ctx, sink, dir, id, read, found) || plat::Interrupted() != 0)
        return FinishRun(ctx, false);
    // Set after the reader has filled the structure. With `found` empty the structure goes unused,
    // since the pointer below is null.
    download.archive = found;
    const QwkDownload* d = found.empty() ? nullptr : &download;
    ReplyOutput out(ctx);
    if (!ctx.set.face.check) {
        out.ListQwk(reply, d);
        return FinishRun(ctx, false);
    }
    const ReplyCheckResult r = CheckQwkReplyPacket(reply, d);
    for (const Problem& p : r.problems)
        sink.CheckProblem(ctx, p);
    SaySummary(ctx, sink, r, found, id);
    out.CheckSummary(r);
    // Replaces the status only for errors; a packet with nothing but warnings ends as it would
    // have without them.
    if (r.Errors() > 0)
        ctx.status = kExitCheck;
    return FinishRun(ctx, false);
}

} // namespace

int RunReply(Context& ctx, UnixSink& sink, const std::vector<std::string>& members)
{
    const Settings& s = ctx.set;
    const FaceSettings& f = s.face;
    // Refused before the packet is read. With both --check and --list given, the check wins
    // further down.
    if (!f.check && s.LIST == 0) {
        sink.Say(ctx, "%s holds a reply packet; --check and --list read one, no other job does",
                 s.InfPath.c_str());
        ctx.Fail(kExitPacketFile);
        return FinishRun(ctx, false);
    }
    // Whatever does not look like a Blue Wave reply is read as QWK; no third case is told apart
    // here.
    if (!LooksLikeReplyPacket(s.WorkPath, s.InfPath))
        return RunQwkReply(ctx, sink, members);
    const ReplyPacket reply = ReadReplyPacket(s.WorkPath, members);
    DownloadDir dir(ctx);
    DownloadPacket download;
    std::string found;
    // Captures `download` by reference, so the structure has to be declared before this and
    // outlive the search.
    const DownloadReader read = [&](const std::string& d, std::string& why) {
        return ReadDownloadPacket(d, download, why);
    };
    // The search goes by the reply packet's base name: base STARPORT looks for STARPORT.* beside
    // it.
    if (!FindDownload(ctx, sink, dir, reply.base, read, found) || plat::Interrupted() != 0)
        return FinishRun(ctx, false);
    download.archive = found;
    const DownloadPacket* d = found.empty() ? nullptr : &download;
    ReplyOutput out(ctx);
    if (!f.check) {
        out.List(reply, d);
        return FinishRun(ctx, false);
    }
    const ReplyCheckResult r = CheckReplyPacket(reply, d);
    for (const Problem& p : r.problems)
        sink.CheckProblem(ctx, p);
    // The problems come first and the totals after them, so the summary closes the report.
    SaySummary(ctx, sink, r, found, reply.base);
    out.CheckSummary(r);
    if (r.Errors() > 0)
        ctx.status = kExitCheck;
    return FinishRun(ctx, false);
}

} // namespace pkt
