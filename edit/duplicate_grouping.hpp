// The grouping of one area's messages into repeats and originals.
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
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "edit/duplicate_detail.hpp"
#include "packet/context.hpp"
#include "packet/keyed_hash.hpp"
#include "packet/message_files.hpp"
#include "packet/records.hpp"

namespace pkt::dupes {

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
    AreaSearch(Context& ctx, const FileSizes& sizes, const HashKey& key, HashFn hash)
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

    HashFn hash_;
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

} // namespace pkt::dupes
