// The DOS command line's error words, each with the exit status it ends
// the run with: one table, so that a word and its status never part.
#pragma once

namespace pkt {

enum class ErrorWord {
    kParameter,
    kNoMemWorkPath,
    kNoMemDataPath,
    kNoInf,
    kNoMix,
    kNoFti,
    kNoDat,
    kNoXti
};

struct ErrorWordInfo {
    const char* text; // printed without a line end
    int status;
};

const ErrorWordInfo& Info(ErrorWord w);

} // namespace pkt
