// The image comparison the other unit tests report through: a mismatch names
// the file, the record and the field.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "packet_images.hpp"

namespace pkt {
namespace {

using namespace testing_images;
using Bytes = std::vector<std::uint8_t>;

// The object's raw bytes go in, so R has to be trivially copyable. data() is taken after the
// resize, which may move the buffer.
template <class R> void Append(Bytes& b, const R& r)
{
    const std::size_t at = b.size();
    b.resize(at + sizeof r);
    std::memcpy(b.data() + at, &r, sizeof r);
}

// If the images compared equal, this reports a failure of its own and still returns the empty
// message, so the caller's text comparison fails as well.
std::string Message(const ::testing::AssertionResult& r)
{
    EXPECT_FALSE(r);
    return r.message();
}

TEST(PacketImages, FtiMismatchNamesRecordAndField)
{
    FTI_REC a{}, b{};
    SetField(a.subject, "=   10 Hi");
    SetField(b.subject, "Hi");
    Bytes want, got;
    for (int i = 0; i < 3; ++i)
        Append(want, a);
    got = want;
    // Record 2 is replaced whole before its length is patched; the other way round this copy would
    // wipe out the 7.
    std::memcpy(got.data() + 2 * sizeof(FTI_REC), &b, sizeof b);
    got[2 * sizeof(FTI_REC) + offsetof(FTI_REC, msglength)] = 7;
    EXPECT_TRUE(SameFti(want, want));
    EXPECT_EQ(Message(SameFti(got, want)),
              "FTI differs:\n"
              "  FTI record 2 field subject: expected \"=   10 Hi\" got \"Hi\"\n"
              "  FTI record 2 field msglength: expected 0 (0x00000000) got 7 (0x00000007)");
    // A record short: the size, the missing record, the bytes left over.
    got.resize(sizeof(FTI_REC) + 3);
    // FTI_REC is 186 bytes, so 189 bytes hold one whole record and 3 left over. Records 1 and 2
    // count as missing, and the leftover is the zero bytes that began record 1.
    EXPECT_EQ(Message(SameFti(got, want)),
              "FTI differs:\n"
              "  FTI size: expected 558 bytes got 189\n"
              "  FTI record 1: missing\n"
              "  FTI record 2: missing\n"
              "  FTI bytes after the last whole record (expected 0, got 3) differ at byte 0: "
              "expected (end) got \"\\0\\0\\0\"");
}

TEST(PacketImages, InfHeaderAreasAndRecords)
{
    INF_HEADER h{};
    SetField(h.readerfiles[3], "NEWS.TXT");
    INF_AREA_INFO area{};
    area.area_flags.set(0x3001);
    Bytes want;
    Append(want, h);
    Append(want, area);
    Bytes got = want;
    got[offsetof(INF_HEADER, readerfiles) + 3 * 13] = 0;
    // Numbers are stored low byte first, so offset 1 is the high byte: 0x3001 becomes 0x1001.
    got[sizeof h + offsetof(INF_AREA_INFO, area_flags) + 1] = 0x10;
    got[offsetof(INF_HEADER, reserved) + 5] = 0xAB;
    EXPECT_EQ(Message(SameInf(got, want)),
              "INF differs:\n"
              "  INF header field readerfiles[3]: expected \"NEWS.TXT\" got \"\" tail \"EWS.TXT\"\n"
              "  INF header field reserved: byte 5: expected 00 got AB\n"
              "  INF area 0 field area_flags: expected 12289 (0x3001) got 4097 (0x1001)");
    XTI_REC x{}, y{};
    y.marks = 0x08;
    EXPECT_TRUE(SameRecord(x, x));
    EXPECT_EQ(Message(SameRecord(y, x, "XTI record 4")),
              "XTI record 4 differs:\n  XTI record 4 field marks: expected 0 (0x00) got 8 (0x08)");
}

TEST(PacketImages, BytesShowTheFirstDifference)
{
    // The images part at byte 41, a line feed against b. The excerpt starts 16 bytes earlier, at
    // 25, which leaves 15 letters and the carriage return in front.
    const std::string want = std::string(40, 'a') + "\r\nb", got = std::string(40, 'a') + "\rb";
    EXPECT_TRUE(SameBytes("DAT", View(want), View(want)));
    EXPECT_EQ(Message(SameBytes("DAT", View(got), View(want))),
              "DAT (expected 43 bytes, got 42) differs at byte 41: expected "
              "...\"aaaaaaaaaaaaaaa\\r\\nb\" got ...\"aaaaaaaaaaaaaaa\\rb\"");
}

} // namespace
} // namespace pkt
