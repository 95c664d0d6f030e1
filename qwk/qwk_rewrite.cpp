/*
 * Changes an unpacked packet on disk so that its files still agree with one another. RewritePacket
 * applies a plan: RewriteMessages goes first and fills an OffsetMap of where the old blocks went,
 * and the passes over the indexes, HEADERS.DAT and VOTING.DAT translate their numbers through it,
 * with CONTROL.DAT's count last. Each file is replaced by its own rename, and `changed` names
 * those already replaced when a later one fails. NumberMessage prepares entries of such a plan;
 * FindRepeats and BulletinFiles only report and alter nothing.
 */
#include "qwk/qwk_rewrite.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>

#include "packet/keyed_hash.hpp"
#include "packet/records.hpp"
#include "platform/fileio.hpp"
#include "platform/files.hpp"
#include "platform/sync.hpp"
#include "platform/text.hpp"

namespace qwk {

namespace {

bool StartsFolded(std::string_view s, std::string_view prefix)
{
    return s.size() >= prefix.size() && plat::EqualIgnoreCase(s.substr(0, prefix.size()), prefix);
}

// The name a file has in the directory, "" when it is not there.
std::string FindName(const std::vector<std::string>& names, std::string_view want)
{
    for (const std::string& n : names)
        if (plat::EqualIgnoreCase(n, want))
            return n;
    return {};
}

// Writes a work file anew through a file beside it, so that a failed write
// leaves the old one whole.
bool WriteFile(const std::string& path, std::string_view bytes, std::string& why)
{
    std::string tmp;
    plat::FilePtr f(plat::CreateFileBeside(path, tmp));
    if (!f) {
        why = path + ": " + plat::LastErrorText();
        return false;
    }
    // The member keeps the mode it was packed with.
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f.get()) == bytes.size() &&
                    std::fflush(f.get()) == 0 && plat::CopyPermissions(path, f.get());
    // release() hands the stream over so that it is closed once, here, and with its result seen,
    // as a close can still report a write error. The rename is reached only after a full write and
    // a good close.
    const bool closed = std::fclose(f.release()) == 0;
    if (!ok || !closed || !plat::RenameFile(tmp, path)) {
        why = path + ": " + plat::LastErrorText();
        (void)plat::RemoveFile(tmp);
        return false;
    }
    return true;
}

// Where each byte of the old MESSAGES.DAT went: a message's own blocks and
// the gap behind it (blank blocks the scan skipped) move together; the
// blocks before the first message stay where they are.
class OffsetMap {
public:
    // A message's own blocks in the old file, and the gap behind it.
    struct Span {
        std::int64_t old_start = 0, old_end = 0, old_gap_end = 0;
    };
    // Keeps a reference to p: the packet must outlive the map and its messages must not change.
    // RewriteMessages fills new_start and new_end, an entry per message, before Map is used.
    OffsetMap(const QwkPacket& p, std::int64_t size) : p_(p), size_(size) {}

    Span Old(std::size_t i) const
    {
        const MessageHead& m = p_.messages[i];
        Span s;
        s.old_start = m.offset;
        s.old_end = std::min(size_, m.offset + static_cast<std::int64_t>(m.blocks) * kBlockSize);
        // The last message's gap runs to the end of the file, so a partial block there is carried
        // along too.
        s.old_gap_end = i + 1 < p_.messages.size() ? p_.messages[i + 1].offset : size_;
        return s;
    }
    // Where message i went (-1: removed) and where its gap begins anew;
    // two numbers a message, as a big packet has many.
    std::vector<std::int64_t> new_start, new_end;

    // The new offset of an old one, -1 when it was inside a removed
    // message.
    std::int64_t Map(std::int64_t off) const
    {
        // Suppose messages start at 128 (3 blocks) and 512, and the first is removed. Map(512)
        // finds two messages at or before it, and the second went to 128; Map(256) lies inside the
        // removed one and gives -1.
        const std::size_t i = Index(off);
        if (i == 0)
            return off;
        const Span s = Old(i - 1);
        if (off < s.old_end)
            return new_start[i - 1] < 0 ? -1 : new_start[i - 1] + (off - s.old_start);
        // An offset in a gap is counted from new_end, which a removed message has as well, so its
        // gap still maps.
        return new_end[i - 1] + (off - s.old_end);
    }
    // The index of the message whose header stands at `off`, or -1.
    std::ptrdiff_t HeaderAt(std::int64_t off) const
    {
        const std::size_t i = Index(off);
        return i > 0 && p_.messages[i - 1].offset == off ? static_cast<std::ptrdiff_t>(i - 1) : -1;
    }

private:
    // How many messages begin at or before `off`.
    std::size_t Index(std::int64_t off) const
    {
        // The search needs the offsets in ascending order, as ScanMessages produces them.
        auto it =
            std::upper_bound(p_.messages.begin(), p_.messages.end(), off,
                             [](std::int64_t o, const MessageHead& m) { return o < m.offset; });
        return static_cast<std::size_t>(it - p_.messages.begin());
    }
    const QwkPacket& p_;
    std::int64_t size_;
};

// Copies [from, to) of the old file to the new one.
bool CopyRange(std::FILE* in, std::FILE* out, std::int64_t from, std::int64_t to, std::string& buf)
{
    // buf must not be empty, as its size is the length of a piece: at 0 bytes a turn the loop
    // would not end. A range with from >= to copies nothing. A short read counts as a failure.
    while (from < to) {
        const std::size_t n = static_cast<std::size_t>(
            std::min<std::int64_t>(to - from, static_cast<std::int64_t>(buf.size())));
        if (plat::ReadStreamAt(in, from, buf.data(), n) != static_cast<std::int64_t>(n))
            return false;
        if (std::fwrite(buf.data(), 1, n, out) != n)
            return false;
        from += static_cast<std::int64_t>(n);
    }
    return true;
}

// Whether the headers' logical numbers count the messages 1, 2, 3 ... in
// file order; only then are they counted again after a removal (a writer
// that leaves them 0, or numbers them its own way, keeps its numbers).
bool LogicalsInSequence(const QwkPacket& p)
{
    // The field has 16 bits, so the sequence wraps: message 65536 is expected to hold 0 and the
    // next one 1. A packet without messages is not in sequence.
    for (std::size_t i = 0; i < p.messages.size(); ++i)
        if (p.messages[i].raw.logical.get() != static_cast<std::uint16_t>(i + 1))
            return false;
    return !p.messages.empty();
}

// Builds the new MESSAGES.DAT beside the old one, message by message, and notes in map where each
// went. plan.removed must have an entry for each message. The old file is replaced only when
// `changed` is true at the end; it is set here but not cleared, so the caller passes it in as
// false.
bool RewriteMessages(const QwkPacket& p, const RewritePlan& plan, std::optional<OffsetMap>& map,
                     bool& changed, std::string& why)
{
    const std::string path = PathIn(p.dir, p.messages_name);
    plat::FilePtr in(plat::OpenFile(path, "rb"));
    if (!in) {
        why = p.messages_name + ": " + plat::LastErrorText();
        return false;
    }
    (void)std::fseek(in.get(), 0, SEEK_END);
    const std::int64_t size = std::ftell(in.get());
    const bool renumber =
        LogicalsInSequence(p) &&
        std::find(plan.removed.begin(), plan.removed.end(), true) != plan.removed.end();
    std::string tmp;
    plat::FilePtr out(plat::CreateFileBeside(path, tmp));
    if (!out) {
        why = p.messages_name + ": " + plat::LastErrorText();
        return false;
    }
    std::string buf(1 << 16, '\0');
    // What lies before the first header is copied as it stands; without messages that is the whole
    // file.
    const std::int64_t first = p.messages.empty() ? size : p.messages.front().offset;
    bool ok = CopyRange(in.get(), out.get(), 0, first, buf);
    std::int64_t at = first;
    std::uint16_t logical = 0;
    // Made even when nothing will change, since RewritePacket goes on to use it; every offset then
    // maps to itself. Entries of -1 in new_start stand for removed messages until a place is set.
    map.emplace(p, size);
    map->new_start.assign(p.messages.size(), -1);
    map->new_end.assign(p.messages.size(), 0);
    for (std::size_t i = 0; ok && i < p.messages.size(); ++i) {
        const OffsetMap::Span s = map->Old(i);
        if (plan.removed[i]) {
            changed = true;
            // Nothing was written for the message, so its gap begins where it would have stood.
            map->new_end[i] = at;
        } else {
            map->new_start[i] = at;
            QWK_HEADER h{};
            const auto headerSize = static_cast<std::size_t>(
                std::min<std::int64_t>(kBlockSize, s.old_end - s.old_start));
            // A planned header and a planned text each take the place of the stored one
            // independently. When a new text has another length, the planned header has to carry
            // the matching block count, which is written as given.
            const auto newHeader = plan.header.find(i);
            if (newHeader != plan.header.end()) {
                h = newHeader->second;
                changed = true;
            } else {
                ok = plat::ReadStreamAt(in.get(), s.old_start, &h, headerSize) ==
                     static_cast<std::int64_t>(headerSize);
            }
            if (renumber) {
                // Removing the second of 1, 2, 3 turns 3 into 2. The counter wraps at 16 bits just
                // as LogicalsInSequence expects.
                ++logical;
                changed = changed || h.logical.get() != logical;
                h.logical.set(logical);
            }
            ok = ok && std::fwrite(&h, 1, headerSize, out.get()) == headerSize;
            at += static_cast<std::int64_t>(headerSize);
            const auto newText = plan.text.find(i);
            if (newText != plan.text.end()) {
                changed = true;
                const std::string& t = newText->second;
                ok = ok && std::fwrite(t.data(), 1, t.size(), out.get()) == t.size();
                // The text must fill whole blocks, or the headers after it would leave their
                // 128-byte grid; NumberMessage pads it so.
                at += static_cast<std::int64_t>(t.size());
            } else {
                ok = ok &&
                     CopyRange(in.get(), out.get(),
                               s.old_start + static_cast<std::int64_t>(headerSize), s.old_end, buf);
                at += s.old_end - s.old_start - static_cast<std::int64_t>(headerSize);
            }
            map->new_end[i] = at;
        }
        ok = ok && CopyRange(in.get(), out.get(), s.old_end, s.old_gap_end, buf);
        at += s.old_gap_end - s.old_end;
    }
    ok = ok && std::fflush(out.get()) == 0 && plat::CopyPermissions(path, out.get());
    const bool closed = std::fclose(out.release()) == 0;
    if (!ok || !closed) {
        why = p.messages_name + ": " + plat::LastErrorText();
        (void)plat::RemoveFile(tmp);
        return false;
    }
    // An identical result is thrown away, and the old file stays untouched.
    if (!changed) {
        (void)plat::RemoveFile(tmp);
        return true;
    }
    // The old file is closed before the rename, as some systems refuse to replace an open file.
    in.reset();
    if (!plat::RenameFile(tmp, path)) {
        why = p.messages_name + ": " + plat::LastErrorText();
        (void)plat::RemoveFile(tmp);
        return false;
    }
    return true;
}

// An index rebuilt: each record's block number moved with its message, the
// records of removed messages dropped, a record whose number is unchanged
// kept as its bytes stand; written in the form the index used.
bool RewriteIndex(const QwkPacket& p, const IndexFile& idx, const OffsetMap& map,
                  std::vector<std::string>& changed, std::string& why)
{
    const std::string path = PathIn(p.dir, idx.name);
    std::string old;
    if (!ReadWholeFile(path, old)) {
        why = idx.name + ": " + plat::LastErrorText();
        return false;
    }
    std::string now;
    now.reserve(old.size());
    const std::size_t whole = old.size() / static_cast<std::size_t>(kNdxSize);
    for (std::size_t j = 0; j < whole; ++j) {
        const std::string_view rec(old.data() + j * kNdxSize, kNdxSize);
        NDX_REC r{};
        std::copy(rec.begin(), rec.end(), reinterpret_cast<char*>(&r));
        const std::uint32_t block = NdxRecordValue(r, idx.form);
        // Block 0 names no message. Sent through Map it would become offset -128 and be dropped
        // like a removed one, so it is kept here.
        if (block == 0) {
            now.append(rec);
            continue;
        }
        // Block 5 stands at byte 512; if its message went to 128, the new number is 128 / 128 + 1
        // = 2.
        const std::int64_t moved = map.Map((static_cast<std::int64_t>(block) - 1) * kBlockSize);
        if (moved < 0)
            continue;
        const auto nb = static_cast<std::uint32_t>(moved / kBlockSize + 1);
        if (nb == block) {
            now.append(rec);
            continue;
        }
        const NDX_REC made = MakeNdxRecord(nb, r.conference, idx.form);
        now.append(reinterpret_cast<const char*>(&made), sizeof made);
    }
    // Bytes behind the last whole record are carried over unchanged.
    now.append(old, whole * kNdxSize, std::string::npos);
    if (now == old)
        return true;
    if (!WriteFile(path, now, why))
        return false;
    changed.push_back(idx.name);
    return true;
}

// A section name written again for a new offset, in the case and width the
// writer used.
std::string HexLike(std::string_view like, std::int64_t value)
{
    const bool upper =
        std::any_of(like.begin(), like.end(), [](char c) { return c >= 'A' && c <= 'F'; });
    const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    std::string s;
    auto v = static_cast<std::uint64_t>(value);
    do {
        s.insert(s.begin(), digits[v & 0xF]);
        v >>= 4;
    } while (v != 0);
    // Only a name that starts with 0 is taken as padded: for offset 512, "0080" gives "0200" and
    // "80" gives "200". A longer number is not cut.
    if (like.size() > 1 && like[0] == '0' && s.size() < like.size())
        s.insert(0, like.size() - s.size(), '0');
    return s;
}

bool ParseHex(std::string_view s, std::int64_t& v)
{
    // 15 digits are 60 bits, which fit a signed 64-bit offset without overflow. v may be left half
    // filled when the result is false.
    if (s.empty() || s.size() > 15)
        return false;
    v = 0;
    for (char c : s) {
        int d = -1;
        if (c >= '0' && c <= '9')
            d = c - '0';
        else if (c >= 'a' && c <= 'f')
            d = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            d = c - 'A' + 10;
        if (d < 0)
            return false;
        v = v * 16 + d;
    }
    return true;
}

// HEADERS.DAT or VOTING.DAT with its sections moved to the new offsets:
// the section of a removed message goes, a moved one is renamed, a new
// Subject goes into its line; every other byte stays.
bool RewriteSections(const QwkPacket& p, const std::string& name, const RewritePlan& plan,
                     const OffsetMap& map, std::vector<std::string>& changed, std::string& why)
{
    const std::string path = PathIn(p.dir, name);
    plat::FilePtr in(plat::OpenFile(path, "rb"));
    std::string tmp;
    plat::FilePtr out(in ? plat::CreateFileBeside(path, tmp) : nullptr);
    if (!in || !out) {
        why = name + ": " + plat::LastErrorText();
        return false;
    }
    // Read a piece at a time and written through a buffer: a big packet's
    // file is never held whole.
    std::string now, pending, piece(1 << 16, '\0');
    // Two states run from line to line: dropping is set while inside a removed message's section,
    // and message is the index of the one whose section is being read, or -1 when no Subject is to
    // be looked for.
    bool changedHere = false, ok = true, dropping = false;
    std::ptrdiff_t message = -1;
    auto flush = [&] {
        ok = ok && std::fwrite(now.data(), 1, now.size(), out.get()) == now.size();
        now.clear();
    };
    auto takeLine = [&](std::string_view line) {
        // bare is the line without its ending; the ending is taken from line, so CR LF, LF or none
        // stays as it was.
        std::string_view bare = line;
        while (!bare.empty() && (bare.back() == '\n' || bare.back() == '\r'))
            bare.remove_suffix(1);
        std::int64_t off = 0;
        if (bare.size() >= 2 && bare.front() == '[' && bare.back() == ']' &&
            ParseHex(bare.substr(1, bare.size() - 2), off)) {
            const std::int64_t moved = map.Map(off);
            dropping = moved < 0;
            message = dropping ? -1 : map.HeaderAt(off);
            if (dropping) {
                changedHere = true;
                return;
            }
            // A section whose offset stays the same falls through to the plain copy at the end, so
            // its name keeps its exact bytes.
            if (moved != off) {
                changedHere = true;
                now += '[';
                now += HexLike(bare.substr(1, bare.size() - 2), moved);
                now += ']';
                now.append(line.substr(bare.size()));
                return;
            }
        } else if (bare.size() >= 2 && bare.front() == '[' && bare.back() == ']') {
            // A bracketed name that is no hex number belongs to no message, and it ends the
            // section before it.
            dropping = false;
            message = -1;
        } else if (dropping) {
            return;
        } else if (message >= 0) {
            const auto subject = plan.headers_subject.find(static_cast<std::size_t>(message));
            const std::size_t sep = bare.find_first_of(":=");
            if (subject != plan.headers_subject.end() && sep != std::string_view::npos) {
                std::string_view key = bare.substr(0, sep);
                while (!key.empty() && key.back() == ' ')
                    key.remove_suffix(1);
                if (plat::EqualIgnoreCase(key, "Subject")) {
                    std::size_t value = sep + 1;
                    while (value < bare.size() && bare[value] == ' ')
                        ++value;
                    now.append(bare.substr(0, value));
                    now += subject->second;
                    now.append(line.substr(bare.size()));
                    changedHere = changedHere || bare.substr(value) != subject->second;
                    // One Subject per section is changed.
                    message = -1;
                    return;
                }
            }
        }
        now.append(line);
    };
    for (;;) {
        const std::size_t n = std::fread(piece.data(), 1, piece.size(), in.get());
        // pending holds the start of a line that the next piece will finish. takeLine gets views
        // into it, so the lines done are erased only after the loop over them.
        pending.append(piece, 0, n);
        std::size_t at = 0;
        for (std::size_t nl; (nl = pending.find('\n', at)) != std::string::npos; at = nl + 1)
            takeLine(std::string_view(pending).substr(at, nl + 1 - at));
        pending.erase(0, at);
        if (now.size() >= piece.size())
            flush();
        if (n < piece.size())
            break;
    }
    ok = ok && std::ferror(in.get()) == 0;
    if (!pending.empty())
        takeLine(pending);
    flush();
    ok = ok && std::fflush(out.get()) == 0 && plat::CopyPermissions(path, out.get());
    const bool closed = std::fclose(out.release()) == 0;
    in.reset();
    if (!ok || !closed || (changedHere && !plat::RenameFile(tmp, path))) {
        why = name + ": " + plat::LastErrorText();
        (void)plat::RemoveFile(tmp);
        return false;
    }
    if (!changedHere) {
        (void)plat::RemoveFile(tmp);
        return true;
    }
    changed.push_back(name);
    return true;
}

// CONTROL.DAT's message count (its tenth line) less the messages removed;
// the rest of the file as it stands.
bool RewriteCount(const QwkPacket& p, std::int64_t removed, std::vector<std::string>& changed,
                  std::string& why)
{
    const std::string path = PathIn(p.dir, p.control_name);
    std::string old;
    if (!ReadWholeFile(path, old)) {
        why = p.control_name + ": " + plat::LastErrorText();
        return false;
    }
    std::size_t at = 0;
    // Nine line ends are passed to reach the tenth line; a file with fewer lines is left as it is,
    // and that is no error.
    for (int line = 0; line < 9 && at != std::string::npos; ++line) {
        at = old.find('\n', at);
        if (at != std::string::npos)
            ++at;
    }
    if (at == std::string::npos)
        return true;
    std::size_t b = at;
    while (b < old.size() && old[b] == ' ')
        ++b;
    std::size_t e = b;
    while (e < old.size() && plat::IsDigit(old[e]))
        ++e;
    // No number, or one of more than nine digits, is left alone; nine digits are also well within
    // what stoll takes.
    if (e == b || e - b > 9)
        return true;
    const std::int64_t stated = std::stoll(old.substr(b, e - b));
    // The stated count is lowered, not taken afresh from the messages, so one that differed from
    // the file goes on differing: 120 less 2 gives 118, and 3 less 5 stops at 0.
    const std::string now = old.substr(0, b) +
                            std::to_string(std::max<std::int64_t>(0, stated - removed)) +
                            old.substr(e);
    if (now == old)
        return true;
    if (!WriteFile(path, now, why))
        return false;
    changed.push_back(p.control_name);
    return true;
}

} // namespace

bool RewritePlan::Empty() const
{
    for (std::size_t i = 0; i < removed.size(); ++i)
        if (removed[i])
            return false;
    return header.empty() && text.empty() && headers_subject.empty();
}

bool RewritePacket(const QwkPacket& p, const RewritePlan& plan, std::vector<std::string>& changed,
                   std::string& why)
{
    // RewriteMessages has to run first, as the map it fills is what the other files are moved by.
    // p itself is not updated: after a success its offsets describe the old file, so the packet
    // has to be loaded again before another rewrite.
    std::optional<OffsetMap> made;
    bool messagesChanged = false;
    if (!RewriteMessages(p, plan, made, messagesChanged, why))
        return false;
    const OffsetMap& map = *made;
    if (messagesChanged)
        changed.push_back(p.messages_name);
    for (const IndexFile& idx : p.indexes)
        if (!RewriteIndex(p, idx, map, changed, why))
            return false;
    if (p.personal && !RewriteIndex(p, *p.personal, map, changed, why))
        return false;
    std::vector<std::string> names;
    (void)plat::ListDirectory(p.dir, names);
    for (const char* file : {kHeadersName, "VOTING.DAT"}) {
        const std::string name = FindName(names, file);
        if (!name.empty() && !RewriteSections(p, name, plan, map, changed, why))
            return false;
    }
    const auto removed = std::count(plan.removed.begin(), plan.removed.end(), true);
    if (removed > 0 && !RewriteCount(p, removed, changed, why))
        return false;
    return true;
}

bool FindRepeats(std::FILE* messages, const QwkPacket& p, std::int64_t max_compared,
                 std::vector<RepeatFound>& out, std::string& why)
{
    const pkt::HashKey key = pkt::NewHashKey();
    // An open-addressing table of the first message of each text: half its
    // hash beside its index (+1; 0 is a free slot), eight bytes a slot.
    struct Slot {
        std::uint32_t hash = 0;
        std::uint32_t message = 0;
    };
    if (p.messages.size() >= UINT32_MAX / 2) {
        why = p.messages_name + ": too many messages";
        return false;
    }
    // The size is a power of two, so a mask can stand for the remainder, and at least twice the
    // messages, so a free slot is left to end each search: 100 messages give 256 slots.
    std::size_t cap = 16;
    while (cap < p.messages.size() * 2)
        cap <<= 1;
    std::vector<Slot> table(cap);
    std::string raw, other;
    for (std::size_t i = 0; i < p.messages.size(); ++i) {
        const MessageHead& m = p.messages[i];
        // A killed message is neither reported nor taken as the first of its text.
        if (m.killed)
            continue;
        if (!ReadTextBlocks(messages, m, raw)) {
            why = p.messages_name + ": " + plat::LastErrorText();
            return false;
        }
        const std::int64_t length = TextLength(raw);
        if (length > max_compared)
            continue;
        const std::string_view subject = PaddedView(m.raw.subject);
        pkt::SipHash<2, 4> h(key);
        h.Update(&m.conference, sizeof m.conference);
        // The two lengths go in ahead of the bytes they measure, so that subject "ab" with text
        // "c" does not hash the same input as "a" with "bc".
        h.Update(&length, sizeof length);
        const std::uint64_t sl = subject.size();
        h.Update(&sl, sizeof sl);
        h.Update(subject.data(), subject.size());
        h.Update(raw.data(), static_cast<std::size_t>(length));
        const std::uint64_t hash = h.Final();
        const auto high = static_cast<std::uint32_t>(hash >> 32);
        bool repeat = false;
        // The low bits choose the slot and the high half is stored in it, so the two tests use
        // different bits.
        std::size_t at = static_cast<std::size_t>(hash) & (cap - 1);
        for (; table[at].message != 0; at = (at + 1) & (cap - 1)) {
            if (table[at].hash != high)
                continue;
            const std::size_t c = table[at].message - 1;
            const MessageHead& o = p.messages[c];
            if (o.conference != m.conference || PaddedView(o.raw.subject) != subject)
                continue;
            if (!ReadTextBlocks(messages, o, other)) {
                why = p.messages_name + ": " + plat::LastErrorText();
                return false;
            }
            // Equal hashes only suggest a repeat; the stored bytes decide.
            if (TextLength(other) == length &&
                std::string_view(other).substr(0, static_cast<std::size_t>(length)) ==
                    std::string_view(raw).substr(0, static_cast<std::size_t>(length))) {
                out.push_back({i, c});
                repeat = true;
                break;
            }
        }
        // at is the free slot where the search ended. Repeats are not entered, so a third copy is
        // paired with the first and not with the second.
        if (!repeat)
            table[at] = Slot{high, static_cast<std::uint32_t>(i + 1)};
    }
    return true;
}

namespace {

constexpr std::size_t kSubjectWidth = 25;

bool IsNumbered(std::string_view subject, std::int64_t length)
{
    return pkt::AtoLong(subject.empty() ? subject : subject.substr(1)) == length;
}

std::string Prefix(std::int64_t length)
{
    char digits[12];
    const std::size_t n = plat::FormatUnsigned(static_cast<std::uint32_t>(length), 5, digits);
    std::string s(n + 2, ' ');
    s[0] = '=';
    std::copy(digits, digits + n, s.begin() + 1);
    return s;
}

// The subject without a numbering prefix: the digits after the first
// character and the one character after them go (as the Blue Wave
// unnumbering takes them).
std::string Unprefixed(std::string_view s)
{
    std::size_t i = s.empty() ? 0 : 1;
    while (i < s.size() && s[i] == ' ')
        ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-'))
        ++i;
    const std::size_t digits = i;
    while (i < s.size() && plat::IsDigit(s[i]))
        ++i;
    // "=123 Hello" becomes "Hello", "=123" becomes empty, and a subject with no digits there comes
    // back whole.
    if (i == digits)
        return std::string(s);
    return std::string(s.substr(i < s.size() ? i + 1 : i));
}

// At most 25 bytes of a subject; in a UTF-8 message never inside a
// character.
std::string Cut25(std::string_view s, bool utf8)
{
    if (s.size() <= kSubjectWidth)
        return std::string(s);
    // s[n] is the first byte cut off. If it continues a character, the cut moves back to that
    // character's first byte: a two-byte character at 24 and 25 leaves 24 bytes.
    std::size_t n = kSubjectWidth;
    if (utf8)
        while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80)
            --n;
    return std::string(s.substr(0, n));
}

// The QWKE Subject: line among the leading lines of a stored text: the
// byte range of its value, or false.
bool FindSubjectLine(std::string_view text, bool lf_lines, std::size_t& from, std::size_t& to)
{
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = at;
        while (end < text.size() && static_cast<unsigned char>(text[end]) != kLineEnd &&
               !(lf_lines && text[end] == '\n'))
            ++end;
        std::string_view line = text.substr(at, end - at);
        if (StartsFolded(line, "Subject: ")) {
            // from and to are offsets into text, so that NumberMessage can splice a new value in
            // place; the CR of a CR LF end is left outside.
            from = at + 9;
            to = end;
            if (to > from && text[to - 1] == '\r')
                --to;
            return true;
        }
        // The first line of another kind ends the search: a "Subject: " further down is body text.
        if (!(StartsFolded(line, "To: ") || StartsFolded(line, "From: ") ||
              (!line.empty() && line[0] == '@')))
            return false;
        at = end + 1;
    }
    return false;
}

// The end of the line that starts at `at` (its line end included).
std::size_t LineEnd(std::string_view text, std::size_t at, bool lf_lines)
{
    while (at < text.size() && static_cast<unsigned char>(text[at]) != kLineEnd &&
           !(lf_lines && text[at] == '\n'))
        ++at;
    return at < text.size() ? at + 1 : at;
}

bool IsHeadLine(std::string_view line)
{
    return StartsFolded(line, "To: ") || StartsFolded(line, "From: ") ||
           StartsFolded(line, "Subject: ") || (!line.empty() && line[0] == '@');
}

void SetBlockCount(QWK_HEADER& h, std::uint32_t blocks)
{
    // The writer's alignment is kept: 12 becomes four spaces and "12" where the old field began
    // with a space, else "12" at the left. min keeps the subtraction from going below 0.
    const bool right = h.blocks[0] == ' ';
    std::string n = std::to_string(blocks);
    std::string field = right ? std::string(6 - std::min<std::size_t>(6, n.size()), ' ') + n : n;
    SetPadded(h.blocks, field);
}

} // namespace

// Gives the length a numbering prefix states: the text without its padding, its head lines and one
// blank line after them. "Subject: Hi", its line end, a blank line and "Hello" give 18 - 13 = 5.
// As the Subject line is left out, a prefix put into it does not change the number, and IsNumbered
// can match it again later.
std::int64_t NumberingLength(std::string_view raw, bool lf_lines)
{
    const auto used = static_cast<std::size_t>(TextLength(raw));
    const std::string_view text = raw.substr(0, used);
    std::size_t at = 0;
    bool any = false;
    while (at < text.size()) {
        const std::size_t end = LineEnd(text, at, lf_lines);
        std::string_view line = text.substr(at, end - at);
        while (!line.empty() && (static_cast<unsigned char>(line.back()) == kLineEnd ||
                                 line.back() == '\n' || line.back() == '\r'))
            line.remove_suffix(1);
        if (IsHeadLine(line)) {
            any = true;
            at = end;
            continue;
        }
        if (any && line.empty())
            at = end;
        break;
    }
    return static_cast<std::int64_t>(used - at);
}

// Plans a subject change for one message: direction 1 puts the prefix on, any other value takes it
// off. Files are only read; the result goes into plan for RewritePacket. True with nothing changed
// means the message already stands as asked or, with out.left_unnumbered, that the prefix found no
// room.
bool NumberMessage(std::FILE* messages, const QwkPacket& p, std::size_t index, int direction,
                   RewritePlan& plan, NumberedSubject& out, std::string& why)
{
    const MessageHead& m = p.messages[index];
    std::string raw;
    if (!ReadTextBlocks(messages, m, raw)) {
        why = p.messages_name + ": " + plat::LastErrorText();
        return false;
    }
    const bool utf8 = p.IsUtf8(m);
    const std::int64_t length = NumberingLength(raw, utf8);
    const std::string field(PaddedView(m.raw.subject));
    std::size_t lineFrom = 0, lineTo = 0;
    const bool hasLine = FindSubjectLine(raw, utf8, lineFrom, lineTo);
    const std::string line = hasLine ? raw.substr(lineFrom, lineTo - lineFrom) : std::string();
    HeaderSection sec;
    const std::string* secSubject = p.ReadSection(m, sec) ? sec.Get("Subject") : nullptr;
    // The long form, when there is one, is the subject as written; the
    // header field is its first 25 characters.
    const std::string* longForm = hasLine ? &line : secSubject;
    const std::string full = longForm != nullptr ? *longForm : field;
    out.before = full;
    std::string newField, newLine, newSec;
    if (direction == 1) {
        // Already numbered: a second run must not add a second prefix.
        if (IsNumbered(full, length))
            return true;
        const std::string prefix = Prefix(length);
        // Without a long form the field is the whole subject, and cutting it would lose its end. A
        // prefix of 7 bytes fits a field of up to 18.
        if (longForm == nullptr && prefix.size() + field.size() > kSubjectWidth) {
            out.left_unnumbered = true;
            return true;
        }
        newField = Cut25(prefix + full, utf8);
        newLine = prefix + line;
        newSec = secSubject != nullptr ? prefix + *secSubject : std::string();
        out.after = prefix + full;
    } else {
        if (!IsNumbered(full, length))
            return true;
        out.after = Unprefixed(full);
        newField = longForm != nullptr ? Cut25(out.after, utf8) : Unprefixed(field);
        newLine = hasLine ? Unprefixed(line) : std::string();
        // The section is tested by itself, since its Subject may lack the prefix that the text's
        // line has.
        newSec = secSubject != nullptr && IsNumbered(*secSubject, length)
                     ? Unprefixed(*secSubject)
                     : (secSubject != nullptr ? *secSubject : std::string());
    }
    out.changed = true;
    // Starts from the header as scanned, so a header the plan already had for this message is
    // replaced.
    QWK_HEADER h = m.raw;
    SetPadded(h.subject, newField);
    if (hasLine && newLine != line) {
        const std::int64_t used = TextLength(raw);
        // New fill uses the byte the old padding began with, a space when there was none.
        const char pad =
            static_cast<std::size_t>(used) < raw.size() ? raw[static_cast<std::size_t>(used)] : ' ';
        std::string body = raw.substr(0, lineFrom) + newLine +
                           raw.substr(lineTo, static_cast<std::size_t>(used) - lineTo);
        // As few blocks as the text needs when the old text had as few
        // (a writer's way), else its blocks as long as they hold it.
        auto blocksFor = [](std::size_t n) {
            return std::max<std::size_t>(1, (n + kBlockSize - 1) / kBlockSize) * kBlockSize;
        };
        std::size_t room = blocksFor(body.size());
        // A text of 100 bytes stored in two blocks keeps two, although one would do; a text of 120
        // in one block that grows to 130 gets a second.
        if (blocksFor(static_cast<std::size_t>(used)) != raw.size())
            room = std::max(room, raw.size());
        body.resize(room, pad);
        const auto blocks = static_cast<std::uint32_t>(body.size() / kBlockSize + 1);
        if (blocks != m.blocks)
            SetBlockCount(h, blocks);
        plan.text[index] = std::move(body);
    }
    plan.header[index] = h;
    if (secSubject != nullptr && newSec != *secSubject)
        plan.headers_subject[index] = newSec;
    return true;
}

std::vector<std::string> BulletinFiles(const QwkPacket& p, const std::vector<std::string>& names)
{
    std::vector<std::string> out;
    for (const std::string& n : names) {
        // The packet's own files are ruled out first, so one of them is not listed even if
        // CONTROL.DAT names it as the welcome, news or goodbye file.
        const bool kept =
            plat::EqualIgnoreCase(n, kControlName) || plat::EqualIgnoreCase(n, kMessagesName) ||
            plat::EqualIgnoreCase(n, kHeadersName) || plat::EqualIgnoreCase(n, kToreaderName) ||
            plat::EqualIgnoreCase(n, "VOTING.DAT") ||
            (n.size() > 4 && plat::EqualIgnoreCase(n.substr(n.size() - 4), ".NDX"));
        if (kept)
            continue;
        const ControlDat& c = p.control;
        const bool named = (!c.welcome.empty() && plat::EqualIgnoreCase(n, c.welcome)) ||
                           (!c.news.empty() && plat::EqualIgnoreCase(n, c.news)) ||
                           (!c.goodbye.empty() && plat::EqualIgnoreCase(n, c.goodbye));
        if (named || StartsFolded(n, "BLT-") || plat::EqualIgnoreCase(n, "NEWFILES.DAT"))
            out.push_back(n);
    }
    return out;
}

} // namespace qwk
