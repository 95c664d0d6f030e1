// The export of packets' messages into a Maildir or an mboxrd file, for
// every packet of a run in turn: the messages are read through the packet
// format's adapter, rendered as Internet mail and handed to the writer,
// which writes each Message-ID once.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "export/mail_render.hpp"
#include "export/mail_source.hpp"
#include "export/maildir_writer.hpp"
#include "export/mbox_writer.hpp"
#include "packet/context.hpp"

namespace pkt {

class UnixSink;

class MailExport {
public:
    MailExport() = default;
    MailExport(const MailExport&) = delete;
    MailExport& operator=(const MailExport&) = delete;

    // Opens the Maildir or the mbox file the settings name; false after a
    // message, with the run's status set.
    bool Begin(Context& ctx, UnixSink& sink);

    // Exports the messages `source` reads (of the packet ctx.set.InfPath
    // names); `packetTime` stands in for a date that does not read.
    void Packet(Context& ctx, UnixSink& sink, MailSource& source, std::int64_t packetTime);

    // Puts the mbox file in place; false after a message.
    bool End(Context& ctx, UnixSink& sink);

private:
    struct Counts {
        std::int64_t written = 0, there = 0, cut = 0, dates = 0;
    };
    void Emit(Context& ctx, const std::string& text);

    bool mbox_ = false;
    std::string target_; // DIR or FILE as given
    MaildirWriter maildir_;
    MboxWriter mboxFile_;
    bool failed_ = false; // a write failed: nothing more is written
};

} // namespace pkt
