// The header rules of the mail export against the forms real writers use:
// MSGID and REPLY kludges, date texts, addresses, encoded words.
#include <gtest/gtest.h>

#include <string>

#include "export/mail_headers.hpp"
#include "export/mail_render.hpp"

namespace pkt {
namespace {

// Reserved bytes turn into "=" and two hex digits, ':' to =3A and '/' to =2F, and a blank turns
// into '_'. A real '_' therefore has to become =5F, or two different values could give one ID.
// Outer blanks go, but two inner ones stay two underscores. A value that already holds a usable
// <id@domain> passes as it is, without its serial number.
TEST(ExportHeaders, MessageIdsByTheGatewayRule)
{
    const struct {
        const char* value;
        const char* id;
    } cases[] = {
        {"2:5020/1042 12345678", "<MSGID_2=3A5020=2F1042_12345678@fidonet.org>"},
        {"2:2452/110.99 fedcba98", "<MSGID_2=3A2452=2F110.99_fedcba98@fidonet.org>"},
        {"  1:1/23  0badcafe ", "<MSGID_1=3A1=2F23__0badcafe@fidonet.org>"},
        {"2:5020/1042@fidonet 1234abcd", "<MSGID_2=3A5020=2F1042=40fidonet_1234abcd@fidonet.org>"},
        {"21:1/100@fsxnet 0000002a", "<MSGID_21=3A1=2F100=40fsxnet_0000002a@fsxnet.ftn>"},
        {"99:1/1 00000001", "<MSGID_99=3A1=2F1_00000001@z99.ftn>"},
        {"<id.1@do.main> abcd1234", "<id.1@do.main>"},
        {"\"<ab@c.d>\" 22a75d09", "<ab@c.d>"},
        // An Internet ID no header can carry as it is: quoted by the rule.
        {"\"<junk\"\"id@illegal>\" 22a75d09",
         "<MSGID_=22=3Cjunk=22=22id=40illegal=3E=22_22a75d09@fidonet.org>"},
        {"Ein_Test=1 x", "<MSGID_Ein=5FTest=3D1_x@fidonet.org>"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(GatewayMessageId(c.value), c.id) << c.value;
}

// The weekday comes from the date, not from the text: "Sun 22 Dec 2026" gives Tue. Two-digit years
// 86 and 99 land in the 1900s, 26 in 2026, and 126 counts from 1900. With dashes or slashes the
// month comes first, with dots the day. An empty zone gives -0000, which claims nothing about the
// local time.
TEST(ExportHeaders, DatesOfRealWriters)
{
    const struct {
        const char* text;
        const char* zone;
        const char* header; // "" when the text does not read
    } cases[] = {
        {"22 Dec 26  05:28:47", "", "Tue, 22 Dec 2026 05:28:47 -0000"},
        {"22 Dec 126  05:28:47", "+0100", "Tue, 22 Dec 2026 05:28:47 +0100"}, // MBSE's years
        {"01 Jan 99  23:59", "", "Fri, 1 Jan 1999 23:59:00 -0000"}, // no seconds
        {"Wed 13 Jan 86 02:34", "-0500", "Mon, 13 Jan 1986 02:34:00 -0500"}, // SEAdog
        {"Sun 22 Dec 2026 5:28:47", "", "Tue, 22 Dec 2026 05:28:47 -0000"},
        {"12-22-26 05:28", "", "Tue, 22 Dec 2026 05:28:00 -0000"}, // QWK doors
        {"12/22/1999 05:28:01", "", "Wed, 22 Dec 1999 05:28:01 -0000"},
        {"2026-12-22 05:28:47", "", "Tue, 22 Dec 2026 05:28:47 -0000"},
        {"22.12.26 05:28", "", "Tue, 22 Dec 2026 05:28:00 -0000"},
        {"29 Feb 24  00:00:00", "", "Thu, 29 Feb 2024 00:00:00 -0000"},
        {"29 Feb 23  00:00:00", "", ""},
        {"31 Abc 26  05:28:47", "", ""},
        {"22 Dec 26  25:28:47", "", ""},
        {"garbage", "", ""},
        {"", "", ""},
    };
    for (const auto& c : cases) {
        // A text that does not read gives no date, so d must be tested before it is dereferenced;
        // the empty string then matches the rows with an empty header.
        const auto d = ReadMailDate(c.text);
        EXPECT_EQ(d ? Rfc5322Date(*d, c.zone) : std::string(), c.header) << c.text;
    }
}

TEST(ExportHeaders, TzutcForms)
{
    // Four digits without a sign count as east of UTC. Too few digits, an hour out of range or a
    // name give an empty zone, which Rfc5322Date writes as -0000.
    EXPECT_EQ(TzutcZone("0100"), "+0100");
    EXPECT_EQ(TzutcZone("-0500"), "-0500");
    EXPECT_EQ(TzutcZone(" +0930 "), "+0930");
    EXPECT_EQ(TzutcZone("100"), "");
    EXPECT_EQ(TzutcZone("2500"), "");
    EXPECT_EQ(TzutcZone("GMT"), "");
}

TEST(ExportHeaders, TheSystemDateStandsInForOneThatDoesNotRead)
{
    // 981173106 seconds are 11356 days and 14706 seconds, thus 04:05:06 in UTC; the host's local
    // zone must not shift it.
    EXPECT_EQ(Rfc5322Date(DateOfTime(981173106), "+0000"), "Sat, 3 Feb 2001 04:05:06 +0000");
    EXPECT_EQ(Rfc5322Date(DateOfTime(0), "+0000"), "Thu, 1 Jan 1970 00:00:00 +0000");
}

TEST(ExportHeaders, NamesAndAddresses)
{
    EXPECT_EQ(Mailbox("Tom Baker", "a@b"), "Tom Baker <a@b>");
    // A comma separates addresses in a header, so a name that holds one must be quoted.
    EXPECT_EQ(Mailbox("Baker, Tom", "a@b"), "\"Baker, Tom\" <a@b>");
    EXPECT_EQ(Mailbox("Say \"Hi\"", "a@b"), "\"Say \\\"Hi\\\"\" <a@b>");
    EXPECT_EQ(Mailbox("Peter Müller", "a@b"), "=?UTF-8?B?UGV0ZXIgTcO8bGxlcg==?= <a@b>");
    EXPECT_EQ(Mailbox("", "a@b"), "<a@b>");
    // The ü is two bytes in UTF-8 but gives one underscore.
    EXPECT_EQ(LocalPart("Peter Müller"), "Peter.M_ller");
    EXPECT_EQ(LocalPart(" Sue  Ellen. "), "Sue.Ellen");
    EXPECT_EQ(LocalPart(""), "unknown");
    EXPECT_EQ(TagDomain("FIDO.GER"), "fido.ger");
    EXPECT_EQ(TagDomain("R20_ANTIK!"), "r20-antik");
    // Nothing usable is left of the tag here, so a fixed word keeps the domain from being empty.
    EXPECT_EQ(TagDomain(".."), "area");
    // Caret notation flips bit 0x40: 0x1b becomes '[' and 0x7f becomes '?'.
    EXPECT_EQ(VisibleControls("a\x1b[2Jb\x7f"), "a^[[2Jb^?");
}

TEST(ExportHeaders, LongValuesAreFoldedOrEncoded)
{
    const std::string seenBy(
        "X-FTN-SEEN-BY: 240/1 5020/1042 1043 1044 1045 1046 1047 1048 1049 1050 1051 1052 1053 "
        "1054 1055");
    const std::string folded = FoldAtBlanks(seenBy);
    // The first line has 75 characters, and " 1052" would make it 80. The blank at the break stays
    // as the start of the next line, which marks it as a continuation.
    EXPECT_EQ(folded, "X-FTN-SEEN-BY: 240/1 5020/1042 1043 1044 1045 1046 1047 1048 1049 1050 "
                      "1051\n 1052 1053 1054 1055");
    std::string umlauts;
    // 40 umlauts are 80 bytes, or 108 characters in base64, too many for one encoded word of at
    // most 75.
    for (int i = 0; i < 40; ++i)
        umlauts += "ü";
    const std::string words = UnstructuredValue(umlauts);
    EXPECT_EQ(words.find("=?UTF-8?B?"), 0u);
    // Stepping by end + 2 skips the line break and its blank, so only the word itself is measured;
    // after the last word it ends the loop.
    for (std::size_t at = 0, end; at < words.size(); at = end + 2) {
        end = words.find("\n ", at);
        if (end == std::string::npos)
            end = words.size();
        EXPECT_LE(end - at, 75u);
    }
    // Plain ASCII, yet encoded, because a reader could take the "=?" in it for the start of an
    // encoded word.
    EXPECT_EQ(UnstructuredValue("plain =?x?= trap"), "=?UTF-8?B?cGxhaW4gPT94Pz0gdHJhcA==?=");
}

TEST(ExportHeaders, KludgesGiveTheIdsAndTheCharset)
{
    MailMessage m;
    SplitKludges("\x01MSGID: 2:240/1 abcdef01\r\x01REPLY: 2:240/9 0000beef\rHello\r\nSEEN-BY: "
                 "240/1\r\x01PATH: 240/1\r",
                 m);
    EXPECT_EQ(m.text, "Hello\r\n");
    ASSERT_EQ(m.kludges.size(), 4u);
    // SEEN-BY has no \x01 before it but still leaves the text and joins the kludges in their
    // order.
    EXPECT_EQ(m.kludges[2], "SEEN-BY: 240/1");
    EXPECT_EQ(MessageIdOf(m), "<MSGID_2=3A240=2F1_abcdef01@fidonet.org>");
    EXPECT_EQ(ParentIdOf(m), "<MSGID_2=3A240=2F9_0000beef@fidonet.org>");
    EXPECT_EQ(CharsetOf(m), "IBM437");

    MailMessage net;
    // The literal is split before CHRS because 'C' is a hex digit and would otherwise extend the
    // \x01 escape.
    SplitKludges("\x01RFCID: abc@news.example\n\x01References: <a@x> <b@y>\n\x01"
                 "CHRS: LATIN-1 2\n"
                 "Text",
                 net);
    EXPECT_EQ(MessageIdOf(net), "<abc@news.example>");
    // Of several references the last one is the direct parent.
    EXPECT_EQ(ParentIdOf(net), "<b@y>");
    EXPECT_EQ(CharsetOf(net), "ISO-8859-1");

    for (const auto& [chrs, name] :
         {std::pair{"IBMPC 2", "IBM437"}, std::pair{"UTF-8 4", "UTF-8"},
          std::pair{"CP866 2", "CP866"}, std::pair{"ASCII 1", "IBM437"}}) {
        MailMessage c;
        SplitKludges(std::string("\x01"
                                 "CHRS: ") +
                         chrs + "\r",
                     c);
        EXPECT_EQ(CharsetOf(c), name) << chrs;
    }
}

TEST(ExportHeaders, AMessageWithoutMsgidGetsTheSameIdEverywhere)
{
    MailMessage a;
    a.areaTag = "LOCAL";
    a.from = "Sue Ellen";
    a.to = "All";
    a.subject = "Chess";
    a.dateText = "22 Dec 26  05:28:47";
    a.text = "Anyone?\r";
    MailMessage b = a;
    // Where a message was found must not enter its ID, so copies in different packets match; a
    // single changed character of the text must change it.
    b.packetName = "OTHER.WE1";
    b.position = 7;
    EXPECT_EQ(MessageIdOf(a), MessageIdOf(b));
    EXPECT_EQ(MessageIdOf(a).rfind("<NOMSGID_", 0), 0u);
    EXPECT_NE(MessageIdOf(a).find("@local.invalid>"), std::string::npos);
    b.text = "Anyone!\r";
    EXPECT_NE(MessageIdOf(a), MessageIdOf(b));
}

} // namespace
} // namespace pkt
