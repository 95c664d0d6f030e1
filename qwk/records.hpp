// On-disk records of an unpacked QWK packet.
//
// MESSAGES.DAT and the .NDX files follow "QWK Mail Packet File Layout" by
// P. Y. Lee (version 1.x), with the two-byte conference number and the
// logical number of the later doors; the one-byte conference of the old
// doors is told apart where a packet is loaded (qwk_packet.cpp). The records
// are plain structs of byte arrays, like packet/records.hpp: the struct is
// the layout.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "packet/records.hpp"

namespace qwk {

using pkt::tBYTE;
using pkt::Text;
using pkt::tWORD;

// MESSAGES.DAT is a file of 128-byte blocks; block 1 is the producer's
// block (in a reply packet: the BBS ID), messages start at block 2.
inline constexpr std::int64_t kBlockSize = 128;

inline constexpr tBYTE kActive = 0xE1; // QWK_HEADER.active
inline constexpr tBYTE kKilled = 0xE2;
inline constexpr tBYTE kLineEnd = 0xE3; // ends a text line (a pi in CP437)

// The header block of a message.
struct QWK_HEADER {
    tBYTE status; // ' ' '-' '+' '*' '~' '`' '%' '^' '!' '#' '$'
    Text<7> number; // ASCII; in a reply packet the conference number
    Text<8> date; // mm-dd-yy
    Text<5> time; // hh:mm
    Text<25> to; // space-padded
    Text<25> from;
    Text<25> subject;
    Text<12> password;
    Text<8> reference; // number of the message replied to, ASCII
    Text<6> blocks; // ASCII, counts the header, not always left-aligned
    tBYTE active; // kActive or kKilled
    tWORD conference; // old doors: one byte and a space
    tWORD logical; // the message's number within the packet
    tBYTE nettag; // '*' when sent over a network
};
static_assert(sizeof(QWK_HEADER) == kBlockSize && alignof(QWK_HEADER) == 1);
static_assert(offsetof(QWK_HEADER, number) == 1);
static_assert(offsetof(QWK_HEADER, date) == 8);
static_assert(offsetof(QWK_HEADER, time) == 16);
static_assert(offsetof(QWK_HEADER, to) == 21);
static_assert(offsetof(QWK_HEADER, from) == 46);
static_assert(offsetof(QWK_HEADER, subject) == 71);
static_assert(offsetof(QWK_HEADER, password) == 96);
static_assert(offsetof(QWK_HEADER, reference) == 108);
static_assert(offsetof(QWK_HEADER, blocks) == 116);
static_assert(offsetof(QWK_HEADER, active) == 122);
static_assert(offsetof(QWK_HEADER, conference) == 123);
static_assert(offsetof(QWK_HEADER, logical) == 125);
static_assert(offsetof(QWK_HEADER, nettag) == 127);

// One record of NNN.NDX or PERSONAL.NDX: the 1-based block number of a
// message's header, as a Microsoft binary format single (MKS$) or, from some
// readers, as a little-endian 32-bit integer; then a conference byte that
// readers ignore.
struct NDX_REC {
    std::array<tBYTE, 4> record;
    tBYTE conference;
};
static_assert(sizeof(NDX_REC) == 5 && alignof(NDX_REC) == 1);
inline constexpr std::int64_t kNdxSize = sizeof(NDX_REC);

enum class NdxForm : std::uint8_t { kMbf, kIeee };

// The text of a space-padded field: trailing spaces and NULs cut (a NUL
// ends it early, as some writers pad with NULs).
template <std::size_t N> std::string_view PaddedView(const Text<N>& f)
{
    std::string_view v = pkt::FieldView(f);
    while (!v.empty() && v.back() == ' ')
        v.remove_suffix(1);
    return v;
}

// Writes text into a space-padded field, cut to its width.
template <std::size_t N> void SetPadded(Text<N>& f, std::string_view text)
{
    f.fill(' ');
    for (std::size_t i = 0; i < N && i < text.size(); ++i)
        f[i] = static_cast<tBYTE>(text[i]);
}

// The block count of a header: the digits wherever they stand in the field
// (leading and trailing spaces or NULs allowed). 0 when the field holds no
// number or something else besides it.
std::uint32_t ParseBlockCount(const Text<6>& field);

// An ASCII number field ("  123 "), 0 when there is none; *ok tells.
std::uint32_t ParseNumberField(std::string_view field, bool* ok = nullptr);

// The block number an index record holds, in the form given. A negative or
// fractional MBF value, or one beyond 32 bits, gives 0.
std::uint32_t NdxRecordValue(const NDX_REC& rec, NdxForm form);

// The record for a block number in the form given.
NDX_REC MakeNdxRecord(std::uint32_t block, tBYTE conference, NdxForm form);

// Which form an index is written in, from its first record: an MBF value of
// 1 or more has its exponent (the last byte) set, an integer below 2^24 has
// it clear.
NdxForm GuessNdxForm(const NDX_REC& first);

} // namespace qwk
