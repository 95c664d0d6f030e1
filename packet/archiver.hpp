// Starting an archiver as a child program, with the streams flushed first so
// that its own output lands after everything printed before it.
#pragma once

#include <string>
#include <vector>

#include "packet/context.hpp"
#include "platform/process.hpp"

namespace pkt {

// An archiver's work done inside this process, with the program's command
// line, words and exit status: the Unix face does its zip work so, and so
// needs no companion on a zip packet. The DOS face starts every archiver,
// as its users see them run.
class ArchiverWork {
public:
    virtual ~ArchiverWork() = default;
    // Whether this process does `program`'s work.
    virtual bool Does(const std::string& program) const = 0;
    // Does the work of `program` with `args`: its lines ("PROGRAM: text")
    // go to `said`, what it would write to standard output to `out`.
    // Returns its exit status, -1 for work an interrupt stopped before it
    // changed anything (a program would have ended by the signal).
    virtual int Run(Context& ctx, const std::string& program, const std::vector<std::string>& args,
                    std::string& said, std::string& out) = 0;
};

// Whether the run does `program`'s work itself.
bool InProcess(const Context& ctx, const std::string& program);

// An archiver run for what it writes to standard output (`out`), its exit
// status in `status`. Its own lines go to standard error as it writes them,
// or nowhere with `quiet`. False when it could not be started (`errText`
// says why).
bool RunArchiverCapture(Context& ctx, const std::string& program,
                        const std::vector<std::string>& args, std::string& out,
                        std::string& errText, int& status, bool quiet);

enum class ArchiverResult {
    kDone, // started and exited with status 0
    kFailed, // started, but exited non-zero or died
    kNotStarted // could not be started; errText holds the system's reason
};

// exitStatus, when given, receives the program's exit status (-1 when it
// died by a signal) once it has run.
ArchiverResult RunArchiver(Context& ctx, const std::string& program,
                           const std::vector<std::string>& args, std::string& errText,
                           int* exitStatus = nullptr);

// Starts an archiver without waiting for it (the streams flushed first, as
// for RunArchiver); with `holdOutput` its lines are held until
// plat::StartedProgram::WriteHeldOutput. False when it could not be started.
bool StartArchiver(Context& ctx, const std::string& program, const std::vector<std::string>& args,
                   std::string& errText, plat::StartedProgram& child, bool holdOutput = false);

// The end of an archiver started with StartArchiver, as RunArchiver reports
// it (a wait that fails counts as a failure).
ArchiverResult WaitArchiver(plat::StartedProgram& child, int* exitStatus = nullptr,
                            plat::StartedProgram* also = nullptr);

} // namespace pkt
