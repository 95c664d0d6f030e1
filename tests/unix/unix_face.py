#!/usr/bin/env python3
"""The Unix command line, end to end with the real binary and its companions.

    unix_face.py --bin BUILD/pktsift [unittest options, e.g. -k Pairs]

Each test builds its packet with tools/pktbuild.py in a fresh folder (the
current directory and HOME of the run), with its own TMPDIR, and checks the
packet's bytes, the files around it and what the run printed.
"""

import json
import re
import fcntl
import os
import resource
import pty
import select
import shutil
import signal
import stat
import struct
import subprocess
import sys
import tempfile
import termios
import time
import unittest
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "tests", "robustness"))
sys.path.insert(0, os.path.join(ROOT, "tools"))
import common  # noqa: E402
import pktbuild  # noqa: E402

BIN = None

PACKET = """packet PKT
archive PKT.TU0
header
  loginname JOHN DOE
  readerfiles 0 BULLETIN.TXT
area 1
  title Netmail
area 2
  echotag LOCAL
  title Local chat
msg 1
  from MARY SMITH
  to JOHN DOE
  subject Hello
  | Hi John!
  | ... Tag line one
msg 1
  from JOHN DOE
  to MARY SMITH
  subject Re: Hello
  | Hello Mary.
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
msg 2
  from SUE ELLEN
  to ALL
  subject A long story
  text-size 900
member BULLETIN.TXT
  | Welcome.
member NEWFILES.TXT
  | New files.
"""


class Run:
    """One run folder (cwd and HOME) with its own TMPDIR."""

    def __init__(self, top, name, desc=PACKET):
        self.dir = os.path.join(top, name)
        self.tmp = os.path.join(top, name + ".tmp")
        os.makedirs(self.dir)
        os.makedirs(self.tmp)
        self.archive = common.build(desc, self.dir) if desc else None
        if self.archive:
            common.set_fixed_time(self.archive)

    def __call__(self, args, env=None, timeout=60, dos=False, **kw):
        """Runs pktsift, or with dos=True its DOS name (a twin without options)."""
        kw.setdefault("stdin", subprocess.DEVNULL)
        kw.setdefault("capture_output", True)
        r = subprocess.run([common.dos_name(BIN) if dos else BIN] + args, cwd=self.dir, env=common.environment(self.dir, self.tmp, env),
                           timeout=timeout, **kw)
        for s in (r.stdout, r.stderr):
            if s and common.sanitizer_report(s):
                raise AssertionError(s.decode("latin-1"))
        return r

    def members(self, name=None):
        return common.zip_members(os.path.join(self.dir, name) if name else self.archive)

    def listing(self):
        return sorted(os.listdir(self.dir))


class Base(unittest.TestCase):
    def setUp(self):
        self.top = tempfile.mkdtemp(prefix="pktsift-unix-")
        os.chmod(self.top, 0o755)
        self.addCleanup(self.cleanup)

    def cleanup(self):
        for dirpath, dirnames, _ in os.walk(self.top):
            for d in dirnames:
                p = os.path.join(dirpath, d)
                if not os.path.islink(p):
                    os.chmod(p, 0o755)
        shutil.rmtree(self.top, ignore_errors=True)

    def run_in(self, name, desc=PACKET):
        return Run(self.top, name, desc)

    def assertNothingLeft(self, run, also=()):
        """Only the archive and the files the job writes are in the run folder;
        the private work directories are gone."""
        self.assertEqual(run.listing(), sorted([os.path.basename(run.archive)] + list(also)))
        self.assertEqual(os.listdir(run.tmp), [], "a private directory stayed behind")


class Pairs(Base):
    """Each option gives the packet (and its targets and tag-line file) the
    bytes its DOS twin gives."""

    PAIRS = [
        (["-q"], []),
        (["-f", "chess"], ["/FCHESS"]),
        (["--find=hello"], ["/FHELLO"]),
        (["-e"], ["/GAMEBASE"]),
        (["-n"], ["/NUM"]),
        (["-d"], ["/SAME"]),
        (["--copy-area=2:OLDMAIL"], ["/A2=OLDMAIL"]),
        (["--copy-area=2:oldmail.000"], ["/A2=OLDMAIL"]),
        (["--move-area=2:OLDMAIL"], ["/A2-OLDMAIL"]),
        (["-b"], ["/M"]),
        (["-t"], ["/T"]),
        (["--taglines=tags.txt"], ["/Ttags.txt"]),
        (["-s", "10"], ["/S10"]),
        (["--size=10", "-n"], ["/S10", "/NUM"]),
        (["-p"], ["/P"]),
        (["-f", "chess", "-n", "-t"], ["/FCHESS", "/NUM", "/T"]),
    ]

    def test_same_bytes_as_the_dos_twin(self):
        for i, (unix, dos) in enumerate(self.PAIRS):
            with self.subTest(unix=unix, dos=dos):
                u = self.run_in("u%d" % i)
                d = self.run_in("d%d" % i)
                # Options and the archive in any order: last, first, or after
                # the first option (with its value).
                first = 2 if unix and unix[0] in ("-f", "-s") else min(1, len(unix))
                at = [len(unix), 0, first][i % 3]
                ru = u(unix[:at] + ["PKT.TU0"] + unix[at:])
                rd = d(dos + ["PKT.TU0"], dos=True)
                self.assertEqual(ru.returncode, 0, ru.stderr)
                self.assertEqual(rd.returncode, 0, rd.stderr)
                # The DOS face adds a .XTI of zero records to a packet that had
                # none; the Unix face adds nothing a reader would miss.
                dm = d.members()
                if "PKT.XTI" in dm and "PKT.XTI" not in u.members() and not dm["PKT.XTI"].strip(b"\0"):
                    del dm["PKT.XTI"]
                self.assertEqual(u.members(), dm)
                for extra in ("OLDMAIL.000",):
                    if os.path.exists(os.path.join(d.dir, extra)):
                        # The Unix face's target keeps the area's echotag and
                        # title in its .INF; the messages are the same.
                        um, dm = u.members(extra), d.members(extra)
                        self.assertNotEqual(um.pop("OLDMAIL.INF"), dm.pop("OLDMAIL.INF"))
                        self.assertEqual(um, dm)
                for extra in ("TAGLINE", "tags.txt"):
                    if os.path.exists(os.path.join(d.dir, extra)):
                        self.assertEqual(read(os.path.join(u.dir, extra)), read(os.path.join(d.dir, extra)))
                self.assertEqual(os.stat(u.archive).st_mtime_ns, common.FIXED_NS)
                # Nothing but the archive and what the job writes.
                also = [n for n in ("OLDMAIL.000", "TAGLINE", "tags.txt")
                        if os.path.exists(os.path.join(u.dir, n))]
                self.assertNothingLeft(u, also)

    def test_unnumber_undoes_number(self):
        u = self.run_in("u")
        d = self.run_in("d")
        self.assertEqual(u(["-n", "PKT.TU0"]).returncode, 0)
        self.assertEqual(d(["/NUM", "PKT.TU0"], dos=True).returncode, 0)
        self.assertEqual(u(["--unnumber", "PKT.TU0"]).returncode, 0)
        self.assertEqual(d(["/X", "PKT.TU0"], dos=True).returncode, 0)
        self.assertEqual(u.members(), d.members())


NAME_RULE = "1 to 8 letters, digits, _ and -, not beginning with -"

# An ARJ archive that a listing must not overwrite.
KEEP_ARJ = """packet KEEP
archive KEEP.ARJ
kind arj
area 1
  title Netmail
msg
  from A
  to B
  subject Kept
  | Hi
"""


class Refusals(Base):
    """Each refusal says why, sets its status and leaves every file as it was."""

    CASES = [
        (["--lsit", "PKT.TU0"], 2, "pktsift: unknown option '--lsit' (did you mean '--list'?)\n"),
        (["-check", "PKT.TU0"], 2, "pktsift: unknown option '-check' (did you mean '--check'?)\n"),
        (["-x", "PKT.TU0"], 2, "pktsift: unknown option '-x'\n"),
        (["--list=yes", "PKT.TU0"], 2, "pktsift: option '--list' takes no value\n"),
        (["--c", "PKT.TU0"], 2, "pktsift: option '--c' is ambiguous (--copy-area, --charset, --check)\n"),
        (["-s", "PKT.TU0"], 2, "pktsift: no archive given\n"),
        (["PKT.TU0", "-s"], 2, "pktsift: option '-s' needs a value\n"),
        (["--size=99999", "PKT.TU0"], 2, "pktsift: --size: '99999' is not a number from 0 to 32767\n"),
        (["--size=-1", "PKT.TU0"], 2, "pktsift: --size: '-1' is not a number from 0 to 32767\n"),
        # One past the limits that test_upper_bounds_are_taken takes.
        (["--size=32768", "PKT.TU0"], 2, "pktsift: --size: '32768' is not a number from 0 to 32767\n"),
        (["--find=" + "x" * 128, "PKT.TU0"], 2, "pktsift: --find: the text is longer than 127 bytes\n"),
        (["--charset=latin1", "PKT.TU0"], 2, "pktsift: --charset: 'latin1' is not one of auto, utf-8, cp437\n"),
        (["--copy-area=2:X", "PKT.TU0", "OTHER.TU0"], 2,
         "pktsift: more than one archive given ('PKT.TU0' and 'OTHER.TU0')\n"),
        (["-w", "WD", "-k", "PKT.TU0", "NOFTI.ZIP"], 2,
         "pktsift: --work-dir with --keep-work takes one archive\n"),
        (["-H", "-h", "PKT.TU0"], 2, "pktsift: --with-filename cannot be used with --no-filename\n"),
        # "-t FILE": the file would be taken for a second archive.
        (["-t", "notes.txt", "PKT.TU0"], 2,
         "pktsift: notes.txt: not a zip or ARJ archive (a tag-line file goes with --taglines=FILE)\n"),
        (["-t", "new.txt", "PKT.TU0"], 2,
         "pktsift: new.txt: No such file or directory (a tag-line file goes with --taglines=FILE)\n"),
        # Several archives of which none can be worked on: nothing is made.
        (["-o", "out.txt", "NONE.TU0", "notes.txt"], 3, "pktsift: NONE.TU0: No such file or directory\n"
         "pktsift: notes.txt: not a zip or ARJ archive\n"),
        (["--check", "-o", "out.txt", "NONE.TU0", "sub"], 3, "pktsift: NONE.TU0: No such file or directory\n"
         "pktsift: sub: Is a directory\n"),
        (["-q"], 2, "pktsift: no archive given\n"),
        (["--dedup", "--list", "PKT.TU0"], 2, "pktsift: --dedup cannot be used with --list\n"),
        (["--list", "--export", "PKT.TU0"], 2, "pktsift: --list cannot be used with --export\n"),
        (["--dedup", "-t", "PKT.TU0"], 2, "pktsift: --dedup cannot be used with --taglines\n"),
        (["--copy-area=2:X", "--list", "PKT.TU0"], 2, "pktsift: --copy-area cannot be used with --list\n"),
        (["-f", "x", "-e", "PKT.TU0"], 2, "pktsift: --find cannot be used with --export\n"),
        (["-n", "--unnumber", "PKT.TU0"], 2, "pktsift: --number cannot be used with --unnumber\n"),
        (["-q", "-v", "PKT.TU0"], 2, "pktsift: --quiet cannot be used with --verbose\n"),
        # Paging has nothing to page in machine output or a file.
        (["-p", "--json", "PKT.TU0"], 2, "pktsift: --json cannot be used with --pause\n"),
        (["-p", "-o", "out.txt", "PKT.TU0"], 2, "pktsift: --output cannot be used with --pause\n"),
        (["-l", "-l", "PKT.TU0"], 2, "pktsift: --list given twice\n"),
        (["--find=", "PKT.TU0"], 2, "pktsift: --find needs a text to search for\n"),
        (["--copy-area=2", "PKT.TU0"], 2,
         "pktsift: --copy-area: '2' is not AREA:NAME (an area number and a packet name)\n"),
        (["--move-area=2:../X", "PKT.TU0"], 2,
         "pktsift: --move-area: '../X' is not a packet name: %s\n" % NAME_RULE),
        # Names a reader could not open: longer than the header's packet id,
        # or other characters; only a typed .000 is taken off.
        (["--copy-area=2:VERYLONGNAME", "PKT.TU0"], 2,
         "pktsift: --copy-area: 'VERYLONGNAME' is not a packet name: %s\n" % NAME_RULE),
        (["--copy-area=2:old.mail", "PKT.TU0"], 2,
         "pktsift: --copy-area: 'old.mail' is not a packet name: %s\n" % NAME_RULE),
        (["--copy-area=2:OLD.000.000", "PKT.TU0"], 2,
         "pktsift: --copy-area: 'OLD.000.000' is not a packet name: %s\n" % NAME_RULE),
        (["--copy-area=2:", "PKT.TU0"], 2, "pktsift: --copy-area: '' is not a packet name: %s\n" % NAME_RULE),
        (["-q", "NONE.TU0"], 3, "pktsift: NONE.TU0: No such file or directory\n"),
        (["-q", "sub"], 3, "pktsift: sub: Is a directory\n"),
        (["-q", "notes.txt"], 3, "pktsift: notes.txt: not a zip or ARJ archive\n"),
        (["-q", "NOINF.ZIP"], 3, "pktsift: NOINF.ZIP: not a Blue Wave packet (no .INF file in the archive) "
         "nor a QWK packet (no CONTROL.DAT and MESSAGES.DAT); it holds README.TXT\n"),
        (["-q", "NOFTI.ZIP"], 3, "pktsift: NOFTI.ZIP has no .FTI file\n"),
        (["--output=PKT.TU0", "PKT.TU0"], 2, "pktsift: --output PKT.TU0 is an archive; it is not overwritten\n"),
        (["--output=KEEP.ARJ", "PKT.TU0"], 2, "pktsift: --output KEEP.ARJ is an archive; it is not overwritten\n"),
        (["--work-dir=full", "PKT.TU0"], 2, "pktsift: --work-dir full holds files; give a new or an empty directory\n"),
        (["--output=nodir/out.txt", "PKT.TU0"], 6, "pktsift: nodir/out.txt: No such file or directory\n"),
        (["--copy-area=2:-x", "PKT.TU0"], 2, "pktsift: --copy-area: '-x' is not a packet name: %s\n" % NAME_RULE),
        # Files the job writes itself, also when they do not exist yet.
        (["-t", "-o", "TAGLINE", "PKT.TU0"], 2, "pktsift: --output TAGLINE is the tag-line file\n"),
        (["--copy-area=2:OLD", "-o", "old.000", "PKT.TU0"], 2,
         "pktsift: --output old.000 is a merge target\n"),
        (["-w", "WD", "-o", "WD/list.txt", "PKT.TU0"], 2,
         "pktsift: --output WD/list.txt is inside the work directory\n"),
        (["--taglines=WD/TL", "-w", "WD", "PKT.TU0"], 2,
         "pktsift: --taglines WD/TL is inside the work directory\n"),
    ]

    def test_refusals(self):
        r0 = self.run_in("r")
        os.makedirs(os.path.join(r0.dir, "sub"))
        os.makedirs(os.path.join(r0.dir, "full"))
        with open(os.path.join(r0.dir, "full", "mine.txt"), "w") as fh:
            fh.write("mine\n")
        with open(os.path.join(r0.dir, "notes.txt"), "w") as fh:
            fh.write("notes\n")
        with zipfile.ZipFile(os.path.join(r0.dir, "NOINF.ZIP"), "w") as z:
            z.writestr("README.TXT", "no packet here")
        with zipfile.ZipFile(os.path.join(r0.dir, "NOFTI.ZIP"), "w") as z:
            for n, data in r0.members().items():
                if not n.endswith(".FTI"):
                    z.writestr(n, data)
        common.build(KEEP_ARJ, r0.dir)
        for p in os.listdir(r0.dir):
            common.set_fixed_time(os.path.join(r0.dir, p))
        snapshot = {}
        for dirpath, _, files in os.walk(r0.dir):
            for f in files:
                p = os.path.join(dirpath, f)
                snapshot[p] = (read(p), os.stat(p).st_mtime_ns)
        for args, status, message in self.CASES:
            with self.subTest(args=args):
                r = r0(args)
                self.assertEqual(r.returncode, status, r.stderr)
                err = r.stderr.decode()
                self.assertTrue(err.startswith(message), err)
                if status == 2 and "archive given" not in message and "not overwritten" not in message \
                        and "holds files" not in message:
                    self.assertIn("Try 'pktsift --help' for more information.\n", err)
                self.assertEqual(r.stdout, b"")
                now = {}
                for dirpath, _, files in os.walk(r0.dir):
                    for f in files:
                        p = os.path.join(dirpath, f)
                        now[p] = (read(p), os.stat(p).st_mtime_ns)
                self.assertEqual(now, snapshot)
                self.assertEqual(sorted(os.listdir(r0.dir)),
                                 ["KEEP.ARJ", "NOFTI.ZIP", "NOINF.ZIP", "PKT.TU0", "full", "notes.txt",
                                  "sub"])
                self.assertEqual(os.listdir(r0.tmp), [])

    def test_upper_bounds_are_taken(self):
        r = self.run_in("bounds")
        for args, status in ((["--size=32767"], 0), (["--find=" + "x" * 127], 1)):
            with self.subTest(args=args[0][:12]):
                p = r(["-q"] + args + ["PKT.TU0"])
                self.assertEqual(p.returncode, status, p.stderr)
                self.assertEqual(p.stderr, b"")

    def test_merge_target_is_upper_cased(self):
        r = self.run_in("upper")
        p = r(["-q", "--copy-area=2:abc", "PKT.TU0"])
        self.assertEqual(p.returncode, 0, p.stderr)
        self.assertIn("ABC.000", os.listdir(r.dir))
        self.assertNotIn("abc.000", os.listdir(r.dir))
        with zipfile.ZipFile(os.path.join(r.dir, "ABC.000")) as z:
            self.assertEqual(sorted(z.namelist()),
                             ["ABC.DAT", "ABC.FTI", "ABC.INF", "ABC.MIX", "ABC.XTI"])

    def test_read_only_archive(self):
        r = self.run_in("ro")
        os.chmod(r.archive, 0o444)
        before = read(r.archive)
        for args in (["-n"], ["-d"], ["-b"]):
            with self.subTest(args=args):
                p = r(args + ["PKT.TU0"])
                self.assertEqual(p.returncode, 6)
                self.assertEqual(p.stderr, b"pktsift: PKT.TU0: the archive is read-only; nothing changed\n")
                self.assertEqual(read(r.archive), before)
        # The jobs that only read are not refused.
        for args in (["-l"], ["--check"], ["--dry-run", "-n"]):
            with self.subTest(args=args):
                p = r(args + ["PKT.TU0"])
                self.assertEqual(p.returncode, 0, p.stderr)
        self.assertNothingLeft(r)

    def test_unreadable_archive(self):
        r = self.run_in("unread")
        os.chmod(r.archive, 0)
        if os.geteuid() == 0:
            setpriv = shutil.which("setpriv")
            if setpriv is None:
                self.skipTest("root without setpriv")
            for dirpath, dirnames, files in os.walk(self.top):
                for n in dirnames + files + [""]:
                    os.lchown(os.path.join(dirpath, n), 65534, 65534)
            cmd = [setpriv, "--reuid=65534", "--regid=65534", "--clear-groups", BIN, "-q", "PKT.TU0"]
        else:
            cmd = [BIN, "-q", "PKT.TU0"]
        p = subprocess.run(cmd, cwd=r.dir, env=common.environment(r.dir, r.tmp), capture_output=True,
                           stdin=subprocess.DEVNULL, timeout=60)
        self.assertEqual(p.returncode, 3)
        self.assertEqual(p.stderr, b"pktsift: PKT.TU0: Permission denied\n")


class Paths(Base):
    def test_absolute_path_and_verbose_commands(self):
        r = self.run_in("abs")
        p = r(["-v", os.path.abspath(r.archive)])
        self.assertEqual(p.returncode, 0, p.stderr)
        err = p.stderr.decode()
        self.assertIn("pktsift: running PKUNZIP.EXE -o %s *.* %s/" % (r.archive, r.tmp), err)
        self.assertIn("pktsift: running PKZIP.EXE -a %s %s/" % (r.archive, r.tmp), err)
        self.assertIn(".XTI", "".join(r.members()))
        self.assertNothingLeft(r)

    def test_missing_companions_are_looked_for_in_named_folders(self):
        # A copy of pktsift alone: a zip packet needs no companion, since the
        # zip work is done in process; for an ARJ packet the message names
        # the folders it looked in, without "bin/.." parts.
        r = self.run_in("alone")
        os.makedirs(os.path.join(r.dir, "b"))
        shutil.copy(BIN, os.path.join(r.dir, "b", "pktsift"))
        alone = os.path.join(r.dir, "b", "pktsift")
        env = common.environment(r.dir, r.tmp, {"PATH": "/nonexistent"})
        for args in (["-q", "PKT.TU0"], ["--check", "PKT.TU0"], ["--list", "PKT.TU0"]):
            with self.subTest(args=args):
                p = subprocess.run([alone] + args, cwd=r.dir, env=env, stdin=subprocess.DEVNULL,
                                   capture_output=True, timeout=60)
                self.assertEqual(p.returncode, 0, p.stderr)
                self.assertNotIn(b".EXE", p.stderr)
        self.assertIn(".XTI", "".join(r.members()))
        arj = self.run_in("alone-arj", PACKET.replace("archive PKT.TU0", "archive PKT.TU0\nkind arj"))
        p = subprocess.run([alone, "-q", "PKT.TU0"], cwd=arj.dir, env=env,
                           stdin=subprocess.DEVNULL, capture_output=True, timeout=60)
        self.assertEqual(p.returncode, 4, p.stderr)
        self.assertEqual(p.stderr.decode(),
                         "pktsift: ARJ.EXE cannot be started: No such file or directory (looked "
                         "for it on PATH (/nonexistent), then in %s/libexec/pktsift and %s/b)\n"
                         % (r.dir, r.dir))

    def test_companion_lines_in_the_faces_form(self):
        # The Unix face says a companion's line with its own prefix and shows
        # the control characters of a member's name as ^X, into a file too;
        # the DOS face relays the line as the companion wrote it.
        r = self.run_in("relay")
        with zipfile.ZipFile(r.archive, "a") as z:
            z.writestr("/\x1b[2Jevil", "x")
        with open(os.path.join(r.dir, "BAD.ARJ"), "wb") as fh:
            fh.write(b"\x60\xea" + b"\0" * 40)
        for args, first in (
            (["-q", "PKT.TU0"], b"pktsift: PKUNZIP.EXE: skipped /^[[2Jevil: absolute name\n"),
            (["/S700", "PKT.TU0"], b"PKUNZIP.EXE: skipped /\x1b[2Jevil: absolute name\n"),
            (["-q", "BAD.ARJ"],
             b"pktsift: ARJ.EXE: cannot read BAD.ARJ: arj ended with status 2\n"),
            (["--check", "BAD.ARJ"],
             b"pktsift: ARJ.EXE: cannot read BAD.ARJ: arj ended with status 2\n"),
        ):
            with self.subTest(args=args):
                p = r(args)
                self.assertTrue(p.stderr.startswith(first), p.stderr)
                if args[0] != "/S700":
                    self.assertTrue(all(l.startswith(b"pktsift: ")
                                        for l in p.stderr.splitlines()), p.stderr)

    def test_archive_named_like_an_option(self):
        # After "--" a name that begins with '-' is the archive, and the
        # archivers get it as a path, never as an option of theirs.
        r = self.run_in("dash")
        os.rename(r.archive, os.path.join(r.dir, "-o.TU0"))
        r.archive = os.path.join(r.dir, "-o.TU0")
        p = r(["-q", "--", "-o.TU0"])
        self.assertEqual(p.returncode, 0, p.stderr)
        self.assertIn("PKT.XTI", r.members())
        self.assertNothingLeft(r)

    def test_keep_work_and_work_dir(self):
        r = self.run_in("keep")
        p = r(["-q", "-k", "PKT.TU0"])
        self.assertEqual(p.returncode, 0, p.stderr)
        kept = p.stderr.decode().split("work directory kept: ")[1].strip()
        self.assertTrue(kept.startswith(r.tmp + "/pktsift-"), kept)
        # The packet's headers are there; its texts, which the default job
        # never reads, stay in the archive (the repack copies their member).
        for ext in ("INF", "MIX", "FTI", "XTI"):
            self.assertTrue(os.path.isfile(os.path.join(kept, "PKT." + ext)), ext)
        self.assertFalse(os.path.exists(os.path.join(kept, "PKT.DAT")))
        self.assertIn(".DAT", "".join(r.members()))
        # A job that reads the texts has them.
        p = r(["-q", "-k", "--export", "PKT.TU0"])
        self.assertEqual(p.returncode, 0, p.stderr)
        kept = p.stderr.decode().split("work directory kept: ")[1].strip()
        self.assertTrue(os.path.isfile(os.path.join(kept, "PKT.DAT")))
        self.assertEqual(stat.S_IMODE(os.stat(kept).st_mode), 0o700)
        # A new directory is made and removed; an empty one is used and left.
        p = r(["-q", "--work-dir=fresh", "PKT.TU0"])
        self.assertEqual(p.returncode, 0, p.stderr)
        self.assertFalse(os.path.exists(os.path.join(r.dir, "fresh")))
        os.makedirs(os.path.join(r.dir, "empty"))
        p = r(["-q", "--work-dir=empty", "PKT.TU0"])
        self.assertEqual(p.returncode, 0, p.stderr)
        self.assertEqual(os.listdir(os.path.join(r.dir, "empty")), [])


DISPLAY = r"""packet PKT
archive PKT.TU0
header
  loginname JOHN DOE
  aliasname JD
area 1
  title "Caf\x82 \xc9\xcd\xbb"
msg
  from "J\x81RGEN M\x81LLER"
  to JOHN DOE
  subject "Gr\x81\xe1e \xb3 box"
  text "\x20Line one\rLine two\r\n\x01MSGID: 2:240/1 1234\rEsc \x1b[2J here\r\x01PATH: 240/1\rLast line"
msg
  from SUE
  to JD
  subject For the alias
  | Short.
"""


def read(path):
    with open(path, "rb") as fh:
        return fh.read()


def iconv(data):
    return subprocess.run(["iconv", "-f", "IBM437", "-t", "UTF-8"], input=data, capture_output=True,
                          check=True).stdout


class Display(Base):
    """Texts as a person reads them: UTF-8 by iconv, one LF per line end, no
    kludge lines, control characters as ^X."""

    def test_full_listing_in_utf8(self):
        r = self.run_in("utf", DISPLAY)
        before = read(r.archive)
        p = r(["--list", "--charset=utf-8", "PKT.TU0"])
        self.assertEqual(p.returncode, 0, p.stderr)
        out = p.stdout
        self.assertIn(b"From: " + iconv(b"J\x81RGEN M\x81LLER") + b"\n", out)
        self.assertIn(b"Subj: " + iconv(b"Gr\x81\xe1e \xb3 box") + b"\n", out)
        self.assertIn(iconv(b"Caf\x82 \xc9\xcd\xbb"), out)
        self.assertIn(b"\nLine one\nLine two\nEsc ^[[2J here\nLast line\n", out)
        self.assertNotIn(b"MSGID", out)
        self.assertNotIn(b"\r", out)
        self.assertNotIn(b"\x1b", out)
        out.decode("utf-8")  # all of it is UTF-8
        # --list leaves the packet as it was, bytes and date.
        self.assertEqual(read(r.archive), before)
        self.assertEqual(os.stat(r.archive).st_mtime_ns, common.FIXED_NS)
        self.assertNothingLeft(r)
        # The kludges on request; cp437 shows the packet's own bytes.
        p = r(["--list", "--kludges", "--charset=cp437", "PKT.TU0"])
        self.assertIn(b"\n@MSGID: 2:240/1 1234\n", p.stdout)
        self.assertIn(b"From: J\x81RGEN M\x81LLER\n", p.stdout)
        # auto follows the locale.
        p = r(["--list", "PKT.TU0"], env={"LC_ALL": "C.UTF-8"})
        self.assertIn(iconv(b"J\x81RGEN"), p.stdout)

    def test_other_locales(self):
        """A locale that is not UTF-8 gets its own charset ('?' for what it
        lacks), and --find is read in it; a text the locale cannot read is
        named as such, with the locale."""
        r = self.run_in("locale", DISPLAY)
        p = r(["--find=Müller", "PKT.TU0"], env={"LC_ALL": "C"})
        self.assertEqual(p.returncode, 2)
        self.assertIn("pktsift: --find: 'Müller' is not text in the locale C (charset "
                      "ANSI_X3.4-1968)", p.stderr.decode())
        p = r(["--list", "PKT.TU0"], env={"LC_ALL": "C"})
        self.assertIn(b"From: J?RGEN M?LLER\n", p.stdout)
        self.assertTrue(all(b < 0x80 for b in p.stdout))
        if shutil.which("localedef") is None:
            self.skipTest("no localedef (Debian package locales)")
        locales = os.path.join(r.tmp, "..", "locales")
        os.makedirs(locales, exist_ok=True)
        made = subprocess.run(["localedef", "-i", "de_DE", "-f", "ISO-8859-1",
                               os.path.join(locales, "de_DE.ISO-8859-1")], capture_output=True)
        if made.returncode not in (0, 1):  # 1: warnings only
            self.skipTest("localedef failed: " + made.stderr.decode("latin-1"))
        supp = os.path.join(os.path.dirname(os.path.abspath(__file__)), "locpath.supp")
        latin1 = {"LC_ALL": "de_DE.ISO-8859-1", "LOCPATH": os.path.abspath(locales),
                  "LSAN_OPTIONS": os.environ.get("LSAN_OPTIONS", "") +
                  ":suppressions=%s:print_suppressions=0" % supp}
        p = r(["--list", "PKT.TU0"], env=latin1)
        self.assertEqual(p.returncode, 0, p.stderr)
        self.assertIn(b"From: J\xfcRGEN M\xfcLLER\n", p.stdout)
        self.assertIn(b"Subj: Gr\xfc\xdfe ? box\n", p.stdout)
        # Nothing in the C1 range reaches an 8-bit terminal.
        self.assertFalse(any(0x80 <= b <= 0x9f for b in p.stdout))
        p = r([b"--find=m\xfcller", "PKT.TU0"], env=latin1)
        self.assertEqual(p.stderr, b"pktsift: 1 message found and tagged\n")

    def test_area_table_shows_every_mix_record(self):
        # A broken .MIX gives area 1 a second record in the place of area
        # 2's: that record is a row of its own, not merged into area 1's.
        r = self.run_in("twice", PACKET + 'poke MIX 14 "1\\0"\n')
        p = r(["--list", "PKT.TU0"])
        self.assertEqual(p.returncode, 0, p.stderr)
        lines = p.stdout.decode("cp437").splitlines()
        at = next(i for i, l in enumerate(lines) if l.startswith("Area   Tag"))
        rows = [l.split()[0] for l in lines[at + 1:] if l.strip()][:3]
        self.assertEqual(rows, ["1", "2", "1"], "\n".join(lines[at:at + 5]))

    def test_find_a_utf8_word_and_the_alias(self):
        r = self.run_in("find", DISPLAY)
        p = r(["--find=Müller", "PKT.TU0"], env={"LC_ALL": "C.UTF-8"})
        self.assertEqual(p.returncode, 0, p.stderr)
        self.assertIn(iconv(b"J\x81RGEN M\x81LLER"), p.stdout)
        self.assertEqual(p.stderr, b"pktsift: 1 message found and tagged\n")
        # The letters of code page 437 fold too: MÜLLER finds MüLLER.
        p = r(["--find=MÜLLER", "PKT.TU0"], env={"LC_ALL": "C.UTF-8"})
        self.assertEqual(p.stderr, b"pktsift: 1 message found and tagged\n")
        p = r(["--find=Müller€", "PKT.TU0"], env={"LC_ALL": "C.UTF-8"})
        self.assertEqual(p.returncode, 2)
        self.assertIn("pktsift: --find: '€' has no character in code page 437\n", p.stderr.decode())
        p = r(["--find=nowhere", "PKT.TU0"])
        self.assertEqual(p.returncode, 1, p.stderr)
        # The alias counts as the owner's name: its mail is listed with a star
        # and tagged; the DOS face keeps to the login name.
        p = r(["-q", "PKT.TU0"])
        self.assertIn(b"     2*SUE             -> JD              : For the alias\n", p.stdout)
        xti = common.by_ext(r.members())[".XTI"]
        self.assertEqual(xti[2] & 0x08, 0x08)
        d = self.run_in("dos", DISPLAY)
        p = d(["PKT.TU0"], dos=True)
        self.assertNotIn(b"For the alias", p.stdout)


# A second packet beside PKT.TU0: no chess, another tag line.
OTHER = (PACKET.replace("packet PKT\narchive PKT.TU0", "packet QQQ\narchive QQQ.TU0")
         .replace("hess", "heckers").replace("Tag line one", "Tag line two"))

BROKEN = (PACKET.replace("packet PKT\narchive PKT.TU0", "packet BAD\narchive BAD.TU0")
          .replace("subject Hello\n", "subject Hello\n  msglength 4096\n", 1))


class SeveralArchives(Base):
    """Several archives are done one after the other, each as it would be
    alone; every line names its archive; the status is the worst."""

    def two(self, name):
        r = self.run_in(name)
        common.set_fixed_time(common.build(OTHER, r.dir))
        return r

    def test_each_packet_as_if_alone(self):
        for args in (["-q"], ["-n"], ["-d"], ["-t"], ["-b"], ["--find=hello"]):
            with self.subTest(args=args):
                both = self.two("both%s" % args[0])
                alone = self.two("alone%s" % args[0])
                r = both(args + ["PKT.TU0", "QQQ.TU0"])
                self.assertEqual(r.returncode, 0, r.stderr)
                for name in ("PKT.TU0", "QQQ.TU0"):
                    self.assertEqual(alone(args + [name]).returncode, 0)
                for name in ("PKT.TU0", "QQQ.TU0"):
                    self.assertEqual(both.members(name), alone.members(name), name)
                    self.assertEqual(os.stat(os.path.join(both.dir, name)).st_mtime_ns, common.FIXED_NS)
                if args == ["-t"]:
                    self.assertEqual(read(os.path.join(both.dir, "TAGLINE")),
                                     read(os.path.join(alone.dir, "TAGLINE")))
                self.assertEqual(os.listdir(both.tmp), [])

    def test_a_failing_archive_stops_none_and_the_worst_status_counts(self):
        CASES = [
            (["-f", "chess", "PKT.TU0", "QQQ.TU0"], 0),  # grep's rule: a hit anywhere
            (["-f", "nowhere", "PKT.TU0", "QQQ.TU0"], 1),
            (["-f", "nowhere", "PKT.TU0", "NONE.TU0"], 3),  # a failure outranks no hits
            (["-n", "NONE.TU0", "notes.txt", "PKT.TU0"], 3),
            (["--check", "PKT.TU0", "BAD.TU0"], 7),
            (["--check", "BAD.TU0", "NONE.TU0"], 7),
        ]
        for args, status in CASES:
            with self.subTest(args=args):
                r = self.two("st%d" % CASES.index((args, status)))
                common.set_fixed_time(common.build(BROKEN, r.dir))
                with open(os.path.join(r.dir, "notes.txt"), "w") as fh:
                    fh.write("notes\n")
                p = r(args)
                self.assertEqual(p.returncode, status, p.stderr)
                # Every diagnostic names the archive it is about.
                for line in p.stderr.decode().splitlines():
                    self.assertRegex(line, r"^pktsift: (PKT|QQQ|BAD|NONE)\.TU0|^pktsift: notes\.txt", line)
                if "-n" in args:
                    subjects = common.by_ext(r.members())[".FTI"]
                    self.assertIn(b"Hello", subjects)
                    self.assertIn(b"=", subjects[0:186], "PKT.TU0 after two failing archives")

    def test_names_on_output_lines(self):
        r = self.two("names")
        cases = [
            (["-f", "hello", "PKT.TU0", "QQQ.TU0"], [b"PKT.TU0: AREA: Netmail", b"QQQ.TU0: AREA: Netmail"]),
            (["-f", "hello", "-h", "PKT.TU0", "QQQ.TU0"], [b"AREA: Netmail", b"AREA: Netmail"]),
            (["-f", "hello", "-H", "PKT.TU0"], [b"PKT.TU0: AREA: Netmail"]),
            (["--with-filename", "-e", "PKT.TU0"], [b"PKT.TU0: AREA: Netmail", b"PKT.TU0: AREA: Local chat"]),
        ]
        for args, areas in cases:
            with self.subTest(args=args):
                p = r(args)
                self.assertEqual(p.returncode, 0, p.stderr)
                lines = p.stdout.splitlines()
                self.assertEqual([l for l in lines if b"AREA: " in l], areas)
                if "-h" not in args:
                    # Each line, also each line of an exported text.
                    given = [a.encode() for a in args if a.endswith(".TU0")]
                    name = given[0] if len(given) == 1 else None
                    for l in lines:
                        self.assertRegex(l, rb"^(PKT|QQQ)\.TU0: ")
                        if name:
                            self.assertTrue(l.startswith(name + b": "), l)
        # The problem lines of a check always name the archive; -q keeps
        # quiet about the sound packet only.
        common.set_fixed_time(common.build(BROKEN, r.dir))
        p = r(["--check", "-q", "PKT.TU0", "BAD.TU0"])
        self.assertEqual(p.returncode, 7)
        self.assertTrue(p.stdout.startswith(b"BAD.TU0: BAD.FTI record 1: error: "), p.stdout)
        self.assertEqual(p.stderr.decode().splitlines(),
                         [l for l in p.stderr.decode().splitlines() if l.startswith("pktsift: BAD.TU0: ")])
        self.assertIn("pktsift: BAD.TU0: 2 areas, 5 messages, ", p.stderr.decode())

    def test_json_objects_name_their_archive(self):
        r = self.two("json")
        p = r(["--json", "-l", "PKT.TU0", "QQQ.TU0"])
        self.assertEqual(p.returncode, 0, p.stderr)
        objs = [json.loads(l) for l in p.stdout.decode().splitlines()]
        self.assertEqual([o["archive"] for o in objs if o["type"] in ("packet", "summary")],
                         ["PKT.TU0", "PKT.TU0", "QQQ.TU0", "QQQ.TU0"])
        seen = "PKT.TU0"
        for o in objs:
            self.assertEqual(list(o)[:2], ["type", "archive"])
            if o["type"] == "packet":
                seen = o["archive"]
            self.assertEqual(o["archive"], seen)
        self.assertEqual(sum(o["type"] == "message" for o in objs), 10)


def rewrite_zip(path, order=None, bad_crc=None, flip=None, cut=None):
    """Writes the zip at `path` anew: members in `order` (default as they
    are), the stored CRC of member `bad_crc` wrong, one byte of member
    `flip`'s compressed data changed, or the file cut to `cut` bytes."""
    with zipfile.ZipFile(path) as z:
        members = [(i.filename, z.read(i.filename)) for i in z.infolist()]
    if order:
        members.sort(key=lambda m: order.index(m[0]) if m[0] in order else len(order))
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        for name, data in members:
            z.writestr(name, data)
    data = bytearray(read(path))
    with zipfile.ZipFile(path) as z:
        for i in z.infolist():
            at = i.header_offset
            start = at + 30 + len(i.filename.encode()) + len(i.extra)
            if i.filename == bad_crc:
                data[at + 14:at + 18] = b"\x4d\x3c\x2b\x1a"
                central = data.index(b"PK\x01\x02", z.start_dir)
                while data[central + 46:central + 46 + len(i.filename)] != i.filename.encode():
                    n, m, k = struct.unpack("<HHH", data[central + 28:central + 34])
                    central += 46 + n + m + k
                data[central + 16:central + 20] = b"\x4d\x3c\x2b\x1a"
            if i.filename == flip:
                data[start + i.compress_size // 2] ^= 0x55
    if cut:
        data = data[:cut]
    with open(path, "wb") as fh:
        fh.write(data)
    common.set_fixed_time(path)


def zip_stored(path, name):
    """A member's CRC-32 as its header stores it, and its stored bytes."""
    with zipfile.ZipFile(path) as z:
        i = z.getinfo(name)
    data = read(path)
    n, m = struct.unpack("<HH", data[i.header_offset + 26:i.header_offset + 30])
    start = i.header_offset + 30 + n + m
    return i.CRC, data[start:start + i.compress_size]


def no_leak_check():
    """The environment of a run under strace: LeakSanitizer cannot work under
    ptrace."""
    return {"ASAN_OPTIONS": os.environ.get("ASAN_OPTIONS", "") + ":detect_leaks=0"}


# A write of a traced call: an open for writing or creating, or a call that
# makes, renames, links or removes a name; strace -y shows a descriptor
# with its path.
WRITE_CALL = re.compile(
    r'^(?:\d+ +)?(openat|open|creat|mkdir|mkdirat|rename|renameat|renameat2|link|linkat|'
    r'symlink|symlinkat|unlink|unlinkat|rmdir)\((.*)\) += (-?\d+)')


def written_paths(trace):
    """The paths the traced run wrote to or changed, as strace -y shows them."""
    out = []
    for line in trace.splitlines():
        m = WRITE_CALL.match(line)
        if not m or m.group(3).startswith("-"):
            continue
        call, args = m.group(1), m.group(2)
        if call in ("openat", "open") and not re.search(r"O_WRONLY|O_RDWR|O_CREAT|O_TMPFILE", args):
            continue
        # "3</tmp/x>, \"NAME\"" or "\"/path\"": every path the call names.
        dirs = re.findall(r"\d+<([^>]*)>", args)
        names = re.findall(r'"((?:[^"\\]|\\.)*)"', args)
        for n in names:
            if n.startswith("/"):
                out.append(n)
            elif dirs:
                out.append(dirs[0] + "/" + n)
            else:
                out.append(os.path.join("@CWD@", n))
    return out


def traced_writes(test, r, args):
    """The paths a run of pktsift ARGS PKT.TU0 in r.dir wrote to, under strace."""
    log = os.path.join(test.top, "trace")
    p = subprocess.run(["strace", "-f", "-y", "-qq", "-o", log, "-e", "trace=%file,%desc", BIN] +
                       args + ["PKT.TU0"], cwd=r.dir,
                       env=common.environment(r.dir, r.tmp, no_leak_check()),
                       capture_output=True, stdin=subprocess.DEVNULL, timeout=60)
    test.assertIn(p.returncode, (0, 1), p.stderr)
    with open(log) as fh:
        return written_paths(fh.read())


class ReadOnlyJobs(Base):
    @unittest.skipUnless(shutil.which("strace"), "strace is not installed")
    def test_read_only_jobs_write_only_private_files_in_tmpdir(self):
        # Nothing is written beside the packet or in the current directory
        # (no lock, no temporary file), and what the run makes in $TMPDIR is
        # gone when it ends.
        r = self.run_in("ro")
        before = read(r.archive)
        for args in (["--check"], ["--list"], ["--json", "--check"], ["--json", "--list"], ["--dry-run"],
                     ["--dry-run", "--number"], ["--dry-run", "--find=story"]):
            with self.subTest(args=args):
                paths = traced_writes(self, r, args)
                outside = [w for w in paths if not w.startswith(r.tmp + "/") and
                           not w.startswith("/dev/")]
                self.assertEqual(outside, [])
                if "--dry-run" not in args:
                    # A small packet's check and listing hold it in memory:
                    # no file at all, no work directory.
                    self.assertEqual(paths, [])
                else:
                    self.assertTrue(any(w.startswith(r.tmp + "/") for w in paths), paths)
                self.assertEqual(os.listdir(r.tmp), [])
                self.assertEqual(read(r.archive), before)
                self.assertNothingLeft(r)


def zip_contents(path):
    """The members of the zip at `path` in their order, each with its stored
    CRC-32 and its bytes as stored (damaged ones too)."""
    with zipfile.ZipFile(path) as z:
        names = [i.filename for i in z.infolist()]
    return [(n, zip_stored(path, n)) for n in names]


class JobsInMemory(Base):
    """A small packet's members are held in memory by every job: only a
    member the job changes or makes is written into the work directory, and
    what the job shows and packs is what it was through files (--work-dir,
    or --keep-work, which keep every member a file)."""

    JOBS = [["-q"], ["--find=story"], ["--find=nothing-like-this"], ["-q", "--number"],
            ["-q", "--dedup"], ["--list"], ["--json", "--list"]]

    @unittest.skipUnless(shutil.which("strace"), "strace is not installed")
    def test_only_the_members_a_job_changes_are_written(self):
        # (the job, the files it writes into the work directory: a job that
        # changes nothing makes none, as a listing, ReadOnlyJobs)
        for args, written in ((["--find=nothing-like-this"], None), (["-q"], ["PKT.XTI"]),
                              (["-q", "--number"], ["PKT.FTI", "PKT.XTI"])):
            with self.subTest(args=args):
                r = self.run_in("w-" + "-".join(a.strip("-=") for a in args))
                paths = traced_writes(self, r, args)
                # The work directory itself (made and removed), and below it
                # only the members written.
                work = sorted({w.rstrip("/") for w in paths if w.startswith(r.tmp + "/") and
                               "/" not in w[len(r.tmp) + 1:].rstrip("/")})
                if written is None:
                    self.assertEqual([w for w in paths if w.startswith(r.tmp + "/")], [])
                    continue
                self.assertEqual(len(work), 1, paths)
                files = sorted({os.path.basename(w) for w in paths
                                if w.startswith(work[0] + "/") and w != work[0] + "/"})
                self.assertEqual(files, written, paths)
                self.assertNothingLeft(r)

    def test_jobs_in_memory_do_what_they_do_through_files(self):
        # A clean packet, and one whose texts (or index) do not pass their
        # CRC: a job that reads them finds it, one that does not copies them.
        damages = [("clean", {}), ("dat", {"bad_crc": "PKT.DAT"}), ("fti", {"bad_crc": "PKT.FTI"})]
        for damage, how in damages:
            for n, args in enumerate(self.JOBS):
                with self.subTest(damage=damage, args=args):
                    held, files = self.run_in("h-%s-%d" % (damage, n)), self.run_in(
                        "f-%s-%d" % (damage, n))
                    for r in (held, files):
                        if how:
                            rewrite_zip(r.archive, **how)
                    a = held(args + ["PKT.TU0"])
                    b = files(args + ["--work-dir=" + os.path.join(files.tmp, "w"), "PKT.TU0"])
                    self.assertEqual((a.returncode, a.stdout, a.stderr),
                                     (b.returncode, b.stdout, b.stderr))
                    self.assertEqual(zip_contents(held.archive), zip_contents(files.archive))
                    self.assertNothingLeft(held)
                    self.assertNothingLeft(files)

    def test_a_member_memory_cannot_take_fails_with_its_reason(self):
        # No file may grow past 64 bytes, memory files neither: the .FTI can
        # be held nowhere (no work directory is made yet), and the run says
        # why and leaves the archive as it was.
        r = self.run_in("fsize")
        before = read(r.archive)
        p = r(["-q", "PKT.TU0"],
              preexec_fn=lambda: resource.setrlimit(resource.RLIMIT_FSIZE, (64, 64)))
        self.assertEqual(p.returncode, 4, p.stderr)
        self.assertRegex(p.stderr.decode(), r"cannot write \S*PKT\.FTI: File too large\n")
        self.assertEqual(read(r.archive), before)
        self.assertNothingLeft(r)

    def test_kept_work_leaves_every_member_read_as_a_file(self):
        r = self.run_in("keep")
        p = r(["-q", "--keep-work", "PKT.TU0"])
        self.assertEqual(p.returncode, 0, p.stderr)
        kept = os.listdir(r.tmp)
        self.assertEqual(len(kept), 1, kept)
        # The default job reads no text: the texts stay in the archive.
        self.assertEqual(sorted(os.listdir(os.path.join(r.tmp, kept[0]))),
                         ["PKT.FTI", "PKT.INF", "PKT.MIX", "PKT.XTI"])
        shutil.rmtree(os.path.join(r.tmp, kept[0]))
        p = r(["--list", "--keep-work", "PKT.TU0"])
        kept = os.listdir(r.tmp)
        self.assertEqual(sorted(os.listdir(os.path.join(r.tmp, kept[0]))),
                         ["PKT.DAT", "PKT.FTI", "PKT.INF", "PKT.MIX", "PKT.XTI"])


class SmallWork(Base):
    @unittest.skipUnless(shutil.which("strace"), "strace is not installed")
    def test_a_small_packets_jobs_start_no_thread(self):
        # The search, the duplicate search, the deflate of a changed member
        # and the repack's copying and writing are done on the main thread
        # when the work is this small; a large packet's start them
        # (robustness/threads_switch.py).
        for args in (["-q"], ["--find=story"], ["-q", "--number"], ["-q", "--dedup"],
                     ["--list"], ["-q", "--taglines=tags.txt"]):
            with self.subTest(args=args):
                r = self.run_in("t-" + "-".join(a.strip("-=.") for a in args))
                log = os.path.join(self.top, "trace")
                p = subprocess.run(["strace", "-f", "-qq", "-o", log, "-e", "trace=clone,clone3",
                                    BIN] + args + ["PKT.TU0"], cwd=r.dir,
                                   env=common.environment(r.dir, r.tmp, no_leak_check()),
                                   capture_output=True, stdin=subprocess.DEVNULL, timeout=60)
                self.assertEqual(p.returncode, 0, p.stderr)
                with open(log) as fh:
                    trace = fh.read()
                self.assertNotIn("CLONE_THREAD", trace)


class CheckInMemory(Base):
    """A small packet's check unpacks into memory; what it reports is what a
    check through a work directory (--work-dir, or members too large to be
    held) reports, byte for byte."""

    def test_the_check_in_memory_reports_as_through_files(self):
        def big(path):
            # One member over the bound of a member held in memory.
            with zipfile.ZipFile(path, "a", compression=zipfile.ZIP_DEFLATED) as z:
                z.writestr("BIG.TXT", bytes(9 << 20))

        def twins(path):
            # Two names for one file, and a member named for no packet.
            with zipfile.ZipFile(path, "a") as z:
                z.writestr("pkt.mix", b"")
                z.writestr("OTHER.FTI", b"x")

        cases = [("clean", None), ("big", big), ("twins", twins)] + [
            ("d%d" % n, lambda path, how=how: rewrite_zip(path, **how))
            for n, (how, *_) in enumerate(Damaged.CASES)]
        for name, damage in cases:
            with self.subTest(case=name):
                r = self.run_in(name)
                if damage:
                    damage(r.archive)
                for extra in ([], ["--json"]):
                    held = r(["--check"] + extra + ["PKT.TU0"])
                    work = os.path.join(r.tmp, "w")
                    files = r(["--check", "--work-dir=" + work] + extra + ["PKT.TU0"])
                    self.assertFalse(os.path.exists(work))
                    self.assertEqual((held.returncode, held.stdout, held.stderr),
                                     (files.returncode, files.stdout, files.stderr))
                self.assertNothingLeft(r)

    def test_a_download_packet_named_like_a_reply_packet_is_checked_as_one(self):
        # Its .INF says what it is, whether held in memory or unpacked.
        r = self.run_in("new")
        os.rename(r.archive, os.path.join(r.dir, "PKT.NEW"))
        r.archive = os.path.join(r.dir, "PKT.NEW")
        held = r(["--check", "PKT.NEW"])
        files = r(["--check", "--work-dir=" + os.path.join(r.tmp, "w"), "PKT.NEW"])
        self.assertEqual(held.returncode, 0, held.stdout)
        self.assertEqual((held.returncode, held.stdout, held.stderr),
                         (files.returncode, files.stdout, files.stderr))
        self.assertNothingLeft(r)


class Damaged(Base):
    """A damaged archive is called damaged: what is wrong and where, never a
    packet file said to be missing; the check counts it as a broken packet."""

    CASES = [
        # (how it is damaged, the member named, the start of the line on
        # stderr after "pktsift: ", and of the check's problem line)
        ({"bad_crc": "PKT.DAT"}, "PKT.DAT", "PKT.TU0: PKT.DAT: bad CRC (stored 1a2b3c4d, computed ",
         "PKT.TU0: PKT.DAT: error: bad CRC (stored 1a2b3c4d, computed "),
        # The damaged .DAT first: the unpack never got to the .INF.
        ({"bad_crc": "PKT.DAT", "order": ["PKT.DAT"]}, "PKT.DAT", "PKT.TU0: PKT.DAT: bad CRC (",
         "PKT.TU0: PKT.DAT: error: bad CRC ("),
        ({"flip": "PKT.DAT"}, "PKT.DAT", "PKT.TU0: PKT.DAT: damaged", "PKT.TU0: PKT.DAT: error: damaged"),
        ({"cut": 200}, None, "PKT.TU0: damaged archive: ", "PKT.TU0: archive: error: damaged: "),
    ]

    def test_damage_is_named(self):
        for n, (how, member, said, problem) in enumerate(self.CASES):
            with self.subTest(how=how):
                r = self.run_in("d%d" % n)
                rewrite_zip(r.archive, **how)
                before = read(r.archive)
                # A job that reads the texts.
                p = r(["--list", "PKT.TU0"])
                err = p.stderr.decode()
                self.assertEqual(p.returncode, 3, err)
                self.assertIn("\npktsift: " + said, "\n" + err)
                self.assertNotIn("not a Blue Wave packet", err)
                self.assertNotIn("has no ", err)
                self.assertEqual(read(r.archive), before)
                self.assertNothingLeft(r)
                p = r(["--check", "PKT.TU0"])
                self.assertEqual(p.returncode, 7, p.stderr)
                self.assertEqual(len(p.stdout.splitlines()), 1, p.stdout)
                self.assertTrue(p.stdout.decode().startswith(problem), p.stdout)
                p = r(["--check", "--json", "PKT.TU0"])
                objs = [json.loads(l) for l in p.stdout.decode().splitlines()]
                self.assertEqual(p.returncode, 7)
                self.assertEqual([(o["type"], o["file"], o["severity"]) for o in objs[:1]],
                                 [("problem", member or "archive", "error")])
                self.assertEqual(objs[-1]["type"], "summary")
                self.assertEqual(read(r.archive), before)

    def test_a_member_that_inflates_past_its_size_is_refused(self):
        # 64 MB of zeros said to be 100 bytes: the unpack stops as the data
        # pass that size, and the run leaves the archive as it was.
        r = self.run_in("bomb")
        with zipfile.ZipFile(r.archive, "a", compression=zipfile.ZIP_DEFLATED) as z:
            z.writestr("BOMB.TXT", bytes(64 << 20))
        with zipfile.ZipFile(r.archive) as z:
            i, start_dir = z.getinfo("BOMB.TXT"), z.start_dir
        data = bytearray(read(r.archive))
        small = struct.pack("<I", 100)
        data[i.header_offset + 22:i.header_offset + 26] = small
        at = start_dir
        while data[at:at + 4] == b"PK\x01\x02":
            n, m, k = struct.unpack("<HHH", data[at + 28:at + 34])
            if data[at + 46:at + 46 + n] == b"BOMB.TXT":
                data[at + 24:at + 28] = small
            at += 46 + n + m + k
        with open(r.archive, "wb") as fh:
            fh.write(data)
        common.set_fixed_time(r.archive)
        # The removal of the bulletins reads the members besides the packet.
        p = r(["--remove-bulletins", "PKT.TU0"])
        self.assertEqual(p.returncode, 3, p.stderr)
        self.assertEqual(p.stderr.decode().splitlines()[-2:],
                         ["pktsift: PKT.TU0: BOMB.TXT: damaged: its data do not match its header",
                          "pktsift: PKT.TU0 was left as it was"])
        self.assertEqual(read(r.archive), bytes(data))
        self.assertNothingLeft(r)
        self.assertEqual(os.listdir(r.tmp), [])
        # The default job never reads it: it stays in the archive as stored.
        stored = zip_stored(r.archive, "BOMB.TXT")
        p = r(["-q", "PKT.TU0"])
        self.assertEqual(p.returncode, 0, p.stderr)
        self.assertEqual(zip_stored(r.archive, "BOMB.TXT"), stored)
        self.assertNothingLeft(r)

    def test_a_job_that_reads_no_text_keeps_damaged_texts_as_they_are(self):
        # The default job and the numbering never inflate the texts: they do
        # their work, and the repack copies the damaged member byte for byte.
        for args in (["-q", "PKT.TU0"], ["-q", "--number", "PKT.TU0"]):
            with self.subTest(args=args):
                r = self.run_in("dat-" + args[-2].strip("-"))
                rewrite_zip(r.archive, bad_crc="PKT.DAT")
                stored = zip_stored(r.archive, "PKT.DAT")
                p = r(args)
                self.assertEqual(p.returncode, 0, p.stderr)
                self.assertIn(b"A long story", p.stdout)
                self.assertEqual(zip_stored(r.archive, "PKT.DAT"), stored)
                with zipfile.ZipFile(r.archive) as z:
                    self.assertNotEqual(z.read("PKT.XTI"), b"")
                self.assertNothingLeft(r)

    def test_a_damaged_arj_archive_cannot_be_unpacked_whole(self):
        # arj gives no member to name; what counts is that no packet file is
        # said to be missing.
        r = self.run_in("arj", PACKET.replace("archive PKT.TU0", "archive PKT.TU0\nkind arj"))
        data = bytearray(read(r.archive))
        data[data.index(b"PKT.DAT") + 60] ^= 0x55
        with open(r.archive, "wb") as fh:
            fh.write(data)
        common.set_fixed_time(r.archive)
        p = r(["PKT.TU0"])
        self.assertEqual(p.returncode, 4, p.stderr)
        self.assertIn(b"pktsift: PKT.TU0 could not be unpacked whole; it was left as it was\n", p.stderr)
        self.assertNotIn(b"Blue Wave", p.stderr)
        self.assertNotIn(b" has no ", p.stderr)
        self.assertEqual(read(r.archive), bytes(data))
        p = r(["--check", "PKT.TU0"])
        self.assertEqual((p.returncode, p.stdout), (7, b"PKT.TU0: archive: error: cannot be unpacked whole\n"))
        self.assertNothingLeft(r)

    def test_no_archive_at_all_is_a_broken_packet_to_the_check(self):
        r = self.run_in("none")
        with open(os.path.join(r.dir, "NOTES.TU0"), "w") as fh:
            fh.write("notes\n")
        p = r(["--check", "NOTES.TU0"])
        self.assertEqual((p.returncode, p.stdout), (7, b"NOTES.TU0: archive: error: not a zip or ARJ archive\n"))
        p = r(["--check", "--json", "NOTES.TU0"])
        self.assertEqual(json.loads(p.stdout.decode().splitlines()[0])["message"], "not a zip or ARJ archive")
        # Other jobs call it what it is, with the status of an unreadable archive.
        p = r(["NOTES.TU0"])
        self.assertEqual((p.returncode, p.stderr), (3, b"pktsift: NOTES.TU0: not a zip or ARJ archive\n"))

class Pager(Base):
    PROMPT = b"-- more: any key goes on, q ends the stops --"

    def paged(self, r, args, rows, keys):
        """Runs pktsift on a terminal of `rows` rows, pressing `keys` at the
        first stops; returns what the terminal got and the exit status."""
        pid, master = pty.fork()
        if pid == 0:
            fcntl.ioctl(1, termios.TIOCSWINSZ, struct.pack("HHHH", rows, 80, 0, 0))
            os.chdir(r.dir)
            os.execve(BIN, [BIN] + args, common.environment(r.dir, r.tmp))
        seen = b""
        try:
            for key in keys:
                seen += read_until(master, self.PROMPT, len(seen))
                os.write(master, key)
            while True:
                ready, _, _ = select.select([master], [], [], 30)
                self.assertTrue(ready, seen[-300:])
                try:
                    chunk = os.read(master, 4096)
                except OSError:
                    chunk = b""
                if not chunk:
                    break
                seen += chunk
            _, status = os.waitpid(pid, 0)
        finally:
            os.close(master)
        return seen, os.waitstatus_to_exitcode(status)

    def test_pause_pages_a_terminal_and_q_ends_the_stops(self):
        # A terminal of 10 rows: 9 lines, the prompt, a key, 9 more lines,
        # the prompt, q; then the rest without stops, and the job ends.
        r = self.run_in("pager")
        seen, status = self.paged(r, ["-p", "--list", "PKT.TU0"], 10, [b" ", b"q"])
        self.assertEqual(status, 0, seen[-300:])
        pages = seen.split(self.PROMPT)
        self.assertEqual(len(pages), 3, seen)
        for page in pages[:2]:
            # Each page after the first begins with the wiped prompt.
            self.assertEqual(page.split(b"\r\n")[-1], b"", page)
            self.assertEqual(page.count(b"\n"), 9, page)
        self.assertIn(b"Anyone up for chess?", pages[2])

    def test_q_lets_the_job_complete(self):
        r = self.run_in("pager-job")
        seen, status = self.paged(r, ["-p", "-n", "PKT.TU0"], 3, [b"q"])
        self.assertEqual(status, 0, seen[-300:])
        self.assertEqual(seen.count(self.PROMPT), 1, seen)
        self.assertTrue(first_subject(r).startswith("="), first_subject(r))


def first_subject(r):
    """The first subject of the packet's .FTI as the archive now holds it."""
    fti = next(v for k, v in r.members().items() if k.endswith(".FTI"))
    return fti[36 + 36:36 + 36 + 72].split(b"\0")[0].decode("latin-1")


def read_until(fd, needle, start, timeout=30):
    """Reads from fd until needle appears in what is read."""
    seen = b""
    end = time.monotonic() + timeout
    while needle not in seen:
        ready, _, _ = select.select([fd], [], [], max(0, end - time.monotonic()))
        if not ready:
            raise AssertionError("no %r in %r" % (needle, seen[-300:]))
        chunk = os.read(fd, 4096)
        if not chunk:
            raise AssertionError("ended before %r: %r" % (needle, seen[-300:]))
        seen += chunk
    return seen


class Signals(Base):
    @unittest.skipUnless(shutil.which("strace"), "strace is not installed")
    def test_sigterm_leaves_the_archive_and_no_private_directory(self):
        r = self.run_in("sig")
        before = read(r.archive)
        # The run packs in its own process: the signal comes as it syncs the
        # new archive, just before that would replace the old one.
        # LeakSanitizer cannot run under strace's ptrace.
        env = common.environment(r.dir, r.tmp, no_leak_check())
        p = subprocess.run(["strace", "-f", "-o", "/dev/null", "-e", "trace=fsync",
                            "-e", "inject=fsync:signal=SIGTERM:when=1", BIN, "-n", "PKT.TU0"],
                           cwd=r.dir, env=env, stdin=subprocess.DEVNULL, capture_output=True,
                           timeout=60)
        err = p.stderr
        self.assertEqual(p.returncode, 128 + signal.SIGTERM, err)
        self.assertIn(b"pktsift: stopped by SIGTERM; PKT.TU0 was left as it was\n", err)
        self.assertEqual(read(r.archive), before)
        self.assertEqual(os.stat(r.archive).st_mtime_ns, common.FIXED_NS)
        self.assertNothingLeft(r)

    @unittest.skipUnless(shutil.which("strace"), "strace is not installed")
    def test_a_signal_at_any_step_leaves_a_whole_archive_and_an_empty_tmpdir(self):
        # The work done in process, stopped at each kind of step: while a
        # member is written out (into the work directory: a packet with a
        # member too large to be held in memory; or into memory), as the
        # new archive is synced (both before the replace: 128+N, the archive
        # as it was) and as it is linked in or renamed (past the last moment
        # to stop: the run finishes).
        for call, when, stopped, large in (("rename", 1, True, True), ("rename", 3, True, True),
                                           ("pwrite64", 1, True, False),
                                           ("fsync", 1, True, False), ("linkat", 1, False, False),
                                           ("rename", 1, False, False)):
            with self.subTest(call=call, when=when, large=large):
                r = self.run_in("at-%s-%d-%d" % (call, when, large))
                if large:
                    with zipfile.ZipFile(r.archive, "a", compression=zipfile.ZIP_DEFLATED) as z:
                        z.writestr("BIG.TXT", bytes(9 << 20))
                    os.utime(r.archive, ns=(common.FIXED_NS, common.FIXED_NS))
                before = read(r.archive)
                p = subprocess.run(["strace", "-f", "-o", "/dev/null", "-e", "trace=" + call,
                                    "-e", "inject=%s:signal=SIGTERM:when=%d" % (call, when),
                                    BIN, "-q", "--number", "PKT.TU0"], cwd=r.dir,
                                   env=common.environment(r.dir, r.tmp, no_leak_check()),
                                   stdin=subprocess.DEVNULL, capture_output=True, timeout=60)
                if stopped:
                    self.assertEqual(p.returncode, 128 + signal.SIGTERM, p.stderr)
                    self.assertTrue(p.stderr.endswith(
                        b"pktsift: stopped by SIGTERM; PKT.TU0 was left as it was\n"), p.stderr)
                    self.assertEqual(read(r.archive), before)
                else:
                    self.assertEqual(p.returncode, 0, p.stderr)
                    self.assertIn(b"pktsift: SIGTERM came after PKT.TU0 was replaced; the run "
                                  b"finished what it had begun\n", p.stderr)
                    self.assertIn(b"=   27 Hello", common.by_ext(r.members())[".FTI"])
                self.assertNothingLeft(r)
                self.assertEqual(os.listdir(r.tmp), [])

    def test_closed_stdout_completes_the_job(self):
        r = self.run_in("pipe")
        p = subprocess.Popen([BIN, "-n", "PKT.TU0"], cwd=r.dir, env=common.environment(r.dir, r.tmp),
                             stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        p.stdout.readline()
        p.stdout.close()
        err = p.stderr.read()
        p.stderr.close()
        self.assertEqual(p.wait(timeout=30), 0, err)
        self.assertIn(b"=   27 Hello", common.by_ext(r.members())[".FTI"])
        self.assertNothingLeft(r)


def _set_bin(path):
    global BIN
    BIN = path


def main():
    common.unittest_main(_set_bin)


if __name__ == "__main__":
    main()
