// Duplicate mail removal: inside each area, every message that repeats an
// earlier one (same length of 1 to 65,500 bytes, same subject string, same
// text bytes) gets the delete mark in its status record.
//
// The .XTI is left as a pairwise search over the area would leave it: that
// search writes back every unmarked later partner it examines, so it writes
// the record of every message not marked before the run except the first
// such message of each area, plus the first record of the file. Rewriting a
// record with its own bytes changes nothing, so only the marks and the
// growth of a short file need doing: the file ends where the last of those
// records ends, and everything it did not hold before reads as zeros.
#include "edit/duplicate_removal.hpp"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "edit/duplicate_detail.hpp"
#include "edit/duplicate_grouping.hpp"
#include "packet/message_files.hpp"
#include "packet/sink.hpp"
#include "platform/workers.hpp"

namespace pkt {

namespace dupes {

int ProgressPosition(std::int32_t p, std::int32_t tt)
{
    if (tt == 0)
        return 1;
    std::int64_t pos = 1 + (std::int64_t{p} * 20) / tt;
    return pos < 1 ? 1 : pos > 20 ? 20 : static_cast<int>(pos);
}

std::uint64_t HashMessage(const HashKey& key, std::int32_t length, std::string_view subject,
                          const unsigned char* text, std::size_t n)
{
    KeyedHash h(key);
    const unsigned char head[8] = {static_cast<unsigned char>(length),
                                   static_cast<unsigned char>(length >> 8),
                                   static_cast<unsigned char>(length >> 16),
                                   static_cast<unsigned char>(length >> 24),
                                   static_cast<unsigned char>(subject.size()),
                                   0,
                                   0,
                                   0};
    h.Update(head, sizeof head);
    h.Update(subject.data(), subject.size());
    h.Update(text, n);
    return h.Final();
}

} // namespace dupes

namespace {

using dupes::AreaJob;
using dupes::AreaSearch;
using dupes::FileSizes;
using dupes::Repeat;

// The areas' searches, done ahead of the run on worker threads, in order
// and a bounded number of messages ahead of the area the run reports, so
// that memory stays bounded whatever the areas hold. The run takes each
// area's result in turn, or searches an area itself when none is ready.
class AreaSearches {
public:
    AreaSearches(Context& ctx, const FileSizes& sizes, const HashKey& key, dupes::HashFn hash,
                 std::vector<AreaJob>& jobs)
            : ctx_(ctx), sizes_(sizes), key_(key), hash_(hash), jobs_(jobs),
              work_(
                  jobs.size(), [this](std::size_t a, unsigned slot) { Search(a, slot); },
                  [this](std::size_t a) { return std::int64_t{jobs_[a].held}; }, kAheadMessages)
    {
        // A small packet's areas are searched here: threads would cost more
        // than the search.
        constexpr std::int64_t kThreadedTexts = std::int64_t{1} << 20;
        const unsigned n = sizes.fti + sizes.dat < kThreadedTexts
                               ? 0u
                               : plat::WorkerCount(kWorkers, jobs.size() > 0 ? jobs.size() - 1 : 0);
        searches_.resize(n + 1);
        (void)work_.Start(n);
    }
    AreaSearches(const AreaSearches&) = delete;
    AreaSearches& operator=(const AreaSearches&) = delete;

    // Area i's search, done; the areas are taken in order.
    AreaJob& Take(std::size_t i)
    {
        work_.Take(i);
        return jobs_[i];
    }

    // The run is through with area i: its result goes, and the searches
    // may go on past it.
    void Release(std::size_t i)
    {
        // Only the run touches a result taken, and the searches go on past
        // it only once it is released.
        std::vector<Repeat>().swap(jobs_[i].repeats);
        work_.Release(i);
    }

private:
    // At most this many worker threads, and this many messages in the areas
    // searched but not yet reported (the area the run waits for is always
    // taken): each costs its tables, and a repeat its header, until the run
    // has reported it.
    static constexpr unsigned kWorkers = 3;
    static constexpr std::int64_t kAheadMessages = 65536;

    // Searches area a with the search of `slot` (made there on first use).
    void Search(std::size_t a, unsigned slot)
    {
        std::unique_ptr<AreaSearch>& search = searches_[slot];
        if (!search)
            search = std::make_unique<AreaSearch>(ctx_, sizes_, key_, hash_);
        search->Run(jobs_[a]);
    }

    Context& ctx_;
    const FileSizes& sizes_;
    const HashKey& key_;
    dupes::HashFn hash_;
    std::vector<AreaJob>& jobs_;
    std::vector<std::unique_ptr<AreaSearch>> searches_; // by slot
    plat::WorkAhead work_; // last: its workers stop before the rest goes
};

// The removal's run: the areas' searches in order, each area's repeats
// reported with the progress and marked, and the .XTI left as the pairwise
// search leaves it.
class DuplicateRemoval {
public:
    DuplicateRemoval(Context& ctx, dupes::HashFn hash)
            : ctx_(ctx), hash_(hash), key_(NewHashKey()), xti_(ctx.pk.fxti.get()),
              fti_(ctx.pk.ffti.get()), dat_(ctx.pk.fdat.get())
    {}

    int Run();

private:
    void FirstRecord();
    // Reports area job's repeats with the progress, in file order, and marks
    // them.
    void Report(const AreaJob& job, std::int32_t tt);
    void Beyond(std::int32_t lo, std::int32_t hi, bool first);
    bool Unmarked(std::int32_t p) { return (xti_.Read(p).marks & kDeleteMark) == 0; }
    void Progress(std::int32_t p, std::int32_t tt);
    // Sets the delete mark on the area's repeats.
    void WriteMarks(const std::vector<Repeat>& repeats);

    Context& ctx_;
    dupes::HashFn hash_;
    HashKey key_; // new for every run, so no packet can be made to collide
    StatusFile xti_;
    HeaderFile fti_;
    TextFile dat_;
    std::int32_t lastWritten_ = 0; // highest record the pairwise search writes
    std::int32_t sames_ = 0;
};

int DuplicateRemoval::Run()
{
    FirstRecord();
    std::int32_t tt = 0;
    for (const AREA_ENTRY& e : ctx_.areas.MSGAREA)
        tt += static_cast<std::uint16_t>(e.total);
    // Counts are the .MIX's unsigned 16-bit numbers, as AreaStart reads
    // them: an area of more than 32,767 messages is searched like any other
    // and the areas behind it keep their places. Work and progress follow
    // the headers the .FTI really holds: counts that promise millions of
    // messages in a small packet cost nothing.
    std::vector<AreaJob> jobs;
    std::int32_t msgoff = 0;
    for (const AREA_ENTRY& e : ctx_.areas.MSGAREA) {
        std::int32_t total = static_cast<std::uint16_t>(e.total);
        if (total == 0)
            continue;
        AreaJob job;
        job.msgoff = msgoff;
        job.total = total;
        job.held =
            static_cast<std::int32_t>(std::clamp<std::int64_t>(fti_.Count() - msgoff, 0, total));
        jobs.push_back(std::move(job));
        msgoff += total;
    }

    const FileSizes sizes{fti_.Count() * kFtiSize, dat_.Size(), xti_.Size()};
    {
        AreaSearches searches(ctx_, sizes, key_, hash_, jobs);
        for (std::size_t i = 0; i < jobs.size(); ++i) {
            if (plat::Interrupted() != 0)
                return 1;
            Report(searches.Take(i), tt);
            searches.Release(i);
        }
    }

    // The last record the pairwise search writes back may lie past the end:
    // the file then grows to it, and the records skipped read as zeros.
    if (xti_ && 2LL * lastWritten_ + 2 > xti_.Size())
        (void)xti_.Write(lastWritten_, xti_.Read(lastWritten_));

    ctx_.Out().DedupDone(ctx_, sames_);
    return 1;
}

void DuplicateRemoval::FirstRecord()
{
    // Written back as read: an empty file thereby gets a zero record for the
    // first message, a file with records keeps them.
    if (xti_)
        (void)xti_.Write(0, xti_.Read(0));
}

void DuplicateRemoval::Progress(std::int32_t p, std::int32_t tt)
{
    ctx_.Out().DedupProgress(ctx_, p, tt);
}

void DuplicateRemoval::Report(const AreaJob& job, std::int32_t tt)
{
    auto next = job.repeats.begin();
    for (std::int32_t m = 0; m < job.held; ++m) {
        const std::int32_t p = job.msgoff + m;
        Progress(p, tt);
        if (next != job.repeats.end() && next->pos == p) {
            ctx_.Out().Repeat(ctx_, p, next->header, next->original, next->originalNumber);
            ++next;
        }
    }
    if (job.lastWritten >= 0)
        lastWritten_ = job.lastWritten;
    if (job.held < job.total)
        Beyond(job.msgoff + job.held, job.msgoff + job.total, job.first);
    WriteMarks(job.repeats);
}

// Positions lo to hi - 1 are counted but have no header: nothing there is
// compared, but the pairwise search would still write back the last of them
// that is unmarked and not its area's first unmarked message, which decides
// how far the .XTI grows. Records past the file's end read as unmarked, so
// only the records the file holds are ever read.
void DuplicateRemoval::Beyond(std::int32_t lo, std::int32_t hi, bool first)
{
    const std::int64_t inFile = (xti_.Size() + 1) / 2; // a trailing byte is a record too
    std::int32_t last = -1;
    if (hi > inFile) {
        last = hi - 1;
    } else {
        for (std::int32_t p = hi - 1; p >= lo; --p)
            if (Unmarked(p)) {
                last = p;
                break;
            }
    }
    if (last < 0)
        return;
    bool earlier = !first;
    if (!earlier && std::max<std::int64_t>(lo, inFile) < last)
        earlier = true; // an unmarked record past the file's end comes first
    for (std::int32_t p = lo; !earlier && p < last && p < inFile; ++p)
        earlier = Unmarked(p);
    if (earlier)
        lastWritten_ = last;
}

void DuplicateRemoval::WriteMarks(const std::vector<Repeat>& repeats)
{
    if (repeats.empty() || !xti_)
        return;
    // The repeats stand in file order. Their stretch of the file goes out in
    // one write: the records between them as they are (zeros past the end,
    // which is what the pairwise search leaves there too), the repeats with
    // the delete mark.
    const std::int32_t first = repeats.front().pos;
    const std::int32_t last = repeats.back().pos;
    std::vector<XTI_REC> block(static_cast<std::size_t>(last - first) + 1);
    xti_.ReadBlock(first, block.data(), block.size());
    for (const Repeat& r : repeats) {
        XTI_REC rec = r.rec;
        rec.marks = static_cast<tBYTE>(rec.marks | kDeleteMark);
        block[static_cast<std::size_t>(r.pos - first)] = rec;
        ++sames_;
    }
    (void)xti_.WriteBlock(first, block.data(), block.size());
}

} // namespace

int dupes::DelSameMailsHashed(Context& ctx, HashFn hash)
{
    DuplicateRemoval removal(ctx, hash);
    return removal.Run();
}

int DelSameMails(Context& ctx)
{
    return dupes::DelSameMailsHashed(ctx, dupes::HashMessage);
}

} // namespace pkt
