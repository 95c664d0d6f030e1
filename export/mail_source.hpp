// Where the mail export reads a packet's messages from: one adapter per
// packet format (bw_messages, qwk_messages), each filling MailMessage.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "export/mail_message.hpp"

namespace pkt {

class MailSource {
public:
    MailSource() = default;
    MailSource(const MailSource&) = delete;
    MailSource& operator=(const MailSource&) = delete;
    virtual ~MailSource() = default;

    virtual std::int64_t Count() = 0;
    // Message `pos` (0-based, packet order); a text the packet holds only
    // part of is read as far as it goes and marked cut.
    virtual void Read(std::int64_t pos, MailMessage& m) = 0;
    // Only what the packet's reply link names a message by: its area and
    // its number there (the same area numbering as MailMessage::replyTo's
    // message). No text is read.
    virtual void ReadLink(std::int64_t pos, std::uint32_t& area, std::uint32_t& number) = 0;
    // Another reader of the same packet for a worker thread.
    virtual std::unique_ptr<MailSource> Another() = 0;
    // The file a cut text runs past the end of, for the warning.
    virtual std::string TextFileName() const = 0;
};

} // namespace pkt
