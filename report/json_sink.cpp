/*
 * Turns what a run finds in a packet into JSON objects, one to a line, on ctx.io.fout. Most kinds
 * are built as ordered_json trees and go out through Emit; message objects are written member by
 * member, opened by BeginMessage or BeginViewMessage and closed by EndObject. Both ways share the
 * one buffer in line_, so an object must be ended before the next is begun. Several handlers also
 * add to counts_, which Finish writes out as a summary unless a check has already given its own.
 */
#include "report/json_sink.hpp"

#include <optional>
#include <vector>

#include <nlohmann/json.hpp>

#include "packet/area_directory.hpp"
#include "report/flag_names.hpp"
#include "report/message_date.hpp"

namespace pkt {

namespace {

// The place of a name in the table is its bit number, so the tables below hold fillers such as
// "bit_2" to keep later names on their bits.
nlohmann::ordered_json Names(unsigned bits, const char* const* names, int count)
{
    return nlohmann::ordered_json(BitNames(bits, names, count));
}

template <std::size_t N> std::string J(const Text<N>& f, plat::Cp437ToUtf8& conv)
{
    std::string out;
    conv.Append(FieldView(f), out);
    return out;
}

} // namespace

JsonSink::JsonSink(Context& ctx) : UnixSink(ctx) {}

// Needs an object whose first member is "type": ordered_json keeps insertion order, so the order
// of the initialisers at the callers is the order in the output.
void JsonSink::Emit(Context& ctx, const nlohmann::ordered_json& value)
{
    // Every object names its archive, right after its type.
    line_.Begin();
    for (auto it = value.begin(); it != value.end(); ++it) {
        line_.Key(it.key());
        line_.Value(it.value());
        // Both tests count: the key must be "type" and stand first, or no archive is written.
        // {"type":"area","number":"1"} goes out as type, archive, number.
        if (it == value.begin() && it.key() == "type") {
            line_.Key("archive");
            line_.String(ctx.set.InfPath);
        }
    }
    EndObject(ctx);
}

void JsonSink::EndObject(Context& ctx)
{
    // The view points into line_'s buffer and dies at the next Begin, so it is written at once.
    // Line ends inside strings are escaped as \n, which leaves the newline written after the text
    // as the only raw one: a reader can split the output by lines.
    const std::string_view text = line_.End();
    ctx.io.con.Write(ctx.io.fout, text.data(), text.size());
    ctx.io.con.Write(ctx.io.fout, "\n", 1);
}

void JsonSink::HeaderRead(Context& ctx)
{
    const INF_HEADER& h = ctx.pk.InfHead;
    auto s = [&](auto& field) { return J(field, conv_); };
    nlohmann::ordered_json bulletins = nlohmann::ordered_json::array(),
                           keywords = nlohmann::ordered_json::array(),
                           filters = nlohmann::ordered_json::array(),
                           macros = nlohmann::ordered_json::array();
    // In all four lists a slot whose first byte is zero is passed over, so an index in the array
    // is not the slot number: with slots 0 and 2 filled, slot 2 comes out at index 1.
    for (const auto& r : h.readerfiles)
        if (r[0] != 0)
            bulletins.push_back(s(r));
    for (const auto& k : h.keywords)
        if (k[0] != 0)
            keywords.push_back(s(k));
    for (const auto& f : h.filters)
        if (f[0] != 0)
            filters.push_back(s(f));
    for (const auto& m : h.macros)
        if (m[0] != 0)
            macros.push_back(s(m));
    static const char* const kCtrl[] = {"no_config", "no_freq"};
    static const char* const kUser[] = {"hotkeys",     "xpert",    "bit_2",      "graphics",
                                        "not_my_mail", "ext_info", "numeric_ext"};
    static const char* const kNet[] = {"bit_0",   "can_crash", "bit_2",     "bit_3", "can_attach",
                                       "bit_5",   "bit_6",     "can_ksent", "bit_8", "can_hold",
                                       "can_imm", "can_freq",  "can_direct"};
    // The address always has its four parts, a zero point included: zone 2, net 30, node 4, point
    // 0 gives "2:30/4.0".
    nlohmann::ordered_json o = {
        {"type", "packet"},
        {"version", 1},
        {"packet_id", s(h.packet_id)},
        {"loginname", s(h.loginname)},
        {"aliasname", s(h.aliasname)},
        {"sysop", s(h.sysop)},
        {"systemname", s(h.systemname)},
        {"address", std::to_string(h.zone.get()) + ":" + std::to_string(h.net.get()) + "/" +
                        std::to_string(h.node.get()) + "." + std::to_string(h.point.get())},
        {"ver", h.ver},
        {"regnum", s(h.regnum)},
        {"bulletins", bulletins},
        {"keywords", keywords},
        {"filters", filters},
        {"macros", macros},
        {"ctrl_flags", Names(h.ctrl_flags.get(), kCtrl, 2)},
        {"uflags", Names(h.uflags.get(), kUser, 7)},
        {"netmail_flags", Names(h.netmail_flags.get(), kNet, 13)},
        {"credits", h.credits.get()},
        {"debits", h.debits.get()},
        {"can_forward", h.can_forward != 0},
        {"maxfreqs", h.maxfreqs},
        {"is_qwk", h.is_QWK.get() != 0},
        {"uses_upl_file", h.uses_upl_file != 0},
        {"file_list_type", h.file_list_type},
        {"max_packet_size", h.max_packet_size.get()},
        {"inf_header_len", h.inf_header_len.get()},
        {"inf_areainfo_len", h.inf_areainfo_len.get()},
        {"mix_structlen", h.mix_structlen.get()},
        {"fti_structlen", h.fti_structlen.get()},
    };
    Emit(ctx, o);
}

// Nothing to print: HeaderRead gives the header as an object, and lines of plain text would break
// the one-object-a-line output.
void JsonSink::HeaderReport(Context& /*ctx*/) {}

void JsonSink::AreasLoaded(Context& ctx)
{
    for (const AreaInfo& a : areas_) {
        // A negative total is written as 0, so a reader never meets a count below zero here.
        nlohmann::ordered_json o = {
            {"type", "area"},
            {"number", Utf8(a.number)},
            {"title", Utf8(a.title)},
            {"echotag", Utf8(a.echotag)},
            {"flags", Names(a.flags, kAreaFlagNames, 16)},
            {"messages", a.total < 0 ? 0 : a.total},
            {"personal", a.pers},
        };
        Emit(ctx, o);
    }
}

// The members every message object starts with. The object is written as it
// goes, not built as a tree: there is one a message.
void JsonSink::BeginMessage(Context& ctx, const char* why)
{
    // Leaves the object open, so that a caller can add members such as the text; each caller must
    // finish with EndObject.
    const FTI_REC& r = ctx.pk.FtiRec;
    // record_num is one ahead of the message's position: record_num 1 is position 0, which is why
    // 1 is taken off for "position" below. An entry outside 0..kAreas-1 gives an empty area
    // instead of an index past MSGAREA.
    const AreaLookup where = MessageLookup(ctx.areas, ctx.pk.record_num);
    const int entry = where.entry;
    const std::string areaNum = entry >= 0 && entry < AreaDirectory::kAreas
                                    ? ctx.areas.MSGAREA[static_cast<std::size_t>(entry)].area
                                    : std::string();
    JsonLine& w = line_;
    auto s = [&](std::string_view raw) {
        // Append adds to the end, so the shared field_ is emptied first; reusing it saves a new
        // string for every field. JsonLine has copied the text by the time the next field
        // overwrites it.
        field_.clear();
        conv_.Append(raw, field_);
        w.String(field_);
    };
    w.Begin();
    w.Key("type");
    w.String("message");
    w.Key("archive");
    w.String(ctx.set.InfPath);
    w.Key("position");
    w.Int(ctx.pk.record_num - 1);
    w.Key("area");
    s(areaNum);
    w.Key("number");
    w.Int(r.msgnum.get());
    w.Key("from");
    s(FieldView(r.from));
    w.Key("to");
    s(FieldView(r.to));
    w.Key("subject");
    s(FieldView(r.subject));
    w.Key("date");
    s(FieldView(r.date));
    // Beside the raw text, which stays for what cannot be read.
    if (const std::optional<std::string> iso = IsoDate(FieldView(r.date))) {
        // Written only when IsoDate can read the date, so the key is missing, not empty or null,
        // for the others.
        w.Key("date_iso");
        w.String(*iso);
    }
    w.Key("length");
    w.Int(r.msglength.get());
    w.Key("flags");
    w.Names(kXtiFlagNames, ctx.pk.XtiRec.flags, 8);
    w.Key("marks");
    w.Names(kXtiMarkNames, ctx.pk.XtiRec.marks, 8);
    w.Key("why");
    w.String(why);
}

void JsonSink::MessageWithText(Context& ctx, TextFile& dat, const char* why)
{
    BeginMessage(ctx, why);
    std::vector<std::string> kludges;
    // The object is already open in line_ here. Anything that called Emit before EndObject would
    // clear the buffer and lose the members written so far.
    const std::string text = MessageText(ctx, dat, &kludges);
    line_.Key("text");
    line_.String(text);
    line_.Key("kludges");
    line_.Strings(kludges);
    EndObject(ctx);
}

void JsonSink::Hit(Context& ctx)
{
    // The hit is counted before the LIST test, so the summary's number holds even when no object
    // is written for it.
    ++counts_.hits;
    if (ctx.set.LIST)
        return;
    BeginMessage(ctx, "hit");
    EndObject(ctx);
}

void JsonSink::Report(Context& ctx, TextFile& dat)
{
    ++counts_.reported;
    // Report serves searches and plain listings alike; FINDSTR decides which of the two "why"
    // names.
    MessageWithText(ctx, dat, ctx.set.FINDSTR ? "hit" : "list");
}

// No heading is needed, since each message object carries its own area.
void JsonSink::ListedArea(Context& /*ctx*/, const std::string& /*name*/) {}

void JsonSink::Listed(Context& ctx, bool own, TextFile& dat)
{
    ++counts_.listed;
    const char* why = own ? "personal" : "long";
    // Only with GAMEBASE does the object get "text" and "kludges"; otherwise both keys are absent,
    // which differs from a message with an empty text.
    if (ctx.set.GAMEBASE) {
        MessageWithText(ctx, dat, why);
        return;
    }
    BeginMessage(ctx, why);
    EndObject(ctx);
}

void JsonSink::ViewPacket(Context& ctx, const PacketView& v)
{
    nlohmann::ordered_json o = {{"type", "packet"}, {"format", v.header.format}, {"version", 1}};
    for (const auto& [key, value] : v.header.fields) {
        // Makes a member name from a header label: spaces become underscores and A to Z go to
        // lower case, other bytes stay, so "Packet Name" becomes "packet_name". Two labels that
        // come to the same name share one member, and the later value stands.
        std::string k;
        for (char c : key)
            k.push_back(c == ' ' ? '_' : c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c);
        o[k] = Utf8(value);
    }
    Emit(ctx, o);
    for (const ViewArea& a : v.areas) {
        // Same members as in AreasLoaded plus "format"; "flags" is an empty array here so that the
        // key is still present.
        nlohmann::ordered_json area = {
            {"type", "area"},
            {"format", v.header.format},
            {"number", Utf8(a.number)},
            {"title", Utf8(a.title)},
            {"echotag", Utf8(a.echotag)},
            {"flags", nlohmann::ordered_json::array()},
            {"messages", a.messages},
            {"personal", a.personal},
        };
        Emit(ctx, area);
    }
}

void JsonSink::BeginViewMessage(Context& ctx, const PacketView& v, const ViewMessage& m,
                                const char* why)
{
    // The counterpart of BeginMessage for a PacketView, with the same duty on the caller to end
    // the object. m.position is written as it is, without the 1 taken off there.
    JsonLine& w = line_;
    w.Begin();
    w.Key("type");
    w.String("message");
    w.Key("archive");
    w.String(ctx.set.InfPath);
    w.Key("format");
    w.String(v.header.format);
    w.Key("position");
    w.Int(m.position);
    w.Key("area");
    // m.area is an index into v.areas; one past the end gives an empty string. The area number and
    // the date are passed with false, whatever m.utf8 says of the message's other texts.
    w.String(m.area < v.areas.size() ? ViewUtf8(v.areas[m.area].number, false) : "");
    w.Key("number");
    w.Int(m.number);
    w.Key("from");
    w.String(ViewUtf8(m.from, m.utf8));
    w.Key("to");
    w.String(ViewUtf8(m.to, m.utf8));
    w.Key("subject");
    w.String(ViewUtf8(m.subject, m.utf8));
    w.Key("date");
    w.String(ViewUtf8(m.date, false));
    w.Key("length");
    w.Int(m.length);
    w.Key("flags");
    w.Strings(m.status);
    w.Key("marks");
    // Always empty, but written so that both kinds of message object have the key.
    w.Strings({});
    w.Key("why");
    w.String(why);
    w.Key("utf8");
    w.Bool(m.utf8);
    w.Key("fields");
    // Built as a tree, so a field name that comes twice is written once, with its last value.
    nlohmann::ordered_json fields = nlohmann::ordered_json::object();
    for (const auto& [k, val] : m.fields)
        fields[k] = ViewUtf8(val, m.utf8);
    w.Value(fields);
}

// Adds to an object that BeginViewMessage has opened and does not close it. The type needs its
// pkt:: because inside the class the plain name ViewText finds this method.
void JsonSink::ViewText(Context& /*ctx*/, const ViewMessage& m, const pkt::ViewText& t)
{
    std::vector<std::string> kludges;
    const std::string text = ViewBody(t, m.utf8, &kludges);
    line_.Key("text");
    line_.String(text);
    line_.Key("kludges");
    line_.Strings(kludges);
}

void JsonSink::ViewHit(Context& ctx, const PacketView& v, const ViewMessage& m)
{
    ++counts_.hits;
    if (ctx.set.LIST)
        return;
    BeginViewMessage(ctx, v, m, "hit");
    EndObject(ctx);
}

void JsonSink::ViewReport(Context& ctx, const PacketView& v, const ViewMessage& m,
                          const pkt::ViewText& t)
{
    ++counts_.reported;
    BeginViewMessage(ctx, v, m, ctx.set.FINDSTR ? "hit" : "list");
    ViewText(ctx, m, t);
    EndObject(ctx);
}

void JsonSink::ViewListed(Context& ctx, const PacketView& v, const ViewMessage& m,
                          const pkt::ViewText* t)
{
    ++counts_.listed;
    BeginViewMessage(ctx, v, m, m.own ? "personal" : "long");
    // A null t means a listing without the text: the two text keys are then left out.
    if (t != nullptr)
        ViewText(ctx, m, *t);
    EndObject(ctx);
}

void JsonSink::Repeat(Context& ctx, std::int32_t pos, const FTI_REC& a, std::int32_t original,
                      std::uint16_t originalNumber)
{
    ++counts_.repeats;
    auto s = [&](auto& field) {
        std::string out;
        conv_.Append(FieldView(field), out);
        return out;
    };
    // pos counts from 0 and the lookup takes a record number counted from 1, as in BeginMessage:
    // pos 0 is looked up as 1.
    const int entry = MessageLookup(ctx.areas, pos + 1).entry;
    const std::string area = entry >= 0 && entry < AreaDirectory::kAreas
                                 ? ctx.areas.MSGAREA[static_cast<std::size_t>(entry)].area
                                 : "";
    nlohmann::ordered_json o = {
        {"type", "duplicate"},
        {"area", Utf8(area)},
        {"message", {{"position", pos}, {"number", a.msgnum.get()}, {"subject", s(a.subject)}}},
        {"repeats", {{"position", original}, {"number", originalNumber}}},
    };
    Emit(ctx, o);
}

void JsonSink::Copied(Context& ctx, const MergeRequest& req, std::int32_t count, bool created)
{
    // Taken once and used twice: count includes the skipped messages, so a count of 10 with 3
    // skipped is written as messages 7, skipped 3.
    const std::int32_t skipped = TakeSkipped(req);
    nlohmann::ordered_json o = {
        {"type", "copied"},
        {"area", req.area},
        {"target", req.target + ".000"},
        {"move", req.sep == '-'},
        {"messages", count - skipped},
        {"created", created},
        {"skipped", skipped},
    };
    Emit(ctx, o);
}

void JsonSink::TagLine(Context& ctx, const std::string& line)
{
    // Counted before the dry run test, so a dry run's summary still has the number.
    ++counts_.tagLines;
    if (ctx.set.face.dryRun)
        return; // the dry run's report names each new line once
    // Drops one line end at most, as the line is now a JSON value: "abc\n" becomes "abc". An empty
    // line is left alone, since back() needs at least one character.
    std::string text = line;
    if (!text.empty() && text.back() == '\n')
        text.pop_back();
    Emit(ctx, nlohmann::ordered_json{{"type", "tagline"}, {"line", Utf8(text)}});
}

void JsonSink::Finish(Context& ctx)
{
    // After CheckSummary a summary is already out, and this keeps a second one from following it.
    if (checked_ || thrownAway_)
        return;
    const Settings& s = ctx.set;
    nlohmann::ordered_json o = {
        {"type", "summary"},
        {"listed", counts_.listed},
        {"hits", counts_.hits},
        {"reported", counts_.reported},
        {"renumbered", counts_.renumbered},
        {"repeats", counts_.repeats},
        {"bulletins", counts_.bulletins},
        {"taglines", counts_.tagLines},
        {"tagline_repeats", counts_.tagRepeats},
        {"left_unnumbered", counts_.leftUnnumbered},
        {"dry_run", s.face.dryRun},
        {"status", ctx.status},
    };
    // "changes" appears only in a dry run that did its counting, so a missing member means not
    // counted, while zeros mean nothing to change.
    if (s.face.dryRun && counts_.dry.counted) {
        const RunCounts::Changes& d = counts_.dry;
        o["changes"] = {{"tagged", d.tagged},
                        {"untagged", d.untagged},
                        {"marked", d.marked},
                        {"members_removed", d.members},
                        {"taglines_added", d.newTagLines},
                        {"tagline_repeats_dropped", d.droppedTagLines}};
    }
    Emit(ctx, o);
}

void JsonSink::Change(Context& ctx, const std::string& /*text*/, const nlohmann::ordered_json& json)
{
    // The wording for people is dropped; json must have "type" first to get its archive from Emit.
    Emit(ctx, json);
}

void JsonSink::CheckProblem(Context& ctx, const Problem& p)
{
    nlohmann::ordered_json o = {
        {"type", "problem"},
        {"file", Utf8(p.file)},
        {"record", p.record},
        {"field", p.field},
        {"value", Utf8(p.value)},
        {"severity", p.severity == Problem::Severity::kError ? "error" : "warning"},
        {"message", Utf8(p.message)},
    };
    Emit(ctx, o);
}

void JsonSink::CheckSummary(Context& ctx, const CheckResult& r)
{
    SayCheckSummary(ctx, r);
    nlohmann::ordered_json o = {
        {"type", "summary"},    {"areas", r.areas},         {"messages", r.messages},
        {"errors", r.Errors()}, {"warnings", r.Warnings()},
    };
    Emit(ctx, o);
    // Tells Finish that the summary has been written.
    checked_ = true;
}

} // namespace pkt
