#include "report/json_line.hpp"

#include <cstdint>
#include <cstring>
#include <string>

#include "platform/text.hpp"

// The string escaping's 16-byte scan; SSE2 is part of every x86-64.
#if defined(__SSE2__) && !defined(RAPIDJSON_SSE2)
#define RAPIDJSON_SSE2
#endif
#include <rapidjson/encodings.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

namespace pkt {

namespace {

using Json = nlohmann::ordered_json;
using Writer = rapidjson::Writer<rapidjson::StringBuffer>;

// A control character that both libraries write as \u00XX, where the hex
// digits differ in case (nlohmann \u001b, RapidJSON \u001B).
bool HexLetterControl(unsigned char c)
{
    return c == 0x0B || c == 0x0E || c == 0x0F || (c >= 0x1A && c < 0x20);
}

// Whether RapidJSON writes `s` as nlohmann's dump would: well-formed UTF-8 by
// RapidJSON's own decoder (no overlong forms, no surrogates) and no control
// character escaped with hex letters. Plain ASCII lines are skipped 16 bytes
// at a time.
bool WriterForm(std::string_view s)
{
    const char* const data = s.data();
    const std::size_t n = s.size();
    std::size_t i = 0;
    while ((i += plat::FindHighOrUnsafeControl(data + i, n - i)) < n) {
        const auto c = static_cast<unsigned char>(data[i]);
        if (c < 0x80) {
            if (HexLetterControl(c))
                return false;
            ++i;
            continue;
        }
        // A sequence is at most 4 bytes; decode it from a copy that ends in a
        // NUL, so that a sequence cut by the end of the string fails.
        char seq[5] = {};
        const std::size_t left = n - i;
        std::memcpy(seq, data + i, left < 4 ? left : 4);
        rapidjson::StringStream is(seq);
        unsigned codepoint = 0;
        if (!rapidjson::UTF8<>::Decode(is, &codepoint))
            return false;
        i += is.Tell();
    }
    return true;
}

void PutString(Writer& w, std::string_view s, bool key)
{
    const auto n = static_cast<rapidjson::SizeType>(s.size());
    if (WriterForm(s)) {
        if (key)
            (void)w.Key(s.data(), n);
        else
            (void)w.String(s.data(), n);
        return;
    }
    // nlohmann's own text: invalid bytes as U+FFFD, its escapes. Keys are
    // the program's own words, but the writer takes no raw key.
    const std::string text = Json(s).dump(-1, ' ', false, Json::error_handler_t::replace);
    if (key) {
        const std::string replaced = Json::parse(text).get<std::string>();
        (void)w.Key(replaced.data(), static_cast<rapidjson::SizeType>(replaced.size()));
    } else {
        (void)w.RawValue(text.data(), text.size(), rapidjson::kStringType);
    }
}

void Put(Writer& w, const Json& v)
{
    switch (v.type()) {
    case Json::value_t::object:
        (void)w.StartObject();
        for (auto it = v.begin(); it != v.end(); ++it) {
            PutString(w, it.key(), true);
            Put(w, it.value());
        }
        (void)w.EndObject();
        break;
    case Json::value_t::array:
        (void)w.StartArray();
        for (const Json& e : v)
            Put(w, e);
        (void)w.EndArray();
        break;
    case Json::value_t::string:
        PutString(w, v.get_ref<const std::string&>(), false);
        break;
    case Json::value_t::boolean:
        (void)w.Bool(v.get<bool>());
        break;
    case Json::value_t::number_integer:
        (void)w.Int64(v.get<std::int64_t>());
        break;
    case Json::value_t::number_unsigned:
        (void)w.Uint64(v.get<std::uint64_t>());
        break;
    case Json::value_t::null:
        (void)w.Null();
        break;
    default: {
        // Floating point and the rest, which no object of ours holds: in
        // nlohmann's own form.
        const std::string text = v.dump(-1, ' ', false, Json::error_handler_t::replace);
        (void)w.RawValue(text.data(), text.size(), rapidjson::kNumberType);
        break;
    }
    }
}

} // namespace

struct JsonLine::Impl {
    rapidjson::StringBuffer buf;
    Writer writer{buf};
};

JsonLine::JsonLine() : impl_(std::make_unique<Impl>()) {}

JsonLine::~JsonLine() = default;

std::string_view JsonLine::Write(const Json& value)
{
    impl_->buf.Clear();
    impl_->writer.Reset(impl_->buf);
    Put(impl_->writer, value);
    return {impl_->buf.GetString(), impl_->buf.GetSize()};
}

void JsonLine::Begin()
{
    impl_->buf.Clear();
    impl_->writer.Reset(impl_->buf);
    (void)impl_->writer.StartObject();
}

void JsonLine::Key(std::string_view key)
{
    PutString(impl_->writer, key, true);
}

void JsonLine::String(std::string_view value)
{
    PutString(impl_->writer, value, false);
}

void JsonLine::Int(std::int64_t value)
{
    (void)impl_->writer.Int64(value);
}

void JsonLine::Bool(bool value)
{
    (void)impl_->writer.Bool(value);
}

void JsonLine::Names(const char* const* names, unsigned bits, int count)
{
    (void)impl_->writer.StartArray();
    for (int i = 0; i < count; ++i)
        if (bits & (1u << i))
            PutString(impl_->writer, names[i], false);
    (void)impl_->writer.EndArray();
}

void JsonLine::Strings(const std::vector<std::string>& values)
{
    (void)impl_->writer.StartArray();
    for (const std::string& v : values)
        PutString(impl_->writer, v, false);
    (void)impl_->writer.EndArray();
}

void JsonLine::Value(const Json& value)
{
    Put(impl_->writer, value);
}

std::string_view JsonLine::End()
{
    (void)impl_->writer.EndObject();
    return {impl_->buf.GetString(), impl_->buf.GetSize()};
}

} // namespace pkt
