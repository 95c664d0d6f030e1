// The tag-line file of one run: the harvest appends to a copy beside it, and
// the copy (without its repeats) is renamed over the file only when it is
// complete and on the disk. Any failure leaves the file exactly as it was.
#pragma once

#include <string>

#include "packet/context.hpp"

namespace pkt {

// Opens the tag-line file again once the run holds its turn on the file's
// directory, so that the copy starts from another run's result.
void BeginTagFile(Context& ctx);

// Before the first harvested line: makes the copy of the file and makes it
// ftag. On failure there is no ftag, the run fails with kExitWrite and one
// line says why.
bool MakeTagCopy(Context& ctx);

// The one line for a tag-line file that could not be written; the copy is
// removed and nothing of this run reaches the file.
void TagFileFailed(Context& ctx, const std::string& why);

// Removes the copy of a run that ends before its harvest was put in place.
void DropTagCopy(Context& ctx);

// That line alone, for the file `name`.
void SayTagFileFailed(Context& ctx, const std::string& name, const std::string& why);

} // namespace pkt
