#include "packet/area_directory.hpp"

#include "packet/sink.hpp"

namespace pkt {

namespace {

// An area number outside the table's range names no title: such an area
// touches no table and its name stays empty.
bool InAreaRange(std::int32_t n)
{
    return n >= 0 && n < AreaDirectory::kAreas;
}

} // namespace

void LoadAreaRecords(Context& ctx)
{
    Packet& pk = ctx.pk;
    std::FILE* f = pk.finf.get();
    // With LIST the DOS face shows the table instead of taking the titles;
    // the Unix face shows every message with its area and takes them too.
    const bool names = ctx.set.LIST == 0 || ctx.set.face.unix;
    ctx.areas.area_num = 0;
    ctx.Out().AreaTableBegin(ctx);
    if (f == nullptr)
        return;
    // Positions are computed in 64 bits: both lengths may be up to 65535.
    long long pos = pk.InfHead_slen;
    while (std::fseek(f, static_cast<long>(pos), SEEK_SET) == 0 && ReadRecord(f, pk.InfAreaInfo)) {
        const INF_AREA_INFO& a = pk.InfAreaInfo;
        ctx.Out().AreaRecord(ctx, a);
        if (names) {
            std::int32_t n = AtoLong(FieldView(a.areanum));
            if (InAreaRange(n))
                ctx.areas.AREANAME[static_cast<std::size_t>(n)] =
                    std::string(FieldView(a.title).substr(0, 32));
        }
        ++ctx.areas.area_num;
        pos = static_cast<long long>(ctx.areas.area_num) * pk.inf_area_slen + pk.InfHead_slen;
    }
}

void LoadAreaIndex(Context& ctx)
{
    Packet& pk = ctx.pk;
    std::FILE* f = pk.fmix.get();
    ctx.Out().IndexBegin(ctx);
    if (f == nullptr)
        return;
    int n = 0;
    while (ReadRecord(f, pk.MixRec)) {
        const MIX_REC& m = pk.MixRec;
        if (m.totmsgs.get() == 0)
            continue;
        // The table holds 255 areas; areas with messages beyond them are
        // ignored, so the used entries stay followed by the table's end.
        if (n >= AreaDirectory::kAreas)
            continue;
        AREA_ENTRY& e = ctx.areas.MSGAREA[static_cast<std::size_t>(n)];
        e.total = static_cast<std::int16_t>(m.totmsgs.get());
        e.pers = static_cast<std::int16_t>(m.numpers.get());
        e.area = std::string(FieldView(m.areanum));
        std::int32_t num = AtoLong(e.area);
        e.name =
            InAreaRange(num) ? ctx.areas.AREANAME[static_cast<std::size_t>(num)] : std::string();
        ctx.Out().IndexRecord(ctx, m, e);
        ++n;
    }
}

AreaLookup MessageLookup(const AreaDirectory& dir, std::int32_t r)
{
    std::int32_t remaining = r;
    int k = 0;
    while (k < AreaDirectory::kAreas && dir.MSGAREA[static_cast<std::size_t>(k)].total != 0) {
        // Counts are read as the unsigned 16-bit numbers the .MIX stores, as
        // AreaStart does, so an area of more than 32,767 messages still
        // places every later message in its own area.
        std::int32_t total =
            static_cast<std::uint16_t>(dir.MSGAREA[static_cast<std::size_t>(k)].total);
        if (total >= remaining)
            break;
        remaining -= total;
        ++k;
    }
    return {k, remaining};
}

std::int32_t AreaStart(const AreaDirectory& dir, int k)
{
    std::int32_t start = 0;
    for (int i = 0; i < k && i < AreaDirectory::kAreas; ++i)
        start += static_cast<std::uint16_t>(dir.MSGAREA[static_cast<std::size_t>(i)].total);
    return start;
}

const std::string& EntryName(const AreaDirectory& dir, int k)
{
    static const std::string empty;
    if (k < 0 || k >= AreaDirectory::kAreas)
        return empty;
    return dir.MSGAREA[static_cast<std::size_t>(k)].name;
}

} // namespace pkt
