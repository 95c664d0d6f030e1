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
import sys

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
            b"pktsift: more than one archive given ('MINE' and 'PKT.TU0')"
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


def main():
    common.unittest_main(unix_face._set_bin)


if __name__ == "__main__":
    main()
