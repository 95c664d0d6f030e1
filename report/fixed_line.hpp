// Lines of the DOS face's fixed formats that go out once per message (the
// listing line, a report's head, the progress bar), built in a buffer and
// handed to the console in one write: the same bytes as the printf
// directive each call names, without a stdio call per directive. The unit
// tests hold every call against snprintf with its directive.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "platform/console.hpp"

namespace pkt {

class FixedLine {
public:
    FixedLine(plat::Console& con, std::FILE* f) : con_(con), f_(f) {}
    FixedLine(const FixedLine&) = delete;
    FixedLine& operator=(const FixedLine&) = delete;
    ~FixedLine() { Flush(); }

    // "%s"
    FixedLine& Text(std::string_view s)
    {
        if (s.size() > sizeof buf_ - used_)
            return Spill(s.data(), s.size(), false);
        std::memcpy(buf_ + used_, s.data(), s.size());
        used_ += s.size();
        return *this;
    }
    // "%-*s": the text, then blanks up to `width`; a longer text is not cut.
    FixedLine& Left(std::string_view s, std::size_t width)
    {
        Text(s);
        return s.size() < width ? Blanks(width - s.size()) : *this;
    }
    // "%*u"
    FixedLine& Unsigned(std::uint32_t v, std::size_t width = 0);
    // "%d"
    FixedLine& Signed(std::int32_t v);

    // Hands what was built to the console (the destructor does it too).
    void Flush();

private:
    FixedLine& Blanks(std::size_t n)
    {
        if (n > sizeof buf_ - used_)
            return Spill(nullptr, n, true);
        std::memset(buf_ + used_, ' ', n);
        used_ += n;
        return *this;
    }
    // Text (or `n` blanks) that does not fit: written in buffer-sized parts.
    FixedLine& Spill(const char* p, std::size_t n, bool blanks);

    plat::Console& con_;
    std::FILE* f_;
    // Enough for any one line these formats make from header fields; a
    // longer one goes out in more than one write, with the same bytes.
    char buf_[512];
    std::size_t used_ = 0;
};

} // namespace pkt
