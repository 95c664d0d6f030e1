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

// RunProgram with the child's standard input, output and error on /dev/null,
// for a helper whose own chatter must not reach the console.
bool RunProgramQuiet(const std::string& program, const std::vector<std::string>& args,
                     std::string& errText, int* status = nullptr);

// Where `program` is looked for, for a message: "on PATH (/usr/bin:/bin),
// then in /usr/libexec/pktsift and /usr/bin", or, for a name with a "/",
// "at the path given".
std::string ProgramSearchText(const std::string& program);

// The directory holding the running executable, with a trailing "/".
std::string ExecutableDir();

} // namespace plat
