// Building one merge target in the merge directory.
//
// Everything that could stop a request is found out before the first byte
// is written: all five target files are opened (or created), the .MIX is
// checked for a second area, and the new count and the target's text size
// are checked against what the record fields can hold. A request that stops
// therefore never leaves a half-extended target behind.
#include <algorithm>
#include <array>
#include <cstdio>
#include <limits>
#include <memory>
#include <vector>

#include "edit/area_merge_detail.hpp"
#include "packet/area_directory.hpp"
#include "packet/message_files.hpp"
#include "packet/sink.hpp"

namespace pkt::merge {

namespace {

constexpr std::int64_t kHeaderBlock = 512; // .FTI records handled at once
constexpr std::size_t kTextBlock = 64 * 1024; // bytes of text copied at once
constexpr std::int64_t kMaxCount = 65535; // totmsgs is 16 bits
constexpr std::int64_t kMaxText = std::numeric_limits<std::int32_t>::max(); // msgptr is 32 bits
constexpr std::uint16_t kTargetAreaFlags = 0x3001;

constexpr std::size_t kStreamBuffer = 256 * 1024; // for the texts and headers

struct TargetFile {
    std::string path;
    std::unique_ptr<char[]> buffer; // declared before the stream, so it outlives it
    plat::FilePtr f;
    bool created = false;
};

// An existing file is opened for update; a missing one is created, and the
// merge directory's mark lists it first. The texts and headers are appended
// a message at a time: a large buffer makes that a few large writes.
bool OpenTarget(WorkDir& dir, TargetFile& t, bool large)
{
    std::string refusal;
    t.f.reset(dir.Dir().OpenFile(t.path, "r+b", &refusal));
    if (!t.f && refusal.empty()) {
        dir.Adds(t.path);
        t.f.reset(dir.Dir().OpenFile(t.path, "wb"));
        t.created = static_cast<bool>(t.f);
    }
    if (t.f && large) {
        t.buffer.reset(new char[kStreamBuffer]);
        (void)std::setvbuf(t.f.get(), t.buffer.get(), _IOFBF, kStreamBuffer);
    }
    return static_cast<bool>(t.f);
}

enum TargetIndex { kInf, kMix, kXti, kFti, kDat, kTargetFiles };
using TargetFiles = std::array<TargetFile, kTargetFiles>;

// Closes the files of a request that stops and removes the ones it created,
// which are still empty, so that nothing of it stays in the merge directory.
void Discard(const WorkDir& dir, TargetFiles& t)
{
    for (TargetFile& file : t) {
        file.f.reset();
        if (file.created)
            (void)dir.Dir().Remove(file.path);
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

// The source packet's message files, read through their owners.
struct Source {
    explicit Source(Packet& pk) : fti(pk.ffti.get()), dat(pk.fdat.get()), xti(pk.fxti.get()) {}
    HeaderFile fti;
    TextFile dat;
    StatusFile xti;
};

// The owners of the target's files that the request extends. They live only
// while the files are open.
struct Target {
    explicit Target(TargetFiles& t)
            : inf(t[kInf]), mix(t[kMix].f.get()), xti(t[kXti].f.get()), fti(t[kFti].f.get()),
              dat(t[kDat].f.get())
    {}
    TargetFile& inf;
    RecordFile<MIX_REC> mix;
    StatusFile xti;
    HeaderFile fti;
    TextFile dat;
};

// What a request appends, found out before anything is written.
struct Plan {
    MIX_REC mix{}; // the target's area record as it stands
    bool newMix = true; // the target has no area record yet
    std::int64_t oldCount = 0; // messages the target holds
    std::int64_t count = 0; // messages to append
};

// Opens all five target files, or none: on a failure the ones created are
// removed again.
bool OpenTargets(WorkDir& dir, const std::string& base, TargetFiles& t)
{
    t[kInf].path = base + INFEXT;
    t[kMix].path = base + MIXEXT;
    t[kXti].path = base + XTIEXT;
    t[kFti].path = base + FTIEXT;
    t[kDat].path = base + DATEXT;
    for (std::size_t i = 0; i < t.size(); ++i)
        if (!OpenTarget(dir, t[i], i == kFti || i == kDat)) {
            Discard(dir, t);
            return false;
        }
    return true;
}

// The texts of `count` headers from `first` on that the source holds.
std::int64_t TextToCopy(Source& src, std::int64_t first, std::int64_t count,
                        std::vector<FTI_REC>& block)
{
    std::int64_t text = 0;
    for (std::int64_t done = 0; done < count;) {
        const std::int64_t want = std::min(kHeaderBlock, count - done);
        const std::int64_t got = src.fti.ReadBlock(first + done, block.data(), want);
        if (got <= 0)
            break;
        for (std::int64_t i = 0; i < got; ++i) {
            const FTI_REC& h = block[static_cast<std::size_t>(i)];
            text += src.dat.Held(h.msgptr.get(), h.msglength.get());
        }
        done += got;
    }
    return text;
}

// Why the target cannot take the area, or nullptr when it can; fills `plan`.
const char* CheckRequest(Source& src, Target& dst, const AreaFound& a, Plan& plan,
                         std::vector<FTI_REC>& block)
{
    // A packet with a second area was not made by the merge: its second
    // area's records lie where the new ones would go.
    if (dst.mix.Count() >= 2)
        return "holds more than one area";
    plan.newMix = dst.mix.Count() < 1 || !dst.mix.Read(0, plan.mix);
    plan.oldCount = plan.newMix ? 0 : plan.mix.totmsgs.get();

    // Only the headers the source .FTI really holds are copied.
    plan.count = std::clamp<std::int64_t>(src.fti.Count() - a.msgoff, 0, a.total);
    if (plan.oldCount + plan.count > kMaxCount)
        return "would hold more than 65535 messages";
    if (dst.dat.Size() + TextToCopy(src, a.msgoff, plan.count, block) > kMaxText)
        return "texts would pass 2 GB";
    return nullptr;
}

// The target's .INF when it is new, and its area record with the new count.
bool WriteAreaRecords(const INF_HEADER& source, const MergeRequest& req, const AreaFound& a,
                      Target& dst, Plan& plan)
{
    bool ok = true;
    if (dst.inf.created) {
        ok = WriteRecord(dst.inf.f.get(), TargetHeader(source, req.target)) && ok;
        ok = WriteRecord(dst.inf.f.get(), TargetArea(req.area, req.target)) && ok;
    }
    if (plan.newMix) {
        plan.mix = MIX_REC{};
        SetField(plan.mix.areanum, req.area);
        // A source .FTI that ends early brings fewer messages than counted,
        // and no more of them can be personal.
        std::int64_t pers = static_cast<std::uint16_t>(a.pers);
        if (plan.count < a.total)
            pers = std::min(pers, plan.count);
        plan.mix.numpers.set(static_cast<std::uint16_t>(pers));
    }
    plan.mix.totmsgs.set(static_cast<std::uint16_t>(plan.oldCount + plan.count));
    return dst.mix.Write(0, plan.mix) && ok;
}

// Appends the headers with their texts; the headers are written a block at
// a time after their texts, so that each carries the place and the length
// really copied. `written` counts the headers appended; a failed write ends
// the copy after its block.
bool CopyMessages(Source& src, Target& dst, const AreaFound& a, const Plan& plan,
                  std::vector<FTI_REC>& block, std::int64_t& written)
{
    bool ok = true;
    std::int64_t m_datPos = dst.dat.Size();
    written = 0;
    while (ok && written < plan.count) {
        const std::int64_t headers = std::min(kHeaderBlock, plan.count - written);
        const std::int64_t got = src.fti.ReadBlock(a.msgoff + written, block.data(), headers);
        if (got <= 0)
            break;
        for (std::int64_t i = 0; i < got; ++i) {
            FTI_REC& m_FtiRec = block[static_cast<std::size_t>(i)];
            std::int64_t left = src.dat.Held(m_FtiRec.msgptr.get(), m_FtiRec.msglength.get());
            const std::int64_t ptr = m_FtiRec.msgptr.get();
            m_FtiRec.msgptr.set(static_cast<std::int32_t>(m_datPos));
            std::int64_t held = 0;
            while (left > 0) {
                // Straight from the source's window into the target: one
                // copy of the texts fewer.
                auto want = static_cast<std::size_t>(std::min<std::int64_t>(left, kTextBlock));
                const std::string_view piece = src.dat.View(ptr + held, want);
                const std::size_t n = piece.size();
                if (n > 0 && !dst.dat.Append(piece.data(), n))
                    ok = false;
                held += static_cast<std::int64_t>(n);
                left = n == want ? left - static_cast<std::int64_t>(n) : 0;
            }
            m_datPos += held;
            m_FtiRec.msglength.set(static_cast<std::int32_t>(held));
        }
        ok = dst.fti.WriteBlock(plan.oldCount + written, block.data(), got) && ok;
        written += got;
    }
    return ok;
}

// The status records of the copied messages go over unchanged; writing them
// back fills a short source .XTI up to the area's end.
bool CopyStatus(Source& src, Target& dst, const AreaFound& a, const Plan& plan,
                std::int64_t written)
{
    std::vector<XTI_REC> status(static_cast<std::size_t>(written));
    if (status.empty())
        return true;
    src.xti.ReadBlock(a.msgoff, status.data(), status.size());
    const bool ok = dst.xti.WriteBlock(plan.oldCount, status.data(), status.size());
    (void)src.xti.WriteBlock(a.msgoff, status.data(), status.size());
    return ok;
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
    auto fail = [&](Outcome outcome, const char* why) {
        if (why == nullptr)
            ctx.Out().ErrorOpen(ctx);
        else
            ctx.Out().TargetRefused(ctx, req.target, why);
        ctx.Fail(kExitMerge);
        return outcome;
    };

    // 1. The source's files and all five target files are there.
    Source src(ctx.pk);
    TargetFiles t;
    // The target's files live in the merge directory, reached through its
    // descriptor (opened here only when the run has not already).
    if (!ctx.merge) {
        std::string why;
        (void)ctx.merge.OpenPrivate(ctx.set.MergePath, why);
    }
    if (!src.fti || !src.dat || !src.xti || !OpenTargets(ctx.merge, req.target, t))
        return fail(Outcome::kErrorOpen, nullptr);

    bool ok = true;
    Plan plan;
    {
        Target dst(t);
        std::vector<FTI_REC> block(static_cast<std::size_t>(kHeaderBlock));
        // 2. Everything that could stop the request, before the first write.
        if (const char* why = CheckRequest(src, dst, a, plan, block)) {
            Discard(ctx.merge, t);
            return fail(Outcome::kRefused, why);
        }
        // 3. The target's .INF and .MIX.
        ok = WriteAreaRecords(ctx.pk.InfHead, req, a, dst, plan) && ok;
        // 4. The status records of the messages before the area, then the
        // target's old ones, exist afterwards, so the writes below leave no
        // gap.
        (void)src.xti.FillUp(a.msgoff);
        ok = dst.xti.FillUp(plan.oldCount) && ok;
        // 5. The headers with their texts, unless a write failed already;
        // 6. their status records.
        std::int64_t written = 0;
        if (ok)
            ok = CopyMessages(src, dst, a, plan, block, written);
        ok = CopyStatus(src, dst, a, plan, written) && ok;
        ok = written == plan.count && ok;
    }
    // 7. Every buffered write reached its file.
    ok = CloseAll(t) && ok;
    if (!ok)
        return fail(Outcome::kRefused, "could not be written");
    *copied = static_cast<std::int32_t>(plan.count);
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
