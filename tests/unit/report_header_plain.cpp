// The Unix face's header report: plain labels, set flags by name, unset
// ones and empty lists left out, record sizes only when they are wrong.
#include <gtest/gtest.h>

#include "report/header_report.hpp"

namespace pkt {
namespace {

// Returns the whole report as one string. Line adds nothing of its own, so the line ends in the
// expected texts come from the writer.
std::string Plain(const INF_HEADER& h)
{
    struct Collect : HeaderLines {
        std::string text;
        void Line(const std::string& line) override { text += line; }
    } c;
    WritePlainHeaderLines(h, "X.TU0", c);
    return c.text;
}

// The smallest sound header: all else is zero, and the four record sizes are the right ones, so
// that no "Record size" line appears. Tests change single fields from here.
INF_HEADER Header()
{
    INF_HEADER h{};
    h.ver = 3;
    SetField(h.packet_id, "X");
    SetField(h.loginname, "JOHN DOE");
    SetField(h.sysop, "BOB");
    SetField(h.systemname, "DEMO BBS");
    h.zone.set(2);
    h.net.set(240);
    h.node.set(1);
    h.maxfreqs = 5;
    h.inf_header_len.set(kInfHeaderSize);
    h.inf_areainfo_len.set(kInfAreaSize);
    h.mix_structlen.set(kMixSize);
    h.fti_structlen.set(kFtiSize);
    return h;
}

TEST(PlainHeader, BareHeaderHasNoDosFieldNames)
{
    // Comparing the whole text also catches a line too many, such as an empty keyword list.
    EXPECT_EQ(Plain(Header()), "Archive:           X.TU0\n"
                               "Packet:            X\n"
                               "Format version:    3\n"
                               "System:            DEMO BBS\n"
                               "Sysop:             BOB\n"
                               "Address:           2:240/1.0\n"
                               "Login name:        JOHN DOE\n"
                               "Offline config:    allowed\n"
                               "File requests:     allowed, at most 5\n"
                               "Forwarding:        not allowed\n"
                               "Credits:           0\n"
                               "Debits:            0\n");
}

TEST(PlainHeader, FlagsListsAndWrongSizes)
{
    INF_HEADER h = Header();
    h.passtype = 3;
    // These bits forbid: both were clear in the bare header, which reads "allowed" twice. File
    // requests now lose their "at most 5" too, though maxfreqs is still 5.
    h.ctrl_flags.set(0x0003);
    // Three bits are set, 0x1000, 0x0010 and 0x0002, and three names are expected.
    h.netmail_flags.set(0x1012);
    h.uflags.set(0x0009);
    h.can_forward = 1;
    SetField(h.keywords[0], "CHESS");
    // Slots 1 and 2 stay empty and must leave no gap: "CHESS, GO".
    SetField(h.keywords[3], "GO");
    h.auto_macro[1] = 2;
    h.file_list_type = 2;
    h.max_packet_size.set(512);
    h.fti_structlen.set(100);
    const std::string text = Plain(h);
    // Each line is looked for on its own, so their order is not checked here.
    for (const char* line :
         {"Password:          checked by the door and the reader\n",
          "Offline config:    not allowed\n", "File requests:     not allowed\n",
          "Netmail may use:   crash, file attach, direct\n", "Forwarding:        allowed\n",
          "Door settings:     hotkeys, ANSI\n", "Keywords:          CHESS, GO\n",
          "Automatic macros:  2\n", "File list:         ANSI\n",
          "Largest packet:    512 KB uncompressed\n",
          "Record size:       .FTI record given as 100 bytes, not 186\n"})
        EXPECT_NE(text.find(line), std::string::npos) << line << "in\n" << text;
    // Only the .FTI size was made wrong, so the .MIX size, still right, must not be reported.
    EXPECT_EQ(text.find("Record size:       .MIX"), std::string::npos);
}

} // namespace
} // namespace pkt
