/*
 * Turns a loaded QWK packet, or the text of a failed load, into a CheckResult. The check takes
 * over the problems the load recorded, then gathers the block number of every message header while
 * it tests each message's conference. Index records and header sections are looked up in that list
 * afterwards, so it has to be complete before either is tested. Nothing stops at the first
 * problem: one packet can yield many.
 */
#include "report/qwk_check.hpp"

#include <algorithm>
#include <vector>

namespace pkt {

namespace {

using Sev = Problem::Severity;

// Blocks count from 1: offset 0 gives 1, and an offset of exactly kBlockSize gives 2. The
// remainder is dropped, so any offset inside a block gives that block's number.
std::int64_t BlockOf(std::int64_t offset)
{
    return offset / qwk::kBlockSize + 1;
}

} // namespace

CheckResult QwkLoadFailure(const std::string& why)
{
    CheckResult r;
    // Only the first ": " splits: "CONTROL.DAT: too few lines" becomes the file CONTROL.DAT and
    // the message "too few lines". Without one, the whole text is the message and the file is
    // "archive".
    const std::size_t colon = why.find(": ");
    const std::string file = colon == std::string::npos ? "archive" : why.substr(0, colon);
    const std::string what = colon == std::string::npos ? why : why.substr(colon + 2);
    r.problems.push_back(Problem{Sev::kError, file, 0, "", "", what});
    return r;
}

CheckResult CheckQwkPacket(const qwk::QwkPacket& p)
{
    CheckResult r;
    r.areas = static_cast<int>(p.control.conferences.size());
    r.messages = static_cast<std::int64_t>(p.messages.size());
    auto add = [&](Sev sev, const std::string& file, std::int64_t record, const char* field,
                   const std::string& value, const std::string& message) {
        r.problems.push_back(Problem{sev, file, record, field, value, message});
    };
    if (p.control_short_list)
        add(Sev::kWarning, p.control_name, 0, "", "",
            "lists fewer conferences than its count line says");
    for (const qwk::ScanProblem& s : p.problems) {
        // The severity hangs on this exact text: if the scan words it otherwise, the warning
        // becomes an error.
        const bool partial = s.what == "ends in a partial block";
        add(partial ? Sev::kWarning : Sev::kError, p.messages_name, BlockOf(s.offset),
            partial ? "" : "blocks", "", s.what);
    }
    std::vector<std::uint32_t> heads;
    heads.reserve(p.messages.size());
    for (const qwk::MessageHead& m : p.messages) {
        heads.push_back(m.Block());
        if (qwk::FindConference(p.control, m.conference) == nullptr)
            add(Sev::kError, p.messages_name, m.Block(), "conference", std::to_string(m.conference),
                "conference " + std::to_string(m.conference) + " is not in " + p.control_name);
    }
    // File order is block order: already sorted.
    auto isHead = [&](std::uint32_t b) {
        return std::binary_search(heads.begin(), heads.end(), b);
    };
    auto checkIndex = [&](const qwk::IndexFile& ix) {
        if (ix.partial_record)
            add(Sev::kWarning, ix.name, 0, "", "", "its size is no multiple of 5");
        for (std::size_t i = 0; i < ix.blocks.size(); ++i) {
            const std::uint32_t b = ix.blocks[i];
            if (isHead(b)) {
                // A personal index has no single conference to compare with, so reaching a header
                // is enough.
                if (ix.personal)
                    continue;
                // The search cannot run off the end: isHead has just found b among the blocks of
                // these same messages.
                const auto& m = *std::lower_bound(
                    p.messages.begin(), p.messages.end(), b,
                    [](const qwk::MessageHead& h, std::uint32_t blk) { return h.Block() < blk; });
                if (m.conference != ix.conference)
                    add(Sev::kWarning, ix.name, static_cast<std::int64_t>(i + 1), "record",
                        std::to_string(b),
                        "points at a message of conference " + std::to_string(m.conference));
                continue;
            }
            add(Sev::kError, ix.name, static_cast<std::int64_t>(i + 1), "record", std::to_string(b),
                "block " + std::to_string(b) + " of " + p.messages_name + " is no message header");
        }
    };
    for (const qwk::IndexFile& ix : p.indexes)
        checkIndex(ix);
    if (p.personal)
        checkIndex(*p.personal);
    for (std::size_t i = 0; i < p.headers.size(); ++i) {
        const qwk::HeaderSection& s = p.headers[i];
        // A negative offset marks a section without a usable one; it is reported only if it has a
        // name.
        if (s.offset < 0) {
            if (!s.name.empty())
                add(Sev::kWarning, qwk::kHeadersName, static_cast<std::int64_t>(i + 1), "section",
                    s.name, "section name is no hex offset");
            continue;
        }
        // The remainder is tested first because BlockOf rounds down: an offset one byte past a
        // header's start would otherwise pass as that header.
        if (s.offset % qwk::kBlockSize != 0 ||
            !isHead(static_cast<std::uint32_t>(BlockOf(s.offset))))
            add(Sev::kError, qwk::kHeadersName, static_cast<std::int64_t>(i + 1), "section", s.name,
                "offset " + s.name + " is no message header in " + p.messages_name);
    }
    return r;
}

} // namespace pkt
