#include "report/dat_text.hpp"

#include <array>
#include <cstring>

#include "platform/charset.hpp"
#include "platform/text.hpp"

#if defined(__SSE2__)
#include <immintrin.h>
#endif

namespace pkt {

namespace {

// a to z folded, every other byte itself: the DOS face's rule.
const unsigned char* AzLowerCase()
{
    static const auto table = [] {
        std::array<unsigned char, 256> t{};
        for (int c = 0; c < 256; ++c)
            t[static_cast<std::size_t>(c)] =
                static_cast<unsigned char>(c >= 'A' && c <= 'Z' ? c + 0x20 : c);
        return t;
    }();
    return table.data();
}

} // namespace

// The code page's table maps bytes above 0x7F only to bytes above 0x7F, so
// a needle of ASCII matches the same texts with a to z alone, and the run
// never asks iconv for the table.
FoldedNeedle::FoldedNeedle(std::string_view upperNeedle, bool cp437Case)
        : table_(cp437Case && plat::FindHighByte(upperNeedle.data(), upperNeedle.size()) <
                                  upperNeedle.size()
                     ? plat::Cp437LowerCase()
                     : AzLowerCase()),
          lower_(upperNeedle), fold_(upperNeedle.size(), '\0')
{
    // A text byte x matches a letter c of a to z exactly when (x | 0x20) ==
    // (c | 0x20): only c and its lower case have those bits. Other letters
    // compare through the table.
    for (std::size_t i = 0; i < lower_.size(); ++i) {
        const auto c = static_cast<unsigned char>(lower_[i]);
        lower_[i] = static_cast<char>(table_[c]);
        if (plat::IsLetterAZ(static_cast<char>(c)))
            fold_[i] = 0x20;
    }
    if (lower_.empty())
        return;
    // The byte of the other case, for a letter beyond a to z.
    auto other = [&](char lc) {
        const auto l = static_cast<unsigned char>(lc);
        if (l < 0x80)
            return lc;
        for (int u = 0x80; u < 256; ++u)
            if (u != l && table_[u] == l) {
                pairEnds_ = true;
                return static_cast<char>(u);
            }
        return lc;
    };
    otherFirst_ = other(lower_.front());
    otherLast_ = other(lower_.back());
}

bool FoldedNeedle::At(const char* p) const
{
    for (std::size_t i = 0; i < lower_.size(); ++i)
        if (static_cast<char>(table_[static_cast<unsigned char>(p[i])]) != lower_[i])
            return false;
    return true;
}

#if defined(__x86_64__)
namespace {
const bool kHasAvx2 = plat::HasAvx2();
} // namespace

// The 16-wide loop of Scan 32 wide, where the processor has AVX2.
template <bool Pair>
__attribute__((target("avx2"))) std::size_t FoldedNeedle::Scan32(const char* t, std::size_t last,
                                                                 Found& found) const
{
    const std::size_t k = lower_.size();
    const __m256i first = _mm256_set1_epi8(lower_[0]), firstFold = _mm256_set1_epi8(fold_[0]);
    const __m256i lastB = _mm256_set1_epi8(lower_[k - 1]);
    const __m256i lastFold = _mm256_set1_epi8(fold_[k - 1]);
    const __m256i firstOther = _mm256_set1_epi8(otherFirst_);
    const __m256i lastOther = _mm256_set1_epi8(otherLast_);
    const __m256i zero = _mm256_setzero_si256();
    std::size_t i = 0;
    for (; i + 32 <= last + 1; i += 32) {
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(t + i));
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(t + i + k - 1));
        __m256i atFirst = _mm256_cmpeq_epi8(_mm256_or_si256(a, firstFold), first);
        __m256i atLast = _mm256_cmpeq_epi8(_mm256_or_si256(b, lastFold), lastB);
        if constexpr (Pair) {
            atFirst = _mm256_or_si256(atFirst, _mm256_cmpeq_epi8(a, firstOther));
            atLast = _mm256_or_si256(atLast, _mm256_cmpeq_epi8(b, lastOther));
        }
        const __m256i hit = _mm256_and_si256(atFirst, atLast);
        auto cand = static_cast<unsigned>(_mm256_movemask_epi8(hit));
        const auto nul = static_cast<unsigned>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(a, zero)));
        if ((cand | nul) == 0)
            continue;
        if (nul != 0)
            cand &= (nul & -nul) - 1;
        for (; cand != 0; cand &= cand - 1)
            if (At(t + i + static_cast<std::size_t>(__builtin_ctz(cand)))) {
                found = Found::kYes;
                return i;
            }
        if (nul != 0) {
            found = Found::kNul;
            return i;
        }
    }
    return i;
}
#endif

template <bool Pair>
FoldedNeedle::Found FoldedNeedle::ScanFrom(const char* t, std::size_t i, std::size_t last) const
{
#if defined(__SSE2__)
    // Sixteen start positions at a time: a candidate has the needle's first
    // and last bytes in place, and a NUL among the start positions ends the
    // text there.
    const std::size_t k = lower_.size();
    const __m128i first = _mm_set1_epi8(lower_[0]), firstFold = _mm_set1_epi8(fold_[0]);
    const __m128i lastB = _mm_set1_epi8(lower_[k - 1]), lastFold = _mm_set1_epi8(fold_[k - 1]);
    const __m128i firstOther = _mm_set1_epi8(otherFirst_), lastOther = _mm_set1_epi8(otherLast_);
    const __m128i zero = _mm_setzero_si128();
    for (; i + 16 <= last + 1; i += 16) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t + i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t + i + k - 1));
        __m128i atFirst = _mm_cmpeq_epi8(_mm_or_si128(a, firstFold), first);
        __m128i atLast = _mm_cmpeq_epi8(_mm_or_si128(b, lastFold), lastB);
        if constexpr (Pair) {
            atFirst = _mm_or_si128(atFirst, _mm_cmpeq_epi8(a, firstOther));
            atLast = _mm_or_si128(atLast, _mm_cmpeq_epi8(b, lastOther));
        }
        const __m128i hit = _mm_and_si128(atFirst, atLast);
        auto cand = static_cast<unsigned>(_mm_movemask_epi8(hit));
        const auto nul = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(a, zero)));
        if (nul != 0)
            cand &= (nul & -nul) - 1;
        for (; cand != 0; cand &= cand - 1)
            if (At(t + i + static_cast<std::size_t>(__builtin_ctz(cand))))
                return Found::kYes;
        if (nul != 0)
            return Found::kNul;
    }
#endif
    for (; i <= last; ++i) {
        if (t[i] == '\0')
            return Found::kNul;
        if (At(t + i))
            return Found::kYes;
    }
    return Found::kNo;
}

FoldedNeedle::Found FoldedNeedle::Scan(const char* t, std::size_t n) const
{
    const std::size_t k = lower_.size();
    if (k == 0)
        return Found::kYes;
    if (n < k)
        return Found::kNo;
    const std::size_t last = n - k; // the last start position
    std::size_t i = 0;
#if defined(__x86_64__)
    if (kHasAvx2 && last >= 32) {
        Found found = Found::kNo;
        i = pairEnds_ ? Scan32<true>(t, last, found) : Scan32<false>(t, last, found);
        if (found != Found::kNo)
            return found;
    }
#endif
    return pairEnds_ ? ScanFrom<true>(t, i, last) : ScanFrom<false>(t, i, last);
}

bool TextContains(TextFile& dat, const FTI_REC& rec, const FoldedNeedle& needle)
{
    return TextHolds(dat, dat.Size(), rec.msgptr.get(), rec.msglength.get(), needle);
}

} // namespace pkt
