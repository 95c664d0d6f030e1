#include "fuzz/stages.hpp"

#include <map>
#include <memory>

#include "app/dry_run.hpp"
#include "app/options.hpp"
#include "app/packet_run.hpp"
#include "app/repack.hpp"
#include "app/run_stages.hpp"
#include "app/unix_options.hpp"
#include "fuzz/harness.hpp"
#include "platform/files.hpp"
#include "report/dos_sink.hpp"
#include "report/packet_check.hpp"
#include "report/unix_sink.hpp"
#include "tagline/tag_dedup.hpp"

namespace fuzz {

namespace {

// What the DOS option pass made of a command line: the settings, the
// status, and the files it opened.
struct Passed {
    bool run = false;
    pkt::Settings set;
    int status = 0;
    std::string listing; // the listing file's name, "" for stdout
    std::string tag; // the tag-line file's name, "" for none
};

// The option pass does the same with every input of a command line (the
// files it looks at are the same ones each time), and its checks of the
// work directories cost as much as a small job: it runs once for each
// command line, and each run gets its outcome.
const Passed& PassOnce(const std::vector<std::string>& args)
{
    static std::map<std::vector<std::string>, Passed> seen;
    auto it = seen.find(args);
    if (it != seen.end())
        return it->second;
    pkt::Context ctx;
    pkt::DosSink dos;
    ctx.sink = &dos;
    NoPrograms(ctx.set);
    Passed p;
    p.run = pkt::OptionPass(ctx, args) == pkt::PassResult::kRun;
    p.set = ctx.set;
    p.status = ctx.status;
    p.listing = ctx.io.listingName;
    if (ctx.io.ftag)
        p.tag = ctx.io.ftagName;
    (void)pkt::FinishRun(ctx, false);
    return seen.emplace(args, std::move(p)).first->second;
}

// Opens what the pass opened, as it opened them.
void Reopen(pkt::Context& ctx, const Passed& p)
{
    if (!p.listing.empty()) {
        ctx.io.listing.reset(plat::OpenHostFile(p.listing, "w"));
        if (ctx.io.listing) {
            ctx.io.fout = ctx.io.listing.get();
            ctx.io.listingName = p.listing;
        }
    }
    if (!p.tag.empty()) {
        bool notRegular = false;
        ctx.io.ftag.reset(plat::OpenRegularForAppend(p.tag, notRegular));
        if (ctx.io.ftag) {
            (void)std::fseek(ctx.io.ftag.get(), 0, SEEK_END);
            ctx.io.ftagName = p.tag;
        }
    }
}

} // namespace

StageResult RunDos(const std::vector<std::string>& args)
{
    StageResult r;
    const Passed& passed = PassOnce(args);
    if (!passed.run) {
        r.status = passed.status;
        return r;
    }
    r.passed = true;
    pkt::Context ctx;
    pkt::DosSink dos;
    ctx.sink = &dos;
    ctx.set = passed.set;
    ctx.status = passed.status;
    Reopen(ctx, passed);
    pkt::Settings& s = ctx.set;
    pkt::Packet& pk = ctx.pk;
    pk.Path = s.InfPath;
    bool packed = false;
    r.found = pkt::PacketFiles(ctx);
    if (r.found) {
        std::string why;
        pkt::Repacker repack(ctx);
        const bool written = pkt::RunJobAndClose(ctx, why, repack);
        if (written)
            packed = repack.Repack(true);
        repack.FinishMerge();
    } else {
        pkt::ClosePacketFiles(pk);
    }
    r.status = pkt::FinishRun(ctx, packed);
    return r;
}

StageResult RunUnix(const std::vector<std::string>& args, std::FILE* out,
                    const std::vector<std::string>& members)
{
    StageResult r;
    pkt::Context ctx;
    NoPrograms(ctx.set);
    pkt::Settings& s = ctx.set;
    const pkt::FaceSettings& f = s.face;
    pkt::Packet& pk = ctx.pk;
    if (pkt::UnixOptionPass(ctx, args) != pkt::UnixPass::kRun) {
        r.status = ctx.status;
        return r;
    }
    r.passed = true;
    ctx.io.fout = out;
    std::unique_ptr<pkt::UnixSink> sink = pkt::MakeUnixSink(ctx);
    ctx.sink = sink.get();
    s.WorkPath = "swork/";
    s.MergePath = "mwork/";
    const bool readOnlyJob = f.check || (s.LIST != 0);

    pkt::DryRun dry(ctx);
    if (s.Tagline) {
        std::string use = s.TagFile;
        if (f.dryRun)
            use = dry.TagCopy(use);
        bool notRegular = false;
        ctx.io.ftag.reset(plat::OpenRegularForAppend(use, notRegular));
        if (!ctx.io.ftag) {
            r.status = pkt::FinishRun(ctx, false);
            return r;
        }
        (void)std::fseek(ctx.io.ftag.get(), 0, SEEK_END);
        ctx.io.ftagName = use;
        s.TagFile = use;
    }

    pk.Path = s.InfPath;
    if (f.check) {
        pkt::CheckInput in;
        in.dir = s.WorkPath;
        in.members = members;
        const pkt::CheckResult c = pkt::CheckPacket(in);
        for (const pkt::Problem& p : c.problems)
            sink->CheckProblem(ctx, p);
        sink->CheckSummary(ctx, c);
        if (c.Errors() > 0)
            ctx.Fail(pkt::kExitCheck);
        r.found = true;
        r.status = pkt::FinishRun(ctx, false);
        return r;
    }

    dry.Before();
    r.found = pkt::PacketFiles(ctx);
    if (!r.found) {
        pkt::ClosePacketFiles(pk);
        r.status = pkt::FinishRun(ctx, false);
        return r;
    }
    std::string why;
    pkt::Repacker repack(ctx);
    const bool written = pkt::RunJobAndClose(ctx, why, repack);
    repack.FinishMerge();
    dry.DropZeroStatusFile();
    // The pack of a changed packet cannot start here and says so on stderr
    // only; what reaches the output is the dry run's report and the end.
    if (!readOnlyJob && written && f.dryRun)
        dry.Report(*sink);
    sink->Finish(ctx);
    if (s.FINDSTR && sink->Counts().hits == 0 && ctx.status == pkt::kExitOk)
        ctx.status = pkt::kExitNoMatch;
    r.status = pkt::FinishRun(ctx, false);
    return r;
}

bool WholeDosRunReachesJob(const std::vector<std::string>& args)
{
    Prepare(SamplePacket());
    pkt::Context ctx;
    NoPrograms(ctx.set);
    const int status = pkt::RunProgram(ctx, args);
    std::string xti;
    return status != pkt::kExitParameter && ReadFile("swork/PKT.XTI", xti) && xti.size() >= 2;
}

} // namespace fuzz
