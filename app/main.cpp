#include <string>
#include <vector>

#include "app/packet_run.hpp"
#include "app/unix_options.hpp"
#include "platform/console.hpp"
#include "platform/libraries.hpp"
#include "platform/signals.hpp"

int main(int argc, char** argv)
{
    // Started with a standard stream closed (cron, 2>&-), the first file the
    // run opens would become it and get the run's messages written into it.
    plat::EnsureStandardStreams();
    // The run waits for its archivers: a SIGCHLD its parent ignored would
    // have them reaped unseen.
    plat::DefaultChildSignal();
    const pkt::ProgramName name = pkt::NameOfProgram(argc > 0 ? argv[0] : nullptr);
    if (argc < 2) {
        // The DOS program ends silently with 1; the Unix one says how.
        if (name == pkt::ProgramName::kDos)
            return pkt::kExitNoArguments;
        pkt::PrintUsageLine(stderr);
        return pkt::kExitParameter;
    }
    std::vector<std::string> args(argv + 1, argv + argc);
    plat::SetUpStreams();
    plat::InstallSignalHandlers();
    // Out of memory, on any thread: one line, the private work directories
    // removed, the status of a run whose result could not be written.
    plat::EndOnOutOfMemory("pktsift", pkt::kExitWrite);
    // libzip is loaded when first needed: without it the archive cannot be
    // read or written.
    plat::SetMissingLibraryStatus(pkt::kExitArchiver);
    pkt::Context ctx;
    return pkt::RunProgram(ctx, args, name);
}
