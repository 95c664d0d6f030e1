#include "report/header_report.hpp"

#include <cstdint>

namespace pkt {

namespace {

// The number of characters the stored password decodes to. A stored byte
// decodes to NUL exactly when it is 0 or 10, so the length is found without
// ever forming the decoded text: nothing of the password is held in clear,
// not even for a moment.
int PasswordLength(const Text<21>& stored)
{
    int n = 0;
    while (n < 21 && stored[n] != 0 && stored[n] != 10)
        ++n;
    return n;
}

// A 16-bit field as "%d" shows it: the stored bits read as a signed number.
int Signed16(const tWORD& w)
{
    return static_cast<std::int16_t>(w.get());
}

} // namespace

int ListInfHead(Context& ctx)
{
    const INF_HEADER& h = ctx.pk.InfHead;
    plat::Console& con = ctx.io.con;
    std::FILE* out = ctx.io.fout;

    con.Print(out, "=========================\n");
    // pk.Path names the .INF here: the packet run sets it just before the
    // call, as the file it opened.
    con.Print(out, "CONTENT OF %s\n", ctx.pk.Path.c_str());
    con.Print(out, "ver %d\n", static_cast<int>(h.ver));
    for (const auto& name : h.readerfiles)
        if (name[0] != 0)
            con.Print(out, "Show File \t%-13s\n", CStr(name).c_str());
    con.Print(out, "User Registration Num : %-9s\n", CStr(h.regnum).c_str());
    con.Print(out, "mash type : %d\n", static_cast<int>(h.mashtype));
    con.Print(out, "User LoginName : %s\n", CStr(h.loginname).c_str());
    con.Print(out, "User AliasName : %s\n", CStr(h.aliasname).c_str());

    char stars[22] = {};
    const int plen = PasswordLength(h.password);
    for (int i = 0; i < plen; ++i)
        stars[i] = '*';
    con.Print(out, "User Password  : %s\n", stars);
    switch (h.passtype) {
    case 1: con.Print(out, "Password used in DOOR\n"); break;
    case 2: con.Print(out, "Password used in READER\n"); break;
    case 3: con.Print(out, "Password used in DOOR/READER\n"); break;
    default: break;
    }

    con.Print(out, "network address of host BBS %d:%d/%d.%d\n", Signed16(h.zone),
              Signed16(h.net), Signed16(h.node), Signed16(h.point));
    con.Print(out, "SysOp Name : %s\n", CStr(h.sysop).c_str());
    const unsigned ctrl = h.ctrl_flags.get();
    con.Print(out, "Control Flag : %04X\n", ctrl);
    if (ctrl & 0x0001)
        con.Print(out, "Do not allow offline configuration\n");
    else
        con.Print(out, "Allow offline configuration\n");
    if (ctrl & 0x0002)
        con.Print(out, "Do not allow file requesting\n");
    else
        con.Print(out, "Allow file requesting\n");
    con.Print(out, "BBS Name : %s\n", CStr(h.systemname).c_str());
    con.Print(out, "Max number of file requests allowed : %d\n", static_cast<int>(h.maxfreqs));
    if (h.is_QWK.get() != 0)
        con.Print(out, "This file belongs to a QWK packet\n");

    const unsigned uf = h.uflags.get();
    if (uf & 0x0001)
        con.Print(out, "User uses hotkeys in door prompts\n");
    if (uf & 0x0002)
        con.Print(out, "Short menus displayed in door\n");
    if (uf & 0x0008)
        con.Print(out, "Enable ANSI control sequences in door\n");
    if (uf & 0x0010)
        con.Print(out, "Do not bundle mail from user\n");
    if (uf & 0x0020)
        con.Print(out, "Download extended info with messages\n");
    if (uf & 0x0040)
        con.Print(out, "Use numeric extensions on packets\n");

    for (const auto& k : h.keywords)
        if (k[0] != 0)
            con.Print(out, "User's door keyword : %s\n", CStr(k).c_str());
    for (const auto& f : h.filters)
        if (f[0] != 0)
            con.Print(out, "User's door filters : %s\n", CStr(f).c_str());
    for (const auto& m : h.macros)
        if (m[0] != 0)
            con.Print(out, "User's bundling command : %s\n", CStr(m).c_str());

    const unsigned nf = h.netmail_flags.get();
    if (nf & 0x0002)
        con.Print(out, "Allow Crash status\n");
    if (nf & 0x0010)
        con.Print(out, "Allow File Attach messages\n");
    if (nf & 0x0080)
        con.Print(out, "Allow Kill/Sent status\n");
    if (nf & 0x0200)
        con.Print(out, "Allow Hold status\n");
    if (nf & 0x0400)
        con.Print(out, "Allow Immediate status\n");
    if (nf & 0x0800)
        con.Print(out, "Allow File Request messages\n");
    if (nf & 0x1000)
        con.Print(out, "Allow Direct status\n");

    con.Print(out, "Credits : %d\n", Signed16(h.credits));
    con.Print(out, "Debits  : %d\n", Signed16(h.debits));
    if (h.can_forward != 0)
        con.Print(out, "Allow forwarding\n");
    else
        con.Print(out, "Forwarding not allowed\n");

    if (h.inf_header_len.get() != kInfHeaderSize)
        con.Print(out, "size of INF_HEADER not match\n");
    if (h.inf_areainfo_len.get() != kInfAreaSize)
        con.Print(out, "size of INF_AREA_INFO not match\n");
    if (h.mix_structlen.get() != kMixSize)
        con.Print(out, "size of MIX_REC not match\n");
    if (h.fti_structlen.get() != kFtiSize)
        con.Print(out, "size of FTI_REC not match\n");
    if (h.uses_upl_file != 0)
        con.Print(out, "Uses UPL File\n");
    con.Print(out, "PACKET NAME : %s\n", CStr(h.packet_id).c_str());
    if (h.file_list_type == 1)
        con.Print(out, "Plain Text List File\n");
    else if (h.file_list_type == 2)
        con.Print(out, "ANSI list file\n");
    for (tBYTE m : h.auto_macro)
        if (m != 0)
            con.Print(out, "%d macro is auto macro \n", static_cast<int>(m));
    if (h.max_packet_size.get() != 0)
        con.Print(out, "Max uncompressed packet size is %dk\n",
                  static_cast<int>(h.max_packet_size.get()));
    return 0;
}

} // namespace pkt
