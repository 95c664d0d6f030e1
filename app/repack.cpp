#include "app/repack.hpp"

#include <cstdio>
#include <utility>

#include "app/archiver_steps.hpp"
#include "app/in_process.hpp"
#include "archivers/zip_commands.hpp"
#include "packet/archiver.hpp"
#include "packet/records.hpp"
#include "packet/sink.hpp"
#include "platform/console.hpp"
#include "platform/files.hpp"
#include "platform/own_dir.hpp"
#include "platform/paths.hpp"
#include "platform/text.hpp"

namespace pkt {

void Repacker::FinishMerge()
{
    if (!target_)
        return;
    TargetPack p = std::move(*target_);
    target_.reset();
    Context& ctx = ctx_;
    if (WaitArchiver(p.packer) == ArchiverResult::kDone) {
        ctx.Replaced(p.archive);
        ctx.Out().Copied(ctx, p.req, p.copied, p.created);
    } else {
        ctx.Fail(kExitMerge);
        ctx.Out().TargetRefused(ctx, p.req.target, "could not be packed");
    }
    if (ctx.set.Delete)
        ctx.merge.Empty();
}

// The pack of the packet's files; `ended` runs as soon as the packer has
// ended. A merge target's pack still running comes first in what the run
// shows: this one starts beside it with its lines held, which come out
// after the target's, as they would have after a pack the run waited for.
bool Repacker::PackPacket(const std::string& program, const std::vector<std::string>& args,
                          const std::string& echo, const std::function<void()>& ended)
{
    Context& ctx = ctx_;
    plat::StartedProgram packer;
    std::string err;
    if (target_ && StartArchiver(ctx, program, args, err, packer, true)) {
        int exit = 0;
        const ArchiverResult r = WaitArchiver(packer, &exit, &target_->packer);
        ended();
        FinishMerge();
        ctx.Out().Command(ctx, echo);
        ctx.io.con.FlushAll(ctx.io.fout);
        packer.WriteHeldOutput();
        return ArchiverStepEnded(ctx, program, r, exit) == UnpackResult::kDone;
    }
    // Not started beside it: the target's pack ends first, and this one
    // starts (or fails to) as it always did.
    FinishMerge();
    ctx.Out().Command(ctx, echo);
    const bool packed = RunNeededArchiver(ctx, program, args) == UnpackResult::kDone;
    ended();
    return packed;
}

bool Repacker::PackBack(const std::function<void()>& packerEnded)
{
    Context& ctx = ctx_;
    Settings& s = ctx.set;
    Packet& pk = ctx.pk;
    pk.Path = pk.Drive + pk.Dir + "*" + ".*";
    bool packed = false;
    // The packer replaces only the archive this run unpacked: a packet put
    // there since, however shortly before it starts, is left.
    if (ctx.unpackedKnown)
        plat::SetChildEnvironment(plat::ArchiveStateEntry(s.InfPath, ctx.unpackedArchive));
    if (s.ARJ) {
        packed = PackPacket(s.ARJPATH, {"a", "-e", "-y", s.InfPath, pk.Path},
                            plat::Format("%s %s %s %s %s %s\n", s.ARJPATH.c_str(), "a", "-e", "-y",
                                         s.InfPath.c_str(), pk.Path.c_str()),
                            packerEnded);
    } else {
        packed = PackPacket(s.ZIPPATH, {"-a", s.InfPath, pk.Path},
                            plat::Format("%s %s %s %s\n", s.ZIPPATH.c_str(), "-a",
                                         s.InfPath.c_str(), pk.Path.c_str()),
                            packerEnded);
    }
    plat::SetChildEnvironment("");
    // Once the archive is replaced, the removals follow it whatever comes.
    if (packed)
        ctx.Replaced(s.InfPath);
    if (!s.DelMsg || ctx.Stopped())
        return packed;
    for (const std::string& name : pk.MsgFile) {
        if (name.empty())
            continue;
        if (s.ARJ) {
            Echo(ctx, "%s %s %s %s %s", s.ARJPATH.c_str(), "d", "-y", s.InfPath.c_str(),
                 name.c_str());
            RunRemoval(ctx, s.ARJPATH, {"d", "-y", s.InfPath, name});
        } else {
            Echo(ctx, "%s %s %s %s\n", s.ZIPPATH.c_str(), "-d", s.InfPath.c_str(), name.c_str());
            RunRemoval(ctx, s.ZIPPATH, {"-d", s.InfPath, name});
        }
    }
    // On a packet named NEWFILES the pattern would take the packet's own
    // files out of the archive.
    if (plat::WildcardMatch("NEWFILES.*", pk.Name + INFEXT)) {
        ctx.io.con.Print(
            stderr,
            "pktsift: NEWFILES.* names this packet's own files; they are kept in the archive\n");
        return packed;
    }
    if (s.ARJ) {
        Echo(ctx, "%s %s %s %s %s\n", s.ARJPATH.c_str(), "d", "-y", s.InfPath.c_str(),
             "NEWFILES.*");
        RunRemoval(ctx, s.ARJPATH, {"d", "-y", s.InfPath, "NEWFILES.*"});
    } else {
        Echo(ctx, "%s %s %s %s", s.ZIPPATH.c_str(), "-d", s.InfPath.c_str(), "NEWFILES.*");
        RunRemoval(ctx, s.ZIPPATH, {"-d", s.InfPath, "NEWFILES.*"});
    }
    return packed;
}

// Whether another program wrote or replaced the archive since it was
// unpacked. Its packet is then kept and this run's result packed as
// ARCHIVE.new (or .new1 ...), both named in one line.
bool Repacker::ChangedSinceUnpack()
{
    Context& ctx = ctx_;
    const Settings& s = ctx.set;
    if (!ctx.unpackedKnown)
        return false;
    plat::FdInfo now;
    plat::Fd archive = plat::OpenReadFd(s.InfPath);
    if (archive && plat::StatFd(archive.Get(), now) &&
        plat::SameFileState(now, ctx.unpackedArchive))
        return false;
    // A target still being packed ends and is reported first, as before a
    // repack.
    FinishMerge();
    std::string kept;
    for (int n = 0; n < 100 && kept.empty(); ++n) {
        std::string name = s.InfPath + ".new" + (n == 0 ? std::string() : std::to_string(n));
        if (!plat::FileExists(name))
            kept = name;
    }
    const std::string all = ctx.pk.Drive + ctx.pk.Dir + "*" + ".*";
    std::string err;
    int exit = 0;
    // The new packet is made of the work files alone: the members the
    // unpack left in the archive come from it as it was unpacked.
    const bool packed = !kept.empty() && PutBackLeftMembers(ctx) &&
                        RunArchiver(ctx, s.ARJ ? s.ARJPATH : s.ZIPPATH,
                                    s.ARJ ? std::vector<std::string>{"a", "-e", "-y", kept, all}
                                          : std::vector<std::string>{"-a", kept, all},
                                    err, &exit) == ArchiverResult::kDone;
    if (packed)
        ctx.io.con.Print(stderr,
                         "pktsift: %s was changed by another program since it was unpacked; it "
                         "was left as it is, and this run's packet is %s\n",
                         s.InfPath.c_str(), kept.c_str());
    else
        ctx.io.con.Print(stderr,
                         "pktsift: %s was changed by another program since it was unpacked; it "
                         "was left as it is, and this run's changes were not kept\n",
                         s.InfPath.c_str());
    ctx.Fail(kExitWrite);
    return true;
}

bool Repacker::Repack(bool workFilesGo)
{
    if (ChangedSinceUnpack())
        return false;
    // No job writes the .DAT, so its member is the file as unpacked. A file
    // missing from the work directory leaves its member as it is stored
    // (the packers only add and update), so the packer need not read all of
    // it again to find it unchanged.
    plat::Fd texts;
    if (workFilesGo) {
        const plat::OwnDir& dir = ctx_.work.Dir();
        const std::string name = dir.Resolve(ctx_.pk.Name + DATEXT);
        texts = dir.OpenRead(name);
        if (texts && !dir.Remove(name))
            texts.Reset();
    }
    // The archive as it was is held open while the archiver replaces it:
    // the old file's blocks are then freed when this descriptor closes, on
    // another thread while the work files are removed, rather than in the
    // archiver before it ends (on a volume that discards freed blocks that
    // takes about as long as writing them). The texts' file is freed then
    // too, not while the archiver works.
    plat::Fd before = plat::OpenReadFd(ctx_.set.InfPath);
    // A small archive's blocks are few: they are freed here.
    const bool small = ctx_.unpackedKnown && ctx_.unpackedArchive.size < arc::kThreadedArchive;
    return PackBack([&] {
        if (small) {
            (void)before.Reset();
            (void)texts.Reset();
            return;
        }
        releasing_.Start(std::move(before));
        releasingTexts_.Start(std::move(texts));
    });
}

} // namespace pkt
