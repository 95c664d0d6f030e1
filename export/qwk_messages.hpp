// A loaded QWK packet as messages for the mail export: the header blocks
// and texts of MESSAGES.DAT, the QWKE long fields, the @ kludges and the
// HEADERS.DAT sections, one MailMessage at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>

#include "export/mail_source.hpp"
#include "qwk/qwk_packet.hpp"

namespace pkt {

class QwkMessages : public MailSource {
public:
    // Over `p` (which must outlive it); `packetName` goes into every
    // message. False from Ready() when MESSAGES.DAT cannot be opened.
    QwkMessages(const qwk::QwkPacket& p, std::string packetName);

    bool Ready() const { return dat_ != nullptr; }

    std::int64_t Count() override { return static_cast<std::int64_t>(p_.messages.size()); }
    void Read(std::int64_t pos, MailMessage& m) override;
    void ReadLink(std::int64_t pos, std::uint32_t& area, std::uint32_t& number) override;
    std::unique_ptr<MailSource> Another() override;
    std::string TextFileName() const override { return p_.messages_name; }

private:
    // A second reader shares the file: texts are read at offsets only.
    QwkMessages(const QwkMessages& main, int);

    const qwk::QwkPacket& p_;
    std::string packetName_;
    std::shared_ptr<std::FILE> dat_;
    std::shared_ptr<const std::unordered_map<std::uint16_t, std::string>> names_;
    std::string raw_;
    qwk::MessageText split_;
    qwk::HeaderSection section_;
};

} // namespace pkt
