#include "edit/duplicate_grouping.hpp"

#include <cstring>

namespace pkt::dupes {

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

} // namespace pkt::dupes
