// The Unix face's readable text: one line a message, hit or repeat, the
// fields shown as the charset asks, and a summary on stderr.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "report/unix_sink.hpp"

namespace pkt {

class TextSink : public UnixSink {
public:
    explicit TextSink(Context& ctx);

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
    // A view's line: shown in code page 437 and converted, or UTF-8 as is.
    void ViewOut(Context& ctx, bool utf8, const char* fmt, ...)
        __attribute__((format(printf, 4, 5)));
    void ViewLine(Context& ctx, const ViewMessage& m, bool star);
    // Output formatted in code page 437 (fields already shown with ^X),
    // converted as the charset asks, to the output stream.
    void Out(Context& ctx, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
    // Text as it is to the output stream, each line after the archive's
    // name with -H.
    void Put(Context& ctx, std::string_view text);
    // A message text as TextView shows it: Put, without the console's look
    // for control characters, of which it has none.
    void PutText(Context& ctx, std::string_view text);
    template <std::size_t N> std::string F(const Text<N>& f) const { return Cp(FieldView(f)); }
    void MessageLine(Context& ctx, bool star);
    void DryRunSummary(Context& ctx);
    void NumberingSummary(Context& ctx, const char* would);

    std::string linePrefix_; // "ARCHIVE: " before each output line, or ""
    bool atLineStart_ = true;
    std::string lastArea_;
    bool areaShown_ = false;
};

} // namespace pkt
