// Starting an archiver as a child program, with the streams flushed first so
// that its own output lands after everything printed before it.
#pragma once

#include <string>
#include <vector>

#include "packet/context.hpp"
#include "platform/process.hpp"

namespace pkt {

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
