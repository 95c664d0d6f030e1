// The sinks of the Unix face: the readable text, and JSON Lines. Data goes
// to the output stream (stdout or --output); diagnostics, each one line that
// begins with "pktsift: ", go to stderr; progress only to a terminal.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "packet/context.hpp"
#include "packet/sink.hpp"
#include "platform/charset.hpp"
#include "report/json_line.hpp"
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

class UnixSink : public Sink {
public:
    explicit UnixSink(Context& ctx);

    void Command(Context& ctx, const std::string& echo) override;
    void CannotStart(Context& ctx, const std::string& program, const std::string& why,
                     bool wait) override;
    void StartLine(Context& ctx) override;
    void PacketFileMissing(Context& ctx, PacketFileFault fault) override;
    void HeaderRead(Context& ctx) override;
    void Bulletin(Context& ctx, const std::string& name, bool removable) override;
    void HeaderReport(Context& ctx) override;
    void AreaTableBegin(Context& ctx) override;
    void AreaRecord(Context& ctx, const INF_AREA_INFO& a) override;
    void IndexBegin(Context& ctx) override;
    void IndexRecord(Context& ctx, const MIX_REC& m, const AREA_ENTRY& e) override;
    void AreasLoaded(Context& ctx) override;
    void Hit(Context& ctx) override;
    void Report(Context& ctx, TextFile& dat) override;
    void ListedArea(Context& ctx, const std::string& name) override;
    void Listed(Context& ctx, bool own, TextFile& dat) override;
    void Renumbered(Context& ctx, const Text<72>& before) override;
    void LeftUnnumbered(Context& ctx) override;
    void DedupProgress(Context& ctx, std::int32_t p, std::int32_t tt) override;
    void Repeat(Context& ctx, std::int32_t pos, const FTI_REC& rec, std::int32_t original,
                std::uint16_t originalNumber) override;
    void DedupDone(Context& ctx, std::int32_t sames) override;
    void NoArea(Context& ctx, const std::string& area) override;
    void TargetRefused(Context& ctx, const std::string& target, const char* why) override;
    void ErrorOpen(Context& ctx) override;
    void CopySkipped(Context& ctx, const MergeRequest& req, std::int32_t skipped) override;
    void Copied(Context& ctx, const MergeRequest& req, std::int32_t count, bool created) override;
    void TagProgress(Context& ctx, std::uint64_t pos, std::int64_t size) override;
    void TagLine(Context& ctx, const std::string& line) override;
    void TagRepeats(Context& ctx, std::uint64_t repeats) override;
    void Finish(Context& ctx) override;

    const RunCounts& Counts() const { return counts_; }
    RunCounts& Counts() { return counts_; }
    // The run was stopped and its work thrown away: no summary.
    void WorkThrownAway() { thrownAway_ = true; }
    // The job's tags were not written (a read-only archive): the summary
    // does not call the messages tagged.
    void TagsNotWritten() { tagsNotWritten_ = true; }

    // A change a dry run found: the text line (fields in the packet's code
    // page) or the JSON object.
    virtual void Change(Context& ctx, const std::string& text, const std::string& json);
    // A problem the check found, and its summary.
    virtual void CheckProblem(Context& ctx, const Problem& p);
    virtual void CheckSummary(Context& ctx, const CheckResult& r);

    // One diagnostic line on stderr: "pktsift: " + text.
    void Say(Context& ctx, const char* fmt, ...) __attribute__((format(printf, 3, 4)));

protected:
    // Output formatted in code page 437 (fields already shown with ^X),
    // converted as the charset asks, to the output stream.
    void Out(Context& ctx, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
    // Text as it is to the output stream, each line after the archive's
    // name with -H.
    void Put(Context& ctx, std::string_view text);
    // A field as shown, still in code page 437.
    template <std::size_t N> std::string F(const Text<N>& f) const { return Cp(FieldView(f)); }
    std::string Cp(std::string_view raw) const;
    // The same, converted: for JSON and for text that is printed as is.
    std::string Utf8(std::string_view raw);
    // The text of the current message as shown.
    std::string MessageText(Context& ctx, TextFile& dat, std::vector<std::string>* kludges);
    std::string AreaOfCurrent(Context& ctx) const;
    void MessageLine(Context& ctx, bool star);
    bool ShowProgress(Context& ctx) const;
    void ClearProgress(Context& ctx);
    void DryRunSummary(Context& ctx);
    void NumberingSummary(Context& ctx, const char* would);

    ShowStyle style_;
    std::string linePrefix_; // "ARCHIVE: " before each output line, or ""
    bool atLineStart_ = true;
    plat::Cp437ToUtf8 conv_;
    RunCounts counts_;
    std::string lastArea_;
    bool areaShown_ = false;
    bool tagsNotWritten_ = false;
    bool thrownAway_ = false;
    double shownPercent_ = -1;
    // Whether stderr is a terminal, asked once: the duplicate search asks
    // for every message, and each question is a system call.
    mutable int stderrTerminal_ = -1;
    struct AreaInfo {
        std::string number, echotag, title;
        std::uint16_t flags = 0;
        std::int64_t total = -1, pers = 0;
    };
    std::vector<AreaInfo> areas_;
    // Messages a copy found in its target area already, by area and target.
    std::vector<std::pair<std::string, std::int32_t>> skipped_;
    std::int32_t TakeSkipped(const MergeRequest& req);
};

// JSON Lines: one object per line, every string UTF-8.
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
    void Change(Context& ctx, const std::string& text, const std::string& json) override;
    void CheckProblem(Context& ctx, const Problem& p) override;
    void CheckSummary(Context& ctx, const CheckResult& r) override;

    // One object, one line.
    void Object(Context& ctx, const std::string& json);
    void Emit(Context& ctx, const nlohmann::ordered_json& value);

private:
    void BeginMessage(Context& ctx, const char* why);
    void MessageWithText(Context& ctx, TextFile& dat, const char* why);
    void EndObject(Context& ctx);

    JsonLine line_;
    std::string field_; // a field in UTF-8, its room kept from message to message
    bool checked_ = false; // the check wrote its own summary
};

// The sink the face asks for.
std::unique_ptr<UnixSink> MakeUnixSink(Context& ctx);

} // namespace pkt
