/*
 * Writes the contents of a reply packet, Blue Wave or QWK, as plain text or as one JSON object to
 * a line, as ctx.set.face.json says. List and ListQwk both write the packet's head first, then its
 * replies in order, and close with a summary in JSON. All output goes through Impl, which holds
 * one converter, one style, one line prefix and one JSON line for the whole run. Text leaves
 * through Put; a JSON object is opened by Begin, filled key by key and written by End, so one must
 * be ended before the next is begun.
 */
#include "reply/reply_listing.hpp"

#include <cinttypes>

#include "platform/charset.hpp"
#include "platform/text.hpp"
#include "report/json_line.hpp"
#include "report/shown_text.hpp"

namespace pkt {

namespace {

// The index is the bit number, so the order must stay as it is. Reply hands the same table to
// Joined and to json.Names, which keeps the words of both forms alike.
inline constexpr const char* kUplAttrNames[8] = {"inactive", "private",  "no_echo", "has_file",
                                                 "netmail",  "is_reply", "bit_6",   "bit_7"};
inline constexpr const char* kUplNetNames[16] = {
    "bit_0", "crash", "bit_2",     "bit_3", "file",   "bit_5",  "bit_6",  "kill",
    "local", "hold",  "immediate", "freq",  "direct", "bit_13", "bit_14", "urq",
};

// Bit 0 takes the first name: 0x11 with the attribute names gives "inactive, netmail". Bits from
// count upwards are ignored, and count must not exceed the length of the table. With no bit set
// the result is empty, which Reply takes as no flag to show.
std::string Joined(unsigned bits, const char* const* names, int count)
{
    std::string out;
    for (int i = 0; i < count; ++i)
        if (bits & (1u << i))
            out += (out.empty() ? "" : ", ") + std::string(names[i]);
    return out;
}

} // namespace

std::string ReplyAddress(const UPL_REC& r)
{
    if (!(r.msg_attr.get() & UPL_NETMAIL))
        return std::string();
    // Internet netmail carries its address as text; every other network type gets the numeric form
    // below.
    if (r.network_type == UPL_NET_INTERNET)
        return FieldText(r.net_dest);
    std::string a = std::to_string(r.destzone.get()) + ":" + std::to_string(r.destnet.get()) + "/" +
                    std::to_string(r.destnode.get());
    // Point 0 is the node itself and is left out: 2:5020/100, not 2:5020/100.0.
    if (r.destpoint.get() != 0) {
        a += '.';
        a += std::to_string(r.destpoint.get());
    }
    return a;
}

std::string IsoDate(std::int64_t seconds)
{
    // With negative values gone, the truncating divisions below round down as they need to. The
    // upper bound keeps the year at four digits, so a result that isn't empty has 19 characters
    // and Reply can cut it at fixed places.
    if (seconds < 0 || seconds > 253402300799) // 9999-12-31T23:59:59
        return std::string();
    // Days to a civil date (the proleptic Gregorian calendar), no time zone.
    const std::int64_t days = seconds / 86400, rest = seconds % 86400;
    // Counts from 0000-03-01 instead of 1970-01-01. A year that begins in March has its leap day
    // at the very end, so no month start depends on it. An era is 400 years, or 146097 days. For
    // 1970-01-01, z is 719468, era is 4 and doe is 135080.
    const std::int64_t z = days + 719468;
    const std::int64_t era = z / 146097;
    const std::int64_t doe = z - era * 146097;
    // The leap days are taken out before the division by 365, which leaves a year of 0 to 399
    // within the era. The same example goes on: (135080 - 92 + 3 - 0) / 365 is 369, and doy is
    // 135080 - 134774 = 306.
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // mp counts months with March as 0; each run of five months from there has 153 days. With doy
    // 306, mp is 1532 / 153 = 10, d is 306 - 306 + 1 = 1, and m becomes 1, January.
    const std::int64_t mp = (5 * doy + 2) / 153;
    const std::int64_t d = doy - (153 * mp + 2) / 5 + 1;
    const std::int64_t m = mp < 10 ? mp + 3 : mp - 9;
    // January and February end a March year, so they belong to the next calendar year: 369 + 1600
    // + 1 = 1970.
    const std::int64_t y = yoe + era * 400 + (m <= 2 ? 1 : 0);
    return plat::Format("%04" PRId64 "-%02" PRId64 "-%02" PRId64 "T%02" PRId64 ":%02" PRId64
                        ":%02" PRId64,
                        y, m, d, rest / 3600, rest / 60 % 60, rest % 60);
}

// Holds the Context by reference, so the Context must outlive the ReplyOutput.
struct ReplyOutput::Impl {
    explicit Impl(Context& c)
            : ctx(c), conv(!c.set.face.json && c.set.face.charset == Charset::kLocale
                               ? std::string() // the locale's, when a byte needs it
                               : std::string("UTF-8"))
    {
        // JSON goes out as UTF-8 whatever charset was chosen.
        style.utf8 = c.set.face.json || c.set.face.charset != Charset::kCp437;
        style.kludges = c.set.face.kludges;
        if (c.set.face.withFilename)
            prefix = c.set.InfPath + ": ";
    }

    // A field from the packet as shown (controls as ^X), converted.
    std::string Shown(std::string_view raw) { return ShowField(raw, style, conv); }
    // Text of our own, or already shown, written out line by line, each
    // with the archive's name in front when asked.
    void Put(std::string_view text)
    {
        // The prefix is added when a line gets its first character, not after a newline, so text
        // that ends in a newline leaves no stray prefix behind it: "a\nb\n" with "x: " gives "x:
        // a\nx: b\n". Each call takes its first character as a line start, so a line must not be
        // split between two calls. Empty text writes nothing.
        std::string out;
        bool lineStart = true;
        for (char c : text) {
            if (lineStart)
                out += prefix;
            out.push_back(c);
            lineStart = c == '\n';
        }
        ctx.io.con.Write(ctx.io.fout, out.data(), out.size());
    }
    void Begin(const char* type)
    {
        json.Begin();
        json.Key("type");
        json.String(type);
        json.Key("archive");
        json.String(ctx.set.InfPath);
    }
    void End()
    {
        // Goes to the console directly and not through Put: a prefix would break the JSON, and the
        // archive's name is already in the object from Begin.
        const std::string_view text = json.End();
        ctx.io.con.Write(ctx.io.fout, text.data(), text.size());
        ctx.io.con.Write(ctx.io.fout, "\n", 1);
    }
    // JSON carries control characters escaped, as they are.
    void Field(const char* key, std::string_view raw)
    {
        // For raw packet bytes only. Text that is already converted, such as the output of a
        // TextView, goes to json.String directly, as it would otherwise be converted twice.
        std::string out;
        conv.Append(raw, out);
        json.Key(key);
        json.String(out);
    }

    void Packet(const ReplyPacket& p, const DownloadPacket* d);
    void Reply(const ReplyMessage& m, const DownloadPacket* d);

    Context& ctx;
    ShowStyle style;
    plat::Cp437ToUtf8 conv;
    JsonLine json;
    std::string prefix;
};

void ReplyOutput::Impl::Packet(const ReplyPacket& p, const DownloadPacket* d)
{
    const UPL_HEADER& h = p.head;
    std::string version;
    const bool versionRead = DecodeReaderVersion(h, version);
    if (ctx.set.face.json) {
        Begin("replies");
        Field("packet_id", p.base);
        Field("reader_name", FieldView(h.reader_name));
        Field("reader_version", versionRead ? version : std::string());
        Field("reader_tear", FieldView(h.reader_tear));
        Field("loginname", FieldView(h.loginname));
        Field("aliasname", FieldView(h.aliasname));
        json.Key("replies");
        json.Int(static_cast<std::int64_t>(p.replies.size()));
        json.Key("download");
        if (d != nullptr)
            json.String(d->archive);
        else
            json.Value(nullptr);
        End();
        return;
    }
    std::string line = "Replies for " + Shown(p.base);
    // The names come from the .UPL header, so without that file the line ends after the packet id.
    // The version is shown only behind a reader name.
    if (!p.upl.empty()) {
        const std::string reader = Shown(FieldView(h.reader_name));
        if (!reader.empty()) {
            line += " by ";
            line += reader;
            if (versionRead && !version.empty()) {
                line += ' ';
                line += Shown(version);
            }
        }
        const std::string login = Shown(FieldView(h.loginname));
        if (!login.empty())
            line += ", from " + login;
    }
    if (d != nullptr)
        line += " (download packet " + d->archive + ")";
    Put(line + "\n\n");
}

void ReplyOutput::Impl::Reply(const ReplyMessage& m, const DownloadPacket* d)
{
    const UPL_REC& r = m.rec;
    const std::string tag = FieldText(r.echotag);
    const INF_AREA_INFO* area = d != nullptr ? AreaOfEchotag(*d, tag) : nullptr;
    const std::string address = ReplyAddress(r);
    const std::string date = IsoDate(r.unix_date.get());
    const unsigned attr = r.msg_attr.get();
    // The netmail bits count only for a netmail reply on FidoNet; for others the field is ignored,
    // and no netmail flag is listed.
    const unsigned net =
        (attr & UPL_NETMAIL) && r.network_type == UPL_NET_FIDONET ? r.netmail_attr.get() : 0u;
    // Both forms use this converted text. Finish has to follow the last Feed before text or
    // view.Kludges() is used. A reply without a text file has an empty m.text and is listed all
    // the same.
    TextView view(style, conv);
    std::string text;
    view.Feed(m.text.data(), m.text.size(), text);
    view.Finish(text);
    if (ctx.set.face.json) {
        Begin("reply");
        json.Key("record");
        json.Int(m.record);
        Field("area", tag);
        if (area != nullptr)
            Field("title", FieldView(area->title));
        Field("from", FieldView(r.from));
        Field("to", FieldView(r.to));
        Field("subject", FieldView(r.subj));
        Field("address", address);
        json.Key("date");
        // The number goes out as stored, even where IsoDate has no answer; date_iso is then left
        // out.
        json.Int(r.unix_date.get());
        if (!date.empty()) {
            json.Key("date_iso");
            json.String(date);
        }
        json.Key("flags");
        json.Names(kUplAttrNames, attr, 8);
        json.Key("netmail_flags");
        json.Names(kUplNetNames, net, 16);
        json.Key("replyto");
        json.Int(r.replyto.get());
        Field("file", FieldView(r.filename));
        if (attr & UPL_HAS_FILE)
            Field("attached", FieldView(r.f_attach));
        json.Key("text");
        json.String(text);
        json.Key("kludges");
        json.Strings(view.Kludges());
        End();
        return;
    }
    std::string out = "Reply " + std::to_string(m.record) + " in " + Shown(tag);
    if (area != nullptr && !FieldView(area->title).empty())
        out += " (" + Shown(FieldView(area->title)) + ")";
    out += "\nFrom: " + Shown(FieldView(r.from)) + "\nTo:   " + Shown(FieldView(r.to)) +
           "\nSubj: " + Shown(FieldView(r.subj)) + "\n";
    // Drops the "T" at position 10: "2026-12-22T05:28:47" becomes "2026-12-22 05:28:47". The test
    // is needed, since substr(11) throws on an empty string.
    if (!date.empty())
        out += "Date: " + date.substr(0, 10) + " " + date.substr(11) + "\n";
    if (!address.empty())
        out += "Addr: " + Shown(address) + "\n";
    std::string flags = Joined(attr, kUplAttrNames, 8);
    const std::string netFlags = Joined(net, kUplNetNames, 16);
    // The separator is added only when both lists have something, so neither a leading nor a
    // trailing comma can appear.
    if (!netFlags.empty())
        flags += (flags.empty() ? "" : ", ") + netFlags;
    if (!flags.empty())
        out += "Flag: " + flags + "\n";
    if (attr & UPL_HAS_FILE)
        out += "Attached: " + Shown(FieldView(r.f_attach)) + "\n";
    out += "File: " + Shown(FieldView(r.filename)) + "\n\n";
    Put(out);
    Put(text);
    Put("\n");
}

ReplyOutput::ReplyOutput(Context& ctx) : impl_(std::make_unique<Impl>(ctx)) {}
// Defined here because unique_ptr needs the complete Impl to delete it, and the header only
// declares it.
ReplyOutput::~ReplyOutput() = default;

void ReplyOutput::List(const ReplyPacket& p, const DownloadPacket* d)
{
    Impl& o = *impl_;
    o.Packet(p, d);
    for (const ReplyMessage& m : p.replies)
        o.Reply(m, d);
    // Requests come after all replies and may be the whole listing, since a packet of requests
    // alone has an empty reply list.
    for (const REQ_REC& q : p.requests) {
        if (o.ctx.set.face.json) {
            o.Begin("request");
            o.Field("file", FieldView(q.filename));
            o.End();
        } else {
            o.Put("File request: " + o.Shown(FieldView(q.filename)) + "\n");
        }
    }
    if (o.ctx.set.face.json) {
        o.Begin("summary");
        o.json.Key("replies");
        o.json.Int(static_cast<std::int64_t>(p.replies.size()));
        o.json.Key("requests");
        o.json.Int(static_cast<std::int64_t>(p.requests.size()));
        o.End();
    }
}

void ReplyOutput::ListQwk(const QwkReplyPacket& p, const QwkDownload* d)
{
    Impl& o = *impl_;
    const bool json = o.ctx.set.face.json;
    // The file name stands in when the packet gives no board id.
    const std::string board = p.bbsId.empty() ? p.base : p.bbsId;
    if (json) {
        o.Begin("replies");
        o.Field("packet_id", board);
        o.json.Key("replies");
        o.json.Int(static_cast<std::int64_t>(p.replies.size()));
        o.json.Key("download");
        if (d != nullptr)
            o.json.String(d->archive);
        else
            o.json.Value(nullptr);
        o.End();
    } else {
        o.Put("Replies for " + o.Shown(board) +
              (d != nullptr ? " (download packet " + d->archive + ")" : std::string()) + "\n\n");
    }
    for (const QwkReply& m : p.replies) {
        const qwk::QWK_HEADER& h = m.head.raw;
        std::uint16_t conf = 0;
        // conf counts only when ReplyConference returns true. Otherwise no title is looked up, and
        // area shows the header's number field as it stands, so an unreadable number stays
        // visible.
        const bool hasConf = ReplyConference(m, conf);
        const qwk::Conference* c =
            hasConf && d != nullptr ? qwk::FindConference(d->control, conf) : nullptr;
        const std::string area =
            hasConf ? std::to_string(conf) : std::string(qwk::PaddedView(h.number));
        // The QWKE lines hold the whole field where the header cuts it.
        const std::string to =
            m.text.long_to.empty() ? std::string(qwk::PaddedView(h.to)) : m.text.long_to;
        const std::string from =
            m.text.long_from.empty() ? std::string(qwk::PaddedView(h.from)) : m.text.long_from;
        const std::string subject = m.text.long_subject.empty()
                                        ? std::string(qwk::PaddedView(h.subject))
                                        : m.text.long_subject;
        // At most 8 characters of date and 5 of time, kept in the header's own form. Unlike Reply,
        // nothing here is turned into an ISO date.
        const std::string date = std::string(FieldView(h.date).substr(0, 8)) + " " +
                                 std::string(FieldView(h.time).substr(0, 5));
        std::vector<std::string> flags;
        // Both status characters are listed as private; other values add no flag.
        if (h.status == '*' || h.status == '+')
            flags.emplace_back("private");
        if (m.head.killed)
            flags.emplace_back("killed");
        TextView view(o.style, o.conv);
        std::string text;
        view.Feed(m.text.body.data(), m.text.body.size(), text);
        view.Finish(text);
        if (json) {
            o.Begin("reply");
            o.json.Key("record");
            o.json.Int(m.number);
            o.Field("area", area);
            if (c != nullptr)
                o.Field("title", c->name);
            o.Field("from", from);
            o.Field("to", to);
            o.Field("subject", subject);
            o.Field("date", date);
            o.json.Key("flags");
            o.json.Strings(flags);
            o.Field("reference", qwk::PaddedView(h.reference));
            o.json.Key("text");
            o.json.String(text);
            // Taken from the pairs already split off the message, not from the view as Reply does.
            // They are still raw, so each "name: value" line is converted here before json.Strings
            // gets it.
            std::vector<std::string> kludges;
            for (const auto& [k, v] : m.text.kludges) {
                std::string line;
                o.conv.Append(k + ": " + v, line);
                kludges.push_back(line);
            }
            o.json.Key("kludges");
            o.json.Strings(kludges);
            o.End();
            continue;
        }
        std::string out = "Reply " + std::to_string(m.number) + " in conference " + o.Shown(area);
        if (c != nullptr && !c->name.empty())
            out += " (" + o.Shown(c->name) + ")";
        out += "\nFrom: " + o.Shown(from) + "\nTo:   " + o.Shown(to) +
               "\nSubj: " + o.Shown(subject) + "\nDate: " + o.Shown(date) + "\n";
        std::string joined;
        for (const std::string& fl : flags)
            joined += (joined.empty() ? "" : ", ") + fl;
        if (!joined.empty())
            out += "Flag: " + joined + "\n";
        out += "\n";
        o.Put(out);
        o.Put(text);
        o.Put("\n");
    }
    if (json) {
        o.Begin("summary");
        o.json.Key("replies");
        o.json.Int(static_cast<std::int64_t>(p.replies.size()));
        o.End();
    }
}

// Has the same type, "summary", as the last object of a listing, but carries errors and warnings
// in place of requests, so whoever reads the JSON must look at the keys.
void ReplyOutput::CheckSummary(const ReplyCheckResult& r)
{
    Impl& o = *impl_;
    if (!o.ctx.set.face.json)
        return;
    o.Begin("summary");
    o.json.Key("replies");
    o.json.Int(r.replies);
    o.json.Key("errors");
    o.json.Int(r.Errors());
    o.json.Key("warnings");
    o.json.Int(r.Warnings());
    o.End();
}

} // namespace pkt
