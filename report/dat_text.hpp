// The text search over .DAT.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "packet/message_files.hpp"
#include "packet/records.hpp"

namespace pkt {

// The search text, prepared for a scan that folds letter case as it
// compares, so that no text is ever copied to be upper-cased first. The DOS
// face folds a to z only; `cp437Case` folds every letter of code page 437
// that has both cases there (U-umlaut and u-umlaut, C-cedilla and c-cedilla
// and the rest).
class FoldedNeedle {
public:
    explicit FoldedNeedle(std::string_view upperNeedle, bool cp437Case = false);

    std::size_t size() const { return lower_.size(); }

    enum class Found { kNo, kYes, kNul };
    // Looks for the needle at the start positions 0 to n - size() of t:
    // kYes at a match; kNul when a NUL ends the text before any match (a
    // match cannot hold a NUL, so only one at a start position counts);
    // kNo otherwise, where a match may still begin in the last size() - 1
    // bytes.
    Found Scan(const char* t, std::size_t n) const;

private:
    bool At(const char* p) const;
    // Scan's loop 32 start positions wide (x86-64 with AVX2 only): returns
    // the first start position it did not look at, or sets `found`. With
    // `Pair`, the first and last bytes are compared with both their cases.
    template <bool Pair> std::size_t Scan32(const char* t, std::size_t last, Found& found) const;
    template <bool Pair> Found ScanFrom(const char* t, std::size_t i, std::size_t last) const;

    const unsigned char* table_; // each byte's lower case
    std::string lower_; // each byte as it compares: letters lower-case
    std::string fold_; // 0x20 for a letter a to z, else 0: OR-ed into the text byte
    // The other case of the first and last bytes (the byte itself when it
    // has none), and whether either is a letter beyond a to z, which the
    // OR of 0x20 cannot fold.
    char otherFirst_ = 0, otherLast_ = 0;
    bool pairEnds_ = false;
};

// True when the needle occurs in the text of `rec`, read up to its first
// NUL and upper-cased for a to z. A text that .DAT does not hold whole is not
// searched. The text is looked at kTextSearchBlock bytes at a time, in place,
// so memory does not grow with its length.
inline constexpr std::size_t kTextSearchBlock = 64 * 1024;
bool TextContains(TextFile& dat, const FTI_REC& rec, const FoldedNeedle& needle);

// TextContains over any source of .DAT's bytes: `size` is the file's size,
// and src.View(offset, n) gives n bytes from `offset` on in place (fewer
// when the file does not hold them).
template <class Source>
bool TextHolds(Source& src, std::int64_t size, std::int32_t ptr, std::int32_t length,
               const FoldedNeedle& needle)
{
    // Only a text that can be read whole is searched; an empty one holds
    // nothing but the empty text.
    if (ptr < 0 || length < 0 || std::int64_t{ptr} + length > size)
        return false;
    if (needle.size() == 0)
        return true;
    if (static_cast<std::size_t>(length) < needle.size())
        return false;
    // Each block is looked at from the last size() - 1 bytes of the one
    // before it on, so a match that spans two blocks is found too.
    const std::size_t block = std::max(kTextSearchBlock, 2 * needle.size());
    const std::int64_t end = std::int64_t{ptr} + length;
    for (std::int64_t at = ptr;;) {
        const auto want = static_cast<std::size_t>(
            std::min<std::int64_t>(end - at, static_cast<std::int64_t>(block)));
        const std::string_view v = src.View(at, want);
        if (v.size() != want)
            return false;
        const FoldedNeedle::Found f = needle.Scan(v.data(), v.size());
        if (f != FoldedNeedle::Found::kNo)
            return f == FoldedNeedle::Found::kYes;
        if (at + static_cast<std::int64_t>(want) == end)
            return false;
        at += static_cast<std::int64_t>(want - (needle.size() - 1));
    }
}

} // namespace pkt
