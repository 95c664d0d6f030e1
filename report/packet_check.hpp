// The packet check: every file of an unpacked packet read against the
// layout, nothing written. Each problem is an error (a reader, or pktsift
// itself, would misread the packet) or a warning (unusual, but readable).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace pkt {

struct Problem {
    enum class Severity { kError, kWarning };
    Severity severity = Severity::kError;
    std::string file; // "DEMO.FTI", or "archive"
    std::int64_t record = 0; // 1-based record number, 0 for the file as a whole
    std::string field; // the record field, "" when none
    std::string value; // the field's value as text, "" when none
    std::string message; // what is wrong, with the values

    // "DEMO.FTI record 12: error: ..." as the text output shows it.
    std::string Line() const;
};

// A packet's text as a problem shows it: printable ASCII as it is, any other
// byte as \xNN, in double quotes, so that a problem line is always one plain
// line.
std::string QuotedText(std::string_view s);

struct CheckInput {
    std::string dir; // the unpacked packet, with its separator
    // The unpacked packet's files held in memory by name, when it was
    // unpacked there (dir is then not read).
    const std::map<std::string, std::string>* held = nullptr;
    std::vector<std::string> members; // the archive's member names, as stored
};

struct CheckResult {
    std::vector<Problem> problems;
    int areas = 0; // areas the .INF lists
    std::int64_t messages = 0; // headers the .FTI holds
    int Errors() const;
    int Warnings() const;
};

CheckResult CheckPacket(const CheckInput& in);

} // namespace pkt
