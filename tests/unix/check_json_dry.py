#!/usr/bin/env python3
"""The packet check, the JSON Lines output and the dry run, end to end.

    check_json_dry.py --bin BUILD/pktsift [unittest options]

Every problem the check knows is planted in a packet built here; a clean
packet reports nothing. JSON lines are parsed with the json module and
compared with the packet that was built. A dry run leaves the archive, the
targets and the tag-line file as they were, bytes and dates.
"""

import json
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import unix_face  # noqa: E402
from unix_face import Base, read  # noqa: E402
import common  # noqa: E402

CLEAN = """packet PKT
archive PKT.TU0
header
  loginname JOHN DOE
  aliasname JD
  readerfiles 0 BULLETIN.TXT
area 1
  echotag NETMAIL
  title Netmail
  area_flags 0x1011
area 2
  echotag LOCAL
  title Local chat
msg 1
  from MARY SMITH
  to JOHN DOE
  subject Hello
  | Hi John!
  | \\x01MSGID: 2:240/1 1
  | ... Tag line one
msg 2
  from TOM BAKER
  to ALL
  subject Chess tonight?
  | Anyone up for chess?
msg 2
  from TOM BAKER
  to ALL
  subject Chess tonight?
  | Anyone up for chess?
member BULLETIN.TXT
  | Welcome.
"""

# (what is planted, lines added to the clean description, a line the check
# must print, exit status)
PLANTED = [
    ("no .MIX", "omit MIX", "archive: error: no PKT.MIX file", 7),
    ("no .INF", "omit INF", "archive: error: no .INF file: not a Blue Wave packet", 7),
    ("names differ in case", 'member pkt.dat "x"', "archive: error: members PKT.DAT and pkt.dat differ only in case", 7),
    ("a member named nowhere", 'member README.TXT "x"',
     "archive: warning: member README.TXT is named nowhere in the packet", 0),
    # A merge into an archive of another packet made two packets in one.
    ("a second packet", 'member OLD.INF "x"',
     "archive: error: holds more than one packet (OLD.INF, PKT.INF); OLD.INF is checked", 7),
    ("a packet file of no packet", 'member OLD.FTI "x"', "archive: error: member OLD.FTI is named for no packet", 7),
    # Readers find the files by the header's id; a name longer than it is one a reader cannot open.
    ("a packet id that does not name the files", "header\n  packet_id OTHER",
     "PKT.INF: error: packet_id \"OTHER\" does not name the packet's files (PKT.*)", 7),
    ("a name longer than the packet id", "packet VERYLONGNAME",
     "VERYLONGNAME.INF: error: packet_id \"VERYLONG\" does not name the packet's files (VERYLONGNAME.*)", 7),
    ("a short header", "truncate INF 1000", "PKT.INF: error: shorter than its header (1000 bytes of 1230)", 7),
    ("inf_header_len too small", "header\n  inf_header_len 1000",
     "PKT.INF: error: inf_header_len 1000 is below the header's size 1230", 7),
    ("inf_areainfo_len too small", "header\n  inf_areainfo_len 60",
     "PKT.INF: error: inf_areainfo_len 60 is below the area record's size 80", 7),
    ("mix_structlen not the record size", "header\n  mix_structlen 1",
     "PKT.INF: error: mix_structlen 1 is not the record's size 14", 7),
    ("fti_structlen not the record size", "header\n  fti_structlen 200",
     "PKT.INF: error: fti_structlen 200 is not the record's size 186", 7),
    ("a partial area record", "append INF 00 00 00",
     "PKT.INF: warning: the area records end in a partial record (3 of 80 bytes)", 0),
    ("an area listed twice", "area 1\n  title Again", "PKT.INF record 3: error: area 1 is listed more than once", 7),
    ("no login name", "header\n  loginname \"\"", "PKT.INF: error: loginname is empty: no mail is the owner's", 7),
    ("a bulletin missing", "header\n  readerfiles 1 NOSUCH.TXT",
     "PKT.INF: warning: bulletin NOSUCH.TXT is not in the archive", 0),
    ("an unsafe bulletin name", "header\n  readerfiles 2 *.*",
     "PKT.INF: warning: bulletin \"*.*\" is not a plain file name; the removal keeps it", 0),
    ("a partial .MIX record", "append MIX 01 02 03", "PKT.MIX: warning: ends in a partial record (3 of 14 bytes)", 0),
    ("a .MIX area not in .INF", "poke MIX 0 \"9\\0\"", "PKT.MIX record 1: error: area 9 is not listed in PKT.INF", 7),
    ("a .MIX area twice", "poke MIX 14 \"1\\0\"", "PKT.MIX record 2: error: area 1 has a second record", 7),
    ("a wrong msghptr", "poke MIX 24 00 01 00 00",
     "PKT.MIX record 2: error: msghptr 256 is not the offset of the area's first header in PKT.FTI (186)", 7),
    ("counts that do not add up", "poke MIX 20 05 00",
     "PKT.MIX: error: the counts add up to 6 messages, but PKT.FTI holds 3", 7),
    ("a partial .FTI record", "append FTI 00 00 00 00", "PKT.FTI: error: ends in a partial record (4 of 186 bytes)", 7),
    ("a negative msgptr", "poke FTI 170 ff ff ff ff", "PKT.FTI record 1: error: msgptr -1 is negative", 7),
    ("msgptr past .DAT", "poke FTI 356 00 10 00 00",
     "PKT.FTI record 2: error: msgptr 4096 lies past the end of PKT.DAT (89 bytes)", 7),
    ("a text past .DAT", "poke FTI 360 00 10 00 00",
     "PKT.FTI record 2: error: msgptr 45 + msglength 4096 runs past the end of PKT.DAT (89 bytes)", 7),
    ("a negative msglength", "poke FTI 546 ff ff ff ff", "PKT.FTI record 3: error: msglength -1 is negative", 7),
    ("a msglength of 0", "poke FTI 546 00 00 00 00", "PKT.FTI record 3: warning: msglength is 0 (an empty message has 1)", 0),
    ("texts that overlap", "poke FTI 542 00 00 00 00",
     "PKT.FTI record 3: warning: the text at 0 overlaps the text of record 1", 0),
    ("a name without its end", "poke FTI 186 \"" + "X" * 36 + "\"",
     "PKT.FTI record 2: error: from \"" + "X" * 36 + "\" has no end byte", 7),
    ("a short .XTI", "xti zero\ntruncate XTI 4",
     "PKT.XTI: error: holds 2 records for 3 messages; readers refuse such a packet", 7),
    ("a long .XTI", "xti zero\nappend XTI 00 00", "PKT.XTI: warning: holds 4 records for 3 messages", 0),
    ("an odd .XTI", "xti zero\nappend XTI 00", "PKT.XTI: warning: has an odd length (7 bytes)", 0),
]


class Check(Base):
    def test_a_clean_packet_reports_nothing(self):
        r = self.run_in("clean", CLEAN)
        before = read(r.archive)
        p = r(["--check", "PKT.TU0"])
        self.assertEqual((p.returncode, p.stdout), (0, b""), p.stderr)
        self.assertEqual(p.stderr, b"pktsift: PKT.TU0: 2 areas, 3 messages, 0 errors, 0 warnings\n")
        self.assertEqual(read(r.archive), before)
        self.assertNothingLeft(r)

    def test_every_planted_problem_is_found(self):
        for i, (what, plant, line, status) in enumerate(PLANTED):
            with self.subTest(what):
                r = self.run_in("p%d" % i, CLEAN + plant + "\n")
                before = read(r.archive)
                p = r(["--check", "PKT.TU0"])
                lines = p.stdout.decode("latin-1").splitlines()
                # Each problem line begins with its archive's name.
                self.assertIn("PKT.TU0: " + line, lines, p.stdout.decode("latin-1"))
                self.assertEqual(p.returncode, status, p.stdout.decode("latin-1"))
                self.assertEqual(read(r.archive), before)
                self.assertNothingLeft(r)
                # The same problems as JSON objects.
                p = r(["--check", "--json", "PKT.TU0"])
                objs = [json.loads(l) for l in p.stdout.decode().splitlines()]
                self.assertEqual(objs[-1]["type"], "summary")
                problems = [o for o in objs if o["type"] == "problem"]
                self.assertEqual(len(problems), len(lines))
                for o in problems:
                    self.assertEqual(set(o), {"type", "archive", "file", "record", "field", "value",
                                              "severity", "message"})
                    self.assertIn(o["severity"], ("error", "warning"))
                self.assertEqual(objs[-1]["errors"], sum(o["severity"] == "error" for o in problems))

    def test_an_arj_packet_is_checked_too(self):
        r = self.run_in("arj", CLEAN.replace("archive PKT.TU0", "archive PKT.TU0\nkind arj"))
        p = r(["--check", "PKT.TU0"])
        self.assertEqual((p.returncode, p.stdout), (0, b""), p.stderr)


class Json(Base):
    def objects(self, r, args):
        p = r(["--json"] + args + ["PKT.TU0"])
        lines = p.stdout.decode("utf-8").splitlines()
        objs = [json.loads(l) for l in lines]
        # Every object names its archive, right after its type; the checks
        # below look at the rest.
        for o in objs:
            self.assertEqual(list(o)[:2], ["type", "archive"])
            self.assertEqual(o.pop("archive"), "PKT.TU0")
        self.assertEqual(objs[-1]["type"], "summary")
        return p, objs

    def test_the_full_listing_as_objects(self):
        r = self.run_in("list", CLEAN)
        p, objs = self.objects(r, ["--list"])
        self.assertEqual(p.returncode, 0, p.stderr)
        packet = objs[0]
        self.assertEqual(packet["type"], "packet")
        self.assertEqual(packet["version"], 1)
        self.assertEqual((packet["loginname"], packet["aliasname"], packet["packet_id"]), ("JOHN DOE", "JD", "PKT"))
        self.assertEqual(packet["bulletins"], ["BULLETIN.TXT"])
        self.assertNotIn("password", json.dumps(packet))
        areas = [o for o in objs if o["type"] == "area"]
        self.assertEqual([(a["number"], a["title"], a["echotag"], a["messages"], a["personal"]) for a in areas],
                         [("1", "Netmail", "NETMAIL", 1, 1), ("2", "Local chat", "LOCAL", 2, 0)])
        self.assertEqual(areas[0]["flags"], ["scanning", "netmail", "personal"])
        msgs = [o for o in objs if o["type"] == "message"]
        self.assertEqual([(m["position"], m["area"], m["number"], m["from"], m["to"], m["subject"]) for m in msgs],
                         [(0, "1", 1, "MARY SMITH", "JOHN DOE", "Hello"),
                          (1, "2", 1, "TOM BAKER", "ALL", "Chess tonight?"),
                          (2, "2", 2, "TOM BAKER", "ALL", "Chess tonight?")])
        self.assertEqual(msgs[0]["text"], "Hi John!\n... Tag line one\n")
        self.assertEqual(msgs[0]["kludges"], ["MSGID: 2:240/1 1"])
        self.assertEqual(msgs[0]["length"], len(b" Hi John!\r\x01MSGID: 2:240/1 1\r... Tag line one\r"))

    def test_every_job_speaks_json(self):
        r = self.run_in("jobs", CLEAN)
        _, objs = self.objects(r, [])
        listed = [o for o in objs if o["type"] == "message"]
        self.assertEqual([(m["position"], m["why"], m["flags"]) for m in listed], [(0, "personal", ["tagged"])])
        _, objs = self.objects(r, ["--find=chess"])
        self.assertEqual([o["why"] for o in objs if o["type"] == "message"], ["hit", "hit"])
        # The summary carries the exit status, also grep's 1 for no hits.
        p, objs = self.objects(r, ["--find=zzzz"])
        self.assertEqual((p.returncode, objs[-1]["status"], objs[-1]["hits"]), (1, 1, 0))
        _, objs = self.objects(r, ["--dedup"])
        dup = [o for o in objs if o["type"] == "duplicate"]
        self.assertEqual(dup, [{"type": "duplicate", "area": "2",
                                "message": {"position": 2, "number": 2, "subject": "Chess tonight?"},
                                "repeats": {"position": 1, "number": 1}}])
        _, objs = self.objects(r, ["--taglines"])
        self.assertEqual([o["line"] for o in objs if o["type"] == "tagline"], ["Tag line one"])
        _, objs = self.objects(r, ["--copy-area=2:OLDMAIL"])
        self.assertEqual([o for o in objs if o["type"] == "copied"],
                         [{"type": "copied", "area": "2", "target": "OLDMAIL.000", "move": False, "messages": 2,
                           "created": True, "skipped": 0}])


class DryRun(Base):
    def test_nothing_changes_and_the_changes_are_shown(self):
        r = self.run_in("dry", CLEAN + 'member NEWFILES.TXT "new"\n')
        tag = os.path.join(r.dir, "TAGLINE")
        with open(tag, "wb") as fh:
            fh.write(b"Old line\nOld line\n")
        common.set_fixed_time(tag)
        before = {n: (read(os.path.join(r.dir, n)), os.stat(os.path.join(r.dir, n)).st_mtime_ns)
                  for n in os.listdir(r.dir)}

        def unchanged():
            now = {n: (read(os.path.join(r.dir, n)), os.stat(os.path.join(r.dir, n)).st_mtime_ns)
                   for n in os.listdir(r.dir)}
            self.assertEqual(now, before)
            self.assertEqual(os.listdir(r.tmp), [])

        p = r(["--dry-run", "-n", "-b", "-t", "PKT.TU0"])
        self.assertEqual(p.returncode, 0, p.stderr)
        out = p.stdout.decode()
        for want in ("member PKT.INF would be replaced", "member PKT.FTI would be replaced",
                     "member PKT.XTI would be added", "member BULLETIN.TXT would be removed",
                     "member NEWFILES.TXT would be removed",
                     "subject of message (position 0, area 1, number 1): \"Hello\" -> \"=   45 Hello\"",
                     "message (position 0, area 1, number 1) \"=   45 Hello\": flags 0x00 -> 0x08, marks 0x00 -> 0x00 (+tagged)",
                     "tag line would be added: Tag line one"):
            self.assertIn(want + "\n", out)
        self.assertIn(b"pktsift: 1 tag line would be added, 1 repeat would be dropped\n", p.stderr)
        unchanged()

        p = r(["--dry-run", "--move-area=2:OLDMAIL", "PKT.TU0"])
        self.assertEqual(p.returncode, 0, p.stderr)
        self.assertIn("area 2 would be moved to OLDMAIL.000 (2 messages; a new packet)\n", p.stdout.decode())
        self.assertIn("(+delete)", p.stdout.decode())
        unchanged()

        p = r(["--dry-run", "--json", "--dedup", "PKT.TU0"])
        objs = [json.loads(l) for l in p.stdout.decode().splitlines()]
        changes = [o for o in objs if o["type"] == "change"]
        self.assertIn({"type": "change", "archive": "PKT.TU0", "what": "member", "action": "add",
                       "name": "PKT.XTI"}, changes)
        status = [o for o in changes if o["what"] == "status"]
        self.assertEqual([(o["position"], o["marks_before"], o["marks_after"]) for o in status], [(2, [], ["delete"])])
        unchanged()

    def test_the_tag_lines_shown_are_the_lines_the_run_adds(self):
        # One harvested line is already in the file, one comes twice: the dry
        # run names only the line the real run adds, once, in text and JSON.
        desc = """packet PKT
archive PKT.TU0
area 1
  title Netmail
msg
  from A
  to B
  subject One
  | Hi
  | ... Old one
msg
  from A
  to B
  subject Two
  | Hi
  | ... New one
msg
  from A
  to B
  subject Three
  | Hi
  | ... New one
"""
        r = self.run_in("dry-tags", desc)
        tag = os.path.join(r.dir, "TAGLINE")
        with open(tag, "wb") as fh:
            fh.write(b"Old one\n")
        p = r(["--dry-run", "-t", "PKT.TU0"])
        self.assertEqual(p.returncode, 0, p.stderr)
        shown = [l for l in p.stdout.decode().splitlines() if l.startswith("tag line")]
        self.assertEqual(shown, ["tag line would be added: New one"])
        self.assertIn(b"pktsift: 1 tag line would be added, 2 repeats would be dropped\n",
                      p.stderr)
        p = r(["--dry-run", "--json", "-t", "PKT.TU0"])
        objs = [json.loads(l) for l in p.stdout.decode().splitlines()]
        self.assertEqual([o["line"] for o in objs if o["type"] == "tagline"], ["New one"])
        self.assertEqual(read(tag), b"Old one\n")
        p = r(["-q", "-t", "PKT.TU0"])
        self.assertEqual(p.returncode, 0, p.stderr)
        self.assertEqual(read(tag), b"Old one\nNew one\n")


def main():
    common.unittest_main(unix_face._set_bin)


if __name__ == "__main__":
    main()
