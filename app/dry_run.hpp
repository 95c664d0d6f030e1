// What a job changed in the packet: the packet files as unpacked, compared
// with what the job left. The Unix face packs only when a member changed,
// and a dry run shows the changes instead of packing them.
#pragma once

#include <cstdint>
#include <string>

#include "packet/context.hpp"
#include "report/unix_sink.hpp"

namespace pkt {

class DryRun {
public:
    explicit DryRun(Context& ctx) : ctx_(ctx) {}

    // A copy of the tag-line file in the work directory for a dry run to
    // harvest into (an empty one when there is no file yet); "" when it
    // cannot be made.
    std::string TagCopy(const std::string& name);

    // Notes the packet files as the unpack left them (and, in a dry run,
    // keeps copies to compare with).
    void Before();

    // True when .INF, .FTI or .XTI differ from the unpack's.
    bool Changed(Context& ctx) const;

    // A .XTI the packet did not ship that holds only zero records carries
    // nothing a reader would miss: it is removed, not added to the archive.
    void DropZeroStatusFile();

    // Shows the changes the job made: members, tags and marks, subjects,
    // bulletins, tag lines.
    void Report(UnixSink& sink);
    // The report of a job that changes nothing in the packet itself (the
    // harvest of a QWK packet): the tag lines only.
    void ReportTagLinesOnly(UnixSink& sink);

private:
    struct Image {
        std::string path; // the file in the work directory, "" when there is none
        bool existed = false;
        std::int64_t size = 0;
        std::uint64_t hash = 0;
        std::string copy; // the dry run's copy
    };
    void Note(Image& img, const std::string& path);
    std::string Dir() const;
    // The work directory's file `path` (the work directory's path and a
    // name), opened or resolved there as the run reaches its files: held
    // in memory or not.
    plat::FilePtr OpenWork(const std::string& path) const;
    std::string ResolveWork(const std::string& path) const;
    std::vector<std::string> FindWork(const std::string& pattern) const;
    bool HashWork(const std::string& path, std::int64_t& size, std::uint64_t& hash) const;
    void ReportTagLines(UnixSink& sink, RunCounts::Changes& changes);

    Context& ctx_;
    std::string base_; // the packet's base path in the work directory
    Image inf_, fti_, xti_;
    std::string tagOriginal_, tagCopy_;
};

} // namespace pkt
