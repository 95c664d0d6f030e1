// JSON Lines are written by RapidJSON's Writer, in the bytes nlohmann's
// dump(-1) with invalid UTF-8 replaced gives: scripts that compared the output
// of earlier versions keep seeing the same lines. Strings at the edges of
// what each library escapes or refuses, as values and inside objects.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "report/json_line.hpp"

namespace pkt {
namespace {

using Json = nlohmann::ordered_json;

std::string Dumped(const Json& v)
{
    return v.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string Long()
{
    std::string s(70000, 'x');
    s.push_back('\n');
    s.append(33, '\x1b');
    return s;
}

// The entry with a NUL gives its length, 12, because a string made from the bare literal would end
// at the NUL.
const std::vector<std::string> kStrings = {
    "",
    "plain text of more than sixteen bytes, to reach the wide scan",
    std::string("NUL \0 inside", 12),
    "line\nend\r\ttab\bback\fform",
    "\x01\x07\x0b\x0e\x0f\x10\x19\x1a\x1b[0m\x1f escapes with hex letters",
    "ANSI \x1b[1;33myellow\x1b[0m in a long text, as BBS messages hold them",
    "quote \" backslash \\ slash / DEL \x7f",
    "CP437 as UTF-8: M\xc3\xbcller \xe2\x95\x94\xe2\x95\x90\xe2\x95\x97 \xe2\x96\x91",
    "four bytes \xf0\x9f\x98\x80 and more text after it to be wide",
    "invalid \xff byte",
    "cut sequence at the end \xe2\x95",
    "overlong \xc0\xaf slash",
    "surrogate \xed\xa0\x80 half",
    "lone continuation \x80\x80 bytes",
    Long(),
};

TEST(JsonLine, StringsAsNlohmannDumpsThem)
{
    // One writer serves all the strings, so anything left over from one line would spoil the next
    // comparison.
    JsonLine line;
    for (const std::string& s : kStrings) {
        const Json v(s);
        EXPECT_EQ(std::string(line.Write(v)), Dumped(v)) << s.substr(0, 60);
    }
}

TEST(JsonLine, ObjectsAsNlohmannDumpsThem)
{
    JsonLine line;
    const Json o = {
        {"type", "packet"},
        {"version", 1},
        {"negative", -32768},
        {"big", 4294967295u},
        {"yes", true},
        {"no", false},
        {"nothing", nullptr},
        {"list", Json::array({"a", "\x1b", 3, Json::object()})},
        {"empty", Json::array()},
        {"nested", {{"k", "v\xff"}, {"n", 0}}},
    };
    EXPECT_EQ(std::string(line.Write(o)), Dumped(o));
}

TEST(JsonLine, MembersWrittenOneByOne)
{
    JsonLine line;
    // Built beside the line, member by member. ordered_json keeps the order of insertion, so both
    // sides must add their members in the same order.
    Json want = Json::object();
    line.Begin();
    for (std::size_t i = 0; i < kStrings.size(); ++i) {
        std::string key = std::to_string(i);
        key.insert(key.begin(), 'k');
        line.Key(key);
        line.String(kStrings[i]);
        want[key] = kStrings[i];
    }
    line.Key("n");
    line.Int(-7);
    want["n"] = -7;
    line.Key("b");
    line.Bool(true);
    want["b"] = true;
    static const char* const kNames[] = {"read", "replied", "personal", "tagged"};
    line.Key("flags");
    // 0x0A is binary 1010: bits 1 and 3 pick "replied" and "tagged" out of the four names.
    line.Names(kNames, 0x0Au, 4);
    want["flags"] = {"replied", "tagged"};
    line.Key("kludges");
    line.Strings({"MSGID: 1:2/3 4", "PID: \x1b"});
    want["kludges"] = {"MSGID: 1:2/3 4", "PID: \x1b"};
    line.Key("value");
    // A list holding one pair that starts with a string becomes an object, while {1, 2} becomes an
    // array: {"x":[1,2]}.
    line.Value(Json{{"x", {1, 2}}});
    want["value"] = {{"x", {1, 2}}};
    EXPECT_EQ(std::string(line.End()), Dumped(want));
    // The next line starts afresh.
    EXPECT_EQ(std::string(line.Write(Json("again"))), "\"again\"");
}

} // namespace
} // namespace pkt
