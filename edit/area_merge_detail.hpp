// The pieces of the area merge that work on files only: finding the source
// area, building or extending one target packet in the merge directory, the
// move's delete marks and emptying the merge directory. MergeAreaFile ties
// them to the archivers; the tests call them directly.
#pragma once

#include <cstdint>
#include <string>

#include "packet/context.hpp"

namespace pkt::merge {

struct AreaFound {
    int entry = -1;
    std::int32_t msgoff = 0; // 0-based .FTI index of the area's first message
    std::int32_t total = 0; // the area's count, as an unsigned 16-bit number
    std::int16_t pers = 0;
};

// Compares the area text exactly with every MSGAREA entry's number text.
bool FindArea(const AreaDirectory& dir, const std::string& area, AreaFound& found);

enum class Outcome {
    kCopied, // the target's files hold the area; pack them
    kErrorOpen, // a target file could be neither opened nor created
    kRefused, // the target cannot take the area; one line said why
};

// Builds or extends the target packet of `req` in ctx.set.MergePath with the
// messages of area `a`. Every target file is opened and the request checked
// before anything is written, so a request that ends early leaves the
// target's files as they were. On kCopied, *copied holds the number of
// messages appended (the area's count, or fewer when the source .FTI ends
// early). The source .XTI is filled up to the area's end, with the records
// unchanged; a move's marks are set by MarkMoved once the target is packed.
Outcome BuildTarget(Context& ctx, const MergeRequest& req, const AreaFound& a,
                    std::int32_t* copied);

// Sets the delete mark in the source .XTI records of `count` messages from
// `msgoff` on.
void MarkMoved(Context& ctx, std::int32_t msgoff, std::int32_t count);

} // namespace pkt::merge
