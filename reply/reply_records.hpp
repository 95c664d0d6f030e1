// The files of a Blue Wave reply packet (NAME.NEW), as the Blue Wave
// structures header of format version 3 (the Developer's Kit's BLUEWAVE.H,
// "Name of file: *.UPL", "*.REQ", "*.PDQ", "*.OLC") lays them out: all
// integers little-endian, texts NUL-ended within their width.
#pragma once

#include <cstddef>
#include <cstdint>

#include "packet/records.hpp"

namespace pkt {

using tDWORD = Le<std::uint32_t>;

// NAME.UPL: one header, then one record per reply, each of the size the
// header gives (upl_header_len, upl_rec_len), so that a later version may
// grow them.
struct UPL_HEADER {
    Text<10> regnum;
    Text<20> vernum; // each byte the character's code less 10
    tBYTE reader_major;
    tBYTE reader_minor;
    Text<80> reader_name;
    tWORD upl_header_len;
    tWORD upl_rec_len;
    Text<44> loginname;
    Text<44> aliasname;
    Text<16> reader_tear;
    tBYTE compress_type;
    tBYTE flags;
    tBYTE not_registered;
    Text<33> pad;
};
static_assert(sizeof(UPL_HEADER) == 256 && alignof(UPL_HEADER) == 1);
static_assert(offsetof(UPL_HEADER, reader_name) == 32);
static_assert(offsetof(UPL_HEADER, upl_header_len) == 112);
static_assert(offsetof(UPL_HEADER, loginname) == 116);
static_assert(offsetof(UPL_HEADER, reader_tear) == 204);

struct UPL_REC {
    Text<36> from;
    Text<36> to;
    Text<72> subj;
    tWORD destzone; // FidoNet netmail only, else 0
    tWORD destnet;
    tWORD destnode;
    tWORD destpoint;
    tWORD msg_attr;
    tWORD netmail_attr;
    tLONG unix_date; // seconds since 1970
    tDWORD replyto;
    Text<13> filename; // the member that holds the text
    Text<21> echotag; // INF_AREA_INFO.echotag of the area, any case
    tWORD area_flags; // the reader's own copy; doors ignore it
    Text<13> f_attach;
    Text<6> user_area;
    tBYTE network_type;
    Text<100> net_dest; // Internet e-mail address
};
static_assert(sizeof(UPL_REC) == 320 && alignof(UPL_REC) == 1);
static_assert(offsetof(UPL_REC, destzone) == 144);
static_assert(offsetof(UPL_REC, unix_date) == 156);
static_assert(offsetof(UPL_REC, filename) == 164);
static_assert(offsetof(UPL_REC, echotag) == 177);
static_assert(offsetof(UPL_REC, f_attach) == 200);
static_assert(offsetof(UPL_REC, network_type) == 219);
static_assert(offsetof(UPL_REC, net_dest) == 220);

// UPL_REC.msg_attr
inline constexpr std::uint16_t UPL_INACTIVE = 0x0001;
inline constexpr std::uint16_t UPL_PRIVATE = 0x0002;
inline constexpr std::uint16_t UPL_NO_ECHO = 0x0004;
inline constexpr std::uint16_t UPL_HAS_FILE = 0x0008;
inline constexpr std::uint16_t UPL_NETMAIL = 0x0010;
inline constexpr std::uint16_t UPL_IS_REPLY = 0x0020;

// UPL_REC.network_type
inline constexpr std::uint8_t UPL_NET_FIDONET = 0;
inline constexpr std::uint8_t UPL_NET_INTERNET = 1;

// NAME.REQ: the files the user asks for, one record each.
struct REQ_REC {
    Text<13> filename;
};
static_assert(sizeof(REQ_REC) == 13);

// NAME.PDQ: the offline configuration of packets before version 3 (later
// ones send NAME.OLC, a text): a header, then the areas to scan.
struct PDQ_HEADER {
    Text<21> keywords[10];
    Text<21> filters[10];
    Text<78> macros[3];
    Text<21> password;
    tBYTE passtype;
    tWORD flags;
};
static_assert(sizeof(PDQ_HEADER) == 678 && alignof(PDQ_HEADER) == 1);
static_assert(offsetof(PDQ_HEADER, password) == 654);
static_assert(offsetof(PDQ_HEADER, flags) == 676);

struct PDQ_REC {
    Text<21> echotag;
};
static_assert(sizeof(PDQ_REC) == 21);

inline constexpr char UPLEXT[5] = ".UPL";
inline constexpr char REQEXT[5] = ".REQ";
inline constexpr char PDQEXT[5] = ".PDQ";
inline constexpr char OLCEXT[5] = ".OLC";

// INF_AREA_INFO.area_flags that say where the user may write.
inline constexpr std::uint16_t INF_NETMAIL = 0x0010;
inline constexpr std::uint16_t INF_POST = 0x0020;
inline constexpr std::uint16_t INF_NO_PRIVATE = 0x0040;
inline constexpr std::uint16_t INF_NO_PUBLIC = 0x0080;

} // namespace pkt
