// The console: ordered output on stdout and stderr, and the key wait.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace plat {

class HandedWrites;

// Waits for one key: on a terminal raw and without echo; otherwise one byte
// of standard input, returning at once at end of input.
// Returns the key's first byte, or -1 at end of input or on an interrupt.
int WaitKey();

// The number of rows of the terminal `f` writes to; 0 when it is none or
// does not say.
int TerminalRows(std::FILE* f);

bool IsTerminal(std::FILE* f);

// Reads a line of standard input, at most `max` bytes with its line end;
// false at end of input before any byte, or on an interrupt.
bool ReadInputLine(std::string& line, std::size_t max);

// Output through stdio with the order of the streams kept: before a stream
// is written that is not the one written last, the last one is flushed.
// Progress lines written many times a second then cost nothing while stderr
// is redirected, and a console that mixes both streams still sees them in
// the order they were written.
//
// Text bound for a terminal never carries control characters other than
// TAB, CR and LF: they are shown as ^X (as cat -v does), so that bytes from
// a packet cannot drive the terminal. Files and pipes get the bytes as they
// are.
//
// The first failed write to a stream is remembered with its errno, and
// nothing more is written to that stream: a reader that went away (EPIPE)
// ends the output quietly, any other failure is for the caller to report.
class Console {
public:
    void Print(std::FILE* f, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
    void Write(std::FILE* f, const void* data, std::size_t n);
    // Write for text that holds no control character but TAB and LF (a
    // packet's text as the Unix face shows it): nothing in it to show as
    // ^X, so it is not looked at once more.
    void WriteShown(std::FILE* f, const void* data, std::size_t n);
    // Flushes stdout, stderr and `extra` (the listing file), before a child
    // program starts or a key is awaited.
    void FlushAll(std::FILE* extra = nullptr);
    // Flushes `f`; the errno of its first failed write, 0 when none failed.
    int Flush(std::FILE* f);
    // Shows control characters in text for `f` as ^X whether or not it is a
    // terminal (a face that formats every text for reading asks for this).
    void ShowControls(std::FILE* f);
    // Pages what is written to `f` as a pager does: after every `rows`
    // lines `stop` is called with `f` flushed; when it returns false the
    // paging ends and the output goes on without stops.
    void Page(std::FILE* f, int rows, std::function<bool()> stop);

    // Hands `f` to a writer on another thread: it is flushed here, and from
    // then on FlushAll leaves it alone. The first Print, Write or Flush of
    // `f` takes it back by calling `takeBack`, which waits for the writer
    // and returns the errno of its first failed write (0 when none). False,
    // and `f` kept, when an earlier write to it failed: nothing more goes
    // to it then.
    bool Lend(std::FILE* f, std::function<int()> takeBack);
    // What is written to `f` goes to `to` instead of through stdio (for a
    // console of a thread that was lent `f`); Flush then only reports.
    void Route(std::FILE* f, HandedWrites* to);

private:
    struct Stream {
        std::FILE* f = nullptr;
        bool escape = false; // control characters shown as ^X
        int err = 0; // first failure, 0 while none
        std::function<int()> takeBack; // set while the stream is lent
        HandedWrites* routed = nullptr; // see Route
        int pageRows = 0; // lines between stops, 0 while not paged
        int pageLines = 0; // lines since the last stop
        std::function<bool()> pageStop;
    };
    void EmitPaged(Stream& s, const char* p, std::size_t n);
    Stream& Of(std::FILE* f);
    void Switch(std::FILE* f);
    void Check(Stream& s);
    void TakeBack(Stream& s);
    void Emit(Stream& s, const char* p, std::size_t n);

    static constexpr std::size_t kStreams = 6;
    Stream streams_[kStreams];
    std::size_t used_ = 0;
    Stream spare_; // for streams beyond the table: written, not tracked
    std::FILE* last_ = nullptr;
};

// Buffers stderr fully when it is not a terminal; leaves stdin unbuffered,
// for the key wait.
void SetUpStreams();

} // namespace plat
