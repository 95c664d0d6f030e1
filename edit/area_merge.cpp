// The area merge: each request of the merge table copies or moves one area
// of this packet into a one-area target packet, kept between runs as the
// archive TARGET.000 in the current directory. Target archives are always
// handled by the zip programs, whatever archiver the source packet uses.
//
// A move marks the source messages for deletion only once the target
// archive holds them: when the pack fails or cannot be started, the source
// keeps its messages unmarked, so nothing is lost in either packet.
#include "edit/area_merge.hpp"

#include "edit/area_merge_detail.hpp"
#include "packet/archiver.hpp"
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
        ctx.Fail(kExitArchiver);
        return Step::kFailed;
    case ArchiverResult::kNotStarted:
        break;
    }
    ctx.io.con.Print(stderr, "%s: %s\n", err.c_str(), err.c_str());
    ctx.Fail(kExitArchiver);
    return Step::kNotStarted;
}

} // namespace

int MergeAreaFile(Context& ctx)
{
    Settings& s = ctx.set;
    plat::Console& con = ctx.io.con;
    for (const MergeRequest& req : s.merge.req) {
        if (req.area.empty() || plat::Interrupted() != 0)
            break;
        merge::AreaFound area;
        if (!merge::FindArea(ctx.areas, req.area, area)) {
            con.Print(stderr, "No area:%s\n", req.area.c_str());
            ctx.Fail(kExitMerge);
            continue;
        }

        // The target as it is found, in whatever case: the archivers get
        // the name that names it.
        const std::string archive = plat::ResolvePath(req.target + ".000");
        // Into the packet's own archive, the copies would be packed and then
        // replaced by the run's repack of the source, which for a move holds
        // the originals marked for deletion: the messages would be lost.
        if (plat::SameFile(archive, s.InfPath)) {
            con.Print(stderr, "Target %s: %s\n", req.target.c_str(), "is the archive of this packet");
            ctx.Fail(kExitMerge);
            continue;
        }
        // A FIFO or a device would hang the unpack; a write-protected
        // archive must not be replaced.
        const bool exists = plat::FileExists(archive);
        if (exists && !plat::IsRegularOrLinkToRegular(archive)) {
            con.Print(stderr, "Target %s: %s\n", req.target.c_str(), "is not an ordinary file");
            ctx.Fail(kExitMerge);
            continue;
        }
        if (exists && plat::IsWriteProtected(archive)) {
            con.Print(stderr, "Target %s: %s\n", req.target.c_str(), "the archive is read-only");
            ctx.Fail(kExitMerge);
            continue;
        }
        bool unpacked = true;
        if (exists) {
            con.Print(stdout, "%s %s %s %s %s\n", s.UNZIPPATH.c_str(), "-o", archive.c_str(), "*.*",
                      s.MergePath.c_str());
            Step st = Run(ctx, s.UNZIPPATH, {"-o", archive, "*.*", s.MergePath});
            if (st == Step::kNotStarted)
                return 0;
            // Building on a target that did not unpack would pack a new
            // one-request packet over the messages the archive holds.
            if (st == Step::kFailed) {
                con.Print(stderr, "Target %s: %s\n", req.target.c_str(), "could not be unpacked");
                unpacked = false;
            }
        }

        std::int32_t copied = 0;
        if (unpacked && merge::BuildTarget(ctx, req, area, &copied) == merge::Outcome::kCopied) {
            const std::string pattern = s.MergePath + "*.*";
            con.Print(stdout, "%s %s %s %s\n", s.ZIPPATH.c_str(), "-a", archive.c_str(), pattern.c_str());
            Step st = Run(ctx, s.ZIPPATH, {"-a", archive, pattern});
            if (st == Step::kNotStarted)
                return 0;
            if (st == Step::kFailed)
                con.Print(stderr, "Target %s: %s\n", req.target.c_str(), "could not be packed");
            else if (req.sep == '-')
                merge::MarkMoved(ctx, area.msgoff, copied);
        }

        if (s.Delete)
            EmptyWorkDir(s.MergePath);
    }
    return 1;
}

} // namespace pkt
