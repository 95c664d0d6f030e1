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
#include <string>
#include <unordered_map>
#include <vector>

#include "edit/area_merge_detail.hpp"
#include "packet/area_directory.hpp"
#include "packet/message_files.hpp"
#include "packet/sink.hpp"
#include "platform/text.hpp"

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

// --- The Unix face: a target that keeps what each area is ---
//
// A copied area keeps its echotag, title and flags: it goes into the
// target's area of the same echotag (of the same title when it has none),
// or into a new area of the target, so a target can gather many areas.
// Messages the target area holds already (the duplicate rule: the same
// length of 1 to 65,500 bytes, subject and text) are not copied again. The
// target's .FTI and .XTI are rewritten from the area's end on, its .MIX
// whole (counts, personal counts and header offsets), and a new area's
// record is added to its .INF.

constexpr std::int32_t kMaxCompared = 65500;
constexpr int kMaxAreas = 255;

struct AreaRecord {
    INF_AREA_INFO info{};
    std::vector<char> tail; // bytes of a longer stored record beyond ours
};

// The .INF's header and area records as stored; false when the header is
// short.
bool ReadInf(std::FILE* f, INF_HEADER& head, std::vector<AreaRecord>& areas)
{
    if (std::fseek(f, 0, SEEK_SET) != 0 || !ReadRecord(f, head))
        return false;
    const std::size_t headLen = std::max<std::size_t>(head.inf_header_len.get(), kInfHeaderSize);
    const std::size_t areaLen = std::max<std::size_t>(head.inf_areainfo_len.get(), kInfAreaSize);
    if (std::fseek(f, static_cast<long>(headLen), SEEK_SET) != 0)
        return false;
    for (;;) {
        AreaRecord r;
        if (!ReadRecord(f, r.info))
            break;
        r.tail.resize(areaLen - kInfAreaSize);
        if (!r.tail.empty() && std::fread(r.tail.data(), 1, r.tail.size(), f) != r.tail.size())
            break;
        areas.push_back(std::move(r));
    }
    return true;
}

// The source's own record of the area, from its .INF.
INF_AREA_INFO SourceArea(Context& ctx, const std::string& area)
{
    INF_AREA_INFO found{};
    SetField(found.areanum, area);
    plat::FilePtr f(plat::OpenFile(ctx.pk.Base() + INFEXT, "rb"));
    INF_HEADER head{};
    std::vector<AreaRecord> areas;
    if (f && ReadInf(f.get(), head, areas))
        for (const AreaRecord& r : areas)
            if (FieldView(r.info.areanum) == area)
                return r.info;
    return found;
}

bool SameArea(const INF_AREA_INFO& a, const INF_AREA_INFO& b)
{
    if (!FieldView(a.echotag).empty() || !FieldView(b.echotag).empty())
        return plat::EqualIgnoreCase(FieldView(a.echotag), FieldView(b.echotag));
    return FieldView(a.title) == FieldView(b.title);
}

// An area number the target does not use: the source's, or the lowest free.
std::string FreeAreaNumber(const std::string& wanted, const std::vector<AreaRecord>& areas,
                           const std::vector<MIX_REC>& mix)
{
    auto used = [&](const std::string& n) {
        return std::any_of(areas.begin(), areas.end(),
                           [&](const AreaRecord& r) { return FieldView(r.info.areanum) == n; }) ||
               std::any_of(mix.begin(), mix.end(),
                           [&](const MIX_REC& m) { return FieldView(m.areanum) == n; });
    };
    if (!used(wanted))
        return wanted;
    for (int n = 1;; ++n)
        if (!used(std::to_string(n)))
            return std::to_string(n);
}

bool Personal(const FTI_REC& r, const INF_HEADER& head)
{
    const std::string_view to = FieldView(r.to);
    return (!FieldView(head.loginname).empty() &&
            plat::EqualIgnoreCase(to, FieldView(head.loginname))) ||
           (!FieldView(head.aliasname).empty() &&
            plat::EqualIgnoreCase(to, FieldView(head.aliasname)));
}

std::string TextOf(TextFile& dat, const FTI_REC& r)
{
    const std::int64_t n = dat.Held(r.msgptr.get(), r.msglength.get());
    std::string text(static_cast<std::size_t>(n), '\0');
    text.resize(dat.Read(r.msgptr.get(), text.data(), text.size()));
    return text;
}

// The duplicate rule's key without the text: length and subject.
std::string Key(const FTI_REC& r)
{
    return std::to_string(r.msglength.get()) + '\0' + std::string(FieldView(r.subject));
}

// A request that stops: "Error Open" (no `why`) or the target refused, and
// the merge's status.
Outcome Failed(Context& ctx, const MergeRequest& req, Outcome outcome, const char* why)
{
    if (why == nullptr)
        ctx.Out().ErrorOpen(ctx);
    else
        ctx.Out().TargetRefused(ctx, req.target, why);
    ctx.Fail(kExitMerge);
    return outcome;
}

// The target's five files, in the merge directory reached through its
// descriptor (opened here only when the run has not already).
bool OpenTargetFiles(Context& ctx, const MergeRequest& req, TargetFiles& t)
{
    if (!ctx.merge) {
        std::string why;
        (void)ctx.merge.OpenPrivate(ctx.set.MergePath, why);
    }
    return OpenTargets(ctx.merge, req.target, t);
}

Outcome BuildAreaTarget(Context& ctx, const MergeRequest& req, const AreaFound& a,
                        std::int32_t* copied, std::int32_t* skipped)
{
    auto fail = [&](Outcome outcome, const char* why) { return Failed(ctx, req, outcome, why); };
    Source src(ctx.pk);
    TargetFiles t;
    if (!src.fti || !src.dat || !src.xti || !OpenTargetFiles(ctx, req, t))
        return fail(Outcome::kErrorOpen, nullptr);
    auto refuse = [&](const char* why) {
        Discard(ctx.merge, t);
        return fail(Outcome::kRefused, why);
    };

    // 1. The target as it stands.
    INF_HEADER head = TargetHeader(ctx.pk.InfHead, req.target);
    std::vector<AreaRecord> areas;
    if (!t[kInf].created && !ReadInf(t[kInf].f.get(), head, areas))
        return refuse("has a damaged .INF file");
    std::vector<MIX_REC> mix;
    std::vector<FTI_REC> fti;
    std::vector<XTI_REC> xti;
    {
        RecordFile<MIX_REC> m(t[kMix].f.get());
        mix.resize(static_cast<std::size_t>(m.Count()));
        mix.resize(static_cast<std::size_t>(m.ReadBlock(0, mix.data(), m.Count())));
        HeaderFile h(t[kFti].f.get());
        fti.resize(static_cast<std::size_t>(h.Count()));
        fti.resize(static_cast<std::size_t>(
            h.ReadBlock(0, fti.data(), static_cast<std::int64_t>(fti.size()))));
        StatusFile x(t[kXti].f.get());
        xti.resize(fti.size());
        x.ReadBlock(0, xti.data(), xti.size());
    }
    std::int64_t counted = 0;
    for (const MIX_REC& m : mix)
        counted += m.totmsgs.get();
    if (counted != static_cast<std::int64_t>(fti.size()))
        return refuse("has .MIX counts that do not match its .FTI");

    // 2. The area the messages go into: the same echotag, or a new one.
    const INF_AREA_INFO source = SourceArea(ctx, req.area);
    std::string number;
    bool newRecord = true;
    for (const AreaRecord& r : areas)
        if (SameArea(r.info, source)) {
            number = std::string(FieldView(r.info.areanum));
            newRecord = false;
            break;
        }
    if (newRecord) {
        if (static_cast<int>(areas.size()) >= kMaxAreas)
            return refuse("holds 255 areas already");
        number = FreeAreaNumber(std::string(FieldView(source.areanum)), areas, mix);
    }
    std::size_t at = mix.size();
    std::int64_t start = 0;
    for (std::size_t i = 0; i < mix.size(); ++i) {
        if (FieldView(mix[i].areanum) == number) {
            at = i;
            break;
        }
        start += mix[i].totmsgs.get();
    }
    if (at == mix.size()) {
        MIX_REC m{};
        SetField(m.areanum, number);
        mix.push_back(m);
        start = static_cast<std::int64_t>(fti.size());
    }
    const std::int64_t held = mix[at].totmsgs.get();
    const std::int64_t end = start + held;

    // 3. What the target area holds already, by the duplicate rule.
    TextFile dstDat(t[kDat].f.get());
    std::unordered_multimap<std::string, std::int64_t> there;
    for (std::int64_t i = start; i < end; ++i) {
        const std::int32_t len = fti[static_cast<std::size_t>(i)].msglength.get();
        if (len >= 1 && len <= kMaxCompared)
            there.emplace(Key(fti[static_cast<std::size_t>(i)]), i);
    }
    const std::int64_t count = std::clamp<std::int64_t>(src.fti.Count() - a.msgoff, 0, a.total);
    std::vector<FTI_REC> in(static_cast<std::size_t>(count));
    in.resize(static_cast<std::size_t>(src.fti.ReadBlock(a.msgoff, in.data(), count)));
    std::vector<XTI_REC> inStatus(in.size());
    src.xti.ReadBlock(a.msgoff, inStatus.data(), inStatus.size());
    std::vector<FTI_REC> add;
    std::vector<XTI_REC> addStatus;
    std::int64_t text = 0, pers = 0;
    for (std::size_t k = 0; k < in.size(); ++k) {
        const FTI_REC& r = in[k];
        bool repeat = false;
        const std::int32_t len = r.msglength.get();
        if (len >= 1 && len <= kMaxCompared) {
            const auto range = there.equal_range(Key(r));
            if (range.first != range.second) {
                const std::string mine = TextOf(src.dat, r);
                for (auto it = range.first; it != range.second && !repeat; ++it)
                    repeat = TextOf(dstDat, fti[static_cast<std::size_t>(it->second)]) == mine;
            }
        }
        if (repeat)
            continue;
        add.push_back(r);
        addStatus.push_back(inStatus[k]);
        text += src.dat.Held(r.msgptr.get(), r.msglength.get());
        pers += Personal(r, head) ? 1 : 0;
    }
    if (held + static_cast<std::int64_t>(add.size()) > kMaxCount)
        return refuse("would hold more than 65535 messages in one area");
    if (dstDat.Size() + text > kMaxText)
        return refuse("texts would pass 2 GB");

    // 4. The texts, then the headers and status records from the area's end
    // on, the .MIX whole and a new area's .INF record.
    bool ok = true;
    std::int64_t datPos = dstDat.Size();
    for (FTI_REC& r : add) {
        const std::int64_t ptr = r.msgptr.get();
        std::int64_t left = src.dat.Held(r.msgptr.get(), r.msglength.get()), done = 0;
        while (left > 0) {
            const auto want = static_cast<std::size_t>(std::min<std::int64_t>(left, kTextBlock));
            const std::string_view piece = src.dat.View(ptr + done, want);
            if (!piece.empty() && !dstDat.Append(piece.data(), piece.size()))
                ok = false;
            done += static_cast<std::int64_t>(piece.size());
            left = piece.size() == want ? left - static_cast<std::int64_t>(piece.size()) : 0;
        }
        r.msgptr.set(static_cast<std::int32_t>(datPos));
        r.msglength.set(static_cast<std::int32_t>(done));
        datPos += done;
    }
    fti.insert(fti.begin() + end, add.begin(), add.end());
    xti.insert(xti.begin() + end, addStatus.begin(), addStatus.end());
    mix[at].totmsgs.set(static_cast<std::uint16_t>(held + static_cast<std::int64_t>(add.size())));
    mix[at].numpers.set(static_cast<std::uint16_t>(
        std::min<std::int64_t>(mix[at].numpers.get() + pers, mix[at].totmsgs.get())));
    std::int64_t offset = 0;
    for (MIX_REC& m : mix) {
        m.msghptr.set(static_cast<std::int32_t>(offset * kFtiSize));
        offset += m.totmsgs.get();
    }
    {
        HeaderFile h(t[kFti].f.get());
        StatusFile x(t[kXti].f.get());
        RecordFile<MIX_REC> m(t[kMix].f.get());
        const auto tailN = static_cast<std::int64_t>(fti.size()) - end;
        ok = (tailN == 0 || h.WriteBlock(end, fti.data() + end, tailN)) && ok;
        ok = (xti.empty() || x.WriteBlock(0, xti.data(), xti.size())) && ok;
        ok = m.WriteBlock(0, mix.data(), static_cast<std::int64_t>(mix.size())) && ok;
        ok = h.Flush() && ok;
    }
    std::FILE* inf = t[kInf].f.get();
    if (t[kInf].created) {
        ok = WriteRecord(inf, head) && ok;
        for (const AreaRecord& r : areas)
            ok = WriteRecord(inf, r.info) && ok;
    }
    if (newRecord) {
        INF_AREA_INFO rec = source;
        SetField(rec.areanum, number);
        const std::size_t areaLen =
            std::max<std::size_t>(head.inf_areainfo_len.get(), kInfAreaSize);
        const std::vector<char> pad(areaLen - kInfAreaSize, 0);
        ok = std::fseek(inf, 0, SEEK_END) == 0 && WriteRecord(inf, rec) &&
             (pad.empty() || std::fwrite(pad.data(), 1, pad.size(), inf) == pad.size()) && ok;
    }
    // A short source .XTI is filled up to the area's end, as the copy does.
    (void)src.xti.FillUp(a.msgoff + count);
    ok = CloseAll(t) && ok;
    if (!ok)
        return fail(Outcome::kRefused, "could not be written");
    *copied = static_cast<std::int32_t>(in.size());
    *skipped = static_cast<std::int32_t>(in.size() - add.size());
    return Outcome::kCopied;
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
    if (ctx.set.face.unix) {
        std::int32_t skipped = 0;
        const Outcome o = BuildAreaTarget(ctx, req, a, copied, &skipped);
        if (o == Outcome::kCopied)
            ctx.Out().CopySkipped(ctx, req, skipped);
        return o;
    }
    auto fail = [&](Outcome outcome, const char* why) { return Failed(ctx, req, outcome, why); };

    // 1. The source's files and all five target files are there.
    Source src(ctx.pk);
    TargetFiles t;
    if (!src.fti || !src.dat || !src.xti || !OpenTargetFiles(ctx, req, t))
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
