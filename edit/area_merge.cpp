// The area merge: each request of the merge table copies or moves one area
// of this packet into a one-area target packet, kept between runs as the
// archive TARGET.000 in the current directory. Target archives are always
// handled by the zip programs, whatever archiver the source packet uses.
//
// A move marks the source messages for deletion only once the target
// archive holds them: when the pack fails or cannot be started, the source
// keeps its messages unmarked, so nothing is lost in either packet.
#include "edit/area_merge.hpp"

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "edit/area_merge_detail.hpp"
#include "packet/archiver.hpp"
#include "packet/sink.hpp"
#include "packet/work_dirs.hpp"
#include "platform/platform.hpp"

namespace pkt {

namespace {

enum class Step { kDone, kFailed, kNotStarted };

// Starts one archiver. A start failure ends the whole job; the line says why.
Step Run(Context& ctx, const std::string& program, const std::vector<std::string>& args)
{
    std::string err;
    switch (RunArchiver(ctx, program, args, err)) {
    case ArchiverResult::kDone:
        return Step::kDone;
    case ArchiverResult::kFailed:
        // The request was not carried out: the caller says so (status 5).
        return Step::kFailed;
    case ArchiverResult::kNotStarted:
        break;
    }
    ctx.Out().CannotStart(ctx, program, err, false);
    ctx.Fail(kExitArchiver);
    return Step::kNotStarted;
}

bool Refuse(Context& ctx, const MergeRequest& req, const char* why)
{
    ctx.Out().TargetRefused(ctx, req.target, why);
    ctx.Fail(kExitMerge);
    return false;
}

// Checks made before the target is touched.
bool TargetAllowed(Context& ctx, const MergeRequest& req, const std::string& archive, bool exists)
{
    // Into the packet's own archive, the copies would be packed and then
    // replaced by the run's repack of the source, which for a move holds
    // the originals marked for deletion: the messages would be lost.
    if (plat::SameFile(archive, ctx.set.InfPath))
        return Refuse(ctx, req, "is the archive of this packet");
    // A FIFO or a device would hang the unpack; a write-protected archive
    // must not be replaced.
    if (exists && !plat::IsRegularOrLinkToRegular(archive))
        return Refuse(ctx, req, "is not an ordinary file");
    if (exists && !ctx.set.face.dryRun && plat::IsWriteProtected(archive))
        return Refuse(ctx, req, "the archive is read-only");
    // The new archive would take the place of one name only.
    if (exists && !ctx.set.face.dryRun && plat::HardLinks(archive) > 1)
        return Refuse(ctx, req,
                      "has more than one hard link, whose other names would keep it as it was");
    return true;
}

// The last request of the table (the table ends at its first free slot).
const MergeRequest* LastRequest(const MergeTable& table)
{
    const MergeRequest* last = nullptr;
    for (const MergeRequest& req : table.req) {
        if (req.area.empty())
            break;
        last = &req;
    }
    return last;
}

// Whether the target's pack may go on while the run repacks its own packet:
// only a copy's (a move marks its messages once the pack is known to have
// worked) and only the last request's, whose work directory nothing else
// needs. Nothing else may print before the repack (no tag lines, no key
// wait), and the repack's own lines, held until the pack has ended, must
// come out as they would have (OutputCanBeHeld).
bool PackMayGoOn(const Context& ctx, const MergeRequest& req)
{
    const Settings& s = ctx.set;
    // Work done in this process has no program to leave running.
    return req.sep == '=' && &req == LastRequest(s.merge) && !s.Tagline && !s.PAUSE &&
           !InProcess(ctx, s.ZIPPATH) && plat::ThreadsAllowed() && plat::OutputCanBeHeld();
}

constexpr const char* kPacketExts[] = {INFEXT, MIXEXT, FTIEXT, DATEXT, XTIEXT};

// A member of the target archive named for another packet than the target
// (ENIGMA.INF in EN.000): extending it would make a second packet in the
// archive beside that one, and readers would show only one of them. Files
// that were in the merge directory before the unpack are not the archive's.
std::string OtherPacket(const std::string& dir, const std::string& target,
                        const std::vector<std::string>& before)
{
    for (const std::string& name : plat::FindFiles(dir + "*.*")) {
        const plat::PathParts parts = plat::SplitPath(name);
        const bool packetFile =
            std::any_of(std::begin(kPacketExts), std::end(kPacketExts),
                        [&](const char* ext) { return plat::EqualIgnoreCase(parts.ext, ext); });
        if (!packetFile || plat::EqualIgnoreCase(parts.name, target))
            continue;
        if (std::find(before.begin(), before.end(), name) == before.end())
            return parts.name;
    }
    return std::string();
}

} // namespace

int MergeAreaFile(Context& ctx, std::optional<TargetPack>* running)
{
    Settings& s = ctx.set;
    char echo[1024];
    for (const MergeRequest& req : s.merge.req) {
        if (req.area.empty())
            break;
        // Stopped, the run takes no further request. Once a target was
        // replaced it goes on to repack its own packet to match, and the
        // requests left out make the status.
        if (plat::Interrupted() != 0) {
            ctx.Fail(kExitMerge);
            break;
        }
        merge::AreaFound area;
        if (!merge::FindArea(ctx.areas, req.area, area)) {
            ctx.Out().NoArea(ctx, req.area);
            ctx.Fail(kExitMerge);
            continue;
        }

        // The target as it is found, in whatever case: the archivers get
        // the name that names it.
        const std::string archive = plat::ResolvePath(req.target + ".000");
        const bool exists = plat::FileExists(archive);
        if (!TargetAllowed(ctx, req, archive, exists))
            continue;
        bool unpacked = true;
        std::vector<std::string> before;
        if (exists) {
            before = plat::FindFiles(s.MergePath + "*.*");
            (void)std::snprintf(echo, sizeof echo, "%s %s %s %s %s\n", s.UNZIPPATH.c_str(), "-o",
                                archive.c_str(), "*.*", s.MergePath.c_str());
            ctx.Out().Command(ctx, echo);
            ctx.merge.UnpackStarts();
            Step st = Run(ctx, s.UNZIPPATH, {"-o", archive, "*.*", s.MergePath});
            ctx.merge.UnpackEnded();
            if (st == Step::kNotStarted)
                return 0;
            // Building on a target that did not unpack would pack a new
            // one-request packet over the messages the archive holds.
            if (st == Step::kFailed) {
                ctx.Out().TargetRefused(ctx, req.target, "could not be unpacked");
                ctx.Fail(kExitMerge);
                unpacked = false;
            } else if (const std::string other = OtherPacket(s.MergePath, req.target, before);
                       !other.empty()) {
                const std::string why = "holds the packet " + other + ", not this one";
                ctx.Out().TargetRefused(ctx, req.target, why.c_str());
                ctx.Fail(kExitMerge);
                unpacked = false;
            }
        }

        std::int32_t copied = 0;
        if (unpacked && merge::BuildTarget(ctx, req, area, &copied) == merge::Outcome::kCopied) {
            if (s.face.dryRun) {
                // What the target would hold is known; nothing is packed,
                // and the marks of a move go on the private copy only.
                ctx.Out().Copied(ctx, req, copied, !exists);
                if (req.sep == '-')
                    merge::MarkMoved(ctx, area.msgoff, copied);
            } else if (plat::Interrupted() != 0) {
                // Stopped while the target was built: it is not packed.
                ctx.Fail(kExitMerge);
                break;
            } else {
                const std::string pattern = s.MergePath + "*.*";
                (void)std::snprintf(echo, sizeof echo, "%s %s %s %s\n", s.ZIPPATH.c_str(), "-a",
                                    archive.c_str(), pattern.c_str());
                ctx.Out().Command(ctx, echo);
                const std::vector<std::string> args = {"-a", archive, pattern};
                if (running != nullptr && PackMayGoOn(ctx, req)) {
                    plat::StartedProgram packer;
                    std::string err;
                    if (!StartArchiver(ctx, s.ZIPPATH, args, err, packer)) {
                        ctx.Out().CannotStart(ctx, s.ZIPPATH, err, false);
                        ctx.Fail(kExitArchiver);
                        return 0;
                    }
                    // The last request: whoever ends the pack empties the
                    // directory.
                    *running = TargetPack{std::move(packer), req, copied, !exists, archive};
                    return 1;
                }
                Step st = Run(ctx, s.ZIPPATH, args);
                if (st == Step::kNotStarted)
                    return 0;
                if (st == Step::kFailed) {
                    ctx.Out().TargetRefused(ctx, req.target, "could not be packed");
                    ctx.Fail(kExitMerge);
                } else {
                    // The source follows its target now whatever comes.
                    ctx.Replaced(archive);
                    ctx.Out().Copied(ctx, req, copied, !exists);
                    if (req.sep == '-')
                        merge::MarkMoved(ctx, area.msgoff, copied);
                }
            }
        }

        if (s.Delete)
            ctx.merge.Empty();
    }
    return 1;
}

} // namespace pkt
