// The Unix command line: long and short options in the getopt_long way,
// strict about what it takes, over the same settings as the DOS command line.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "packet/context.hpp"

namespace pkt {

// True when the command line is a Unix one: an argument begins with "-", or
// none is a DOS option ("pktsift X.TU0" is the Unix face; the DOS face asks
// for a DOS option such as /LIST, or for the program's DOS name).
bool IsUnixCommandLine(const std::vector<std::string>& args);

// The one line that says how to call the program, and the hint to --help.
void PrintUsageLine(std::FILE* f);

enum class UnixPass {
    kRun, // the settings are filled; go on with the run
    kDone, // --help or --version was printed: exit 0
    kError, // a message and the hint to --help were printed: exit status set
};

// Reads the command line into ctx.set (and ctx.set.face). Nothing is opened,
// created or written: the archive is only looked at (it must be a readable
// zip or ARJ archive, which decides the archiver).
UnixPass UnixOptionPass(Context& ctx, const std::vector<std::string>& args);

// An archive operand as the archivers are given it: "./" in front of a name
// that begins with "-".
std::string ArchiveArgument(const std::string& operand);

// The --help text.
void PrintUnixHelp(std::FILE* f);

} // namespace pkt
