#include "report/message_scan.hpp"

#include <array>
#include <cstring>
#include <string_view>
#include <vector>

#include "edit/subject_numbering.hpp"
#include "packet/area_directory.hpp"
#include "report/dat_text.hpp"
#include "report/message_report.hpp"
#include "report/text_export.hpp"
#include "tagline/tag_harvest.hpp"

namespace pkt {

namespace {

// The .XTI records of a run of messages, read and written back a block at a
// time. The scan touches every record once, in order, so holding a block
// gives the same file as a read and a write per message, without a seek and
// a system call for every 2 bytes. Records past the end of the file read as
// zeros; writing them back extends the file.
class XtiBlocks {
public:
    explicit XtiBlocks(std::FILE* f) : f_(f) {}
    XtiBlocks(const XtiBlocks&) = delete;
    XtiBlocks& operator=(const XtiBlocks&) = delete;
    ~XtiBlocks() { Flush(); }

    // Record `index` (0-based) of the next message.
    XTI_REC Read(std::int64_t index)
    {
        if (used_ == 0 || index >= base_ + kRecords)
            Load(index);
        const auto i = static_cast<std::size_t>(index - base_);
        used_ = i + 1;
        return recs_[i];
    }

    // Writes the record last read.
    void Write(const XTI_REC& rec) { recs_[used_ - 1] = rec; }

    void Flush()
    {
        if (f_ == nullptr || used_ == 0)
            return;
        // A failed write is neither detected nor reported, as for the record
        // by record form.
        if (std::fseek(f_, static_cast<long>(base_ * kXtiSize), SEEK_SET) == 0)
            (void)std::fwrite(recs_.data(), sizeof(XTI_REC), used_, f_);
        used_ = 0;
    }

private:
    static constexpr std::int64_t kRecords = 8192;

    void Load(std::int64_t index)
    {
        Flush();
        base_ = index;
        recs_.fill(XTI_REC{});
        if (f_ != nullptr && std::fseek(f_, static_cast<long>(base_ * kXtiSize), SEEK_SET) == 0)
            (void)std::fread(recs_.data(), sizeof(XTI_REC), recs_.size(), f_);
    }

    std::FILE* f_;
    std::array<XTI_REC, kRecords> recs_{};
    std::int64_t base_ = 0;
    std::size_t used_ = 0;
};

// A header field upper-cased for a to z, up to its first NUL, in `scratch`.
template <std::size_t N>
std::string_view UpperField(const Text<N>& f, std::array<char, N>& scratch)
{
    const std::string_view v = FieldView(f);
    for (std::size_t i = 0; i < v.size(); ++i)
        scratch[i] = UpperAZ(v[i]);
    return {scratch.data(), v.size()};
}

struct ScanState {
    std::int64_t datSize = 0;
    std::int64_t datAt = -1; // where .DAT stands after the last search, -1: not known
    std::string lastarea;
    std::vector<char> work; // the text search's block buffer, taken once
    std::array<char, 72> upper{};
};

void PrintMessageLine(Context& ctx, std::FILE* f, bool star)
{
    const FTI_REC& r = ctx.pk.FtiRec;
    plat::Console& con = ctx.io.con;
    const auto num = static_cast<unsigned>(r.msgnum.get());
    if (star)
        con.Print(f, "%6u*", num);
    else
        con.Print(f, "%6u ", num);
    con.Print(f, "%-15s -> %-15s ", CStr(r.from).c_str(), CStr(r.to).c_str());
    con.Print(f, ": %-30s\n", CStr(r.subject).c_str());
}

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
    return TextContains(ctx.pk.fdat.get(), st.datSize, r, needle, st.work, st.datAt);
}

void PersonalListing(Context& ctx, ScanState& st)
{
    const FTI_REC& r = ctx.pk.FtiRec;
    const std::string& user = ctx.pk.UserName;
    const bool own = plat::EqualIgnoreCase(FieldView(r.from), user) ||
                     plat::EqualIgnoreCase(FieldView(r.to), user);
    if (!own && !(r.msglength.get() > std::int32_t{ctx.set.SIZE}))
        return;

    const AreaLookup where = MessageLookup(ctx.areas, ctx.pk.record_num);
    const std::string& name = EntryName(ctx.areas, where.entry);
    ++ctx.pk.ListNum;
    if (name != st.lastarea) {
        st.lastarea = name;
        ctx.io.con.Print(stdout, "AREA: %s\n", name.c_str());
        ++ctx.pk.ListNum;
        if (ctx.set.GAMEBASE)
            ExportTitle(ctx, name);
    }
    ctx.pk.XtiRec.flags = static_cast<tBYTE>(ctx.pk.XtiRec.flags | kTaggedBit);
    PrintMessageLine(ctx, stdout, own);
    if (ctx.set.GAMEBASE) {
        ExportMessage(ctx, st.datSize);
        st.datAt = -1; // the export moved .DAT
    }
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
    ScanState st;
    // Only the search, the report and the export read texts; the default
    // listing never measures or touches .DAT.
    if (set.FINDSTR || set.LIST || set.GAMEBASE)
        st.datSize = DatSize(pk.fdat.get());
    XtiBlocks xti(pk.fxti.get());

    // An interrupt (also Ctrl-C at a /P wait) ends the scan; the run then
    // leaves the archive as it was.
    while (plat::Interrupted() == 0 && ReadRecord(pk.ffti.get(), pk.FtiRec)) {
        ++pk.record_num;
        pk.XtiRec = xti.Read(std::int64_t{pk.record_num} - 1);
        pk.XtiRec.flags = static_cast<tBYTE>(pk.XtiRec.flags & ~kTaggedBit);

        bool found = false;
        if (set.FINDSTR && Search(ctx, st)) {
            found = true;
            pk.XtiRec.flags = static_cast<tBYTE>(pk.XtiRec.flags | kTaggedBit);
            PrintMessageLine(ctx, stderr, false);
        }
        if (set.LIST) {
            if (!set.FINDSTR || found) {
                ListMsg(ctx, st.datSize);
                st.datAt = -1; // the report moved .DAT
            }
        } else {
            if (set.Number == 1 || set.Number == -1)
                NumberSubject(ctx);
            if (!set.FINDSTR)
                PersonalListing(ctx, st);
        }
        if (set.Tagline && ctx.io.ftag) {
            GetTagLine(ctx);
            st.datAt = -1; // the harvest moved .DAT
        }
        xti.Write(pk.XtiRec);
    }
    xti.Flush();
}

} // namespace pkt
