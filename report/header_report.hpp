// The packet header report: every field of the header that means something
// to a person, as lines of text.
#pragma once

#include <string>

#include "packet/context.hpp"

namespace pkt {

// Where the report's lines go, each with its line end.
struct HeaderLines {
    virtual ~HeaderLines() = default;
    virtual void Line(const std::string& text) = 0;
    void Print(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
};

// The report of header `h`, headed by `path`. `passwordLength` shows the
// password as one star per character (its text is never formed).
void WriteHeaderLines(const INF_HEADER& h, const std::string& path, HeaderLines& out,
                      bool passwordLength);

// The same header for the Unix face: one "Label: value" line per field in
// plain words (no record field names), lists on one line, unset flags and
// empty lists left out. Fields are passed as stored (in code page 437).
void WritePlainHeaderLines(const INF_HEADER& h, const std::string& archive, HeaderLines& out);

// The report of InfHead to fout, headed by pk.Path (the caller sets it to
// the .INF's name); changes nothing.
int ListInfHead(Context& ctx);

} // namespace pkt
