#include <string>
#include <vector>

#include "app/packet_run.hpp"
#include "platform/platform.hpp"

int main(int argc, char** argv)
{
    // Started with a standard stream closed (cron, 2>&-), the first file the
    // run opens would become it and get the run's messages written into it.
    plat::EnsureStandardStreams();
    if (argc < 2)
        return pkt::kExitNoArguments;
    std::vector<std::string> args(argv + 1, argv + argc);
    plat::SetUpStreams();
    plat::InstallSignalHandlers();
    // Out of memory, on any thread: one line, the private work directories
    // removed, the status of a run whose result could not be written.
    plat::EndOnOutOfMemory("pktsift", pkt::kExitWrite);
    pkt::Context ctx;
    return pkt::RunProgram(ctx, args);
}
