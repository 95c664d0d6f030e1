// The date text of a message header, read for machines. Writers fill the
// 20-byte field in a few fixed forms; the field itself is never changed.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace pkt {

// The date as ISO 8601 local time ("2026-12-22T05:28:47"; the packet says
// nothing of the zone), or nothing when `date` is in none of the forms
// writers use or names no real day and time:
//   "22 Dec 26  05:28:47"   the mail network form, seconds optional
//   "Sun 22 Dec 26 05:28"   the same behind a weekday
//   "12-22-26 05:28"        month-day-year with '-' or '/', as QWK doors write
// with two- or four-digit years; a two-digit year below 80 is 20YY.
std::optional<std::string> IsoDate(std::string_view date);

} // namespace pkt
