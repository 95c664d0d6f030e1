#include "edit/subject_numbering.hpp"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "edit/subject_prefix.hpp"
#include "packet/sink.hpp"
#include "platform/text.hpp"

namespace pkt {

namespace {

// A subject holds at most 71 characters and its NUL.
constexpr std::size_t kSubjectMax = 71;

// What follows the first character. The first character is skipped whatever
// it is; an empty subject has nothing behind it, so nothing past its NUL is
// read.
std::string_view AfterFirst(std::string_view text)
{
    return text.empty() ? text : text.substr(1);
}

bool AddPrefix(Text<72>& subject, std::int32_t msglength)
{
    const std::string_view text = FieldView(subject);
    if (AtoLong(AfterFirst(text)) == msglength)
        return false; // numbered already
    const std::size_t oldLen = text.size() < kSubjectMax ? text.size() : kSubjectMax;

    // "=%5lu " of the length as the 32-bit unsigned value it is stored as:
    // at most ten digits, so the prefix is at most 12 characters. Made
    // without stdio, since /NUM makes one for every message.
    char prefix[12];
    prefix[0] = '=';
    std::size_t prefixLen =
        1 + plat::FormatUnsigned(static_cast<std::uint32_t>(msglength), 5, prefix + 1);
    prefix[prefixLen++] = ' ';
    std::size_t keep = kSubjectMax - prefixLen;
    if (keep > oldLen)
        keep = oldLen;
    // The old text moves right behind the prefix (the two overlap).
    std::memmove(subject.data() + prefixLen, subject.data(), keep);
    std::memcpy(subject.data(), prefix, prefixLen);
    // Bytes behind the new end keep what they held.
    subject[prefixLen + keep] = 0;
    return true;
}

bool RemovePrefix(Text<72>& subject, std::int32_t msglength)
{
    if (!SubjectIsNumbered(subject, msglength))
        return false;
    std::string_view text = FieldView(subject);
    std::size_t i = text.empty() ? 0 : 1;
    while (i < text.size() && plat::IsSpace(text[i]))
        ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        ++i;
    std::size_t digits = i;
    while (i < text.size() && plat::IsDigit(text[i]))
        ++i;
    if (i == digits)
        return false;
    // The one character after the digits (the blank the numbering put there)
    // goes too, whatever it is.
    std::size_t from = i < text.size() ? i + 1 : i;
    std::size_t len = text.size() - from;
    if (len > kSubjectMax)
        len = kSubjectMax;
    for (std::size_t k = 0; k < len; ++k)
        subject[k] = subject[from + k];
    // Up to and including the 71st byte; the 72nd keeps its value.
    for (std::size_t k = len; k < kSubjectMax; ++k)
        subject[k] = 0;
    return true;
}

} // namespace

bool NumberingWouldCut(const Text<72>& subject, std::int32_t msglength)
{
    if (SubjectIsNumbered(subject, msglength))
        return false;
    // "=" and at least five digits of the 32-bit value, then a blank.
    char digits[12];
    const std::size_t width =
        plat::FormatUnsigned(static_cast<std::uint32_t>(msglength), 5, digits);
    const std::size_t len = std::min(FieldView(subject).size(), kSubjectMax);
    return width + 2 + len > kSubjectMax;
}

bool SubjectIsNumbered(const Text<72>& subject, std::int32_t msglength)
{
    return AtoLong(AfterFirst(FieldView(subject))) == msglength;
}

bool NumberSubjectField(Text<72>& subject, std::int32_t msglength, int direction)
{
    if (direction == 1)
        return AddPrefix(subject, msglength);
    if (direction == -1)
        return RemovePrefix(subject, msglength);
    return false;
}

void NumberSubject(Context& ctx, HeaderFile& fti)
{
    Packet& pk = ctx.pk;
    if (ctx.set.LIST || pk.record_num < 1 || !fti)
        return;
    // The Unix face never cuts a subject to make room for the length: the
    // cut tail could not be brought back.
    if (ctx.set.face.unix && ctx.set.Number == 1 &&
        NumberingWouldCut(pk.FtiRec.subject, pk.FtiRec.msglength.get())) {
        ctx.Out().LeftUnnumbered(ctx);
        return;
    }
    const Text<72> before = pk.FtiRec.subject;
    if (!NumberSubjectField(pk.FtiRec.subject, pk.FtiRec.msglength.get(), ctx.set.Number))
        return;
    // A failed write shows when the packet files are flushed.
    fti.Change(std::int64_t{pk.record_num} - 1, pk.FtiRec);
    ctx.Out().Renumbered(ctx, before);
}

void NumberSubject(Context& ctx)
{
    HeaderFile fti(ctx.pk.ffti.get());
    NumberSubject(ctx, fti);
}

} // namespace pkt
