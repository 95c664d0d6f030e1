#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "app/packet_run.hpp"
#include "app/usage.hpp"
#include "platform/platform.hpp"

int main(int argc, char** argv)
{
    // Started with a standard stream closed (cron, 2>&-), the first file the
    // run opens would become it and get the run's messages written into it.
    plat::EnsureStandardStreams();
    if (argc < 2)
        return pkt::kExitNoArguments;
    std::vector<std::string> args(argv + 1, argv + argc);
    for (const std::string& a : args) {
        if (a == "--help") {
            pkt::PrintUsage(stdout);
            return pkt::kExitOk;
        }
        if (a == "--version") {
            (void)std::printf("pktsift %s\n", pkt::Version());
            return pkt::kExitOk;
        }
    }
    plat::SetUpStreams();
    plat::InstallSignalHandlers();
    pkt::Context ctx;
    return pkt::RunProgram(ctx, args);
}
