// Code pages: the packet's texts are in code page 437; a terminal of today
// reads UTF-8. Conversions go through iconv (glibc's IBM437), never a table
// of our own: what iconv makes of each of the 256 bytes is asked once and
// kept, since a byte's character does not depend on its neighbours.
#pragma once

#include <string>
#include <string_view>

namespace plat {

// True when the user's locale (LC_ALL, LC_CTYPE, LANG) uses UTF-8. The
// program itself keeps the "C" locale.
bool LocaleIsUtf8();

// The user's locale for character types ("C", "de_DE.ISO-8859-1") and its
// charset as iconv names it ("ANSI_X3.4-1968", "ISO-8859-1").
std::string LocaleName();
std::string LocaleCharset();

// CP437 text to UTF-8 (or to the charset `to`), one conversion held open
// for a run. It is opened when a byte first needs it: bytes below 0x80 are
// themselves in code page 437 and in every charset a locale can have, and a
// run that shows only those never loads the code page's module.
class Cp437ToUtf8 {
public:
    // `to` empty: the charset of the user's locale, asked when first needed
    // (UTF-8 by that name when the locale uses it).
    explicit Cp437ToUtf8(std::string to = "UTF-8");
    ~Cp437ToUtf8();
    Cp437ToUtf8(const Cp437ToUtf8&) = delete;
    Cp437ToUtf8& operator=(const Cp437ToUtf8&) = delete;
    // False when iconv has no IBM437 (then Append copies the bytes).
    bool Ready()
    {
        Open();
        return cd_ != nullptr;
    }
    // Appends the UTF-8 form of `in` to `out`. Every byte of code page 437
    // has a character, so nothing is lost; a character the charset `to`
    // does not have becomes '?'.
    void Append(std::string_view in, std::string& out);

private:
    struct Form {
        char bytes[4]; // iconv's UTF-8 for the byte, or the byte itself
        unsigned char size;
    };

    void Open();

    std::string to_;
    bool open_ = false;
    void* cd_ = nullptr;
    Form forms_[256];
    bool same_[256]; // the byte stands for itself
    bool asciiSame_ = false; // every byte below 0x80 does
};

// Text in any charset iconv knows ("IBM850", "ISO-8859-1", "UTF-8") to
// UTF-8, one conversion held open. A byte that is no character of the
// charset (or a sequence cut at the end) becomes U+FFFD, so the result is
// always valid UTF-8.
class AnyToUtf8 {
public:
    explicit AnyToUtf8(const std::string& from);
    ~AnyToUtf8();
    AnyToUtf8(const AnyToUtf8&) = delete;
    AnyToUtf8& operator=(const AnyToUtf8&) = delete;
    // False when iconv does not know the charset.
    bool Ready() const { return cd_ != nullptr; }
    void Append(std::string_view in, std::string& out);

private:
    void* cd_ = nullptr;
};

// For each byte of code page 437, the byte of its lower-case letter: the
// byte itself unless it is an upper-case letter whose lower case code page
// 437 also has (A to Z, and the pairs such as \x9a and \x81, U-umlaut and
// u-umlaut). Asked of iconv and the C library's Unicode case rules once.
const unsigned char* Cp437LowerCase();

// Text typed in the locale's charset, in CP437; false when it cannot be
// converted: with `unreadable` set when the text is not in the locale's
// charset at all (a UTF-8 word under LANG=C), else with the first character
// that has no CP437 form in `bad`.
bool LocaleToCp437(std::string_view in, std::string& out, std::string& bad, bool& unreadable);

} // namespace plat
