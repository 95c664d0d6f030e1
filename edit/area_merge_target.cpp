// Building one merge target in the merge directory.
//
// Everything that could stop a request is found out before the first byte
// is written: all five target files are opened (or created), the .MIX is
// checked for a second area, and the new count and the target's text size
// are checked against what the record fields can hold. A request that stops
// therefore never leaves a half-extended target behind.
#include <algorithm>
#include <array>
#include <limits>
#include <vector>

#include "edit/area_merge_detail.hpp"
#include "packet/area_directory.hpp"
#include "packet/message_files.hpp"

namespace pkt::merge {

namespace {

constexpr std::int64_t kHeaderBlock = 512;         // .FTI records handled at once
constexpr std::size_t kTextBlock = 64 * 1024;      // bytes of text copied at once
constexpr std::int64_t kMaxCount = 65535;          // totmsgs is 16 bits
constexpr std::int64_t kMaxText = std::numeric_limits<std::int32_t>::max(); // msgptr is 32 bits
constexpr std::uint16_t kTargetAreaFlags = 0x3001;

struct TargetFile {
    std::string path;
    plat::FilePtr f;
    bool created = false;
};

// An existing file is opened for update; a missing one is created.
bool OpenTarget(TargetFile& t)
{
    t.f.reset(plat::OpenFile(t.path, "r+b"));
    if (!t.f) {
        t.f.reset(plat::OpenFile(t.path, "wb"));
        t.created = static_cast<bool>(t.f);
    }
    return static_cast<bool>(t.f);
}

enum TargetIndex { kInf, kMix, kXti, kFti, kDat, kTargetFiles };
using TargetFiles = std::array<TargetFile, kTargetFiles>;

// Closes the files of a request that stops and removes the ones it created,
// which are still empty, so that nothing of it stays in the merge directory.
void Discard(TargetFiles& t)
{
    for (TargetFile& file : t) {
        file.f.reset();
        if (file.created)
            (void)plat::RemoveFile(file.path);
    }
}

// Closes every target file; false when any buffered write failed.
bool CloseAll(TargetFiles& t)
{
    bool ok = true;
    for (TargetFile& file : t)
        if (file.f)
            ok = std::fclose(file.f.release()) == 0 && ok;
    return ok;
}

INF_HEADER TargetHeader(const INF_HEADER& source, const std::string& target)
{
    INF_HEADER m_InfHead = source;
    // Only the first 8 bytes take the name; the ninth keeps its byte.
    for (std::size_t i = 0; i < 8; ++i)
        m_InfHead.packet_id[i] = i < target.size() ? static_cast<tBYTE>(target[i]) : 0;
    for (Text<13>& name : m_InfHead.readerfiles)
        name[0] = 0;
    m_InfHead.inf_header_len.set(kInfHeaderSize);
    m_InfHead.inf_areainfo_len.set(kInfAreaSize);
    return m_InfHead;
}

INF_AREA_INFO TargetArea(const std::string& area, const std::string& target)
{
    INF_AREA_INFO m_InfAreaInfo{};
    SetField(m_InfAreaInfo.areanum, area);
    SetField(m_InfAreaInfo.title, target);
    m_InfAreaInfo.area_flags.set(kTargetAreaFlags);
    return m_InfAreaInfo;
}

} // namespace

bool FindArea(const AreaDirectory& dir, const std::string& area, AreaFound& found)
{
    if (area.empty())
        return false;
    for (int k = 0; k < AreaDirectory::kAreas; ++k) {
        const AREA_ENTRY& e = dir.MSGAREA[static_cast<std::size_t>(k)];
        if (e.area != area)
            continue;
        found.entry = k;
        found.msgoff = AreaStart(dir, k);
        found.total = static_cast<std::uint16_t>(e.total);
        found.pers = e.pers;
        return true;
    }
    return false;
}

Outcome BuildTarget(Context& ctx, const MergeRequest& req, const AreaFound& a, std::int32_t* copied)
{
    *copied = 0;
    plat::Console& con = ctx.io.con;
    HeaderFile ffti(ctx.pk.ffti.get());
    TextFile fdat(ctx.pk.fdat.get());
    StatusFile fxti(ctx.pk.fxti.get());

    if (!ffti || !fdat || !fxti) {
        con.Print(stderr, "%s", "Error Open");
        ctx.Fail(kExitMerge);
        return Outcome::kErrorOpen;
    }

    const std::string base = ctx.set.MergePath + req.target;
    TargetFiles t;
    t[kInf].path = base + INFEXT;
    t[kMix].path = base + MIXEXT;
    t[kXti].path = base + XTIEXT;
    t[kFti].path = base + FTIEXT;
    t[kDat].path = base + DATEXT;
    for (TargetFile& file : t)
        if (!OpenTarget(file)) {
            Discard(t);
            con.Print(stderr, "%s", "Error Open");
            ctx.Fail(kExitMerge);
            return Outcome::kErrorOpen;
        }
    auto refuse = [&](const char* why) {
        Discard(t);
        con.Print(stderr, "Target %s: %s\n", req.target.c_str(), why);
        ctx.Fail(kExitMerge);
        return Outcome::kRefused;
    };

    // A packet with a second area was not made by the merge: its second
    // area's records lie where the new ones would go.
    RecordFile<MIX_REC> m_fmix(t[kMix].f.get());
    if (m_fmix.Count() >= 2)
        return refuse("holds more than one area");
    MIX_REC m_MixRec{};
    const bool newMix = m_fmix.Count() < 1 || !m_fmix.Read(0, m_MixRec);
    const std::int64_t oldCount = newMix ? 0 : m_MixRec.totmsgs.get();

    // Only the headers the source .FTI really holds are copied.
    const std::int64_t count = std::clamp<std::int64_t>(ffti.Count() - a.msgoff, 0, a.total);
    if (oldCount + count > kMaxCount)
        return refuse("would hold more than 65535 messages");

    TextFile m_fdat(t[kDat].f.get());
    std::int64_t m_datPos = m_fdat.Size();
    std::vector<FTI_REC> block(static_cast<std::size_t>(kHeaderBlock));
    std::int64_t newText = 0;
    for (std::int64_t done = 0; done < count;) {
        std::int64_t got = ffti.ReadBlock(a.msgoff + done, block.data(), std::min(kHeaderBlock, count - done));
        if (got <= 0)
            break;
        for (std::int64_t i = 0; i < got; ++i) {
            const FTI_REC& h = block[static_cast<std::size_t>(i)];
            newText += fdat.Held(h.msgptr.get(), h.msglength.get());
        }
        done += got;
    }
    if (m_datPos + newText > kMaxText)
        return refuse("texts would pass 2 GB");

    bool ok = true;
    if (t[kInf].created) {
        ok = WriteRecord(t[kInf].f.get(), TargetHeader(ctx.pk.InfHead, req.target)) && ok;
        ok = WriteRecord(t[kInf].f.get(), TargetArea(req.area, req.target)) && ok;
    }

    if (newMix) {
        m_MixRec = MIX_REC{};
        SetField(m_MixRec.areanum, req.area);
        // A source .FTI that ends early brings fewer messages than counted,
        // and no more of them can be personal.
        std::int64_t pers = static_cast<std::uint16_t>(a.pers);
        m_MixRec.numpers.set(static_cast<std::uint16_t>(count < a.total ? std::min(pers, count) : pers));
    }
    m_MixRec.totmsgs.set(static_cast<std::uint16_t>(oldCount + count));
    ok = m_fmix.Write(0, m_MixRec) && ok;

    // The status records of the messages before the area, then the target's
    // old ones, exist afterwards, so the writes below leave no gap.
    (void)fxti.FillUp(a.msgoff);
    StatusFile m_fxti(t[kXti].f.get());
    ok = m_fxti.FillUp(oldCount) && ok;

    // Headers with their texts, the headers written a block at a time after
    // their texts, so that each carries the length really copied.
    HeaderFile m_ffti(t[kFti].f.get());
    std::vector<unsigned char> text(kTextBlock);
    std::int64_t written = 0;
    while (ok && written < count) {
        std::int64_t got = ffti.ReadBlock(a.msgoff + written, block.data(), std::min(kHeaderBlock, count - written));
        if (got <= 0)
            break;
        for (std::int64_t i = 0; i < got; ++i) {
            FTI_REC& m_FtiRec = block[static_cast<std::size_t>(i)];
            std::int64_t left = fdat.Held(m_FtiRec.msgptr.get(), m_FtiRec.msglength.get());
            const std::int64_t ptr = m_FtiRec.msgptr.get();
            m_FtiRec.msgptr.set(static_cast<std::int32_t>(m_datPos));
            std::int64_t held = 0;
            while (left > 0) {
                auto want = static_cast<std::size_t>(std::min<std::int64_t>(left, kTextBlock));
                std::size_t n = fdat.Read(ptr + held, text.data(), want);
                if (n > 0 && !m_fdat.Append(text.data(), n))
                    ok = false;
                held += static_cast<std::int64_t>(n);
                left = n == want ? left - static_cast<std::int64_t>(n) : 0;
            }
            m_datPos += held;
            m_FtiRec.msglength.set(static_cast<std::int32_t>(held));
        }
        ok = m_ffti.WriteBlock(oldCount + written, block.data(), got) && ok;
        written += got;
    }

    // The status records go over unchanged; writing them back fills a short
    // source .XTI up to the area's end.
    std::vector<XTI_REC> status(static_cast<std::size_t>(written));
    if (!status.empty()) {
        fxti.ReadBlock(a.msgoff, status.data(), status.size());
        ok = m_fxti.WriteBlock(oldCount, status.data(), status.size()) && ok;
        (void)fxti.WriteBlock(a.msgoff, status.data(), status.size());
    }

    ok = written == count && ok;
    ok = CloseAll(t) && ok;
    if (!ok) {
        con.Print(stderr, "Target %s: %s\n", req.target.c_str(), "could not be written");
        ctx.Fail(kExitMerge);
        return Outcome::kRefused;
    }
    *copied = static_cast<std::int32_t>(count);
    return Outcome::kCopied;
}

void MarkMoved(Context& ctx, std::int32_t msgoff, std::int32_t count)
{
    StatusFile fxti(ctx.pk.fxti.get());
    if (!fxti || count <= 0)
        return;
    std::vector<XTI_REC> status(static_cast<std::size_t>(count));
    fxti.ReadBlock(msgoff, status.data(), status.size());
    for (XTI_REC& rec : status)
        rec.marks = static_cast<tBYTE>(rec.marks | kDeleteMark);
    (void)fxti.WriteBlock(msgoff, status.data(), status.size());
}

} // namespace pkt::merge
