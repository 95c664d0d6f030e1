#include "export/mail_export.hpp"

#include <algorithm>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/workers.hpp"
#include "report/json_line.hpp"
#include "report/unix_sink.hpp"

namespace pkt {

namespace {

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

namespace {

// A stretch of messages rendered on a worker: their mail one after the
// other in `bytes`, and what the writer and the messages need of each.
struct Rendered {
    std::string id, folder, area, dateText; // area: as warnings and JSON name it
    std::uint32_t number = 0;
    MailMessage::Flags flags;
    std::size_t begin = 0, end = 0; // in the chunk's bytes
    bool dateRepaired = false, textCut = false;
};
struct Chunk {
    std::string bytes;
    std::vector<Rendered> msgs;
};

// Where each area's message of each number is, for the reply link:
// (area << 32 | number, position), sorted; the first of a number that an
// area holds twice answers for it.
using NumberIndex = std::vector<std::pair<std::uint64_t, std::int64_t>>;

// The chunks' byte buffers, handed back by the writer and taken again by
// the workers: a buffer is allocated once, not once a chunk (the pages of a
// new one cost the kernel more than the rendering).
class BufferPool {
public:
    std::string Take()
    {
        std::lock_guard<std::mutex> lk(m_);
        if (free_.empty())
            return std::string();
        std::string b = std::move(free_.back());
        free_.pop_back();
        return b;
    }
    void Give(std::string b)
    {
        b.clear();
        std::lock_guard<std::mutex> lk(m_);
        free_.push_back(std::move(b));
    }

private:
    std::mutex m_;
    std::vector<std::string> free_;
};

// What one thread renders with: its own readers and conversions.
struct Slot {
    std::unique_ptr<MailSource> source;
    MailRenderer render;
    MailMessage m, answered;
    std::string one;
};

void RenderChunk(Slot& t, const NumberIndex& byNumber, std::int64_t from, std::int64_t to,
                 std::int64_t packetTime, bool mbox, BufferPool& pool, Chunk& out)
{
    out.bytes = pool.Take();
    out.msgs.clear();
    std::uint32_t area = 0, number = 0;
    for (std::int64_t pos = from; pos < to; ++pos) {
        MailMessage& m = t.m;
        t.source->Read(pos, m);
        Rendered r;
        r.id = MessageIdOf(m);
        std::string parent = ParentIdOf(m);
        if (parent.empty() && m.replyTo != 0) {
            t.source->ReadLink(pos, area, number);
            const std::uint64_t key = (std::uint64_t{area} << 32) | m.replyTo;
            const auto it =
                std::lower_bound(byNumber.begin(), byNumber.end(), key,
                                 [](const auto& x, std::uint64_t k) { return x.first < k; });
            if (it != byNumber.end() && it->first == key && it->second != pos) {
                t.source->Read(it->second, t.answered);
                parent = MessageIdOf(t.answered);
            }
        }
        r.dateRepaired = t.render.Render(m, r.id, parent, packetTime, mbox, t.one).dateRepaired;
        r.folder = mbox ? std::string() : MaildirWriter::FolderOf(m.areaTag);
        r.area = m.extra.areaName.empty() ? m.areaTag : m.extra.areaName;
        r.dateText = m.dateText;
        r.number = m.number;
        r.flags = m.flags;
        r.textCut = m.textCut;
        r.begin = out.bytes.size();
        out.bytes += t.one;
        r.end = out.bytes.size();
        out.msgs.push_back(std::move(r));
    }
}

} // namespace

void MailExport::Packet(Context& ctx, UnixSink& sink, MailSource& source, std::int64_t packetTime)
{
    const FaceSettings& f = ctx.set.face;
    const std::int64_t count = source.Count();

    // First pass, over the headers only: where each area's message of each
    // number is, so that a reply the packet links by number finds the
    // message it answers (whose ID is made when it is needed).
    NumberIndex byNumber;
    byNumber.reserve(static_cast<std::size_t>(count));
    std::uint32_t area = 0, number = 0;
    for (std::int64_t pos = 0; pos < count; ++pos) {
        source.ReadLink(pos, area, number);
        byNumber.emplace_back((std::uint64_t{area} << 32) | number, pos);
    }
    std::stable_sort(byNumber.begin(), byNumber.end(),
                     [](const auto& x, const auto& y) { return x.first < y.first; });

    // The messages are rendered in chunks on worker threads, a bounded
    // stretch ahead of the writer, which takes them in packet order: what
    // is written and said is the same on one core as on many.
    constexpr std::int64_t kChunk = 256;
    // Four render as fast as the writer takes their chunks (the bench row
    // "--mbox"); each one more costs some 3 MB of memory and gains nothing.
    constexpr unsigned kWorkers = 4;
    const auto chunks = static_cast<std::size_t>((count + kChunk - 1) / kChunk);
    const unsigned workers = plat::WorkerCount(kWorkers, chunks);
    std::vector<Slot> slots(workers + 1);
    for (Slot& t : slots)
        t.source = source.Another();
    std::vector<Chunk> done(chunks);
    BufferPool pool;
    plat::WorkAhead ahead(
        chunks,
        [&](std::size_t c, unsigned slot) {
            const auto from = static_cast<std::int64_t>(c) * kChunk;
            RenderChunk(slots[slot], byNumber, from, std::min(count, from + kChunk), packetTime,
                        mbox_, pool, done[c]);
        },
        [](std::size_t) { return std::int64_t{1}; }, std::int64_t{workers} + 2);
    (void)ahead.Start(workers);

    Counts n;
    struct FolderCount {
        std::string folder;
        std::int64_t written = 0, there = 0;
    };
    std::vector<FolderCount> folders;
    std::string file, why;
    JsonLine json;
    constexpr std::size_t kBatch = 4096; // message files moved into place at a time
    std::int64_t pos = 0;
    for (std::size_t c = 0; c < chunks && !failed_; ++c) {
        if (plat::Interrupted() != 0)
            return;
        ahead.Take(c);
        Chunk& chunk = done[c];
        std::size_t spanBegin = 0, spanEnd = 0;
        auto flushSpan = [&]() {
            const std::string_view span(chunk.bytes.data() + spanBegin, spanEnd - spanBegin);
            spanBegin = spanEnd;
            if (mboxFile_.Write(span, why))
                return true;
            sink.Say(ctx, "--mbox %s: %s; it was left as it was", target_.c_str(), why.c_str());
            ctx.Fail(kExitWrite);
            failed_ = true;
            return false;
        };
        for (const Rendered& r : chunk.msgs) {
            const std::string_view bytes(chunk.bytes.data() + r.begin, r.end - r.begin);
            const std::string named = "message (position " + std::to_string(pos) + ", area " +
                                      r.area + ", number " + std::to_string(r.number) + ")";
            bool written = false;
            if (mbox_) {
                // Messages to write that lie back to back go out in one
                // write.
                file = target_;
                if (!mboxFile_.Has(r.id)) {
                    mboxFile_.Holds(r.id);
                    if (spanEnd != r.begin && !flushSpan())
                        break;
                    if (spanEnd != r.begin)
                        spanBegin = r.begin;
                    spanEnd = r.end;
                    written = true;
                }
            } else {
                const MaildirWriter::Put put =
                    maildir_.Add(r.folder, r.id, r.flags, bytes, file, why);
                if (put == MaildirWriter::Put::kFailed) {
                    sink.Say(ctx, "--maildir %s: %s", target_.c_str(), why.c_str());
                    ctx.Fail(kExitWrite);
                    failed_ = true;
                    break;
                }
                written = put == MaildirWriter::Put::kWritten;
                if (maildir_.Waiting() >= kBatch && !maildir_.Flush(why)) {
                    sink.Say(ctx, "--maildir %s: %s", target_.c_str(), why.c_str());
                    ctx.Fail(kExitWrite);
                    failed_ = true;
                    break;
                }
            }
            if (written && r.dateRepaired) {
                ++n.dates;
                sink.Say(ctx, "%s: the date '%s' does not read; the packet's date stands in",
                         named.c_str(), r.dateText.c_str());
            }
            if (written && r.textCut) {
                ++n.cut;
                sink.Say(ctx, "%s: the text runs past the end of %s; exported as far as it goes",
                         named.c_str(), source.TextFileName().c_str());
                ctx.Fail(kExitPacketFile);
            }
            (written ? n.written : n.there) += 1;
            if (!mbox_) {
                auto it = std::find_if(folders.begin(), folders.end(), [&](const FolderCount& fc) {
                    return fc.folder == r.folder;
                });
                if (it == folders.end())
                    it = folders.insert(folders.end(), FolderCount{r.folder});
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
                json.String(r.area);
                json.Key("message_id");
                json.String(r.id);
                json.Key("folder");
                json.String(mbox_ ? target_ : target_ + "/" + r.folder);
                json.Key("file");
                json.String(file);
                json.Key("status");
                json.String(!written ? "already there" : f.dryRun ? "would be written" : "written");
                Emit(ctx, std::string(json.End()));
            }
            ++pos;
        }
        if (mbox_ && !failed_)
            (void)flushSpan();
        pool.Give(std::move(chunk.bytes));
        chunk = Chunk{};
        ahead.Release(c);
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
        for (const FolderCount& fc : folders)
            Emit(ctx, target_ + "/" + fc.folder + ": " + Plural(fc.written, "message", "messages") +
                          " would be written, " + std::to_string(fc.there) + " already there");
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
