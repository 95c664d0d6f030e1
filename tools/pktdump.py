#!/usr/bin/env python3
"""Prints a mail packet as readable, diff-friendly text.

    pktdump.py PATH           a folder of packet files, a zip or ARJ archive, or one file
    pktdump.py --tree DIR     every file and folder below DIR, as the case runner records it

Texts are escaped (\\r \\n \\t \\0 \\xNN \\\\ \\"), numbers are decimal, flags hex.
The record layouts come from pktrec.py, not from the product.
"""

import hashlib
import os
import resource
import subprocess
import sys
import tempfile
import zipfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import pktrec  # noqa: E402
from pktrec import INF_HEADER, INF_AREA_INFO, MIX_REC, FTI_REC, XTI_REC, escape  # noqa: E402

HEX_FIELDS = {"ctrl_flags", "uflags", "netmail_flags", "area_flags", "flags", "marks"}
PACKET_EXTS = {".INF", ".MIX", ".FTI", ".DAT", ".XTI"}


def text_value(raw):
    """A text field: its string up to the first NUL, and what follows when the
    bytes after the NUL are not all zero (so stale bytes show in a diff)."""
    nul = raw.find(b"\0")
    if nul < 0:
        return '"%s" (no NUL)' % escape(raw)
    head, tail = raw[:nul], raw[nul + 1:]
    if tail.strip(b"\0"):
        return '"%s" tail "%s"' % (escape(head), escape(tail.rstrip(b"\0")))
    return '"%s"' % escape(head)


def field_lines(data, fields):
    out = []
    for name, off, kind, width, count in fields:
        if kind == "T" and count > 1:
            for i in range(count):
                raw = data[off + i * width:off + (i + 1) * width]
                if raw.strip(b"\0") or name == "readerfiles":
                    out.append("%s[%d] %s" % (name, i, text_value(raw)))
        elif kind == "T":
            out.append("%s %s" % (name, text_value(data[off:off + width])))
        elif kind == "A":
            raw = data[off:off + count]
            if name == "reserved" and not raw.strip(b"\0"):
                out.append("%s all zero" % name)
            elif name == "reserved":
                out.append("%s %s" % (name, hexbytes(raw)))
            else:
                out.append("%s %s" % (name, " ".join(str(b) for b in raw)))
        else:
            v = pktrec.unpack_number(kind, data[off:off + width])
            if name in HEX_FIELDS:
                out.append("%s 0x%0*X" % (name, width * 2, v & ((1 << (8 * width)) - 1)))
            else:
                out.append("%s %d" % (name, v))
    return out


def hexbytes(b):
    return " ".join("%02X" % x for x in b)


def hex_lines(data, indent="  "):
    return ["%s%08X: %s" % (indent, i, hexbytes(data[i:i + 16])) for i in range(0, len(data), 16)]


def _keep_end(s):
    # A trailing blank is shown as \x20 so that no editor can strip it.
    return s[:-1] + "\\x20" if s.endswith(" ") else s


def text_lines(data, indent="  | "):
    """Escaped text, broken after every CR or LF so diffs stay line-sized."""
    out = []
    start = 0
    for i, b in enumerate(data):
        if b in (10, 13):
            if b == 13 and i + 1 < len(data) and data[i + 1] == 10:
                continue
            out.append(indent + _keep_end(escape(data[start:i + 1])))
            start = i + 1
    if start < len(data):
        out.append(indent + _keep_end(escape(data[start:])))
    return out


def records(data, size):
    n = len(data) // size
    return [data[i * size:(i + 1) * size] for i in range(n)], data[n * size:]


def dump_inf(data):
    out = []
    hdr = data[:1230]
    if len(hdr) < 1230:
        out.append("INF_HEADER partial (%d of 1230 bytes):" % len(hdr))
        out += hex_lines(hdr)
        return out
    out.append("INF_HEADER")
    out += ["  " + l for l in field_lines(hdr, INF_HEADER)]
    hlen = pktrec.get_field(hdr, INF_HEADER, "inf_header_len")
    alen = pktrec.get_field(hdr, INF_HEADER, "inf_areainfo_len")
    hlen = hlen if hlen >= 1230 else 1230
    alen = alen if alen >= 80 else 80
    if hlen > 1230:
        gap = data[1230:hlen]
        out.append("header bytes 1230..%d (%d present):" % (hlen, len(gap)))
        out += hex_lines(gap) if gap.strip(b"\0") else ["  all zero"]
    pos = hlen
    k = 0
    while pos + alen <= len(data):
        rec = data[pos:pos + alen]
        out.append("INF_AREA_INFO #%d @%d" % (k, pos))
        out += ["  " + l for l in field_lines(rec[:80], INF_AREA_INFO)]
        if alen > 80:
            extra = rec[80:]
            out.append("  extra %s" % ("all zero" if not extra.strip(b"\0") else hexbytes(extra)))
        pos += alen
        k += 1
    if pos < len(data):
        out.append("trailing %d bytes @%d:" % (len(data) - pos, pos))
        out += hex_lines(data[pos:])
    return out


def dump_flat(data, fields, size, label):
    out = []
    recs, rest = records(data, size)
    for i, r in enumerate(recs):
        out.append("%s #%d %s" % (label, i, " ".join(field_lines(r, fields))))
    if rest:
        out.append("trailing %d bytes @%d: %s" % (len(rest), len(recs) * size, hexbytes(rest)))
    return out


def dump_fti(data):
    out = []
    recs, rest = records(data, 186)
    for i, r in enumerate(recs):
        out.append("FTI_REC #%d @%d" % (i, i * 186))
        out += ["  " + l for l in field_lines(r, FTI_REC)]
    if rest:
        out.append("trailing %d bytes @%d:" % (len(rest), len(recs) * 186))
        out += hex_lines(rest)
    return out


def dump_dat(data, fti):
    """Each message's text in .FTI order, then every byte no message covers."""
    out = []
    covered = []
    if fti is not None:
        recs, _ = records(fti, 186)
        for i, r in enumerate(recs):
            ptr = pktrec.get_field(r, FTI_REC, "msgptr")
            ln = pktrec.get_field(r, FTI_REC, "msglength")
            head = "text #%d @%d length %d" % (i, ptr, ln)
            if ptr < 0 or ln < 0 or ptr + ln > len(data):
                out.append(head + " (outside the file)")
                continue
            out.append(head)
            out += text_lines(data[ptr:ptr + ln])
            covered.append((ptr, ptr + ln))
    covered.sort()
    pos = 0
    gaps = []
    for a, b in covered:
        if a > pos:
            gaps.append((pos, a))
        pos = max(pos, b)
    if pos < len(data):
        gaps.append((pos, len(data)))
    for a, b in gaps:
        out.append("unreferenced @%d length %d" % (a, b - a))
        out += text_lines(data[a:b])
    return out


def is_binary(data):
    if not data:
        return False
    bad = sum(1 for b in data if b < 9 or 13 < b < 32 and b != 26 or b == 127)
    return b"\0" in data or bad * 20 > len(data)


def dump_other(data):
    if is_binary(data):
        return hex_lines(data)
    return text_lines(data)


def ext_of(name):
    return os.path.splitext(name)[1].upper()


def dump_members(members, before=None):
    """members: list of (name, bytes) in archive or folder order. `before`:
    the members of the same archive before the run; a member whose bytes equal
    those of the same name there (the k-th of that name for the k-th) is one
    line `== NAME unchanged`."""
    out = []
    by_ext = {}
    for n, d in members:
        by_ext.setdefault(ext_of(n), d)
    old = {}
    for n, d in before or ():
        old.setdefault(n, []).append(d)
    seen = {}
    for n, d in members:
        e = ext_of(n)
        k = seen[n] = seen.get(n, -1) + 1
        if k < len(old.get(n, ())) and old[n][k] == d:
            out.append("== %s unchanged" % escape(n.encode("latin-1")))
            continue
        out.append("== %s (%d bytes)" % (escape(n.encode("latin-1")), len(d)))
        if e == ".INF":
            out += dump_inf(d)
        elif e == ".MIX":
            out += dump_flat(d, MIX_REC, 14, "MIX_REC")
        elif e == ".FTI":
            out += dump_fti(d)
        elif e == ".XTI":
            out += dump_flat(d, XTI_REC, 2, "XTI_REC")
        elif e == ".DAT":
            out += dump_dat(d, by_ext.get(".FTI"))
        else:
            out += dump_other(d)
    return out


# --- archives ------------------------------------------------------------------

def archive_kind(path):
    # Only an ordinary file can be an archive; opening a FIFO would wait.
    if not os.path.isfile(path):
        return None
    try:
        with open(path, "rb") as fh:
            head = fh.read(4)
    except OSError:
        return None
    if head[:4] in (b"PK\x03\x04", b"PK\x05\x06"):
        return "zip"
    if head[:2] == b"\x60\xea":
        return "arj"
    return None


def arj_names(path):
    """Member names in archive order, read from the ARJ local headers."""
    names = []
    with open(path, "rb") as fh:
        data = fh.read()
    pos = 0
    first = True
    while pos + 4 <= len(data):
        if data[pos:pos + 2] != b"\x60\xea":
            raise ValueError("bad ARJ header at %d" % pos)
        size = int.from_bytes(data[pos + 2:pos + 4], "little")
        if size == 0:
            break
        hdr = data[pos + 4:pos + 4 + size]
        first_size = hdr[0]
        ftype = hdr[6]
        comp = int.from_bytes(hdr[12:16], "little")
        name = hdr[first_size:].split(b"\0")[0]
        p = pos + 4 + size + 4
        while True:
            ext = int.from_bytes(data[p:p + 2], "little")
            p += 2
            if ext == 0:
                break
            p += ext + 4
        if first:
            first = False
        else:
            if ftype in (0, 1):
                names.append(name.decode("latin-1"))
            p += comp
        pos = p
    return names


def _zip_name(info):
    # A name as its stored bytes (held in a Latin-1 str), whatever the zip's
    # name encoding flag says.
    return info.filename.encode("utf-8" if info.flag_bits & 0x800 else "cp437").decode("latin-1")


# What arj made of an archive, by its bytes: the snapshot before a run and
# the dump after it read an unchanged ARJ archive once.
_arj_seen = {}


def read_members(path):
    """(kind, [(name, bytes)]) of an archive, members in archive order."""
    kind = archive_kind(path)
    if kind == "zip":
        with zipfile.ZipFile(path) as zf:
            return kind, [(_zip_name(i), zf.read(i)) for i in zf.infolist()]
    if kind == "arj":
        with open(path, "rb") as fh:
            key = hashlib.sha256(fh.read()).digest()
        if key not in _arj_seen:
            try:
                _arj_seen[key] = _arj_extract(path)
            except ValueError as e:
                _arj_seen[key] = e
        got = _arj_seen[key]
        if isinstance(got, ValueError):
            raise got
        return kind, list(got)
    raise ValueError("not a zip or ARJ archive")


def _arj_extract(path):
    names = arj_names(path)
    with tempfile.TemporaryDirectory() as td:
        # A damaged archive can make arj loop for ever: 2 s of processor
        # time are many times what any archive of the tests needs.
        r = subprocess.run(["/usr/bin/arj", "e", "-y", os.path.abspath(path), td + "/"],
                           stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                           stdin=subprocess.DEVNULL,
                           preexec_fn=lambda: resource.setrlimit(resource.RLIMIT_CPU, (2, 4)))
        if r.returncode != 0:
            said = r.stdout.decode("latin-1").replace(td + "/", "TMP/").strip()
            raise ValueError("arj could not extract: %s" % said)
        out = []
        for n in names:
            with open(os.path.join(os.fsencode(td), n.encode("latin-1")), "rb") as fh:
                out.append((n, fh.read()))
        return out


def dump_path(path):
    if os.path.isdir(path):
        members = []
        for n in sorted(os.listdir(path)):
            p = os.path.join(path, n)
            if os.path.isfile(p):
                with open(p, "rb") as fh:
                    members.append((n, fh.read()))
        return dump_members(members)
    kind = archive_kind(path)
    if kind:
        kind, members = read_members(path)
        return ["%s archive, members: %s" % (kind, " ".join(escape(n.encode("latin-1")) for n, _ in members))] + dump_members(members)
    with open(path, "rb") as fh:
        return dump_members([(os.path.basename(path), fh.read())])


# --- the tree of a run directory ----------------------------------------------------

def sibling_fti(dat_path):
    """The .FTI beside a loose .DAT (same base name, any letter case)."""
    d, n = os.path.split(dat_path)
    base = os.path.splitext(n)[0].upper()
    for other in sorted(os.listdir(d or ".")):
        b, e = os.path.splitext(other)
        if b.upper() == base and e.upper() == ".FTI":
            with open(os.path.join(d, other), "rb") as fh:
                return fh.read()
    return None


def snapshot(root):
    """The inputs as they are before the run: {path below root: (bytes,
    members)} for every regular file, members the uncompressed (name, bytes) of
    an archive (None when not one or not readable). A zip member that does not
    read is left out, so that it can never count as unchanged."""
    snap = {}
    for dirpath, _, filenames in os.walk(root):
        for f in filenames:
            p = os.path.join(dirpath, f)
            if os.path.islink(p) or not os.path.isfile(p):
                continue
            try:
                with open(p, "rb") as fh:
                    data = fh.read()
            except OSError:
                continue
            members = None
            kind = archive_kind(p)
            if kind == "zip":
                try:
                    with zipfile.ZipFile(p) as zf:
                        members = []
                        for i in zf.infolist():
                            try:
                                members.append((_zip_name(i), zf.read(i)))
                            except (ValueError, zipfile.BadZipFile, OSError, KeyError,
                                    NotImplementedError, EOFError):
                                pass
                except (ValueError, zipfile.BadZipFile, OSError, KeyError):
                    members = None
            elif kind:
                try:
                    members = read_members(p)[1]
                except (ValueError, OSError, KeyError):
                    members = None
            snap[os.path.relpath(p, root)] = (data, members)
    return snap


def dump_tree(root, fixed_mtime_ns=None, inputs=(), before=None):
    """Every entry below `root`, sorted by path. Archives show their members
    decoded, and for the archives in `inputs` whether their mtime still equals
    `fixed_mtime_ns`. `before` (from snapshot()) holds the inputs: a file, or
    an archive member, whose bytes equal its input is one `unchanged` line."""
    before = before or {}
    out = []
    entries = []
    for dirpath, dirnames, filenames in os.walk(root):
        for d in dirnames:
            entries.append(os.path.join(dirpath, d))
        for f in filenames:
            entries.append(os.path.join(dirpath, f))
    entries.sort(key=lambda p: os.path.relpath(p, root).encode("utf-8", "surrogateescape"))
    for p in entries:
        rel = os.path.relpath(p, root)
        shown = escape(os.fsencode(rel))
        if os.path.islink(p):
            out.append("%s -> %s (symlink)" % (shown, escape(os.fsencode(os.readlink(p)))))
            continue
        if os.path.isdir(p):
            out.append("%s/ (folder)" % shown)
            continue
        if not os.path.isfile(p):
            out.append("%s (special file)" % shown)
            continue
        st = os.stat(p)
        kind = archive_kind(p)
        if kind:
            if rel in inputs:
                mt = "mtime: kept" if st.st_mtime_ns == fixed_mtime_ns else "mtime: changed"
            else:
                mt = "new"
            try:
                kind, members = read_members(p)
            except (ValueError, zipfile.BadZipFile, OSError, KeyError) as e:
                out.append("%s (%s archive, %d bytes, %s, unreadable: %s)" % (shown, kind, st.st_size, mt, e))
                with open(p, "rb") as fh:
                    data = fh.read()
                if rel in before and before[rel][0] == data:
                    out.append("  == all bytes unchanged")
                else:
                    out += hex_lines(data)
                continue
            out.append("%s (%s archive, %s) members: %s" % (shown, kind, mt,
                                                           " ".join(escape(n.encode("latin-1")) for n, _ in members)))
            out += ["  " + l for l in dump_members(members, before.get(rel, (None, None))[1])]
            continue
        with open(p, "rb") as fh:
            data = fh.read()
        if rel in before and before[rel][0] == data:
            out.append("%s unchanged" % shown)
        elif ext_of(rel) == ".DAT":
            out.append("%s (%d bytes)" % (shown, len(data)))
            out += ["  " + l for l in dump_dat(data, sibling_fti(p))]
        elif ext_of(rel) in PACKET_EXTS:
            out.append("%s (%d bytes)" % (shown, len(data)))
            out += ["  " + l for l in dump_members([(os.path.basename(rel), data)])[1:]]
        else:
            out.append("%s (%d bytes)" % (shown, len(data)))
            out += dump_other(data)
    return out


def main(argv):
    if len(argv) >= 2 and argv[0] == "--tree":
        lines = dump_tree(argv[1])
    elif len(argv) == 1:
        lines = dump_path(argv[0])
    else:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    sys.stdout.write("".join(l + "\n" for l in lines))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
