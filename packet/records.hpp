// On-disk records of an unpacked mail packet.
//
// Every record is a plain struct of byte arrays and little-endian field types,
// so the struct itself is the layout: alignment 1, no padding, any host byte
// order. A record is read and written as one block of exactly its size.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/text.hpp"

namespace pkt {

// A little-endian integer that owns its bytes. Arithmetic is done in the
// unsigned type of the same width, so no host order or sign rule leaks in.
template <class T> class Le {
    std::array<std::uint8_t, sizeof(T)> b_{};

public:
    T get() const
    {
        std::uint32_t v = 0;
        for (std::size_t i = 0; i < sizeof(T); ++i)
            v |= std::uint32_t{b_[i]} << (8 * i);
        return static_cast<T>(v);
    }
    void set(T value)
    {
        auto v = static_cast<std::uint32_t>(value);
        for (std::size_t i = 0; i < sizeof(T); ++i)
            b_[i] = static_cast<std::uint8_t>(v >> (8 * i));
    }
};

using tBYTE = std::uint8_t;
using tWORD = Le<std::uint16_t>;
using tINT = Le<std::int16_t>;
using tLONG = Le<std::int32_t>;

// A fixed-width text field: a NUL-terminated byte string that may fill the
// whole field without a NUL.
template <std::size_t N> using Text = std::array<tBYTE, N>;

struct INF_HEADER {
    tBYTE ver;
    Text<13> readerfiles[5];
    Text<9> regnum;
    tBYTE mashtype;
    Text<43> loginname;
    Text<43> aliasname;
    Text<21> password;
    tBYTE passtype;
    tWORD zone;
    tWORD net;
    tWORD node;
    tWORD point;
    Text<41> sysop;
    tWORD ctrl_flags;
    Text<65> systemname;
    tBYTE maxfreqs;
    tWORD is_QWK;
    Text<4> obsolete2;
    tWORD uflags;
    Text<21> keywords[10];
    Text<21> filters[10];
    Text<80> macros[3];
    tWORD netmail_flags;
    tWORD credits;
    tWORD debits;
    tBYTE can_forward;
    tWORD inf_header_len;
    tWORD inf_areainfo_len;
    tWORD mix_structlen;
    tWORD fti_structlen;
    tBYTE uses_upl_file;
    tBYTE from_to_len;
    tBYTE subject_len;
    Text<9> packet_id;
    tBYTE file_list_type;
    tBYTE auto_macro[3];
    tINT max_packet_size;
    Text<228> reserved;
};
static_assert(sizeof(INF_HEADER) == 1230 && alignof(INF_HEADER) == 1);
static_assert(offsetof(INF_HEADER, regnum) == 66);
static_assert(offsetof(INF_HEADER, loginname) == 76);
static_assert(offsetof(INF_HEADER, password) == 162);
static_assert(offsetof(INF_HEADER, zone) == 184);
static_assert(offsetof(INF_HEADER, sysop) == 192);
static_assert(offsetof(INF_HEADER, ctrl_flags) == 233);
static_assert(offsetof(INF_HEADER, systemname) == 235);
static_assert(offsetof(INF_HEADER, is_QWK) == 301);
static_assert(offsetof(INF_HEADER, uflags) == 307);
static_assert(offsetof(INF_HEADER, keywords) == 309);
static_assert(offsetof(INF_HEADER, filters) == 519);
static_assert(offsetof(INF_HEADER, macros) == 729);
static_assert(offsetof(INF_HEADER, netmail_flags) == 969);
static_assert(offsetof(INF_HEADER, can_forward) == 975);
static_assert(offsetof(INF_HEADER, inf_header_len) == 976);
static_assert(offsetof(INF_HEADER, fti_structlen) == 982);
static_assert(offsetof(INF_HEADER, uses_upl_file) == 984);
static_assert(offsetof(INF_HEADER, packet_id) == 987);
static_assert(offsetof(INF_HEADER, file_list_type) == 996);
static_assert(offsetof(INF_HEADER, auto_macro) == 997);
static_assert(offsetof(INF_HEADER, max_packet_size) == 1000);
static_assert(offsetof(INF_HEADER, reserved) == 1002);

struct INF_AREA_INFO {
    Text<6> areanum;
    Text<21> echotag;
    Text<50> title;
    tWORD area_flags;
    tBYTE network_type;
};
static_assert(sizeof(INF_AREA_INFO) == 80 && alignof(INF_AREA_INFO) == 1);
static_assert(offsetof(INF_AREA_INFO, title) == 27);
static_assert(offsetof(INF_AREA_INFO, area_flags) == 77);
static_assert(offsetof(INF_AREA_INFO, network_type) == 79);

struct MIX_REC {
    Text<6> areanum;
    tWORD totmsgs;
    tWORD numpers;
    tLONG msghptr;
};
static_assert(sizeof(MIX_REC) == 14 && alignof(MIX_REC) == 1);
static_assert(offsetof(MIX_REC, msghptr) == 10);

struct FTI_REC {
    Text<36> from;
    Text<36> to;
    Text<72> subject;
    Text<20> date;
    tWORD msgnum;
    tWORD replyto;
    tWORD replyat;
    tLONG msgptr;
    tLONG msglength;
    tWORD flags;
    tWORD orig_zone;
    tWORD orig_net;
    tWORD orig_node;
};
static_assert(sizeof(FTI_REC) == 186 && alignof(FTI_REC) == 1);
static_assert(offsetof(FTI_REC, date) == 144);
static_assert(offsetof(FTI_REC, msgnum) == 164);
static_assert(offsetof(FTI_REC, msgptr) == 170);
static_assert(offsetof(FTI_REC, msglength) == 174);
static_assert(offsetof(FTI_REC, orig_node) == 184);

struct XTI_REC {
    tBYTE flags;
    tBYTE marks;
};
static_assert(sizeof(XTI_REC) == 2 && alignof(XTI_REC) == 1);

inline constexpr std::uint16_t kInfHeaderSize = sizeof(INF_HEADER);
inline constexpr std::uint16_t kInfAreaSize = sizeof(INF_AREA_INFO);
inline constexpr long kMixSize = sizeof(MIX_REC);
inline constexpr long kFtiSize = sizeof(FTI_REC);
inline constexpr long kXtiSize = sizeof(XTI_REC);

inline constexpr std::uint8_t kTaggedBit = 0x08; // XTI_REC.flags
inline constexpr std::uint8_t kDeleteMark = 0x08; // XTI_REC.marks

inline constexpr char INFEXT[5] = ".INF";
inline constexpr char MIXEXT[5] = ".MIX";
inline constexpr char FTIEXT[5] = ".FTI";
inline constexpr char DATEXT[5] = ".DAT";
inline constexpr char XTIEXT[5] = ".XTI";

// The text of a field: up to its first NUL, never past its width.
template <std::size_t N> std::string_view FieldView(const Text<N>& f)
{
    const void* nul = std::memchr(f.data(), 0, N);
    const std::size_t n =
        nul != nullptr ? static_cast<std::size_t>(static_cast<const tBYTE*>(nul) - f.data()) : N;
    return {reinterpret_cast<const char*>(f.data()), n};
}

// A NUL-terminated copy of a field, for printing with "%s".
template <std::size_t N> struct FieldCStr {
    char s[N + 1];
    explicit FieldCStr(const Text<N>& f)
    {
        auto v = FieldView(f);
        (void)v.copy(s, v.size());
        s[v.size()] = '\0';
    }
    const char* c_str() const { return s; }
};
template <std::size_t N> FieldCStr<N> CStr(const Text<N>& f)
{
    return FieldCStr<N>(f);
}

// Writes text into a field, cut so that a NUL always ends it inside the
// field; the bytes behind the NUL are zeroed.
template <std::size_t N> void SetField(Text<N>& f, std::string_view text)
{
    f.fill(0);
    std::size_t n = text.size() < N - 1 ? text.size() : N - 1;
    for (std::size_t i = 0; i < n; ++i)
        f[i] = static_cast<tBYTE>(text[i]);
}

// Reads the whole record; true only when all of it was there. What could not
// be read is left zero, which is what a short header or a missing .XTI record
// means.
template <class R> bool ReadRecord(std::FILE* f, R& rec)
{
    rec = R{};
    return f != nullptr && std::fread(&rec, sizeof(R), 1, f) == 1;
}

// Same as ReadRecord but keeps the bytes of a partial record and returns how
// many there were.
template <class R> std::size_t ReadRecordPartial(std::FILE* f, R& rec)
{
    rec = R{};
    return f == nullptr ? 0 : std::fread(&rec, 1, sizeof(R), f);
}

template <class R> bool WriteRecord(std::FILE* f, const R& rec)
{
    return f != nullptr && std::fwrite(&rec, sizeof(R), 1, f) == 1;
}

// Reads a number the way atol does: leading white space, an optional sign,
// digits up to the first other character; no digits give 0. The value wraps
// like the 32-bit long it stands for.
std::int32_t AtoLong(std::string_view s);

// Letter case is folded for a to z only, by the program's one text helper.
using plat::UpperAZ;

} // namespace pkt
