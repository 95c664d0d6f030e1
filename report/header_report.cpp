/*
 * Renders a packet's .INF header as text in two styles: the fixed DOS report and a plainer list of
 * labels and values. Both build their lines through HeaderLines::Print, which formats the text and
 * passes it to the virtual Line, so the object handed in decides where the output goes.
 * ListInfHead supplies one that writes to ctx.io.fout, and needs the header and path already set
 * in the context. Neither style decodes the password: one can show its length as stars, the other
 * says who checks it.
 */
#include "report/header_report.hpp"

#include "platform/text.hpp"

#include <cstdarg>
#include <cstdint>
#include <cstdio>

namespace pkt {

namespace {

// The number of characters the stored password decodes to. A stored byte
// decodes to NUL exactly when it is 0 or 10, so the length is found without
// ever forming the decoded text: nothing of the password is held in clear,
// not even for a moment.
int PasswordLength(const Text<21>& stored)
{
    // The bound is tested before the byte is read, so a field without an end byte stops at its
    // full width and the result lies between 0 and 21. Stored bytes 75, 80, 10 give 2.
    int n = 0;
    while (n < 21 && stored[n] != 0 && stored[n] != 10)
        ++n;
    return n;
}

// A 16-bit field as "%d" shows it: the stored bits read as a signed number.
int Signed16(const tWORD& w)
{
    // The step through int16_t brings the sign back: 0xFFFF shows as -1, where a direct conversion
    // to int would show 65535.
    return static_cast<std::int16_t>(w.get());
}

} // namespace

// Each line carries its own newline, since Print adds none. With `passwordLength` false the line
// of stars is left out, but the line saying where the password is used still appears.
void WriteHeaderLines(const INF_HEADER& h, const std::string& path, HeaderLines& w,
                      bool passwordLength)
{
    w.Print("=========================\n");
    w.Print("CONTENT OF %s\n", path.c_str());
    w.Print("ver %d\n", static_cast<int>(h.ver));
    // An empty slot is skipped and does not end the list, so a name stored after a gap is still
    // shown. The keyword, filter and macro loops below work the same way.
    for (const auto& name : h.readerfiles)
        if (name[0] != 0)
            w.Print("Show File \t%-13s\n", CStr(name).c_str());
    w.Print("User Registration Num : %-9s\n", CStr(h.regnum).c_str());
    w.Print("mash type : %d\n", static_cast<int>(h.mashtype));
    w.Print("User LoginName : %s\n", CStr(h.loginname).c_str());
    w.Print("User AliasName : %s\n", CStr(h.aliasname).c_str());

    // One place more than the longest password, and zeroed, so the stars are NUL-ended at any
    // length from 0 to 21.
    char stars[22] = {};
    const int plen = PasswordLength(h.password);
    for (int i = 0; i < plen; ++i)
        stars[i] = '*';
    if (passwordLength)
        w.Print("User Password  : %s\n", stars);
    switch (h.passtype) {
    case 1:
        w.Print("Password used in DOOR\n");
        break;
    case 2:
        w.Print("Password used in READER\n");
        break;
    case 3:
        w.Print("Password used in DOOR/READER\n");
        break;
    default:
        break;
    }

    w.Print("network address of host BBS %d:%d/%d.%d\n", Signed16(h.zone), Signed16(h.net),
            Signed16(h.node), Signed16(h.point));
    w.Print("SysOp Name : %s\n", CStr(h.sysop).c_str());
    // These two bits forbid: a set bit means not allowed. Both states print a line, unlike the
    // user flags further down, which print only when set.
    const unsigned ctrl = h.ctrl_flags.get();
    w.Print("Control Flag : %04X\n", ctrl);
    if (ctrl & 0x0001)
        w.Print("Do not allow offline configuration\n");
    else
        w.Print("Allow offline configuration\n");
    if (ctrl & 0x0002)
        w.Print("Do not allow file requesting\n");
    else
        w.Print("Allow file requesting\n");
    w.Print("BBS Name : %s\n", CStr(h.systemname).c_str());
    w.Print("Max number of file requests allowed : %d\n", static_cast<int>(h.maxfreqs));
    if (h.is_QWK.get() != 0)
        w.Print("This file belongs to a QWK packet\n");

    // Bit 0x0004 has no line here and no name in kUser below; the two lists cover the same bits
    // and should change together.
    const unsigned uf = h.uflags.get();
    if (uf & 0x0001)
        w.Print("User uses hotkeys in door prompts\n");
    if (uf & 0x0002)
        w.Print("Short menus displayed in door\n");
    if (uf & 0x0008)
        w.Print("Enable ANSI control sequences in door\n");
    if (uf & 0x0010)
        w.Print("Do not bundle mail from user\n");
    if (uf & 0x0020)
        w.Print("Download extended info with messages\n");
    if (uf & 0x0040)
        w.Print("Use numeric extensions on packets\n");

    for (const auto& k : h.keywords)
        if (k[0] != 0)
            w.Print("User's door keyword : %s\n", CStr(k).c_str());
    for (const auto& f : h.filters)
        if (f[0] != 0)
            w.Print("User's door filters : %s\n", CStr(f).c_str());
    for (const auto& m : h.macros)
        if (m[0] != 0)
            w.Print("User's bundling command : %s\n", CStr(m).c_str());

    // The bits are the ones kNetmail names by index in the plain listing, for example 0x0080 here
    // and entry 7 there. A change to one needs the same change in the other.
    const unsigned nf = h.netmail_flags.get();
    if (nf & 0x0002)
        w.Print("Allow Crash status\n");
    if (nf & 0x0010)
        w.Print("Allow File Attach messages\n");
    if (nf & 0x0080)
        w.Print("Allow Kill/Sent status\n");
    if (nf & 0x0200)
        w.Print("Allow Hold status\n");
    if (nf & 0x0400)
        w.Print("Allow Immediate status\n");
    if (nf & 0x0800)
        w.Print("Allow File Request messages\n");
    if (nf & 0x1000)
        w.Print("Allow Direct status\n");

    w.Print("Credits : %d\n", Signed16(h.credits));
    w.Print("Debits  : %d\n", Signed16(h.debits));
    if (h.can_forward != 0)
        w.Print("Allow forwarding\n");
    else
        w.Print("Forwarding not allowed\n");

    // A size that differs from the built-in one only adds a line; the report goes on with the
    // header as it was read.
    if (h.inf_header_len.get() != kInfHeaderSize)
        w.Print("size of INF_HEADER not match\n");
    if (h.inf_areainfo_len.get() != kInfAreaSize)
        w.Print("size of INF_AREA_INFO not match\n");
    if (h.mix_structlen.get() != kMixSize)
        w.Print("size of MIX_REC not match\n");
    if (h.fti_structlen.get() != kFtiSize)
        w.Print("size of FTI_REC not match\n");
    if (h.uses_upl_file != 0)
        w.Print("Uses UPL File\n");
    w.Print("PACKET NAME : %s\n", CStr(h.packet_id).c_str());
    // Types other than 1 and 2 print nothing.
    if (h.file_list_type == 1)
        w.Print("Plain Text List File\n");
    else if (h.file_list_type == 2)
        w.Print("ANSI list file\n");
    for (tBYTE m : h.auto_macro)
        if (m != 0)
            w.Print("%d macro is auto macro \n", static_cast<int>(m));
    if (h.max_packet_size.get() != 0)
        w.Print("Max uncompressed packet size is %dk\n", static_cast<int>(h.max_packet_size.get()));
}

namespace {

// The names of the set bits of `bits`, in bit order, joined by ", "; the
// bits without a name are left out.
std::string SetNames(unsigned bits, const char* const* names, int count)
{
    // Entry i of `names` belongs to bit i, and `count` must not exceed the table's length. With
    // kNetmail, 0x0012 has bits 1 and 4 set and gives "crash, file attach"; no named bit set gives
    // an empty string, which `optional` then drops.
    std::string out;
    for (int i = 0; i < count; ++i)
        if ((bits & (1u << i)) != 0 && names[i] != nullptr) {
            if (!out.empty())
                out += ", ";
            out += names[i];
        }
    return out;
}

// Taking the array by reference lets the compiler work out both the field width and the number of
// fields, so no count can disagree with the list. Empty fields leave no stray separator, and a
// list of empty fields gives an empty string.
template <std::size_t N, std::size_t K> std::string JoinFields(const Text<N> (&list)[K])
{
    std::string out;
    for (const auto& f : list)
        if (f[0] != 0) {
            if (!out.empty())
                out += ", ";
            out += FieldView(f);
        }
    return out;
}

} // namespace

// Unlike the DOS report, this one leaves out most lines that would have no value, and names a
// record size only when it differs from the expected one.
void WritePlainHeaderLines(const INF_HEADER& h, const std::string& archive, HeaderLines& w)
{
    // Labels are padded to 18 characters and followed by a blank, so values line up in column 20.
    // The longest label, "Automatic macros:", has 17; one over 18 would push its value out of
    // line.
    auto line = [&](const char* label, const std::string& value) {
        w.Print("%-18s %s\n", label, value.c_str());
    };
    auto optional = [&](const char* label, const std::string& value) {
        if (!value.empty())
            line(label, value);
    };
    auto allowed = [](bool yes) { return std::string(yes ? "allowed" : "not allowed"); };
    line("Archive:", archive);
    line("Packet:", std::string(FieldView(h.packet_id)));
    line("Format version:", std::to_string(h.ver));
    line("System:", std::string(FieldView(h.systemname)));
    line("Sysop:", std::string(FieldView(h.sysop)));
    line("Address:", plat::Format("%d:%d/%d.%d", Signed16(h.zone), Signed16(h.net),
                                  Signed16(h.node), Signed16(h.point)));
    line("Login name:", std::string(FieldView(h.loginname)));
    optional("Alias:", std::string(FieldView(h.aliasname)));
    optional("Registration:", std::string(FieldView(h.regnum)));
    static const char* const kPassword[] = {"", "checked by the door", "checked by the reader",
                                            "checked by the door and the reader"};
    // The range check keeps the index inside the table. Entry 0 only holds the place, so that the
    // stored type can be the index without an offset.
    if (h.passtype >= 1 && h.passtype <= 3)
        line("Password:", kPassword[h.passtype]);
    optional("Bulletins:", JoinFields(h.readerfiles));
    const unsigned ctrl = h.ctrl_flags.get();
    line("Offline config:", allowed((ctrl & 0x0001) == 0));
    // The limit is shown only when the forbidding bit is clear; a limit of 0 then reads "allowed,
    // at most 0".
    line("File requests:", (ctrl & 0x0002) != 0
                               ? std::string("not allowed")
                               : plat::Format("allowed, at most %d", static_cast<int>(h.maxfreqs)));
    // Indexed by bit number: nullptr keeps the place of a bit without a name, so removing one
    // would shift every later name to the wrong bit.
    static const char* const kNetmail[] = {
        nullptr,     "crash", nullptr, nullptr,     "file attach",  nullptr,  nullptr,
        "kill/sent", nullptr, "hold",  "immediate", "file request", "direct",
    };
    optional("Netmail may use:", SetNames(h.netmail_flags.get(), kNetmail, 13));
    line("Forwarding:", allowed(h.can_forward != 0));
    line("Credits:", std::to_string(Signed16(h.credits)));
    line("Debits:", std::to_string(Signed16(h.debits)));
    static const char* const kUser[] = {
        "hotkeys",       "short menus",        nullptr, "ANSI", "own mail not bundled",
        "extended info", "numeric extensions",
    };
    optional("Door settings:", SetNames(h.uflags.get(), kUser, 7));
    optional("Keywords:", JoinFields(h.keywords));
    optional("Filters:", JoinFields(h.filters));
    optional("Macros:", JoinFields(h.macros));
    std::string autoMacros;
    for (tBYTE m : h.auto_macro)
        if (m != 0)
            autoMacros += (autoMacros.empty() ? "" : ", ") + std::to_string(m);
    optional("Automatic macros:", autoMacros);
    // The outer test admits only 1 and 2, so the second choice below can only mean 2.
    if (h.file_list_type == 1 || h.file_list_type == 2)
        line("File list:", h.file_list_type == 1 ? "plain text" : "ANSI");
    if (h.uses_upl_file != 0)
        line("Replies:", "in a .UPL file");
    if (h.max_packet_size.get() != 0)
        line("Largest packet:",
             plat::Format("%d KB uncompressed", static_cast<int>(h.max_packet_size.get())));
    if (h.is_QWK.get() != 0)
        line("Converted from:", "a QWK packet");
    // Record sizes other than these make readers misread the files.
    struct Size {
        const char* file;
        // Held as long so that both match the %ld directives below, whatever type the header field
        // or the constant has.
        long stored, want;
    };
    const Size sizes[] = {
        {".INF header", h.inf_header_len.get(), kInfHeaderSize},
        {".INF area record", h.inf_areainfo_len.get(), kInfAreaSize},
        {".MIX record", h.mix_structlen.get(), kMixSize},
        {".FTI record", h.fti_structlen.get(), kFtiSize},
    };
    for (const Size& s : sizes)
        if (s.stored != s.want)
            line("Record size:",
                 plat::Format("%s given as %ld bytes, not %ld", s.file, s.stored, s.want));
}

// The whole text is formatted before Line sees it, so an implementation of Line gets one finished
// string per call, with its newline, and needs no variadic handling of its own.
void HeaderLines::Print(const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    const std::string text = plat::FormatV(fmt, ap);
    va_end(ap);
    Line(text);
}

int ListInfHead(Context& ctx)
{
    // Keeps a reference to the context, which is enough because the object lives only for this
    // call.
    struct Dos : HeaderLines {
        Context& c;
        explicit Dos(Context& x) : c(x) {}
        void Line(const std::string& text) override
        {
            // The text is already formatted and holds names from the packet; used as the format
            // itself, a percent sign in a BBS name would be taken as a directive.
            c.io.con.Print(c.io.fout, "%s", text.c_str());
        }
    } w(ctx);
    // pk.Path names the .INF here: the packet run sets it just before the
    // call, as the file it opened.
    WriteHeaderLines(ctx.pk.InfHead, ctx.pk.Path, w, true);
    // The result is 0 on every call and says nothing about whether the output was written.
    return 0;
}

} // namespace pkt
