/*
 * Turns the opened packet files into MailMessage values for the export. The first constructor
 * joins the .INF area records to the MSGAREA entries and sums their totals, so that a message's
 * area follows from its position alone. Read and ReadLink both rest on that table through EntryOf.
 * Worker threads get their own instance from Another, with copied tables and a separate text
 * buffer, while the Context stays shared.
 */
#include "export/bw_messages.hpp"

#include <algorithm>
#include <map>

#include "packet/area_directory.hpp"

namespace pkt {

namespace {

constexpr std::uint16_t kNetmailArea = 0x10; // INF_AREA_INFO.area_flags
constexpr std::uint8_t kReadBit = 0x01, kRepliedBit = 0x02; // XTI_REC.flags

} // namespace

BwMessages::BwMessages(Context& ctx, std::string packetName)
        : ctx_(ctx), packetName_(std::move(packetName)), fti_(ctx.pk.ffti.get()),
          dat_(ctx.pk.fdat.get()), xti_(ctx.pk.fxti.get())
{
    // The echotags are not kept by the area directory: the .INF is read
    // once more, by the same record lengths.
    std::map<std::int32_t, Area> byNumber;
    // If the .INF does not open, the map stays empty and each area falls back to the name and
    // number of its MSGAREA entry.
    plat::FilePtr inf{ctx.work.Dir().OpenFile(ctx.pk.Name + INFEXT, "rb")};
    if (inf) {
        INF_AREA_INFO a{};
        // No record count is needed: the first failed seek or read ends the loop. The stride is
        // the length held in ctx.pk, so the walk stays in step even where that differs from
        // sizeof(INF_AREA_INFO).
        for (long long k = 0;; ++k) {
            const long long pos = static_cast<long long>(ctx.pk.InfHead_slen) +
                                  k * static_cast<long long>(ctx.pk.inf_area_slen);
            if (std::fseek(inf.get(), static_cast<long>(pos), SEEK_SET) != 0 ||
                !ReadRecord(inf.get(), a))
                break;
            Area area;
            area.tag = std::string(FieldView(a.echotag));
            area.title = std::string(FieldView(a.title));
            area.netmail = (a.area_flags.get() & kNetmailArea) != 0;
            // Keyed by numeric value, so "007" and "7" meet; emplace keeps the first record of a
            // repeated number.
            byNumber.emplace(AtoLong(FieldView(a.areanum)), area);
        }
    }
    std::int64_t start = 0;
    for (int k = 0; k < AreaDirectory::kAreas; ++k) {
        const AREA_ENTRY& e = ctx.areas.MSGAREA[static_cast<std::size_t>(k)];
        if (e.total == 0)
            break;
        const auto it = byNumber.find(AtoLong(e.area));
        Area area = it != byNumber.end() ? it->second : Area{};
        if (area.title.empty())
            area.title = e.name;
        if (area.tag.empty())
            area.tag = "AREA" + e.area;
        byEntry_.push_back(area);
        starts_.push_back(start);
        start += static_cast<std::uint16_t>(e.total);
    }
    // The closing total gives starts_ one element more than byEntry_, which lets EntryOf tell
    // positions behind the last area.
    starts_.push_back(start);
    none_.tag = "UNLISTED";
    none_.title = "Messages of no area";
}

std::size_t BwMessages::EntryOf(std::int64_t pos) const
{
    // The entry whose stretch of positions holds pos; byEntry_.size() for none.
    const auto it = std::upper_bound(starts_.begin(), starts_.end(), pos);
    // With totals 3 and 2, starts_ is 0, 3, 5: position 3 gives k = 2, so entry 1; position 5
    // gives k = 3, past both entries, so none.
    const auto k = static_cast<std::size_t>(it - starts_.begin());
    return k == 0 || k > byEntry_.size() ? byEntry_.size() : k - 1;
}

BwMessages::BwMessages(BwMessages& main, AtOffsets)
        : ctx_(main.ctx_), packetName_(main.packetName_),
          fti_(main.ctx_.pk.ffti.get(), AtOffsets{main.fti_.Count() * kFtiSize}),
          dat_(main.ctx_.pk.fdat.get(), AtOffsets{main.dat_.Size()}),
          xti_(main.ctx_.pk.fxti.get(), AtOffsets{main.xti_.Size()}), byEntry_(main.byEntry_),
          starts_(main.starts_), none_(main.none_)
{}

std::unique_ptr<MailSource> BwMessages::Another()
{
    // The 0 is not used; the AtOffsets argument only selects the constructor, which takes the
    // sizes from this object.
    return std::make_unique<BwMessages>(*this, AtOffsets{0});
}

std::string BwMessages::TextFileName() const
{
    return ctx_.pk.Name + DATEXT;
}

const BwMessages::Area& BwMessages::AreaOf(std::int64_t pos)
{
    const std::size_t k = EntryOf(pos);
    return k < byEntry_.size() ? byEntry_[k] : none_;
}

void BwMessages::ReadLink(std::int64_t pos, std::uint32_t& area, std::uint32_t& number)
{
    FTI_REC rec{};
    (void)fti_.Read(pos, rec);
    // This is the entry's index, not the area's own number; messages of no area share the index
    // byEntry_.size().
    area = static_cast<std::uint32_t>(EntryOf(pos));
    number = rec.msgnum.get();
}

void BwMessages::Read(std::int64_t pos, MailMessage& m)
{
    FTI_REC rec{};
    (void)fti_.Read(pos, rec);
    const XTI_REC x = xti_.Read(pos);
    const Area& area = AreaOf(pos);
    m.areaTag = area.tag;
    m.areaTitle = area.title;
    m.netmail = area.netmail;
    m.from = std::string(FieldView(rec.from));
    m.to = std::string(FieldView(rec.to));
    m.subject = std::string(FieldView(rec.subject));
    m.dateText = std::string(FieldView(rec.date));
    m.flags.read = (x.flags & kReadBit) != 0;
    m.flags.replied = (x.flags & kRepliedBit) != 0;
    m.flags.flagged = (x.flags & kTaggedBit) != 0;
    m.flags.deleted = (x.marks & kDeleteMark) != 0;
    m.origZone = rec.orig_zone.get();
    m.origNet = rec.orig_net.get();
    m.origNode = rec.orig_node.get();
    m.number = rec.msgnum.get();
    m.replyTo = rec.replyto.get();
    m.packetName = packetName_;
    m.position = pos;
    // The export reuses one MailMessage for many positions, so an areaName left in here would
    // label the next message.
    m.extra = MailMessage::Extra{};

    const std::int32_t ptr = rec.msgptr.get(), length = rec.msglength.get();
    const std::int64_t held = dat_.Held(ptr, length);
    // A length of 500 with 120 bytes held counts as cut, and so does a negative length.
    m.textCut = length < 0 || held < length;
    raw_.resize(static_cast<std::size_t>(std::max<std::int64_t>(held, 0)));
    if (held > 0)
        raw_.resize(dat_.Read(ptr, raw_.data(), raw_.size()));
    // A text ends at its first NUL, as readers show it; the door's one
    // blank in front of it is no part of it.
    if (const std::size_t nul = raw_.find('\0'); nul != std::string::npos)
        raw_.resize(nul);
    // Only one blank goes, so a text indented by two keeps one.
    if (!raw_.empty() && raw_[0] == ' ')
        raw_.erase(0, 1);
    SplitKludges(raw_, m);
}

} // namespace pkt
