#include "app/in_process.hpp"

#include "archivers/zip_commands.hpp"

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
    const int status = arc::UnzipCommand(rep, args, out, &leave);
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
