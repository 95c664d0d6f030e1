// The merge's file work on its own, with a target that already exists: the
// input holds the source packet's five files, then (in the same layout) the
// files of a target packet in the merge directory. The job itself only gets
// there after unpacking a target archive, which a fuzz run cannot start.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "edit/area_merge_detail.hpp"
#include "fuzz/harness.hpp"
#include "packet/area_directory.hpp"
#include "report/dos_sink.hpp"

namespace {

// Opens the packet files the way the run does before it calls a job.
bool OpenSource(pkt::Context& ctx)
{
    pkt::Packet& pk = ctx.pk;
    pk.Dir = "swork\\";
    pk.Name = "PKT";
    pk.finf.reset(plat::OpenFile(pk.Base() + pkt::INFEXT, "r+b"));
    if (!pk.finf)
        return false;
    (void)pkt::ReadRecordPartial(pk.finf.get(), pk.InfHead);
    pk.UserName = std::string(pkt::FieldView(pk.InfHead.loginname));
    std::uint16_t hl = pk.InfHead.inf_header_len.get();
    std::uint16_t al = pk.InfHead.inf_areainfo_len.get();
    pk.InfHead_slen = hl >= pkt::kInfHeaderSize ? hl : pkt::kInfHeaderSize;
    pk.inf_area_slen = al >= pkt::kInfAreaSize ? al : pkt::kInfAreaSize;
    pkt::LoadAreaRecords(ctx);
    pk.finf.reset();
    pk.fmix.reset(plat::OpenFile(pk.Base() + pkt::MIXEXT, "rb"));
    if (!pk.fmix)
        return false;
    pkt::LoadAreaIndex(ctx);
    pk.fmix.reset();
    pk.ffti.reset(plat::OpenFile(pk.Base() + pkt::FTIEXT, "r+b"));
    pk.fdat.reset(plat::OpenFile(pk.Base() + pkt::DATEXT, "rb"));
    pk.fxti.reset(plat::OpenFile(pk.Base() + pkt::XTIEXT, "r+b"));
    if (!pk.fxti)
        pk.fxti.reset(plat::OpenFile(pk.Base() + pkt::XTIEXT, "w+b"));
    return pk.ffti && pk.fdat && pk.fxti;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::EnterScratch();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::Split src = fuzz::SplitInput(data, size);
    fuzz::Split dst =
        fuzz::SplitInput(reinterpret_cast<const std::uint8_t*>(src.rest.data()), src.rest.size());
    std::vector<fuzz::File> files;
    fuzz::AddPacket(src, false, files);
    for (int i = 0; i < 5; ++i)
        if (dst.present[i])
            files.push_back({std::string("mwork/T") + fuzz::kExt[i], dst.file[i]});
    fuzz::Prepare(files);

    pkt::Context ctx;
    pkt::DosSink dos;
    ctx.sink = &dos;
    fuzz::NoPrograms(ctx.set);
    static plat::FilePtr sink(std::fopen("/dev/null", "wb"));
    ctx.io.fout = sink.get();
    if (!OpenSource(ctx))
        return 0;
    pkt::MergeRequest req;
    req.area = std::to_string(static_cast<int>(static_cast<std::int8_t>(src.knob[1])));
    req.target = "T";
    req.sep = (src.knob[0] & 1) ? '-' : '=';
    pkt::merge::AreaFound found;
    if (!pkt::merge::FindArea(ctx.areas, req.area, found))
        return 0;
    std::int32_t copied = 0;
    if (pkt::merge::BuildTarget(ctx, req, found, &copied) == pkt::merge::Outcome::kCopied &&
        req.sep == '-')
        pkt::merge::MarkMoved(ctx, found.msgoff, copied);
    return 0;
}
