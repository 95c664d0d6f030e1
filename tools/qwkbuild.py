#!/usr/bin/env python3
"""Builds a QWK mail packet (or a QWK reply packet) from a text description.

    qwkbuild.py DESC.qwd [-o OUTDIR]
    qwkbuild.py --generate --messages N --conferences N --text-mb N
                --repeat-pct N --seed N OUT.QWK

The layouts follow the public documents, written down here independently of
the C++ reader so that a layout mistake there cannot be mirrored by the
fixtures: MESSAGES.DAT, the .NDX files, CONTROL.DAT, the bulletins and the
reply packet's BBSID.MSG after "QWK Mail Packet File Layout" by P. Y. Lee
(version 1.3: two-byte conference, logical number at bytes 126-127);
TOREADER.EXT and the To:/From:/Subject: lines of long fields after the public
QWKE description; HEADERS.DAT after Synchronet's QWK reference. The description
format is documented in tools/README.md. Python 3 standard library only.
"""

import argparse
import os
import random
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import pktbuild  # noqa: E402
from pktbuild import (DescError, parse_text, parse_number, parse_bytes,  # noqa: E402
                      parse_bool, split_word)

BLOCK = 128
ACTIVE, KILLED, LINE_END = 0xE1, 0xE2, 0xE3
DEFAULT_TIME = pktbuild.DEFAULT_TIME
PRODUCER = b"Produced by the pktsift test builder.  Not a copyright notice."
EOLS = {"e3": b"\xe3", "lf": b"\n", "crlf": b"\r\n", "cr": b"\r"}

# Header block fields: (name, offset, width); texts are space-padded.
HEADER = [
    ("status", 0, 1), ("number", 1, 7), ("date", 8, 8), ("time", 16, 5),
    ("to", 21, 25), ("from", 46, 25), ("subject", 71, 25), ("password", 96, 12),
    ("refer", 108, 8), ("blocks", 116, 6),
]
FIELD_WIDTH = {n: w for n, _, w in HEADER}

CONTROL_DEFAULTS = [
    ("bbs", b"THE DEMO BBS"), ("city", b"Anytown, USA"), ("phone", b"555-555-0100"),
    ("sysop", b"BOB SYSOP"), ("serial", b"12345"), ("date", b"12-22-2026"),
    ("clock", b"05:28:46"), ("user", b"JOHN DOE"), ("menu", b""), ("netmail", b"0"),
    ("welcome", b"WELCOME"), ("news", b"NEWS"), ("goodbye", b"GOODBYE"),
]


class Conference:
    def __init__(self, num):
        self.num = num
        self.name = b"Conference %d" % num
        self.flags = b"a"          # TOREADER.EXT area flags


class Msg:
    def __init__(self, conf, where):
        self.conf = conf
        self.where = where
        self.fields = {}           # header texts given
        self.killed = False
        self.logical = None
        self.nettag = b" "
        self.blocks = None         # stated block count, computed unless given
        self.lines = []
        self.text = None
        self.text_size = None
        self.eol = None
        self.final_eol = True
        self.utf8 = False
        self.hdr = []              # (key, value) for HEADERS.DAT
        self.personal = None       # None: by the To field


class Member:
    def __init__(self, name):
        self.name = name
        self.lines = []
        self.content = None
        self.eol = b"\r\n"


class Packet:
    def __init__(self):
        self.bbsid = None
        self.archive = None
        self.kind = "zip"
        self.time = DEFAULT_TIME
        self.control = dict(CONTROL_DEFAULTS)
        self.count = None          # CONTROL.DAT message count, computed unless given
        self.confcount = None      # the "conferences minus one" line, likewise
        self.extra = []            # lines after the goodbye file name
        self.aliases = []
        self.producer = PRODUCER
        self.conf_width = 2
        self.blocks_align = "left"
        self.ndx = "mbf"
        self.personal = True
        self.qwke = False
        self.headers_dat = "auto"
        self.headers_eol = b"\r\n"
        self.eol = b"\xe3"
        self.pad = b" "
        self.empty_blocks = 0
        self.rep = False
        self.ndx_conference_order = "first-seen"
        self.conferences = []
        self.msgs = []
        self.members = []
        self.edits = []
        self.member_order = None


TOP_LEVEL = {"packet", "archive", "kind", "time", "control", "producer", "conf-width",
             "blocks-align", "ndx", "personal", "qwke", "headers-dat", "headers-eol", "eol",
             "pad", "empty-blocks", "rep", "conference", "msg", "member", "member-order",
             "truncate", "omit", "poke", "append"}
CONTROL_KEYS = {k for k, _ in CONTROL_DEFAULTS} | {"count", "confcount", "extra", "alias"}


def _eol(rest, where):
    v = rest.strip().lower()
    if v not in EOLS:
        raise DescError("%s: eol is e3, lf, crlf or cr" % where)
    return EOLS[v]


def _choice(rest, where, what, options):
    v = rest.strip().lower()
    if v not in options:
        raise DescError("%s: %s is %s" % (where, what, " or ".join(options)))
    return v


def parse(text, source="<description>"):
    pk = Packet()
    section = None
    text_target = None
    last_conf = None
    for lineno, raw in enumerate(text.split("\n"), 1):
        line = raw.rstrip("\r")
        where = "%s:%d" % (source, lineno)
        stripped = line.lstrip()
        if stripped.startswith("|"):
            if text_target is None:
                raise DescError("%s: '|' line outside a msg or member" % where)
            body = stripped[1:]
            if body.startswith(" "):
                body = body[1:]
            try:
                text_target.lines.append(pktbuild.pktrec.unescape(body, where) if "\\" in body
                                         else body.encode("latin-1"))
            except (ValueError, UnicodeEncodeError) as e:
                raise DescError("%s: %s" % (where, e))
            continue
        if not stripped or stripped.startswith("#"):
            continue
        key, rest = split_word(stripped)
        k = key.lower()
        if k == "eol" and isinstance(section, (Msg, Member)):
            section.eol = _eol(rest, where)
            continue
        if k == "personal" and isinstance(section, Msg):
            # Inside a msg it marks that message; at the top, the packet.
            section.personal = parse_bool(rest, where)
            continue
        if k in TOP_LEVEL:
            text_target = None
            section = None
            if k == "packet":
                pk.bbsid = rest.strip()
            elif k == "archive":
                pk.archive = rest.strip()
            elif k == "kind":
                pk.kind = _choice(rest, where, "kind", ("zip", "arj", "none"))
            elif k == "time":
                try:
                    d, t = rest.split()
                    pk.time = tuple(int(x) for x in d.split("-")) + tuple(
                        int(x) for x in t.split(":"))
                    assert len(pk.time) == 6
                except Exception:
                    raise DescError("%s: time is YYYY-MM-DD HH:MM:SS" % where)
            elif k == "control":
                section = "control"
            elif k == "producer":
                pk.producer = parse_text(rest, where)
            elif k == "conf-width":
                pk.conf_width = parse_number(rest, where)
                if pk.conf_width not in (1, 2):
                    raise DescError("%s: conf-width is 1 or 2" % where)
            elif k == "blocks-align":
                pk.blocks_align = _choice(rest, where, "blocks-align", ("left", "right"))
            elif k == "ndx":
                pk.ndx = _choice(rest, where, "ndx", ("mbf", "ieee", "none"))
            elif k == "personal":
                pk.personal = parse_bool(rest, where)
            elif k == "qwke":
                pk.qwke = parse_bool(rest, where)
            elif k == "headers-dat":
                pk.headers_dat = _choice(rest, where, "headers-dat", ("auto", "yes", "no"))
            elif k == "headers-eol":
                pk.headers_eol = _eol(rest, where)
            elif k == "eol":
                pk.eol = _eol(rest, where)
            elif k == "pad":
                pk.pad = {"space": b" ", "nul": b"\0"}[
                    _choice(rest, where, "pad", ("space", "nul"))]
            elif k == "empty-blocks":
                pk.empty_blocks = parse_number(rest, where)
            elif k == "rep":
                pk.rep = parse_bool(rest, where)
            elif k == "conference":
                c = Conference(parse_number(rest, where))
                if not 0 <= c.num <= 0xFFFF:
                    raise DescError("%s: conference number out of 0..65535" % where)
                pk.conferences.append(c)
                section = c
                last_conf = c.num
            elif k == "msg":
                if rest.strip():
                    conf = parse_number(rest, where)
                elif last_conf is not None:
                    conf = last_conf
                else:
                    raise DescError("%s: msg without a conference" % where)
                m = Msg(conf, where)
                pk.msgs.append(m)
                section = m
                text_target = m
            elif k == "member":
                nm, content = split_word(rest)
                if not nm:
                    raise DescError("%s: member needs a name" % where)
                mem = Member(nm)
                if content.strip():
                    mem.content = parse_text(content, where)
                pk.members.append(mem)
                section = mem
                text_target = mem
            elif k == "member-order":
                pk.member_order = rest.split()
            elif k in ("truncate", "omit", "poke", "append"):
                f, args = split_word(rest)
                if not f:
                    raise DescError("%s: %s needs a file" % (where, k))
                pk.edits.append((k, f, args, where))
            continue
        if section == "control":
            if k not in CONTROL_KEYS:
                raise DescError("%s: unknown control field %r" % (where, key))
            if k == "count":
                pk.count = parse_text(rest, where)
            elif k == "confcount":
                pk.confcount = parse_text(rest, where)
            elif k == "extra":
                pk.extra.append(parse_text(rest, where))
            elif k == "alias":
                pk.aliases.append(parse_text(rest, where))
            else:
                pk.control[k] = parse_text(rest, where)
        elif isinstance(section, Conference):
            if k == "name":
                section.name = parse_text(rest, where)
            elif k == "flags":
                section.flags = parse_text(rest, where)
            else:
                raise DescError("%s: a conference takes name and flags" % where)
        elif isinstance(section, Msg):
            m = section
            if k in FIELD_WIDTH and k != "blocks":
                m.fields[k] = parse_text(rest, where)
            elif k == "blocks":
                m.blocks = parse_text(rest, where)
            elif k == "killed":
                m.killed = parse_bool(rest, where)
            elif k == "logical":
                m.logical = parse_number(rest, where)
            elif k == "nettag":
                m.nettag = parse_text(rest, where)[:1] or b" "
            elif k == "text":
                m.text = parse_text(rest, where)
            elif k == "text-size":
                m.text_size = parse_number(rest, where)
            elif k == "final-eol":
                m.final_eol = parse_bool(rest, where)
            elif k == "utf8":
                m.utf8 = parse_bool(rest, where)
            elif k == "personal":
                m.personal = parse_bool(rest, where)
            elif k == "hdr":
                hk, hv = split_word(rest)
                if not hk:
                    raise DescError("%s: hdr KEY VALUE" % where)
                m.hdr.append((hk.encode("latin-1"), parse_text(hv, where)))
            else:
                raise DescError("%s: unknown msg field %r" % (where, key))
        elif isinstance(section, Member):
            raise DescError("%s: a member takes only '|' lines and eol" % where)
        else:
            raise DescError("%s: unknown directive %r" % (where, key))
    if not pk.bbsid:
        raise DescError("%s: no 'packet BBSID' line" % source)
    return pk


# --- building -------------------------------------------------------------------

def mbf_single(n):
    """A non-negative integer as a Microsoft binary format single (MKS$):
    mantissa bytes low to high, sign in bit 7 of the third, exponent last
    (bias 128, the leading 1 implied). Exact up to 2^24."""
    if n == 0:
        return b"\0\0\0\0"
    e = n.bit_length()
    if e > 24:
        raise DescError("block number %d does not fit an MBF single exactly" % n)
    m = (n << (24 - e)) & 0x7FFFFF
    return bytes([m & 0xFF, (m >> 8) & 0xFF, (m >> 16) & 0x7F, e + 128])


def mbf_value(b):
    """The integer an MBF single holds (the inverse of mbf_single)."""
    if b[3] == 0:
        return 0
    m = b[0] | b[1] << 8 | (b[2] & 0x7F) << 16 | 0x800000
    e = b[3] - 128
    return m >> (24 - e) if e <= 24 else m << (e - 24)


def ndx_record(block, conf, form):
    rec = mbf_single(block) if form == "mbf" else block.to_bytes(4, "little")
    return rec + bytes([conf & 0xFF])


def body_of(pk, m):
    """The message text as the blocks hold it, with QWKE lines in front."""
    eol = m.eol if m.eol is not None else (b"\n" if m.utf8 else pk.eol)
    head = b""
    if pk.qwke and not pk.rep:
        for name, label in (("to", b"To: "), ("from", b"From: "), ("subject", b"Subject: ")):
            v = m.fields.get(name)
            if v is not None and len(v) > 25:
                head += label + v + eol
    if m.text is not None:
        return head + m.text
    if m.text_size is not None:
        return head + pktbuild.filler(m.text_size, b"", eol)
    if not m.lines:
        return head
    body = eol.join(m.lines)
    if m.final_eol:
        body += eol
    return head + body


def padded(v, width, where, name, cut=False):
    if len(v) > width:
        if not cut:
            raise DescError("%s: %s is longer than %d" % (where, name, width))
        v = v[:width]
    return v + b" " * (width - len(v))


def header_block(pk, m, logical, blocks, number):
    b = bytearray(b" " * BLOCK)
    vals = {"status": b" ", "number": number, "date": b"12-22-26", "time": b"05:28",
            "to": b"ALL", "from": b"SYSOP", "subject": b"Hello", "password": b"",
            "refer": b"0"}
    vals.update(m.fields)
    if pk.blocks_align == "right":
        vals.setdefault("blocks", b"%6d" % blocks)
    else:
        vals.setdefault("blocks", b"%d" % blocks)
    if m.blocks is not None:
        vals["blocks"] = m.blocks
    for name, off, width in HEADER:
        long_ok = name in ("to", "from", "subject")
        b[off:off + width] = padded(vals[name], width, m.where, name, cut=long_ok)
    b[122] = KILLED if m.killed else ACTIVE
    if pk.conf_width == 1:
        b[123] = m.conf & 0xFF
        b[124] = 0x20
    else:
        b[123:125] = (m.conf & 0xFFFF).to_bytes(2, "little")
    b[125:127] = (logical & 0xFFFF).to_bytes(2, "little")
    b[127] = m.nettag[0]
    return bytes(b)


def crlf_lines(lines):
    return b"".join(ln + b"\r\n" for ln in lines)


def build_files(pk):
    """Returns a dict: member name -> bytes, in archive order."""
    files = {}
    dat = bytearray()
    if pk.rep:
        dat += padded(pk.bbsid.upper().encode("latin-1"), BLOCK, "packet", "BBS ID")
    else:
        dat += padded(pk.producer, BLOCK, "producer", "producer")
    dat += pk.pad * (BLOCK * pk.empty_blocks)
    user = pk.control["user"].upper()
    aliases = [a.upper() for a in pk.aliases]
    per_conf_num = {}
    ndx = {}                        # conference -> bytes, in first-seen order
    personal = bytearray()
    hdrs = []
    for i, m in enumerate(pk.msgs, 1):
        body = body_of(pk, m)
        nblocks = -(-len(body) // BLOCK)
        blocks = 1 + max(1, nblocks)
        per_conf_num[m.conf] = per_conf_num.get(m.conf, 0) + 1
        number = b"%d" % (m.conf if pk.rep else per_conf_num[m.conf])
        logical = i if m.logical is None else m.logical
        offset = len(dat)
        block_no = offset // BLOCK + 1
        dat += header_block(pk, m, logical, blocks, number)
        text = body + pk.pad * ((blocks - 1) * BLOCK - len(body))
        dat += text
        ndx.setdefault(m.conf, bytearray())
        ndx[m.conf] += ndx_record(block_no, m.conf, pk.ndx if pk.ndx != "none" else "mbf")
        to = m.fields.get("to", b"ALL").upper()
        mine = m.personal if m.personal is not None else (to == user or to in aliases)
        if mine:
            personal += ndx_record(block_no, m.conf, pk.ndx if pk.ndx != "none" else "mbf")
        want_hdr = pk.headers_dat == "yes" or (pk.headers_dat == "auto" and (m.utf8 or m.hdr))
        if want_hdr:
            sec = [b"[%x]" % offset]
            if m.utf8:
                sec.append(b"Utf8: true")
            for name, key in (("subject", b"Subject"), ("to", b"To"), ("from", b"From")):
                if name in m.fields and not any(hk.lower() == key.lower() for hk, _ in m.hdr):
                    sec.append(key + b": " + m.fields[name])
            sec += [hk + b": " + hv for hk, hv in m.hdr]
            hdrs.append(pk.headers_eol.join(sec) + pk.headers_eol + pk.headers_eol)
    if pk.rep:
        files[pk.bbsid.upper() + ".MSG"] = bytes(dat)
    else:
        c = pk.control
        confs = pk.conferences
        lines = [c["bbs"], c["city"], c["phone"], c["sysop"],
                 c["serial"] + b"," + pk.bbsid.upper().encode("latin-1"),
                 c["date"] + b"," + c["clock"], c["user"], c["menu"], c["netmail"],
                 pk.count if pk.count is not None else b"%d" % len(pk.msgs),
                 pk.confcount if pk.confcount is not None else b"%d" % (len(confs) - 1)]
        for cf in confs:
            lines += [b"%d" % cf.num, cf.name]
        lines += [c["welcome"], c["news"], c["goodbye"]] + pk.extra
        files["CONTROL.DAT"] = crlf_lines(lines)
        files["MESSAGES.DAT"] = bytes(dat)
        if pk.ndx != "none":
            for conf, data in ndx.items():
                files["%03d.NDX" % conf] = bytes(data)
            if pk.personal and personal:
                files["PERSONAL.NDX"] = bytes(personal)
        if hdrs:
            files["HEADERS.DAT"] = b"".join(hdrs)
        if pk.qwke:
            tr = [b"AREA %d %s" % (cf.num, cf.flags) for cf in confs]
            tr += [b"ALIAS " + a for a in pk.aliases]
            files["TOREADER.EXT"] = crlf_lines(tr)
    for mem in pk.members:
        files[mem.name] = mem.content if mem.content is not None else b"".join(
            ln + mem.eol for ln in mem.lines)
    apply_edits(pk, files)
    if pk.member_order:
        ordered = {n: files[n] for n in pk.member_order if n in files}
        ordered.update((n, v) for n, v in files.items() if n not in ordered)
        files = ordered
    return files


def apply_edits(pk, files):
    for op, name, args, where in pk.edits:
        if op == "omit":
            files.pop(name, None)
            continue
        data = bytearray(files.get(name) or b"")
        if op == "truncate":
            data = data[:parse_number(args, where)]
        elif op == "poke":
            off, rest = split_word(args)
            off = parse_number(off, where)
            b = parse_bytes(rest, where)
            if len(data) < off + len(b):
                data += b"\0" * (off + len(b) - len(data))
            data[off:off + len(b)] = b
        elif op == "append":
            data += parse_bytes(args, where)
        files[name] = bytes(data)


def archive_name(pk):
    if pk.archive:
        return pk.archive
    if pk.kind == "none":
        return pk.bbsid.upper()
    return pk.bbsid.upper() + (".REP" if pk.rep else ".QWK")


def build(desc_text, outdir, source="<description>"):
    """Builds the described packet into `outdir`; returns the archive (or folder) path."""
    pk = parse(desc_text, source)
    files = build_files(pk)
    os.makedirs(outdir, exist_ok=True)
    return pktbuild.write_archive(files, pk.kind, os.path.join(outdir, archive_name(pk)),
                                  pk.time)


def build_file(desc_path, outdir):
    with open(desc_path, "rb") as fh:
        text = fh.read().decode("latin-1")
    return build(text, outdir, os.path.basename(desc_path))


# --- generator for big packets ------------------------------------------------------

def generate(out, messages, conferences, text_mb, repeat_pct, seed, bbsid=None, kind="zip",
             ndx="mbf", headers_dat=True):
    """A big packet: messages spread unevenly over the conferences, written
    conference after conference, repeats (same conference, subject and text)
    among the last 50 of a conference, a HEADERS.DAT section for each."""
    rng = random.Random(seed)
    if bbsid is None:
        bbsid = os.path.splitext(os.path.basename(out))[0].upper()[:8] or "BIG"
    pool = pktbuild._line_pool(rng, 20000)
    target = int(text_mb * 1000000)
    avg = max(60.0, target / max(1, messages))
    nums = list(range(1, conferences + 1))
    counts = [0] * conferences
    if conferences == 1:
        counts[0] = messages
    else:
        counts[0] = messages // 5
        weights = [rng.uniform(0.5, 1.5) for _ in range(conferences - 1)]
        rest = messages - counts[0]
        tot = sum(weights)
        for i in range(1, conferences):
            counts[i] = int(rest * weights[i - 1] / tot)
        counts[-1] += messages - sum(counts)
    login = b"JOHN DOE"
    dat = bytearray(padded(PRODUCER, BLOCK, "producer", "producer"))
    ndxs = {}
    personal = bytearray()
    hdrs = []
    logical = 0
    for ci, conf in enumerate(nums):
        originals = []
        data = bytearray()
        for j in range(counts[ci]):
            logical += 1
            if originals and rng.random() * 100 < repeat_pct:
                frm, to, subj, body = rng.choice(originals[-50:])
            else:
                size = min(60000, max(30, int(rng.expovariate(1.0 / avg))))
                lines, total = [], 0
                while total < size:
                    ln = pool[rng.randrange(len(pool))]
                    lines.append(ln)
                    total += len(ln) + 1
                body = b"\xe3".join(lines) + b"\xe3"
                r = rng.random()
                if r < 0.02:
                    to, frm = login, rng.choice(pktbuild.NAMES)
                else:
                    to, frm = rng.choice(pktbuild.NAMES), rng.choice(pktbuild.NAMES)
                subj = b" ".join(rng.choice(pktbuild.WORDS)
                                 for _ in range(rng.randint(1, 4))).capitalize()[:25]
                if rng.random() < 0.4:
                    subj = (b"Re: " + subj)[:25]
                originals.append((frm, to, subj, body))
            nblocks = 1 + max(1, -(-len(body) // BLOCK))
            offset = len(dat)
            m = Msg(conf, "generate")
            m.fields = {"to": to[:25], "from": frm[:25], "subject": subj,
                        "number": b"%d" % (1000 + j),
                        "date": b"12-%02d-26" % (1 + logical % 28),
                        "time": b"%02d:%02d" % (logical % 24, logical % 60)}
            pk = Packet()
            dat += header_block(pk, m, logical, nblocks, b"")
            dat += body + b" " * ((nblocks - 1) * BLOCK - len(body))
            rec = ndx_record(offset // BLOCK + 1, conf, ndx)
            data += rec
            if to.upper() == login:
                personal += rec
            if headers_dat:
                hdrs.append(b"[%x]\r\nMessage-ID: <%d.%d@demo.bbs>\r\nWhenWritten: "
                            b"2026122%d%02d%02d00-0500 0ff0\r\n\r\n"
                            % (offset, conf, 1000 + j, logical % 10, logical % 24,
                               logical % 60))
        ndxs[conf] = data
    lines = [b"THE DEMO BBS", b"Anytown, USA", b"555-555-0100", b"BOB SYSOP",
             b"12345," + bbsid.encode("latin-1"), b"12-22-2026,05:28:46", login, b"", b"0",
             b"%d" % messages, b"%d" % (conferences - 1)]
    for conf in nums:
        lines += [b"%d" % conf, b"Discussion conference %d" % conf]
    lines += [b"WELCOME", b"NEWS", b"GOODBYE"]
    files = {"CONTROL.DAT": crlf_lines(lines), "MESSAGES.DAT": bytes(dat)}
    if ndx != "none":
        for conf, data in ndxs.items():
            files["%03d.NDX" % conf] = bytes(data)
        files["PERSONAL.NDX"] = bytes(personal)
    if headers_dat:
        files["HEADERS.DAT"] = b"".join(hdrs)
    files["WELCOME"] = b"Welcome to the demo board.\r\n"
    return pktbuild.write_archive(files, kind, out, DEFAULT_TIME)


def main(argv=None):
    ap = argparse.ArgumentParser(description="Build a QWK packet from a description.")
    ap.add_argument("desc", nargs="?", help="description file, or OUT for --generate")
    ap.add_argument("-o", "--outdir", default=".", help="folder to build into (default: current)")
    ap.add_argument("--generate", action="store_true", help="generate a big packet into OUT")
    ap.add_argument("--messages", type=int, default=100000)
    ap.add_argument("--conferences", type=int, default=20)
    ap.add_argument("--text-mb", type=float, default=150)
    ap.add_argument("--repeat-pct", type=float, default=20)
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--bbsid", help="BBS ID for --generate (default: from OUT)")
    ap.add_argument("--kind", default="zip", choices=("zip", "none"), help="--generate output kind")
    ap.add_argument("--ndx", default="mbf", choices=("mbf", "ieee", "none"),
                    help="--generate index form")
    ap.add_argument("--no-headers-dat", action="store_true", help="--generate without HEADERS.DAT")
    a = ap.parse_args(argv)
    if not a.desc:
        ap.error("a description file (or OUT) is needed")
    try:
        if a.generate:
            generate(a.desc, a.messages, a.conferences, a.text_mb, a.repeat_pct, a.seed,
                     a.bbsid, a.kind, a.ndx, not a.no_headers_dat)
        else:
            print(build_file(a.desc, a.outdir))
    except DescError as e:
        print("qwkbuild: %s" % e, file=sys.stderr)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main())
