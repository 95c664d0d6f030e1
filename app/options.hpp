// The option pass: reads the command line into the run's settings, opens the
// listing file and the tag-line file, records merge requests.
#pragma once

#include <string>
#include <vector>

#include "packet/context.hpp"
#include "packet/work_dirs.hpp"

namespace pkt {

enum class PassResult {
    kRun, // go on with the packet run
    kStop, // an error word was printed: only the final clean-up follows
};

PassResult OptionPass(Context& ctx, const std::vector<std::string>& args);

// True when an argument is a DOS option: "/" or "|" and at least one more
// character, where a "/..." that names an existing file or directory is a
// path.
bool IsDosOption(const std::string& typed);

// Records one merge request from the text after "/A"; always 0. Returns 0
// like the others; a malformed request is dropped without a message.
int AddMergeArea(Context& ctx, const std::string& para);

// True when an (upper-cased) target name is a packet name a reader can
// open: 1 to 8 letters, digits, '_' and '-', not beginning with '-'.
bool MergeTargetIsSafe(const std::string& name);
// That rule as the refusals say it.
inline constexpr const char* kTargetNameRule =
    "1 to 8 letters, digits, _ and -, not beginning with -";

// True when the merge table holds a request (the first slot is in use).
bool MergeRequested(const Settings& s);

// Says that work directory `dir` is not used and why, with the parameter
// error word.
void RefuseWorkDir(Context& ctx, const std::string& dir, const std::string& why);

// The files the clean-up of a work directory must never take with it: the
// archive, the listing file and the merge targets.
Protected FilesToKeep(const Context& ctx);

} // namespace pkt
