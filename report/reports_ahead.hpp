// The full listing's message reports written on a thread of their own, so
// that the run can repack the packet meanwhile: the reports only read the
// packet, and the listing file is nobody else's.
#pragma once

#include <cstdint>
#include <vector>

#include "packet/context.hpp"

namespace pkt {

// Whether this run's reports may be written so: the DOS face's full listing
// into an ordinary file that is neither standard output nor standard error
// (where the order against the run's other lines would show), without key
// waits.
bool ReportsCanGoAhead(Context& ctx);

// Starts writing the reports of the messages numbered in `numbers` (from 1),
// or of every message of .FTI when `all`, through owners of .FTI and .DAT of
// its own; the listing file is lent to it through the console, which takes
// it back (waiting for the last report) when the run next uses it. False
// when the files could not be opened or the listing had failed already:
// nothing was started, and the caller writes the reports itself.
bool WriteReportsAhead(Context& ctx, std::vector<std::int32_t> numbers, bool all);

} // namespace pkt
