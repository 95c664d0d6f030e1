#!/usr/bin/env python3
"""Blue Wave reply packets (NAME.NEW) for the tests and the fuzz seeds.

The layouts are written here from the format's public description (the
structures header of Blue Wave format version 3: UPL_HEADER, UPL_REC,
REQ_REC, PDQ_HEADER, PDQ_REC), not from the C++ headers, so that a layout
mistake in the product cannot be mirrored in the fixture.

    from replybuild import Reply, reply_packet
    data = reply_packet("STARPORT", [Reply(echotag="LOCAL", text=b"Hi\\r")])
    open("STARPORT.NEW", "wb").write(data)
"""

import io
import struct
import zipfile

# (name, offset, width, kind): "s" a NUL-ended text, "b" one byte,
# "w" a 16-bit and "l" a 32-bit little-endian number.
UPL_HEADER = [
    ("regnum", 0, 10, "s"), ("vernum", 10, 20, "s"), ("reader_major", 30, 1, "b"),
    ("reader_minor", 31, 1, "b"), ("reader_name", 32, 80, "s"),
    ("upl_header_len", 112, 2, "w"), ("upl_rec_len", 114, 2, "w"),
    ("loginname", 116, 44, "s"), ("aliasname", 160, 44, "s"),
    ("reader_tear", 204, 16, "s"), ("compress_type", 220, 1, "b"), ("flags", 221, 1, "b"),
    ("not_registered", 222, 1, "b"),
]
UPL_HEADER_SIZE = 256

UPL_REC = [
    ("from", 0, 36, "s"), ("to", 36, 36, "s"), ("subj", 72, 72, "s"),
    ("destzone", 144, 2, "w"), ("destnet", 146, 2, "w"), ("destnode", 148, 2, "w"),
    ("destpoint", 150, 2, "w"), ("msg_attr", 152, 2, "w"), ("netmail_attr", 154, 2, "w"),
    ("unix_date", 156, 4, "l"), ("replyto", 160, 4, "l"), ("filename", 164, 13, "s"),
    ("echotag", 177, 21, "s"), ("area_flags", 198, 2, "w"), ("f_attach", 200, 13, "s"),
    ("user_area", 213, 6, "s"), ("network_type", 219, 1, "b"), ("net_dest", 220, 100, "s"),
]
UPL_REC_SIZE = 320
PDQ_HEADER_SIZE = 678  # keywords 10x21, filters 10x21, macros 3x78, password 21, passtype, flags

UPL_PRIVATE, UPL_HAS_FILE, UPL_NETMAIL, UPL_IS_REPLY = 0x02, 0x08, 0x10, 0x20


def pack(layout, size, values):
    out = bytearray(size)
    for name, off, width, kind in layout:
        if name not in values:
            continue
        v = values[name]
        if kind == "s":
            b = v.encode("cp437") if isinstance(v, str) else bytes(v)
            if len(b) > width:
                raise ValueError("%s: %r is longer than %d bytes" % (name, v, width))
            out[off:off + len(b)] = b
        elif kind == "b":
            out[off] = v & 0xFF
        elif kind == "w":
            out[off:off + 2] = struct.pack("<H", v & 0xFFFF)
        else:
            out[off:off + 4] = struct.pack("<I", v & 0xFFFFFFFF)
    return bytes(out)


def vernum(text):
    """The reader's version as readers store it: each byte less 10 (the
    format's description says the character is the stored byte plus 10)."""
    return bytes(ord(c) - 10 for c in text)


def header(**fields):
    values = {"vernum": vernum("1.0"), "reader_major": 1, "reader_name": "Test Reader",
              "upl_header_len": UPL_HEADER_SIZE, "upl_rec_len": UPL_REC_SIZE,
              "loginname": "JOHN DOE", "reader_tear": "TestRdr"}
    values.update(fields)
    return pack(UPL_HEADER, UPL_HEADER_SIZE, values)


class Reply:
    """One reply: its record's fields and its text (bytes)."""

    def __init__(self, text=b"Hello there.\r", **fields):
        self.text = text
        self.fields = {"from": "JOHN DOE", "to": "ALL", "subj": "Hello",
                       "unix_date": 1798000000, "echotag": "LOCAL"}
        self.fields.update(fields)


def reply_packet(base, replies, head=None, members=None, upl=None):
    """The zip archive's bytes: BASE.UPL (or `upl` as given), one text file
    per reply (BASE.001 ... unless a reply names its own), and `members`
    (name -> bytes; None leaves a file out)."""
    files = {}
    recs = []
    for i, r in enumerate(replies, 1):
        fields = dict(r.fields)
        fields.setdefault("filename", "%s.%03d" % (base[:8], i))
        recs.append(pack(UPL_REC, UPL_REC_SIZE, fields))
        if r.text is not None:
            files[fields["filename"]] = r.text
    if upl is None:
        upl = (head if head is not None else header()) + b"".join(recs)
    files = {base + ".UPL": upl, **files}
    for name, data in (members or {}).items():
        if data is None:
            files.pop(name, None)
        else:
            files[name] = data
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w", zipfile.ZIP_DEFLATED) as z:
        for name, data in files.items():
            info = zipfile.ZipInfo(name, (2026, 12, 22, 5, 28, 46))
            info.compress_type = zipfile.ZIP_DEFLATED
            z.writestr(info, data)
    return buf.getvalue()
