// The console: ordered output on stdout and stderr, and the key wait.
#include <signal.h>
#include <stdio_ext.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <string>

#include "platform/console.hpp"
#include "platform/handed_writes.hpp"
#include "platform/signals.hpp"
#include "platform/text.hpp"

namespace plat {

Console::Stream& Console::Of(std::FILE* f)
{
    for (std::size_t i = 0; i < used_; ++i)
        if (streams_[i].f == f)
            return streams_[i];
    // Only the thread that runs the job writes what is shown. Without this,
    // stdio takes its lock on every call as soon as a search has worker
    // threads, which costs more than the copy of a short line.
    (void)__fsetlocking(f, FSETLOCKING_BYCALLER);
    if (used_ == kStreams) {
        spare_ = Stream{f, IsTerminal(f), 0, {}, nullptr, 0, 0, {}};
        return spare_;
    }
    streams_[used_] = Stream{f, IsTerminal(f), 0, {}, nullptr, 0, 0, {}};
    return streams_[used_++];
}

void Console::Check(Stream& s)
{
    if (s.routed != nullptr)
        return;
    if (s.err == 0 && std::ferror(s.f) != 0)
        s.err = errno != 0 ? errno : EIO;
}

void Console::TakeBack(Stream& s)
{
    if (!s.takeBack)
        return;
    const std::function<int()> takeBack = std::move(s.takeBack);
    s.takeBack = nullptr;
    const int err = takeBack();
    if (s.err == 0)
        s.err = err;
}

void Console::Switch(std::FILE* f)
{
    if (last_ != nullptr && last_ != f) {
        Stream& prev = Of(last_);
        if (prev.err == 0) {
            (void)std::fflush(last_);
            Check(prev);
        }
    }
    last_ = f;
}

void Console::EmitPaged(Stream& s, const char* p, std::size_t n)
{
    while (n > 0) {
        const auto* nl = static_cast<const char*>(std::memchr(p, '\n', n));
        const std::size_t take = nl == nullptr ? n : static_cast<std::size_t>(nl - p) + 1;
        const int rows = s.pageRows;
        s.pageRows = 0; // the piece itself goes out unpaged
        Emit(s, p, take);
        s.pageRows = rows;
        p += take;
        n -= take;
        if (nl == nullptr || ++s.pageLines < s.pageRows)
            continue;
        s.pageLines = 0;
        if (std::fflush(s.f) != 0 || !s.pageStop()) {
            s.pageRows = 0;
            s.pageStop = nullptr;
            Emit(s, p, n);
            return;
        }
    }
}

void Console::Emit(Stream& s, const char* p, std::size_t n)
{
    if (s.pageRows > 0) {
        EmitPaged(s, p, n);
        return;
    }
    if (s.routed != nullptr) {
        if (!s.routed->Append(p, n) && s.err == 0)
            s.err = errno != 0 ? errno : EIO;
        return;
    }
    if (!s.escape) {
        (void)std::fwrite(p, 1, n, s.f);
        return;
    }
    std::size_t run = 0;
    for (std::size_t i = 0; i < n; ++i) {
        i += FindUnsafeControl(p + i, n - i);
        if (i == n)
            break;
        const auto c = static_cast<unsigned char>(p[i]);
        (void)std::fwrite(p + run, 1, i - run, s.f);
        const char shown[2] = {'^', static_cast<char>(c + 0x40)};
        (void)std::fwrite(shown, 1, 2, s.f);
        run = i + 1;
    }
    (void)std::fwrite(p + run, 1, n - run, s.f);
}

void Console::Print(std::FILE* f, const char* fmt, ...)
{
    Switch(f);
    Stream& s = Of(f);
    TakeBack(s);
    if (s.err != 0)
        return;
    va_list ap;
    va_start(ap, fmt);
    if (!s.escape && s.routed == nullptr && s.pageRows == 0) {
        errno = 0;
        (void)std::vfprintf(f, fmt, ap);
    } else {
        const std::string text = FormatV(fmt, ap);
        Emit(s, text.data(), text.size());
    }
    va_end(ap);
    Check(s);
}

void Console::Write(std::FILE* f, const void* data, std::size_t n)
{
    Switch(f);
    Stream& s = Of(f);
    TakeBack(s);
    if (s.err != 0)
        return;
    errno = 0;
    Emit(s, static_cast<const char*>(data), n);
    Check(s);
}

void Console::WriteShown(std::FILE* f, const void* data, std::size_t n)
{
    Switch(f);
    Stream& s = Of(f);
    TakeBack(s);
    if (s.err != 0)
        return;
    errno = 0;
    const bool escape = s.escape;
    s.escape = false;
    Emit(s, static_cast<const char*>(data), n);
    s.escape = escape;
    Check(s);
}

int Console::Flush(std::FILE* f)
{
    Stream& s = Of(f);
    TakeBack(s);
    if (s.err == 0 && s.routed == nullptr) {
        errno = 0;
        if (std::fflush(f) != 0 && s.err == 0)
            s.err = errno != 0 ? errno : EIO;
        Check(s);
    }
    return s.err;
}

void Console::ShowControls(std::FILE* f)
{
    Of(f).escape = true;
}

void Console::Page(std::FILE* f, int rows, std::function<bool()> stop)
{
    Stream& s = Of(f);
    s.pageRows = rows > 0 ? rows : 0;
    s.pageLines = 0;
    s.pageStop = std::move(stop);
}

bool Console::Lend(std::FILE* f, std::function<int()> takeBack)
{
    if (Flush(f) != 0)
        return false;
    if (last_ == f)
        last_ = nullptr;
    Of(f).takeBack = std::move(takeBack);
    return true;
}

void Console::Route(std::FILE* f, HandedWrites* to)
{
    Of(f).routed = to;
}

void Console::FlushAll(std::FILE* extra)
{
    (void)Flush(stdout);
    (void)Flush(stderr);
    // A lent stream is not this thread's to flush; flushing before a child
    // starts only keeps the order of what the child writes to the console.
    if (extra != nullptr && !Of(extra).takeBack)
        (void)Flush(extra);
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

// One byte of standard input, waiting for it unless an interrupt comes.
bool InputByte(unsigned char& b)
{
    return WaitReadable(0) && read(0, &b, 1) == 1;
}

// Reads one key in the raw mode `raw`: its first byte, and the rest of what
// the terminal sends for that one key (an escape sequence for the cursor and
// function keys, the further bytes of a UTF-8 character), so that the next
// wait waits for the next key.
int ReadOneKey(int fd, termios raw, const termios& saved)
{
    unsigned char c = 0;
    if (!WaitReadable(fd) || !NextKeyByte(fd, c))
        return -1;
    // In raw mode the interrupt key arrives as a byte; it still means
    // "stop", not "go on".
    if ((saved.c_lflag & ISIG) != 0 && saved.c_cc[VINTR] != _POSIX_VDISABLE &&
        c == saved.c_cc[VINTR]) {
        NoteInterrupt(SIGINT);
        return -1;
    }
    const int key = c;
    int more = 0;
    if (c >= 0xC2 && c <= 0xDF)
        more = 1;
    else if (c >= 0xE0 && c <= 0xEF)
        more = 2;
    else if (c >= 0xF0 && c <= 0xF4)
        more = 3;
    if (c != 0x1b && more == 0)
        return key;
    // The rest arrives at once; a tenth of a second without a byte ends the
    // key (an ESC pressed on its own).
    raw.c_cc[VMIN] = 0;
    raw.c_cc[VTIME] = 1;
    (void)tcsetattr(fd, TCSANOW, &raw);
    unsigned char b = 0;
    if (c != 0x1b) {
        while (more-- > 0 && NextKeyByte(fd, b)) {
        }
        return key;
    }
    if (!NextKeyByte(fd, b))
        return key;
    if (b == 'O') {
        (void)NextKeyByte(fd, b);
    } else if (b == '[') {
        // Parameters up to the final byte, bounded against a flood of input.
        for (int i = 0; i < 32 && NextKeyByte(fd, b); ++i)
            if (b >= 0x40 && b <= 0x7e)
                break;
    }
    return key;
}

} // namespace

int WaitKey()
{
    unsigned char b = 0;
    if (!IsTerminal(stdin)) // end of input returns at once
        return InputByte(b) ? b : -1;
    // Nothing reads standard input ahead of the key (SetUpStreams).
    int fd = fileno(stdin);
    termios saved{};
    if (tcgetattr(fd, &saved) != 0)
        return InputByte(b) ? b : -1;
    // Raw for one key: no line editing, no echo, and ^C is a key like any
    // other, so the terminal is never left without echo by a signal.
    termios raw = saved;
    raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO | ISIG | IEXTEN));
    raw.c_iflag &= static_cast<tcflag_t>(~(IXON | ICRNL));
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    (void)tcsetattr(fd, TCSANOW, &raw);
    const int key = ReadOneKey(fd, raw, saved);
    (void)tcsetattr(fd, TCSANOW, &saved);
    return key;
}

int TerminalRows(std::FILE* f)
{
    winsize ws{};
    if (f == nullptr || ioctl(fileno(f), TIOCGWINSZ, &ws) != 0)
        return 0;
    return ws.ws_row;
}

bool ReadInputLine(std::string& line, std::size_t max)
{
    line.clear();
    unsigned char b = 0;
    while (line.size() < max && InputByte(b)) {
        line.push_back(static_cast<char>(b));
        if (b == '\n')
            return true;
    }
    return !line.empty();
}

void SetUpStreams()
{
    // The key wait and the search prompt read standard input themselves, a
    // byte at a time, so nothing is ever read ahead of them.
    (void)std::setvbuf(stdin, nullptr, _IONBF, 0);
    // Into a pipe, a file or /dev/null stdio writes 4 KiB at a time (it
    // takes no size from setvbuf without a buffer): a listing of a large
    // packet then costs a thousand writes. The streams take turns through
    // the console, which flushes one before the other writes, so the order
    // of their lines stays the same.
    constexpr std::size_t kBuffer = 1 << 16;
    static char outBuffer[kBuffer], errBuffer[kBuffer];
    if (!IsTerminal(stdout))
        (void)std::setvbuf(stdout, outBuffer, _IOFBF, kBuffer);
    if (!IsTerminal(stderr))
        (void)std::setvbuf(stderr, errBuffer, _IOFBF, kBuffer);
}

} // namespace plat
