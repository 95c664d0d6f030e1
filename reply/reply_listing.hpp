// What a reply packet would put up, as the Unix face shows it: per reply its
// area (with the download packet's title when at hand), the names, the
// subject, the netmail address, the flags and the text, through the same
// charset layer as a download packet's listing; or one JSON object each.
#pragma once

#include <memory>
#include <string>

#include "packet/context.hpp"
#include "reply/qwk_reply.hpp"
#include "reply/reply_check.hpp"
#include "reply/reply_packet.hpp"

namespace pkt {

class ReplyOutput {
public:
    explicit ReplyOutput(Context& ctx);
    ~ReplyOutput();
    ReplyOutput(const ReplyOutput&) = delete;
    ReplyOutput& operator=(const ReplyOutput&) = delete;

    // The whole listing: the packet, each reply, each file request, and
    // (JSON) the summary.
    void List(const ReplyPacket& p, const DownloadPacket* d);
    // The same for a QWK reply packet.
    void ListQwk(const QwkReplyPacket& p, const QwkDownload* d);
    // The check's summary object (JSON); the text form has none on stdout.
    void CheckSummary(const ReplyCheckResult& r);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// The netmail address of a reply: "1:2/3.4", the e-mail address, or "" for
// a reply that is no netmail.
std::string ReplyAddress(const UPL_REC& r);

// seconds since 1970 as "2026-12-22T05:28:47" (UTC), or "" outside the
// years 1970 to 9999.
std::string IsoDate(std::int64_t seconds);

} // namespace pkt
