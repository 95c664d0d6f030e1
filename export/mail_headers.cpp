/*
 * Turns the raw fields of a mail network message into values for Internet headers and makes the
 * hashes that names and IDs rest on. For a Message-ID, GatewayMessageId first looks for an
 * Internet ID inside the value through InternetId, and otherwise escapes the whole value and takes
 * its domain from ReadFtnAddress and ZoneDomain. For a date, ReadMailDate or DateOfTime fills a
 * MailDate, and Rfc5322Date prints it with the zone TzutcZone accepted. The readers report failure
 * by an empty optional, an empty string or false, while LocalPart and TagDomain fall back to a
 * fixed word. Apart from constant tables the functions share no state, so they can be called in
 * any order.
 */
#include "export/mail_headers.hpp"

#include <array>
#include <cstdio>

namespace pkt {

namespace {

bool Digit(char c)
{
    return c >= '0' && c <= '9';
}

char Upper(char c)
{
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

char Lower(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Digits at `at` of `s`, at most `most`; false when there is none.
bool Number(std::string_view s, std::size_t& at, unsigned& v, std::size_t most = 5)
{
    // `at` moves forward even when the result is false, so a caller that wants to try another
    // reading must keep its own copy of the position.
    const std::size_t from = at;
    v = 0;
    while (at < s.size() && Digit(s[at]) && at - from < most)
        v = v * 10 + static_cast<unsigned>(s[at++] - '0');
    // A digit right after the last one read means the number is too long, and that fails instead
    // of being cut: with `most` 5, "123456" stops at 12345, sees the 6 and gives false. The limit
    // also keeps `v` from overflowing.
    return at > from && (at == s.size() || !Digit(s[at]));
}

constexpr char kHex[] = "0123456789ABCDEF";

// What a Message-ID's left part may hold as it is (RFC 5322 atext and '.'),
// but for the characters the gateway rules quote: '=' and '_' (their own
// escapes), '/', ':', '@' and '?'.
bool IdKeeps(unsigned char c)
{
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || Digit(static_cast<char>(c)))
        return true;
    return std::string_view("!#$%&'*+-.^`{|}~").find(static_cast<char>(c)) !=
           std::string_view::npos;
}

std::string Trim(std::string_view s)
{
    std::size_t a = 0, b = s.size();
    while (a < b && (s[a] == ' ' || s[a] == '\t'))
        ++a;
    while (b > a && (s[b - 1] == ' ' || s[b - 1] == '\t'))
        --b;
    return std::string(s.substr(a, b - a));
}

const char* const kMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
const char* const kDays[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};

// Gives 1 to 12, or 0 when the word is no month. Only the three-letter form counts, in either case
// and with an optional full stop: "dec" and "Dec." give 12, "Sept" gives 0.
int MonthOf(std::string_view w)
{
    if (w.size() < 3)
        return 0;
    for (int m = 0; m < 12; ++m)
        if (Upper(w[0]) == Upper(kMonths[m][0]) && Upper(w[1]) == Upper(kMonths[m][1]) &&
            Upper(w[2]) == Upper(kMonths[m][2]) &&
            (w.size() == 3 || (w.size() == 4 && w[3] == '.')))
            return m + 1;
    return 0;
}

bool IsWeekday(std::string_view w)
{
    if (w.size() < 3)
        return false;
    for (const char* d : kDays)
        if (Upper(w[0]) == Upper(d[0]) && Upper(w[1]) == Upper(d[1]) && Upper(w[2]) == Upper(d[2]))
            return w.size() == 3 || (w.size() == 4 && w[3] == ',');
    return false;
}

bool AllDigits(std::string_view w)
{
    if (w.empty())
        return false;
    for (char c : w)
        if (!Digit(c))
            return false;
    return true;
}

// Checks neither for other characters nor for overflow. Callers test AllDigits first and pass at
// most four digits.
int ToInt(std::string_view w)
{
    int v = 0;
    for (char c : w)
        v = v * 10 + (c - '0');
    return v;
}

// Two digits: below 80 this century; three: years from 1900 (a writer's
// tm_year); four as they are.
bool YearOf(std::string_view w, int& y)
{
    if (!AllDigits(w) || w.size() < 2 || w.size() > 4)
        return false;
    y = ToInt(w);
    // "79" becomes 2079, "80" becomes 1980 and "126" becomes 2026.
    if (w.size() == 2)
        y += y < 80 ? 2000 : 1900;
    else if (w.size() == 3)
        y += 1900;
    return true;
}

// "HH:MM" or "HH:MM:SS", one-digit hours too.
bool TimeOf(std::string_view w, MailDate& d)
{
    std::size_t at = 0;
    unsigned h = 0, m = 0, s = 0;
    // The test of `at` against the size must come before w[at] is read, since the number may have
    // ended the word.
    if (!Number(w, at, h, 2) || at >= w.size() || w[at] != ':')
        return false;
    ++at;
    if (!Number(w, at, m, 2))
        return false;
    if (at < w.size()) {
        if (w[at] != ':')
            return false;
        ++at;
        if (!Number(w, at, s, 2) || at != w.size())
            return false;
    }
    // `d` is written only after every part has passed, so a time that fails leaves it as it was.
    if (h > 23 || m > 59 || s > 60)
        return false;
    d.hour = static_cast<int>(h);
    d.minute = static_cast<int>(m);
    // A leap second, 60, passes the range check but is stored as 59, so a MailDate filled here has
    // seconds from 0 to 59.
    d.second = s == 60 ? 59 : static_cast<int>(s);
    return true;
}

bool RealDay(const MailDate& d)
{
    static constexpr std::array<int, 12> kLen = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // The month must be checked before it indexes kLen below.
    if (d.month < 1 || d.month > 12 || d.year < 1900 || d.year > 9999)
        return false;
    const bool leap = (d.year % 4 == 0 && d.year % 100 != 0) || d.year % 400 == 0;
    const int last = kLen[static_cast<std::size_t>(d.month - 1)] + (d.month == 2 && leap ? 1 : 0);
    return d.day >= 1 && d.day <= last;
}

// Days since 1970-01-01 of a civil date (H. Hinnant's algorithm).
std::int64_t DaysFromCivil(int y, int m, int d)
{
    // The year is counted from March, so that the leap day is the last day of its year and the
    // month lengths before it follow one formula. January and February therefore belong to the
    // year before.
    y -= m <= 2 ? 1 : 0;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    // (153 * mp + 2) / 5 is the number of days before month mp, with March as 0. For 2026-12-22,
    // mp is 9 and doy is 275 + 21 = 296; era 5 and year 26 of it give doe 9792, and the result is
    // 730485 + 9792 - 719468 = 20809.
    const unsigned doy = static_cast<unsigned>((153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1);
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

std::string Base64(std::string_view in)
{
    static constexpr char kB64[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::size_t i = 0;
    for (; i + 2 < in.size(); i += 3) {
        const unsigned v = (static_cast<unsigned char>(in[i]) << 16) |
                           (static_cast<unsigned char>(in[i + 1]) << 8) |
                           static_cast<unsigned char>(in[i + 2]);
        out += kB64[(v >> 18) & 63];
        out += kB64[(v >> 12) & 63];
        out += kB64[(v >> 6) & 63];
        out += kB64[v & 63];
    }
    // One or two bytes are left over. One gives two characters and "==" ("M" becomes "TQ=="), two
    // give three characters and a single "=".
    if (i < in.size()) {
        unsigned v = static_cast<unsigned char>(in[i]) << 16;
        if (i + 1 < in.size())
            v |= static_cast<unsigned char>(in[i + 1]) << 8;
        out += kB64[(v >> 18) & 63];
        out += kB64[(v >> 12) & 63];
        out += i + 1 < in.size() ? kB64[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

// The length of the UTF-8 character that begins with `lead`.
std::size_t CharLength(unsigned char lead)
{
    // A stray continuation byte, 0x80 to 0xBF, counts as one, so malformed text still moves the
    // caller forward.
    return lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
}

// RFC 2047 "B" words, each at most 75 characters and never splitting a
// character, joined by a fold.
std::string EncodedWords(std::string_view utf8)
{
    constexpr std::size_t kChunk = 45; // 60 base64 characters + 12 around: 72
    std::string out;
    std::size_t at = 0;
    while (at < utf8.size()) {
        std::size_t end = at;
        while (end < utf8.size()) {
            const std::size_t n = CharLength(static_cast<unsigned char>(utf8[end]));
            // The chunk ends before a character that would not fit whole, because each encoded
            // word has to decode by itself.
            if (end + n - at > kChunk)
                break;
            // A character cut short at the end of the text can take `end` past its size. That is
            // harmless: substr clamps the length, and both loops compare with "<".
            end += n;
        }
        if (end == at)
            end = std::min(utf8.size(), at + CharLength(static_cast<unsigned char>(utf8[at])));
        // The line end and blank between two encoded words are dropped by a reader that decodes
        // them, so the fold adds no blank to the text.
        if (!out.empty())
            out += "\n ";
        out += "=?UTF-8?B?" + Base64(utf8.substr(at, end - at)) + "?=";
        at = end;
    }
    return out;
}

bool PrintableAscii(std::string_view s)
{
    for (char c : s)
        if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7E)
            return false;
    // Plain text holding "=?" is refused too, so that it gets encoded and a reader cannot take it
    // for an encoded word.
    return s.find("=?") == std::string_view::npos;
}

} // namespace

std::optional<FtnAddress> ReadFtnAddress(std::string_view s)
{
    FtnAddress a;
    std::size_t at = 0;
    if (!Number(s, at, a.zone) || at >= s.size() || s[at] != ':')
        return std::nullopt;
    ++at;
    if (!Number(s, at, a.net) || at >= s.size() || s[at] != '/')
        return std::nullopt;
    ++at;
    if (!Number(s, at, a.node))
        return std::nullopt;
    if (at < s.size() && s[at] == '.') {
        ++at;
        if (!Number(s, at, a.point))
            return std::nullopt;
    }
    if (at < s.size() && s[at] == '@') {
        ++at;
        // A blank, a tab or ')' ends the address and what follows is ignored. So the address can
        // be read from the front of a longer value: "2:5020/1042 1234" gives 2:5020/1042.
        while (at < s.size() && s[at] != ' ' && s[at] != ')' && s[at] != '\t') {
            const char c = s[at++];
            if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || Digit(c) || c == '-' ||
                  c == '.'))
                return std::nullopt;
            // Kept in lower case because ZoneDomain compares the name with lower-case literals.
            a.domain += Lower(c);
        }
    }
    if (at < s.size() && s[at] != ' ' && s[at] != '\t' && s[at] != ')')
        return std::nullopt;
    if (a.zone == 0)
        return std::nullopt;
    return a;
}

std::string ZoneDomain(const FtnAddress& a)
{
    if (a.domain.empty() || a.domain == "fidonet" || a.domain == "fidonet.org") {
        // The name "fidonet" alone does not give fidonet.org: with zone 21 it goes on to the last
        // line and becomes "fidonet.ftn". Zone 21 without a domain becomes "z21.ftn".
        if (a.zone >= 1 && a.zone <= 6)
            return "fidonet.org";
        if (a.domain.empty()) {
            std::string d = "z";
            d += std::to_string(a.zone);
            d += ".ftn";
            return d;
        }
    }
    return a.domain.find('.') != std::string::npos ? a.domain : a.domain + ".ftn";
}

std::string InternetId(std::string_view value)
{
    std::string v = Trim(value);
    // With an opening bracket only the part up to the first '>' counts, so a serial number after
    // it is dropped.
    if (v.size() >= 2 && v.front() == '<') {
        const std::size_t close = v.find('>');
        if (close == std::string::npos)
            return std::string();
        v = v.substr(1, close - 1);
    }
    const std::size_t atSign = v.find('@');
    if (v.empty() || atSign == std::string::npos || atSign == 0 || atSign + 1 == v.size())
        return std::string();
    // Blanks, control characters, non-ASCII bytes, brackets, quotes and backslashes make the value
    // no ID. The result can then be put between angle brackets without any quoting.
    for (char c : v)
        if (static_cast<unsigned char>(c) <= 0x20 || static_cast<unsigned char>(c) >= 0x7F ||
            c == '<' || c == '>' || c == '"' || c == '\\')
            return std::string();
    return "<" + v + ">";
}

std::string GatewayMessageId(std::string_view value)
{
    std::string v = Trim(value);
    if (v.empty())
        return std::string();
    // The origin part quoted as FTS-0009 has it: "<junk"" id>" serial.
    if (v.front() == '"') {
        std::string origin;
        std::size_t i = 1;
        for (; i < v.size(); ++i) {
            // Inside the quotes a doubled quote stands for one quote, and a single one ends the
            // origin part. Without a closing quote the rest of the value is taken.
            if (v[i] == '"') {
                if (i + 1 < v.size() && v[i + 1] == '"') {
                    origin += '"';
                    ++i;
                    continue;
                }
                break;
            }
            origin += v[i];
        }
        // When the quoted part is no Internet ID, the whole value, quotes included, goes through
        // the escaping below.
        if (const std::string id = InternetId(origin); !id.empty())
            return id;
    }
    if (v.front() == '<') {
        const std::size_t close = v.find('>');
        if (close != std::string::npos)
            if (const std::string id = InternetId(v.substr(0, close + 1)); !id.empty())
                return id;
    }
    std::string left = "MSGID_";
    for (char ch : v) {
        const auto c = static_cast<unsigned char>(ch);
        // A blank can become '_' without confusion because a real '_' is escaped as "=5F", and '='
        // itself as "=3D". Two different trimmed values therefore get different left parts.
        if (c == ' ')
            left += '_';
        else if (IdKeeps(c))
            left += ch;
        else {
            left += '=';
            left += kHex[c >> 4];
            left += kHex[c & 15];
        }
    }
    // The address is looked for only at the very start of the value. Any other value gets
    // fidonet.org as its domain.
    const std::optional<FtnAddress> a = ReadFtnAddress(v);
    const std::string domain = a ? ZoneDomain(*a) : std::string("fidonet.org");
    return "<" + left + "@" + domain + ">";
}

std::optional<MailDate> ReadMailDate(std::string_view text)
{
    std::array<std::string_view, 8> w{};
    std::size_t n = 0;
    for (std::size_t i = 0; i < text.size();) {
        // Commas separate words as blanks do, so "Sun, 22 Dec" gives "Sun", "22" and "Dec".
        while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == ','))
            ++i;
        const std::size_t from = i;
        while (i < text.size() && text[i] != ' ' && text[i] != '\t' && text[i] != ',')
            ++i;
        if (i > from) {
            // The array is full and one more word has come. No accepted form has that many, so the
            // text is refused before anything is written past the end.
            if (n == w.size())
                return std::nullopt;
            w[n++] = text.substr(from, i - from);
        }
    }
    std::size_t k = 0;
    // Skipping the weekday leaves four words for a named month or two for a numeric date. It is
    // not compared with the date.
    if (n > 0 && IsWeekday(w[0]))
        k = 1;
    MailDate d;
    if (n - k == 4 && AllDigits(w[k]) && w[k].size() <= 2 && MonthOf(w[k + 1]) != 0) {
        // "22 Dec 26 05:28:47"
        d.day = ToInt(w[k]);
        d.month = MonthOf(w[k + 1]);
        if (!YearOf(w[k + 2], d.year) || !TimeOf(w[k + 3], d))
            return std::nullopt;
    } else if (n - k == 4 && MonthOf(w[k]) != 0 && AllDigits(w[k + 1]) && w[k + 1].size() <= 2) {
        // "Dec 22 26 05:28" (a month first, as some writers put it)
        d.month = MonthOf(w[k]);
        d.day = ToInt(w[k + 1]);
        if (!YearOf(w[k + 2], d.year) || !TimeOf(w[k + 3], d))
            return std::nullopt;
    } else if (n - k == 2) {
        const std::string_view md = w[k];
        const std::size_t a = md.find_first_of("-/.");
        // The second separator must be the same character as the first, so "12-22/26" is refused.
        const std::size_t b = a == std::string_view::npos ? a : md.find(md[a], a + 1);
        if (b == std::string_view::npos)
            return std::nullopt;
        const std::string_view p1 = md.substr(0, a), p2 = md.substr(a + 1, b - a - 1),
                               p3 = md.substr(b + 1);
        if (!AllDigits(p1) || !AllDigits(p2) || !AllDigits(p3) || p2.size() > 2)
            return std::nullopt;
        // A first part of four digits is the year. A day of more than two digits is set to 0,
        // which RealDay refuses below.
        if (p1.size() == 4) { // 2026-12-22
            d.year = ToInt(p1);
            d.month = ToInt(p2);
            d.day = p3.size() <= 2 ? ToInt(p3) : 0;
        } else if (p1.size() <= 2 && md[a] != '.') { // 12-22-26, as QWK doors write
            // The separator decides the order: '-' and '/' put the month first, '.' the day.
            // "12-22-26" and "22.12.26" are both 22 December 2026, while "22-12-26" has month 22
            // and fails below instead of being swapped.
            d.month = ToInt(p1);
            d.day = ToInt(p2);
            if (!YearOf(p3, d.year))
                return std::nullopt;
        } else if (p1.size() <= 2) { // 22.12.26
            d.day = ToInt(p1);
            d.month = ToInt(p2);
            if (!YearOf(p3, d.year))
                return std::nullopt;
        } else {
            return std::nullopt;
        }
        if (!TimeOf(w[k + 1], d))
            return std::nullopt;
    } else {
        return std::nullopt;
    }
    // The branches above check only the shape, so this one test refuses days such as 30 February
    // for all of them.
    if (!RealDay(d))
        return std::nullopt;
    return d;
}

std::string TzutcZone(std::string_view value)
{
    const std::string v = Trim(value);
    std::size_t at = 0;
    char sign = '+';
    if (!v.empty() && (v[0] == '-' || v[0] == '+')) {
        sign = v[0];
        at = 1;
    }
    // Exactly four digits must follow the optional sign. A value without a sign counts as
    // positive, so "0100" gives "+0100".
    if (v.size() - at != 4 || !AllDigits(std::string_view(v).substr(at)))
        return std::string();
    const int hh = ToInt(std::string_view(v).substr(at, 2));
    const int mm = ToInt(std::string_view(v).substr(at + 2, 2));
    if (hh > 14 || mm > 59)
        return std::string();
    std::string zone(1, sign);
    zone.append(v, at, std::string::npos);
    return zone;
}

std::string Rfc5322Date(const MailDate& d, const std::string& zone)
{
    const std::int64_t days = DaysFromCivil(d.year, d.month, d.day);
    // Day 0 gives 11 % 7 = 4, "Thu". Adding 11 instead of 4 keeps the index from going negative
    // for dates before 1970, where the remainder can be as low as -6. Day 20809 leaves 5, and 16 %
    // 7 = 2 is "Tue".
    const auto wd = static_cast<std::size_t>(((days % 7) + 11) % 7); // 1970-01-01 was a Thursday
    // `d.month` indexes kMonths, so it must be 1 to 12; the dates of ReadMailDate and DateOfTime
    // keep to that.
    char buf[64];
    (void)std::snprintf(buf, sizeof buf, "%s, %d %s %04d %02d:%02d:%02d %s", kDays[wd], d.day,
                        kMonths[d.month - 1], d.year, d.hour, d.minute, d.second,
                        zone.empty() ? "-0000" : zone.c_str());
    return buf;
}

MailDate DateOfTime(std::int64_t seconds)
{
    std::int64_t days = seconds / 86400;
    std::int64_t rest = seconds % 86400;
    // Division rounds toward zero, so times before 1970 need moving to the day before: -1 gives
    // day -1 and 86399 seconds, which is 1969-12-31 23:59:59.
    if (rest < 0) {
        rest += 86400;
        --days;
    }
    // Civil from days (H. Hinnant's algorithm).
    days += 719468;
    const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    // The reverse of DaysFromCivil, with the same years from March. Day 20809 gives doe 9792, yoe
    // 26, doy 296 and mp 9, which is 22 December 2026.
    const auto doe = static_cast<unsigned>(days - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    MailDate d;
    d.day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    d.month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    // Months 1 and 2 belong to the March year before, so the calendar year is one higher.
    d.year = static_cast<int>(static_cast<std::int64_t>(yoe) + era * 400 + (d.month <= 2 ? 1 : 0));
    d.hour = static_cast<int>(rest / 3600);
    d.minute = static_cast<int>(rest / 60 % 60);
    d.second = static_cast<int>(rest % 60);
    return d;
}

std::string VisibleControls(std::string_view utf8)
{
    std::string out;
    out.reserve(utf8.size());
    for (char c : utf8) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F) {
            out += '^';
            // Adding '@' (0x40) gives the letter of the control key: 0x01 shows as ^A, a tab as
            // ^I. Bytes from 0x80 up pass unchanged, which keeps UTF-8 characters whole.
            out += u == 0x7F ? '?' : static_cast<char>(u + '@');
        } else {
            out += c;
        }
    }
    return out;
}

std::string UnstructuredValue(std::string_view utf8)
{
    return PrintableAscii(utf8) ? std::string(utf8) : EncodedWords(utf8);
}

std::string Mailbox(std::string_view utf8Name, const std::string& address)
{
    const std::string name = Trim(utf8Name);
    if (name.empty())
        return "<" + address + ">";
    // This comes before the quoting because an encoded word is not recognised inside a quoted
    // string.
    if (!PrintableAscii(name))
        return EncodedWords(name) + " <" + address + ">";
    // A name of atoms and blanks needs no quotes. A full stop or a comma is not in the set, so "A.
    // B." is written in quotes.
    bool plain = true;
    for (char c : name)
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || Digit(c) || c == ' ' ||
              std::string_view("!#$%&'*+-/=?^_`{|}~").find(c) != std::string_view::npos))
            plain = false;
    if (plain)
        return name + " <" + address + ">";
    std::string quoted = "\"";
    for (char c : name) {
        if (c == '"' || c == '\\')
            quoted += '\\';
        quoted += c;
    }
    return quoted + "\" <" + address + ">";
}

std::string LocalPart(std::string_view utf8Name)
{
    std::string out;
    for (char c : Trim(utf8Name)) {
        // Runs of blanks and dots become one dot and none is put first, since a local part may not
        // begin with a dot or hold two in a row.
        if (c == ' ' || c == '.') {
            if (!out.empty() && out.back() != '.')
                out += '.';
        } else if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || Digit(c) ||
                   std::string_view("!#$%&'*+-/=?^_`{|}~").find(c) != std::string_view::npos) {
            out += c;
        } else if (out.empty() || out.back() != '_') {
            // A run of other bytes gives a single '_', so a UTF-8 character of several bytes does
            // not become several: "Jörg O." ends as "J_rg.O".
            out += '_';
        }
    }
    while (!out.empty() && out.back() == '.')
        out.pop_back();
    return out.empty() ? std::string("unknown") : out;
}

// "RU.LINUX_CHAT" becomes "ru.linux-chat". Different tags can give the same domain: "A_B" and
// "A-B" both become "a-b".
std::string TagDomain(std::string_view tag)
{
    std::string out;
    for (char c : tag) {
        if (c == '.') {
            if (!out.empty() && out.back() != '.')
                out += '.';
        } else if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || Digit(c)) {
            out += Lower(c);
        } else if (!out.empty() && out.back() != '-' && out.back() != '.') {
            out += '-';
        }
    }
    while (!out.empty() && (out.back() == '.' || out.back() == '-'))
        out.pop_back();
    return out.empty() ? std::string("area") : out;
}

std::string FoldAtBlanks(const std::string& line)
{
    std::string out;
    std::size_t lineStart = 0, at = 0;
    while (at < line.size()) {
        // Each piece after the first begins with its blank. The search starts one past `at`, so
        // that blank is not found again and the loop always advances.
        std::size_t next = line.find(' ', at + 1);
        if (next == std::string::npos)
            next = line.size();
        // The break goes before the blank, which then opens the next line as a folded header
        // requires. A line of exactly 78 stays whole, and so does a longer word without blanks.
        if (out.size() - lineStart + (next - at) > 78 && out.size() > lineStart &&
            line[at] == ' ') {
            out += '\n';
            lineStart = out.size();
        }
        out.append(line, at, next - at);
        at = next;
    }
    return out;
}

namespace {

std::uint64_t Mix(std::uint64_t v)
{
    // Each step can be undone (the multipliers are odd), so different inputs give different
    // outputs and the mix itself loses nothing.
    v ^= v >> 33;
    v *= 0xff51afd7ed558ccdULL;
    v ^= v >> 33;
    v *= 0xc4ceb9fe1a85ec53ULL;
    v ^= v >> 33;
    return v;
}

} // namespace

Hash128 Hash128Of(std::string_view bytes)
{
    // Eight bytes at a time, read as little-endian words so that every host
    // gives the same hash (texts are hashed whole, so this runs over all of
    // them); two lanes of different multipliers, each finished by a mix.
    std::uint64_t a = 0x9e3779b97f4a7c15ULL ^ bytes.size();
    std::uint64_t b = 0xcbf29ce484222325ULL + bytes.size();
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    std::size_t n = bytes.size();
    while (n >= 8) {
        std::uint64_t w = 0;
        for (int i = 7; i >= 0; --i)
            w = (w << 8) | p[i];
        a = (a ^ w) * 0x100000001b3ULL;
        a ^= a >> 29;
        b = (b + w) * 0xff51afd7ed558ccdULL;
        b ^= b >> 31;
        p += 8;
        n -= 8;
    }
    // The last 0 to 7 bytes fill at most 56 bits of `w`, which leaves the top byte free for their
    // count in lane `a`. Trailing zero bytes therefore still change the hash.
    std::uint64_t w = 0;
    for (std::size_t i = n; i > 0; --i)
        w = (w << 8) | p[i - 1];
    a = (a ^ w ^ (std::uint64_t{n} << 56)) * 0x100000001b3ULL;
    b = (b + w + n) * 0xff51afd7ed558ccdULL;
    return {Mix(a), Mix(b ^ a)};
}

std::string Hash128Hex(std::string_view bytes)
{
    const Hash128 h = Hash128Of(bytes);
    // 32 digits and the terminating zero. Padding each half to 16 digits lets Hash128FromHex split
    // the text in the middle.
    char buf[33];
    (void)std::snprintf(buf, sizeof buf, "%016llx%016llx", static_cast<unsigned long long>(h.a),
                        static_cast<unsigned long long>(h.b));
    return buf;
}

bool Hash128FromHex(std::string_view hex, Hash128& h)
{
    if (hex.size() != 32)
        return false;
    std::uint64_t v[2] = {0, 0};
    for (std::size_t i = 0; i < 32; ++i) {
        const char c = hex[i];
        unsigned d = 0;
        // Only lower-case letters are accepted, the form Hash128Hex writes.
        if (c >= '0' && c <= '9')
            d = static_cast<unsigned>(c - '0');
        else if (c >= 'a' && c <= 'f')
            d = static_cast<unsigned>(c - 'a' + 10);
        else
            return false;
        v[i / 16] = (v[i / 16] << 4) | d;
    }
    // Set only after all 32 digits were read, so `h` is unchanged when the result is false.
    h.a = v[0];
    h.b = v[1];
    return true;
}

} // namespace pkt
