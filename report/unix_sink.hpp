// What the sinks of the Unix face share: the readable text (text_sink.hpp)
// and JSON Lines (json_sink.hpp) write their data to the output stream
// (stdout or --output) each in its own form; diagnostics, each one line that
// begins with "pktsift: ", go to stderr, and progress only to a terminal, the
// same for both.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "packet/context.hpp"
#include "packet/packet_view.hpp"
#include "packet/sink.hpp"
#include "platform/charset.hpp"
#include "report/packet_check.hpp"
#include "report/shown_text.hpp"

namespace pkt {

// What a run did, for the summary line and the exit status.
struct RunCounts {
    std::int64_t listed = 0;
    std::int64_t hits = 0;
    std::int64_t renumbered = 0;
    std::int64_t repeats = 0;
    std::int64_t bulletins = 0;
    std::int64_t tagLines = 0;
    std::int64_t tagRepeats = 0;
    std::int64_t reported = 0;
    std::int64_t leftUnnumbered = 0; // subjects too long for the prefix
    // What a dry run found changed, counted from the files: the summary
    // counts these, not what the job went through.
    struct Changes {
        bool counted = false;
        std::int64_t tagged = 0, untagged = 0, marked = 0, members = 0;
        std::int64_t newTagLines = 0, droppedTagLines = 0;
    } dry;
};

// The shared base: the counts, the diagnostics, the progress lines, and the
// events that only count or only speak on stderr. Every event that writes
// data is left to each sink: a new one must be written for both.
class UnixSink : public Sink {
public:
    explicit UnixSink(Context& ctx);

    void Command(Context& ctx, const std::string& echo) override;
    void CannotStart(Context& ctx, const std::string& program, const std::string& why,
                     bool wait) override;
    void StartLine(Context& ctx) override;
    void PacketFileMissing(Context& ctx, PacketFileFault fault) override;
    void Bulletin(Context& ctx, const std::string& name, bool removable) override;
    void AreaTableBegin(Context& ctx) override;
    void AreaRecord(Context& ctx, const INF_AREA_INFO& a) override;
    void IndexBegin(Context& ctx) override;
    void IndexRecord(Context& ctx, const MIX_REC& m, const AREA_ENTRY& e) override;
    void Renumbered(Context& ctx, const Text<72>& before) override;
    void LeftUnnumbered(Context& ctx) override;
    void DedupProgress(Context& ctx, std::int32_t p, std::int32_t tt) override;
    void DedupDone(Context& ctx, std::int32_t sames) override;
    void NoArea(Context& ctx, const std::string& area) override;
    void TargetRefused(Context& ctx, const std::string& target, const char* why) override;
    void ErrorOpen(Context& ctx) override;
    void CopySkipped(Context& ctx, const MergeRequest& req, std::int32_t skipped) override;
    void TagProgress(Context& ctx, std::uint64_t pos, std::int64_t size) override;
    void TagRepeats(Context& ctx, std::uint64_t repeats) override;

    const RunCounts& Counts() const { return counts_; }
    RunCounts& Counts() { return counts_; }
    // The run was stopped and its work thrown away: no summary.
    void WorkThrownAway() { thrownAway_ = true; }
    // The job's tags were not written (a read-only archive): the summary
    // does not call the messages tagged.
    void TagsNotWritten() { tagsNotWritten_ = true; }

    // A change a dry run found: the text line (fields in the packet's code
    // page) or the JSON object.
    virtual void Change(Context& ctx, const std::string& text,
                        const nlohmann::ordered_json& json) = 0;
    // A problem the check found, and its summary.
    virtual void CheckProblem(Context& ctx, const Problem& p) = 0;
    virtual void CheckSummary(Context& ctx, const CheckResult& r) = 0;

    // --- A packet seen through its format-neutral view (a QWK packet) ---
    // The header and the areas: for --list and --json.
    virtual void ViewPacket(Context& ctx, const PacketView& v) = 0;
    // A search hit (not under --list).
    virtual void ViewHit(Context& ctx, const PacketView& v, const ViewMessage& m) = 0;
    // A message in full (--list).
    virtual void ViewReport(Context& ctx, const PacketView& v, const ViewMessage& m,
                            const ViewText& t) = 0;
    // A message of the default listing; `t` with --export only.
    virtual void ViewListed(Context& ctx, const PacketView& v, const ViewMessage& m,
                            const ViewText* t) = 0;
    // The packet has no tags: the summary says what was listed or found.
    void NoTags() { noTags_ = true; }

    // One diagnostic line on stderr: "pktsift: " + text.
    void Say(Context& ctx, const char* fmt, ...) __attribute__((format(printf, 3, 4)));

protected:
    // A field as shown, still in code page 437.
    std::string Cp(std::string_view raw) const;
    // The same, converted: for JSON and for text that is printed as is.
    std::string Utf8(std::string_view raw);
    // Whether a view's field or text is taken as UTF-8: the message says
    // so and its bytes are well-formed UTF-8 (else they are code page 437).
    static bool AsUtf8(std::string_view raw, bool utf8);
    // A view's field as shown, in UTF-8, for JSON.
    std::string ViewUtf8(std::string_view raw, bool utf8);
    // A view's text as shown, converted as the charset asks.
    std::string ViewBody(const ViewText& t, bool utf8, std::vector<std::string>* kludges);
    // The text of the current message as shown.
    std::string MessageText(Context& ctx, TextFile& dat, std::vector<std::string>* kludges);
    std::string AreaOfCurrent(Context& ctx) const;
    bool ShowProgress(Context& ctx) const;
    void ClearProgress(Context& ctx);
    // The check's summary line on stderr, which -q keeps for a packet with
    // errors only.
    void SayCheckSummary(Context& ctx, const CheckResult& r);
    // Messages a copy found in its target area already, for its report.
    std::int32_t TakeSkipped(const MergeRequest& req);

    ShowStyle style_;
    plat::Cp437ToUtf8 conv_;
    RunCounts counts_;
    bool tagsNotWritten_ = false;
    bool thrownAway_ = false;
    bool noTags_ = false;
    double shownPercent_ = -1;
    struct AreaInfo {
        std::string number, echotag, title;
        std::uint16_t flags = 0;
        std::int64_t total = -1, pers = 0;
    };
    std::vector<AreaInfo> areas_;

private:
    // Whether stderr is a terminal, asked once: the duplicate search asks
    // for every message, and each question is a system call.
    mutable int stderrTerminal_ = -1;
    // Messages a copy found in its target area already, by area and target.
    std::vector<std::pair<std::string, std::int32_t>> skipped_;
};

// The sink the face asks for: JSON Lines under --json, else the text.
std::unique_ptr<UnixSink> MakeUnixSink(Context& ctx);

} // namespace pkt
