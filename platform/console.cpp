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

void WaitKey()
{
    // Read through stdio, so that input already buffered for an earlier
    // prompt is taken first.
    if (!IsTerminal(stdin)) {
        (void)std::getc(stdin); // EOF returns at once
        return;
    }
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
    (void)std::getc(stdin);
    (void)tcsetattr(fd, TCSANOW, &saved);
}

void SetUpStreams()
{
    if (!IsTerminal(stderr))
        (void)std::setvbuf(stderr, nullptr, _IOFBF, 1 << 16);
}

} // namespace plat
