/*
 * Fills a zeroed tm from calendar fields and lets mktime resolve the zone; year 2024 is stored as
 * 124, month goes in unchanged.
 */
#include "platform/clock.hpp"

#include <cstring>
#include <ctime>

namespace plat {

std::int64_t LocalToEpoch(int year, int month, int day, int hour, int minute, int second)
{
    std::tm tm;
    std::memset(&tm, 0, sizeof tm);
    tm.tm_isdst = -1;
    tm.tm_year = year - 1900;
    tm.tm_mon = month;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    return static_cast<std::int64_t>(std::mktime(&tm));
}

} // namespace plat
