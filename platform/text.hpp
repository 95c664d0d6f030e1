// Letter case and character classes on plain char, as the "C" locale has
// them: a to z are the only letters that fold, bytes 0x80 to 0xFF are
// ordinary text. The one place for these rules; pure functions, no system
// calls.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <cstdarg>

namespace plat {

// printf into a string of whatever length it takes.
std::string FormatV(const char* fmt, va_list ap);
std::string Format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// Upper-cases the letters a to z only; every other byte stays.
constexpr char UpperAZ(char c)
{
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}
void UpperAZ(std::string& s);
void UpperAZ(char* p, std::size_t n);

// Whether the processor and the system let AVX2 code run: what the C
// library found at the start, asked without executing CPUID again (in a
// virtual machine each one traps, and libgcc's own check took 3 % of a
// small --check).
bool HasAvx2();

// Scans for control characters, 16 bytes at a time; n when there is none.
// The first byte below 0x20 but TAB, LF and CR: what a terminal must not get.
std::size_t FindUnsafeControl(const char* p, std::size_t n);
// The first byte below 0x20 but TAB, or 0x7F: where a text's line or shown
// run ends.
std::size_t FindTextControl(const char* p, std::size_t n);
// The first byte from 0x80 on.
std::size_t FindHighByte(const char* p, std::size_t n);
// The first byte from 0x80 on, or below 0x20 but TAB, LF and CR: where a text
// stops being plain ASCII lines.
std::size_t FindHighOrUnsafeControl(const char* p, std::size_t n);

// v in decimal, right-aligned with blanks to `width`, as "%*u" prints it,
// into `out`, which must hold max(width, 10) bytes; returns the length.
std::size_t FormatUnsigned(std::uint32_t v, std::size_t width, char* out);

// Texts compared ignoring the case of a to z only; every other byte must be
// equal.
bool EqualIgnoreCase(std::string_view a, std::string_view b);

// A to Z or a to z.
constexpr bool IsLetterAZ(char c)
{
    const char u = UpperAZ(c);
    return u >= 'A' && u <= 'Z';
}

constexpr bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

// White space as isspace() has it: blank, tab, LF, VT, FF and CR.
constexpr bool IsSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Blank and tab, as isblank() has them.
constexpr bool IsBlank(char c)
{
    return c == ' ' || c == '\t';
}

// "\" and "/" both separate folders in every path the program handles.
constexpr bool IsSeparator(char c)
{
    return c == '\\' || c == '/';
}

constexpr bool EndsWithSeparator(std::string_view path)
{
    return !path.empty() && IsSeparator(path.back());
}

} // namespace plat
