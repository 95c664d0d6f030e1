// Duplicate mail removal: inside each area, every message that repeats an
// earlier one (same length of 1 to 65,500 bytes, same subject string, same
// text bytes) gets the delete mark in its status record.
//
// Equality is an equivalence, so the marks follow from grouping: among the
// messages not marked before the run, the first of each group stays and
// every later one is marked. One pass per area groups the candidates by
// length and subject first, which needs no text: a message alone in its
// group so far is only noted, and its text is read only when another one
// of its length and subject comes (most messages of a packet never meet
// one). A group's first two different texts are compared byte for byte;
// from a third one on the group's texts are hashed, and a hash hit is
// confirmed byte for byte against the kept message, so no packet can make
// the work grow with the square of a group's size and a collision can never
// mark anything. Texts are compared in place in .DAT's window (an earlier
// one re-read when the window has moved on), subjects with the header of
// the group's first message; of each kept message only its offsets and
// hash are held.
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
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "edit/duplicate_detail.hpp"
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

using dupes::kMaxCompared;

// A message that may be some later message's original.
struct Member {
    std::int32_t pos = -1; // message position; -1: none
    std::int32_t msgptr = 0;
    std::uint16_t msgnum = 0; // for the report of a repeat
};

// The messages of one length and subject whose texts differ from each
// other, as far as seen: the first two are held here; from the third on all
// of them are in the table of texts. held[0] is the group's first message,
// whose header has the subject.
struct Group {
    static constexpr std::uint8_t kByText = 3;
    std::uint64_t hash = 0; // of length and subject
    std::int32_t length = 0; // 0: free slot (every text compared is longer)
    std::uint8_t count = 0; // members held, or kByText
    Member held[2];
    bool Used() const { return length > 0; }
};

// A kept message of a group that is in the table of texts.
struct Kept {
    std::uint64_t hash = 0; // of length, subject and text
    std::int32_t group = 0; // the position of its group's first message
    Member m;
    bool Used() const { return m.pos >= 0; }
};

// Open addressing with linear probing, grown to keep at most half of its
// slots used. An area holds at most 65,535 messages, so the groups' table
// is at most 5 MB, or the texts' table 3 MB and the groups' a third of it.
template <class E> class ProbeTable {
public:
    void Reset()
    {
        slots_.assign(16, E{});
        mask_ = slots_.size() - 1;
        used_ = 0;
    }
    // Gives a big table's memory back, so that a thread keeps no more than
    // a middling one for its next area; Reset makes it usable again.
    void Release()
    {
        if (slots_.size() <= kKept)
            return;
        std::vector<E>().swap(slots_);
        mask_ = 0;
        used_ = 0;
    }
    // The first entry with this hash for which match(entry) is true, or
    // nullptr.
    template <class F> E* Find(std::uint64_t hash, F match)
    {
        for (std::size_t i = hash & mask_; slots_[i].Used(); i = (i + 1) & mask_)
            if (slots_[i].hash == hash && match(slots_[i]))
                return &slots_[i];
        return nullptr;
    }
    // Invalidates the pointers Find returned.
    void Insert(const E& e)
    {
        if (2 * (used_ + 1) > slots_.size())
            Grow();
        Place(e);
        ++used_;
    }

private:
    static constexpr std::size_t kKept = std::size_t{1} << 12;

    void Place(const E& e)
    {
        std::size_t i = e.hash & mask_;
        while (slots_[i].Used())
            i = (i + 1) & mask_;
        slots_[i] = e;
    }
    void Grow()
    {
        std::vector<E> old(2 * slots_.size());
        old.swap(slots_);
        mask_ = slots_.size() - 1;
        for (const E& e : old)
            if (e.Used())
                Place(e);
    }

    std::vector<E> slots_;
    std::size_t mask_ = 0;
    std::size_t used_ = 0;
};

// A repeat the search of an area found, for the run to report and mark.
struct Repeat {
    std::int32_t pos;
    XTI_REC rec; // as read before the run
    FTI_REC header;
    std::int32_t original; // the position of the message it repeats
    std::uint16_t originalNumber;
};

// One area: what it is, and what its search found.
struct AreaJob {
    std::int32_t msgoff = 0;
    std::int32_t total = 0;
    std::int32_t held = 0; // of `total`, the headers the .FTI holds
    std::vector<Repeat> repeats; // in file order
    std::int32_t lastWritten = -1; // the last record the pairwise search writes; -1: none
    bool first = true; // no held message was unmarked
};

// The files' sizes as the run's own owners measured them, for the owners
// of a thread's area search.
struct FileSizes {
    std::int64_t fti = 0, dat = 0, xti = 0;
};

// The search of one area at a time, with owners of the message files of its
// own that read at offsets, so that areas can be searched side by side: an
// area reads only its own headers, texts and status records, and the run
// writes an area's marks only once its search is done, so no area reads what
// another one's marks change.
class AreaSearch {
public:
    AreaSearch(Context& ctx, const FileSizes& sizes, const HashKey& key, dupes::HashFn hash)
            : hash_(hash), key_(key), xti_(ctx.pk.fxti.get(), AtOffsets{sizes.xti}),
              fti_(ctx.pk.ffti.get(), AtOffsets{sizes.fti}),
              dat_(ctx.pk.fdat.get(), AtOffsets{sizes.dat}), text_(kMaxCompared)
    {}

    void Run(AreaJob& job);

private:
    // A text in place, only when .DAT holds all of it; valid until .DAT is
    // read again.
    bool TextOf(std::int32_t ptr, std::int32_t len, std::string_view& text);
    // Whether a member's text equals the one in text_.
    bool SameText(const Member& k, std::int32_t len);
    // Whether the group's subject is this one.
    bool SameSubject(const Group& g, std::string_view subject);
    std::uint64_t TextHash(std::int32_t len, std::string_view subject, std::string_view text) const;
    // The group's kept message whose text equals the one in text_, or
    // nullptr; `hash` gets that text's hash when the group is in the table
    // of texts.
    const Member* Original(const Group& g, std::string_view subject, std::uint64_t& hash);
    // Keeps m, whose text is in text_ (and hashed into `hash` for a group in
    // the table of texts), as the group's newest different text.
    void Keep(Group& g, const Member& m, std::string_view subject, std::uint64_t hash);

    dupes::HashFn hash_;
    const HashKey& key_;
    StatusFile xti_;
    HeaderFile fti_;
    TextFile dat_;
    std::vector<char> text_; // the message compared, while a kept one is read
    ProbeTable<Group> groups_; // by length and subject
    ProbeTable<Kept> kept_; // by length, subject and text
    FTI_REC first_{}; // the header of a group's first message
    std::int32_t firstPos_ = -1; // its position; -1: none
};

bool AreaSearch::TextOf(std::int32_t ptr, std::int32_t len, std::string_view& text)
{
    if (len <= 0 || len > kMaxCompared || !dat_.HoldsWhole(ptr, len))
        return false;
    text = dat_.View(ptr, static_cast<std::size_t>(len));
    return text.size() == static_cast<std::size_t>(len);
}

bool AreaSearch::SameText(const Member& k, std::int32_t len)
{
    std::string_view kept;
    return TextOf(k.msgptr, len, kept) && std::memcmp(kept.data(), text_.data(), kept.size()) == 0;
}

bool AreaSearch::SameSubject(const Group& g, std::string_view subject)
{
    // The header read last is kept: a group that many messages join is
    // looked up with one read.
    if (firstPos_ != g.held[0].pos) {
        firstPos_ = -1;
        if (!fti_.ReadAside(g.held[0].pos, first_))
            return false;
        firstPos_ = g.held[0].pos;
    }
    return FieldView(first_.subject) == subject;
}

std::uint64_t AreaSearch::TextHash(std::int32_t len, std::string_view subject,
                                   std::string_view text) const
{
    return hash_(key_, len, subject, reinterpret_cast<const unsigned char*>(text.data()),
                 text.size());
}

const Member* AreaSearch::Original(const Group& g, std::string_view subject, std::uint64_t& hash)
{
    const std::string_view text(text_.data(), static_cast<std::size_t>(g.length));
    if (g.count != Group::kByText) {
        for (std::uint8_t i = 0; i < g.count; ++i)
            if (SameText(g.held[i], g.length))
                return &g.held[i];
        return nullptr;
    }
    hash = TextHash(g.length, subject, text);
    const Kept* k = kept_.Find(
        hash, [&](const Kept& e) { return e.group == g.held[0].pos && SameText(e.m, g.length); });
    return k != nullptr ? &k->m : nullptr;
}

void AreaSearch::Keep(Group& g, const Member& m, std::string_view subject, std::uint64_t hash)
{
    if (g.count < 2) {
        g.held[g.count++] = m;
        return;
    }
    if (g.count == 2) {
        // A third different text: the group goes into the table of texts,
        // its held members with it. A text that cannot be read is no
        // message's original.
        hash = TextHash(g.length, subject,
                        std::string_view(text_.data(), static_cast<std::size_t>(g.length)));
        for (const Member& k : g.held) {
            std::string_view text;
            if (TextOf(k.msgptr, g.length, text))
                kept_.Insert({TextHash(g.length, subject, text), g.held[0].pos, k});
        }
        g.count = Group::kByText;
    }
    kept_.Insert({hash, g.held[0].pos, m});
}

void AreaSearch::Run(AreaJob& job)
{
    groups_.Reset();
    kept_.Reset();
    firstPos_ = -1;
    dat_.Forget(); // the area's texts lie elsewhere
    for (std::int32_t m = 0; m < job.held; ++m) {
        const std::int32_t p = job.msgoff + m;
        XTI_REC rec = xti_.Read(p);
        if (rec.marks & kDeleteMark)
            continue;
        // Every unmarked message but the first of its area is some earlier
        // message's later partner, so the pairwise search writes it back.
        if (job.first)
            job.first = false;
        else
            job.lastWritten = p;

        FTI_REC h;
        if (!fti_.Read(p, h))
            continue;
        const std::int32_t len = h.msglength.get();
        const std::int32_t ptr = h.msgptr.get();
        if (len <= 0 || len > kMaxCompared || !dat_.HoldsWhole(ptr, len))
            continue;
        const std::string_view subject = FieldView(h.subject);
        const Member message{p, ptr, h.msgnum.get()};
        const std::uint64_t head = hash_(key_, len, subject, nullptr, 0);
        Group* group = groups_.Find(
            head, [&](const Group& g) { return g.length == len && SameSubject(g, subject); });
        if (group == nullptr) {
            Group g;
            g.hash = head;
            g.length = len;
            g.held[0] = message;
            g.count = 1;
            groups_.Insert(g);
            continue;
        }
        // Reading the kept texts may move the window this one lies in: it
        // is compared from a copy.
        std::string_view text;
        if (!TextOf(ptr, len, text))
            continue;
        std::memcpy(text_.data(), text.data(), text.size());
        std::uint64_t hash = 0;
        if (const Member* original = Original(*group, subject, hash))
            job.repeats.push_back({p, rec, h, original->pos, original->msgnum});
        else
            Keep(*group, message, subject, hash);
    }
    groups_.Release();
    kept_.Release();
}

// The areas' searches, done ahead of the run on worker threads, in order
// and a bounded number of messages ahead of the area the run reports, so
// that memory stays bounded whatever the areas hold. The run takes each
// area's result in turn, or searches an area itself when none is ready.
class AreaSearches {
public:
    AreaSearches(Context& ctx, const FileSizes& sizes, const HashKey& key, dupes::HashFn hash,
                 std::vector<AreaJob>& jobs)
            : ctx_(ctx), sizes_(sizes), key_(key), hash_(hash), jobs_(jobs),
              done_(jobs.size(), false)
    {
        const unsigned n = plat::WorkerCount(kWorkers, jobs.size() > 0 ? jobs.size() - 1 : 0);
        idle_ = n; // before they start, so that the run leaves them the first areas
        const unsigned started = workers_.Start(n, [this](unsigned) { Work(); });
        std::lock_guard<std::mutex> lk(m_);
        idle_ -= n - started;
    }
    AreaSearches(const AreaSearches&) = delete;
    AreaSearches& operator=(const AreaSearches&) = delete;
    // Stops the workers after the area each is at.
    ~AreaSearches()
    {
        {
            std::lock_guard<std::mutex> lk(m_);
            stop_ = true;
        }
        cv_.notify_all();
        workers_.Join();
    }

    // Area i's search, done; the areas are taken in order. The run searches
    // an area itself only while every worker is busy: an idle one takes the
    // next area at once, and the run stays free to report the areas done,
    // instead of holding up the reports (and the searches waiting for room
    // ahead) behind a large area of its own.
    AreaJob& Take(std::size_t i)
    {
        std::unique_lock<std::mutex> lk(m_);
        while (!done_[i]) {
            if (Claimable() && idle_ == 0) {
                Claim(lk, own_);
                continue;
            }
            cv_.wait(lk);
        }
        return jobs_[i];
    }

    // The run is through with area i: its result goes, and the searches
    // may go on past it.
    void Release(std::size_t i)
    {
        {
            std::lock_guard<std::mutex> lk(m_);
            consumed_ = i + 1;
            ahead_ -= jobs_[i].held;
            std::vector<Repeat>().swap(jobs_[i].repeats);
        }
        cv_.notify_all();
    }

private:
    // At most this many worker threads, and this many messages in the areas
    // searched but not yet reported (the area the run waits for is always
    // taken): each costs its tables, and a repeat its header, until the run
    // has reported it.
    static constexpr unsigned kWorkers = 3;
    static constexpr std::int64_t kAheadMessages = 65536;

    bool Claimable() const
    {
        return next_ < jobs_.size() &&
               (next_ == consumed_ || ahead_ + jobs_[next_].held <= kAheadMessages);
    }

    // Searches the next area with `search` (made here on first use), with
    // the lock released meanwhile.
    void Claim(std::unique_lock<std::mutex>& lk, std::unique_ptr<AreaSearch>& search)
    {
        const std::size_t a = next_++;
        ahead_ += jobs_[a].held;
        lk.unlock();
        if (!search)
            search = std::make_unique<AreaSearch>(ctx_, sizes_, key_, hash_);
        search->Run(jobs_[a]);
        lk.lock();
        done_[a] = true;
        cv_.notify_all();
    }

    void Work()
    {
        std::unique_ptr<AreaSearch> search;
        std::unique_lock<std::mutex> lk(m_);
        for (;;) {
            cv_.wait(lk, [this] { return stop_ || next_ >= jobs_.size() || Claimable(); });
            // Busy, or gone for good: the run no longer waits for this
            // worker to take an area.
            --idle_;
            cv_.notify_all();
            if (stop_ || next_ >= jobs_.size())
                return;
            Claim(lk, search);
            ++idle_;
        }
    }

    Context& ctx_;
    const FileSizes& sizes_;
    const HashKey& key_;
    dupes::HashFn hash_;
    std::vector<AreaJob>& jobs_;
    std::mutex m_;
    std::condition_variable cv_;
    std::vector<bool> done_;
    std::size_t next_ = 0; // the first area nobody has taken
    std::size_t consumed_ = 0; // the first area the run has not reported
    std::int64_t ahead_ = 0; // messages of the areas taken and not reported
    unsigned idle_ = 0; // workers started and waiting for an area
    bool stop_ = false;
    std::unique_ptr<AreaSearch> own_; // for the areas the run searches itself
    plat::WorkerThreads workers_;
};

class Search {
public:
    Search(Context& ctx, dupes::HashFn hash)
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

int Search::Run()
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

void Search::FirstRecord()
{
    // Written back as read: an empty file thereby gets a zero record for the
    // first message, a file with records keeps them.
    if (xti_)
        (void)xti_.Write(0, xti_.Read(0));
}

void Search::Progress(std::int32_t p, std::int32_t tt)
{
    ctx_.Out().DedupProgress(ctx_, p, tt);
}

void Search::Report(const AreaJob& job, std::int32_t tt)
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
void Search::Beyond(std::int32_t lo, std::int32_t hi, bool first)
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

void Search::WriteMarks(const std::vector<Repeat>& repeats)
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
    Search search(ctx, hash);
    return search.Run();
}

int DelSameMails(Context& ctx)
{
    return dupes::DelSameMailsHashed(ctx, dupes::HashMessage);
}

} // namespace pkt
