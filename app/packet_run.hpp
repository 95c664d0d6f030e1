// One packet through the fixed sequence: unpack, find and open the packet
// files, one job, close, repack, restore the archive's date and time, clean up.
#pragma once

#include <string>
#include <vector>

#include "packet/context.hpp"

namespace pkt {

// The name the program was started under: "PKTSIFT", its DOS name, makes
// every command line a DOS one.
enum class ProgramName {
    kUnix,
    kDos,
};

// The program name as argv[0] gives it: the DOS name is "PKTSIFT" exactly.
ProgramName NameOfProgram(const char* argv0);

// The whole program after the argument check: option pass, packet run and
// final clean-up. Returns the exit status.
int RunProgram(Context& ctx, const std::vector<std::string>& args,
               ProgramName name = ProgramName::kUnix);

} // namespace pkt
