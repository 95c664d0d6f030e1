#include "app/in_process.hpp"

#include <algorithm>
#include <memory>

#include "archivers/zip_commands.hpp"
#include "packet/message_files.hpp"
#include "platform/paths.hpp"
#include "platform/sync.hpp"
#include "platform/text.hpp"
#include "platform/workers.hpp"
#include "qwk/qwk_packet.hpp"

namespace pkt {

namespace {

constexpr char kUnzip[] = "PKUNZIP.EXE";
constexpr char kZip[] = "PKZIP.EXE";

} // namespace

struct TextsInflating {
    ~TextsInflating()
    {
        if (stream)
            stream->Cancel();
        thread.Join();
    }
    void Run()
    {
        arc::Reporter rep(kUnzip, &said);
        status = extract.Inflate(
            rep, [this](const void* p, std::size_t n) { return stream->Put(p, n); });
        stream->Ended();
    }
    // A read out of order: the stream stops, and the member is inflated
    // into the work directory, whole, to be read from there.
    std::FILE* Fallback(Context& ctx)
    {
        stream->Cancel();
        thread.Join();
        if (status == arc::kFailed || plat::Interrupted() != 0)
            return nullptr;
        std::string more;
        arc::Reporter rep(kUnzip, &more);
        status = arc::ExtractZipFd(rep, archive, {name}, ctx.set.WorkPath);
        said += more;
        if (status != arc::kOk)
            return nullptr;
        made.reset(ctx.work.Dir().OpenFile(name, "rb"));
        if (made)
            (void)std::setvbuf(made.get(), nullptr, _IONBF, 0);
        return made.get();
    }

    arc::GrowingExtract extract;
    std::unique_ptr<TextStream> stream;
    int archive = -1; // the archive as unpacked; the packet's
    std::string name; // the member's base name
    plat::FilePtr made; // the member inflated whole, after a read out of order
    int status = arc::kOk;
    std::string said;
    plat::WorkerThreads thread;
};

bool ZipWork::Does(const std::string& program) const
{
    return program == kUnzip || program == kZip;
}

int ZipWork::Run(Context& ctx, const std::string& program, const std::vector<std::string>& args,
                 std::string& said, std::string& out)
{
    if (program == kZip) {
        arc::Reporter rep(kZip, &said);
        return arc::ZipCommand(rep, args, true);
    }
    arc::Reporter rep(kUnzip, &said);
    arc::LeaveOut leave;
    leave.texts = ctx.pk.LeaveTexts;
    leave.others = ctx.pk.LeaveOthers;
    const int status =
        arc::UnzipCommand(rep, args, out, &leave, ctx.pk.HoldMembers ? &ctx.pk.Held : nullptr);
    ctx.pk.LeftInArchive = std::move(leave.left);
    // Every job but the check reads its members through the work directory,
    // which holds them in memory.
    if (ctx.pk.HoldMembers && !ctx.set.face.check) {
        ctx.work.Dir().Holding();
        // Each member's bytes go as soon as its memory file has them, so the
        // packet is not held twice.
        while (!ctx.pk.Held.empty()) {
            const auto member = ctx.pk.Held.extract(ctx.pk.Held.begin());
            if (!ctx.work.Dir().Hold(member.key(), member.mapped())) {
                rep.Say("cannot write %s%s: %s", ctx.set.WorkPath.c_str(), member.key().c_str(),
                        plat::LastErrorText().c_str());
                ctx.pk.Held.clear();
                return arc::kFailed;
            }
        }
    }
    return status;
}

bool PutBackLeftMembers(Context& ctx)
{
    Packet& pk = ctx.pk;
    // Members held in memory: those changed are written, the others come
    // from the archive with the members left there.
    if (ctx.work) {
        if (!ctx.work.Dir().WriteOutChanged()) {
            ctx.io.con.Print(stderr, "pktsift: cannot write in %s: %s\n", ctx.set.WorkPath.c_str(),
                             plat::LastErrorText().c_str());
            ctx.io.con.FlushAll(ctx.io.fout);
            return false;
        }
        for (std::string& name : ctx.work.Dir().DropHeld())
            pk.LeftInArchive.push_back(std::move(name));
    }
    if (pk.LeftInArchive.empty())
        return true;
    std::string said;
    arc::Reporter rep(kUnzip, &said);
    const int status =
        pk.Unpacked ? arc::ExtractZipFd(rep, pk.Unpacked.Get(), pk.LeftInArchive, ctx.set.WorkPath)
                    : arc::kFailed;
    if (!said.empty()) {
        ctx.io.con.Print(stderr, "pktsift: %s", said.c_str());
        ctx.io.con.FlushAll(ctx.io.fout);
    }
    if (status != arc::kOk)
        return false;
    pk.LeftInArchive.clear();
    return true;
}

namespace {

// Only a Blue Wave download packet is checked from memory: a QWK packet, a
// reply packet and an archive of both or neither are told apart by the
// files of the work directory.
bool HoldsBlueWaveOnly(const std::vector<std::string>& names)
{
    bool inf = false;
    for (const std::string& stored : names) {
        const std::size_t slash = stored.find_last_of("/\\");
        const std::string base = slash == std::string::npos ? stored : stored.substr(slash + 1);
        if (plat::EqualIgnoreCase(base, qwk::kControlName) ||
            plat::EqualIgnoreCase(base, qwk::kMessagesName))
            return false;
        inf = inf || plat::EqualIgnoreCase(plat::SplitPath(base).ext, ".INF");
    }
    return inf;
}

} // namespace

bool HoldMembersInMemory(const Context& ctx)
{
    // The bounds keep a job's memory small; a larger packet is unpacked
    // into the work directory as before.
    constexpr std::uint64_t kEach = std::uint64_t{8} << 20;
    constexpr std::uint64_t kAll = std::uint64_t{24} << 20;
    const Settings& s = ctx.set;
    const FaceSettings& f = s.face;
    // A dry run keeps copies of the files it may change beside them, the
    // removal of bulletins and an area copy name files of the directory
    // to the packers: those jobs keep their files.
    const bool job = f.check || (f.unix && !f.dryRun && !s.DelMsg && s.merge.req[0].area.empty());
    std::vector<std::string> names;
    return job && f.workDir.empty() && !f.keepWork && !f.verbose && !s.ARJ &&
           InProcess(ctx, s.UNZIPPATH) && arc::MembersFit(s.InfPath, kEach, kAll, &names) &&
           HoldsBlueWaveOnly(names);
}

bool InflatesTextsAlongside(const Context& ctx)
{
    // A packet whose members all fit this bound is inflated before it is
    // listed, as always: the bytes are few, and damage is told before any
    // line of the listing.
    constexpr std::uint64_t kLarge = std::uint64_t{8} << 20;
    const Settings& s = ctx.set;
    const FaceSettings& f = s.face;
    return f.unix && s.LIST && !s.FINDSTR && !s.GAMEBASE && !s.DelSame && !s.Tagline && !f.check &&
           !f.Exports() && s.merge.req[0].area.empty() && !s.ARJ && plat::ThreadsAllowed() &&
           InProcess(ctx, s.UNZIPPATH) && !arc::MembersFit(s.InfPath, kLarge, ~std::uint64_t{0});
}

bool StartTexts(Context& ctx)
{
    // The ring the texts pass through: a few windows of the listing's reads
    // and of the inflate's pieces.
    constexpr std::size_t kRing = std::size_t{4} << 20;
    Packet& pk = ctx.pk;
    if (!pk.StreamTexts)
        return true;
    const std::string dat = pk.Name + DATEXT;
    auto left = std::find_if(pk.LeftInArchive.begin(), pk.LeftInArchive.end(),
                             [&](const std::string& m) { return plat::EqualIgnoreCase(m, dat); });
    if (left == pk.LeftInArchive.end())
        return true;
    auto t = std::make_shared<TextsInflating>();
    std::string said;
    arc::Reporter rep(kUnzip, &said);
    const int begun = pk.Unpacked ? t->extract.Begin(rep, pk.Unpacked.Get(), *left) : arc::kFailed;
    if (!said.empty()) {
        ctx.io.con.Print(stderr, "pktsift: %s", said.c_str());
        ctx.io.con.FlushAll(ctx.io.fout);
    }
    if (begun != arc::kOk)
        return false;
    t->archive = pk.Unpacked.Get();
    t->name = *left;
    t->stream = std::make_unique<TextStream>(static_cast<std::int64_t>(t->extract.Size()), kRing);
    t->stream->Fallback = [t = t.get(), &ctx] { return t->Fallback(ctx); };
    pk.LeftInArchive.erase(left);
    if (t->thread.Start(1, [t = t.get()](unsigned) { t->Run(); }) == 0) {
        // No thread: the texts are inflated first, as elsewhere.
        pk.LeftInArchive.push_back(t->name);
        return PutBackLeftMembers(ctx) &&
               (pk.fdat.reset(ctx.work.Dir().OpenFile(dat, "rb")), pk.fdat != nullptr);
    }
    pk.DatStream = t->stream.get();
    pk.Inflating = t;
    return true;
}

bool TextsInflated(Context& ctx)
{
    Packet& pk = ctx.pk;
    if (!pk.Inflating)
        return true;
    // Inflated to its end all the same: damage in bytes no text points
    // to is told too.
    pk.Inflating->stream->ReaderDone();
    pk.Inflating->thread.Join();
    const int status = pk.Inflating->status;
    const std::string said = pk.Inflating->said;
    pk.DatStream = nullptr;
    pk.Inflating.reset();
    if (status == arc::kOk || status == arc::kStopped)
        return true;
    if (!said.empty())
        ctx.io.con.Print(stderr, "pktsift: %s", said.c_str());
    const std::string of = ctx.set.face.several ? ctx.set.InfPath + ": " : "";
    ctx.io.con.Print(stderr, "pktsift: %s%s ended with exit status %d\n", of.c_str(),
                     ctx.set.UNZIPPATH.c_str(), status);
    ctx.io.con.FlushAll(ctx.io.fout);
    return false;
}

bool JobReadsOtherMembers(const Settings& s)
{
    return s.DelMsg != 0 || s.face.check;
}

bool JobReadsTexts(const Settings& s)
{
    return s.LIST != 0 || s.FINDSTR != 0 || s.GAMEBASE != 0 || s.DelSame != 0 || s.Tagline != 0 ||
           s.face.check || s.face.Exports() || !s.merge.req[0].area.empty();
}

} // namespace pkt
