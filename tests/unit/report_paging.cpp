// Paging of the personal listing: how many keys the scan waits for. Without
// a terminal a wait takes one byte of stdin, so the bytes taken count them.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "dos_context.hpp"
#include "report/message_scan.hpp"
#include "temp_files.hpp"

namespace pkt {
namespace {

using testing_files::FileWith;

struct Area {
    const char* name;
    int messages;
};

// Runs the scan over owner messages in the given areas; returns the number
// of keys waited for and stdout.
long KeysTaken(const std::vector<Area>& areas, bool pause, std::string* out = nullptr)
{
    DosContext ctx;
    ctx.set.PAUSE = pause ? 1 : 0;
    ctx.pk.UserName = "JOHN DOE";
    std::string fti;
    for (std::size_t k = 0; k < areas.size(); ++k) {
        ctx.areas.MSGAREA[k].total = static_cast<std::int16_t>(areas[k].messages);
        ctx.areas.MSGAREA[k].name = areas[k].name;
        for (int i = 0; i < areas[k].messages; ++i) {
            FTI_REC r{};
            SetField(r.to, "JOHN DOE");
            r.msgnum.set(static_cast<std::uint16_t>(fti.size() / sizeof r + 1));
            fti.append(reinterpret_cast<const char*>(&r), sizeof r);
        }
    }
    ctx.pk.ffti = FileWith(fti);
    ctx.pk.fdat = FileWith("");
    ctx.pk.fxti = FileWith("");

    // One file per test: ctest runs the tests of this program side by side.
    const std::string keys = testing::TempDir() + "report_paging_keys_" +
                             testing::UnitTest::GetInstance()->current_test_info()->name();
    {
        plat::FilePtr k(std::fopen(keys.c_str(), "wb"));
        std::fputs("0123456789", k.get());
    }
    EXPECT_NE(std::freopen(keys.c_str(), "rb", stdin), nullptr);
    testing::internal::CaptureStdout();
    MessageScan(ctx);
    std::fflush(stdout);
    const std::string printed = testing::internal::GetCapturedStdout();
    if (out != nullptr)
        *out = printed;
    return std::ftell(stdin);
}

TEST(Paging, WaitsWhenTheCountOfLinesReachesAMultipleOf24)
{
    struct Case {
        std::vector<Area> areas;
        bool pause;
        long keys;
    } cases[] = {
        // One header and 23 message lines make 24.
        {{{"A", 23}}, true, 1},
        {{{"A", 22}}, true, 0},
        {{{"A", 47}}, true, 2},
        // The 23rd message opens an area: its line and header carry the count
        // from 23 to 25, so the next wait is at 48.
        {{{"A", 22}, {"B", 2}}, true, 0},
        {{{"A", 22}, {"B", 25}}, true, 1},
        {{{"A", 23}}, false, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(KeysTaken(c.areas, c.pause), c.keys)
            << c.areas.size() << " areas, first " << c.areas[0].messages;
}

TEST(Paging, ListsEveryOwnerMessageUnderItsArea)
{
    std::string out;
    (void)KeysTaken({{"A", 1}, {"B", 1}}, true, &out);
    EXPECT_EQ(out, "AREA: A\n"
                   "     1*                -> JOHN DOE        :                               \n"
                   "AREA: B\n"
                   "     2*                -> JOHN DOE        :                               \n");
}

} // namespace
} // namespace pkt
