#include "report/message_scan.hpp"

#include <array>
#include <cstring>
#include <string_view>
#include <vector>

#include "edit/subject_numbering.hpp"
#include "packet/area_directory.hpp"
#include "packet/message_files.hpp"
#include "packet/sink.hpp"
#include "report/dat_text.hpp"
#include "tagline/tag_harvest.hpp"

namespace pkt {

namespace {

// A header field upper-cased for a to z, up to its first NUL, in `scratch`.
template <std::size_t N> std::string_view UpperField(const Text<N>& f, std::array<char, N>& scratch)
{
    const std::string_view v = FieldView(f);
    for (std::size_t i = 0; i < v.size(); ++i)
        scratch[i] = UpperAZ(v[i]);
    return {scratch.data(), v.size()};
}

// The scan's owners of the message files, which every callee reads and
// writes through.
struct ScanState {
    explicit ScanState(Packet& pk) : fti(pk.ffti.get()), dat(pk.fdat.get()), xti(pk.fxti.get()) {}
    HeaderFile fti;
    TextFile dat;
    StatusFile xti;
    std::string lastarea;
    std::vector<char> work; // the text search's block buffer, taken once
    std::array<char, 72> upper{};
};

// The search in sender, recipient, subject and text, in this order; the
// text is read only when none of the three header fields holds the text.
bool Search(Context& ctx, ScanState& st)
{
    const FTI_REC& r = ctx.pk.FtiRec;
    const std::string_view needle = ctx.set.FindString;
    auto holds = [&](std::string_view place) {
        return place.find(needle) != std::string_view::npos;
    };
    std::array<char, 36> name{};
    if (holds(UpperField(r.from, name)) || holds(UpperField(r.to, name)) ||
        holds(UpperField(r.subject, st.upper)))
        return true;
    return TextContains(st.dat, r, needle, st.work);
}

void PersonalListing(Context& ctx, ScanState& st)
{
    const FTI_REC& r = ctx.pk.FtiRec;
    const std::string& user = ctx.pk.UserName;
    bool own = plat::EqualIgnoreCase(FieldView(r.from), user) ||
               plat::EqualIgnoreCase(FieldView(r.to), user);
    // Readers show mail to or from the alias as the owner's too; the Unix
    // face lists it so.
    const std::string& alias = ctx.pk.AliasName;
    if (!own && ctx.set.face.unix && !alias.empty())
        own = plat::EqualIgnoreCase(FieldView(r.from), alias) ||
              plat::EqualIgnoreCase(FieldView(r.to), alias);
    if (!own && !(r.msglength.get() > std::int32_t{ctx.set.SIZE}))
        return;

    const AreaLookup where = MessageLookup(ctx.areas, ctx.pk.record_num);
    const std::string& name = EntryName(ctx.areas, where.entry);
    ++ctx.pk.ListNum;
    if (name != st.lastarea) {
        st.lastarea = name;
        ctx.Out().ListedArea(ctx, name);
        ++ctx.pk.ListNum;
    }
    ctx.pk.XtiRec.flags = static_cast<tBYTE>(ctx.pk.XtiRec.flags | kTaggedBit);
    ctx.Out().Listed(ctx, own, st.dat);
    if (ctx.set.PAUSE && ctx.pk.ListNum % 24 == 0) {
        ctx.io.con.FlushAll(ctx.io.fout);
        plat::WaitKey();
    }
}

} // namespace

void MessageScan(Context& ctx)
{
    Packet& pk = ctx.pk;
    const Settings& set = ctx.set;
    // Only the search, the report, the export and the harvest read texts;
    // the default listing never measures or touches .DAT.
    ScanState st(pk);

    // An interrupt (also Ctrl-C at a /P wait) ends the scan; the run then
    // leaves the archive as it was.
    // The Unix face's full listing only reads: its tags stay as they were.
    const bool readOnly = set.LIST != 0 && set.face.unix;
    while (plat::Interrupted() == 0 && st.fti.Read(pk.record_num, pk.FtiRec)) {
        ++pk.record_num;
        pk.XtiRec = st.xti.ReadInOrder(std::int64_t{pk.record_num} - 1);
        if (!readOnly)
            pk.XtiRec.flags = static_cast<tBYTE>(pk.XtiRec.flags & ~kTaggedBit);

        bool found = false;
        if (set.FINDSTR && Search(ctx, st)) {
            found = true;
            if (!readOnly)
                pk.XtiRec.flags = static_cast<tBYTE>(pk.XtiRec.flags | kTaggedBit);
            ctx.Out().Hit(ctx);
        }
        if (set.LIST) {
            if (!set.FINDSTR || found)
                ctx.Out().Report(ctx, st.dat);
        } else {
            if (set.Number == 1 || set.Number == -1)
                NumberSubject(ctx, st.fti);
            if (!set.FINDSTR)
                PersonalListing(ctx, st);
        }
        if (set.Tagline && ctx.io.ftag)
            (void)GetTagLine(ctx, st.dat);
        // XtiRec as the search or PersonalListing left it: the tag bit they
        // set goes back into the file here.
        if (!readOnly)
            st.xti.WriteBackLast(pk.XtiRec);
    }
    st.xti.FlushInOrder();
    (void)st.fti.Flush(); // a failed write shows when the packet files are flushed
}

} // namespace pkt
