#!/usr/bin/env python3
"""The peer of the export rows: the script a user would write with Python's
mailbox and email to put an unpacked packet's messages into a Maildir (or
an mbox), the same messages and headers as pktsift's export.

    mailbox_peer.py WORKDIR maildir|mbox OUT

WORKDIR holds the unpacked packet (the companions' unpack before it).
"""

import email.message
import email.policy
import email.utils
import glob
import mailbox
import os
import struct
import sys
import time


def field(raw):
    return raw.split(b"\0", 1)[0].decode("cp437")


def main():
    work, kind, out = sys.argv[1:4]
    base = glob.glob(os.path.join(work, "*.INF"))[0][:-4]
    inf = open(base + ".INF", "rb").read()
    head_len, area_len = struct.unpack_from("<HH", inf, 976)
    head_len, area_len = max(head_len, 1230), max(area_len, 80)
    tags = {}
    for at in range(head_len, len(inf) - 79, area_len):
        num, tag = inf[at:at + 6], inf[at + 6:at + 27]
        tags[field(num).strip()] = field(tag)
    mix = open(base + ".MIX", "rb").read()
    areas = []
    for at in range(0, len(mix) - 13, 14):
        num = field(mix[at:at + 6]).strip()
        total = struct.unpack_from("<H", mix, at + 6)[0]
        areas += [tags.get(num, "AREA" + num)] * total
    fti = open(base + ".FTI", "rb").read()
    dat = open(base + ".DAT", "rb").read()
    box = mailbox.Maildir(out) if kind == "maildir" else mailbox.mbox(out)
    box.lock()
    folders = {}
    for i, at in enumerate(range(0, len(fti) - 185, 186)):
        rec = fti[at:at + 186]
        frm, to, subj, date = field(rec[0:36]), field(rec[36:72]), field(rec[72:144]), field(rec[144:164])
        ptr, length = struct.unpack_from("<ii", rec, 170)
        text = dat[ptr:ptr + length].split(b"\0", 1)[0].decode("cp437")
        if text.startswith(" "):
            text = text[1:]
        lines, kludges = [], []
        for line in text.replace("\r\n", "\n").replace("\r", "\n").split("\n"):
            if line.startswith("\x01") or line.startswith("SEEN-BY:"):
                kludges.append(line.lstrip("\x01"))
            else:
                lines.append(line)
        tag = areas[i] if i < len(areas) else "UNLISTED"
        msgid = next((k[7:] for k in kludges if k.startswith("MSGID: ")), None)
        m = email.message.EmailMessage(policy=email.policy.default)
        m["From"] = email.utils.formataddr((frm, "unknown@%s.invalid" % tag.lower()))
        m["To"] = email.utils.formataddr((to, "unknown@%s.invalid" % tag.lower()))
        m["Subject"] = subj
        try:
            when = time.strptime(" ".join(date.split()), "%d %b %y %H:%M:%S")
            m["Date"] = email.utils.format_datetime(
                email.utils.datetime.datetime(*when[:6]))
        except ValueError:
            m["Date"] = email.utils.formatdate(0)
        m["Message-ID"] = ("<MSGID_%s@fidonet.org>" % msgid.replace(" ", "_") if msgid else
                           email.utils.make_msgid(domain=tag.lower() + ".invalid"))
        m["X-Area"] = tag
        m["X-FTN-Date"] = date
        for k in kludges:
            m["X-FTN-Kludge"] = k
        m.set_content("\n".join(lines), charset="utf-8", cte="8bit")
        if kind == "maildir":
            if tag not in folders:
                folders[tag] = box.add_folder(tag)
            folders[tag].add(m)
        else:
            box.add(m)
    box.flush()
    box.unlock()


if __name__ == "__main__":
    main()
