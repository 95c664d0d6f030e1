// The format-neutral view (packet/packet_view.hpp) of a loaded QWK packet.
#pragma once

#include <cstdint>
#include <unordered_map>

#include "packet/packet_view.hpp"
#include "platform/files.hpp"
#include "qwk/qwk_packet.hpp"

namespace qwk {

class QwkView : public pkt::PacketView {
public:
    // `p` must outlive the view. Areas: CONTROL.DAT's conferences in its
    // order, then any conference a message names that it does not list.
    explicit QwkView(const QwkPacket& p);

    std::int64_t Count() const override { return static_cast<std::int64_t>(p_.messages.size()); }
    bool Message(std::int64_t i, pkt::ViewMessage& m) override;
    bool Text(std::int64_t i, pkt::ViewText& t) override;

    // The text of message i split (read once for Message and Text in turn).
    bool Split(std::int64_t i, MessageText& out);

private:
    const QwkPacket& p_;
    plat::FilePtr dat_;
    std::unordered_map<std::uint16_t, std::size_t> areaOf_;
    std::int64_t splitAt_ = -1;
    MessageText split_;
    std::string raw_;
};

} // namespace qwk
