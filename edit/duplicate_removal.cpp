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
#include <cstring>
#include <vector>

#include "edit/duplicate_detail.hpp"
#include "packet/message_files.hpp"
#include "packet/sink.hpp"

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

struct Repeat {
    std::int32_t pos;
    XTI_REC rec; // as read before the run
};

class Search {
public:
    Search(Context& ctx, dupes::HashFn hash)
            : ctx_(ctx), hash_(hash), key_(NewHashKey()), xti_(ctx.pk.fxti.get()),
              fti_(ctx.pk.ffti.get()), dat_(ctx.pk.fdat.get()), text_(kMaxCompared)
    {}

    int Run();

private:
    void FirstRecord();
    void Area(std::int32_t msgoff, std::int32_t total, std::int32_t tt);
    void Beyond(std::int32_t lo, std::int32_t hi, bool first);
    bool Unmarked(std::int32_t p) { return (xti_.Read(p).marks & kDeleteMark) == 0; }
    void Progress(std::int32_t p, std::int32_t tt);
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
    // Sets the delete mark on the area's repeats.
    void WriteMarks();

    Context& ctx_;
    dupes::HashFn hash_;
    HashKey key_; // new for every run, so no packet can be made to collide
    StatusFile xti_;
    HeaderFile fti_;
    TextFile dat_;
    std::vector<char> text_; // the message compared, while a kept one is read
    ProbeTable<Group> groups_; // by length and subject
    ProbeTable<Kept> kept_; // by length, subject and text
    FTI_REC first_{}; // the header of a group's first message
    std::int32_t firstPos_ = -1; // its position; -1: none
    std::vector<Repeat> repeats_;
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
    // and the areas behind it keep their places.
    std::int32_t msgoff = 0;
    for (const AREA_ENTRY& e : ctx_.areas.MSGAREA) {
        std::int32_t total = static_cast<std::uint16_t>(e.total);
        if (total == 0)
            continue;
        if (plat::Interrupted() != 0)
            return 1;
        Area(msgoff, total, tt);
        msgoff += total;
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

bool Search::TextOf(std::int32_t ptr, std::int32_t len, std::string_view& text)
{
    if (len <= 0 || len > kMaxCompared || !dat_.HoldsWhole(ptr, len))
        return false;
    text = dat_.View(ptr, static_cast<std::size_t>(len));
    return text.size() == static_cast<std::size_t>(len);
}

bool Search::SameText(const Member& k, std::int32_t len)
{
    std::string_view kept;
    return TextOf(k.msgptr, len, kept) && std::memcmp(kept.data(), text_.data(), kept.size()) == 0;
}

bool Search::SameSubject(const Group& g, std::string_view subject)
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

std::uint64_t Search::TextHash(std::int32_t len, std::string_view subject,
                               std::string_view text) const
{
    return hash_(key_, len, subject, reinterpret_cast<const unsigned char*>(text.data()),
                 text.size());
}

const Member* Search::Original(const Group& g, std::string_view subject, std::uint64_t& hash)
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

void Search::Keep(Group& g, const Member& m, std::string_view subject, std::uint64_t hash)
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

void Search::Area(std::int32_t msgoff, std::int32_t total, std::int32_t tt)
{
    // Work and progress follow the headers the .FTI really holds: counts
    // that promise millions of messages in a small packet cost nothing.
    const auto held =
        static_cast<std::int32_t>(std::clamp<std::int64_t>(fti_.Count() - msgoff, 0, total));
    groups_.Reset();
    kept_.Reset();
    repeats_.clear();
    bool first = true;
    for (std::int32_t m = 0; m < held; ++m) {
        const std::int32_t p = msgoff + m;
        Progress(p, tt);
        XTI_REC rec = xti_.Read(p);
        if (rec.marks & kDeleteMark)
            continue;
        // Every unmarked message but the first of its area is some earlier
        // message's later partner, so the pairwise search writes it back.
        if (first)
            first = false;
        else
            lastWritten_ = p;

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
        if (const Member* original = Original(*group, subject, hash)) {
            repeats_.push_back({p, rec});
            ctx_.Out().Repeat(ctx_, p, h, original->pos, original->msgnum);
        } else {
            Keep(*group, message, subject, hash);
        }
    }
    if (held < total)
        Beyond(msgoff + held, msgoff + total, first);
    WriteMarks();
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

void Search::WriteMarks()
{
    if (repeats_.empty() || !xti_)
        return;
    // The repeats stand in file order. Their stretch of the file goes out in
    // one write: the records between them as they are (zeros past the end,
    // which is what the pairwise search leaves there too), the repeats with
    // the delete mark.
    const std::int32_t first = repeats_.front().pos;
    const std::int32_t last = repeats_.back().pos;
    std::vector<XTI_REC> block(static_cast<std::size_t>(last - first) + 1);
    xti_.ReadBlock(first, block.data(), block.size());
    for (Repeat& r : repeats_) {
        r.rec.marks = static_cast<tBYTE>(r.rec.marks | kDeleteMark);
        block[static_cast<std::size_t>(r.pos - first)] = r.rec;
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
