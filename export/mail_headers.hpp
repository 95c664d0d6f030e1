// The pieces of an Internet message header made from a mail network
// message: Message-IDs, dates, addresses and RFC 2047 words. Pure text
// rules, no file is touched.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace pkt {

// A network address zone:net/node.point@domain; zone 0 when none was read.
struct FtnAddress {
    unsigned zone = 0, net = 0, node = 0, point = 0;
    std::string domain; // the fifth part, "" when not given
};

// Reads "2:5020/1042", "2:5020/1042.3" and "2:5020/1042@fidonet" at the
// start of `s` (up to a blank); nothing when it is no such address.
std::optional<FtnAddress> ReadFtnAddress(std::string_view s);

// The Internet domain of a network's zone: fidonet.org for FidoNet's zones
// 1 to 6, else the named domain or the zone under ".ftn".
std::string ZoneDomain(const FtnAddress& a);

// A MSGID or REPLY kludge's value as a Message-ID, by the rules of "MSGID /
// Message-ID Conversion for Fido-Internet Gateways" (M. Junius, FIDO-Gatebau
// '94, version 4.2 of 1997, section 4): a value whose origin part is an
// Internet ID ("<id@do.main> abcd1234", also quoted as FTS-0009 has it) is
// that ID; any other is "<MSGID_" + the value, MIME-style quoted printables
// for what a Message-ID cannot hold and "_" for a blank, + "@" + the domain
// of its zone + ">". "" for an empty value.
std::string GatewayMessageId(std::string_view value);

// An Internet ID from a kludge that carries one ("<x@y>", or "x@y" as the
// RFCID kludge writes it); "" when it is none.
std::string InternetId(std::string_view value);

// A date and time read from a header's date text.
struct MailDate {
    int year = 0, month = 0, day = 0; // month 1 to 12
    int hour = 0, minute = 0, second = 0;
};

// Reads the date forms real writers use: "22 Dec 26  05:28:47" (seconds
// optional), behind a weekday ("Sun 22 Dec 26 05:28"), "12-22-26 05:28"
// with '-' or '/', "2026-12-22 05:28:47"; years of two digits (below 80:
// this century), three (from 1900 on: "126" is 2026) or four.
std::optional<MailDate> ReadMailDate(std::string_view text);

// The zone of a TZUTC kludge ("0100", "-0500", "+0930") as "+0100"; "" when
// it is not one.
std::string TzutcZone(std::string_view value);

// "Tue, 22 Dec 2026 05:28:47 +0100"; `zone` "" gives "-0000" (the local
// time of an unknown zone, RFC 5322 section 3.3).
std::string Rfc5322Date(const MailDate& d, const std::string& zone);

// The date of `seconds` since 1970 in UTC.
MailDate DateOfTime(std::int64_t seconds);

// An unstructured header's value (Subject, X-FTN-*): as it is when it is
// printable ASCII, else as RFC 2047 encoded words (folded between them).
std::string UnstructuredValue(std::string_view utf8);

// A mailbox: the display name (quoted or RFC 2047-encoded as needed) and
// the address in angle brackets.
std::string Mailbox(std::string_view utf8Name, const std::string& address);

// The local part of an address made of a person's name: blanks become
// dots, what an address cannot hold becomes '_'; "unknown" for none.
std::string LocalPart(std::string_view utf8Name);

// A domain label, or dotted labels, made of an echotag: letters and digits
// in lower case, '-', '.' between labels; "area" for none.
std::string TagDomain(std::string_view tag);

// Printable: control characters shown as ^X (0x7F as ^?), so that no
// header carries one.
std::string VisibleControls(std::string_view utf8);

// Folds a long header line at blanks so that no line passes 78 columns
// where a blank allows it; `line` has no line end.
std::string FoldAtBlanks(const std::string& line);

// A 128-bit hash of `bytes`, the same on every host and in every run (names
// and IDs are made of it), and its 32 hex digits.
struct Hash128 {
    std::uint64_t a = 0, b = 0;
    bool operator==(const Hash128& o) const { return a == o.a && b == o.b; }
};
struct Hash128Hasher {
    std::size_t operator()(const Hash128& h) const { return static_cast<std::size_t>(h.a); }
};
Hash128 Hash128Of(std::string_view bytes);
std::string Hash128Hex(std::string_view bytes);
// The hash whose 32 hex digits `hex` is; false when it is not one.
bool Hash128FromHex(std::string_view hex, Hash128& h);

} // namespace pkt
