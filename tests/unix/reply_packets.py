#!/usr/bin/env python3
"""Reply packets (NAME.NEW, BBSID.REP) through --check and --list, end to end.

    reply_packets.py --bin BUILD/pktsift [unittest options]

Each Blue Wave reply packet is built here with tools/replybuild.py, beside a
download packet built with tools/pktbuild.py (QWK ones with tools/qwkbuild.py); every fault the check knows is planted
in a clean reply packet, and the check and the listing must leave the reply
packet exactly as it was, bytes and date.
"""

import json
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import unix_face  # noqa: E402
from unix_face import Base, read  # noqa: E402
import common  # noqa: E402
import qwkbuild  # noqa: E402
from replybuild import (Reply, header, reply_packet, vernum, UPL_HAS_FILE, UPL_NETMAIL,  # noqa: E402
                        UPL_PRIVATE, UPL_HEADER_SIZE, PDQ_HEADER_SIZE)

DOWNLOAD = """packet STARPORT
archive STARPORT.SU0
header
  loginname JOHN DOE
area 1
  echotag NETMAIL
  title Netmail
  area_flags 0x0031
area 2
  echotag LOCAL
  title Local chat
  area_flags 0x0021
area 3
  echotag NEWS
  title Announcements
  area_flags 0x0001
area 4
  echotag PRIVATE
  title Private only
  area_flags 0x00a1
msg 2
  from TOM BAKER
  to ALL
  subject Chess tonight?
  | Anyone up for chess?
"""


def clean_replies():
    return [Reply(to="TOM BAKER", subj="Re: Chess tonight?", text=b"Count me in.\r"),
            Reply(echotag="NETMAIL", to="ANNA SYSOP", subj="My file request",
                  msg_attr=UPL_NETMAIL | UPL_PRIVATE, destzone=1, destnet=2, destnode=3,
                  text=b"Please resend the files.\r")]


# (what is planted: the keyword arguments of reply_packet over the clean
# packet, the line the check must print, exit status).
def planted():
    r = clean_replies
    return [
        ("no .UPL", dict(members={"STARPORT.UPL": None, "STARPORT.001": None, "STARPORT.002": None}),
         "archive: error: no .UPL file: not a Blue Wave reply packet", 7),
        ("a text file missing", dict(members={"STARPORT.002": None}),
         "STARPORT.UPL record 2: error: the text file STARPORT.002 is not in the archive", 7),
        ("an empty text file", dict(members={"STARPORT.001": b""}),
         "STARPORT.UPL record 1: error: the text file STARPORT.001 is empty", 7),
        ("no filename", dict(replies=[Reply(filename="")]),
         "STARPORT.UPL record 1: error: filename is empty: the reply has no text", 7),
        ("a filename with a path", dict(replies=[Reply(filename="../X.TXT")]),
         "STARPORT.UPL record 1: error: filename \"../X.TXT\" is not a plain file name", 7),
        ("no echotag", dict(replies=[Reply(echotag="")]),
         "STARPORT.UPL record 1: error: echotag is empty: the reply has no area", 7),
        ("no sender", dict(replies=[Reply(**{"from": ""})]),
         "STARPORT.UPL record 1: error: from is empty", 7),
        ("a subject without its end", dict(replies=[Reply(subj="S" * 72)]),
         "STARPORT.UPL record 1: error: subj has no end byte", 7),
        ("a netmail without an address",
         dict(replies=[Reply(echotag="NETMAIL", msg_attr=UPL_NETMAIL)]),
         "STARPORT.UPL record 1: error: a netmail reply without an address (0:0/0)", 7),
        ("an e-mail without an address",
         dict(replies=[Reply(echotag="NETMAIL", msg_attr=UPL_NETMAIL, network_type=1)]),
         "STARPORT.UPL record 1: error: an e-mail reply without an address (net_dest is empty)", 7),
        ("an unknown network type", dict(replies=[Reply(network_type=7)]),
         "STARPORT.UPL record 1: warning: network_type 7 is neither FidoNet (0) nor Internet (1)", 0),
        ("an attachment without a name", dict(replies=[Reply(msg_attr=UPL_HAS_FILE)]),
         "STARPORT.UPL record 1: error: the reply says a file is attached, but f_attach is empty", 7),
        ("no date", dict(replies=[Reply(unix_date=0)]),
         "STARPORT.UPL record 1: error: unix_date 0 is no date", 7),
        ("a negative date", dict(replies=[Reply(unix_date=-5)]),
         "STARPORT.UPL record 1: error: unix_date -5 is no date", 7),
        ("a date before 1980", dict(replies=[Reply(unix_date=1000)]),
         "STARPORT.UPL record 1: error: unix_date 1000 lies before 1980, which a board's dates cannot hold", 7),
        ("a reply saved twice", dict(replies=r() + [Reply(to="X", text=b"Count me in.\r")]),
         "STARPORT.UPL record 3: warning: repeats reply 1 (same area, same text)", 0),
        # The same text in another area is no repeat; the echotag's case does not count.
        ("a repeat in other case", dict(replies=r() + [Reply(echotag="local", text=b"Count me in.\r")]),
         "STARPORT.UPL record 3: warning: repeats reply 1 (same area, same text)", 0),
        ("a short header", dict(upl=header()[:100]),
         "STARPORT.UPL: error: shorter than its header (100 bytes of 256)", 7),
        ("upl_header_len too small", dict(head=header(upl_header_len=200)),
         "STARPORT.UPL: error: upl_header_len 200 is below the header's size 256; the replies cannot be found", 7),
        ("upl_rec_len too small", dict(head=header(upl_rec_len=0)),
         "STARPORT.UPL: error: upl_rec_len 0 is below the reply record's size 320; the replies cannot be read", 7),
        ("a partial record", dict(members={"STARPORT.UPL": header() + b"\0" * 330}),
         "STARPORT.UPL: error: the reply records end in a partial record (10 of 320 bytes)", 7),
        ("a reader name without its end", dict(head=header(reader_name="R" * 80)),
         "STARPORT.UPL: error: reader_name \"" + "R" * 80 + "\" has no end byte", 7),
        ("no reader name", dict(head=header(reader_name="")),
         "STARPORT.UPL: warning: reader_name is empty", 0),
        ("a version stored as it reads", dict(head=header(vernum=b"1.0")),
         "STARPORT.UPL: warning: vernum \"1.0\" reads as \";8:\", no version (each byte is the character less 10)", 0),
        ("another login name", dict(head=header(loginname="MARY SMITH")),
         "STARPORT.UPL: warning: loginname \"MARY SMITH\" is not the download packet's \"JOHN DOE\"; a door may refuse the replies", 0),
        ("a member named nowhere", dict(members={"NOTES.TXT": b"x"}),
         "archive: warning: member NOTES.TXT is named nowhere in the reply packet", 0),
        ("names that differ in case", dict(members={"starport.001": b"x"}),
         "archive: error: members STARPORT.001 and starport.001 differ only in case", 7),
        ("two reply packets", dict(members={"OTHER.UPL": header()}),
         "archive: error: holds more than one reply packet (OTHER.UPL, STARPORT.UPL); OTHER.UPL is checked", 7),
        # With the download packet at hand.
        ("an area the board does not have", dict(replies=[Reply(echotag="NOSUCH")]),
         "STARPORT.UPL record 1: error: echotag \"NOSUCH\" is no area of the download packet STARPORT.SU0", 7),
        ("an area the user may not post in", dict(replies=[Reply(echotag="NEWS")]),
         "STARPORT.UPL record 1: error: the download packet says the user may not post in NEWS", 7),
        ("a netmail in an echo area",
         dict(replies=[Reply(msg_attr=UPL_NETMAIL, destzone=1, destnet=2, destnode=3)]),
         "STARPORT.UPL record 1: error: a netmail reply in LOCAL, which is no netmail area", 7),
        ("a public reply in a private area", dict(replies=[Reply(echotag="PRIVATE")]),
         "STARPORT.UPL record 1: error: a public reply in PRIVATE, which takes private messages only", 7),
        # File requests and the offline configuration.
        ("a partial request", dict(members={"STARPORT.REQ": b"FILE.ZIP\0\0\0\0\0AB"}),
         "STARPORT.REQ: error: ends in a partial record (2 of 13 bytes)", 7),
        ("a request with a wildcard", dict(members={"STARPORT.REQ": b"*.ZIP".ljust(13, b"\0")}),
         "STARPORT.REQ record 1: warning: filename \"*.ZIP\" holds a wildcard, which Blue Wave doors refuse", 0),
        ("a request without its end", dict(members={"STARPORT.REQ": b"A" * 13}),
         "STARPORT.REQ record 1: error: filename \"AAAAAAAAAAAAA\" has no end byte", 7),
        ("an empty request", dict(members={"STARPORT.REQ": b"\0" * 13}),
         "STARPORT.REQ record 1: error: filename is empty", 7),
        ("eleven requests", dict(members={"STARPORT.REQ": b"F.ZIP".ljust(13, b"\0") * 11}),
         "STARPORT.REQ: warning: requests 11 files; Blue Wave doors take the first 10", 0),
        ("a short .PDQ", dict(members={"STARPORT.PDQ": b"\0" * 100}),
         "STARPORT.PDQ: error: shorter than its header (100 bytes of 678)", 7),
        ("a partial .PDQ record", dict(members={"STARPORT.PDQ": b"\0" * PDQ_HEADER_SIZE + b"LOCAL\0"}),
         "STARPORT.PDQ: error: ends in a partial record (6 of 21 bytes)", 7),
        ("a .PDQ area the board lacks",
         dict(members={"STARPORT.PDQ": b"\0" * PDQ_HEADER_SIZE + b"GONE".ljust(21, b"\0")}),
         "STARPORT.PDQ record 1: warning: echotag \"GONE\" is no area of the download packet STARPORT.SU0", 0),
        ("a .PDQ beside a .OLC",
         dict(members={"STARPORT.PDQ": b"\0" * PDQ_HEADER_SIZE, "STARPORT.OLC": b"[Global]\r\n"}),
         "STARPORT.PDQ: warning: comes with STARPORT.OLC; doors read that one and not this", 0),
        ("a .OLC section left open", dict(members={"STARPORT.OLC": b"[Global]\r\n[LOCAL\r\nScan All\r\n"}),
         "STARPORT.OLC: error: line 2 opens a section without closing it: \"[LOCAL\"", 7),
        ("a .OLC with a NUL", dict(members={"STARPORT.OLC": b"[Global]\r\nA\0B\r\n"}),
         "STARPORT.OLC: error: line 2 holds a NUL byte; it is no text", 7),
        ("a .OLC with LF lines", dict(members={"STARPORT.OLC": b"[Global]\nScan All\n"}),
         "STARPORT.OLC: warning: has lines ended with LF alone (the format ends them with CR LF)", 0),
    ]


class Replies(Base):
    def make(self, name, with_download=True, **kw):
        """A run folder with STARPORT.NEW (and STARPORT.SU0 beside it)."""
        r = self.run_in(name, DOWNLOAD if with_download else None)
        kw.setdefault("replies", clean_replies())
        new = os.path.join(r.dir, "STARPORT.NEW")
        with open(new, "wb") as f:
            f.write(reply_packet("STARPORT", **kw))
        common.set_fixed_time(new)
        r.new = new
        return r

    def test_a_clean_reply_packet_reports_nothing(self):
        r = self.make("clean")
        before, mtime = read(r.new), os.stat(r.new).st_mtime_ns
        p = r(["--check", "STARPORT.NEW"])
        self.assertEqual((p.returncode, p.stdout), (0, b""), p.stderr)
        self.assertEqual(p.stderr, b"pktsift: STARPORT.NEW: 2 replies, 0 errors, 0 warnings "
                                   b"(against STARPORT.SU0)\n")
        self.assertEqual((read(r.new), os.stat(r.new).st_mtime_ns), (before, mtime))
        self.assertEqual(sorted(os.listdir(r.dir)), ["STARPORT.NEW", "STARPORT.SU0"])
        self.assertEqual(os.listdir(r.tmp), [], "a private directory stayed behind")
        # Quiet about a sound packet, and the same with the download named.
        p = r(["--check", "-q", "--against=STARPORT.SU0", "STARPORT.NEW"])
        self.assertEqual((p.returncode, p.stdout, p.stderr), (0, b"", b""))

    def test_without_the_download_packet_the_structure_alone(self):
        r = self.make("alone", with_download=False, replies=[Reply(echotag="NOSUCH")])
        p = r(["--check", "STARPORT.NEW"])
        self.assertEqual((p.returncode, p.stdout), (0, b""), p.stderr)
        self.assertEqual(p.stderr, b"pktsift: STARPORT.NEW: 1 reply, 0 errors, 0 warnings (no download "
                                   b"packet STARPORT.* beside it; the areas were not checked)\n")

    def test_every_planted_problem_is_found(self):
        for i, (what, kw, line, status) in enumerate(planted()):
            with self.subTest(what):
                r = self.make("p%d" % i, **kw)
                before, mtime = read(r.new), os.stat(r.new).st_mtime_ns
                p = r(["--check", "STARPORT.NEW"])
                out = p.stdout.decode("latin-1")
                self.assertIn("STARPORT.NEW: " + line, out.splitlines(), out + p.stderr.decode())
                self.assertEqual(p.returncode, status, out)
                self.assertEqual((read(r.new), os.stat(r.new).st_mtime_ns), (before, mtime))
                self.assertEqual(os.listdir(r.tmp), [], "a private directory stayed behind")
                p = r(["--check", "--json", "STARPORT.NEW"])
                objs = [json.loads(l) for l in p.stdout.decode().splitlines()]
                for o in objs:
                    self.assertEqual(list(o)[:2], ["type", "archive"])
                problems = [o for o in objs if o["type"] == "problem"]
                self.assertEqual(len(problems), len(out.splitlines()))
                self.assertEqual(objs[-1]["type"], "summary")
                self.assertEqual(objs[-1]["errors"], sum(o["severity"] == "error" for o in problems))
                self.assertEqual(p.returncode, status)

    def test_replies_for_another_board_say_so_plainly(self):
        r = self.make("board")
        other = DOWNLOAD.replace("packet STARPORT\narchive STARPORT.SU0", "packet ENIGMA\narchive ENIGMA.MO1")
        common.build(other, r.dir)
        for args in (["--against=ENIGMA.MO1"], ["--against", "ENIGMA.MO1", "--json"]):
            p = r(["--check"] + args + ["STARPORT.NEW"])
            self.assertEqual(p.returncode, 7)
            self.assertIn(b"these replies are for STARPORT, the download packet is ENIGMA", p.stdout)
        # Only that: the areas of another board are not held against the replies.
        p = r(["--check", "--against=ENIGMA.MO1", "STARPORT.NEW"])
        self.assertEqual(p.stdout, b"STARPORT.NEW: archive: error: these replies are for STARPORT, "
                                   b"the download packet is ENIGMA\n")

    def test_the_newest_download_packet_beside_it_is_taken(self):
        r = self.make("newest")
        # An older packet of the same board lacks the area the reply is in.
        older = DOWNLOAD.replace("archive STARPORT.SU0", "archive STARPORT.SA9").replace("echotag LOCAL", "echotag OLD")
        common.build(older, r.dir)
        os.utime(os.path.join(r.dir, "STARPORT.SA9"), (900000000, 900000000))
        p = r(["--check", "STARPORT.NEW"])
        self.assertEqual(p.returncode, 0, p.stdout)
        self.assertIn(b"(against STARPORT.SU0)", p.stderr)
        p = r(["--check", "--against=STARPORT.SA9", "STARPORT.NEW"])
        self.assertEqual(p.returncode, 7)
        self.assertIn(b"record 1: error: echotag \"LOCAL\" is no area", p.stdout)

    def test_against_refusals(self):
        r = self.make("refuse")
        with open(os.path.join(r.dir, "NOTES.TXT"), "wb") as f:
            f.write(b"not an archive")
        cases = [
            (["--check", "--against=NOSUCH.SU0", "STARPORT.NEW"], 3,
             b"pktsift: --against NOSUCH.SU0: No such file or directory\n"),
            (["--check", "--against=NOTES.TXT", "STARPORT.NEW"], 3,
             b"pktsift: --against NOTES.TXT: not a zip or ARJ archive\n"),
            # A reply packet is no download packet.
            (["--list", "--against=STARPORT.NEW", "STARPORT.NEW"], 3,
             b"pktsift: --against STARPORT.NEW: no .INF file: not a Blue Wave packet\n"),
            # A download packet has nothing to be checked against.
            (["--check", "--against=STARPORT.NEW", "STARPORT.SU0"], 2,
             b"pktsift: STARPORT.SU0 holds no reply packet; --against goes with reply packets\n"),
            # The jobs that change a packet have no reply packet to change.
            (["STARPORT.NEW"], 3,
             b"pktsift: STARPORT.NEW holds a reply packet; --check and --list read one, no other job does\n"),
            (["--dedup", "--against=STARPORT.SU0", "STARPORT.NEW"], 2,
             b"pktsift: --dedup cannot be used with --against\n"),
        ]
        for args, status, err in cases:
            with self.subTest(args=args):
                before = read(r.new)
                p = r(args)
                self.assertEqual((p.returncode, p.stdout), (status, b""), p.stderr)
                self.assertTrue(p.stderr.startswith(err), p.stderr)
                self.assertEqual(read(r.new), before)
                self.assertEqual(os.listdir(r.tmp), [], "a private directory stayed behind")

    def test_the_listing_shows_what_goes_up(self):
        replies = clean_replies() + [
            Reply(echotag="NOSUCH", subj="\x1b[2J", text=b"M\x81ller\r\x01PID: X 1\rbye\r")]
        r = self.make("list", replies=replies,
                      members={"STARPORT.REQ": b"FILES.ZIP".ljust(13, b"\0")})
        before, mtime = read(r.new), os.stat(r.new).st_mtime_ns
        p = r(["--list", "--charset=utf-8", "STARPORT.NEW"])
        self.assertEqual((p.returncode, p.stderr), (0, b""))
        self.assertEqual(p.stdout.decode(), """\
Replies for STARPORT by Test Reader 1.0, from JOHN DOE (download packet STARPORT.SU0)

Reply 1 in LOCAL (Local chat)
From: JOHN DOE
To:   TOM BAKER
Subj: Re: Chess tonight?
Date: 2026-12-23 04:26:40
File: STARPORT.001

Count me in.

Reply 2 in NETMAIL (Netmail)
From: JOHN DOE
To:   ANNA SYSOP
Subj: My file request
Date: 2026-12-23 04:26:40
Addr: 1:2/3
Flag: private, netmail
File: STARPORT.002

Please resend the files.

Reply 3 in NOSUCH
From: JOHN DOE
To:   ALL
Subj: ^[[2J
Date: 2026-12-23 04:26:40
File: STARPORT.003

Müller
bye

File request: FILES.ZIP
""")
        # -H names the archive on every line.
        p = r(["--list", "-H", "STARPORT.NEW"])
        self.assertTrue(all(l.startswith(b"STARPORT.NEW: ") for l in p.stdout.splitlines()))
        p = r(["--list", "--json", "STARPORT.NEW"])
        self.assertEqual(p.returncode, 0, p.stderr)
        objs = [json.loads(l) for l in p.stdout.decode().splitlines()]
        for o in objs:
            self.assertEqual(list(o)[:2], ["type", "archive"])
            self.assertEqual(o["archive"], "STARPORT.NEW")
        self.assertEqual([o["type"] for o in objs], ["replies", "reply", "reply", "reply", "request", "summary"])
        self.assertEqual((objs[0]["packet_id"], objs[0]["reader_name"], objs[0]["reader_version"],
                          objs[0]["loginname"], objs[0]["download"]),
                         ("STARPORT", "Test Reader", "1.0", "JOHN DOE", "STARPORT.SU0"))
        net = objs[2]
        self.assertEqual((net["record"], net["area"], net["title"], net["to"], net["address"], net["flags"]),
                         (2, "NETMAIL", "Netmail", "ANNA SYSOP", "1:2/3", ["private", "netmail"]))
        self.assertEqual((net["date"], net["date_iso"], net["file"]), (1798000000, "2026-12-23T04:26:40", "STARPORT.002"))
        third = objs[3]
        self.assertNotIn("title", third)
        self.assertEqual((third["subject"], third["text"], third["kludges"]), ("\x1b[2J", "Müller\nbye\n", ["PID: X 1"]))
        self.assertEqual(objs[4]["file"], "FILES.ZIP")
        self.assertEqual((objs[5]["replies"], objs[5]["requests"]), (3, 1))
        self.assertEqual((read(r.new), os.stat(r.new).st_mtime_ns), (before, mtime))
        self.assertEqual(os.listdir(r.tmp), [])

    def test_several_reply_packets_in_one_run(self):
        r = self.make("several")
        other = os.path.join(r.dir, "ENIGMA.NEW")
        with open(other, "wb") as f:
            f.write(reply_packet("ENIGMA", [Reply(unix_date=0)]))
        p = r(["--check", "STARPORT.NEW", "ENIGMA.NEW"])
        self.assertEqual(p.returncode, 7)
        self.assertEqual(p.stdout, b"ENIGMA.NEW: ENIGMA.UPL record 1: error: unix_date 0 is no date\n")
        self.assertIn(b"pktsift: STARPORT.NEW: 2 replies, 0 errors", p.stderr)
        self.assertIn(b"pktsift: ENIGMA.NEW: 1 reply, 1 error", p.stderr)


QWK_DOWNLOAD = """packet STARPORT
control
  user JOHN DOE
conference 0
  name Main
conference 2
  name Local chat
msg 2
  to ALL
  from TOM BAKER
  subject Chess
  | Anyone?
"""

QWK_REPLY_HEAD = """packet STARPORT
rep yes
"""

QWK_REPLIES = """msg 2
  to TOM BAKER
  from JOHN DOE
  subject Re: Chess
  | Count me in.
msg 0
  to ALL
  from JOHN DOE
  subject Hello
  | Hi all.
"""

LONG_TO = "A NAME LONGER THAN THE FIELD"

# (what is planted: the description's top lines, its messages and edits,
# the line the check must print, exit status)
QWK_PLANTED = [
    ("a conference the board lacks", "msg 5\n  | Hi.\n",
     "STARPORT.MSG record 1: error: conference 5 is not listed in the download packet's CONTROL.DAT", 7),
    ("no conference in the number field", QWK_REPLIES + 'poke STARPORT.MSG 129 "AB     "\n',
     "STARPORT.MSG record 1: error: the number field \"AB\" holds no conference number", 7),
    ("another BBS ID in the first block", QWK_REPLIES + 'poke STARPORT.MSG 0 "ENIGMA  "\n',
     "STARPORT.MSG: error: the first block names the board \"ENIGMA\", the file is named for \"STARPORT\"", 7),
    ("a partial block", QWK_REPLIES + "append STARPORT.MSG 41 42\n",
     "STARPORT.MSG: error: block 6: ends in a partial block", 7),
    ("a block count past the end", QWK_REPLIES.replace("subject Re: Chess", "subject Re: Chess\n  blocks 9"),
     "STARPORT.MSG: error: block 2: block count 9 runs past the end of the file", 7),
    ("a header without a block count", QWK_REPLIES + 'poke STARPORT.MSG 500 "x"\npoke STARPORT.MSG 244 "  ab  "\n',
     "STARPORT.MSG: error: block 2: no message header (block count   ab)", 7),
    ("a bad date", QWK_REPLIES.replace("subject Hello", "subject Hello\n  date 13-40-26"),
     "STARPORT.MSG record 2: error: the date \"13-40-26\" is no mm-dd-yy", 7),
    ("a bad time", QWK_REPLIES + 'poke STARPORT.MSG 400 "25:00"\n',
     "STARPORT.MSG record 2: error: the time \"25:00\" is no hh:mm", 7),
    ("CR LF line ends", "eol crlf\n" + QWK_REPLIES,
     "STARPORT.MSG record 1: warning: the text holds CR or LF line ends; QWK lines end with byte 0xE3", 0),
    ("a QWKE To: line of another", "msg 2\n  to TOM BAKER\n  | To: SOMEBODY ELSE\n  | Hi.\n",
     "STARPORT.MSG record 1: error: the To: line \"SOMEBODY ELSE\" does not go with the header's \"TOM BAKER\"", 7),
    ("no text", "msg 2\n  to TOM\n",
     "STARPORT.MSG record 1: error: the reply has no text", 7),
    ("a reply saved twice", QWK_REPLIES + "msg 2\n  to X\n  | Count me in.\n",
     "STARPORT.MSG record 3: warning: repeats reply 1 (same conference, same text)", 0),
    ("a TODOOR.EXT area without a number", QWK_REPLIES + 'member TODOOR.EXT "AREA X a\\r\\n"\n',
     "TODOOR.EXT record 1: error: line 1 \"AREA X a\": AREA names no conference number", 7),
    ("a TODOOR.EXT line that is no command", QWK_REPLIES + 'member TODOOR.EXT "12 34\\r\\n"\n',
     "TODOOR.EXT record 1: error: line 1 \"12 34\" is no command", 7),
    ("a TODOOR.EXT conference the board lacks", QWK_REPLIES + 'member TODOOR.EXT "AREA 9 a\\r\\n"\n',
     "TODOOR.EXT record 1: warning: line 1: conference 9 is not listed in the download packet's CONTROL.DAT", 0),
    ("TODOOR.EXT lines ended with LF", QWK_REPLIES + 'member TODOOR.EXT "AREA 2 a\\n"\n',
     "TODOOR.EXT: warning: has lines ended with LF alone (the format ends them with CR LF)", 0),
    ("no BBSID.MSG", QWK_REPLIES + "omit STARPORT.MSG\nmember NOTES.TXT \"x\"\n",
     "archive: error: no BBSID.MSG file: not a QWK reply packet", 7),
]


class QwkReplies(Base):
    def make(self, name, replies=QWK_REPLIES, with_download=True):
        r = self.run_in(name, None)
        if with_download:
            common.set_fixed_time(qwkbuild.build(QWK_DOWNLOAD, r.dir))
        r.new = qwkbuild.build(QWK_REPLY_HEAD + replies, r.dir)
        common.set_fixed_time(r.new)
        return r

    def test_a_clean_reply_packet_reports_nothing(self):
        long_one = ("msg 2\n  to %s\n  from JOHN DOE\n  | To: %s\n  | Fine.\n" % (LONG_TO, LONG_TO))
        r = self.make("clean", QWK_REPLIES + long_one)
        before, mtime = read(r.new), os.stat(r.new).st_mtime_ns
        p = r(["--check", "STARPORT.REP"])
        self.assertEqual((p.returncode, p.stdout), (0, b""), p.stderr)
        self.assertEqual(p.stderr, b"pktsift: STARPORT.REP: 3 replies, 0 errors, 0 warnings "
                                   b"(against STARPORT.QWK)\n")
        self.assertEqual((read(r.new), os.stat(r.new).st_mtime_ns), (before, mtime))
        self.assertEqual(sorted(os.listdir(r.dir)), ["STARPORT.QWK", "STARPORT.REP"])
        self.assertEqual(os.listdir(r.tmp), [], "a private directory stayed behind")

    def test_every_planted_problem_is_found(self):
        for i, (what, replies, line, status) in enumerate(QWK_PLANTED):
            with self.subTest(what):
                r = self.make("q%d" % i, replies)
                before = read(r.new)
                p = r(["--check", "STARPORT.REP"])
                out = p.stdout.decode("latin-1")
                self.assertIn("STARPORT.REP: " + line, out.splitlines(), out + p.stderr.decode())
                self.assertEqual(p.returncode, status, out)
                self.assertEqual(read(r.new), before)
                p = r(["--check", "--json", "STARPORT.REP"])
                objs = [json.loads(l) for l in p.stdout.decode().splitlines()]
                self.assertEqual([list(o)[:2] for o in objs], [["type", "archive"]] * len(objs))
                self.assertEqual(objs[-1]["type"], "summary")
                self.assertEqual(len(objs) - 1, len(out.splitlines()))
                self.assertEqual(os.listdir(r.tmp), [], "a private directory stayed behind")

    def test_replies_for_another_board_say_so_plainly(self):
        r = self.make("board")
        qwkbuild.build(QWK_DOWNLOAD.replace("packet STARPORT", "packet ENIGMA"), r.dir)
        p = r(["--check", "--against=ENIGMA.QWK", "STARPORT.REP"])
        self.assertEqual((p.returncode, p.stdout),
                         (7, b"STARPORT.REP: archive: error: these replies are for STARPORT, "
                             b"the download packet is ENIGMA\n"))
        # A Blue Wave packet is no QWK download packet.
        common.build(DOWNLOAD, r.dir)
        p = r(["--check", "--against=STARPORT.SU0", "STARPORT.REP"])
        self.assertEqual((p.returncode, p.stdout), (3, b""))
        self.assertEqual(p.stderr, b"pktsift: --against STARPORT.SU0: no CONTROL.DAT file: not a QWK packet\n")

    def test_a_download_packet_of_the_other_kind_beside_is_passed_over(self):
        r = self.make("other", with_download=False)
        common.build(DOWNLOAD, r.dir)  # STARPORT.SU0, a Blue Wave packet
        p = r(["--check", "STARPORT.REP"])
        self.assertEqual((p.returncode, p.stdout), (0, b""), p.stderr)
        self.assertEqual(p.stderr, b"pktsift: STARPORT.REP: STARPORT.SU0 beside it is no download "
                                   b"packet of its kind (no CONTROL.DAT file: not a QWK packet)\n"
                                   b"pktsift: STARPORT.REP: 2 replies, 0 errors, 0 warnings (no download "
                                   b"packet STARPORT.* beside it; the areas were not checked)\n")
        self.assertEqual(os.listdir(r.tmp), [], "a private directory stayed behind")

    def test_the_listing_shows_what_goes_up(self):
        long_one = ("msg 2\n  to %s\n  from JOHN DOE\n  status *\n  | To: %s\n  | Fine.\n"
                    % (LONG_TO, LONG_TO))
        r = self.make("list", QWK_REPLIES + long_one)
        p = r(["--list", "STARPORT.REP"])
        self.assertEqual((p.returncode, p.stderr), (0, b""))
        self.assertEqual(p.stdout.decode(), """\
Replies for STARPORT (download packet STARPORT.QWK)

Reply 1 in conference 2 (Local chat)
From: JOHN DOE
To:   TOM BAKER
Subj: Re: Chess
Date: 12-22-26 05:28

Count me in.

Reply 2 in conference 0 (Main)
From: JOHN DOE
To:   ALL
Subj: Hello
Date: 12-22-26 05:28

Hi all.

Reply 3 in conference 2 (Local chat)
From: JOHN DOE
To:   %s
Subj: Hello
Date: 12-22-26 05:28
Flag: private

Fine.

""" % LONG_TO)
        p = r(["--list", "--json", "STARPORT.REP"])
        objs = [json.loads(l) for l in p.stdout.decode().splitlines()]
        self.assertEqual([o["type"] for o in objs], ["replies", "reply", "reply", "reply", "summary"])
        self.assertEqual((objs[3]["area"], objs[3]["title"], objs[3]["to"], objs[3]["flags"], objs[3]["text"]),
                         ("2", "Local chat", LONG_TO, ["private"], "Fine.\n"))


def main():
    common.unittest_main(unix_face._set_bin)


if __name__ == "__main__":
    main()
