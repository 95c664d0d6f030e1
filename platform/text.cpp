/*
 * Formats text and numbers, folds the case of a to z, and scans bytes for the first one of a given
 * class. The scans share one loop, `Find`, and each hands it the same byte class twice, as a test
 * for one byte and as a mask for 16, so a change to one form must be made to the other.
 * FindTextControl may first run a 32-byte AVX2 pass, then leaves the tail to the 16-byte scan. A
 * scan that finds nothing returns the length it was given.
 */
#include "platform/text.hpp"

#include <cstdio>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
// A C header: clang's C++ has no _Bool, which it uses (GCC takes it).
#if defined(__clang__)
#define _Bool bool
#endif
#include <sys/platform/x86.h>
#if defined(__clang__)
#undef _Bool
#endif
#endif

namespace plat {

bool HasAvx2()
{
#if defined(__x86_64__)
    return CPU_FEATURE_ACTIVE(AVX2);
#else
    return false;
#endif
}

// Tries a 512-byte stack buffer first. A result of 511 characters still fits with its terminating
// zero; one of 512 is formatted again into a string of exactly the measured length. A formatting
// error (negative n) gives an empty string.
std::string FormatV(const char* fmt, va_list ap)
{
    char small[512];
    va_list again;
    // The first vsnprintf uses up `ap`, so the second pass needs a copy of its own.
    va_copy(again, ap);
    const int n = std::vsnprintf(small, sizeof small, fmt, ap);
    std::string out;
    if (n >= 0 && static_cast<std::size_t>(n) < sizeof small) {
        out.assign(small, static_cast<std::size_t>(n));
    } else if (n > 0) {
        // One byte more for the zero that vsnprintf writes; the second resize drops it again.
        out.resize(static_cast<std::size_t>(n) + 1);
        (void)std::vsnprintf(out.data(), out.size(), fmt, again);
        out.resize(static_cast<std::size_t>(n));
    }
    va_end(again);
    return out;
}

std::string Format(const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    std::string out = FormatV(fmt, ap);
    va_end(ap);
    return out;
}

void UpperAZ(std::string& s)
{
    UpperAZ(s.data(), s.size());
}

void UpperAZ(char* p, std::size_t n)
{
    for (std::size_t i = 0; i < n; ++i)
        p[i] = UpperAZ(p[i]);
}

namespace {

// The scans above as one loop: `Stop` tells a byte that ends the scan, and
// for 16 bytes at once `StopMask` gives the movemask of those that do.
template <class Stop, class StopMask>
std::size_t Find(const char* p, std::size_t n, Stop stop, StopMask mask)
{
    std::size_t i = 0;
#if defined(__SSE2__)
    // Whole blocks only, so nothing past p + n is read. With n = 37 two blocks cover 0 to 31, and
    // the loop below tests 32 to 36 singly.
    for (; i + 16 <= n; i += 16) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
        // Bit k of the mask stands for byte k, so the lowest set bit is the first hit: mask 0x0008
        // at i = 16 gives 19. Zero must not reach __builtin_ctz, whose result is then undefined.
        if (const int m = mask(x))
            return i + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(m)));
    }
#else
    (void)mask;
#endif
    for (; i < n; ++i)
        if (stop(static_cast<unsigned char>(p[i])))
            return i;
    return n;
}

#if defined(__SSE2__)
// The bytes of x below 0x20 (as unsigned bytes: the minimum with 0x1F is x).
__m128i Controls(__m128i x)
{
    // A signed compare would take 0x80 to 0xFF as negative and count them as controls.
    return _mm_cmpeq_epi8(_mm_min_epu8(x, _mm_set1_epi8(0x1F)), x);
}
__m128i Is(__m128i x, char c)
{
    return _mm_cmpeq_epi8(x, _mm_set1_epi8(c));
}
#endif

} // namespace

std::size_t FindUnsafeControl(const char* p, std::size_t n)
{
    // The mask lambda takes `auto` so that its signature also compiles where __m128i does not
    // exist.
    return Find(
        p, n, [](unsigned char c) { return c < 0x20 && c != '\t' && c != '\n' && c != '\r'; },
        [](auto x) {
#if defined(__SSE2__)
            const __m128i pass = _mm_or_si128(_mm_or_si128(Is(x, '\t'), Is(x, '\n')), Is(x, '\r'));
            // andnot inverts its first operand, so `pass` must come first.
            return _mm_movemask_epi8(_mm_andnot_si128(pass, Controls(x)));
#else
            return x;
#endif
        });
}

namespace {

std::size_t FindTextControl16(const char* p, std::size_t n);

#if defined(__x86_64__)
// Set during static initialization; a scan that runs earlier reads false and takes the 16-byte
// path.
const bool kHasAvx2 = HasAvx2();

// FindTextControl's scan 32 bytes at a time: the offset of the first such
// byte (`found`), else the first offset it did not look at.
__attribute__((target("avx2"))) std::size_t FindTextControl32(const char* p, std::size_t n,
                                                              bool& found)
{
    // Compiled for AVX2 whatever the build's flags, so it may be called only after kHasAvx2 was
    // checked.
    const __m256i below = _mm256_set1_epi8(0x1F), tab = _mm256_set1_epi8('\t');
    const __m256i del = _mm256_set1_epi8(0x7F);
    std::size_t i = 0;
    for (; i + 32 <= n; i += 32) {
        const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i));
        const __m256i control = _mm256_cmpeq_epi8(_mm256_min_epu8(x, below), x);
        const __m256i hit = _mm256_or_si256(_mm256_andnot_si256(_mm256_cmpeq_epi8(x, tab), control),
                                            _mm256_cmpeq_epi8(x, del));
        if (const auto m = static_cast<unsigned>(_mm256_movemask_epi8(hit))) {
            found = true;
            return i + static_cast<std::size_t>(__builtin_ctz(m));
        }
    }
    found = false;
    return i;
}
#endif

} // namespace

std::size_t FindTextControl(const char* p, std::size_t n)
{
#if defined(__x86_64__)
    // Most lines of a text are longer than 32 bytes.
    if (kHasAvx2 && n >= 32) {
        bool found = false;
        const std::size_t i = FindTextControl32(p, n, found);
        // Without a hit, i is n rounded down to 32. For n = 70 the tail scan starts at 64 and
        // returns 6 if it finds nothing, which adds up to n.
        return found ? i : i + FindTextControl16(p + i, n - i);
    }
#endif
    return FindTextControl16(p, n);
}

namespace {

std::size_t FindTextControl16(const char* p, std::size_t n)
{
    return Find(
        p, n, [](unsigned char c) { return (c < 0x20 && c != '\t') || c == 0x7F; },
        [](auto x) {
#if defined(__SSE2__)
            const __m128i hit = _mm_andnot_si128(Is(x, '\t'), Controls(x));
            // 0x7F lies above the range Controls covers and is added separately.
            return _mm_movemask_epi8(_mm_or_si128(hit, Is(x, 0x7F)));
#else
            return x;
#endif
        });
}

} // namespace

std::size_t FindHighByte(const char* p, std::size_t n)
{
    return Find(
        p, n, [](unsigned char c) { return c >= 0x80; },
        [](auto x) {
#if defined(__SSE2__)
            // movemask gathers the top bit of each byte, which is set exactly from 0x80 on, so no
            // compare is needed.
            return _mm_movemask_epi8(x);
#else
            return x;
#endif
        });
}

std::size_t FindHighOrUnsafeControl(const char* p, std::size_t n)
{
    return Find(
        p, n,
        [](unsigned char c) {
            return c >= 0x80 || (c < 0x20 && c != '\t' && c != '\n' && c != '\r');
        },
        [](auto x) {
#if defined(__SSE2__)
            const __m128i pass = _mm_or_si128(_mm_or_si128(Is(x, '\t'), Is(x, '\n')), Is(x, '\r'));
            // x goes in unchanged because only its top bits reach the mask.
            return _mm_movemask_epi8(_mm_or_si128(x, _mm_andnot_si128(pass, Controls(x))));
#else
            return x;
#endif
        });
}

std::size_t FormatUnsigned(std::uint32_t v, std::size_t width, char* out)
{
    // Ten digits hold the largest value, 4294967295.
    char digits[10];
    std::size_t n = 0;
    // Digits fill the buffer from its end, and the loop runs at least once so that 0 gives "0".
    do {
        digits[sizeof digits - ++n] = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v != 0);
    // A number wider than `width` is not cut. 305 at width 5 gives two blanks and three digits,
    // and returns 5; no terminating zero is written.
    const std::size_t pad = n < width ? width - n : 0;
    std::memset(out, ' ', pad);
    std::memcpy(out + pad, digits + sizeof digits - n, n);
    return pad + n;
}

bool EqualIgnoreCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (UpperAZ(a[i]) != UpperAZ(b[i]))
            return false;
    return true;
}

} // namespace plat
