/*
 * Searches message texts for a needle without regard to the case of a to z. The constructor turns
 * the needle into two byte strings, one to OR into the text and one to compare with, and the scans
 * only read them. TextContains hands a record's text to TextHolds, which calls Scan block by
 * block. Scan filters start positions by the needle's first and last byte, in the widest steps the
 * processor has, and At then checks each candidate in full. A NUL ends the search, so a match
 * counts only when it starts before the first one.
 */
#include "report/dat_text.hpp"

#include <cstring>

#include "platform/text.hpp"

#if defined(__SSE2__)
#include <immintrin.h>
#endif

namespace pkt {

FoldedNeedle::FoldedNeedle(std::string_view upperNeedle)
        : lower_(upperNeedle), fold_(upperNeedle.size(), '\0')
{
    // A text byte x matches a letter c exactly when (x | 0x20) == (c | 0x20):
    // only c and its lower case have those bits.
    for (std::size_t i = 0; i < lower_.size(); ++i)
        if (plat::IsLetterAZ(lower_[i])) {
            // Other bytes keep a fold of 0 and must match exactly. Folding them as well would make
            // "@" (0x40) equal to "`" (0x60).
            fold_[i] = 0x20;
            lower_[i] = static_cast<char>(lower_[i] | 0x20);
        }
}

bool FoldedNeedle::At(const char* p) const
{
    for (std::size_t i = 0; i < lower_.size(); ++i)
        if (static_cast<char>(p[i] | fold_[i]) != lower_[i])
            return false;
    return true;
}

#if defined(__x86_64__)
namespace {
const bool kHasAvx2 = [] {
    // The feature data must be set up before it is asked for, as this runs during static
    // initialization, perhaps before the runtime's own setup.
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
}();
} // namespace

// The 16-wide loop of Scan 32 wide, where the processor has AVX2.
__attribute__((target("avx2"))) std::size_t FoldedNeedle::Scan32(const char* t, std::size_t last,
                                                                 Found& found) const
{
    const std::size_t k = lower_.size();
    const __m256i first = _mm256_set1_epi8(lower_[0]), firstFold = _mm256_set1_epi8(fold_[0]);
    const __m256i lastB = _mm256_set1_epi8(lower_[k - 1]);
    const __m256i lastFold = _mm256_set1_epi8(fold_[k - 1]);
    const __m256i zero = _mm256_setzero_si256();
    std::size_t i = 0;
    // All 32 start positions must be at most `last`. The load at i + k - 1 then ends at last + k -
    // 1, the final byte of the text, so neither load reads beyond it.
    for (; i + 32 <= last + 1; i += 32) {
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(t + i));
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(t + i + k - 1));
        const __m256i hit =
            _mm256_and_si256(_mm256_cmpeq_epi8(_mm256_or_si256(a, firstFold), first),
                             _mm256_cmpeq_epi8(_mm256_or_si256(b, lastFold), lastB));
        auto cand = static_cast<unsigned>(_mm256_movemask_epi8(hit));
        const auto nul = static_cast<unsigned>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(a, zero)));
        if ((cand | nul) == 0)
            continue;
        // Keeps only the candidates before the first NUL: with nul = 01000 in binary, (nul & -nul)
        // - 1 is 00111.
        if (nul != 0)
            cand &= (nul & -nul) - 1;
        // Each round clears the lowest set bit, so candidates are tried in text order.
        for (; cand != 0; cand &= cand - 1)
            if (At(t + i + static_cast<std::size_t>(__builtin_ctz(cand)))) {
                found = Found::kYes;
                return i;
            }
        // Tested after the candidates, since a match that starts before the NUL wins over it.
        if (nul != 0) {
            found = Found::kNul;
            return i;
        }
    }
    // Fewer than 32 start positions are left; Scan goes on from here with `found` untouched.
    return i;
}
#endif

FoldedNeedle::Found FoldedNeedle::Scan(const char* t, std::size_t n) const
{
    const std::size_t k = lower_.size();
    // The empty needle is settled first: the code below reads lower_[0] and lower_[k - 1].
    if (k == 0)
        return Found::kYes;
    if (n < k)
        return Found::kNo;
    const std::size_t last = n - k; // the last start position
    std::size_t i = 0;
#if defined(__x86_64__)
    // From 32 on there are at least 33 start positions, so the wide loop gets at least one full
    // block.
    if (kHasAvx2 && last >= 32) {
        Found found = Found::kNo;
        i = Scan32(t, last, found);
        if (found != Found::kNo)
            return found;
    }
#endif
#if defined(__SSE2__)
    // Sixteen start positions at a time: a candidate has the needle's first
    // and last bytes in place, and a NUL among the start positions ends the
    // text there.
    const __m128i first = _mm_set1_epi8(lower_[0]), firstFold = _mm_set1_epi8(fold_[0]);
    const __m128i lastB = _mm_set1_epi8(lower_[k - 1]), lastFold = _mm_set1_epi8(fold_[k - 1]);
    const __m128i zero = _mm_setzero_si128();
    for (; i + 16 <= last + 1; i += 16) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t + i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t + i + k - 1));
        const __m128i hit = _mm_and_si128(_mm_cmpeq_epi8(_mm_or_si128(a, firstFold), first),
                                          _mm_cmpeq_epi8(_mm_or_si128(b, lastFold), lastB));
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
    // Takes the start positions the block loops left over, or the whole range where none of them
    // ran. With n = 20 and k = 3, last is 17: one block of sixteen covers 0 to 15, and 16 and 17
    // are tried here.
    for (; i <= last; ++i) {
        if (t[i] == '\0')
            return Found::kNul;
        if (At(t + i))
            return Found::kYes;
    }
    return Found::kNo;
}

bool TextContains(TextFile& dat, const FTI_REC& rec, const FoldedNeedle& needle)
{
    return TextHolds(dat, dat.Size(), rec.msgptr.get(), rec.msglength.get(), needle);
}

} // namespace pkt
