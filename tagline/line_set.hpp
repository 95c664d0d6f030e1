// The set of distinct lines of a file, held as hashes and file offsets only:
// the bytes stay in the file and are compared from there, so memory grows by
// 12 bytes per distinct line plus the slot table, whatever the lines' length.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace pkt {

// Twelve bytes, not sixteen: a file of half a million distinct lines holds
// 2 MB less. The offset has 40 bits (1 TiB), the length 24.
struct LineRef {
    std::uint32_t offLow;
    std::uint32_t offHighLen; // bits 32-39 of the offset above, the length below
    std::uint32_t tag; // low half of the hash, which also picks the slot

    static constexpr std::uint32_t kLenBits = 24;
    static constexpr std::uint32_t kLenMask = (std::uint32_t{1} << kLenBits) - 1;

    static LineRef Make(std::uint64_t off, std::uint32_t len, std::uint32_t tag)
    {
        return LineRef{static_cast<std::uint32_t>(off),
                       static_cast<std::uint32_t>((off >> 32) << kLenBits) | (len & kLenMask), tag};
    }
    std::uint64_t Off() const { return (std::uint64_t{offHighLen >> kLenBits} << 32) | offLow; }
    std::uint32_t Len() const { return offHighLen & kLenMask; }
};
static_assert(sizeof(LineRef) == 12);

class LineSet {
public:
    // The length of a line that is never taken as a repeat: one too long
    // for the length field, or one that starts beyond what the offset holds.
    static constexpr std::uint32_t kLongLine = LineRef::kLenMask;
    static constexpr std::uint64_t kOffLimit = std::uint64_t{1} << 40;

    // Looks for a stored line with the same hash for which same(ref)
    // confirms the bytes; when there is none, the line is stored.
    // Returns true when the line is new.
    template <class Same>
    bool FindOrAdd(std::uint64_t hash, std::uint64_t off, std::uint64_t len, Same same)
    {
        if ((count_ + 1) * 2 > slots_.size())
            Grow();
        const auto tag = static_cast<std::uint32_t>(hash);
        const std::uint32_t len32 =
            len >= kLongLine || off >= kOffLimit ? kLongLine : static_cast<std::uint32_t>(len);
        std::size_t i = tag & mask_;
        for (; slots_[i] != 0; i = (i + 1) & mask_) {
            const LineRef& r = At(slots_[i] - 1);
            // Lines too long for the length field are never taken as repeats.
            // The lengths may differ by the CR of a line end: same() decides.
            if (r.tag == tag && len32 != kLongLine && r.Len() != kLongLine && same(r))
                return false;
        }
        if (count_ % kChunk == 0)
            chunks_.push_back(std::make_unique_for_overwrite<LineRef[]>(kChunk));
        chunks_[count_ / kChunk][count_ % kChunk] = LineRef::Make(off, len32, tag);
        ++count_;
        slots_[i] = static_cast<std::uint32_t>(count_);
        return true;
    }

    std::size_t Size() const { return count_; }

private:
    static constexpr std::size_t kChunk = 65536;

    const LineRef& At(std::size_t k) const { return chunks_[k / kChunk][k % kChunk]; }

    // Doubles the slot table (a small one first: most tag-line files are
    // small); a line's slot comes from its tag alone, so nothing has to be
    // re-read.
    void Grow()
    {
        const std::size_t size = slots_.empty() ? std::size_t{1} << 10 : slots_.size() * 2;
        std::vector<std::uint32_t> grown(size, 0);
        const std::size_t mask = size - 1;
        for (std::size_t k = 0; k < count_; ++k) {
            std::size_t i = At(k).tag & mask;
            while (grown[i] != 0)
                i = (i + 1) & mask;
            grown[i] = static_cast<std::uint32_t>(k + 1);
        }
        slots_.swap(grown);
        mask_ = mask;
    }

    std::vector<std::unique_ptr<LineRef[]>> chunks_;
    std::vector<std::uint32_t> slots_;
    std::size_t mask_ = 0;
    std::size_t count_ = 0;
};

} // namespace pkt
