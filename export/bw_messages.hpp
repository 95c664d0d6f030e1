// The Blue Wave packet as messages for the mail export: the headers
// (.FTI), texts (.DAT), status records (.XTI) and the areas of the .INF
// of the unpacked packet, one MailMessage at a time.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "export/mail_message.hpp"
#include "export/mail_source.hpp"
#include "packet/context.hpp"
#include "packet/message_files.hpp"

namespace pkt {

class BwMessages : public MailSource {
public:
    // Over the packet files PacketFiles opened; `packetName` goes into
    // every message.
    BwMessages(Context& ctx, std::string packetName);
    // Another reader of the same files for a worker thread: it reads at
    // offsets only (see AtOffsets), the sizes as `main` measured them.
    BwMessages(BwMessages& main, AtOffsets);

    std::int64_t Count() override { return fti_.Count(); }

    // Message `pos` (0-based in .FTI); a text that runs past the end of
    // .DAT is read as far as it goes and marked cut.
    void Read(std::int64_t pos, MailMessage& m) override;

    // Only what the packet's reply link names a message by: its area's
    // place in the packet and its number there. No text is read.
    void ReadLink(std::int64_t pos, std::uint32_t& area, std::uint32_t& number) override;
    std::unique_ptr<MailSource> Another() override;
    std::string TextFileName() const override;

private:
    struct Area {
        std::string tag, title;
        bool netmail = false;
    };
    const Area& AreaOf(std::int64_t pos);
    std::size_t EntryOf(std::int64_t pos) const;

    Context& ctx_;
    std::string packetName_;
    HeaderFile fti_;
    TextFile dat_;
    StatusFile xti_;
    std::vector<Area> byEntry_; // the areas in .MIX order (the MSGAREA entries)
    std::vector<std::int64_t> starts_; // the first position of each entry
    Area none_;
    std::string raw_;
};

} // namespace pkt
