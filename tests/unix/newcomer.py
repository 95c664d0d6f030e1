#!/usr/bin/env python3
"""What a new user of the Unix command line trips over, end to end.

    newcomer.py --bin BUILD/pktsift [unittest options]

Option spellings (--charset, -o -, -t), dry runs of jobs that change nothing
or nothing more, tags a search leaves alone (--tags), read-only packets,
numbering that never cuts a subject, and the numbering of messages in a dry
run's text and JSON.
"""

import json
import os
import re
import shutil
import signal
import subprocess
import sys
import unittest
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import unix_face  # noqa: E402
from unix_face import Base, read  # noqa: E402
import common  # noqa: E402

PACKET = """packet PKT
archive PKT.TU0
header
  loginname JOHN DOE
area 1
  echotag NETMAIL
  title Netmail
area 2
  echotag LOCAL
  title Local chat
msg 1
  from "M\\x81LLER"
  to JOHN DOE
  subject "Gr\\x81\\xe1e"
  | Hi John!
  | ... Tag line one
msg 2
  from TOM BAKER
  to ALL
  subject Chess tonight?
  | Anyone up for chess?
  | ... Tag line one
msg 2
  from SUE ELLEN
  to ALL
  subject A long story
  text-size 900
"""


def state(run):
    """Every file of the run folder with its bytes and its mtime."""
    out = {}
    for n in sorted(os.listdir(run.dir)):
        p = os.path.join(run.dir, n)
        out[n] = (read(p), os.stat(p).st_mtime_ns)
    return out


class Spellings(Base):
    def test_charset_names_in_any_case(self):
        r = self.run_in("cs", PACKET)
        utf8 = r(["-l", "--charset=utf-8", "PKT.TU0"]).stdout
        cp437 = r(["-l", "--charset=cp437", "PKT.TU0"]).stdout
        self.assertIn("MüLLER".encode(), utf8)
        self.assertIn(b"M\x81LLER", cp437)
        for typed, want in (("UTF-8", utf8), ("utf8", utf8), ("Utf8", utf8), ("CP437", cp437),
                            ("IBM437", cp437), ("ibm437", cp437), ("437", cp437)):
            with self.subTest(typed):
                p = r(["-l", "--charset=" + typed, "PKT.TU0"])
                self.assertEqual((p.returncode, p.stderr), (0, b""))
                self.assertEqual(p.stdout, want)

    def test_dash_output_is_stdout_and_t_is_a_flag(self):
        r = self.run_in("o", PACKET)
        listing = r(["-l", "PKT.TU0"]).stdout
        p = r(["-l", "-o", "-", "PKT.TU0"])
        self.assertEqual((p.returncode, p.stdout), (0, listing), p.stderr)
        p = r(["-l", "--output=-", "PKT.TU0"])
        self.assertEqual((p.returncode, p.stdout), (0, listing), p.stderr)
        self.assertNothingLeft(r)
        # -tq is -t -q: the tag lines go to TAGLINE, and the run is quiet.
        p = r(["-tq", "PKT.TU0"])
        self.assertEqual((p.returncode, p.stderr), (0, b""))
        self.assertEqual(read(os.path.join(r.dir, "TAGLINE")), b"Tag line one\n")
        self.assertNothingLeft(r, ["TAGLINE"])
        p = r(["-t", "MINE", "PKT.TU0"])
        self.assertEqual(p.returncode, 2)
        self.assertTrue(p.stderr.startswith(
            b"pktsift: MINE: No such file or directory"
            b" (a tag-line file goes with --taglines=FILE)\n"), p.stderr)


class DryRunOfReadOnlyJobs(Base):
    def test_list_and_check_take_dry_run_and_change_nothing(self):
        r = self.run_in("ro", PACKET)
        before = state(r)
        for job in (["--list"], ["--check"], ["--list", "--json"], ["--find=chess", "--list"]):
            with self.subTest(job):
                want = r(job + ["PKT.TU0"])
                p = r(job + ["--dry-run", "PKT.TU0"])
                # The JSON summary says it was a dry run; all else is the same.
                got = p.stdout.replace(b'"dry_run":true', b'"dry_run":false')
                self.assertEqual((p.returncode, got), (want.returncode, want.stdout), p.stderr)
                if "--json" not in job:
                    self.assertEqual(p.stderr, want.stderr)
                self.assertEqual(state(r), before)
                self.assertEqual(os.listdir(r.tmp), [])


def tagged(run):
    """The positions of the tagged messages, as --list --json shows them."""
    p = run(["--list", "--json", "PKT.TU0"])
    objs = [json.loads(l) for l in p.stdout.decode().splitlines()]
    return [o["position"] for o in objs if o["type"] == "message" and "tagged" in o["flags"]]


class Tags(Base):
    def test_what_each_mode_does_to_earlier_tags(self):
        # (command line, exit status, summary, tagged after; the default run
        # before each tagged 0 (the owner's) and 2 (the long one))
        cases = [
            (["--find=zzzzz"], 1, b"pktsift: 0 messages found\n", [0, 2]),
            (["--find=chess"], 0, b"pktsift: 1 message found and tagged\n", [1]),
            (["--find=chess", "--tags=replace"], 0, b"pktsift: 1 message found and tagged\n", [1]),
            (["--find=chess", "--tags=add"], 0, b"pktsift: 1 message found and tagged\n", [0, 1, 2]),
            (["--find=chess", "--tags=keep"], 0, b"pktsift: 1 message found\n", [0, 2]),
            (["--tags=keep", "--size=10"], 0, b"pktsift: 3 messages listed\n", [0, 2]),
        ]
        for args, status, summary, after in cases:
            with self.subTest(args):
                r = self.run_in("t%d" % cases.index((args, status, summary, after)), PACKET)
                self.assertEqual(r(["-q", "PKT.TU0"]).returncode, 0)
                common.set_fixed_time(r.archive)
                before = state(r)
                p = r(args + ["PKT.TU0"])
                self.assertEqual((p.returncode, p.stderr), (status, summary))
                self.assertEqual(tagged(r), after)
                if after == [0, 2]:
                    self.assertEqual(state(r), before, "the archive was rewritten")

    def test_keep_harvests_tag_lines_without_tagging(self):
        r = self.run_in("harvest", PACKET)
        before = read(r.archive)
        p = r(["--tags=keep", "-t", "PKT.TU0"])
        self.assertEqual(p.returncode, 0, p.stderr)
        self.assertEqual(read(os.path.join(r.dir, "TAGLINE")), b"Tag line one\n")
        self.assertEqual(read(r.archive), before)

    def test_refusals(self):
        r = self.run_in("bad", PACKET)
        for args, message in ((["--tags=all"], b"pktsift: --tags: 'all' is not one of replace, add, keep\n"),
                              (["--tags=add", "--list"], b"pktsift: --list cannot be used with --tags\n"),
                              (["--tags=add", "--dedup"], b"pktsift: --dedup cannot be used with --tags\n")):
            with self.subTest(args):
                p = r(args + ["PKT.TU0"])
                self.assertEqual(p.returncode, 2)
                self.assertTrue(p.stderr.startswith(message), p.stderr)


class ReadOnlyPacket(Base):
    NOT_WRITTEN = (b"pktsift: PKT.TU0: the archive is read-only; the tags were not written"
                   b" (--dry-run shows what would change)\n")

    def test_the_default_job_and_the_search_show_and_change_nothing(self):
        for args, summary in ((["--size=700"], b"pktsift: 2 messages listed\n"),
                              (["--find=chess"], b"pktsift: 1 message found\n")):
            with self.subTest(args):
                r = self.run_in("ro" + args[0], PACKET)
                writable = self.run_in("rw" + args[0], PACKET)
                want = writable(args + ["PKT.TU0"]).stdout
                os.chmod(r.archive, 0o444)
                before = state(r)
                p = r(args + ["PKT.TU0"])
                self.assertEqual((p.returncode, p.stdout), (6, want))
                self.assertEqual(p.stderr, self.NOT_WRITTEN + summary)
                self.assertEqual(state(r), before)
                self.assertNothingLeft(r)
                # Nothing to write: no complaint.
                p = r(["--tags=keep"] + args + ["PKT.TU0"])
                self.assertEqual((p.returncode, p.stdout), (0, want), p.stderr)
                # A job that changes more than tags is still refused before it starts.
                p = r(["-n"] + args + ["PKT.TU0"])
                self.assertEqual((p.returncode, p.stdout), (6, b""))
                self.assertEqual(p.stderr, b"pktsift: PKT.TU0: the archive is read-only; nothing changed\n")


BULLETINS = PACKET.replace("  loginname JOHN DOE\n", "  loginname JOHN DOE\n  readerfiles 0 BULLETIN.TXT\n") + \
    "member BULLETIN.TXT\n  | Welcome.\nmember NEWFILES.TXT\n  | New files.\n"


class DryRunCounts(Base):
    """A dry run counts what would change in the files, not what the job went
    through."""

    def test_counts_after_an_earlier_run(self):
        # (the run before, the dry run, its summary, change lines it shows)
        cases = [
            (["--size=700"], ["--size=700"], b"pktsift: 2 messages listed; no tag would change\n", 0),
            ([], ["--size=700"], b"pktsift: 2 messages listed; 2 would be tagged, 0 untagged\n", 3),
            (["--size=700"], ["--find=chess"], b"pktsift: 1 message found; 1 would be tagged, 2 untagged\n", 4),
            (["--dedup"], ["--dedup"], b"pktsift: 0 repeats would be marked\n", 0),
            ([], ["-b"], b"pktsift: 2 messages listed; 2 would be tagged, 0 untagged\n"
                         b"pktsift: 2 members would be removed\n", 6),
        ]
        for i, (before, args, summary, changes) in enumerate(cases):
            with self.subTest(before=before, args=args):
                desc = BULLETINS if "-b" in args else PACKET
                if "--dedup" in args:
                    desc = PACKET + "msg 2\n  from SUE ELLEN\n  to ALL\n  subject A long story\n  text-size 900\n"
                r = self.run_in("c%d" % i, desc)
                if before:
                    self.assertIn(r(["-q"] + before + ["PKT.TU0"]).returncode, (0, 1))
                snapshot = state(r)
                p = r(["--dry-run"] + args + ["PKT.TU0"])
                self.assertEqual((p.returncode, p.stderr), (0, summary))
                shown = [l for l in p.stdout.decode("latin-1").splitlines()
                         if l.startswith(("member ", "message (", "subject of"))]
                self.assertEqual(len(shown), changes, p.stdout.decode("latin-1"))
                self.assertEqual(state(r), snapshot)

    def test_each_new_tag_line_is_named_once(self):
        r = self.run_in("tl", PACKET)
        tagfile = os.path.join(r.dir, "TAGLINE")
        # The repeats are the real run's: the harvested line twice, the file's
        # own line twice.
        for held, added, summary in ((b"Old\nOld\n", ["Tag line one"],
                                      b"pktsift: 1 tag line would be added, 2 repeats would be dropped\n"),
                                     (b"Tag line one\n", [], b"pktsift: 0 tag lines would be added, 2 repeats would be dropped\n")):
            with self.subTest(held):
                with open(tagfile, "wb") as fh:
                    fh.write(held)
                p = r(["--dry-run", "-t", "--tags=keep", "PKT.TU0"])
                self.assertEqual(p.returncode, 0, p.stderr)
                lines = p.stdout.decode("latin-1").splitlines()
                self.assertEqual([l[len("tag line would be added: "):] for l in lines
                                  if l.startswith("tag line would be added: ")], added)
                self.assertTrue(p.stderr.endswith(summary), p.stderr)
                self.assertEqual(read(tagfile), held)
                p = r(["--dry-run", "--json", "-t", "PKT.TU0"])
                objs = [json.loads(l) for l in p.stdout.decode().splitlines()]
                self.assertEqual([o["line"] for o in objs if o["type"] == "tagline"], added)

    def test_one_numbering_in_text_and_json(self):
        r = self.run_in("num", PACKET)
        text = r(["--dry-run", "-n", "PKT.TU0"]).stdout.decode("latin-1")
        objs = [json.loads(l) for l in r(["--dry-run", "--json", "-n", "PKT.TU0"]).stdout.decode().splitlines()]
        shown = [(int(m.group(1)), m.group(2), int(m.group(3)))
                 for m in re.finditer(r"message \(position (\d+), area (\d+), number (\d+)\)", text)]
        want = [(o["position"], o["area"], o["number"]) for o in objs if o["type"] == "change" and "position" in o]
        self.assertEqual(shown, want)
        # Position 2 is the second message of area 2.
        self.assertIn((2, "2", 2), shown)

    @unittest.skipUnless(shutil.which("strace"), "strace is not installed")
    def test_a_stopped_run_counts_nothing(self):
        r = self.run_in("stop", PACKET)
        before = state(r)
        # The run packs in its own process: the signal comes as it syncs the
        # new archive, just before that would replace the old one.
        env = common.environment(r.dir, r.tmp, unix_face.no_leak_check())
        p = subprocess.run(["strace", "-f", "-o", "/dev/null", "-e", "trace=fsync",
                            "-e", "inject=fsync:signal=SIGTERM:when=1",
                            unix_face.BIN, "-n", "--size=700", "PKT.TU0"], cwd=r.dir, env=env,
                           stdin=subprocess.DEVNULL, capture_output=True, timeout=60)
        err = p.stderr
        self.assertEqual(p.returncode, 128 + signal.SIGTERM, err)
        self.assertIn(b"; PKT.TU0 was left as it was\n", err)
        self.assertNotIn(b"numbered", err)
        self.assertNotIn(b"tagged", err)
        self.assertEqual(state(r), before)


def subjects_packet(cases):
    out = "packet PKT\narchive PKT.TU0\nheader\n  loginname JOHN DOE\narea 1\n  echotag LOCAL\n"
    for length, size in cases:
        out += "msg 1\n  from A\n  to B\n  subject \"%s\"\n  text-size %d\n" % ("s" * length, size)
    return out


class NumberingNeverCuts(Base):
    # (subject length, text length, numbered): "=%5u " takes 7 characters
    # of 71, or more for a length of more than five digits.
    CASES = [(64, 900, True), (65, 900, False), (71, 900, False), (63, 123456, True), (64, 123456, False),
             (0, 900, True)]

    def subjects(self, r):
        p = r(["--list", "--json", "PKT.TU0"])
        return [o["subject"] for o in map(json.loads, p.stdout.decode().splitlines()) if o["type"] == "message"]

    def test_a_subject_too_long_stays_unnumbered(self):
        r = self.run_in("num", subjects_packet([(n, size) for n, size, _ in self.CASES]))
        original = self.subjects(r)
        p = r(["--dry-run", "-n", "--tags=keep", "PKT.TU0"])
        left = [i for i, (_, _, numbered) in enumerate(self.CASES) if not numbered]
        self.assertEqual([int(m) for m in re.findall(r"message \(position (\d+)[^\n]*: left unnumbered",
                                                     p.stdout.decode())], left)
        self.assertIn(b"pktsift: 3 subjects would be numbered, 3 left unnumbered"
                      b" (no room for the length in front)\n", p.stderr)
        p = r(["-n", "--tags=keep", "PKT.TU0"])
        self.assertEqual(p.returncode, 0, p.stderr)
        self.assertIn(b"pktsift: 3 subjects numbered, 3 left unnumbered (no room for the length in front)\n",
                      p.stderr)
        for (length, size, numbered), was, now in zip(self.CASES, original, self.subjects(r)):
            with self.subTest(length=length, size=size):
                self.assertEqual(now, ("=%5d " % size + was) if numbered else was)
        # Taken off again, every subject is whole.
        self.assertEqual(r(["--unnumber", "--tags=keep", "PKT.TU0"]).returncode, 0)
        self.assertEqual(self.subjects(r), original)

    def test_the_dos_face_still_cuts(self):
        r = self.run_in("dos", subjects_packet([(65, 900)]))
        self.assertEqual(r(["/NUM", "PKT.TU0"]).returncode, 0)
        self.assertEqual(self.subjects(r), ["=  900 " + "s" * 64])


OTHER = """packet OTHER
archive OTHER.TU0
header
  loginname JOHN DOE
area 5
  echotag LOCAL
  title Local chat
msg 5
  from TOM BAKER
  to ALL
  subject Chess tonight?
  | Anyone up for chess?
  | ... Tag line one
msg 5
  from ANN
  to JOHN DOE
  subject New here
  | Hello all.
"""


class CopyKeepsTheArea(Base):
    def target(self, r):
        p = r(["--list", "--json", "OLD.000"])
        objs = [json.loads(l) for l in p.stdout.decode().splitlines()]
        areas = [(o["number"], o["echotag"], o["title"], o["messages"], o["personal"])
                 for o in objs if o["type"] == "area"]
        msgs = [(o["area"], o["subject"]) for o in objs if o["type"] == "message"]
        return areas, msgs

    def test_areas_keep_their_echotag_and_repeats_are_not_copied(self):
        r = self.run_in("copy", PACKET)
        common.build(OTHER, r.dir, "other.pkt")
        steps = [
            # (archive, request, summary, the target's areas, its messages)
            ("PKT.TU0", "2:OLD", b"pktsift: area 2 copied to OLD.000 (2 messages; a new packet)\n",
             [("2", "LOCAL", "Local chat", 2, 0)],
             [("2", "Chess tonight?"), ("2", "A long story")]),
            ("PKT.TU0", "1:OLD", b"pktsift: area 1 copied to OLD.000 (1 message)\n",
             [("2", "LOCAL", "Local chat", 2, 0), ("1", "NETMAIL", "Netmail", 1, 1)],
             [("2", "Chess tonight?"), ("2", "A long story"), ("1", "Gr\u00fc\u00dfe")]),
            ("PKT.TU0", "2:OLD",
             b"pktsift: area 2 copied to OLD.000 (0 messages; 2 already there, not copied again)\n",
             [("2", "LOCAL", "Local chat", 2, 0), ("1", "NETMAIL", "Netmail", 1, 1)],
             [("2", "Chess tonight?"), ("2", "A long story"), ("1", "Gr\u00fc\u00dfe")]),
            # Area 5 of another packet is LOCAL too: its new message joins area 2.
            ("OTHER.TU0", "5:OLD",
             b"pktsift: area 5 copied to OLD.000 (1 message; 1 already there, not copied again)\n",
             [("2", "LOCAL", "Local chat", 3, 1), ("1", "NETMAIL", "Netmail", 1, 1)],
             [("2", "Chess tonight?"), ("2", "A long story"), ("2", "New here"), ("1", "Gr\u00fc\u00dfe")]),
        ]
        for archive, request, summary, areas, msgs in steps:
            with self.subTest(archive=archive, request=request):
                p = r(["--copy-area=" + request, archive])
                self.assertEqual((p.returncode, p.stderr), (0, summary))
                self.assertEqual(self.target(r), (areas, msgs))
                p = r(["--check", "OLD.000"])
                self.assertEqual(p.returncode, 0, p.stdout + p.stderr)
                self.assertIn(b" 0 errors, 0 warnings\n", p.stderr)

    def test_a_target_whose_counts_do_not_add_up_is_refused(self):
        r = self.run_in("bad", PACKET)
        self.assertEqual(r(["--copy-area=2:OLD", "PKT.TU0"]).returncode, 0)
        target = os.path.join(r.dir, "OLD.000")
        members = r.members("OLD.000")
        mix = bytearray(members["OLD.MIX"])
        mix[6] = 9  # totmsgs 9 of the 2 headers .FTI holds
        members["OLD.MIX"] = bytes(mix)
        with zipfile.ZipFile(target, "w") as z:
            for name, data in members.items():
                z.writestr(name, data)
        before = read(target)
        p = r(["--copy-area=1:OLD", "PKT.TU0"])
        self.assertEqual((p.returncode, p.stderr), (5, b"pktsift: OLD.000: has .MIX counts that do not match its .FTI\n"))
        self.assertEqual(read(target), before)

    def test_a_move_of_messages_already_there_still_marks_them(self):
        r = self.run_in("move", PACKET)
        self.assertEqual(r(["--copy-area=2:OLD", "PKT.TU0"]).returncode, 0)
        p = r(["--json", "--move-area=2:OLD", "PKT.TU0"])
        copied = [o for o in map(json.loads, p.stdout.decode().splitlines()) if o["type"] == "copied"]
        self.assertEqual([(o["messages"], o["skipped"]) for o in copied], [(0, 2)])
        p = r(["--list", "--json", "PKT.TU0"])
        marks = [o["marks"] for o in map(json.loads, p.stdout.decode().splitlines()) if o["type"] == "message"]
        self.assertEqual(marks, [[], ["delete"], ["delete"]])


def main():
    common.unittest_main(unix_face._set_bin)


if __name__ == "__main__":
    main()
