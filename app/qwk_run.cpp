/*
 * Decides from member names alone whether an unpacked archive is Blue Wave, QWK, both or neither,
 * and runs the jobs that leave a QWK packet as it is: check, export, listing and search. RunQwk
 * loads the packet once and then passes a row of gates. The check comes first, then the refusals
 * of jobs that do not fit, then the export, and what is left is a scan through QwkView. Each gate
 * ends the run itself through FinishRun, so a later step can rely on the earlier ones not having
 * applied.
 */
#include "app/qwk_run.hpp"

#include <algorithm>

#include "app/options.hpp"
#include "app/run_stages.hpp"
#include "export/mail_export.hpp"
#include "export/qwk_messages.hpp"
#include "platform/fileio.hpp"
#include "platform/paths.hpp"
#include "platform/signals.hpp"
#include "platform/text.hpp"
#include "qwk/qwk_packet.hpp"
#include "qwk/qwk_view.hpp"
#include "report/qwk_check.hpp"
#include "report/view_scan.hpp"
#include "tagline/tag_dedup.hpp"
#include "tagline/tag_file.hpp"

namespace pkt {

namespace {

// The name has to be longer than the extension, so a file called just ".INF" does not count. The
// length test also keeps the subtraction in substr from wrapping below zero.
bool EndsWithFolded(const std::string& name, std::string_view ext)
{
    return name.size() > ext.size() &&
           plat::EqualIgnoreCase(std::string_view(name).substr(name.size() - ext.size()), ext);
}

// The members named in a refusal: enough to tell what the archive is.
std::string MemberList(const std::vector<std::string>& names)
{
    // With ten members the first eight are listed, followed by ", ... (10 files)"; with exactly
    // eight there is no count.
    constexpr std::size_t kShown = 8;
    std::string out;
    for (std::size_t i = 0; i < names.size() && i < kShown; ++i)
        out += (i == 0 ? "" : ", ") + names[i];
    if (names.size() > kShown)
        out += ", ... (" + std::to_string(names.size()) + " files)";
    return names.empty() ? "no files" : out;
}

} // namespace

namespace {

// Sorts the caller's list in place, so a refusal built from it later names the members in order.
PacketFormat FormatOfNames(std::vector<std::string>& names)
{
    std::sort(names.begin(), names.end());
    bool inf = false, control = false, messages = false;
    std::vector<std::string> infBases, indexBases; // upper-cased base names
    for (const std::string& n : names) {
        // Each extension tested below has four characters, so cutting four leaves the base:
        // "news.inf" gives "news", upper-cased to "NEWS" so that it pairs with "News.MIX". A name
        // too short to cut cannot match an extension either, so its empty base is never stored.
        std::string base = n.size() > 4 ? n.substr(0, n.size() - 4) : std::string();
        plat::UpperAZ(base);
        if (EndsWithFolded(n, ".INF")) {
            inf = true;
            infBases.push_back(base);
        } else if (EndsWithFolded(n, ".MIX") || EndsWithFolded(n, ".FTI")) {
            indexBases.push_back(base);
        }
        // The whole name has to match here, in either case, and not just its ending.
        control = control || plat::EqualIgnoreCase(n, qwk::kControlName);
        messages = messages || plat::EqualIgnoreCase(n, qwk::kMessagesName);
    }
    const bool qwk = control && messages;
    // For example, CONTROL.DAT and MESSAGES.DAT with NEWS.INF are QWK; add NEWS.FTI and the answer
    // is kBoth. An index file under another base name changes nothing.
    if (qwk) {
        // A QWK packet may carry a file that only ends in .INF; a Blue Wave
        // packet beside it has its .MIX or .FTI too.
        for (const std::string& b : infBases)
            if (std::find(indexBases.begin(), indexBases.end(), b) != indexBases.end())
                return PacketFormat::kBoth;
        return PacketFormat::kQwk;
    }
    // One of the two QWK files without the other decides nothing: beside a .INF the packet is Blue
    // Wave, alone it is neither.
    return inf ? PacketFormat::kBlueWave : PacketFormat::kNeither;
}

} // namespace

PacketFormat FormatOfWork(const std::string& dir, std::vector<std::string>& names)
{
    // The listing's own result is not looked at. An empty list comes out as kNeither, and the
    // refusal then says "no files".
    names.clear();
    (void)plat::ListDirectory(dir, names);
    return FormatOfNames(names);
}

PacketFormat FormatOfWork(const plat::OwnDir& dir, std::vector<std::string>& names)
{
    names = dir.Names();
    return FormatOfNames(names);
}

std::string FormatRefusal(PacketFormat f, const std::vector<std::string>& names)
{
    // Any value but kBoth gets the second text, so this is meant for kBoth and kNeither only.
    if (f == PacketFormat::kBoth)
        return "holds both a Blue Wave packet (.INF) and a QWK packet (CONTROL.DAT, "
               "MESSAGES.DAT); it is left as it was (" +
               MemberList(names) + ")";
    return "not a Blue Wave packet (no .INF file in the archive) nor a QWK packet (no "
           "CONTROL.DAT and MESSAGES.DAT); it holds " +
           MemberList(names);
}

std::string ArchiveFileName(const std::string& path)
{
    const plat::PathParts parts = plat::SplitPath(plat::HostPath(path));
    return parts.name + parts.ext;
}

int RunQwk(Context& ctx, UnixSink& sink, DryRun& dry, MailExport* exporter, std::int64_t packetTime)
{
    Settings& s = ctx.set;
    qwk::QwkPacket p;
    std::string why;
    // The jobs here read a HEADERS.DAT section when they come to its
    // message: its fields are not all held at once.
    const bool loaded = qwk::LoadPacket(s.WorkPath, p, why, qwk::LoadOptions{false});
    // This has to stand before the test of `loaded`: for a check, a packet that does not load is a
    // finding with its reason, reported like the others. Warnings alone leave the status as it
    // was.
    if (s.face.check) {
        const CheckResult r = loaded ? CheckQwkPacket(p) : QwkLoadFailure(why);
        for (const Problem& pr : r.problems)
            sink.CheckProblem(ctx, pr);
        sink.CheckSummary(ctx, r);
        if (r.Errors() > 0)
            ctx.status = kExitCheck;
        return FinishRun(ctx, false);
    }
    if (!loaded) {
        sink.Say(ctx, "%s: QWK packet: %s", s.InfPath.c_str(), why.c_str());
        ctx.Fail(kExitPacketFile);
        return FinishRun(ctx, false);
    }
    // Refused before any message is read or written out, so "nothing changed" holds.
    if (MergeRequested(s)) {
        sink.Say(ctx,
                 "%s: the areas of a QWK packet are not copied or moved: a conference number "
                 "belongs to one board, and replies are routed by it; nothing changed",
                 s.InfPath.c_str());
        ctx.Fail(kExitMerge);
        return FinishRun(ctx, false);
    }
    if (s.Number != 0 || s.DelSame != 0 || s.DelMsg != 0) {
        // Those jobs rewrite a QWK packet on their own (qwk_edit_run.cpp).
        sink.Say(ctx,
                 "%s: on a QWK packet --number, --unnumber, --dedup and --remove-bulletins "
                 "go with no other job; nothing changed",
                 s.InfPath.c_str());
        ctx.Fail(kExitParameter);
        return FinishRun(ctx, false);
    }
    // An export only reads the packet, as for Blue Wave.
    if (exporter != nullptr) {
        // The archive's name without its folder goes along as the packet name of the exported
        // messages.
        QwkMessages source(p, ArchiveFileName(s.InfPath));
        if (!source.Ready()) {
            sink.Say(ctx, "%s: QWK packet: %s cannot be read", s.InfPath.c_str(),
                     p.messages_name.c_str());
            ctx.Fail(kExitPacketFile);
            return FinishRun(ctx, false);
        }
        exporter->Packet(ctx, sink, source, packetTime);
        return FinishRun(ctx, false);
    }
    qwk::QwkView view(p);
    sink.NoTags();
    ViewScan(ctx, sink, view);
    // The handle the scan used is closed before the duplicates are taken out, and that step runs
    // even when no handle was open.
    if (s.Tagline && ctx.io.ftag)
        CloseTagFile(ctx);
    if (s.Tagline)
        DedupTagFile(ctx);
    // Tested after the tag file is closed; an interrupted run skips the dry-run report and the
    // no-match status, since its counts may cover only part of the packet.
    if (plat::Interrupted() != 0) {
        sink.WorkThrownAway();
        sink.Finish(ctx);
        return FinishRun(ctx, false);
    }
    if (s.face.dryRun)
        dry.ReportTagLinesOnly(sink);
    // The default listing and the search would tag in a Blue Wave packet.
    if (!s.LIST && s.face.tags != TagMode::kKeep && !s.face.quiet)
        sink.Say(ctx, "%s: a QWK packet carries no tags; nothing was tagged", s.InfPath.c_str());
    // Set only over kExitOk, so that "no match" does not hide an earlier failure.
    if (s.FINDSTR && sink.Counts().hits == 0 && ctx.status == kExitOk)
        ctx.status = kExitNoMatch;
    sink.Finish(ctx);
    return FinishRun(ctx, false);
}

} // namespace pkt
