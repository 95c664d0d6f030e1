#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "app/packet_run.hpp"
#include "app/usage.hpp"

int main(int argc, char** argv)
{
    if (argc < 2)
        return pkt::kExitNoArguments;
    std::vector<std::string> args(argv + 1, argv + argc);
    for (const std::string& a : args) {
        if (a == "--help") {
            pkt::PrintUsage(stdout);
            return pkt::kExitOk;
        }
        if (a == "--version") {
            std::printf("pktsift %s\n", pkt::Version());
            return pkt::kExitOk;
        }
    }
    plat::SetUpStreams();
    // A file-size limit then makes a write fail, which the run reports,
    // instead of killing it half-way.
    plat::IgnoreFileSizeSignal();
    pkt::Context ctx;
    return pkt::RunProgram(ctx, args);
}
