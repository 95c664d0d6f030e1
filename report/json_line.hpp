#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace pkt {

// Writes JSON values as compact text, one after the other, into one buffer it
// keeps. The objects are built with nlohmann-json; the text is written by
// RapidJSON's Writer, whose string escaping copies runs of plain bytes 16 at a
// time, where nlohmann's serializer decodes every byte: on a full listing the
// texts are most of the output (the bench row "--json --list").
//
// The text is the one dump(-1) with invalid UTF-8 replaced would give, but for
// the case of the hex digits of a \u escape (RapidJSON writes \u001B): a
// string that is not valid UTF-8 (a path from the command line may be
// anything) is first given nlohmann's U+FFFD replacement.
class JsonLine {
public:
    JsonLine();
    ~JsonLine();
    JsonLine(const JsonLine&) = delete;
    JsonLine& operator=(const JsonLine&) = delete;

    // The text of `value`, valid until the next Write or Begin.
    std::string_view Write(const nlohmann::ordered_json& value);

    // An object written member by member, for the objects of which there is
    // one a message: no tree is built and torn down for each.
    void Begin();
    void Key(std::string_view key);
    void String(std::string_view value);
    void Int(std::int64_t value);
    void Bool(bool value);
    void Names(const char* const* names, unsigned bits, int count); // the set bits' names
    void Strings(const std::vector<std::string>& values);
    void Value(const nlohmann::ordered_json& value);
    std::string_view End(); // the object's text, valid until the next Write or Begin

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace pkt
