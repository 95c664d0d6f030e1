// The .XTI records of a packet larger than the scan's block of status
// records: every record read and written back once, in place, a short file
// filled up with zero records.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "dos_context.hpp"
#include "report/message_scan.hpp"
#include "temp_files.hpp"

namespace pkt {
namespace {

using testing_files::FileWith;

TEST(StatusRecords, KeptAcrossBlocksAndFilledUpPastTheEnd)
{
    constexpr int kMessages = 20000; // more than two blocks of records
    constexpr int kStored = 10001; // the .XTI holds this many, then ends
    DosContext ctx;
    ctx.pk.UserName = "JOHN DOE";
    ctx.areas.MSGAREA[0].total = 20000;
    ctx.areas.MSGAREA[0].name.assign(1, 'A');
    std::string fti, xti(2 * kStored, '\0');
    for (int i = 0; i < kMessages; ++i) {
        FTI_REC r{};
        SetField(r.to, i % 3 == 0 ? "JOHN DOE" : "ALL");
        fti.append(reinterpret_cast<const char*>(&r), sizeof r);
        if (i < kStored) {
            xti[2 * i] = 0x0F;
            xti[2 * i + 1] = static_cast<char>(i & 0xFF);
        }
    }
    ctx.pk.ffti = FileWith(fti);
    ctx.pk.fdat = FileWith("");
    ctx.pk.fxti = FileWith(xti);

    testing::internal::CaptureStdout();
    MessageScan(ctx);
    std::fflush(stdout);
    (void)testing::internal::GetCapturedStdout();

    std::FILE* f = ctx.pk.fxti.get();
    ASSERT_EQ(std::fseek(f, 0, SEEK_END), 0);
    ASSERT_EQ(std::ftell(f), 2L * kMessages);
    std::rewind(f);
    int wrong = 0;
    for (int i = 0; i < kMessages; ++i) {
        XTI_REC x{};
        ASSERT_TRUE(ReadRecord(f, x));
        const int flags = (i < kStored ? 0x07 : 0) | (i % 3 == 0 ? 0x08 : 0);
        const int marks = i < kStored ? (i & 0xFF) : 0;
        if (x.flags != flags || x.marks != marks)
            ADD_FAILURE() << "record " << i << ": " << int{x.flags} << " " << int{x.marks}
                          << (++wrong > 5 ? " (more left out)" : "");
        if (wrong > 5)
            break;
    }
    EXPECT_EQ(ctx.pk.record_num, kMessages);
}

} // namespace
} // namespace pkt
