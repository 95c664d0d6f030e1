// The console: ordered output on stdout and stderr, and the key wait.
#include <termios.h>
#include <unistd.h>

#include <cstdarg>

#include "platform/platform.hpp"

namespace plat {

void Console::Print(std::FILE* f, const char* fmt, ...)
{
    Switch(f);
    va_list ap;
    va_start(ap, fmt);
    (void)std::vfprintf(f, fmt, ap);
    va_end(ap);
}

void Console::Write(std::FILE* f, const void* data, std::size_t n)
{
    Switch(f);
    (void)std::fwrite(data, 1, n, f);
}

void Console::FlushAll(std::FILE* extra)
{
    (void)std::fflush(stdout);
    (void)std::fflush(stderr);
    if (extra != nullptr)
        (void)std::fflush(extra);
}

bool IsTerminal(std::FILE* f)
{
    return f != nullptr && isatty(fileno(f)) == 1;
}

namespace {

// One byte of a key that is already on its way: the bytes a terminal sends
// for one key come right behind each other.
bool NextKeyByte(int fd, unsigned char& b)
{
    return read(fd, &b, 1) == 1;
}

// Reads one key in the raw mode `raw`: its first byte, and the rest of what
// the terminal sends for that one key (an escape sequence for the cursor and
// function keys, the further bytes of a UTF-8 character), so that the next
// wait waits for the next key.
void ReadOneKey(int fd, termios raw)
{
    unsigned char c = 0;
    if (!NextKeyByte(fd, c))
        return;
    int more = 0;
    if (c >= 0xC2 && c <= 0xDF)
        more = 1;
    else if (c >= 0xE0 && c <= 0xEF)
        more = 2;
    else if (c >= 0xF0 && c <= 0xF4)
        more = 3;
    if (c != 0x1b && more == 0)
        return;
    // The rest arrives at once; a tenth of a second without a byte ends the
    // key (an ESC pressed on its own).
    raw.c_cc[VMIN] = 0;
    raw.c_cc[VTIME] = 1;
    (void)tcsetattr(fd, TCSANOW, &raw);
    unsigned char b = 0;
    if (c != 0x1b) {
        while (more-- > 0 && NextKeyByte(fd, b)) {
        }
        return;
    }
    if (!NextKeyByte(fd, b))
        return;
    if (b == 'O') {
        (void)NextKeyByte(fd, b);
    } else if (b == '[') {
        // Parameters up to the final byte, bounded against a flood of input.
        for (int i = 0; i < 32 && NextKeyByte(fd, b); ++i)
            if (b >= 0x40 && b <= 0x7e)
                break;
    }
}

} // namespace

void WaitKey()
{
    if (!IsTerminal(stdin)) {
        (void)std::getc(stdin); // EOF returns at once
        return;
    }
    // On a terminal stdin is unbuffered (SetUpStreams), so no earlier read
    // holds input that the key is read past.
    int fd = fileno(stdin);
    termios saved {};
    if (tcgetattr(fd, &saved) != 0) {
        (void)std::getc(stdin);
        return;
    }
    // Raw for one key: no line editing, no echo, and ^C is a key like any
    // other, so the terminal is never left without echo by a signal.
    termios raw = saved;
    raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO | ISIG | IEXTEN));
    raw.c_iflag &= static_cast<tcflag_t>(~(IXON | ICRNL));
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    (void)tcsetattr(fd, TCSANOW, &raw);
    ReadOneKey(fd, raw);
    (void)tcsetattr(fd, TCSANOW, &saved);
}

void SetUpStreams()
{
    // The key wait reads the terminal itself; stdio must not read ahead of
    // it (the search prompt reads its line through stdio).
    if (IsTerminal(stdin))
        (void)std::setvbuf(stdin, nullptr, _IONBF, 0);
    if (!IsTerminal(stderr))
        (void)std::setvbuf(stderr, nullptr, _IOFBF, 1 << 16);
}

} // namespace plat
