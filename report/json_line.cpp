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

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace pkt {

namespace {

using Json = nlohmann::ordered_json;
// The library's writer, and a string written with its runs copied whole
// (the writer's own copies a raw value byte by byte).
class Writer : public rapidjson::Writer<rapidjson::StringBuffer> {
public:
    using rapidjson::Writer<rapidjson::StringBuffer>::Writer;
    void QuotedString(std::string_view s);
};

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

// The first byte of s[i..] that a JSON string escapes (below 0x20, '"' or
// '\\'), or s.size(); 16 bytes at a time where SSE2 is there.
std::size_t FindEscaped(std::string_view s, std::size_t i)
{
    const char* const p = s.data();
    const std::size_t n = s.size();
#ifdef __SSE2__
    const __m128i below = _mm_set1_epi8(0x1F);
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i slash = _mm_set1_epi8('\\');
    for (; i + 16 <= n; i += 16) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
        const __m128i hit =
            _mm_or_si128(_mm_cmpeq_epi8(_mm_min_epu8(x, below), x),
                         _mm_or_si128(_mm_cmpeq_epi8(x, quote), _mm_cmpeq_epi8(x, slash)));
        if (const int mask = _mm_movemask_epi8(hit); mask != 0)
            return i + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
    }
    // The last bytes as the end of one more 16, the ones already seen
    // shifted out: a text line's run is rarely a multiple of 16.
    if (i < n && n >= 16) {
        const std::size_t from = n - 16;
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + from));
        const __m128i hit =
            _mm_or_si128(_mm_cmpeq_epi8(_mm_min_epu8(x, below), x),
                         _mm_or_si128(_mm_cmpeq_epi8(x, quote), _mm_cmpeq_epi8(x, slash)));
        const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(hit)) >> (i - from);
        return mask == 0 ? n : i + static_cast<std::size_t>(__builtin_ctz(mask));
    }
#endif
    for (; i < n; ++i) {
        const auto c = static_cast<unsigned char>(p[i]);
        if (c < 0x20 || c == '"' || c == '\\')
            return i;
    }
    return n;
}

// A string in writer form as the writer would write it, runs without an
// escape copied whole: a message text is mostly such runs, one escape a line.
void Writer::QuotedString(std::string_view s)
{
    Prefix(rapidjson::kStringType);
    rapidjson::StringBuffer& out = *os_;
    auto append = [&out](const char* p, std::size_t n) {
        if (n != 0)
            std::memcpy(out.Push(n), p, n);
    };
    static const char kHex[] = "0123456789ABCDEF";
    out.Put('"');
    std::size_t i = 0;
    for (;;) {
        const std::size_t e = FindEscaped(s, i);
        append(s.data() + i, e - i);
        if (e == s.size())
            break;
        const auto c = static_cast<unsigned char>(s[e]);
        out.Put('\\');
        switch (c) {
        case '"':
        case '\\':
            out.Put(static_cast<char>(c));
            break;
        case '\b':
            out.Put('b');
            break;
        case '\f':
            out.Put('f');
            break;
        case '\n':
            out.Put('n');
            break;
        case '\r':
            out.Put('r');
            break;
        case '\t':
            out.Put('t');
            break;
        default:
            append("u00", 3);
            out.Put(kHex[c >> 4]);
            out.Put(kHex[c & 0xF]);
        }
        i = e + 1;
    }
    out.Put('"');
    (void)EndValue(true);
}

void PutString(Writer& w, std::string_view s, bool key)
{
    const auto n = static_cast<rapidjson::SizeType>(s.size());
    if (WriterForm(s)) {
        if (key) {
            (void)w.Key(s.data(), n);
            return;
        }
        w.QuotedString(s);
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
