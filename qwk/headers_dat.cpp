/*
 * Reads HEADERS.DAT into sections of key and value, and TOREADER.EXT into areas and aliases. Both
 * parsers clear their output, then let ForEachLine hand them one trimmed line at a time, and skip
 * or keep odd lines rather than fail. HeaderSection::Get looks a key up in the parsed fields, and
 * IsUtf8Section builds on it.
 */
#include "qwk/headers_dat.hpp"

namespace qwk {

namespace {

char LowerAZ(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool SameWord(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (LowerAZ(a[i]) != LowerAZ(b[i]))
            return false;
    return true;
}

std::string_view Trim(std::string_view s)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}

// Calls f for empty lines too. The views point into `bytes`, so f must copy what it keeps.
template <class F> void ForEachLine(std::string_view bytes, F f)
{
    std::size_t at = 0;
    while (at < bytes.size()) {
        std::size_t nl = bytes.find('\n', at);
        std::size_t end = nl == std::string_view::npos ? bytes.size() : nl;
        f(Trim(bytes.substr(at, end - at)));
        // After a last line without LF this is one past the size, which ends the loop.
        at = end + 1;
    }
}

std::int64_t HexOffset(std::string_view s)
{
    // Fifteen hex digits are 60 bits, so the value cannot overflow or turn negative, and -1 stays
    // free to mean "no offset".
    if (s.empty() || s.size() > 15)
        return -1;
    std::int64_t v = 0;
    for (char c : s) {
        int d = c >= '0' && c <= '9'   ? c - '0'
                : c >= 'a' && c <= 'f' ? c - 'a' + 10
                : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                       : -1;
        if (d < 0)
            return -1;
        v = v * 16 + d;
    }
    return v;
}

} // namespace

const std::string* HeaderSection::Get(std::string_view key) const
{
    // Of repeated keys, the first in file order is returned.
    for (const auto& [k, v] : fields)
        if (SameWord(k, key))
            return &v;
    return nullptr;
}

void ParseHeadersDat(std::string_view bytes, std::vector<HeaderSection>& out)
{
    out.clear();
    ForEachLine(bytes, [&](std::string_view line) {
        if (line.empty() || line[0] == ';')
            return;
        // One character cannot be both brackets, so a match has at least two and `size() - 2` does
        // not wrap.
        if (line.front() == '[' && line.back() == ']') {
            HeaderSection s;
            s.name.assign(Trim(line.substr(1, line.size() - 2)));
            // "[1A0]" gives the name "1A0" and the offset 416.
            s.offset = HexOffset(s.name);
            out.push_back(std::move(s));
            return;
        }
        // Makes sure out.back() exists for a field that comes before any section.
        if (out.empty())
            out.push_back(HeaderSection{-1, "", {}});
        // "Key: value" as Synchronet writes it; "Key=value" as INI files do.
        std::size_t colon = line.find(':');
        std::size_t eq = line.find('=');
        // npos is the largest value, so the smaller one is the separator that comes first, or the
        // only one present. "Subject: a=b" splits at the colon, "Time=10:30" at the equals sign.
        std::size_t sep = colon < eq ? colon : eq;
        if (sep == std::string_view::npos)
            out.back().fields.emplace_back(std::string(line), std::string());
        else
            out.back().fields.emplace_back(std::string(Trim(line.substr(0, sep))),
                                           std::string(Trim(line.substr(sep + 1))));
    });
}

bool IsUtf8Section(const HeaderSection& s)
{
    const std::string* v = s.Get("Utf8");
    // A missing key counts as not UTF-8.
    return v != nullptr && (SameWord(*v, "true") || SameWord(*v, "yes") || *v == "1");
}

void ParseToreaderExt(std::string_view bytes, ToreaderExt& out)
{
    out = ToreaderExt{};
    ForEachLine(bytes, [&](std::string_view line) {
        std::size_t sp = line.find(' ');
        std::string_view word = line.substr(0, sp);
        std::string_view rest = sp == std::string_view::npos ? "" : Trim(line.substr(sp + 1));
        if (SameWord(word, "ALIAS")) {
            // An ALIAS line without a name adds nothing.
            if (!rest.empty())
                out.aliases.emplace_back(rest);
        } else if (SameWord(word, "AREA")) {
            std::size_t sp2 = rest.find(' ');
            std::string_view num = rest.substr(0, sp2);
            std::uint32_t v = 0;
            bool ok = !num.empty();
            for (char c : num) {
                // Testing v before it is multiplied keeps it far from overflow: it never grows
                // past 655359. 700000 stops at its sixth digit; 70000 gets through the loop and is
                // refused by the check after it.
                if (c < '0' || c > '9' || v > 65535) {
                    ok = false;
                    break;
                }
                v = v * 10 + static_cast<std::uint32_t>(c - '0');
            }
            // An area without flags is kept, with an empty string.
            if (ok && v <= 65535)
                out.areas.emplace_back(
                    static_cast<std::uint16_t>(v),
                    std::string(sp2 == std::string_view::npos ? "" : Trim(rest.substr(sp2 + 1))));
        }
    });
}

} // namespace qwk
