#include "export/mail_export.hpp"

#include <algorithm>
#include <vector>

#include "export/bw_messages.hpp"
#include "platform/paths.hpp"
#include "report/json_line.hpp"
#include "report/unix_sink.hpp"

namespace pkt {

namespace {

// "message (position 4, area FIDO.GER, number 3)", as the dry run names
// messages.
std::string Named(const MailMessage& m)
{
    return "message (position " + std::to_string(m.position) + ", area " + m.areaTag + ", number " +
           std::to_string(m.number) + ")";
}

std::string Plural(std::int64_t n, const char* one, const char* many)
{
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

} // namespace

bool MailExport::Begin(Context& ctx, UnixSink& sink)
{
    const FaceSettings& f = ctx.set.face;
    mbox_ = !f.mbox.empty();
    target_ = mbox_ ? f.mbox : f.maildir;
    std::string why;
    if (!mbox_) {
        if (!maildir_.Open(target_, f.dryRun, why)) {
            sink.Say(ctx, "--maildir %s: %s; nothing written", target_.c_str(), why.c_str());
            ctx.Fail(kExitWrite);
            return false;
        }
        return true;
    }
    switch (mboxFile_.Open(target_, f.append, f.dryRun, why)) {
    case MboxWriter::OpenResult::kOpen:
        return true;
    case MboxWriter::OpenResult::kExists:
        sink.Say(ctx, "--mbox %s exists; --append adds the messages it does not hold",
                 target_.c_str());
        std::fprintf(stderr, "Try 'pktsift --help' for more information.\n");
        ctx.Fail(kExitParameter);
        return false;
    case MboxWriter::OpenResult::kFailed:
        break;
    }
    sink.Say(ctx, "--mbox %s: %s; nothing written", target_.c_str(), why.c_str());
    ctx.Fail(kExitWrite);
    return false;
}

void MailExport::Emit(Context& ctx, const std::string& text)
{
    const FaceSettings& f = ctx.set.face;
    std::string line = f.withFilename && !f.json ? ctx.set.InfPath + ": " + text : text;
    line += '\n';
    ctx.io.con.Write(ctx.io.fout, line.data(), line.size());
}

void MailExport::Packet(Context& ctx, UnixSink& sink, std::int64_t packetTime)
{
    const FaceSettings& f = ctx.set.face;
    const std::string packetName = plat::SplitPath(plat::HostPath(ctx.set.InfPath)).name +
                                   plat::SplitPath(plat::HostPath(ctx.set.InfPath)).ext;
    BwMessages source(ctx, packetName);
    const std::int64_t count = source.Count();

    // First pass, over the headers only: where each area's message of each
    // number is, so that a reply the packet links by number finds the
    // message it answers (whose ID is made when it is needed).
    std::vector<std::pair<std::uint64_t, std::int64_t>> byNumber;
    byNumber.reserve(static_cast<std::size_t>(count));
    std::uint32_t area = 0, number = 0;
    for (std::int64_t pos = 0; pos < count; ++pos) {
        source.ReadLink(pos, area, number);
        byNumber.emplace_back((std::uint64_t{area} << 32) | number, pos);
    }
    // The first of a number that an area holds twice answers for it.
    std::stable_sort(byNumber.begin(), byNumber.end(),
                     [](const auto& x, const auto& y) { return x.first < y.first; });
    MailMessage m, answered;

    Counts n;
    struct FolderCount {
        std::string folder;
        std::int64_t written = 0, there = 0;
    };
    std::vector<FolderCount> folders;
    std::string bytes, file, why;
    JsonLine json;
    constexpr std::size_t kBatch = 4096; // message files moved into place at a time
    for (std::int64_t pos = 0; pos < count && !failed_; ++pos) {
        if (plat::Interrupted() != 0)
            return;
        source.Read(pos, m);
        const std::string id = MessageIdOf(m);
        std::string parent = ParentIdOf(m);
        if (parent.empty() && m.replyTo != 0) {
            source.ReadLink(pos, area, number);
            const std::uint64_t key = (std::uint64_t{area} << 32) | m.replyTo;
            const auto it =
                std::lower_bound(byNumber.begin(), byNumber.end(), key,
                                 [](const auto& x, std::uint64_t k) { return x.first < k; });
            if (it != byNumber.end() && it->first == key && it->second != pos) {
                source.Read(it->second, answered);
                parent = MessageIdOf(answered);
            }
        }
        const std::string folder = mbox_ ? target_ : MaildirWriter::FolderOf(m.areaTag);
        bool written = false;
        if (mbox_) {
            if (!mboxFile_.Has(id)) {
                const MailRenderer::Result r =
                    render_.Render(m, id, parent, packetTime, true, bytes);
                n.dates += r.dateRepaired ? 1 : 0;
                if (r.dateRepaired)
                    sink.Say(ctx, "%s: the date '%s' does not read; the packet's date stands in",
                             Named(m).c_str(), m.dateText.c_str());
                if (!mboxFile_.Add(id, bytes, why)) {
                    sink.Say(ctx, "%s: %s; it was left as it was", target_.c_str(), why.c_str());
                    ctx.Fail(kExitWrite);
                    failed_ = true;
                    break;
                }
                written = true;
            }
            file = target_;
        } else {
            const MailRenderer::Result r = render_.Render(m, id, parent, packetTime, false, bytes);
            const MaildirWriter::Put put = maildir_.Add(folder, id, m.flags, bytes, file, why);
            if (put == MaildirWriter::Put::kFailed) {
                sink.Say(ctx, "--maildir %s: %s", target_.c_str(), why.c_str());
                ctx.Fail(kExitWrite);
                failed_ = true;
                break;
            }
            written = put == MaildirWriter::Put::kWritten;
            if (written && r.dateRepaired) {
                ++n.dates;
                sink.Say(ctx, "%s: the date '%s' does not read; the packet's date stands in",
                         Named(m).c_str(), m.dateText.c_str());
            }
            if (maildir_.Waiting() >= kBatch && !maildir_.Flush(why)) {
                sink.Say(ctx, "--maildir %s: %s", target_.c_str(), why.c_str());
                ctx.Fail(kExitWrite);
                failed_ = true;
                break;
            }
        }
        if (written && m.textCut) {
            ++n.cut;
            sink.Say(ctx, "%s: the text runs past the end of %s; exported as far as it goes",
                     Named(m).c_str(), (ctx.pk.Name + DATEXT).c_str());
            ctx.Fail(kExitPacketFile);
        }
        (written ? n.written : n.there) += 1;
        if (!mbox_) {
            auto it = std::find_if(folders.begin(), folders.end(),
                                   [&](const FolderCount& c) { return c.folder == folder; });
            if (it == folders.end())
                it = folders.insert(folders.end(), FolderCount{folder});
            (written ? it->written : it->there) += 1;
        }
        if (f.json) {
            json.Begin();
            json.Key("type");
            json.String("exported");
            json.Key("archive");
            json.String(ctx.set.InfPath);
            json.Key("position");
            json.Int(pos);
            json.Key("area");
            json.String(m.areaTag);
            json.Key("message_id");
            json.String(id);
            json.Key("folder");
            json.String(mbox_ ? target_ : target_ + "/" + folder);
            json.Key("file");
            json.String(mbox_ ? target_ : file);
            json.Key("status");
            json.String(!written ? "already there" : f.dryRun ? "would be written" : "written");
            Emit(ctx, std::string(json.End()));
        }
    }
    if (!mbox_ && !failed_ && !maildir_.Flush(why)) {
        sink.Say(ctx, "--maildir %s: %s", target_.c_str(), why.c_str());
        ctx.Fail(kExitWrite);
        failed_ = true;
    }
    if (plat::Interrupted() != 0)
        return;

    if (f.dryRun && !f.json) {
        if (mbox_)
            Emit(ctx, target_ + ": " + Plural(n.written, "message", "messages") +
                          " would be written, " + std::to_string(n.there) + " already there");
        for (const FolderCount& c : folders)
            Emit(ctx, target_ + "/" + c.folder + ": " + Plural(c.written, "message", "messages") +
                          " would be written, " + std::to_string(c.there) + " already there");
    }
    if (f.json) {
        nlohmann::ordered_json o = {
            {"type", "summary"},     {"archive", ctx.set.InfPath},
            {"exported", n.written}, {"already_there", n.there},
            {"cut", n.cut},          {"dates_replaced", n.dates},
            {"dry_run", f.dryRun},   {"status", ctx.status},
        };
        Emit(ctx, std::string(json.Write(o)));
    }
    if (!f.quiet)
        sink.Say(ctx, "%s: %s %s %s, %lld already there", ctx.set.InfPath.c_str(),
                 Plural(n.written, "message", "messages").c_str(),
                 f.dryRun ? "would be written to" : "written to", target_.c_str(),
                 static_cast<long long>(n.there));
}

bool MailExport::End(Context& ctx, UnixSink& sink)
{
    if (!mbox_ || failed_ || plat::Interrupted() != 0)
        return !failed_;
    std::string why;
    if (!mboxFile_.Finish(why)) {
        sink.Say(ctx, "--mbox %s: %s; it was left as it was", target_.c_str(), why.c_str());
        ctx.Fail(kExitWrite);
        return false;
    }
    return true;
}

} // namespace pkt
