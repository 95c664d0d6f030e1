// The area merge on files: finding the area, building and extending a target
// in a merge directory of its own, the move's marks, the refusals, and the
// job's flow where no archiver runs or one cannot be started.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "dos_context.hpp"
#include "edit/area_merge.hpp"
#include "edit/area_merge_detail.hpp"
#include "packet_images.hpp"
#include "temp_files.hpp"

namespace pkt {
namespace {

using Bytes = std::vector<std::uint8_t>;
using namespace testing_images;
namespace fs = std::filesystem;

// The source side: headers, texts and status records, handed to a Context
// as temporary streams.
struct Source {
    // The three images grow in step only through Message: one header, its text and a two-byte
    // status record (flags, then marks) per message. Header alone leaves .DAT and .XTI behind.
    Bytes fti, dat, xti;

    // Takes the pointer and length as given, without checking them against .DAT, so that a test
    // can describe a text that is negative, cut short or outside the file.
    void Header(const std::string& from, std::int32_t msgptr, std::int32_t msglength)
    {
        FTI_REC h{};
        SetField(h.from, from);
        SetField(h.subject, "Subject of " + from);
        // Counted before the insert, so the first header gets number 1.
        h.msgnum.set(static_cast<std::uint16_t>(fti.size() / sizeof h + 1));
        h.flags.set(0x0102);
        h.msgptr.set(msgptr);
        h.msglength.set(msglength);
        const auto* b = reinterpret_cast<const std::uint8_t*>(&h);
        fti.insert(fti.end(), b, b + sizeof h);
    }
    void Message(const std::string& from, const std::string& text, std::uint8_t flags = 0,
                 std::uint8_t marks = 0)
    {
        // The header has to come before the text is appended, because its pointer is the size of
        // .DAT so far. With " first\r" (7 bytes) already in, the next text starts at 7.
        Header(from, static_cast<std::int32_t>(dat.size()), static_cast<std::int32_t>(text.size()));
        dat.insert(dat.end(), text.begin(), text.end());
        xti.push_back(flags);
        xti.push_back(marks);
    }
};

// Gives the caller an open stream it must close or hand to an owner, or null when no temporary
// file could be made.
std::FILE* TempWith(const Bytes& b)
{
    std::FILE* f = std::tmpfile();
    if (f != nullptr && !b.empty()) {
        EXPECT_EQ(std::fwrite(b.data(), 1, b.size(), f), b.size());
    }
    // Readers start at the first byte. The C library also requires a reposition or flush between
    // writing and reading the same stream.
    if (f != nullptr)
        std::rewind(f);
    return f;
}

Bytes Contents(std::FILE* f)
{
    return testing_files::ContentBytes(f);
}

// A missing file and an empty one both give an empty result, so a test that must tell them apart
// asks the file system instead.
Bytes FileBytes(const fs::path& p)
{
    Bytes b;
    std::FILE* f = std::fopen(p.c_str(), "rb");
    if (f == nullptr)
        return b;
    b = Contents(f);
    std::fclose(f);
    return b;
}

// Replaces whatever the file held. The fatal assertions need a void function and leave only this
// helper, so the calling test goes on after a failure.
void PutFile(const fs::path& p, const Bytes& b)
{
    std::FILE* f = std::fopen(p.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    if (!b.empty()) {
        ASSERT_EQ(std::fwrite(b.data(), 1, b.size(), f), b.size());
    }
    std::fclose(f);
}

// Copies the record out, since the byte vector promises no alignment for R. An index past the end
// fails the test but still returns a zeroed record, so the caller can go on. Index 2 of 186-byte
// headers needs 558 bytes.
template <class R> R RecordAt(const Bytes& b, std::size_t index)
{
    R r{};
    EXPECT_LE((index + 1) * sizeof r, b.size());
    if ((index + 1) * sizeof r <= b.size())
        std::memcpy(&r, b.data() + index * sizeof r, sizeof r);
    return r;
}

// Every header's text lies inside the .DAT.
void ExpectConsistent(const Bytes& fti, const Bytes& dat)
{
    for (std::size_t i = 0; i < fti.size() / sizeof(FTI_REC); ++i) {
        auto h = RecordAt<FTI_REC>(fti, i);
        EXPECT_GE(h.msgptr.get(), 0) << i;
        EXPECT_GE(h.msglength.get(), 0) << i;
        // The sum is taken in 64 bits so that a large pointer plus a large length cannot overflow.
        // An empty text may point exactly at the end of .DAT.
        EXPECT_LE(std::int64_t{h.msgptr.get()} + h.msglength.get(),
                  static_cast<std::int64_t>(dat.size()))
            << i;
    }
}

std::string TextOf(const Bytes& fti, const Bytes& dat, std::size_t i)
{
    auto h = RecordAt<FTI_REC>(fti, i);
    auto p = static_cast<std::size_t>(h.msgptr.get());
    auto n = static_cast<std::size_t>(h.msglength.get());
    // A text reaching past the end gives a marker that matches no expected text, so the comparison
    // fails instead of reading beyond the vector.
    if (p + n > dat.size())
        return "<outside>";
    return std::string(dat.begin() + static_cast<long>(p), dat.begin() + static_cast<long>(p + n));
}

// Each test gets its own directory and context, so targets, marks and exit status cannot leak
// between tests. Build tests the copy and the marks without an archiver; Job runs the whole
// request table.
class Merge : public ::testing::Test {
protected:
    fs::path dir_;
    DosContext ctx_;
    std::string err_, out_;

    void SetUp() override
    {
        char tmpl[] = "/tmp/pktsift_merge_XXXXXX";
        // mkdtemp writes the final name into the array, which therefore cannot be a string
        // literal. If it fails, the fatal assertion in SetUp keeps the test body from running.
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        // The trailing slash is part of the setting: the packer's expected command line puts "*.*"
        // directly behind it.
        ctx_.set.MergePath = dir_.string() + "/";
        // A source header with fields the target must keep.
        SetField(ctx_.pk.InfHead.loginname, "JOHN DOE");
        SetField(ctx_.pk.InfHead.password, "\x5d\x4f\x4d");
        SetField(ctx_.pk.InfHead.readerfiles[0], "BULLETIN.TXT");
        SetField(ctx_.pk.InfHead.readerfiles[3], "NEWS.TXT");
        SetField(ctx_.pk.InfHead.packet_id, "SOURCEID");
        // Index 8 lies just behind the eight bytes that the target's name replaces, so this letter
        // shows whether the copy writes too far.
        ctx_.pk.InfHead.packet_id[8] = 'Z';
        // These two lengths differ on purpose from the 1230 and 80 expected in a new target. A
        // header copied without setting them would be noticed.
        ctx_.pk.InfHead.inf_header_len.set(1300);
        ctx_.pk.InfHead.inf_areainfo_len.set(100);
        ctx_.pk.InfHead.mix_structlen.set(14);
        ctx_.pk.InfHead.subject_len = 71;
    }
    void TearDown() override
    {
        std::error_code ec;
        // Removing entries needs write permission on the directory. The error_code overloads keep
        // a failed cleanup from throwing.
        fs::permissions(dir_, fs::perms::owner_all, ec);
        fs::remove_all(dir_, ec);
    }

    // Can be called again within a test: fresh streams replace the old ones, so marks and fill-up
    // from an earlier merge are gone.
    void Load(const Source& s)
    {
        ctx_.pk.ffti.reset(TempWith(s.fti));
        ctx_.pk.fdat.reset(TempWith(s.dat));
        ctx_.pk.fxti.reset(TempWith(s.xti));
    }
    // The count is a signed 16-bit field, so a total above 32767 is passed as its negative twin:
    // -1 stands for 65535.
    void Area(int k, const std::string& number, std::int16_t total, std::int16_t pers = 0)
    {
        ctx_.areas.MSGAREA[static_cast<std::size_t>(k)].area = number;
        ctx_.areas.MSGAREA[static_cast<std::size_t>(k)].total = total;
        ctx_.areas.MSGAREA[static_cast<std::size_t>(k)].pers = pers;
    }
    fs::path Target(const char* ext) const { return dir_ / (std::string("NEWAREA") + ext); }

    // Follows the order of find, copy, then mark. The marks are set only after a complete copy and
    // only for the separator '-', and they use the number of messages actually copied, not the
    // area's count.
    merge::Outcome Build(const std::string& area, char sep = '=', std::int32_t* copied = nullptr,
                         const std::string& target = "NEWAREA")
    {
        MergeRequest req{area, target, sep};
        merge::AreaFound a;
        // Only an expectation, because a fatal assertion cannot be used in a function that returns
        // a value. Callers must name an area that is in the table.
        EXPECT_TRUE(merge::FindArea(ctx_.areas, area, a));
        std::int32_t n = 0;
        testing::internal::CaptureStderr();
        merge::Outcome o = merge::BuildTarget(ctx_, req, a, &n);
        // Console output has to be flushed before the capture ends, or text still buffered would
        // be missing from err_.
        ctx_.io.con.FlushAll();
        err_ = testing::internal::GetCapturedStderr();
        if (o == merge::Outcome::kCopied && sep == '-')
            merge::MarkMoved(ctx_, a.msgoff, n);
        if (copied != nullptr)
            *copied = n;
        return o;
    }
    // Runs every step through the request table in the context, so the caller fills set.merge.req
    // first. Both output streams are captured and kept for the checks.
    int Job()
    {
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        int r = MergeAreaFile(ctx_);
        ctx_.io.con.FlushAll();
        err_ = testing::internal::GetCapturedStderr();
        out_ = testing::internal::GetCapturedStdout();
        return r;
    }
};

// Two areas: "1" with two messages, "12" with three.
Source TwoAreas()
{
    // Area "1" owns headers 0 and 1, .XTI bytes 0 to 3 and .DAT bytes 0 to 14. Area "12" owns
    // headers 2 to 4, .XTI bytes 4 to 9 and .DAT bytes 15 to 39. The expected offsets below rest
    // on this layout.
    Source s;
    s.Message("A1", " first\r");
    s.Message("A2", " second\r", 0x08, 0);
    s.Message("B1", " alpha\r", 0x01, 0x02);
    s.Message("B2", " beta beta\r", 0x08, 0x00);
    s.Message("B3", " gamma\r", 0x00, 0x08);
    return s;
}

TEST_F(Merge, FindAreaComparesTheNumberTextExactly)
{
    Area(0, "5", 2);
    Area(1, "12", -1); // 65535 messages, counted unsigned
    Area(2, "7", 3);
    struct Case {
        const char* area;
        bool found;
        int entry;
        std::int32_t msgoff;
        std::int32_t total;
    };
    // The offset is the sum of the counts before the entry, each read as unsigned: "7" starts at 2
    // + 65535 = 65537. "1" must not match the start of "12", and neither a leading zero nor a
    // trailing blank is forgiven.
    const Case cases[] = {
        {"5", true, 0, 0, 2},     {"12", true, 1, 2, 65535}, {"7", true, 2, 65537, 3},
        {"012", false, -1, 0, 0}, {"1", false, -1, 0, 0},    {"", false, -1, 0, 0},
        {"5 ", false, -1, 0, 0},
    };
    for (const Case& c : cases) {
        merge::AreaFound a;
        EXPECT_EQ(merge::FindArea(ctx_.areas, c.area, a), c.found) << c.area;
        if (!c.found)
            continue;
        EXPECT_EQ(a.entry, c.entry) << c.area;
        EXPECT_EQ(a.msgoff, c.msgoff) << c.area;
        EXPECT_EQ(a.total, c.total) << c.area;
    }
}

TEST_F(Merge, CopyIntoNewTargetBuildsOneAreaPacket)
{
    Source s = TwoAreas();
    Load(s);
    Area(0, "1", 2);
    Area(1, "12", 3, 1);
    std::int32_t copied = 0;
    ASSERT_EQ(Build("12", '=', &copied), merge::Outcome::kCopied);
    EXPECT_EQ(copied, 3);
    EXPECT_EQ(err_, "");

    Bytes inf = FileBytes(Target(".INF"));
    Bytes mix = FileBytes(Target(".MIX"));
    Bytes fti = FileBytes(Target(".FTI"));
    Bytes dat = FileBytes(Target(".DAT"));
    Bytes xti = FileBytes(Target(".XTI"));
    // One header of 1230 bytes and one area entry of 80.
    EXPECT_EQ(inf.size(), 1310u);
    EXPECT_EQ(mix.size(), 14u);
    EXPECT_EQ(fti.size(), 558u);
    EXPECT_EQ(xti.size(), 6u);
    EXPECT_EQ(dat.size(), std::string(" alpha\r beta beta\r gamma\r").size());

    auto h = RecordAt<INF_HEADER>(inf, 0);
    INF_HEADER want = ctx_.pk.InfHead;
    // Seven letters and a NUL overwrite all of "SOURCEID" but leave index 8 as it was.
    std::memcpy(want.packet_id.data(), "NEWAREA\0", 8);
    for (auto& name : want.readerfiles)
        name[0] = 0;
    want.inf_header_len.set(1230);
    want.inf_areainfo_len.set(80);
    EXPECT_TRUE(SameRecord(h, want, "INF header"));
    EXPECT_EQ(h.packet_id[8], 'Z');
    EXPECT_EQ(h.readerfiles[0][1], 'U'); // only the first byte of each name goes
    // The area entry follows the header directly at 1230, the length the header now states, and
    // not at the source's 1300.
    INF_AREA_INFO area{};
    std::memcpy(&area, inf.data() + 1230, sizeof area);
    INF_AREA_INFO wantArea{};
    SetField(wantArea.areanum, "12");
    SetField(wantArea.title, "NEWAREA");
    wantArea.area_flags.set(0x3001);
    EXPECT_TRUE(SameRecord(area, wantArea, "INF area 0"));

    auto m = RecordAt<MIX_REC>(mix, 0);
    EXPECT_EQ(FieldView(m.areanum), "12");
    EXPECT_EQ(m.areanum[2], 0);
    EXPECT_EQ(m.totmsgs.get(), 3);
    EXPECT_EQ(m.numpers.get(), 1);
    EXPECT_EQ(m.msghptr.get(), 0);

    EXPECT_EQ(RecordAt<FTI_REC>(fti, 0).msgptr.get(), 0);
    ExpectConsistent(fti, dat);
    for (std::size_t i = 0; i < 3; ++i) {
        // The two headers of area "1" come first in the source, hence 2 + i. The pointers 15, 22
        // and 33 become 0, 7 and 18.
        auto src = RecordAt<FTI_REC>(s.fti, 2 + i);
        auto got = RecordAt<FTI_REC>(fti, i);
        EXPECT_EQ(TextOf(fti, dat, i), TextOf(s.fti, s.dat, 2 + i));
        src.msgptr = got.msgptr; // the only field that changes
        EXPECT_TRUE(SameRecord(got, src, "FTI record " + std::to_string(i)));
    }
    EXPECT_TRUE(SameXti(xti, Bytes(s.xti.begin() + 4, s.xti.end())));
    // A copy leaves the source as it was.
    EXPECT_TRUE(SameXti(Contents(ctx_.pk.fxti.get()), s.xti));
    EXPECT_TRUE(SameFti(Contents(ctx_.pk.ffti.get()), s.fti));
}

TEST_F(Merge, SecondAreaIsAppendedToTheSameTarget)
{
    Source s = TwoAreas();
    Load(s);
    Area(0, "1", 2, 1);
    Area(1, "12", 3, 2);
    ASSERT_EQ(Build("12"), merge::Outcome::kCopied);
    Bytes inf1 = FileBytes(Target(".INF"));
    Bytes dat1 = FileBytes(Target(".DAT"));
    // An .FTI record past the count is overwritten, not kept.
    {
        Bytes fti = FileBytes(Target(".FTI"));
        fti.resize(fti.size() + sizeof(FTI_REC), 0xEE);
        PutFile(Target(".FTI"), fti);
    }
    // The earlier count of 3 decides where the new headers go, not the size of the file. The two
    // new headers land at indexes 3 and 4, which leaves exactly five records.
    ASSERT_EQ(Build("1"), merge::Outcome::kCopied);

    EXPECT_TRUE(SameInf(FileBytes(Target(".INF")), inf1));
    auto m = RecordAt<MIX_REC>(FileBytes(Target(".MIX")), 0);
    EXPECT_EQ(FieldView(m.areanum), "12");
    // totmsgs grows from 3 to 5, while numpers keeps the 2 of the first merge: the 1 of the
    // appended area is not added. The area number also stays that of the first merge.
    EXPECT_EQ(m.totmsgs.get(), 5);
    EXPECT_EQ(m.numpers.get(), 2);
    Bytes fti = FileBytes(Target(".FTI"));
    Bytes dat = FileBytes(Target(".DAT"));
    EXPECT_EQ(fti.size(), 5 * sizeof(FTI_REC));
    // The appended texts start behind the 25 bytes already there, so source pointer 0 becomes 25.
    EXPECT_EQ(RecordAt<FTI_REC>(fti, 3).msgptr.get(), static_cast<std::int32_t>(dat1.size()));
    EXPECT_EQ(dat.size(), s.dat.size());
    EXPECT_EQ(TextOf(fti, dat, 3), " first\r");
    EXPECT_EQ(TextOf(fti, dat, 4), " second\r");
    EXPECT_TRUE(SameXti(FileBytes(Target(".XTI")),
                        Bytes{0x01, 0x02, 0x08, 0x00, 0x00, 0x08, 0, 0, 0x08, 0}));
    ExpectConsistent(fti, dat);
}

TEST_F(Merge, MoveMarksOnlyTheSourceRecords)
{
    Source s = TwoAreas();
    Load(s);
    Area(0, "1", 2);
    Area(1, "12", 3);
    ASSERT_EQ(Build("12", '-'), merge::Outcome::kCopied);
    Bytes want = s.xti;
    // Marks are the second byte of each record, so message 2 has its marks at 2 * 2 + 1 = 5,
    // followed by 7 and 9. The last one already carries the bit, and setting it again changes
    // nothing.
    for (std::size_t i = 5; i < want.size(); i += 2)
        want[i] |= 0x08;
    EXPECT_TRUE(SameXti(Contents(ctx_.pk.fxti.get()), want));
    EXPECT_TRUE(SameFti(Contents(ctx_.pk.ffti.get()), s.fti));
    EXPECT_TRUE(SameBytes("DAT", Contents(ctx_.pk.fdat.get()), s.dat));
    // The target keeps the status from before the move, because the source is marked only after
    // the copy. A bit the source already had, as in the last record, is copied along.
    EXPECT_TRUE(SameXti(FileBytes(Target(".XTI")), Bytes(s.xti.begin() + 4, s.xti.end())));
}

TEST_F(Merge, ShortSourceXtiIsFilledThroughTheArea)
{
    Source s = TwoAreas();
    s.xti.resize(3); // one record and one byte of the next
    Load(s);
    Area(0, "1", 2);
    Area(1, "12", 3);
    ASSERT_EQ(Build("12"), merge::Outcome::kCopied);
    // Even a plain copy extends the source here: the three bytes present stay, and zeros follow up
    // to message 5, the end of area "12", which makes 10 bytes.
    EXPECT_TRUE(SameXti(Contents(ctx_.pk.fxti.get()), Bytes{0, 0, 0x08, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_TRUE(SameXti(FileBytes(Target(".XTI")), Bytes(6, 0)));

    // A move on an empty .XTI: zeros up to the area, marks on its records.
    Source t = TwoAreas();
    // With nothing in .XTI, the fill-up ends at area "1", so 4 bytes result although the .FTI
    // holds five messages. The other target name keeps this merge apart from the one above.
    t.xti.clear();
    Load(t);
    ASSERT_EQ(Build("1", '-', nullptr, "OTHER"), merge::Outcome::kCopied);
    EXPECT_TRUE(SameXti(Contents(ctx_.pk.fxti.get()), Bytes{0, 0x08, 0, 0x08}));
}

TEST_F(Merge, EmptyAndBrokenTextsKeepTheTargetConsistent)
{
    Source s;
    s.Message("EMPTY", "");
    s.Message("NEXT", " next\r");
    s.Header("NEGATIVE", 0, -5);
    s.Header("BADPTR", -3, 4);
    s.Header("PASTEND", 2, 1000);
    s.Header("OUTSIDE", 5000, 10);
    // Header adds no status records, so .XTI is brought up to two zero bytes for each of the six
    // headers.
    s.xti.resize(s.fti.size() / sizeof(FTI_REC) * 2);
    Load(s);
    Area(0, "3", 6);
    ASSERT_EQ(Build("3"), merge::Outcome::kCopied);
    Bytes fti = FileBytes(Target(".FTI"));
    Bytes dat = FileBytes(Target(".DAT"));
    ExpectConsistent(fti, dat);
    // A negative length, a negative pointer or a start outside .DAT gives an empty text at the
    // current end of the target. PASTEND starts at 2 in a .DAT of 6 bytes, so 4 bytes remain. They
    // are written at 6, which puts the last, empty text at 10.
    const std::int32_t lengths[] = {0, 6, 0, 0, 4, 0};
    const std::int32_t ptrs[] = {0, 0, 6, 6, 6, 10};
    for (std::size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(RecordAt<FTI_REC>(fti, i).msglength.get(), lengths[i]) << i;
        EXPECT_EQ(RecordAt<FTI_REC>(fti, i).msgptr.get(), ptrs[i]) << i;
    }
    EXPECT_EQ(TextOf(fti, dat, 4), "ext\r");
    EXPECT_EQ(dat.size(), 10u);
}

TEST_F(Merge, LongTextsCrossTheCopyBlocks)
{
    Source s;
    std::string big(200000, 'x');
    // A changing pattern makes a repeated or misplaced block visible, where a run of one letter
    // would hide it.
    for (std::size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<char>('a' + i % 26);
    s.Message("BIG", big);
    for (int i = 0; i < 600; ++i) // more headers than one block
        s.Message(std::to_string(i), std::string(" text ").append(std::to_string(i)).append("\r"));
    Load(s);
    Area(0, "1", 601);
    ASSERT_EQ(Build("1"), merge::Outcome::kCopied);
    Bytes fti = FileBytes(Target(".FTI"));
    Bytes dat = FileBytes(Target(".DAT"));
    EXPECT_TRUE(SameBytes("DAT", dat, s.dat));
    EXPECT_TRUE(SameFti(fti, s.fti)); // texts land at the same offsets in a new target
}

TEST_F(Merge, SourceFtiShorterThanTheCountCopiesWhatItHolds)
{
    Source s = TwoAreas();
    // Area "12" starts at header 2, so only headers 2 and 3 are whole. The 100 bytes of the next
    // one do not count as a message.
    s.fti.resize(4 * sizeof(FTI_REC) + 100);
    Load(s);
    Area(0, "1", 2);
    Area(1, "12", 3, 3);
    std::int32_t copied = 0;
    ASSERT_EQ(Build("12", '=', &copied), merge::Outcome::kCopied);
    EXPECT_EQ(copied, 2);
    auto m = RecordAt<MIX_REC>(FileBytes(Target(".MIX")), 0);
    // The target's count follows the headers copied, not the 3 in the area table, and numpers is
    // lowered from 3 to 2 so as not to exceed it.
    EXPECT_EQ(m.totmsgs.get(), 2);
    EXPECT_EQ(m.numpers.get(), 2);
    EXPECT_EQ(FileBytes(Target(".FTI")).size(), 2 * sizeof(FTI_REC));
    EXPECT_EQ(FileBytes(Target(".XTI")).size(), 4u);
}

TEST_F(Merge, ShortTargetMixStartsFromZero)
{
    Source s = TwoAreas();
    Load(s);
    Area(0, "1", 2, 1);
    // Five bytes are less than one 14-byte record. The merge must take neither the number "99" nor
    // a count from them, and must write a full record.
    PutFile(Target(".MIX"), {'9', '9', 0, 7, 7});
    ASSERT_EQ(Build("1"), merge::Outcome::kCopied);
    Bytes mix = FileBytes(Target(".MIX"));
    ASSERT_EQ(mix.size(), 14u);
    auto m = RecordAt<MIX_REC>(mix, 0);
    EXPECT_EQ(FieldView(m.areanum), "1");
    EXPECT_EQ(m.totmsgs.get(), 2);
    EXPECT_EQ(m.numpers.get(), 1);
    EXPECT_EQ(FileBytes(Target(".FTI")).size(), 2 * sizeof(FTI_REC));
}

// Target files as an earlier merge left them, to check that a refused
// request changes none of them.
struct Existing {
    // Each file is filled with its own byte value, so a write or a mix-up between files would
    // show. The .MIX is built per case, since its content decides the refusal.
    Bytes inf = Bytes(1310, 1), fti = Bytes(2 * sizeof(FTI_REC), 2), dat = Bytes(50, 3),
          xti = Bytes(4, 4);
    Bytes mix;
};

TEST_F(Merge, RefusedTargetsStayAsTheyWere)
{
    struct Case {
        const char* what;
        std::uint16_t firstCount;
        int records;
        std::int16_t sourceCount;
        const char* err;
    };
    // In the first case the counts would fit, so the second .MIX record alone causes the refusal.
    // In the second case 65534 + 2 = 65536 is one more than a 16-bit count can hold.
    const Case cases[] = {
        {"two areas", 2, 2, 2, "Target NEWAREA: holds more than one area\n"},
        {"count past 65535", 65534, 1, 2, "Target NEWAREA: would hold more than 65535 messages\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Source s = TwoAreas();
        Load(s);
        Area(0, "1", c.sourceCount);
        Existing e;
        for (int r = 0; r < c.records; ++r) {
            MIX_REC m{};
            SetField(m.areanum, std::to_string(r + 1));
            m.totmsgs.set(r == 0 ? c.firstCount : 1);
            const auto* b = reinterpret_cast<const std::uint8_t*>(&m);
            e.mix.insert(e.mix.end(), b, b + sizeof m);
        }
        PutFile(Target(".INF"), e.inf);
        PutFile(Target(".MIX"), e.mix);
        PutFile(Target(".FTI"), e.fti);
        PutFile(Target(".DAT"), e.dat);
        PutFile(Target(".XTI"), e.xti);
        // Cleared for each case, because the exit status left by the previous refusal would
        // otherwise satisfy the check below.
        ctx_.status = kExitOk;
        EXPECT_EQ(Build("1"), merge::Outcome::kRefused);
        EXPECT_EQ(err_, c.err);
        EXPECT_EQ(ctx_.status, kExitMerge);
        EXPECT_TRUE(SameInf(FileBytes(Target(".INF")), e.inf));
        EXPECT_TRUE(SameMix(FileBytes(Target(".MIX")), e.mix));
        EXPECT_TRUE(SameFti(FileBytes(Target(".FTI")), e.fti));
        EXPECT_TRUE(SameBytes("DAT", FileBytes(Target(".DAT")), e.dat));
        EXPECT_TRUE(SameXti(FileBytes(Target(".XTI")), e.xti));
        EXPECT_TRUE(SameXti(Contents(ctx_.pk.fxti.get()), s.xti));
    }
}

TEST_F(Merge, UncreatableTargetFileWritesNothing)
{
    Source s = TwoAreas();
    Load(s);
    Area(0, "1", 2);
    // A directory in the place of the .FTI makes opening it for writing fail, even for a user whom
    // file permissions do not stop.
    fs::create_directory(Target(".FTI"));
    EXPECT_EQ(Build("1"), merge::Outcome::kErrorOpen);
    EXPECT_EQ(err_, "Error Open");
    EXPECT_EQ(ctx_.status, kExitMerge);
    // The files created before the failure are gone again.
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(dir_))
        left.push_back(entry.path().filename().string());
    // Only the directory that blocked the .FTI remains.
    EXPECT_EQ(left, std::vector<std::string>{"NEWAREA.FTI"});
    EXPECT_TRUE(SameXti(Contents(ctx_.pk.fxti.get()), s.xti));
}

TEST_F(Merge, JobReportsMissingAreasAndGoesOn)
{
    Source s = TwoAreas();
    Load(s);
    Area(0, "1", 2);
    Area(1, "12", 3);
    ctx_.set.merge.req[0] = {"7", "UNITNOAREA", '='};
    ctx_.set.merge.req[1] = {"12", "UNITNOAREA", '='};
    ctx_.set.merge.req[1].area = "012"; // as if the table held it unnormalised
    ctx_.set.merge.req[2] = {"", "UNITNOAREA", '='};
    ctx_.set.merge.req[3] = {"1", "UNITNOAREA", '='}; // after the free entry
    // A missing area sets the exit status but does not end the job, so it still returns 1. The
    // empty third entry ends the table: area "1" exists, yet the fourth request leaves no target
    // behind.
    EXPECT_EQ(Job(), 1);
    EXPECT_EQ(err_, "No area:7\nNo area:012\n");
    EXPECT_EQ(out_, "");
    EXPECT_EQ(ctx_.status, kExitMerge);
    EXPECT_TRUE(fs::is_empty(dir_));
}

TEST_F(Merge, PackerThatCannotStartEndsTheJobWithoutMarks)
{
    Source s = TwoAreas();
    Load(s);
    Area(0, "1", 2);
    // The directory in this path does not exist, so starting the program fails with ENOENT
    // whatever is installed on the machine.
    const std::string packer = (dir_ / "missing" / "PKZIP.EXE").string();
    ctx_.set.ZIPPATH = packer;
    ctx_.set.merge.req[0] = {"1", "UNITNOPACK", '-'};
    ctx_.set.merge.req[1] = {"1", "UNITNOPACK2", '='};
    // The first request builds its target and then fails at the packer, which ends the job with 0
    // before the second request is begun.
    EXPECT_EQ(Job(), 0);
    EXPECT_EQ(out_, packer + " -a UNITNOPACK.000 " + ctx_.set.MergePath + "*.*\n");
    const std::string startLine =
        std::string(std::strerror(ENOENT)) + ": " + std::strerror(ENOENT) + "\n";
    EXPECT_EQ(err_.substr(0, startLine.size()), startLine);
    EXPECT_NE(
        err_.find("pktsift: " + packer + " could not be started (looked for it at the path given)"),
        std::string::npos);
    EXPECT_EQ(ctx_.status, kExitArchiver);
    // The merge directory keeps the target, the source keeps its messages.
    EXPECT_EQ(FileBytes(dir_ / "UNITNOPACK.INF").size(), 1310u);
    EXPECT_FALSE(fs::exists(dir_ / "UNITNOPACK2.INF"));
    // The request is a move, but its marks depend on the packing. Marking earlier would delete
    // messages from the source that no archive holds.
    EXPECT_TRUE(SameXti(Contents(ctx_.pk.fxti.get()), s.xti));
}

} // namespace
} // namespace pkt
