#!/usr/bin/env python3
"""The Unix command line, end to end with the real binary and its companions.

    unix_face.py --bin BUILD/pktsift [unittest options, e.g. -k Pairs]

Each test builds its packet with tools/pktbuild.py in a fresh folder (the
current directory and HOME of the run), with its own TMPDIR, and checks the
packet's bytes, the files around it and what the run printed.
"""

import fcntl
import os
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

    def __call__(self, args, env=None, timeout=60, **kw):
        kw.setdefault("stdin", subprocess.DEVNULL)
        kw.setdefault("capture_output", True)
        r = subprocess.run([BIN] + args, cwd=self.dir, env=common.environment(self.dir, self.tmp, env),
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
                rd = d(dos + ["PKT.TU0"])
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
                        self.assertEqual(u.members(extra), d.members(extra))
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
        self.assertEqual(d(["/NUM", "PKT.TU0"]).returncode, 0)
        self.assertEqual(u(["--unnumber", "PKT.TU0"]).returncode, 0)
        self.assertEqual(d(["/X", "PKT.TU0"]).returncode, 0)
        self.assertEqual(u.members(), d.members())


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
        (["-q", "PKT.TU0", "OTHER.TU0"], 2, "pktsift: more than one archive given ('PKT.TU0' and 'OTHER.TU0')\n"),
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
         "pktsift: --move-area: '../X' is not a packet name in the current directory\n"),
        (["-q", "NONE.TU0"], 3, "pktsift: NONE.TU0: No such file or directory\n"),
        (["-q", "sub"], 3, "pktsift: sub: Is a directory\n"),
        (["-q", "notes.txt"], 3, "pktsift: notes.txt: not a zip or ARJ archive\n"),
        (["-q", "NOINF.ZIP"], 3, "pktsift: NOINF.ZIP: not a Blue Wave packet (no .INF file in the archive)\n"),
        (["-q", "NOFTI.ZIP"], 3, "pktsift: NOFTI.ZIP has no .FTI file\n"),
        (["--output=PKT.TU0", "PKT.TU0"], 2, "pktsift: --output PKT.TU0 is an archive; it is not overwritten\n"),
        (["--output=KEEP.ARJ", "PKT.TU0"], 2, "pktsift: --output KEEP.ARJ is an archive; it is not overwritten\n"),
        (["--work-dir=full", "PKT.TU0"], 2, "pktsift: --work-dir full holds files; give a new or an empty directory\n"),
        (["--output=nodir/out.txt", "PKT.TU0"], 6, "pktsift: nodir/out.txt: No such file or directory\n"),
        (["--copy-area=2:-x", "PKT.TU0"], 2,
         "pktsift: --copy-area: '-x' is not a packet name in the current directory\n"),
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
        for args in (["-q"], ["-n"], ["-d"], ["-b"]):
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
        # A copy of pktsift alone: the message names the folders it looked
        # in, without "bin/.." parts.
        r = self.run_in("alone")
        os.makedirs(os.path.join(r.dir, "b"))
        shutil.copy(BIN, os.path.join(r.dir, "b", "pktsift"))
        p = subprocess.run([os.path.join(r.dir, "b", "pktsift"), "-q", "PKT.TU0"], cwd=r.dir,
                           env=common.environment(r.dir, r.tmp, {"PATH": "/nonexistent"}),
                           stdin=subprocess.DEVNULL, capture_output=True, timeout=60)
        self.assertEqual(p.returncode, 4, p.stderr)
        self.assertEqual(p.stderr.decode(),
                         "pktsift: PKUNZIP.EXE cannot be started: No such file or directory (looked "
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
        # All of the packet is there, the texts too, which a run that removes
        # its work files takes out before the repack.
        for ext in ("INF", "MIX", "FTI", "DAT", "XTI"):
            self.assertTrue(os.path.isfile(os.path.join(kept, "PKT." + ext)), ext)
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
        p = d(["PKT.TU0"])
        self.assertNotIn(b"For the alias", p.stdout)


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
    def test_sigterm_leaves_the_archive_and_no_private_directory(self):
        r = self.run_in("sig")
        before = read(r.archive)
        # A packer that takes its time holds the run where the signal comes.
        fake = os.path.join(self.top, "sig.fakebin")
        os.makedirs(fake)
        with open(os.path.join(fake, "PKZIP.EXE"), "w") as fh:
            fh.write("#!/bin/sh\nexec sleep 30\n")
        os.chmod(os.path.join(fake, "PKZIP.EXE"), 0o755)
        env = common.environment(r.dir, r.tmp, {"PATH": fake + ":/usr/bin:/bin"})
        p = subprocess.Popen([BIN, "-n", "PKT.TU0"], cwd=r.dir, env=env,
                             stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        seen = b""
        end = time.monotonic() + 20
        while b"A long story" not in seen and time.monotonic() < end:
            chunk = os.read(p.stdout.fileno(), 4096)
            if not chunk:
                break
            seen += chunk
        time.sleep(0.3)
        p.send_signal(signal.SIGTERM)
        _, err = p.communicate(timeout=30)
        p.stdin.close()
        self.assertEqual(p.returncode, 128 + signal.SIGTERM, err)
        self.assertEqual(read(r.archive), before)
        self.assertEqual(os.stat(r.archive).st_mtime_ns, common.FIXED_NS)
        self.assertNothingLeft(r)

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
