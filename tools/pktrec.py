"""Record layouts of the five packet files, written down independently of the
C++ headers so that a layout mistake in the product cannot be mirrored by the
test fixtures. Shared by pktbuild.py and pktdump.py.

Each field is (name, offset, kind, width, count):
  kind 'B' unsigned 8 bit, 'W' unsigned 16, 'I' signed 16, 'L' signed 32,
       'T' text of `width` bytes, 'A' array of `count` bytes.
  count > 1 with kind 'T' is an array of `count` texts of `width` bytes each.
"""

import struct

INF_HEADER = [
    ("ver", 0, "B", 1, 1),
    ("readerfiles", 1, "T", 13, 5),
    ("regnum", 66, "T", 9, 1),
    ("mashtype", 75, "B", 1, 1),
    ("loginname", 76, "T", 43, 1),
    ("aliasname", 119, "T", 43, 1),
    ("password", 162, "T", 21, 1),
    ("passtype", 183, "B", 1, 1),
    ("zone", 184, "W", 2, 1),
    ("net", 186, "W", 2, 1),
    ("node", 188, "W", 2, 1),
    ("point", 190, "W", 2, 1),
    ("sysop", 192, "T", 41, 1),
    ("ctrl_flags", 233, "W", 2, 1),
    ("systemname", 235, "T", 65, 1),
    ("maxfreqs", 300, "B", 1, 1),
    ("is_QWK", 301, "W", 2, 1),
    ("obsolete2", 303, "A", 1, 4),
    ("uflags", 307, "W", 2, 1),
    ("keywords", 309, "T", 21, 10),
    ("filters", 519, "T", 21, 10),
    ("macros", 729, "T", 80, 3),
    ("netmail_flags", 969, "W", 2, 1),
    ("credits", 971, "W", 2, 1),
    ("debits", 973, "W", 2, 1),
    ("can_forward", 975, "B", 1, 1),
    ("inf_header_len", 976, "W", 2, 1),
    ("inf_areainfo_len", 978, "W", 2, 1),
    ("mix_structlen", 980, "W", 2, 1),
    ("fti_structlen", 982, "W", 2, 1),
    ("uses_upl_file", 984, "B", 1, 1),
    ("from_to_len", 985, "B", 1, 1),
    ("subject_len", 986, "B", 1, 1),
    ("packet_id", 987, "T", 9, 1),
    ("file_list_type", 996, "B", 1, 1),
    ("auto_macro", 997, "A", 1, 3),
    ("max_packet_size", 1000, "I", 2, 1),
    ("reserved", 1002, "A", 1, 228),
]

INF_AREA_INFO = [
    ("areanum", 0, "T", 6, 1),
    ("echotag", 6, "T", 21, 1),
    ("title", 27, "T", 50, 1),
    ("area_flags", 77, "W", 2, 1),
    ("network_type", 79, "B", 1, 1),
]

MIX_REC = [
    ("areanum", 0, "T", 6, 1),
    ("totmsgs", 6, "W", 2, 1),
    ("numpers", 8, "W", 2, 1),
    ("msghptr", 10, "L", 4, 1),
]

FTI_REC = [
    ("from", 0, "T", 36, 1),
    ("to", 36, "T", 36, 1),
    ("subject", 72, "T", 72, 1),
    ("date", 144, "T", 20, 1),
    ("msgnum", 164, "W", 2, 1),
    ("replyto", 166, "W", 2, 1),
    ("replyat", 168, "W", 2, 1),
    ("msgptr", 170, "L", 4, 1),
    ("msglength", 174, "L", 4, 1),
    ("flags", 178, "W", 2, 1),
    ("orig_zone", 180, "W", 2, 1),
    ("orig_net", 182, "W", 2, 1),
    ("orig_node", 184, "W", 2, 1),
]

XTI_REC = [
    ("flags", 0, "B", 1, 1),
    ("marks", 1, "B", 1, 1),
]

SIZES = {"INF_HEADER": 1230, "INF_AREA_INFO": 80, "MIX_REC": 14,
         "FTI_REC": 186, "XTI_REC": 2}
LAYOUTS = {"INF_HEADER": INF_HEADER, "INF_AREA_INFO": INF_AREA_INFO,
           "MIX_REC": MIX_REC, "FTI_REC": FTI_REC, "XTI_REC": XTI_REC}

_FMT = {"B": "<B", "W": "<H", "I": "<h", "L": "<i"}
_BITS = {"B": 8, "W": 16, "I": 16, "L": 32}


def field_span(f):
    _, _, kind, width, count = f
    return width * count


def _check_layouts():
    # The table is the fixture's own truth; make sure it is at least
    # self-consistent (no gap, no overlap, the documented size).
    for rname, fields in LAYOUTS.items():
        pos = 0
        for f in fields:
            if f[1] != pos:
                raise AssertionError("%s.%s at %d, expected %d" % (rname, f[0], f[1], pos))
            pos += field_span(f)
        if pos != SIZES[rname]:
            raise AssertionError("%s is %d bytes, expected %d" % (rname, pos, SIZES[rname]))


_check_layouts()


def field_by_name(fields, name):
    for f in fields:
        if f[0] == name:
            return f
    return None


def pack_number(kind, value):
    """Packs a number; any value that fits the width signed or unsigned is taken."""
    bits = _BITS[kind]
    if value < -(1 << (bits - 1)) or value >= (1 << bits):
        raise ValueError("%d does not fit %d bits" % (value, bits))
    value &= (1 << bits) - 1
    return value.to_bytes(bits // 8, "little")


def unpack_number(kind, data):
    return struct.unpack(_FMT[kind], data)[0]


def set_field(buf, base, fields, name, value, index=None):
    """Writes one field into bytearray `buf` at record offset `base`.
    Numbers are ints, texts and byte arrays are bytes (NUL-padded; a text may
    fill the whole width without a NUL)."""
    f = field_by_name(fields, name)
    if f is None:
        raise KeyError(name)
    _, off, kind, width, count = f
    if kind == "A":
        if index is None:
            if not isinstance(value, (bytes, bytearray)):
                raise ValueError("%s needs bytes or an index" % name)
            if len(value) > count:
                raise ValueError("%s holds at most %d bytes" % (name, count))
            buf[base + off:base + off + count] = bytes(value).ljust(count, b"\0")
        else:
            if not 0 <= index < count:
                raise ValueError("%s index %d out of 0..%d" % (name, index, count - 1))
            buf[base + off + index] = value & 0xFF if isinstance(value, int) else value[0]
        return
    if kind == "T":
        if count > 1:
            if index is None or not 0 <= index < count:
                raise ValueError("%s needs an index 0..%d" % (name, count - 1))
            off += index * width
        elif index not in (None, 0):
            raise ValueError("%s takes no index" % name)
        if isinstance(value, int):
            raise ValueError("%s is a text" % name)
        if len(value) > width:
            raise ValueError("%s holds at most %d bytes, got %d" % (name, width, len(value)))
        buf[base + off:base + off + width] = bytes(value).ljust(width, b"\0")
        return
    if index not in (None, 0):
        raise ValueError("%s takes no index" % name)
    if not isinstance(value, int):
        raise ValueError("%s is a number" % name)
    buf[base + off:base + off + width] = pack_number(kind, value)


def get_field(data, fields, name):
    f = field_by_name(fields, name)
    _, off, kind, width, count = f
    raw = bytes(data[off:off + width * count])
    if kind in ("T", "A"):
        return raw
    return unpack_number(kind, raw)


def encode_password(clear):
    return bytes((b + 10) & 0xFF for b in clear)


# --- escapes ----------------------------------------------------------------

_ESC_OUT = {0x5C: b"\\\\", 0x22: b'\\"', 0x0D: b"\\r", 0x0A: b"\\n",
            0x09: b"\\t", 0x00: b"\\0"}


def escape(data):
    """Bytes -> printable ASCII str: \\\\ \\" \\r \\n \\t \\0 and \\xNN for the rest."""
    out = []
    for b in data:
        e = _ESC_OUT.get(b)
        if e is not None:
            out.append(e.decode())
        elif 0x20 <= b < 0x7F:
            out.append(chr(b))
        else:
            out.append("\\x%02X" % b)
    return "".join(out)


def unescape(text, where="value"):
    """C-style escapes in a str -> bytes. \\0 is one NUL (never octal);
    \\xNN takes exactly two hex digits. Other characters are taken as
    Latin-1 bytes, so a description stays plain ASCII."""
    out = bytearray()
    i = 0
    n = len(text)
    simple = {"r": 13, "n": 10, "t": 9, "0": 0, "\\": 92, '"': 34, "'": 39,
              "a": 7, "b": 8, "f": 12, "v": 11, "e": 27}
    while i < n:
        c = text[i]
        if c != "\\":
            o = ord(c)
            if o > 0xFF:
                raise ValueError("%s: character %r is not a byte; write \\xNN" % (where, c))
            out.append(o)
            i += 1
            continue
        if i + 1 >= n:
            raise ValueError("%s: lone backslash at the end" % where)
        e = text[i + 1]
        if e in simple:
            out.append(simple[e])
            i += 2
        elif e == "x":
            h = text[i + 2:i + 4]
            if len(h) != 2 or any(ch not in "0123456789abcdefABCDEF" for ch in h):
                raise ValueError("%s: \\x needs two hex digits" % where)
            out.append(int(h, 16))
            i += 4
        else:
            raise ValueError("%s: unknown escape \\%s" % (where, e))
    return bytes(out)
