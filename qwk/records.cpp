#include "qwk/records.hpp"

#include <cmath>

namespace qwk {

std::uint32_t ParseNumberField(std::string_view field, bool* ok)
{
    std::size_t i = 0;
    auto blank = [&](std::size_t k) { return field[k] == ' ' || field[k] == '\0'; };
    while (i < field.size() && blank(i))
        ++i;
    std::uint64_t v = 0;
    std::size_t digits = 0;
    while (i < field.size() && field[i] >= '0' && field[i] <= '9') {
        v = v * 10 + static_cast<std::uint64_t>(field[i] - '0');
        if (v > 0xFFFFFFFFu)
            v = 0xFFFFFFFFu;
        ++i;
        ++digits;
    }
    while (i < field.size() && blank(i))
        ++i;
    const bool good = digits > 0 && i == field.size();
    if (ok != nullptr)
        *ok = good;
    return good ? static_cast<std::uint32_t>(v) : 0;
}

std::uint32_t ParseBlockCount(const Text<6>& field)
{
    return ParseNumberField({reinterpret_cast<const char*>(field.data()), field.size()});
}

// MBF single: byte 3 is the exponent biased by 128 (0 means zero), byte 2
// holds the sign in its top bit and the mantissa's top bits, the leading 1
// implied; bytes 1 and 0 the rest of the mantissa.
std::uint32_t NdxRecordValue(const NDX_REC& rec, NdxForm form)
{
    const auto& b = rec.record;
    if (form == NdxForm::kIeee)
        return std::uint32_t{b[0]} | std::uint32_t{b[1]} << 8 | std::uint32_t{b[2]} << 16 |
               std::uint32_t{b[3]} << 24;
    const int exp = b[3];
    if (exp == 0 || (b[2] & 0x80) != 0)
        return 0;
    const std::uint32_t mant =
        (std::uint32_t{b[2]} | 0x80u) << 16 | std::uint32_t{b[1]} << 8 | std::uint32_t{b[0]};
    const int shift = exp - 128 - 24; // the value is mant * 2^shift
    if (shift >= 8)
        return 0;
    if (shift >= 0)
        return mant << shift;
    if (shift <= -24)
        return 0;
    if ((mant & ((1u << -shift) - 1)) != 0)
        return 0; // a fraction is no block number
    return mant >> -shift;
}

NDX_REC MakeNdxRecord(std::uint32_t block, tBYTE conference, NdxForm form)
{
    NDX_REC r{};
    r.conference = conference;
    if (form == NdxForm::kIeee) {
        for (int i = 0; i < 4; ++i)
            r.record[static_cast<std::size_t>(i)] = static_cast<tBYTE>(block >> (8 * i));
        return r;
    }
    if (block == 0)
        return r;
    int bits = 0;
    while (bits < 32 && (block >> bits) > 1)
        ++bits;
    // Normalise to 24 bits of mantissa with the top bit set; block numbers
    // past 2^24 lose their low bits, as the single they stand for does.
    const std::uint32_t mant = bits <= 23 ? block << (23 - bits) : block >> (bits - 23);
    r.record[3] = static_cast<tBYTE>(129 + bits);
    r.record[2] = static_cast<tBYTE>((mant >> 16) & 0x7F);
    r.record[1] = static_cast<tBYTE>(mant >> 8);
    r.record[0] = static_cast<tBYTE>(mant);
    return r;
}

NdxForm GuessNdxForm(const NDX_REC& first)
{
    return first.record[3] == 0 && (first.record[0] | first.record[1] | first.record[2]) != 0
               ? NdxForm::kIeee
               : NdxForm::kMbf;
}

} // namespace qwk
