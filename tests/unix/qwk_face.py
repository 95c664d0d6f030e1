#!/usr/bin/env python3
"""QWK packets in the Unix face, end to end with the real binary.

    qwk_face.py --bin BUILD/pktsift [unittest options]

Each packet is built with tools/qwkbuild.py (its own layout tables, not the
reader's) in a fresh folder. The writer quirks of real doors are a table of
cases that must list exactly what the plain packet lists and pass the check;
the planted faults must each be found; the packet's bytes never change.
"""

import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "tests", "robustness"))
sys.path.insert(0, os.path.join(ROOT, "tools"))
import common  # noqa: E402
import qwkbuild  # noqa: E402

BIN = None


def packet(top="", control="", extra=""):
    """The plain packet; `top` adds quirk switches, `control` lines of
    CONTROL.DAT, `extra` whatever follows the messages."""
    return f"""packet DEMO
{top}
control
  user JOHN DOE
{control}
conference 0
  name Main Board
conference 7
  name Local chat
msg 7
  to JOHN DOE
  from MARY SMITH
  subject Hello John
  | Hi John!
  | ... Tag line one
  | * Origin: The Demo BBS (1:2/3)
msg 0
  to ALL
  from TOM BAKER
  subject Chess tonight?
  | Anyone up for chess?
  text-size 900
msg 7
  to ALL
  from TOM BAKER
  subject Short one
  | Nothing here.
msg 0
  to MARY SMITH
  from JOHN DOE
  subject Re: Hello
  | Hello Mary.
{extra}
"""


PLAIN_LISTING = (
    "AREA: Local chat\n"
    "     1*MARY SMITH      -> JOHN DOE        : Hello John\n"
    "AREA: Main Board\n"
    "     1 TOM BAKER       -> ALL             : Chess tonight?\n")

NO_TAGS = "pktsift: DEMO.QWK: a QWK packet carries no tags; nothing was tagged\n"

# Writer quirks: the same packet as real doors and readers write it. Each
# lists and checks as the plain one does.
QUIRKS = [
    ("one-byte conference", dict(top="conf-width 1")),
    ("block count right-aligned", dict(top="blocks-align right")),
    ("no index files", dict(top="ndx none\npersonal no")),
    ("IEEE index records", dict(top="ndx ieee")),
    ("NUL padding", dict(top="pad nul")),
    ("blank blocks after the first", dict(top="empty-blocks 2")),
    ("MM/DD/YY control date", dict(control="  date 12/22/26")),
    ("extra control lines", dict(control="  extra 0\n  extra SOMETHING")),
    ("HEADERS.DAT for every message", dict(top="headers-dat yes")),
    ("HEADERS.DAT with LF lines", dict(top="headers-dat yes\nheaders-eol lf")),
    ("LF line ends", dict(top="eol lf")),
]


class Run:
    def __init__(self, top, name, desc):
        self.dir = os.path.join(top, name)
        self.tmp = os.path.join(top, name + ".tmp")
        os.makedirs(self.dir)
        os.makedirs(self.tmp)
        self.archive = qwkbuild.build(desc, self.dir)
        common.set_fixed_time(self.archive)
        self.name = os.path.basename(self.archive)
        self.before = self.bytes()

    def bytes(self):
        with open(self.archive, "rb") as fh:
            return fh.read()

    def __call__(self, *args, env=None, archive=None):
        r = subprocess.run([BIN] + list(args) + [archive or self.name], cwd=self.dir, stdin=subprocess.DEVNULL,
                           capture_output=True, env=common.environment(self.dir, self.tmp, env),
                           timeout=60)
        for s in (r.stdout, r.stderr):
            if common.sanitizer_report(s):
                raise AssertionError(s.decode("latin-1"))
        return r


class Base(unittest.TestCase):
    def setUp(self):
        self.top = tempfile.mkdtemp(prefix="pktsift-qwk-")
        self.addCleanup(shutil.rmtree, self.top, True)
        self.count = 0

    def packet(self, desc):
        self.count += 1
        return Run(self.top, "r%d" % self.count, desc)

    def assertUnchanged(self, run):
        self.assertEqual(run.bytes(), run.before, "the archive changed")
        self.assertEqual(os.listdir(run.tmp), [], "a work directory stayed behind")

    def json_lines(self, r):
        return [json.loads(line) for line in r.stdout.decode().splitlines()]


class Quirks(Base):
    def test_plain_packet(self):
        run = self.packet(packet())
        r = run()
        self.assertEqual((r.returncode, r.stdout.decode(), r.stderr.decode()),
                         (0, PLAIN_LISTING, NO_TAGS + "pktsift: 2 messages listed\n"))
        self.assertUnchanged(run)

    def test_every_writer_quirk_lists_and_checks_as_the_plain_packet(self):
        plain = self.packet(packet())
        want_json = [o for o in self.json_lines(plain("--json", "--size=0")) if o["type"] != "packet"]
        for name, quirk in QUIRKS:
            with self.subTest(quirk=name):
                run = self.packet(packet(**quirk))
                r = run()
                self.assertEqual((r.returncode, r.stdout.decode()), (0, PLAIN_LISTING))
                got = [o for o in self.json_lines(run("--json", "--size=0"))
                       if o["type"] != "packet"]
                strip = ("fields", "date", "utf8")
                self.assertEqual([{k: v for k, v in o.items() if k not in strip} for o in got],
                                 [{k: v for k, v in o.items() if k not in strip}
                                  for o in want_json])
                c = run("--check")
                self.assertEqual((c.returncode, c.stdout.decode()), (0, ""), c.stderr)
                self.assertIn("2 areas, 4 messages, 0 errors, 0 warnings", c.stderr.decode())
                self.assertUnchanged(run)

    def test_control_date_as_written(self):
        run = self.packet(packet(control="  date 12/22/26"))
        r = run("--list")
        self.assertIn("Date:    12/22/26 05:28:46\n", r.stdout.decode())

    def test_empty_packets(self):
        for top in ("", "empty-blocks 3"):
            with self.subTest(top=top):
                run = self.packet(f"packet EMPTY\n{top}\ncontrol\n  user JOHN DOE\n"
                                  "conference 0\n  name Main Board\n")
                r = run()
                self.assertEqual((r.returncode, r.stdout), (0, b""))
                self.assertIn("0 messages listed", r.stderr.decode())
                c = run("--check")
                self.assertEqual(c.returncode, 0, c.stdout)
                f = run("--find", "x")
                self.assertEqual(f.returncode, 1)
                self.assertUnchanged(run)

    def test_long_fields_from_qwke_lines(self):
        long_to = "JONATHAN BARTHOLOMEW DOE-SMITH"
        run = self.packet(f"""packet LONG
qwke yes
personal no
control
  user {long_to}
conference 1
  name General
msg 1
  to {long_to}
  from A SENDER WITH A VERY LONG NAME
  subject A subject that is longer than the header holds
  | The text.
msg 1
  to JONATHAN BARTHOLOMEW DOE-SMYTHE
  from SOMEONE
  subject Not yours
  | Other text.
""")
        r = run("--json")
        msgs = [o for o in self.json_lines(r) if o["type"] == "message"]
        self.assertEqual([(m["to"], m["from"], m["subject"], m["why"]) for m in msgs],
                         [(long_to, "A SENDER WITH A VERY LONG NAME",
                           "A subject that is longer than the header holds", "personal")])
        r = run("--list")
        out = r.stdout.decode()
        self.assertIn("Subj: A subject that is longer than the header holds\nDate: 12-22-26 05:28"
                      "\n\nThe text.\n\n", out)

    def test_utf8_message_of_headers_dat(self):
        word = "Grüße aus Köln"
        run = self.packet(f"""packet UTF
control
  user JOHN DOE
conference 1
  name General
msg 1
  to ALL
  from ANNA
  subject {word.encode().decode("latin-1")}
  utf8 yes
  | {word.encode().decode("latin-1")}
  | second line
msg 1
  to ALL
  from BERT
  subject cp437 \\x81ber
  | Gr\\x81\\xe1e
""")
        r = run("--json", "--list")
        msgs = [o for o in self.json_lines(r) if o["type"] == "message"]
        self.assertEqual([(m["subject"], m["text"], m["utf8"]) for m in msgs],
                         [(word, word + "\nsecond line\n", True),
                          ("cp437 \\x81ber", "Grüße\n", False)])
        r = run("--list", env={"LC_ALL": "C.UTF-8"})
        self.assertIn(("Subj: %s\nDate: " % word).encode(), r.stdout)
        self.assertIn((word + "\nsecond line\n").encode(), r.stdout)


class Jobs(Base):
    def test_find_in_fields_and_texts(self):
        run = self.packet(packet())
        cases = [
            (["--find", "chess"], 0,
             "AREA: Main Board\n     1 TOM BAKER       -> ALL             : Chess tonight?\n"),
            (["--find", "NOTHING HERE"], 0,
             "AREA: Local chat\n     2 TOM BAKER       -> ALL             : Short one\n"),
            (["--find", "no such words"], 1, ""),
        ]
        for args, status, out in cases:
            with self.subTest(args=args):
                r = run(*args)
                self.assertEqual((r.returncode, r.stdout.decode()), (status, out), r.stderr)
        r = run("--find", "mary", "--list")
        self.assertEqual(r.stdout.decode().count("\nMessage "), 2)
        self.assertUnchanged(run)

    def test_json_objects(self):
        run = self.packet(packet())
        objs = self.json_lines(run("--json"))
        self.assertEqual([o["type"] for o in objs],
                         ["packet", "area", "area", "message", "message", "summary"])
        for o in objs:
            self.assertEqual(list(o)[:2], ["type", "archive"])
        self.assertEqual(objs[0]["format"], "qwk")
        self.assertEqual(objs[0]["user"], "JOHN DOE")
        self.assertEqual([(a["number"], a["title"], a["messages"], a["personal"])
                          for a in objs[1:3]], [("0", "Main Board", 2, 0), ("7", "Local chat", 2, 1)])
        m = objs[3]
        self.assertEqual((m["format"], m["area"], m["to"], m["why"], m["length"]),
                         ("qwk", "7", "JOHN DOE", "personal", 128))

    def test_export_and_size(self):
        run = self.packet(packet())
        r = run("--export", "--size=20000")
        self.assertEqual(r.stdout.decode(),
                         "AREA: Local chat\n[tit] Local chat\n"
                         "     1*MARY SMITH      -> JOHN DOE        : Hello John\n"
                         "[subt] Hello John\n[txt]\nMARY SMITH -> JOHN DOE\n"
                         "Hi John!\n... Tag line one\n* Origin: The Demo BBS (1:2/3)\n[endt]\n")
        r = run("--size=0")
        self.assertEqual(r.stdout.decode().count(" -> "), 4)

    def test_taglines(self):
        run = self.packet(packet())
        r = run("--taglines=TAGS")
        self.assertEqual(r.returncode, 0, r.stderr)
        with open(os.path.join(run.dir, "TAGS"), "rb") as fh:
            self.assertEqual(fh.read(), b"Tag line one\n")
        self.assertUnchanged(run)

    def test_area_copy_and_move_are_refused(self):
        run = self.packet(packet())
        for opt in ("--copy-area=7:OTHER", "--move-area=7:OTHER"):
            with self.subTest(opt=opt):
                r = run(opt)
                self.assertEqual(r.returncode, 5)
                self.assertEqual(r.stderr.decode(),
                                 "pktsift: DEMO.QWK: the areas of a QWK packet are not copied or "
                                 "moved: a conference number belongs to one board, and replies "
                                 "are routed by it; nothing changed\n")
                self.assertFalse(os.path.exists(os.path.join(run.dir, "OTHER.000")))
                self.assertUnchanged(run)

    def test_both_formats_or_neither(self):
        run = self.packet(packet())
        both = os.path.join(run.dir, "BOTH.ZIP")
        shutil.copy(run.archive, both)
        with zipfile.ZipFile(both, "a") as z:
            z.writestr("DEMO.INF", b"\0" * 1230)
        r = run(archive="BOTH.ZIP")
        self.assertEqual(r.returncode, 3)
        self.assertEqual(r.stderr.decode(),
                         "pktsift: BOTH.ZIP: holds both a Blue Wave packet (.INF) and a QWK packet "
                         "(CONTROL.DAT, MESSAGES.DAT); it is left as it was (000.NDX, 007.NDX, "
                         "CONTROL.DAT, DEMO.INF, MESSAGES.DAT, PERSONAL.NDX)\n")
        c = run("--check", archive="BOTH.ZIP")
        self.assertEqual(c.returncode, 7)
        neither = os.path.join(run.dir, "NEITHER.ZIP")
        with zipfile.ZipFile(neither, "w") as z:
            z.writestr("MESSAGES.DAT", b" " * 128)
            z.writestr("README.TXT", b"hi")
        r = run(archive="NEITHER.ZIP")
        self.assertEqual((r.returncode, r.stderr.decode()),
                         (3, "pktsift: NEITHER.ZIP: not a Blue Wave packet (no .INF file in the "
                             "archive) nor a QWK packet (no CONTROL.DAT and MESSAGES.DAT); it "
                             "holds MESSAGES.DAT, README.TXT\n"))

    def test_archive_name_does_not_decide(self):
        run = self.packet(packet())
        os.rename(run.archive, os.path.join(run.dir, "mail.tu0"))
        r = run(archive="mail.tu0")
        self.assertEqual((r.returncode, r.stdout.decode()), (0, PLAIN_LISTING))


def mbf(n):
    """MKS$ of a small block number, written here from the float's layout."""
    e = n.bit_length()
    m = n << (24 - e)
    return "%02x %02x %02x %02x" % (m & 0xFF, (m >> 8) & 0xFF, (m >> 16) & 0x7F, 128 + e)


# Planted faults: (what, description switches, the line the check prints).
# Block 2 holds message 1 (conference 7) and block 3 its text; block 4
# message 2 (conference 0) with its 8 text blocks.
PLANTED = [
    ("block count past the end", dict(extra="poke MESSAGES.DAT %d 39 39 20 20 20 20" % (
        12 * 128 + 116)),
     "MESSAGES.DAT record 13: error: block count 99 runs past the end of the file"),
    ("index pointing between headers", dict(extra="poke 000.NDX 0 " + mbf(6)),
     "000.NDX record 1: error: block 6 of MESSAGES.DAT is no message header"),
    ("personal index pointing between headers", dict(extra="poke PERSONAL.NDX 0 " + mbf(3)),
     "PERSONAL.NDX record 1: error: block 3 of MESSAGES.DAT is no message header"),
    ("unknown conference", dict(extra="poke MESSAGES.DAT %d 09 00" % (3 * 128 + 123)),
     "MESSAGES.DAT record 4: error: conference 9 is not in CONTROL.DAT"),
    ("HEADERS.DAT section at no header", dict(top="headers-dat yes", extra="append HEADERS.DAT "
                                              + "5b3330305d0d0a546f3a20580d0a"),
     "HEADERS.DAT record 5: error: offset 300 is no message header in MESSAGES.DAT"),
]


class Check(Base):
    def test_planted_faults_are_found(self):
        for what, desc, line in PLANTED:
            with self.subTest(fault=what):
                run = self.packet(packet(**desc))
                r = run("--check")
                self.assertEqual(r.returncode, 7, r.stdout)
                self.assertIn("DEMO.QWK: " + line + "\n", r.stdout.decode())
                j = run("--check", "--json")
                problems = [o for o in self.json_lines(j) if o["type"] == "problem"]
                self.assertIn("error", [p["severity"] for p in problems])
                self.assertUnchanged(run)

    def test_a_packet_that_cannot_be_loaded(self):
        run = self.packet(packet(extra="truncate CONTROL.DAT 20"))
        r = run("--check")
        self.assertEqual((r.returncode, r.stdout.decode()),
                         (7, "DEMO.QWK: CONTROL.DAT: error: too few lines\n"))
        r = run()
        self.assertEqual((r.returncode, r.stderr.decode()),
                         (3, "pktsift: DEMO.QWK: QWK packet: CONTROL.DAT: too few lines\n"))


def set_binary(path):
    global BIN
    BIN = path


if __name__ == "__main__":
    common.unittest_main(set_binary)
