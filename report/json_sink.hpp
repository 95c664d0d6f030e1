// The Unix face's JSON Lines: one object a line, every string UTF-8, each
// object naming its archive right after its type.
#pragma once

#include <cstdint>
#include <string>

#include "report/json_line.hpp"
#include "report/unix_sink.hpp"

namespace pkt {

class JsonSink : public UnixSink {
public:
    explicit JsonSink(Context& ctx);

    void HeaderRead(Context& ctx) override;
    void HeaderReport(Context& ctx) override;
    void AreasLoaded(Context& ctx) override;
    void Hit(Context& ctx) override;
    void Report(Context& ctx, TextFile& dat) override;
    void ListedArea(Context& ctx, const std::string& name) override;
    void Listed(Context& ctx, bool own, TextFile& dat) override;
    void Repeat(Context& ctx, std::int32_t pos, const FTI_REC& rec, std::int32_t original,
                std::uint16_t originalNumber) override;
    void Copied(Context& ctx, const MergeRequest& req, std::int32_t count, bool created) override;
    void TagLine(Context& ctx, const std::string& line) override;
    void Finish(Context& ctx) override;
    void Change(Context& ctx, const std::string& text, const nlohmann::ordered_json& json) override;
    void CheckProblem(Context& ctx, const Problem& p) override;
    void CheckSummary(Context& ctx, const CheckResult& r) override;
    void ViewPacket(Context& ctx, const PacketView& v) override;
    void ViewHit(Context& ctx, const PacketView& v, const ViewMessage& m) override;
    void ViewReport(Context& ctx, const PacketView& v, const ViewMessage& m,
                    const ViewText& t) override;
    void ViewListed(Context& ctx, const PacketView& v, const ViewMessage& m,
                    const ViewText* t) override;

private:
    // A view's message object up to "why"; the caller ends it.
    void BeginViewMessage(Context& ctx, const PacketView& v, const ViewMessage& m, const char* why);
    void ViewText(Context& ctx, const ViewMessage& m, const pkt::ViewText& t);
    // One object, one line: its members in order, the archive after the
    // type.
    void Emit(Context& ctx, const nlohmann::ordered_json& value);
    // A message object, written member by member (there is one a message):
    // BeginMessage, what else it holds, then EndObject.
    void BeginMessage(Context& ctx, const char* why);
    void MessageWithText(Context& ctx, TextFile& dat, const char* why);
    // Every object ends here, written out as one line.
    void EndObject(Context& ctx);

    JsonLine line_;
    std::string field_; // a field in UTF-8, its room kept from message to message
    bool checked_ = false; // the check wrote its own summary
};

} // namespace pkt
