#include "app/in_process.hpp"

#include "archivers/zip_commands.hpp"
#include "platform/paths.hpp"
#include "platform/text.hpp"
#include "qwk/qwk_packet.hpp"

namespace pkt {

namespace {

constexpr char kUnzip[] = "PKUNZIP.EXE";
constexpr char kZip[] = "PKZIP.EXE";

} // namespace

bool ZipWork::Does(const std::string& program) const
{
    return program == kUnzip || program == kZip;
}

int ZipWork::Run(Context& ctx, const std::string& program, const std::vector<std::string>& args,
                 std::string& said, std::string& out)
{
    if (program == kZip) {
        arc::Reporter rep(kZip, &said);
        return arc::ZipCommand(rep, args);
    }
    arc::Reporter rep(kUnzip, &said);
    arc::LeaveOut leave;
    leave.texts = ctx.pk.LeaveTexts;
    leave.others = ctx.pk.LeaveOthers;
    const int status =
        arc::UnzipCommand(rep, args, out, &leave, ctx.pk.HoldMembers ? &ctx.pk.Held : nullptr);
    ctx.pk.LeftInArchive = std::move(leave.left);
    return status;
}

bool PutBackLeftMembers(Context& ctx)
{
    Packet& pk = ctx.pk;
    if (pk.LeftInArchive.empty())
        return true;
    std::string said;
    arc::Reporter rep(kUnzip, &said);
    const int status =
        pk.Unpacked ? arc::ExtractZipFd(rep, pk.Unpacked.Get(), pk.LeftInArchive, ctx.set.WorkPath)
                    : arc::kFailed;
    if (!said.empty()) {
        ctx.io.con.Print(stderr, "pktsift: %s", said.c_str());
        ctx.io.con.FlushAll(ctx.io.fout);
    }
    if (status != arc::kOk)
        return false;
    pk.LeftInArchive.clear();
    return true;
}

namespace {

// Only a Blue Wave download packet is checked from memory: a QWK packet, a
// reply packet and an archive of both or neither are told apart by the
// files of the work directory.
bool HoldsBlueWaveOnly(const std::vector<std::string>& names)
{
    bool inf = false;
    for (const std::string& stored : names) {
        const std::size_t slash = stored.find_last_of("/\\");
        const std::string base = slash == std::string::npos ? stored : stored.substr(slash + 1);
        if (plat::EqualIgnoreCase(base, qwk::kControlName) ||
            plat::EqualIgnoreCase(base, qwk::kMessagesName))
            return false;
        inf = inf || plat::EqualIgnoreCase(plat::SplitPath(base).ext, ".INF");
    }
    return inf;
}

} // namespace

bool HoldMembersInMemory(const Context& ctx)
{
    // The bounds keep a check's memory small; a larger packet is unpacked
    // into the work directory as before.
    constexpr std::uint64_t kEach = std::uint64_t{8} << 20;
    constexpr std::uint64_t kAll = std::uint64_t{24} << 20;
    const Settings& s = ctx.set;
    const FaceSettings& f = s.face;
    std::vector<std::string> names;
    return f.check && f.workDir.empty() && !f.keepWork && !f.verbose && !s.ARJ &&
           InProcess(ctx, s.UNZIPPATH) && arc::MembersFit(s.InfPath, kEach, kAll, &names) &&
           HoldsBlueWaveOnly(names);
}

bool JobReadsOtherMembers(const Settings& s)
{
    return s.DelMsg != 0 || s.face.check;
}

bool JobReadsTexts(const Settings& s)
{
    return s.LIST != 0 || s.FINDSTR != 0 || s.GAMEBASE != 0 || s.DelSame != 0 || s.Tagline != 0 ||
           s.face.check || s.face.Exports() || !s.merge.req[0].area.empty();
}

} // namespace pkt
