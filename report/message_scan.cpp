#include "report/message_scan.hpp"

#include <array>
#include <cstring>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "edit/subject_numbering.hpp"
#include "packet/area_directory.hpp"
#include "packet/message_files.hpp"
#include "packet/sink.hpp"
#include "report/dat_text.hpp"
#include "report/message_report.hpp"
#include "report/reports_ahead.hpp"
#include "report/text_hits.hpp"
#include "tagline/tag_harvest.hpp"

namespace pkt {

namespace {

// Whether a header field, up to its first NUL, holds the needle.
template <std::size_t N> bool FieldHolds(const Text<N>& f, const FoldedNeedle& needle)
{
    return needle.Scan(reinterpret_cast<const char*>(f.data()), N) == FoldedNeedle::Found::kYes;
}

// The scan's owners of the message files, which every callee reads and
// writes through.
struct ScanState {
    explicit ScanState(Packet& pk)
            : fti(pk.ffti.get()), dat(pk.fdat.get(), pk.DatStream), xti(pk.fxti.get())
    {}
    HeaderFile fti;
    TextFile dat;
    StatusFile xti;
    std::string lastarea;
    std::optional<FoldedNeedle> needle;
    std::unique_ptr<TextHits> hits; // the texts searched ahead
    std::vector<std::int64_t> cleared; // tags a search cleared, while it has no hit
};

// A search without hits changes nothing: the tags it cleared are set again.
void RestoreTags(ScanState& st)
{
    for (const std::int64_t at : st.cleared) {
        XTI_REC x = st.xti.Read(at);
        x.flags = static_cast<tBYTE>(x.flags | kTaggedBit);
        (void)st.xti.Write(at, x); // a failed write shows when the files are flushed
    }
}

// The search in sender, recipient, subject and text. The texts are searched
// ahead on worker threads, so a hit in a header field only leaves an answer
// unused.
bool Search(Context& ctx, ScanState& st)
{
    const FTI_REC& r = ctx.pk.FtiRec;
    const FoldedNeedle& needle = *st.needle;
    if (FieldHolds(r.from, needle) || FieldHolds(r.to, needle) || FieldHolds(r.subject, needle))
        return true;
    const std::int64_t index = std::int64_t{ctx.pk.record_num} - 1;
    if (st.hits && index < st.hits->Count())
        return st.hits->Hit(index);
    return TextContains(st.dat, r, *st.needle);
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
    if (ctx.set.face.tags != TagMode::kKeep)
        ctx.pk.XtiRec.flags = static_cast<tBYTE>(ctx.pk.XtiRec.flags | kTaggedBit);
    ctx.Out().Listed(ctx, own, st.dat);
    // The Unix face pages its output by lines instead.
    if (ctx.set.PAUSE && !ctx.set.face.unix && ctx.pk.ListNum % 24 == 0) {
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
    // The Unix face's full listing only reads: its tags stay as they were;
    // so does --tags=keep, and --tags=add sets tags but clears none.
    const bool readOnly = (set.LIST != 0 && set.face.unix) || set.face.tags == TagMode::kKeep;
    const bool clear = !readOnly && set.face.tags == TagMode::kReplace;
    // A Unix search that finds nothing changes nothing: the tags it cleared
    // on the way are set again at the end.
    const bool restore = clear && set.face.unix && set.FINDSTR;
    std::int64_t found = 0;
    if (set.FINDSTR) {
        st.needle.emplace(set.FindString, set.face.unix);
        if (!set.FindString.empty())
            st.hits = std::make_unique<TextHits>(pk.ffti.get(), st.fti.Count(), pk.fdat.get(),
                                                 st.dat.Size(), *st.needle);
    }
    // The full listing into a file of its own is written on another thread,
    // so that it goes on while the packet is repacked: of every message
    // from the start, or of the hits once the search has found them.
    const bool ahead = ReportsCanGoAhead(ctx);
    const bool allAhead = ahead && !set.FINDSTR && WriteReportsAhead(ctx, {}, true);
    std::vector<std::int32_t> hits;
    while (plat::Interrupted() == 0 && st.fti.Read(pk.record_num, pk.FtiRec)) {
        ++pk.record_num;
        pk.XtiRec = st.xti.ReadInOrder(std::int64_t{pk.record_num} - 1);
        if (clear) {
            if (restore && found == 0 && (pk.XtiRec.flags & kTaggedBit) != 0)
                st.cleared.push_back(std::int64_t{pk.record_num} - 1);
            pk.XtiRec.flags = static_cast<tBYTE>(pk.XtiRec.flags & ~kTaggedBit);
        }

        bool hit = false;
        if (set.FINDSTR && Search(ctx, st)) {
            hit = true;
            ++found;
            if (!readOnly)
                pk.XtiRec.flags = static_cast<tBYTE>(pk.XtiRec.flags | kTaggedBit);
            ctx.Out().Hit(ctx);
        }
        if (set.LIST) {
            if (ahead && hit)
                hits.push_back(pk.record_num);
            else if (!allAhead && (!set.FINDSTR || hit))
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
    if (found == 0 && plat::Interrupted() == 0)
        RestoreTags(st);
    (void)st.fti.Flush(); // a failed write shows when the packet files are flushed
    if (!hits.empty() && !WriteReportsAhead(ctx, hits, false)) {
        for (const std::int32_t n : hits) {
            if (plat::Interrupted() != 0 || !st.fti.Read(std::int64_t{n} - 1, pk.FtiRec))
                break;
            (void)ListMsg(ctx.io.con, ctx.io.fout, n, pk.FtiRec, st.dat);
        }
    }
}

} // namespace pkt
