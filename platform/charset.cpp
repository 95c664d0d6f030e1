#include "platform/charset.hpp"

#include "platform/text.hpp"

#include <iconv.h>
#include <langinfo.h>
#include <locale.h>
#include <wctype.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace plat {

namespace {

// The name and codeset of the user's locale. Read through a locale object
// of its own: the program stays in the "C" locale, and no other thread ever
// sees it change.
std::string LocaleCodeset(std::string* name = nullptr)
{
    std::string codeset = "ANSI_X3.4-1968";
    if (locale_t loc = newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(nullptr));
        loc != static_cast<locale_t>(nullptr)) {
        codeset = nl_langinfo_l(CODESET, loc);
        freelocale(loc);
    }
    if (name != nullptr) {
        // The variable the C library took the locale from, as POSIX orders them.
        const char* chosen = "C";
        for (const char* var : {"LC_ALL", "LC_CTYPE", "LANG"})
            if (const char* v = std::getenv(var); v != nullptr && *v != '\0') {
                chosen = v;
                break;
            }
        name->assign(chosen);
    }
    return codeset;
}

iconv_t Open(const char* to, const char* from)
{
    return iconv_open(to, from);
}

bool Failed(iconv_t cd)
{
    return cd == reinterpret_cast<iconv_t>(-1);
}

} // namespace

std::string LocaleName()
{
    std::string name;
    (void)LocaleCodeset(&name);
    return name;
}

std::string LocaleCharset()
{
    return LocaleCodeset();
}

AnyToUtf8::AnyToUtf8(const std::string& from)
{
    iconv_t cd = Open("UTF-8", from.c_str());
    if (!Failed(cd))
        cd_ = cd;
}

AnyToUtf8::~AnyToUtf8()
{
    if (cd_ != nullptr)
        (void)iconv_close(static_cast<iconv_t>(cd_));
}

void AnyToUtf8::Append(std::string_view in, std::string& out)
{
    if (cd_ == nullptr) {
        out.append(in);
        return;
    }
    iconv_t cd = static_cast<iconv_t>(cd_);
    (void)iconv(cd, nullptr, nullptr, nullptr, nullptr);
    char* src = const_cast<char*>(in.data()); // iconv's prototype; it only reads
    std::size_t srcLeft = in.size();
    char buf[4096];
    while (srcLeft > 0) {
        char* dst = buf;
        std::size_t dstLeft = sizeof buf;
        const std::size_t r = iconv(cd, &src, &srcLeft, &dst, &dstLeft);
        out.append(buf, static_cast<std::size_t>(dst - buf));
        if (r != static_cast<std::size_t>(-1))
            continue;
        if (errno == E2BIG)
            continue;
        // No character here (EILSEQ), or cut off at the end (EINVAL): one
        // byte stands for the replacement character.
        out.append("\xEF\xBF\xBD");
        ++src;
        --srcLeft;
        (void)iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
    char* dst = buf;
    std::size_t dstLeft = sizeof buf;
    (void)iconv(cd, nullptr, nullptr, &dst, &dstLeft);
    out.append(buf, static_cast<std::size_t>(dst - buf));
}

bool LocaleIsUtf8()
{
    const std::string c = LocaleCodeset();
    return c == "UTF-8" || c == "utf-8" || c == "UTF8" || c == "utf8";
}

Cp437ToUtf8::Cp437ToUtf8(std::string to) : to_(std::move(to)) {}

void Cp437ToUtf8::Open()
{
    if (open_)
        return;
    open_ = true;
    if (to_.empty())
        to_ = LocaleIsUtf8() ? std::string("UTF-8") : LocaleCharset();
    iconv_t cd = plat::Open(to_.c_str(), "IBM437");
    if (!Failed(cd))
        cd_ = cd;
    for (int b = 0; b < 256; ++b) {
        Form& f = forms_[b];
        char in = static_cast<char>(b);
        f.bytes[0] = in;
        f.size = 1;
        if (cd_ != nullptr) {
            char* src = &in;
            std::size_t srcLeft = 1;
            char* dst = f.bytes;
            std::size_t dstLeft = sizeof f.bytes;
            // A character the target charset lacks shows as '?', as iconv's
            // own replacement does; the text keeps its length in characters.
            if (iconv(cd, &src, &srcLeft, &dst, &dstLeft) != static_cast<std::size_t>(-1) &&
                dst > f.bytes)
                f.size = static_cast<unsigned char>(dst - f.bytes);
            else
                f.bytes[0] = errno == EILSEQ ? '?' : static_cast<char>(b);
            (void)iconv(cd, nullptr, nullptr, nullptr, nullptr);
        }
        same_[b] = f.size == 1 && f.bytes[0] == static_cast<char>(b);
    }
    asciiSame_ = std::all_of(same_, same_ + 0x80, [](bool b) { return b; });
}

Cp437ToUtf8::~Cp437ToUtf8()
{
    if (cd_ != nullptr)
        (void)iconv_close(static_cast<iconv_t>(cd_));
}

void Cp437ToUtf8::Append(std::string_view in, std::string& out)
{
    if (!open_) {
        if (FindHighByte(in.data(), in.size()) == in.size()) {
            out.append(in);
            return;
        }
        Open();
    }
    // Converted a piece at a time on the stack and appended: making `out`
    // room for the worst case first (4 bytes a byte) would zero all of it.
    constexpr std::size_t kRoom = 16384;
    char buf[kRoom];
    const auto* p = reinterpret_cast<const unsigned char*>(in.data());
    const std::size_t n = in.size();
    out.reserve(out.size() + n);
    for (std::size_t i = 0; i < n;) {
        char* dst = buf;
        // A form is at most 4 bytes.
        while (i < n && dst + 4 <= buf + kRoom) {
            // Runs of bytes that stand for themselves (ASCII) go in one copy.
            const std::size_t room = static_cast<std::size_t>(buf + kRoom - dst);
            const std::size_t most = n - i < room ? n - i : room;
            std::size_t j = i;
            if (asciiSame_)
                j += FindHighByte(in.data() + i, most);
            while (j < i + most && same_[p[j]])
                ++j;
            if (j > i) {
                std::memcpy(dst, p + i, j - i);
                dst += j - i;
                i = j;
                continue;
            }
            const Form& f = forms_[p[i++]];
            std::memcpy(dst, f.bytes, f.size);
            dst += f.size;
        }
        out.append(buf, static_cast<std::size_t>(dst - buf));
    }
}

const unsigned char* Cp437LowerCase()
{
    static const auto table = [] {
        std::array<unsigned char, 256> t{};
        for (int b = 0; b < 256; ++b)
            t[static_cast<std::size_t>(b)] =
                static_cast<unsigned char>(b >= 'A' && b <= 'Z' ? b + 0x20 : b);
        // Each byte's character as a code point, then the code point of its
        // lower case mapped back to a byte: a pair exists only when both
        // characters are in the code page.
        iconv_t cd = Open("UCS-4LE", "IBM437");
        locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
        if (Failed(cd) || utf8 == static_cast<locale_t>(nullptr)) {
            if (!Failed(cd))
                (void)iconv_close(cd);
            if (utf8 != static_cast<locale_t>(nullptr))
                freelocale(utf8);
            return t;
        }
        std::array<std::uint32_t, 256> code{};
        for (int b = 0; b < 256; ++b) {
            char in = static_cast<char>(b);
            unsigned char out[4] = {};
            char* src = &in;
            std::size_t srcLeft = 1;
            char* dst = reinterpret_cast<char*>(out);
            std::size_t dstLeft = sizeof out;
            if (iconv(cd, &src, &srcLeft, &dst, &dstLeft) != static_cast<std::size_t>(-1) &&
                dstLeft == 0)
                code[static_cast<std::size_t>(b)] = out[0] | (out[1] << 8) | (out[2] << 16) |
                                                    (static_cast<std::uint32_t>(out[3]) << 24);
            (void)iconv(cd, nullptr, nullptr, nullptr, nullptr);
        }
        for (int b = 0x80; b < 256; ++b) {
            const std::uint32_t c = code[static_cast<std::size_t>(b)];
            const auto lower = static_cast<std::uint32_t>(towlower_l(static_cast<wint_t>(c), utf8));
            if (c == 0 || lower == c)
                continue;
            for (int o = 0x80; o < 256; ++o)
                if (code[static_cast<std::size_t>(o)] == lower) {
                    t[static_cast<std::size_t>(b)] = static_cast<unsigned char>(o);
                    break;
                }
        }
        freelocale(utf8);
        (void)iconv_close(cd);
        return t;
    }();
    return table.data();
}

bool LocaleToCp437(std::string_view in, std::string& out, std::string& bad, bool& unreadable)
{
    out.clear();
    bad.clear();
    unreadable = false;
    // ASCII is readable in every charset a locale can have, and the same
    // bytes in code page 437: no conversion to open.
    if (FindHighByte(in.data(), in.size()) == in.size()) {
        out.assign(in);
        return true;
    }
    const std::string codeset = LocaleCodeset();
    // First whether the text is in the locale's charset at all: under
    // LANG=C a typed UTF-8 letter is no character, which is not the same as
    // a character code page 437 lacks.
    if (iconv_t check = Open("UCS-4LE", codeset.c_str()); !Failed(check)) {
        std::string wide(in.size() * 4 + 8, '\0');
        char* src = const_cast<char*>(in.data());
        std::size_t srcLeft = in.size();
        char* dst = wide.data();
        std::size_t dstLeft = wide.size();
        unreadable = iconv(check, &src, &srcLeft, &dst, &dstLeft) == static_cast<std::size_t>(-1);
        (void)iconv_close(check);
        if (unreadable)
            return false;
    }
    iconv_t cd = Open("IBM437", codeset.c_str());
    if (Failed(cd)) {
        out.assign(in);
        return true;
    }
    out.resize(in.size() * 2 + 8);
    char* src = const_cast<char*>(in.data());
    std::size_t srcLeft = in.size();
    char* dst = out.data();
    std::size_t dstLeft = out.size();
    const bool ok = iconv(cd, &src, &srcLeft, &dst, &dstLeft) != static_cast<std::size_t>(-1);
    if (!ok) {
        // The character that stopped the conversion, as typed.
        std::size_t n = 1;
        const auto lead = static_cast<unsigned char>(*src);
        if (lead >= 0xC0 && lead < 0xE0)
            n = 2;
        else if (lead >= 0xE0 && lead < 0xF0)
            n = 3;
        else if (lead >= 0xF0)
            n = 4;
        bad.assign(src, std::min(n, srcLeft));
    }
    (void)iconv_close(cd);
    out.resize(static_cast<std::size_t>(dst - out.data()));
    return ok;
}

} // namespace plat
