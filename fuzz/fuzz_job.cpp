// One job of the program on a packet made from the fuzzer's bytes, through
// the stages of the DOS run below the unpack: the option pass, opening the
// files, the job, closing, the tag-line file, the pack step (which cannot
// start). Built once per job; the knob bytes pick the variant of the
// command line.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "fuzz/harness.hpp"
#include "fuzz/stages.hpp"
#include "packet/context.hpp"
#include "packet/records.hpp"

#ifndef PKTSIFT_FUZZ_JOB
#error "PKTSIFT_FUZZ_JOB names the job"
#endif

namespace {

enum Job { kScan, kList, kNumber, kSame, kMerge, kTagline, kBulletins };

// Search texts worth trying: ordinary words, one letter, a blank.
const char* const kFind[] = {"HELLO", "E", " ", "TAG", "SYSOP", "\x8e"};

std::vector<std::string> Arguments(const fuzz::Split& s)
{
    const std::uint8_t v = s.knob[0];
    const std::uint8_t n = s.knob[1];
    const std::string find = std::string("/F") + kFind[n % 6];
    // /NDEL keeps the work files for the checks after the run.
    std::vector<std::string> a{"PKT.ZIP", "/NDEL"};
    switch (PKTSIFT_FUZZ_JOB) {
    case kScan:
        if (v & 1)
            a.push_back(find);
        if (v & 2)
            a.push_back("/GAMEBASE");
        if (v & 4)
            a.push_back("/S" + std::to_string(static_cast<int>(s.knob[2]) * 16 - 100));
        if (v & 8)
            a.push_back("out.lst");
        break;
    case kList:
        a.push_back("/LIST");
        if (v & 1)
            a.push_back(find);
        if (v & 2)
            a.push_back("/GAMEBASE");
        if (v & 4)
            a.push_back("out.lst");
        break;
    case kNumber:
        a.push_back((v & 1) ? "/X" : "/NUM");
        if (v & 2)
            a.push_back(find);
        if (v & 4)
            a.push_back("/LIST");
        break;
    case kSame:
        a.push_back("/SAME");
        if (v & 1)
            a.push_back("/LIST");
        break;
    case kMerge:
        // Area numbers from the knobs, so that the fuzzer can aim at the
        // areas its .MIX names; targets never exist, so nothing unpacks.
        a.push_back("/A" + std::to_string(static_cast<int>(static_cast<std::int8_t>(n))) +
                    ((v & 1) ? "-" : "=") + "T");
        if (v & 2)
            a.push_back("/A" + std::to_string(static_cast<int>(s.knob[2])) + ((v & 4) ? "-" : "=") +
                        ((v & 8) ? "T" : "U"));
        break;
    case kTagline:
        a.push_back((v & 1) ? "/TTAGS" : "/T");
        if (v & 2)
            a.push_back(find);
        if (v & 4)
            a.push_back("/LIST");
        break;
    case kBulletins:
        a.push_back("/M");
        if (v & 1)
            a.push_back("/LIST");
        break;
    }
    return a;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::EnterScratch();
    // The inputs go through the stages below the unpack; the whole program
    // must get to its job too, on a packet it can read.
    if (!fuzz::WholeDosRunReachesJob(Arguments(fuzz::Split{}))) {
        std::fprintf(stderr, "fuzz: the whole run did not get to its job on the sample packet\n");
        __builtin_trap();
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const fuzz::Split s = fuzz::SplitInput(data, size);
    const bool lower = (s.knob[3] & 1) != 0;
    std::vector<fuzz::File> files;
    fuzz::AddPacket(s, lower, files);
    if (PKTSIFT_FUZZ_JOB == kTagline)
        files.push_back({(s.knob[0] & 1) ? "TAGS" : "TAGLINE", s.rest});
    if (PKTSIFT_FUZZ_JOB == kBulletins && !s.rest.empty())
        files.push_back({"swork/BULLETIN.TXT", s.rest});
    fuzz::Prepare(files);
    const fuzz::StageResult r = fuzz::RunDos(Arguments(s));

    // Every command line here is valid: a run stopped at the option pass
    // (the work directory refused, say) would fuzz nothing.
    if (!r.passed || r.status == pkt::kExitParameter)
        __builtin_trap();
    // With the four files there the job ran, and after it the .XTI holds a
    // record for every .FTI record.
    if (s.present[0] && s.present[1] && s.present[2] && s.present[3]) {
        if (!r.found)
            __builtin_trap();
        // A missing .XTI is made with the upper-case extension.
        // (by its size: a .MIX that claims many messages makes it large).
        const long long xti = std::max(fuzz::FileSize(fuzz::PacketName(4, lower)),
                                       fuzz::FileSize(fuzz::PacketName(4, false)));
        const long long records = static_cast<long long>(s.file[2].size()) / pkt::kFtiSize;
        if (xti < records * pkt::kXtiSize)
            __builtin_trap();
    }

    // What no job may do: change .MIX or .DAT, change .INF other than by
    // removing bulletin names, or change the size of .FTI.
    for (int i = 0; i < 4; ++i) {
        if (!s.present[i])
            continue;
        std::string now;
        if (!fuzz::ReadFile(fuzz::PacketName(i, lower), now))
            continue; // a run that stopped early may not have reached it
        const bool mayChange = (i == 0 && PKTSIFT_FUZZ_JOB == kBulletins) || i == 2;
        if (!mayChange && now != s.file[i])
            __builtin_trap();
        if (i == 2 && now.size() != s.file[i].size())
            __builtin_trap();
    }
    return 0;
}
