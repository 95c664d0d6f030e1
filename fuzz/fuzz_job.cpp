// One job of the program on a packet made from the fuzzer's bytes, through
// the real run: option pass, opening the files, the job, closing, the pack
// step (which cannot start) and the clean-up. Built once per job; the knob
// bytes pick the variant of the command line.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/harness.hpp"

#include <cstdio>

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
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::Split s = fuzz::SplitInput(data, size);
    fuzz::ClearScratch();
    fuzz::WritePacket(s, (s.knob[3] & 1) != 0);
    if (PKTSIFT_FUZZ_JOB == kTagline)
        fuzz::WriteFile((s.knob[0] & 1) ? "TAGS" : "TAGLINE", s.rest);
    if (PKTSIFT_FUZZ_JOB == kBulletins && !s.rest.empty())
        fuzz::WriteFile("swork/BULLETIN.TXT", s.rest);
    (void)fuzz::RunOnPacket(Arguments(s));

    // What no job may do: change .MIX or .DAT, change .INF other than by
    // removing bulletin names, or change the size of .FTI.
    const bool lower = (s.knob[3] & 1) != 0;
    for (int i = 0; i < 4; ++i) {
        if (!s.present[i])
            continue;
        std::string ext = fuzz::kExt[i];
        if (lower)
            for (char& c : ext)
                c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
        std::string now;
        if (!fuzz::ReadFile("swork/PKT" + ext, now))
            continue; // a run that stopped early may not have reached it
        const bool mayChange = (i == 0 && PKTSIFT_FUZZ_JOB == kBulletins) || i == 2;
        if (!mayChange && now != s.file[i])
            __builtin_trap();
        if (i == 2 && now.size() != s.file[i].size())
            __builtin_trap();
    }
    return 0;
}
