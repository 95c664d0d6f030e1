/*
 * Turns a header's free-form date into a fixed ISO string by cutting it into words and choosing
 * the form by how many there are. IsoDate drops a leading weekday, then reads four words as day,
 * month name, year and time, or two words as a numeric date and a time. The small parsers each
 * judge one piece and report failure by their return value, so the first bad piece ends the
 * attempt with nullopt. The month counts from 0 until the result is written.
 */
#include "report/message_date.hpp"

#include <array>
#include <string>

#include "platform/text.hpp"

namespace pkt {

namespace {

// The blank-separated words of a date, at most six (more read as none):
// no allocation for each message.
struct DateWords {
    // The views point into the text given to Words and are valid only while that text lives.
    std::array<std::string_view, 6> w;
    std::size_t n = 0;
    std::size_t size() const { return n; }
    const std::string_view& operator[](std::size_t i) const { return w[i]; }
    // Needs at least one word, since n is unsigned and would wrap below 0; IsoDate calls it with
    // five.
    void DropFirst()
    {
        for (std::size_t i = 1; i < n; ++i)
            w[i - 1] = w[i];
        --n;
    }
};

DateWords Words(std::string_view s)
{
    DateWords out;
    std::size_t i = 0;
    while (i < s.size()) {
        while (i < s.size() && s[i] == ' ')
            ++i;
        const std::size_t from = i;
        while (i < s.size() && s[i] != ' ')
            ++i;
        if (i > from) {
            // A seventh word empties the whole list, and a count of 0 matches no form in IsoDate.
            if (out.n == out.w.size())
                return DateWords{};
            out.w[out.n++] = s.substr(from, i - from);
        }
    }
    return out;
}

// A number of 1 to `maxDigits` digits and nothing else.
bool Number(std::string_view s, std::size_t maxDigits, int& v)
{
    // The length is checked first, so with the callers' limits of 2 and 4 digits v cannot
    // overflow. After a failure further on, v may hold a partial number.
    if (s.empty() || s.size() > maxDigits)
        return false;
    v = 0;
    for (char c : s) {
        if (c < '0' || c > '9')
            return false;
        v = v * 10 + (c - '0');
    }
    return true;
}

// Index 0 to 11 of an English month abbreviation in any case, or -1.
int Month(std::string_view s)
{
    static constexpr std::array<const char*, 12> kMonths = {
        "JAN", "FEB", "MAR", "APR", "MAY", "JUN", "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};
    if (s.size() != 3)
        return -1;
    for (std::size_t m = 0; m < kMonths.size(); ++m)
        if (plat::UpperAZ(s[0]) == kMonths[m][0] && plat::UpperAZ(s[1]) == kMonths[m][1] &&
            plat::UpperAZ(s[2]) == kMonths[m][2])
            return static_cast<int>(m);
    return -1;
}

bool Weekday(std::string_view s)
{
    static constexpr std::array<const char*, 7> kDays = {"SUN", "MON", "TUE", "WED",
                                                         "THU", "FRI", "SAT"};
    if (s.size() != 3)
        return false;
    for (const char* d : kDays)
        if (plat::UpperAZ(s[0]) == d[0] && plat::UpperAZ(s[1]) == d[1] &&
            plat::UpperAZ(s[2]) == d[2])
            return true;
    return false;
}

// Two or four digits; two below 80 are this century's.
bool Year(std::string_view s, int& y)
{
    if ((s.size() != 2 && s.size() != 4) || !Number(s, 4, y))
        return false;
    // 79 becomes 2079 and 80 becomes 1980; four digits are taken as they stand.
    if (s.size() == 2)
        y += y < 80 ? 2000 : 1900;
    return true;
}

// "HH:MM" or "HH:MM:SS".
bool Time(std::string_view s, int& h, int& m, int& sec)
{
    sec = 0;
    if (s.size() != 5 && s.size() != 8)
        return false;
    // The size test above keeps s[2] and s[5] in range. The fixed positions demand two-digit
    // parts, so "5:28" is refused.
    if (s[2] != ':' || (s.size() == 8 && s[5] != ':'))
        return false;
    if (!Number(s.substr(0, 2), 2, h) || !Number(s.substr(3, 2), 2, m) ||
        (s.size() == 8 && !Number(s.substr(6, 2), 2, sec)))
        return false;
    return h <= 23 && m <= 59 && sec <= 59;
}

// `month` is an index from 0 to 11 and must be in range before the call.
bool RealDay(int y, int month, int d)
{
    static constexpr std::array<int, 12> kDays = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    const int last = kDays[static_cast<std::size_t>(month)] + (month == 1 && leap ? 1 : 0);
    return d >= 1 && d <= last;
}

} // namespace

std::optional<std::string> IsoDate(std::string_view date)
{
    DateWords w = Words(date);
    int y = 0, month = -1, d = 0, h = 0, m = 0, s = 0;
    if (w.size() == 5 && Weekday(w[0]))
        w.DropFirst();
    if (w.size() == 4) {
        month = Month(w[1]);
        if (month < 0 || !Number(w[0], 2, d) || !Year(w[2], y) || !Time(w[3], h, m, s))
            return std::nullopt;
    } else if (w.size() == 2) {
        // MM-DD-YY: both separators the same.
        const std::string_view md = w[0];
        const std::size_t a = md.find_first_of("-/");
        // The second separator must equal the first: "12-22/26" has no second '-', so b is npos
        // and the date is refused. A missing first separator passes its npos on to b, so one test
        // covers both.
        const std::size_t b = a == std::string_view::npos ? a : md.find(md[a], a + 1);
        if (b == std::string_view::npos || !Number(md.substr(0, a), 2, month) ||
            !Number(md.substr(a + 1, b - a - 1), 2, d) || !Year(md.substr(b + 1), y) ||
            !Time(w[1], h, m, s) || month < 1 || month > 12)
            return std::nullopt;
        // From 1-12 to the 0-11 that Month gives and RealDay indexes with.
        --month;
    } else {
        return std::nullopt;
    }
    if (!RealDay(y, month, d))
        return std::nullopt;
    // "%04d-%02d-%02dT%02d:%02d:%02d", written digit by digit: this runs
    // for every message of a JSON listing, where snprintf was a tenth of it.
    std::string out = "0000-00-00T00:00:00";
    // Fills from the last digit back: 2026 at 0 puts 6 at index 3, then 2, 0 and 2 before it. The
    // template's separators stay untouched.
    auto put = [&out](std::size_t at, int v, int digits) {
        for (int i = digits - 1; i >= 0; --i, v /= 10)
            out[at + static_cast<std::size_t>(i)] = static_cast<char>('0' + v % 10);
    };
    put(0, y, 4);
    put(5, month + 1, 2);
    put(8, d, 2);
    put(11, h, 2);
    put(14, m, 2);
    put(17, s, 2);
    return out;
}

} // namespace pkt
