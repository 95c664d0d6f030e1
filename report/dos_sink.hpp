// The sink of the DOS command line: the fixed formats of every listing,
// notice and error word, on the streams they have always gone to.
#pragma once

#include "packet/context.hpp"
#include "packet/sink.hpp"

namespace pkt {

class DosSink : public Sink {
public:
    void Command(Context& ctx, const std::string& echo) override;
    void CannotStart(Context& ctx, const std::string& program, const std::string& why,
                     bool wait) override;
    void StartLine(Context& ctx) override;
    void PacketFileMissing(Context& ctx, PacketFileFault fault) override;
    void HeaderRead(Context&) override {}
    void Bulletin(Context& ctx, const std::string& name, bool removable) override;
    void HeaderReport(Context& ctx) override;
    void AreaTableBegin(Context& ctx) override;
    void AreaRecord(Context& ctx, const INF_AREA_INFO& a) override;
    void IndexBegin(Context& ctx) override;
    void IndexRecord(Context& ctx, const MIX_REC& m, const AREA_ENTRY& e) override;
    void AreasLoaded(Context&) override {}
    void Hit(Context& ctx) override;
    void Report(Context& ctx, TextFile& dat) override;
    void ListedArea(Context& ctx, const std::string& name) override;
    void Listed(Context& ctx, bool own, TextFile& dat) override;
    void Renumbered(Context&, const Text<72>&) override {}
    void DedupProgress(Context& ctx, std::int32_t p, std::int32_t tt) override;
    void Repeat(Context&, std::int32_t, const FTI_REC&, std::int32_t, std::uint16_t) override {}
    void DedupDone(Context& ctx, std::int32_t sames) override;
    void NoArea(Context& ctx, const std::string& area) override;
    void TargetRefused(Context& ctx, const std::string& target, const char* why) override;
    void ErrorOpen(Context& ctx) override;
    void Copied(Context&, const MergeRequest&, std::int32_t, bool) override {}
    void TagProgress(Context& ctx, std::uint64_t pos, std::int64_t size) override;
    void TagLine(Context&, const std::string&) override {}
    void TagRepeats(Context&, std::uint64_t) override {}
    void Finish(Context&) override {}

private:
    // The progress text changes at most a hundred times; it is formatted
    // only then.
    double lastShown_ = -1;
    char shown_[16] = {};
    int shownLen_ = 0;
};

} // namespace pkt
