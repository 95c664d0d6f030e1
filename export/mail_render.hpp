// A MailMessage as an Internet message (RFC 5322, UTF-8, LF line ends):
// its Message-ID, its parent's, the header and the body.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "export/mail_headers.hpp"
#include "export/mail_message.hpp"
#include "platform/charset.hpp"

namespace pkt {

// The message's own ID: from its MSGID (the gateways' rule), else from
// the Internet areas' Message-ID or RFCID kludge, else one made of what
// identifies it (area, names, subject, date text and text), the same in
// every run and every packet.
std::string MessageIdOf(const MailMessage& m);

// The ID the message answers, from its REPLY kludge or the Internet areas'
// In-Reply-To or References; "" when it names none.
std::string ParentIdOf(const MailMessage& m);

// The iconv name of the charset a CHRS kludge names ("CP437 2", "LATIN-1
// 2", "UTF-8 4"); CP437 without one, as the packets' texts are.
std::string CharsetOf(const MailMessage& m);

class MailRenderer {
public:
    MailRenderer();

    struct Result {
        bool dateRepaired = false; // the date text did not read: the packet's date stands in
    };

    // Writes the message into `out` (cleared first): `id` and `parent` as
    // MessageIdOf and the reply's parent give them, `packetTime` the
    // packet's own date (seconds since 1970) for a date that does not
    // read. For an mbox: the "From " line first, the status headers, and
    // the body's From lines quoted the mboxrd way.
    Result Render(const MailMessage& m, const std::string& id, const std::string& parent,
                  std::int64_t packetTime, bool mbox, std::string& out);

private:
    void ToUtf8(const std::string& charset, std::string_view in, std::string& out);
    std::string Utf8(const std::string& charset, std::string_view in);

    plat::Cp437ToUtf8 cp437_;
    std::map<std::string, std::unique_ptr<plat::AnyToUtf8>> others_;
    std::string body_;
};

} // namespace pkt
