#!/usr/bin/env python3
"""The jobs that rewrite a QWK packet, end to end: --dedup, --number,
--unnumber and --remove-bulletins on packets built by tools/qwkbuild.py
with every writer quirk, compared member by member with the packet the
builder makes of the description the job should have left (the repeats
left out, the subjects numbered): MESSAGES.DAT, the indexes in their float
form, HEADERS.DAT's sections at their new offsets, the logical numbers and
CONTROL.DAT's count all come out as a writer would have made them.

    qwk_rewrite.py --bin BUILD/pktsift [unittest options]
"""

import json
import os
import shutil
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

# The writer quirks, each a few description lines on top of the messages.
QUIRKS = [
    ("plain", ""),
    ("one-byte conference", "conf-width 1"),
    ("block count right-aligned", "blocks-align right"),
    ("IEEE index", "ndx ieee"),
    ("no index", "ndx none"),
    ("MM/DD/YY control date", "control\n  date 12/22/26\n  user JOHN DOE"),
    ("NUL padding", "pad nul"),
    ("QWKE long fields", "qwke yes"),
    ("HEADERS.DAT for all", "headers-dat yes"),
]

CHESS = "  | Anyone up for a game of chess tonight?\n  | Bring your own board.\n"

# (description of the message, is a repeat). Conferences interleave, as
# messages need not be in conference order; each has the number the board
# gave it, which the removal of others never changes.
MESSAGES = [
    ("msg 1\n  from MARY SMITH\n  subject Chess tonight\n" + CHESS, False),
    ("msg 2\n  from TOM BAKER\n  to JOHN DOE\n  subject Serial port\n  text-size 300\n", False),
    ("msg 1\n  from TOM BAKER\n  subject Chess tonight\n" + CHESS, True),
    ("msg 3\n  from SUE ELLEN\n  subject Christmas party at the club house\n"
     "  | The party is on the 27th.\n", False),
    ("msg 2\n  from LINDA JONES\n  subject Serial port\n  text-size 300\n"
     "  hdr Message-ID <7@demo.bbs>\n", True),
    ("msg 1\n  from MARY SMITH\n  subject Chess tonight\n  | Another text.\n", False),
    ("msg 1\n  from MARY SMITH\n  subject Chess tonight\n  killed yes\n" + CHESS, False),
    ("msg 3\n  from JOE FIDO\n  subject \xdcber die Br\x81cke\n  utf8 yes\n"
     "  hdr Message-ID <9@demo.bbs>\n  | Gr\xc3\xbc\xc3\x9fe!\n", False),
    ("msg 3\n  from SUE ELLEN\n  subject Christmas party at the club house\n"
     "  | The party is on the 27th.\n", True),
    ("msg 2\n  from TOM BAKER\n  subject Twenty-four characters!\n  | short\n", False),
]
MESSAGES = [(m.replace("\n", "\n  number %d\n" % (100 + i), 1), rep)
            for i, (m, rep) in enumerate(MESSAGES)]

HEAD = """packet DEMO
control
  user JOHN DOE
conference 1
  name Chess club
conference 2
  name Computers
conference 3
  name Local chat
conference 9
  name Empty
"""


def description(quirk, messages, extra=""):
    return HEAD + quirk + "\n" + "".join(m + "\n" for m in messages) + extra


def members(path):
    with zipfile.ZipFile(path) as z:
        return {i.filename: z.read(i) for i in z.infolist()}


class Base(unittest.TestCase):
    def setUp(self):
        self.top = tempfile.mkdtemp(prefix="pktsift-qwk-")
        self.addCleanup(shutil.rmtree, self.top, True)
        self.n = 0

    def build(self, desc):
        self.n += 1
        out = os.path.join(self.top, "b%d" % self.n)
        return qwkbuild.build(desc, out)

    def run_job(self, desc, args):
        """Builds the packet in a run folder of its own and runs pktsift on it."""
        self.n += 1
        run_dir = os.path.join(self.top, "r%d" % self.n)
        tmp = os.path.join(self.top, "t%d" % self.n)
        os.makedirs(tmp)
        path = qwkbuild.build(desc, run_dir)
        self.tmp = tmp
        r = common.run(BIN, args + [os.path.basename(path)], run_dir, tmp)
        self.assertFalse(common.sanitizer_report(r.stderr), r.stderr)
        self.assertEqual(os.listdir(tmp), [], "a work directory stayed behind")
        return r, path

    def assertSamePacket(self, got_path, want_path):
        got, want = members(got_path), members(want_path)
        self.assertEqual(sorted(got), sorted(want))
        for name in want:
            self.assertEqual(got[name], want[name], name)


class Dedup(Base):
    def test_repeats_removed_as_a_writer_would_have_left_them(self):
        kept = [m for m, rep in MESSAGES if not rep]
        for name, quirk in QUIRKS:
            with self.subTest(quirk=name):
                r, path = self.run_job(description(quirk, [m for m, _ in MESSAGES]),
                                       ["--dedup"])
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertEqual(r.stdout.decode("latin-1").splitlines(), [
                    "Chess club: 102 repeats 100 (Chess tonight)",
                    "Computers: 104 repeats 101 (Serial port)",
                    "Local chat: 108 repeats 103 (Christmas party at the cl)",
                ])
                self.assertEqual(r.stderr, b"pktsift: 3 repeats removed\n")
                self.assertSamePacket(path, self.build(description(quirk, kept)))

    def test_dry_run_and_json_show_what_would_go(self):
        desc = description("qwke yes", [m for m, _ in MESSAGES])
        r, path = self.run_job(desc, ["--dedup", "--dry-run", "--json"])
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertSamePacket(path, self.build(desc))
        objs = [json.loads(line) for line in r.stdout.splitlines()]
        self.assertTrue(all(list(o)[:2] == ["type", "archive"] for o in objs))
        dups = [o for o in objs if o["type"] == "duplicate"]
        self.assertEqual([(o["area"], o["message"]["position"], o["repeats"]["position"])
                          for o in dups], [("1", 2, 0), ("2", 4, 1), ("3", 8, 3)])
        self.assertEqual(dups[2]["message"]["subject"], "Christmas party at the cl")
        self.assertEqual(sorted(o["name"] for o in objs if o["type"] == "change"),
                         ["001.NDX", "002.NDX", "003.NDX", "CONTROL.DAT", "HEADERS.DAT",
                          "MESSAGES.DAT"])
        self.assertEqual(objs[-1]["type"], "summary")
        self.assertEqual((objs[-1]["repeats"], objs[-1]["dry_run"]), (3, True))

    def test_a_utf8_subject_is_shown_as_written(self):
        # HEADERS.DAT marks the message UTF-8: its subject is not CP437.
        m = "msg 1\n  subject Gr\xc3\xbc\xc3\x9fe\n  utf8 yes\n  | Hallo\n"
        r, _ = self.run_job(description("", [m, m]), ["--dedup", "--json"])
        dup = [json.loads(line) for line in r.stdout.splitlines()][0]
        self.assertEqual(dup["message"]["subject"], "Gr\u00fc\u00dfe")

    def test_nothing_to_remove_leaves_the_archive_alone(self):
        kept = [m for m, rep in MESSAGES if not rep]
        for desc in (description("", kept), HEAD + "empty-blocks 3\n", HEAD):
            r, path = self.run_job(desc, ["--dedup"])
            self.assertEqual((r.returncode, r.stdout), (0, b""), r.stderr)
            self.assertEqual(r.stderr, b"pktsift: 0 repeats removed\n")
            with open(path, "rb") as got, open(self.build(desc), "rb") as want:
                self.assertEqual(got.read(), want.read())

    def test_a_packet_that_cannot_be_read_is_left_as_it_was(self):
        desc = HEAD + "truncate CONTROL.DAT 20\n" + MESSAGES[0][0]
        r, path = self.run_job(desc, ["--dedup"])
        self.assertEqual((r.returncode, r.stdout), (3, b""))
        self.assertEqual(r.stderr, b"pktsift: DEMO.QWK: CONTROL.DAT: too few lines; it was left "
                         b"as it was\n")
        self.assertSamePacket(path, self.build(desc))

    def test_a_section_and_an_index_record_between_headers_move_with_their_message(self):
        # Block 11 is the text block of message 3 (blocks 10-11), which the
        # removal of message 2 (blocks 8-9) moves two blocks down.
        extra = ('append HEADERS.DAT "[500]\\r\\nX-Note: between\\r\\n\\r\\n"\n'
                 "append 003.NDX 00 00 30 84 03\n")
        r, path = self.run_job(description("", [m for m, _ in MESSAGES]) + extra, ["--dedup"])
        self.assertEqual(r.returncode, 0, r.stderr)
        got = members(path)
        self.assertTrue(got["HEADERS.DAT"].endswith(b"[400]\r\nX-Note: between\r\n\r\n"))
        self.assertEqual(got["003.NDX"][-5:], bytes([0, 0, 0x10, 0x84, 3]))


def numbered(subject, length):
    return "=%5d %s" % (length, subject)


class Numbering(Base):
    def body_lengths(self, desc):
        pk = qwkbuild.parse(desc)
        pk.qwke = False  # the QWKE lines are not counted
        return [len(qwkbuild.body_of(pk, m).rstrip(b" \0")) for m in pk.msgs]

    def expected(self, quirk, msgs):
        """The description with each subject numbered that has room, or a
        long form to carry it."""
        lengths = self.body_lengths(description(quirk, msgs))
        out = []
        for m, n in zip(msgs, lengths):
            lines = m.split("\n")
            for i, ln in enumerate(lines):
                if ln.startswith("  subject "):
                    s = ln[len("  subject "):]
                    long_form = ("qwke yes" in quirk and len(s) > 25) or "hdr " in m or \
                        "headers-dat yes" in quirk or "utf8 yes" in m
                    if len(numbered(s, n)) <= 25 or long_form:
                        lines[i] = "  subject " + numbered(s, n)
            out.append("\n".join(lines))
        return out

    def test_number_then_unnumber(self):
        msgs = [m for m, _ in MESSAGES]
        for name, quirk in QUIRKS:
            with self.subTest(quirk=name):
                desc = description(quirk, msgs)
                r, path = self.run_job(desc, ["--number"])
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertEqual(r.stdout, b"")
                self.assertSamePacket(path, self.build(description(quirk,
                                                                   self.expected(quirk, msgs))))
                if "headers-dat" not in quirk:
                    self.assertIn(b" left unnumbered (no room for the length in front)",
                                  r.stderr)
                again = common.run(BIN, ["--unnumber", os.path.basename(path)],
                                   os.path.dirname(path), self.tmp)
                self.assertEqual(again.returncode, 0, again.stderr)
                self.assertSamePacket(path, self.build(desc))

    def test_qwke_subject_line_that_needs_another_block(self):
        # The text fills its block: the longer Subject: line takes a new
        # one, and what follows the message moves with its index record.
        fill = "x" * (128 - len("Subject: A subject much longer than the field\xe3") - 1)
        msgs = ["msg 1\n  subject A subject much longer than the field\n  | " + fill + "\n",
                "msg 2\n  subject Next\n  | next\n"]
        desc = description("qwke yes", msgs)
        r, path = self.run_job(desc, ["--number"])
        self.assertEqual(r.returncode, 0, r.stderr)
        got = members(path)
        self.assertEqual(len(got["MESSAGES.DAT"]), 128 * 6)
        self.assertEqual(got["MESSAGES.DAT"][128 + 116:128 + 122], b"3     ")
        self.assertSamePacket(path, self.build(description("qwke yes",
                                                           self.expected("qwke yes", msgs))))
        # And back: the text needs one block again.
        again = common.run(BIN, ["--unnumber", os.path.basename(path)], os.path.dirname(path),
                           self.tmp)
        self.assertEqual(again.returncode, 0, again.stderr)
        self.assertSamePacket(path, self.build(desc))

    def test_dry_run_names_each_subject(self):
        r, path = self.run_job(description("", [m for m, _ in MESSAGES[:2]]),
                               ["--number", "--dry-run"])
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(r.stdout.decode().splitlines(), [
            'subject of message (position 0, conference 1, number 100): "Chess tonight" -> '
            '"=   61 Chess tonight"',
            'subject of message (position 1, conference 2, number 101): "Serial port" -> '
            '"=  300 Serial port"',
            "member MESSAGES.DAT would be replaced",
        ])
        self.assertEqual(r.stderr, b"pktsift: 2 subjects would be numbered\n")


class Bulletins(Base):
    def test_named_files_and_blt_go_the_packet_stays(self):
        bulletins = ("member WELCOME\n  | Hello\nmember NEWS\n  | News\n"
                     "member BLT-0.1\n  | one\nmember blt-3.12\n  | two\n"
                     "member NEWFILES.DAT\n  | new files\n")
        keep = "member README.TXT\n  | not a bulletin\nmember GOODBYE.TXT\n  | bye\n"
        msgs = [m for m, _ in MESSAGES[:4]]
        # A goodbye name that is the message file is never taken for one.
        head = "control\n  user JOHN DOE\n  goodbye MESSAGES.DAT\n"
        r, path = self.run_job(description(head, msgs, bulletins + keep), ["--remove-bulletins"])
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(r.stderr, b"pktsift: 5 bulletins removed\n")
        self.assertSamePacket(path, self.build(description(head, msgs, keep)))

    def test_a_name_that_reads_as_an_option_is_kept(self):
        head = "control\n  user JOHN DOE\n  welcome -d\n"
        desc = description(head, [MESSAGES[0][0]], "member -d\n  | hello\n")
        r, path = self.run_job(desc, ["--remove-bulletins"])
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(r.stderr, b'pktsift: bulletin name "-d" is not safe to remove; kept in '
                         b'the archive\npktsift: 0 bulletins removed\n')
        self.assertSamePacket(path, self.build(desc))

    def test_dry_run_lists_them(self):
        r, path = self.run_job(description("", [MESSAGES[0][0]], "member BLT-0.1\n  | one\n"),
                               ["--remove-bulletins", "--dry-run"])
        self.assertEqual((r.returncode, r.stdout), (0, b"member BLT-0.1 would be removed\n"))
        self.assertEqual(r.stderr, b"pktsift: 1 bulletin would be removed\n")
        self.assertIn("BLT-0.1", members(path))


def set_binary(path):
    global BIN
    BIN = path


if __name__ == "__main__":
    common.unittest_main(set_binary)
