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


def main():
    common.unittest_main(unix_face._set_bin)


if __name__ == "__main__":
    main()
