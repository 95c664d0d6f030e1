// Calendar time in the local zone.
#pragma once

#include <cstdint>

namespace plat {

// The seconds since the epoch of a local date and time (year from 1900,
// month 0-11), the zone deciding whether summer time applies: mktime's
// answer, fields out of range carried over as it carries them, -1 when it
// has none.
std::int64_t LocalToEpoch(int year, int month, int day, int hour, int minute, int second);

} // namespace plat
