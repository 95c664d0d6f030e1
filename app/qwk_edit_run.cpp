/*
 * Removes repeats, numbers subjects and picks out bulletins in a QWK packet already unpacked into
 * the work directory. IsQwkRewriteJob decides whether the settings ask for this work alone;
 * RunQwkRewrite then runs the requested jobs in a fixed order: repeats, numbering, bulletins. Each
 * job begins with a fresh Load, because the one before may have rewritten the files that its
 * message positions refer to. The first two jobs collect their edits in a plan that Apply writes
 * in one go, while the bulletin job only hands member names to the repack through the packet's
 * MsgFile table. Failures are told to the sink and recorded as the run's status before false is
 * returned.
 */
#include "app/qwk_edit_run.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include "app/options.hpp"
#include "edit/bulletin_name.hpp"
#include "edit/duplicate_detail.hpp"
#include "platform/charset.hpp"
#include "platform/fileio.hpp"
#include "platform/files.hpp"
#include "platform/sync.hpp"
#include "platform/text.hpp"
#include "qwk/qwk_packet.hpp"
#include "qwk/qwk_rewrite.hpp"

namespace pkt {

namespace {

// Ignores case, so one member spelled two ways counts as one file.
bool HasName(const std::vector<std::string>& names, std::string_view want)
{
    for (const std::string& n : names)
        if (plat::EqualIgnoreCase(n, want))
            return true;
    return false;
}

// Load must have succeeded before a job is called. The packet is replaced by each Load, but the
// list of changed files grows over all jobs of the run.
class QwkJobs {
public:
    QwkJobs(Context& ctx, UnixSink& sink) : ctx_(ctx), sink_(sink) {}

    // HEADERS.DAT's sections are indexed, their fields read when a job
    // comes to their message: a big packet's would fill memory.
    bool Load()
    {
        // Starting from an empty packet keeps nothing of the previous job's messages, whose
        // positions may no longer be right.
        packet_ = qwk::QwkPacket{};
        std::string why;
        if (!qwk::LoadPacket(ctx_.set.WorkPath, packet_, why, qwk::LoadOptions{false})) {
            sink_.Say(ctx_, "%s: %s; it was left as it was", ctx_.set.InfPath.c_str(), why.c_str());
            ctx_.Fail(kExitPacketFile);
            return false;
        }
        return true;
    }

    // The jobs return false only after a failure already reported; finding nothing to do is a
    // success.
    bool Dedup();
    bool Number(int direction);
    bool Bulletins();
    void ReportChangedFiles();

private:
    // Text for the JSON records: bytes of a message the packet holds to be UTF-8 pass unchanged,
    // others are converted from code page 437. The plain text lines get the raw bytes instead.
    std::string Utf8Of(const qwk::MessageHead& m, std::string_view raw)
    {
        if (packet_.IsUtf8(m))
            return std::string(raw);
        std::string out;
        conv_.Append(raw, out);
        return out;
    }
    // A conference that CONTROL.DAT does not list, or lists without a name, is shown by its
    // number: 7 gives "7".
    std::string ConferenceName(std::uint16_t number) const
    {
        const qwk::Conference* c = qwk::FindConference(packet_.control, number);
        return c != nullptr && !c->name.empty() ? c->name : std::to_string(number);
    }
    std::uint32_t NumberOf(const qwk::MessageHead& m) const
    {
        return qwk::ParseNumberField(qwk::PaddedView(m.raw.number));
    }
    // The position counts from 0 and is the index into the loaded messages, the same value the
    // JSON records give.
    std::string Where(std::size_t i) const
    {
        const qwk::MessageHead& m = packet_.messages[i];
        return "message (position " + std::to_string(i) + ", conference " +
               std::to_string(m.conference) + ", number " + std::to_string(NumberOf(m)) + ")";
    }
    bool Apply(const qwk::RewritePlan& plan);
    // Path and name are joined without a separator, so the work path must already end in one. On
    // failure the result is null and the reason is set.
    plat::FilePtr OpenMessages(std::string& why)
    {
        plat::FilePtr f(plat::OpenFile(ctx_.set.WorkPath + packet_.messages_name, "rb"));
        if (!f)
            why = packet_.messages_name + ": " + plat::LastErrorText();
        return f;
    }
    // Returns false in every case, so that a job can report and leave in one statement.
    bool ReadFailed(const std::string& why)
    {
        sink_.Say(ctx_, "%s: %s; it was left as it was", ctx_.set.InfPath.c_str(), why.c_str());
        ctx_.Fail(kExitPacketFile);
        return false;
    }

    Context& ctx_;
    UnixSink& sink_;
    qwk::QwkPacket packet_;
    plat::Cp437ToUtf8 conv_;

public:
    std::vector<std::string> changed; // files rewritten, in the order first changed
};

// An empty plan succeeds without touching a file, which keeps the list of changed files empty and
// lets the caller see that nothing was done.
bool QwkJobs::Apply(const qwk::RewritePlan& plan)
{
    if (plan.Empty())
        return true;
    std::vector<std::string> files;
    std::string why;
    if (!qwk::RewritePacket(packet_, plan, files, why)) {
        sink_.Say(ctx_, "the packet files could not be written (%s); %s was left as it was",
                  why.c_str(), ctx_.set.InfPath.c_str());
        ctx_.Fail(kExitWrite);
        return false;
    }
    // Two jobs may rewrite the same file; it is listed once, at its first change.
    for (const std::string& f : files)
        if (!HasName(changed, f))
            changed.push_back(f);
    return true;
}

// The repeats go from the packet: each named as the Blue Wave search names
// the ones it marks.
bool QwkJobs::Dedup()
{
    std::string why;
    plat::FilePtr f = OpenMessages(why);
    std::vector<qwk::RepeatFound> repeats;
    // Either step leaves its reason in the same string, and the search is not tried when the file
    // did not open.
    if (!f || !qwk::FindRepeats(f.get(), packet_, dupes::kMaxCompared, repeats, why))
        return ReadFailed(why);
    // The reading handle is closed before the plan is applied to the packet files.
    f.reset();
    // Repeats are marked by position, not erased, so later positions stay valid: if message 3
    // repeats message 1, only entry 3 is set.
    qwk::RewritePlan plan(packet_.messages.size());
    for (const qwk::RepeatFound& r : repeats) {
        const qwk::MessageHead& m = packet_.messages[r.message];
        const qwk::MessageHead& o = packet_.messages[r.original];
        plan.removed[r.message] = true;
        ++sink_.Counts().repeats;
        const std::string subject(qwk::PaddedView(m.raw.subject));
        sink_.Change(ctx_,
                     ConferenceName(m.conference) + ": " + std::to_string(NumberOf(m)) +
                         " repeats " + std::to_string(NumberOf(o)) + " (" + subject + ")",
                     nlohmann::ordered_json{
                         {"type", "duplicate"},
                         {"format", "qwk"},
                         {"area", std::to_string(m.conference)},
                         {"message",
                          {{"position", r.message},
                           {"number", NumberOf(m)},
                           {"subject", Utf8Of(m, subject)}}},
                         {"repeats", {{"position", r.original}, {"number", NumberOf(o)}}}});
    }
    return Apply(plan);
}

// The direction is the Number setting, which the option pass makes 1 for /NUM and -1 for /X. Edits
// are only gathered in the loop, so a read error at a late message returns before any file is
// written.
bool QwkJobs::Number(int direction)
{
    std::string why;
    plat::FilePtr f = OpenMessages(why);
    if (!f)
        return ReadFailed(why);
    qwk::RewritePlan plan(packet_.messages.size());
    const bool dry = ctx_.set.face.dryRun;
    for (std::size_t i = 0; i < packet_.messages.size(); ++i) {
        qwk::NumberedSubject n;
        if (!qwk::NumberMessage(f.get(), packet_, i, direction, plan, n, why))
            return ReadFailed(why);
        const qwk::MessageHead& m = packet_.messages[i];
        // Such a message has its own count and must not reach the renumbered one below.
        if (n.left_unnumbered) {
            ++sink_.Counts().leftUnnumbered;
            if (dry)
                sink_.Change(ctx_,
                             Where(i) + " \"" + n.before +
                                 "\": left unnumbered (no room for the length in front)",
                             nlohmann::ordered_json{{"type", "unnumbered"},
                                                    {"format", "qwk"},
                                                    {"position", i},
                                                    {"area", std::to_string(m.conference)},
                                                    {"number", NumberOf(m)},
                                                    {"subject", Utf8Of(m, n.before)}});
            continue;
        }
        if (!n.changed)
            continue;
        ++sink_.Counts().renumbered;
        // The count is kept in every run, the line for each message only in a dry one.
        if (dry)
            sink_.Change(ctx_,
                         "subject of " + Where(i) + ": \"" + n.before + "\" -> \"" + n.after + "\"",
                         nlohmann::ordered_json{{"type", "change"},
                                                {"format", "qwk"},
                                                {"what", "subject"},
                                                {"position", i},
                                                {"area", std::to_string(m.conference)},
                                                {"number", NumberOf(m)},
                                                {"before", Utf8Of(m, n.before)},
                                                {"after", Utf8Of(m, n.after)}});
    }
    f.reset();
    return Apply(plan);
}

// The bulletins go the way the Blue Wave ones go: the repack takes them out
// of the archive by name, and NEWFILES.* with them.
bool QwkJobs::Bulletins()
{
    std::vector<std::string> names;
    (void)plat::ListDirectory(ctx_.set.WorkPath, names);
    std::vector<std::string> gone = qwk::BulletinFiles(packet_, names);
    std::vector<std::string> byName;
    bool blt = false;
    std::vector<std::string> taken;
    for (const std::string& g : gone) {
        // A name reaches the packer's delete command only when it can mean
        // that one member.
        if (!SafeBulletinName(g, "")) {
            // Passing false and skipping the rest keeps this member out of both the removal table
            // and the dry-run list.
            sink_.Bulletin(ctx_, g, false);
            continue;
        }
        // BLT-1.1 and BLT-2.5 both just set the flag, since one pattern covers them. NEWFILES.DAT
        // takes no slot of the table.
        if (plat::EqualIgnoreCase(g.substr(0, 4), "BLT-"))
            blt = true;
        else if (!plat::EqualIgnoreCase(g, "NEWFILES.DAT"))
            byName.push_back(g);
        taken.push_back(g);
    }
    gone = std::move(taken);
    // Room for the three names CONTROL.DAT gives and one pattern for the
    // numbered bulletins, however many there are.
    Packet& pk = ctx_.pk;
    std::size_t k = 0;
    // The test on k + 1 holds back the last slot for the pattern: in a table of 4, names fill at
    // most slots 0 to 2 and the pattern still fits at 3.
    for (const std::string& n : byName)
        if (k + 1 < pk.MsgFile.size())
            pk.MsgFile[k++] = n;
    if (blt)
        pk.MsgFile[k++] = "BLT-*";
    for (const std::string& g : gone)
        sink_.Bulletin(ctx_, g, true);
    if (ctx_.set.face.dryRun)
        for (const std::string& g : gone)
            sink_.Change(
                ctx_, "member " + g + " would be removed",
                nlohmann::ordered_json{
                    {"type", "change"}, {"what", "member"}, {"action", "remove"}, {"name", g}});
    return true;
}

// Called after the last job, so that a file rewritten by several of them is named once.
void QwkJobs::ReportChangedFiles()
{
    if (!ctx_.set.face.dryRun)
        return;
    for (const std::string& name : changed)
        sink_.Change(
            ctx_, "member " + name + " would be replaced",
            nlohmann::ordered_json{
                {"type", "change"}, {"what", "member"}, {"action", "replace"}, {"name", name}});
}

} // namespace

// At least one of the three jobs must be asked for and none of the others: /SAME alone qualifies,
// /SAME with /LIST does not. Number is compared with 0 because -1 is a request too.
bool IsQwkRewriteJob(const Settings& s)
{
    return (s.DelSame || s.Number != 0 || s.DelMsg) && !s.FINDSTR && !s.LIST && !s.Tagline &&
           !s.GAMEBASE && !MergeRequested(s) && !s.face.check;
}

// True means the archive has something to replace or remove. False covers both a failed job and a
// packet that needed no change; the recorded status tells them apart.
bool RunQwkRewrite(Context& ctx, UnixSink& sink)
{
    const Settings& s = ctx.set;
    ctx.pk.Drive.clear();
    ctx.pk.Dir = s.WorkPath;
    // A QWK reader keeps no delete mark: the repeats are taken out, and
    // there is no listing of tagged mail to go with the numbering.
    sink.QwkRewrite();
    QwkJobs jobs(ctx, sink);
    // Each job sees the packet the one before it left.
    if (s.DelSame && !(jobs.Load() && jobs.Dedup()))
        return false;
    if (s.Number != 0 && !(jobs.Load() && jobs.Number(s.Number)))
        return false;
    if (s.DelMsg && !(jobs.Load() && jobs.Bulletins()))
        return false;
    jobs.ReportChangedFiles();
    // Bulletins are removed by name and rewrite no file, so the list of changed files does not
    // show them; a filled MsgFile slot does.
    if (s.DelMsg)
        for (const std::string& m : ctx.pk.MsgFile)
            if (!m.empty())
                return true;
    return !jobs.changed.empty();
}

} // namespace pkt
