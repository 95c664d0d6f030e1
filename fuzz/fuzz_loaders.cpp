// The packet loaders on their own: the .INF header and its report, the area
// records (both as names and as the listed table) and the .MIX index, then
// the lookups the jobs make in the loaded directory. Files live in memory.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "fuzz/harness.hpp"
#include "packet/area_directory.hpp"
#include "report/dos_sink.hpp"
#include "report/header_report.hpp"

namespace {

plat::FilePtr Memory(std::string& bytes)
{
    // fmemopen wants a buffer of at least one byte.
    bytes.push_back('\0');
    std::FILE* f = ::fmemopen(bytes.data(), bytes.size() - 1, "rb");
    return plat::FilePtr(f);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::EnterScratch();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::Split s = fuzz::SplitInput(data, size);
    static plat::FilePtr sink(std::fopen("/dev/null", "wb"));

    pkt::Context ctx;
    pkt::DosSink dos;
    ctx.sink = &dos;
    ctx.io.fout = sink.get();
    ctx.set.LIST = static_cast<std::int16_t>(s.knob[0] & 1);
    pkt::Packet& pk = ctx.pk;

    pk.finf = Memory(s.file[0]);
    if (!pk.finf)
        return 0;
    (void)pkt::ReadRecordPartial(pk.finf.get(), pk.InfHead);
    pk.UserName = std::string(pkt::FieldView(pk.InfHead.loginname));
    if (ctx.set.LIST)
        pkt::ListInfHead(ctx);
    std::uint16_t hl = pk.InfHead.inf_header_len.get();
    std::uint16_t al = pk.InfHead.inf_areainfo_len.get();
    pk.InfHead_slen = hl >= pkt::kInfHeaderSize ? hl : pkt::kInfHeaderSize;
    pk.inf_area_slen = al >= pkt::kInfAreaSize ? al : pkt::kInfAreaSize;
    pkt::LoadAreaRecords(ctx);
    pk.finf.reset();

    pk.fmix = Memory(s.file[1]);
    if (!pk.fmix)
        return 0;
    pkt::LoadAreaIndex(ctx);
    pk.fmix.reset();

    const pkt::AreaDirectory& dir = ctx.areas;
    std::int32_t total = 0;
    for (int k = 0; k <= dir.area_num && k < pkt::AreaDirectory::kAreas + 1; ++k) {
        (void)pkt::AreaStart(dir, k);
        (void)pkt::EntryName(dir, k).size();
    }
    for (int k = 0; k < dir.area_num && k < pkt::AreaDirectory::kAreas; ++k)
        total += static_cast<std::uint16_t>(dir.MSGAREA[k].total);
    for (std::int32_t r = 1; r <= total + 1 && r <= 4096; ++r) {
        pkt::AreaLookup at = pkt::MessageLookup(dir, r);
        (void)pkt::EntryName(dir, at.entry).size();
    }
    return 0;
}
