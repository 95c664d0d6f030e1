#!/usr/bin/env python3
"""Builds a mail packet (and its zip or ARJ archive) from a text description.

    pktbuild.py DESC.pkt [-o OUTDIR]
    pktbuild.py --generate --messages N --areas N --text-mb N --repeat-pct N
                --tagline-pct N [--large-pct N] --seed N OUT.ZIP
    pktbuild.py --tagfile --lines N --repeat-pct N --seed N OUT

The description format is documented in tools/README.md. Python 3 standard
library only; ARJ archives are made by /usr/bin/arj.
"""

import argparse
import calendar
import os
import random
import shutil
import subprocess
import sys
import tempfile
import zipfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import pktrec  # noqa: E402
from pktrec import INF_HEADER, INF_AREA_INFO, MIX_REC, FTI_REC  # noqa: E402

EXTS = ("INF", "MIX", "FTI", "DAT", "XTI")
DEFAULT_TIME = (2026, 12, 22, 5, 28, 46)
EOLS = {"cr": b"\r", "crlf": b"\r\n", "lf": b"\n"}


class DescError(Exception):
    pass


# --- values -----------------------------------------------------------------

def parse_text(rest, where):
    """A text value: "quoted with escapes", or the bare rest of the line."""
    rest = rest.strip()
    if rest.startswith('"'):
        i = 1
        while i < len(rest):
            if rest[i] == "\\":
                i += 2
                continue
            if rest[i] == '"':
                break
            i += 1
        if i >= len(rest):
            raise DescError("%s: missing closing quote" % where)
        if rest[i + 1:].strip():
            raise DescError("%s: text after the closing quote" % where)
        try:
            return pktrec.unescape(rest[1:i], where)
        except ValueError as e:
            raise DescError(str(e))
    try:
        return rest.encode("latin-1")
    except UnicodeEncodeError:
        raise DescError("%s: non-Latin-1 character; write \\xNN in quotes" % where)


def parse_number(rest, where):
    try:
        return int(rest.strip().replace("_", ""), 0)
    except ValueError:
        raise DescError("%s: not a number: %r" % (where, rest.strip()))


def parse_bytes(rest, where):
    """Bytes for poke/append: "quoted text" or hex digits (blanks allowed)."""
    rest = rest.strip()
    if rest.startswith('"'):
        return parse_text(rest, where)
    h = "".join(rest.split())
    try:
        return bytes.fromhex(h)
    except ValueError:
        raise DescError("%s: not hex bytes: %r" % (where, rest))


def parse_bool(rest, where):
    v = rest.strip().lower()
    if v in ("yes", "on", "1", "true"):
        return True
    if v in ("no", "off", "0", "false"):
        return False
    raise DescError("%s: expected yes or no" % where)


def split_word(s):
    s = s.strip()
    if not s:
        return "", ""
    parts = s.split(None, 1)
    return parts[0], (parts[1] if len(parts) > 1 else "")


# --- the description ----------------------------------------------------------

class Area:
    def __init__(self, num):
        self.num = num            # the areanum text as bytes
        self.fields = {}          # overrides of INF_AREA_INFO fields


class Mix:
    def __init__(self, num):
        self.num = num            # areanum bytes, or None for a free record
        self.fields = {}


class Msg:
    def __init__(self, area, line):
        self.area = area
        self.line = line
        self.fields = {}
        self.lines = []           # body lines from "|"
        self.text = None          # exact body from "text"
        self.text_size = None
        self.lead = None
        self.eol = None
        self.final_eol = True
        self.xti = {}


class Member:
    def __init__(self, name):
        self.name = name
        self.lines = []
        self.content = None
        self.eol = b"\r\n"


class Packet:
    def __init__(self):
        self.base = None
        self.archive = None
        self.kind = "zip"
        self.time = DEFAULT_TIME
        self.ext_case = "upper"
        self.names = {}
        self.lead = b" "
        self.eol = b"\r"
        self.xti = "auto"
        self.mix_auto = True
        self.fti_order = "area"
        self.layout_header = None
        self.layout_area = None
        self.header = []          # (name, index, value)
        self.areas = []
        self.mixes = []           # explicit mix sections in order
        self.order = []           # ("mix", Mix) or ("area-first-msg", areanum)
        self.msgs = []
        self.members = []
        self.edits = []           # (op, file, args, where)
        self.member_order = None


HEADER_DEFAULTS = [
    ("ver", None, 3),
    ("loginname", None, b"JOHN DOE"),
    ("sysop", None, b"BOB SYSOP"),
    ("systemname", None, b"THE DEMO BBS"),
    ("zone", None, 2), ("net", None, 240), ("node", None, 1), ("point", None, 0),
    ("maxfreqs", None, 5),
    ("inf_header_len", None, 1230),
    ("inf_areainfo_len", None, 80),
    ("mix_structlen", None, 14),
    ("fti_structlen", None, 186),
    ("uses_upl_file", None, 1),
    ("from_to_len", None, 35),
    ("subject_len", None, 71),
]

FTI_DEFAULTS = {
    "from": b"SYSOP",
    "to": b"ALL",
    "subject": b"Hello",
    "date": b"22 Dec 26  05:28:47",
}

TOP_LEVEL = {"packet", "archive", "kind", "time", "ext-case", "name", "lead", "eol",
             "xti", "mix-auto", "fti-order", "layout", "member", "truncate", "omit",
             "poke", "append", "header", "area", "mix", "msg", "member-order"}


def _field_value(fields, name, rest, where):
    f = pktrec.field_by_name(fields, name)
    if f is None:
        raise DescError("%s: unknown field %r" % (where, name))
    _, _, kind, width, count = f
    index = None
    if count > 1:
        idx, rest = split_word(rest)
        index = parse_number(idx, where)
        if not 0 <= index < count:
            raise DescError("%s: index %d out of 0..%d" % (where, index, count - 1))
        if kind == "A":
            return index, parse_number(rest, where)
        return index, parse_text(rest, where)
    if kind == "T":
        return None, parse_text(rest, where)
    if kind == "A":
        return None, parse_bytes(rest, where)
    return None, parse_number(rest, where)


def parse(text, source="<description>"):
    pk = Packet()
    section = None    # "header", Area, Mix, Msg, Member
    text_target = None
    last_area = None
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
                text_target.lines.append(pktrec.unescape(body, where) if "\\" in body
                                         else body.encode("latin-1"))
            except (ValueError, UnicodeEncodeError) as e:
                raise DescError("%s: %s" % (where, e))
            continue
        if not stripped or stripped.startswith("#"):
            continue
        key, rest = split_word(stripped)
        k = key.lower()
        if k in ("eol", "lead") and isinstance(section, (Msg, Member)):
            if k == "eol":
                section.eol = _eol(rest, where)
            elif isinstance(section, Msg):
                section.lead = parse_text(rest, where)
            else:
                raise DescError("%s: a member takes no lead" % where)
            continue
        if k in TOP_LEVEL:
            text_target = None
            if k == "packet":
                pk.base = rest.strip()
                section = None
            elif k == "archive":
                pk.archive = rest.strip()
                section = None
            elif k == "kind":
                pk.kind = rest.strip().lower()
                if pk.kind not in ("zip", "arj", "none"):
                    raise DescError("%s: kind is zip, arj or none" % where)
            elif k == "time":
                try:
                    d, t = rest.split()
                    pk.time = tuple(int(x) for x in d.split("-")) + tuple(int(x) for x in t.split(":"))
                    assert len(pk.time) == 6
                except Exception:
                    raise DescError("%s: time is YYYY-MM-DD HH:MM:SS" % where)
            elif k == "ext-case":
                pk.ext_case = rest.strip().lower()
                if pk.ext_case not in ("upper", "lower"):
                    raise DescError("%s: ext-case is upper or lower" % where)
            elif k == "name":
                ext, nm = split_word(rest)
                if ext.upper() not in EXTS:
                    raise DescError("%s: name takes INF, MIX, FTI, DAT or XTI" % where)
                pk.names[ext.upper()] = nm.strip()
            elif k == "lead":
                pk.lead = parse_text(rest, where)
            elif k == "eol":
                pk.eol = _eol(rest, where)
            elif k == "xti":
                pk.xti = rest.strip().lower()
                if pk.xti not in ("auto", "none", "zero"):
                    raise DescError("%s: xti is auto, none or zero" % where)
            elif k == "mix-auto":
                pk.mix_auto = parse_bool(rest, where)
            elif k == "fti-order":
                pk.fti_order = rest.strip().lower()
                if pk.fti_order not in ("area", "as-given"):
                    raise DescError("%s: fti-order is area or as-given" % where)
            elif k == "layout":
                what, n = split_word(rest)
                if what == "header":
                    pk.layout_header = parse_number(n, where)
                elif what == "area":
                    pk.layout_area = parse_number(n, where)
                else:
                    raise DescError("%s: layout header N or layout area N" % where)
            elif k == "member-order":
                pk.member_order = rest.split()
            elif k == "member":
                nm, content = split_word(rest)
                if not nm:
                    raise DescError("%s: member needs a name" % where)
                m = Member(nm)
                if content.strip():
                    m.content = parse_text(content, where)
                pk.members.append(m)
                section = m
                text_target = m
            elif k in ("truncate", "omit", "poke", "append"):
                f, args = split_word(rest)
                if not f:
                    raise DescError("%s: %s needs a file" % (where, k))
                pk.edits.append((k, f, args, where))
            elif k == "header":
                section = "header"
            elif k == "area":
                num = parse_text(rest, where)
                a = Area(num)
                pk.areas.append(a)
                section = a
                last_area = num
            elif k == "mix":
                m = Mix(parse_text(rest, where) if rest.strip() else None)
                pk.mixes.append(m)
                pk.order.append(("mix", m))
                section = m
            elif k == "msg":
                if rest.strip():
                    area = parse_text(rest, where)
                elif last_area is not None:
                    area = last_area
                else:
                    raise DescError("%s: msg without an area (give one, or define an area first)" % where)
                m = Msg(area, where)
                if not any(o[0] == "first" and o[1] == area for o in pk.order):
                    pk.order.append(("first", area))
                pk.msgs.append(m)
                section = m
                text_target = m
            continue
        # A field of the current section.
        if section == "header":
            if k == "password":
                pk.header.append(("password", None, pktrec.encode_password(parse_text(rest, where))))
            elif k == "password-raw":
                pk.header.append(("password", None, parse_text(rest, where)))
            else:
                idx, v = _field_value(INF_HEADER, key, rest, where)
                pk.header.append((key, idx, v))
        elif isinstance(section, Area):
            idx, v = _field_value(INF_AREA_INFO, key, rest, where)
            section.fields[key] = v
        elif isinstance(section, Mix):
            idx, v = _field_value(MIX_REC, key, rest, where)
            section.fields[key] = v
        elif isinstance(section, Msg):
            m = section
            if k == "text":
                m.text = parse_text(rest, where)
            elif k == "text-size":
                m.text_size = parse_number(rest, where)
            elif k == "final-eol":
                m.final_eol = parse_bool(rest, where)
            elif k in ("xti-flags", "xti-marks"):
                m.xti[k[4:]] = parse_number(rest, where)
            else:
                idx, v = _field_value(FTI_REC, key, rest, where)
                m.fields[key] = v
        elif isinstance(section, Member):
            raise DescError("%s: a member takes only '|' lines and eol" % where)
        else:
            raise DescError("%s: unknown directive %r" % (where, key))
    if not pk.base:
        raise DescError("%s: no 'packet NAME' line" % source)
    return pk


def _eol(rest, where):
    v = rest.strip().lower()
    if v not in EOLS:
        raise DescError("%s: eol is cr, crlf or lf" % where)
    return EOLS[v]


# --- building -------------------------------------------------------------------

FILLER_WORDS = (b"the quick brown fox jumps over the lazy dog while the sysop "
                b"reads his mail and the modem sings a line at 2400 baud").split()


def filler(size, lead, eol):
    """Exactly `size` bytes of plain text with the lead and CR line ends."""
    if size <= 0:
        return b""
    out = bytearray(lead[:size])
    n = 0
    while len(out) < size:
        n += 1
        words = [b"Line %03d" % n] + FILLER_WORDS[n % 7:n % 7 + 9]
        out += b" ".join(words) + eol
    return bytes(out[:size])


def message_body(pk, m):
    if m.text is not None:
        return m.text
    lead = pk.lead if m.lead is None else m.lead
    eol = pk.eol if m.eol is None else m.eol
    if m.text_size is not None:
        return filler(m.text_size, lead, eol)
    if not m.lines:
        return lead
    body = eol.join(m.lines)
    if m.final_eol:
        body += eol
    return lead + body


def eq_az(a, b):
    return a.upper() == b.upper() and bool(a)


def member_name(pk, ext):
    if ext in pk.names:
        return pk.names[ext]
    return pk.base + "." + (ext if pk.ext_case == "upper" else ext.lower())


def build_files(pk):
    """Returns an ordered dict: member name -> bytes (None for an omitted file)."""
    hdr = bytearray(1230)
    for name, idx, v in HEADER_DEFAULTS:
        pktrec.set_field(hdr, 0, INF_HEADER, name, v, idx)
    pktrec.set_field(hdr, 0, INF_HEADER, "packet_id", pk.base.upper().encode("latin-1")[:8])
    for name, idx, v in pk.header:
        try:
            pktrec.set_field(hdr, 0, INF_HEADER, name, v, idx)
        except (ValueError, KeyError) as e:
            raise DescError("header %s: %s" % (name, e))
    hlen = pktrec.get_field(hdr, INF_HEADER, "inf_header_len")
    alen = pktrec.get_field(hdr, INF_HEADER, "inf_areainfo_len")
    hspace = pk.layout_header if pk.layout_header is not None else max(hlen, 1230)
    aspace = pk.layout_area if pk.layout_area is not None else max(alen, 80)
    inf = bytearray(hdr[:hspace]).ljust(hspace, b"\0")
    for a in pk.areas:
        rec = bytearray(80)
        pktrec.set_field(rec, 0, INF_AREA_INFO, "areanum", a.num)
        pktrec.set_field(rec, 0, INF_AREA_INFO, "area_flags", 0x0001)
        for k, v in a.fields.items():
            try:
                pktrec.set_field(rec, 0, INF_AREA_INFO, k, v)
            except ValueError as e:
                raise DescError("area %s %s: %s" % (a.num.decode("latin-1"), k, e))
        inf += bytes(rec[:aspace]).ljust(aspace, b"\0")

    login = pktrec.get_field(hdr, INF_HEADER, "loginname").split(b"\0")[0]
    alias = pktrec.get_field(hdr, INF_HEADER, "aliasname").split(b"\0")[0]

    # MIX order: every explicit mix record, and the first message of each area
    # that has no explicit record, in the order they appear.
    explicit = {m.num for m in pk.mixes if m.num is not None}
    order = []
    for kind, x in pk.order:
        if kind == "mix":
            order.append(x)
        elif x not in explicit and pk.mix_auto:
            order.append(Mix(x))
    area_seq = []
    for m in order:
        if m.num is not None and m.num not in area_seq:
            area_seq.append(m.num)
    for m in pk.msgs:
        if m.area not in area_seq:
            area_seq.append(m.area)
    if pk.fti_order == "area":
        msgs = [m for a in area_seq for m in pk.msgs if m.area == a]
    else:
        msgs = list(pk.msgs)

    fti = bytearray()
    dat = bytearray()
    xti = bytearray()
    per_area_num = {}
    want_xti = pk.xti == "zero" or (pk.xti == "auto" and any(m.xti for m in msgs))
    for m in msgs:
        body = message_body(pk, m)
        rec = bytearray(186)
        per_area_num[m.area] = per_area_num.get(m.area, 0) + 1
        values = dict(FTI_DEFAULTS)
        values["msgnum"] = per_area_num[m.area]
        values["msgptr"] = len(dat)
        values["msglength"] = len(body)
        values.update(m.fields)
        for k, v in values.items():
            try:
                pktrec.set_field(rec, 0, FTI_REC, k, v)
            except ValueError as e:
                raise DescError("%s: %s: %s" % (m.line, k, e))
        fti += rec
        dat += body
        xti += bytes([m.xti.get("flags", 0) & 0xFF, m.xti.get("marks", 0) & 0xFF])

    mix = bytearray()
    for mx in order:
        rec = bytearray(14)
        if mx.num is not None:
            mine = [i for i, m in enumerate(msgs) if m.area == mx.num]
            pktrec.set_field(rec, 0, MIX_REC, "areanum", mx.num)
            pktrec.set_field(rec, 0, MIX_REC, "totmsgs", len(mine) & 0xFFFF)
            pers = sum(1 for i in mine
                       if eq_az(FTI_field(fti, i, "to"), login) or eq_az(FTI_field(fti, i, "to"), alias))
            pktrec.set_field(rec, 0, MIX_REC, "numpers", pers & 0xFFFF)
            pktrec.set_field(rec, 0, MIX_REC, "msghptr", 186 * mine[0] if mine else 0)
        for k, v in mx.fields.items():
            try:
                pktrec.set_field(rec, 0, MIX_REC, k, v)
            except ValueError as e:
                raise DescError("mix %s: %s" % (k, e))
        mix += rec

    files = {}
    files[member_name(pk, "INF")] = bytes(inf)
    files[member_name(pk, "MIX")] = bytes(mix)
    files[member_name(pk, "FTI")] = bytes(fti)
    files[member_name(pk, "DAT")] = bytes(dat)
    if want_xti:
        files[member_name(pk, "XTI")] = bytes(xti)
    for mem in pk.members:
        if mem.content is not None:
            files[mem.name] = mem.content
        else:
            files[mem.name] = b"".join(l + mem.eol for l in mem.lines)
    apply_edits(pk, files)
    if pk.member_order:
        ordered = {}
        for n in pk.member_order:
            key = resolve(pk, files, n, "member-order")
            if key in files:
                ordered[key] = files[key]
        for n, v in files.items():
            if n not in ordered:
                ordered[n] = v
        files = ordered
    return files


def FTI_field(fti, i, name):
    return pktrec.get_field(fti[186 * i:186 * i + 186], FTI_REC, name).split(b"\0")[0]


def resolve(pk, files, f, where):
    if f.upper() in EXTS:
        return member_name(pk, f.upper())
    return f


def apply_edits(pk, files):
    for op, f, args, where in pk.edits:
        name = resolve(pk, files, f, where)
        if op == "omit":
            files.pop(name, None)
            continue
        data = bytearray(files.get(name) or b"")
        if op == "truncate":
            n = parse_number(args, where)
            data = data[:n]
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
    return pk.base.upper() + (".ARJ" if pk.kind == "arj" else "" if pk.kind == "none" else ".ZIP")


def write_archive(files, kind, path, mtime):
    """Writes the members; returns the path made. `mtime` is a 6-tuple in UTC."""
    stamp = calendar.timegm(mtime + (0, 0, 0))
    if kind == "none":
        os.makedirs(path, exist_ok=True)
        for n, data in files.items():
            p = os.path.join(path, n)
            with open(p, "wb") as fh:
                fh.write(data)
            os.utime(p, (stamp, stamp))
        return path
    if os.path.lexists(path):
        os.remove(path)
    if kind == "zip":
        with zipfile.ZipFile(path, "w") as zf:
            for n, data in files.items():
                zi = zipfile.ZipInfo(n, date_time=mtime)
                zi.compress_type = zipfile.ZIP_DEFLATED
                zi.external_attr = 0o100644 << 16
                zi.create_system = 3
                zf.writestr(zi, data)
        return path
    # ARJ: the system's arj packs files from a scratch folder, paths excluded.
    with tempfile.TemporaryDirectory() as td:
        names = []
        for n, data in files.items():
            p = os.path.join(td, n)
            with open(p, "wb") as fh:
                fh.write(data)
            os.utime(p, (stamp, stamp))
            names.append(n)
        tmp = os.path.join(td, "__out.arj")
        r = subprocess.run(["/usr/bin/arj", "a", "-y", "-e", tmp] + names, cwd=td,
                           stdout=subprocess.PIPE, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
        if r.returncode != 0:
            raise DescError("arj failed: %s" % r.stdout.decode("latin-1"))
        shutil.move(tmp, path)
    return path


def build(desc_text, outdir, source="<description>"):
    """Builds the described packet into `outdir`; returns the archive (or folder) path."""
    pk = parse(desc_text, source)
    files = build_files(pk)
    os.makedirs(outdir, exist_ok=True)
    return write_archive(files, pk.kind, os.path.join(outdir, archive_name(pk)), pk.time)


def build_file(desc_path, outdir):
    with open(desc_path, "rb") as fh:
        text = fh.read().decode("latin-1")
    return build(text, outdir, os.path.basename(desc_path))


# --- generator for big packets ------------------------------------------------------

WORDS = (b"the and for you that with this have from not but are was all about what "
         b"when your can just like some would there their will one more only also "
         b"modem baud sysop node mail echo area reader door packet message reply "
         b"file upload download board system network point zone net kludge origin "
         b"tagline quote thanks hello regards problem question answer software "
         b"hardware computer disk drive memory driver printer monitor keyboard "
         b"program version update release patch config setup install windows dos "
         b"linux unix source code compile debug error crash works fine great idea "
         b"think know want need time today tomorrow yesterday week month year "
         b"really maybe perhaps always never often sometimes again still already").split()
WORDS_437 = [b"M\x81ller", b"K\x84se", b"gr\x81\xe1e", b"\x94l", b"Stra\xe1e",
             b"caf\x82", b"na\x8bve", b"\x9c5", b"\xc4\xc4\xc4\xc4"]
NAMES = [b"JOHN DOE", b"MARY SMITH", b"PETER MILLER", b"ANNA KOWALSKI", b"HANS M\x9aLLER",
         b"BOB SYSOP", b"LINDA JONES", b"TOM BAKER", b"SUE ELLEN", b"MIKE ROSS",
         b"ALL", b"KARL BLUM", b"JOE FIDO", b"RITA HAYES", b"FRED FLINT"]


def _line_pool(rng, n):
    pool = []
    for _ in range(n):
        k = rng.randint(3, 13)
        ws = [rng.choice(WORDS) for _ in range(k)]
        if rng.random() < 0.03:
            ws[rng.randrange(k)] = rng.choice(WORDS_437)
        line = b" ".join(ws)
        if rng.random() < 0.15:
            line = b" > " + line
        pool.append(line[:1].upper() + line[1:])
    pool.append(b"")
    pool.append(b"")
    return pool


def _tag_pool(rng, n):
    pool = []
    for i in range(n):
        k = rng.randint(3, 9)
        pool.append(b" ".join(rng.choice(WORDS) for _ in range(k)).capitalize() + b"!")
    return pool


def generate(out, messages, areas, text_mb, repeat_pct, tagline_pct, seed,
             name=None, kind="zip", large_pct=1):
    rng = random.Random(seed)
    if name is None:
        name = os.path.splitext(os.path.basename(out))[0].upper() or "BIG"
    pool = _line_pool(rng, 20000)
    tags = _tag_pool(rng, 400)
    target = int(text_mb * 1000000)
    # Texts of 60 to 65 KB, as long as a text gets: large_pct of the messages
    # (hundredths of a per cent, so that the default stays messages // 100).
    n_large = max(0, messages * round(large_pct * 100) // 10000)
    avg_rest = max(60.0, (target - n_large * 63000) / max(1, messages - n_large))

    # Area sizes: the first area holds a fifth of all, the rest share unevenly.
    nums = [1, 2, 10, 3, 4] + list(range(11, 11 + max(0, areas - 5)))
    nums = nums[:areas]
    counts = [0] * areas
    if areas == 1:
        counts[0] = messages
    else:
        counts[0] = messages // 5
        weights = [rng.uniform(0.5, 1.5) for _ in range(areas - 1)]
        rest = messages - counts[0]
        tot = sum(weights)
        for i in range(1, areas):
            counts[i] = int(rest * weights[i - 1] / tot)
        counts[-1] += messages - sum(counts)
    if max(counts) > 65535:
        raise DescError("an area would hold more than 65535 messages")

    hdr = bytearray(1230)
    for fname, idx, v in HEADER_DEFAULTS:
        pktrec.set_field(hdr, 0, INF_HEADER, fname, v, idx)
    pktrec.set_field(hdr, 0, INF_HEADER, "packet_id", name.encode("latin-1")[:8])
    inf = bytearray(hdr)
    for i, n in enumerate(nums):
        rec = bytearray(80)
        pktrec.set_field(rec, 0, INF_AREA_INFO, "areanum", str(n).encode())
        pktrec.set_field(rec, 0, INF_AREA_INFO, "echotag", b"ECHO_%02d" % n)
        pktrec.set_field(rec, 0, INF_AREA_INFO, "title", b"Discussion area number %d" % n)
        pktrec.set_field(rec, 0, INF_AREA_INFO, "area_flags", 0x0001)
        inf += rec
    login = b"JOHN DOE"

    fti = bytearray()
    dat = bytearray()
    mix = bytearray()
    eol = b"\r"
    big_every = messages // n_large if n_large else 0
    gi = 0
    for ai, n in enumerate(nums):
        originals = []
        pers = 0
        first = len(fti)
        for j in range(counts[ai]):
            gi += 1
            if originals and rng.random() * 100 < repeat_pct:
                frm, to, subj, body = rng.choice(originals[-50:])
            else:
                if big_every and gi % big_every == 0:
                    size = rng.randint(60000, 65000)
                else:
                    size = min(65000, max(30, int(rng.expovariate(1.0 / avg_rest))))
                lines = []
                total = 1
                while total < size:
                    ln = pool[rng.randrange(len(pool))]
                    lines.append(ln)
                    total += len(ln) + 1
                if rng.random() * 100 < tagline_pct:
                    lines.append(b"... " + tags[rng.randrange(len(tags))])
                body = b" " + eol.join(lines) + eol
                r = rng.random()
                if r < 0.02:
                    to, frm = login, rng.choice(NAMES)
                elif r < 0.03:
                    to, frm = rng.choice(NAMES), login
                else:
                    to, frm = rng.choice(NAMES), rng.choice(NAMES)
                subj = b" ".join(rng.choice(WORDS) for _ in range(rng.randint(1, 6))).capitalize()
                if rng.random() < 0.4:
                    subj = b"Re: " + subj
                originals.append((frm, to, subj, body))
            if to.upper() == login:
                pers += 1
            rec = bytearray(186)
            pktrec.set_field(rec, 0, FTI_REC, "from", frm[:35])
            pktrec.set_field(rec, 0, FTI_REC, "to", to[:35])
            pktrec.set_field(rec, 0, FTI_REC, "subject", subj[:71])
            pktrec.set_field(rec, 0, FTI_REC, "date", b"%02d Dec 26  %02d:%02d:%02d" % (
                1 + gi % 28, gi % 24, gi % 60, (gi * 7) % 60))
            pktrec.set_field(rec, 0, FTI_REC, "msgnum", (1000 + j) & 0xFFFF)
            pktrec.set_field(rec, 0, FTI_REC, "msgptr", len(dat))
            pktrec.set_field(rec, 0, FTI_REC, "msglength", len(body))
            pktrec.set_field(rec, 0, FTI_REC, "orig_zone", 2)
            pktrec.set_field(rec, 0, FTI_REC, "orig_net", 240)
            pktrec.set_field(rec, 0, FTI_REC, "orig_node", 1 + gi % 500)
            fti += rec
            dat += body
        rec = bytearray(14)
        pktrec.set_field(rec, 0, MIX_REC, "areanum", str(n).encode())
        pktrec.set_field(rec, 0, MIX_REC, "totmsgs", counts[ai])
        pktrec.set_field(rec, 0, MIX_REC, "numpers", pers)
        pktrec.set_field(rec, 0, MIX_REC, "msghptr", first)
        mix += rec
        originals.clear()
    files = {name + ".INF": bytes(inf), name + ".MIX": bytes(mix),
             name + ".FTI": bytes(fti), name + ".DAT": bytes(dat)}
    return write_archive(files, kind, out, DEFAULT_TIME)


def generate_tagfile(out, lines, repeat_pct, seed):
    rng = random.Random(seed)
    seen = set()
    distinct = []
    with open(out, "wb") as fh:
        buf = []
        for i in range(lines):
            if distinct and rng.random() * 100 < repeat_pct:
                buf.append(distinct[rng.randrange(len(distinct))])
            else:
                while True:
                    k = rng.randint(3, 12)
                    ln = b" ".join(rng.choice(WORDS) for _ in range(k)).capitalize()
                    if rng.random() < 0.05:
                        ln += b" @N@"
                    if rng.random() < 0.02:
                        ln += b" " + rng.choice(WORDS_437)
                    if ln not in seen:
                        break
                    ln += b" %d" % i
                    if ln not in seen:
                        break
                seen.add(ln)
                ln += b"\n"
                distinct.append(ln)
                buf.append(ln)
            if len(buf) >= 65536:
                fh.write(b"".join(buf))
                buf.clear()
        fh.write(b"".join(buf))
    return out


def main(argv=None):
    ap = argparse.ArgumentParser(description="Build a mail packet from a description.")
    ap.add_argument("desc", nargs="?", help="description file (.pkt), or OUT for --generate/--tagfile")
    ap.add_argument("-o", "--outdir", default=".", help="folder to build into (default: current)")
    ap.add_argument("--generate", action="store_true", help="generate a big packet into OUT")
    ap.add_argument("--messages", type=int, default=100000)
    ap.add_argument("--areas", type=int, default=20)
    ap.add_argument("--text-mb", type=float, default=150)
    ap.add_argument("--repeat-pct", type=float, default=20)
    ap.add_argument("--tagline-pct", type=float, default=10)
    ap.add_argument("--large-pct", type=float, default=1,
                    help="share of the texts that are 60 to 65 KB long (default 1)")
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--name", help="packet base name for --generate (default: from OUT)")
    ap.add_argument("--kind", default="zip", choices=("zip", "none"), help="--generate output kind")
    ap.add_argument("--tagfile", action="store_true", help="generate a tag-line file into OUT")
    ap.add_argument("--lines", type=int, default=1000000)
    a = ap.parse_args(argv)
    if not a.desc:
        ap.error("a description file (or OUT) is needed")
    try:
        if a.generate:
            generate(a.desc, a.messages, a.areas, a.text_mb, a.repeat_pct, a.tagline_pct,
                     a.seed, a.name, a.kind, a.large_pct)
        elif a.tagfile:
            generate_tagfile(a.desc, a.lines, a.repeat_pct, a.seed)
        else:
            print(build_file(a.desc, a.outdir))
    except DescError as e:
        print("pktbuild: %s" % e, file=sys.stderr)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main())
