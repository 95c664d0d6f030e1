// How the Unix face shows a text: line ends, kludge lines, control
// characters, code page 437; the same whatever pieces the text comes in.
#include <gtest/gtest.h>

#include <cstdint>

#include "report/shown_text.hpp"

namespace pkt {
namespace {

std::string Show(std::string_view text, ShowStyle style, std::size_t piece = 0)
{
    plat::Cp437ToUtf8 conv;
    TextView v(style, conv);
    std::string out;
    if (piece == 0)
        piece = text.size() + 1;
    for (std::size_t at = 0; at < text.size(); at += piece)
        v.Feed(text.data() + at, std::min(piece, text.size() - at), out);
    v.Finish(out);
    return out;
}

TEST(TextView, LineEndsKludgesAndControls)
{
    const ShowStyle plain{false, false};
    const ShowStyle kludges{false, true};
    const struct {
        const char* text;
        ShowStyle style;
        const char* shown;
    } cases[] = {
        {" one\rtwo\r", plain, " one\ntwo\n"},
        {" one\r\ntwo\r\n", plain, " one\ntwo\n"},
        {" one\ntwo", plain, " one\ntwo\n"},
        {"a\r\rb", plain, "a\n\nb\n"},
        {"\x01MSGID: 2:240/1 1\rHello\r\x01PID: X\r", plain, "Hello\n"},
        {"\x01MSGID: 2:240/1 1\rHello\r", kludges, "@MSGID: 2:240/1 1\nHello\n"},
        {"a\x01 not at a line start\r", plain, "a^A not at a line start\n"},
        {"tab\there\x1b[2J\x07\x7f\r", plain, "tab\there^[[2J^G^?\n"},
        {"", plain, ""},
    };
    for (const auto& c : cases) {
        const std::string text = c.text;
        for (std::size_t piece : {0, 1, 2, 3, 7})
            EXPECT_EQ(Show(text, c.style, piece), c.shown) << "piece " << piece << " of " << c.text;
    }
}

// Long texts, whose runs of plain bytes are scanned many bytes at a time,
// against the same texts fed a byte at a time, which the scan can only take
// byte by byte: every control, line end, kludge start and high byte at every
// place in and around the scan's 16-byte steps.
TEST(TextView, LongTextsShowAsFedByteByByte)
{
    const char alphabet[] = {'a',    ' ',    '\r',   '\n',   '\t', '\x01',
                             '\x7f', '\x1b', '\x81', '\xff', '\0'};
    std::uint32_t seed = 7;
    auto next = [&](std::uint32_t n) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 16) % n;
    };
    for (int round = 0; round < 600; ++round) {
        std::string text(next(200), 'x');
        for (char& c : text)
            if (next(8) == 0)
                c = alphabet[next(sizeof alphabet)];
        const ShowStyle style{round % 2 == 0, round % 4 < 2};
        const std::string want = Show(text, style, 1);
        for (std::size_t piece : {0, 5, 17})
            ASSERT_EQ(Show(text, style, piece), want) << "round " << round << " piece " << piece;
    }
}

TEST(TextView, CodePage437BecomesUtf8)
{
    // "Müller", a box corner, the blank and the LF as iconv makes them.
    EXPECT_EQ(Show("M\x81ller \xc9\xcd\r", ShowStyle{true, false}),
              "M\xc3\xbcller \xe2\x95\x94\xe2\x95\x90\n");
    EXPECT_EQ(Show("M\x81ller\r", ShowStyle{false, false}), "M\x81ller\n");
}

TEST(TextView, KeepsKludgeLinesApart)
{
    plat::Cp437ToUtf8 conv;
    TextView v(ShowStyle{true, false}, conv);
    std::string out;
    const std::string text = "\x01MSGID: 1\rHi\r\x01PATH: 240/1";
    v.Feed(text.data(), text.size(), out);
    v.Finish(out);
    EXPECT_EQ(out, "Hi\n");
    EXPECT_EQ(v.Kludges(), (std::vector<std::string>{"MSGID: 1", "PATH: 240/1"}));
}

TEST(ShowField, ControlsAndLineEndsAsCaretLetters)
{
    plat::Cp437ToUtf8 conv;
    EXPECT_EQ(ShowField("J\x81rgen\r\n\x1b", ShowStyle{true, false}, conv), "J\xc3\xbcrgen^M^J^[");
}

} // namespace
} // namespace pkt
