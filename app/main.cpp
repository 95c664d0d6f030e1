#include <string>
#include <vector>

#include "app/packet_run.hpp"
#include "platform/platform.hpp"

int main(int argc, char** argv)
{
    // Started with a standard stream closed (cron, 2>&-), the first file the
    // run opens would become it and get the run's messages written into it.
    plat::EnsureStandardStreams();
    // The run waits for its archivers: a SIGCHLD its parent ignored would
    // have them reaped unseen.
    plat::DefaultChildSignal();
    if (argc < 2)
        return pkt::kExitNoArguments;
    std::vector<std::string> args(argv + 1, argv + argc);
    plat::SetUpStreams();
    plat::InstallSignalHandlers();
    pkt::Context ctx;
    return pkt::RunProgram(ctx, args);
}
