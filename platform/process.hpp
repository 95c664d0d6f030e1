// Child programs and the program's own location.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace plat {

// Starts `program` with `args` (argv[1] on) and waits for it to end. The
// program is looked up on PATH first, then in the companion directory. Its
// exit status is stored in *status when given (-1 when it died by a signal).
// Returns false when it could not be started; errText then holds the
// system's text for the reason.
bool RunProgram(const std::string& program, const std::vector<std::string>& args,
                std::string& errText, int* status = nullptr);

// RunProgram with the child's standard output read into `out` (at most
// 64 MiB of it) and its standard input on /dev/null; its stderr stays ours.
bool RunProgramCapture(const std::string& program, const std::vector<std::string>& args,
                       std::string& out, std::string& errText, int* status = nullptr);

// RunProgramCapture with the child's standard error on /dev/null, for a
// look whose failure a later step reports in full.
bool RunProgramCaptureQuiet(const std::string& program, const std::vector<std::string>& args,
                            std::string& out, std::string& errText, int* status = nullptr);

// RunProgram with the child's standard error read into `err` (at most
// 64 MiB of it) and its standard input on /dev/null; its stdout stays ours.
// For a face that says the child's lines in its own form.
bool RunProgramCaptureError(const std::string& program, const std::vector<std::string>& args,
                            std::string& err, std::string& errText, int* status = nullptr);

// RunProgram with the child's standard input, output and error on /dev/null,
// for a helper whose own chatter must not reach the console.
bool RunProgramQuiet(const std::string& program, const std::vector<std::string>& args,
                     std::string& errText, int* status = nullptr);

// The processor time a child may use (RLIMIT_CPU), for a program that a
// crafted input can make loop for ever; `exceeded` tells afterwards whether
// it was stopped for using it up.
struct CpuLimit {
    int seconds = 0; // 0: no limit
    bool exceeded = false;
};

// RunProgramQuiet with the child started in `dir` as its current
// directory, so that relative names it makes land there; with `cpu`, the
// child may use that much processor time.
bool RunProgramQuietIn(const std::string& dir, const std::string& program,
                       const std::vector<std::string>& args, std::string& errText,
                       int* status = nullptr, CpuLimit* cpu = nullptr);

// A child program started with StartProgram and not waited for yet; one
// still running when this goes is waited for then.
class StartedProgram {
public:
    StartedProgram() = default;
    StartedProgram(StartedProgram&& o) noexcept { *this = std::move(o); }
    StartedProgram& operator=(StartedProgram&& o) noexcept;
    StartedProgram(const StartedProgram&) = delete;
    StartedProgram& operator=(const StartedProgram&) = delete;
    ~StartedProgram();

    bool Running() const { return pid_ > 0; }

    // Waits for the end as RunProgram does: an interrupt is handed on to
    // the child (and to `also`, another child still running) and the wait
    // goes on; one noted before the wait is handed on first (a child started
    // after FinishDespiteInterrupts is handed none). False when the wait
    // failed; errText then says why.
    bool Wait(std::string& errText, int* status = nullptr, StartedProgram* also = nullptr);

    // For a child started with its output held: writes what it wrote to
    // standard output and error there now, in the order it wrote it where
    // the two are one stream. Errors of these writes are the reader's
    // business, as they would have been the child's.
    void WriteHeldOutput();

private:
    friend bool StartProgram(const std::string&, const std::vector<std::string>&, std::string&,
                             StartedProgram&, bool);
    void HandOn(int sig);
    void CloseHeld();
    void Release(); // waits for a child still running, closes the memory files

    int pid_ = -1;
    int told_ = 0; // the interrupt handed on already
    bool shielded_ = false; // started with the interrupt signals ignored
    int heldOut_ = -1; // memory files; heldErr_ == heldOut_ for one stream
    int heldErr_ = -1;
};

// Without TZ in the environment, names the system's zone file in it (the
// zone that applies anyway): the C library then reads the file once, not
// again at each date conversion (the zip code converts one for every member).
void PinTimeZone();

// One more environment entry ("NAME=VALUE") for the children started from
// now on, replacing one of that name; "" drops it again. From the main
// thread only.
void SetChildEnvironment(const std::string& entry);

// The value that entry gives `name` ("" when it names another one), for the
// work a child would have done and this process does itself.
std::string ChildEnvironmentValue(std::string_view name);

// Starts `program` as RunProgram does, without waiting for it. With
// `holdOutput` its standard output and error go into memory files until
// WriteHeldOutput, for a child whose lines must come after those of
// another one still running. False when it could not be started.
bool StartProgram(const std::string& program, const std::vector<std::string>& args,
                  std::string& errText, StartedProgram& child, bool holdOutput = false);

// Whether a child's output can be held and written later without a
// difference a reader could see: standard output and error are open and
// neither is a terminal (a program may write to one as it goes), and when
// both are one file they share one open description, so that writing all
// to one of them keeps the bytes where the child would have put them.
bool OutputCanBeHeld();

// Where `program` is looked for, for a message: "on PATH (/usr/bin:/bin),
// then in /usr/libexec/pktsift and /usr/bin", or, for a name with a "/",
// "at the path given".
std::string ProgramSearchText(const std::string& program);

// The directory holding the running executable, with a trailing "/".
std::string ExecutableDir();

} // namespace plat
