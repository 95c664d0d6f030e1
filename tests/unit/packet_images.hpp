// Comparing packet file images (.INF, .MIX, .FTI, .XTI), single records and
// plain bytes so that a mismatch says where it is: "FTI record 3 field
// subject: expected "=   10 Hi" got "Hi"", not two dumps of byte vectors.
//
//   EXPECT_TRUE(SameFti(got, want));
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <type_traits>
#include <vector>

#include "packet/records.hpp"

namespace pkt::testing_images {

using Span = std::span<const std::uint8_t>;

// A view owns nothing: the vector must outlive it and must not be resized while the view is in
// use.
inline Span View(const std::vector<std::uint8_t>& b)
{
    return {b.data(), b.size()};
}
inline Span View(const std::string& s)
{
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}
// The view covers the full width N, not just the text up to the NUL, so stale bytes behind the
// text take part in a comparison.
template <std::size_t N> Span View(const Text<N>& t)
{
    return {t.data(), N};
}

// The kind decides how a mismatch is printed, not whether there is one: CompareFields compares raw
// bytes for each kind.
enum class Kind { kText, kUnsigned, kSigned, kBytes };

// One field, or `count` equal fields one after another (readerfiles[5]).
struct Field {
    const char* name;
    // width is the size of one element, so element k starts at offset + k * width.
    std::size_t offset, width, count;
    Kind kind;
};

// The member's own name is turned into the string shown in messages, so renaming a member also
// changes the texts the tests expect.
#define PKT_FIELD(R, f, kind)                                                                      \
    Field                                                                                          \
    {                                                                                              \
#f, offsetof(R, f), sizeof(R::f), 1, Kind::kind                                            \
    }
// The count comes from std::extent_v, which is 0 for anything but a built-in array. A member of
// class type such as std::array would get no elements here and would be skipped without a word.
#define PKT_FIELDS(R, f, kind)                                                                     \
    Field                                                                                          \
    {                                                                                              \
#f, offsetof(R, f), sizeof(R::f[0]), std::extent_v < decltype(R::f)>, Kind::kind           \
    }

// The pointer serves as a tag to pick the overload for a record type; callers pass a null pointer
// and it is not read.
inline const std::vector<Field>& FieldsOf(const INF_HEADER*)
{
    using R = INF_HEADER;
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid. A member left out of this list is not compared, so a new one needs an entry here;
    // mismatches are reported in list order.
    static const std::vector<Field> f = {
        PKT_FIELD(R, ver, kUnsigned),
        PKT_FIELDS(R, readerfiles, kText),
        PKT_FIELD(R, regnum, kText),
        PKT_FIELD(R, mashtype, kUnsigned),
        PKT_FIELD(R, loginname, kText),
        PKT_FIELD(R, aliasname, kText),
        PKT_FIELD(R, password, kText),
        PKT_FIELD(R, passtype, kUnsigned),
        PKT_FIELD(R, zone, kUnsigned),
        PKT_FIELD(R, net, kUnsigned),
        PKT_FIELD(R, node, kUnsigned),
        PKT_FIELD(R, point, kUnsigned),
        PKT_FIELD(R, sysop, kText),
        PKT_FIELD(R, ctrl_flags, kUnsigned),
        PKT_FIELD(R, systemname, kText),
        PKT_FIELD(R, maxfreqs, kUnsigned),
        PKT_FIELD(R, is_QWK, kUnsigned),
        PKT_FIELD(R, obsolete2, kBytes),
        PKT_FIELD(R, uflags, kUnsigned),
        PKT_FIELDS(R, keywords, kText),
        PKT_FIELDS(R, filters, kText),
        PKT_FIELDS(R, macros, kText),
        PKT_FIELD(R, netmail_flags, kUnsigned),
        PKT_FIELD(R, credits, kUnsigned),
        PKT_FIELD(R, debits, kUnsigned),
        PKT_FIELD(R, can_forward, kUnsigned),
        PKT_FIELD(R, inf_header_len, kUnsigned),
        PKT_FIELD(R, inf_areainfo_len, kUnsigned),
        PKT_FIELD(R, mix_structlen, kUnsigned),
        PKT_FIELD(R, fti_structlen, kUnsigned),
        PKT_FIELD(R, uses_upl_file, kUnsigned),
        PKT_FIELD(R, from_to_len, kUnsigned),
        PKT_FIELD(R, subject_len, kUnsigned),
        PKT_FIELD(R, packet_id, kText),
        PKT_FIELD(R, file_list_type, kUnsigned),
        PKT_FIELD(R, auto_macro, kBytes),
        PKT_FIELD(R, max_packet_size, kSigned),
        PKT_FIELD(R, reserved, kBytes),
    };
    return f;
}

inline const std::vector<Field>& FieldsOf(const INF_AREA_INFO*)
{
    using R = INF_AREA_INFO;
    static const std::vector<Field> f = {
        PKT_FIELD(R, areanum, kText),
        PKT_FIELD(R, echotag, kText),
        PKT_FIELD(R, title, kText),
        PKT_FIELD(R, area_flags, kUnsigned),
        PKT_FIELD(R, network_type, kUnsigned),
    };
    return f;
}

inline const std::vector<Field>& FieldsOf(const MIX_REC*)
{
    using R = MIX_REC;
    static const std::vector<Field> f = {
        PKT_FIELD(R, areanum, kText),
        PKT_FIELD(R, totmsgs, kUnsigned),
        PKT_FIELD(R, numpers, kUnsigned),
        PKT_FIELD(R, msghptr, kSigned),
    };
    // A signed kind, as for msghptr above, makes a stored FF FF FF FF print as -1 (0xFFFFFFFF)
    // instead of 4294967295.
    return f;
}

inline const std::vector<Field>& FieldsOf(const FTI_REC*)
{
    using R = FTI_REC;
    static const std::vector<Field> f = {
        PKT_FIELD(R, from, kText),          PKT_FIELD(R, to, kText),
        PKT_FIELD(R, subject, kText),       PKT_FIELD(R, date, kText),
        PKT_FIELD(R, msgnum, kUnsigned),    PKT_FIELD(R, replyto, kUnsigned),
        PKT_FIELD(R, replyat, kUnsigned),   PKT_FIELD(R, msgptr, kSigned),
        PKT_FIELD(R, msglength, kSigned),   PKT_FIELD(R, flags, kUnsigned),
        PKT_FIELD(R, orig_zone, kUnsigned), PKT_FIELD(R, orig_net, kUnsigned),
        PKT_FIELD(R, orig_node, kUnsigned),
    };
    return f;
}

inline const std::vector<Field>& FieldsOf(const XTI_REC*)
{
    using R = XTI_REC;
    static const std::vector<Field> f = {
        PKT_FIELD(R, flags, kUnsigned),
        PKT_FIELD(R, marks, kUnsigned),
    };
    return f;
}

#undef PKT_FIELD
#undef PKT_FIELDS

namespace detail {

// Quotes and backslashes are escaped too, so the quotes that callers put around the result cannot
// be confused with the data.
inline std::string Escape(Span b)
{
    std::string s;
    for (std::uint8_t c : b) {
        char buf[8];
        switch (c) {
        case '\r':
            s += "\\r";
            break;
        case '\n':
            s += "\\n";
            break;
        case '\t':
            s += "\\t";
            break;
        case '\0':
            s += "\\0";
            break;
        case '"':
            s += "\\\"";
            break;
        case '\\':
            s += "\\\\";
            break;
        default:
            if (c >= 0x20 && c < 0x7F) {
                s += static_cast<char>(c);
            } else {
                // The byte is promoted to a non-negative int, so 0xAB gives \xAB with no sign
                // extension, and the result fits the buffer with room to spare.
                std::snprintf(buf, sizeof buf, "\\x%02X", c);
                s += buf;
            }
        }
    }
    return s;
}

inline std::string Hex(Span b)
{
    std::string s;
    for (std::uint8_t c : b) {
        // Just large enough for a blank, two digits and the closing NUL.
        char buf[4];
        std::snprintf(buf, sizeof buf, "%s%02X", s.empty() ? "" : " ", c);
        s += buf;
    }
    return s;
}

// A text field as the eye wants it: up to the NUL, then any non-zero bytes
// behind it (stale bytes matter in a packet).
inline std::string ShowText(Span b)
{
    std::size_t nul = 0;
    while (nul < b.size() && b[nul] != 0)
        ++nul;
    std::string s = std::string("\"") + Escape(b.first(nul)) + "\"";
    // Without a NUL the text fills the field, so there can be no tail: 13 letters in a 13-byte
    // field end here.
    if (nul == b.size())
        return s + " (no NUL)";
    // Zeros at the end are trimmed, but zeros between stale bytes stay in the tail. For NEWS.TXT
    // with its first byte cleared, nul is 0 and end is 8, so the tail is the 7 bytes EWS.TXT.
    std::size_t end = b.size();
    while (end > nul + 1 && b[end - 1] == 0)
        --end;
    if (end > nul + 1)
        s += std::string(" tail \"") + Escape(b.subspan(nul + 1, end - nul - 1)) + "\"";
    return s;
}

// Takes fields of one to four bytes: v has 32 bits, so a wider field would shift out of range, and
// an empty one would break the sign test.
inline std::string ShowNumber(Span b, bool sign)
{
    std::uint32_t v = 0;
    // Assembled low byte first, as the file stores it, so the result does not depend on the byte
    // order of the host.
    for (std::size_t i = 0; i < b.size(); ++i)
        v |= std::uint32_t{b[i]} << (8 * i);
    long long n = v;
    // Narrow fields need their sign extended by hand: FE FF gives v = 65534, its top bit is set,
    // and 65534 - 65536 is -2. Four bytes go through the int32_t cast below.
    if (sign && b.size() < 4 && (v >> (8 * b.size() - 1)) != 0)
        n -= 1LL << (8 * b.size());
    else if (sign && b.size() == 4)
        n = static_cast<std::int32_t>(v);
    char buf[48];
    // The hex part shows the stored bits with two digits per byte, so that -2 in two bytes reads
    // -2 (0xFFFE).
    std::snprintf(buf, sizeof buf, "%lld (0x%0*X)", n, static_cast<int>(2 * b.size()), v);
    return buf;
}

// If one side is a prefix of the other, the result is the shorter length; for equal sides it is
// their common size. Callers that read the byte at this index must know that it exists.
inline std::size_t FirstDiff(Span a, Span b)
{
    std::size_t i = 0;
    while (i < a.size() && i < b.size() && a[i] == b[i])
        ++i;
    return i;
}

// "at byte I: expected "..." got "..."", some bytes around the first
// difference, escaped.
inline std::string ShowDiff(Span got, Span want)
{
    const std::size_t i = FirstDiff(got, want);
    // Both excerpts start at the same offset, up to 16 bytes before the difference, so they can be
    // read against each other.
    const std::size_t from = i > 16 ? i - 16 : 0;
    auto around = [&](Span b) {
        // As i is at most the shorter length, this holds just for an empty side. A side that ends
        // at the difference but has bytes before it shows those, without closing dots.
        if (from >= b.size())
            return std::string("(end)");
        // Up to 24 bytes from the difference on, so at most 40 in an excerpt, clipped to what the
        // side holds.
        const std::size_t n = std::min<std::size_t>(b.size() - from, i - from + 24);
        return std::string(from > 0 ? "..." : "") + "\"" + Escape(b.subspan(from, n)) + "\"" +
               (from + n < b.size() ? "..." : "");
    };
    return std::string("at byte ") + std::to_string(i) + ": expected " + around(want) + " got " +
           around(got);
}

// "expected X got Y" for one field; bytes fields name the first differing byte.
inline std::string ShowField(const Field& f, Span got, Span want)
{
    // The two spans must have the field's width and differ, which CompareFields checks before
    // calling.
    switch (f.kind) {
    case Kind::kText:
        if (ShowText(want) != ShowText(got))
            return std::string("expected ") + ShowText(want) + " got " + ShowText(got);
        break;
    case Kind::kUnsigned:
    case Kind::kSigned:
        return std::string("expected ") + ShowNumber(want, f.kind == Kind::kSigned) + " got " +
               ShowNumber(got, f.kind == Kind::kSigned);
    case Kind::kBytes:
        break;
    }
    // Since the spans differ and are equally long, i lies inside both and the one-byte subspans
    // are valid. With equal spans i would be the width, and they would reach past the end.
    const std::size_t i = FirstDiff(got, want);
    return std::string("byte ") + std::to_string(i) + ": expected " + Hex(want.subspan(i, 1)) +
           " got " + Hex(got.subspan(i, 1));
}

// Collects the mismatch lines; the first few are kept, the rest counted.
class Report {
    // Each kept line brings its own line break and indent, so the text can follow the heading in
    // Result directly.
    std::string text_;
    int lines_ = 0;

public:
    static constexpr int kShown = 10;
    void Add(const std::string& line)
    {
        // Lines beyond the limit are still counted: after 12 calls the report has 10 lines and
        // "... 2 more".
        if (++lines_ <= kShown)
            text_ += "\n  " + line;
    }
    ::testing::AssertionResult Result(const std::string& what) const
    {
        // Success depends on the count alone, so a comparison fails exactly when something was
        // added.
        if (lines_ == 0)
            return ::testing::AssertionSuccess();
        std::string more;
        if (lines_ > kShown)
            more = std::string("\n  ... ") + std::to_string(lines_ - kShown) + " more";
        return ::testing::AssertionFailure() << what << " differs:" << text_ << more;
    }
};

// Field by field; `label` is "FTI record 3" and the like.
inline void CompareFields(const std::vector<Field>& fields, const std::string& label, Span got,
                          Span want, Report& r)
{
    // Both spans must start at the record and cover all listed fields; the subspans below do not
    // check this. Bytes that belong to no listed field go unnoticed.
    for (const Field& f : fields)
        for (std::size_t k = 0; k < f.count; ++k) {
            const std::size_t off = f.offset + k * f.width;
            Span g = got.subspan(off, f.width), w = want.subspan(off, f.width);
            // Raw bytes decide, so two text fields with the same text but different bytes behind
            // the NUL are a mismatch.
            if (std::equal(g.begin(), g.end(), w.begin()))
                continue;
            std::string name = f.name;
            if (f.count > 1)
                name += std::string("[") + std::to_string(k) + "]";
            r.Add(label + " field " + name + ": " + ShowField(f, g, w));
        }
}

// Records of R from `from` to the end, then whatever partial record is left.
template <class R>
void CompareRecords(const char* file, const char* record, std::size_t from, Span got, Span want,
                    Report& r)
{
    const std::size_t size = sizeof(R);
    // subspan with an offset past the end is undefined, so an image shorter than the start counts
    // as having no records.
    const Span g = got.size() > from ? got.subspan(from) : Span{};
    const Span w = want.size() > from ? want.subspan(from) : Span{};
    const std::size_t ng = g.size() / size, nw = w.size() / size;
    // Running to the larger count lets a missing or surplus record be named by its index. With 3
    // records wanted and 1 found, records 1 and 2 are reported missing.
    for (std::size_t i = 0; i < std::max(ng, nw); ++i) {
        const std::string label = std::string(file) + " " + record + " " + std::to_string(i);
        if (i >= ng)
            r.Add(label + ": missing");
        else if (i >= nw)
            r.Add(label + ": not expected");
        else
            CompareFields(FieldsOf(static_cast<const R*>(nullptr)), label,
                          g.subspan(i * size, size), w.subspan(i * size, size), r);
    }
    // Each side's remainder starts after its own last whole record, so the two may come from
    // different offsets. When a record is cut short, its first bytes show up here as well as in
    // the missing line.
    const Span tg = g.subspan(ng * size), tw = w.subspan(nw * size);
    if (!std::equal(tg.begin(), tg.end(), tw.begin(), tw.end()))
        r.Add(std::string(file) + " bytes after the last whole " + record + " (expected " +
              std::to_string(tw.size()) + ", got " + std::to_string(tg.size()) + ") differ " +
              ShowDiff(tg, tw));
}

// Callers run this before comparing contents, so the size line comes first and cannot be pushed
// out by the limit in Report.
inline void CompareSizes(const char* file, Span got, Span want, Report& r)
{
    if (got.size() != want.size())
        r.Add(std::string(file) + " size: expected " + std::to_string(want.size()) + " bytes got " +
              std::to_string(got.size()));
}

// R appears in no parameter, so the caller has to name it; it sets the record size and picks the
// field table.
template <class R>
::testing::AssertionResult SameFile(const char* file, const char* record, Span got, Span want)
{
    Report r;
    CompareSizes(file, got, want, r);
    CompareRecords<R>(file, record, 0, got, want, r);
    return r.Result(file);
}

} // namespace detail

// An .INF image: the 1230-byte header, then 80-byte area records.
inline ::testing::AssertionResult SameInf(Span got, Span want)
{
    detail::Report r;
    detail::CompareSizes("INF", got, want, r);
    // The split uses the size of the structure, not the inf_header_len stored in the image. A
    // longer stored header has its extra bytes compared as area records.
    const std::size_t h = sizeof(INF_HEADER);
    // Field offsets are valid just when both headers are whole. Otherwise the clipped headers are
    // compared as records: 100 bytes against 1230 give "INF header 0: missing" and a line for the
    // 100 leftover bytes.
    if (got.size() >= h && want.size() >= h)
        detail::CompareFields(FieldsOf(static_cast<const INF_HEADER*>(nullptr)), "INF header",
                              got.first(h), want.first(h), r);
    else
        detail::CompareRecords<INF_HEADER>("INF", "header", 0, got.first(std::min(got.size(), h)),
                                           want.first(std::min(want.size(), h)), r);
    // Starting at h makes area numbers count from 0 behind the header. If one image stops inside
    // its header, the other's areas are reported one by one.
    if (got.size() > h || want.size() > h)
        detail::CompareRecords<INF_AREA_INFO>("INF", "area", h, got, want, r);
    return r.Result("INF");
}
// No header here: the records start at byte 0, as they do for the two formats below.
inline ::testing::AssertionResult SameMix(Span got, Span want)
{
    return detail::SameFile<MIX_REC>("MIX", "record", got, want);
}
inline ::testing::AssertionResult SameFti(Span got, Span want)
{
    return detail::SameFile<FTI_REC>("FTI", "record", got, want);
}
inline ::testing::AssertionResult SameXti(Span got, Span want)
{
    return detail::SameFile<XTI_REC>("XTI", "record", got, want);
}

// One record, field by field; `what` names it in the message.
template <class R>
::testing::AssertionResult SameRecord(const R& got, const R& want,
                                      const std::string& what = "record")
{
    // Alignment 1 rules out padding between members, so the object's bytes are laid out as in a
    // file and the field offsets fit both.
    static_assert(std::is_trivially_copyable_v<R> && alignof(R) == 1);
    detail::Report r;
    detail::CompareFields(FieldsOf(static_cast<const R*>(nullptr)), what,
                          Span{reinterpret_cast<const std::uint8_t*>(&got), sizeof got},
                          Span{reinterpret_cast<const std::uint8_t*>(&want), sizeof want}, r);
    return r.Result(what);
}

// Bytes without records (.DAT, a report, a text file): the sizes and the
// first difference with some bytes around it.
inline ::testing::AssertionResult SameBytes(const char* what, Span got, Span want)
{
    // This form of std::equal also compares the lengths, so an image that is a prefix of the other
    // does not pass.
    if (std::equal(got.begin(), got.end(), want.begin(), want.end()))
        return ::testing::AssertionSuccess();
    // The sizes are given even when they match. For a prefix, the reported byte is the end of the
    // shorter side.
    return ::testing::AssertionFailure()
           << what << " (expected " << want.size() << " bytes, got " << got.size() << ") differs "
           << detail::ShowDiff(got, want);
}

} // namespace pkt::testing_images
