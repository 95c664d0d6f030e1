// The control-character scans of the text rules and the code page 437
// conversion, at every place around the scans' 16- and 32-byte steps.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/charset.hpp"
#include "platform/text.hpp"

namespace plat {
namespace {

TEST(TextScan, FindsTheFirstByteOfItsKindAnywhere)
{
    const struct {
        std::size_t (*scan)(const char*, std::size_t);
        const char* stops; // bytes that end the scan
        const char* passes; // bytes that do not
    } scans[] = {
        {FindUnsafeControl, "\x01\x1b\x1f\x0b\x0c", "\t\n\r \x7f\x80\xff"},
        {FindTextControl, "\x01\x1b\x1f\r\n\x7f", "\t \x80\xff"},
        {FindHighByte, "\x80\x81\xff", "\x01\x7f\t a"},
    };
    for (const auto& s : scans) {
        for (std::size_t len :
             {0u, 1u, 15u, 16u, 17u, 31u, 32u, 33u, 47u, 63u, 64u, 65u, 70u, 97u}) {
            // Every byte that passes, spread over the text, never stops it.
            std::string text(len, 'a');
            const std::string passes = s.passes;
            for (std::size_t i = 0; i < len; ++i)
                text[i] = (i % 3 == 0) ? passes[i % passes.size()] : 'a';
            EXPECT_EQ(s.scan(text.data(), len), len);
            for (std::size_t at = 0; at < len; ++at)
                for (const char* c = s.stops; *c != '\0'; ++c) {
                    std::string t = text;
                    t[at] = *c;
                    if (at + 1 < len)
                        t[len - 1] = *c; // a later one does not count
                    EXPECT_EQ(s.scan(t.data(), len), at) << "len " << len << " byte " << int(*c);
                }
        }
    }
}

TEST(Cp437ToUtf8, LongTextsAsEachByteAlone)
{
    Cp437ToUtf8 conv;
    std::string all;
    for (int b = 0; b < 256; ++b)
        all.push_back(static_cast<char>(b));
    std::string text;
    for (int i = 0; i < 300; ++i)
        text.push_back(i % 19 == 0 ? all[static_cast<std::size_t>(128 + i % 128)] : 'a' + i % 26);
    text += all;
    std::string whole, bytewise;
    conv.Append(text, whole);
    for (char c : text)
        conv.Append(std::string_view(&c, 1), bytewise);
    EXPECT_EQ(whole, bytewise);
    // A few that iconv gives: ASCII stays, 0x81 is u with diaeresis, 0xDB
    // a full block.
    std::string some;
    conv.Append("Az\x81\xdb", some);
    EXPECT_EQ(some, "Az\xc3\xbc\xe2\x96\x88");
}

// The conversion opens when a byte first needs it: ASCII before that is
// copied as the opened conversion copies it, and one made for the locale
// converts as the locale's charset does (UTF-8 here).
TEST(Cp437ToUtf8, OpensWhenFirstNeeded)
{
    std::string all;
    for (int b = 0; b < 256; ++b)
        all.push_back(static_cast<char>(b));
    const std::string ascii = all.substr(0, 128);
    Cp437ToUtf8 opened;
    ASSERT_TRUE(opened.Ready());
    std::string want;
    opened.Append(ascii, want);
    opened.Append(all, want);
    EXPECT_EQ(want.substr(0, 128), ascii);

    ASSERT_EQ(setenv("LC_ALL", "C.UTF-8", 1), 0);
    for (const char* to : {"UTF-8", ""}) {
        Cp437ToUtf8 lazy(to);
        std::string got;
        lazy.Append(ascii, got);
        lazy.Append(all, got);
        EXPECT_EQ(got, want) << "to '" << to << "'";
    }
    ASSERT_EQ(unsetenv("LC_ALL"), 0);
}

} // namespace
} // namespace plat
