#!/usr/bin/env python3
"""What a hostile packet or a user's slip could do to the files around a run,
shown on the real binary with its companions: runs that must neither hang,
nor lose a file, nor report a failure as success.

    safety.py --bin BUILD/pktsift [unittest options, e.g. -k Pause]

The cases that need a terminal use a pseudo-terminal; those that need an
ordinary user (root may write anything) run as nobody with setpriv and are
skipped without it.
"""

import os
import pty
import resource
import select
import shutil
import signal
import stat
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import common  # noqa: E402

BIN = None
UNIX_BIN = None  # the plain name, for the Unix command lines

SMALL = """packet PKT
archive PKT.ZIP
area 1
  title Netmail
msg
  from MARY SMITH
  to JOHN DOE
  subject Hello
  | Hi John!
  | ... Tag line one
msg
  from TOM BAKER
  to ALL
  subject Long one
  text-size 900
"""

MARK = ".pktsift-work"


class Case(unittest.TestCase):
    """A fresh run folder with the small packet built in it."""

    desc = SMALL

    def setUp(self):
        self.top = tempfile.mkdtemp(prefix="pktsift-safety-")
        os.chmod(self.top, 0o755)
        self.run_dir = os.path.join(self.top, "run")
        self.tmp_dir = os.path.join(self.top, "tmp")
        os.makedirs(self.run_dir)
        os.makedirs(self.tmp_dir)
        self.archive = common.build(self.desc, self.run_dir)
        common.set_fixed_time(self.archive)
        self.before = self.read(self.archive)

    def tearDown(self):
        for dirpath, dirnames, _ in os.walk(self.top):
            for d in dirnames:
                p = os.path.join(dirpath, d)
                if not os.path.islink(p):
                    os.chmod(p, 0o755)
        shutil.rmtree(self.top, ignore_errors=True)

    @staticmethod
    def read(path):
        with open(path, "rb") as fh:
            return fh.read()

    def env(self, extra=None):
        return common.environment(self.run_dir, self.tmp_dir, extra)

    def run_pktsift(self, args, timeout=30, **kw):
        kw.setdefault("stdin", subprocess.DEVNULL)
        kw.setdefault("capture_output", True)
        binary = UNIX_BIN if args and args[0].startswith("-") else BIN
        r = subprocess.run([binary] + args, cwd=self.run_dir, env=self.env(), timeout=timeout, **kw)
        if r.stderr:
            self.assertFalse(common.sanitizer_report(r.stderr), r.stderr.decode("latin-1"))
        return r

    def assert_archive_as_before(self):
        self.assertEqual(self.read(self.archive), self.before, "the archive changed")
        self.assertEqual(os.stat(self.archive).st_mtime_ns, common.FIXED_NS, "the archive's time changed")

    def assert_work_dirs_empty(self):
        for d in ("swork", "mwork"):
            p = os.path.join(self.run_dir, d)
            left = sorted(set(os.listdir(p)) - {MARK}) if os.path.isdir(p) else []
            self.assertEqual(left, [], d + " not emptied")

    def members(self):
        return common.by_ext(common.zip_members(self.archive))

    def as_nobody(self):
        """The command prefix that runs as nobody, the run folder handed over."""
        if os.geteuid() != 0:
            return []
        setpriv = shutil.which("setpriv")
        if setpriv is None:
            self.skipTest("running as root without setpriv")
        for dirpath, dirnames, filenames in os.walk(self.top):
            for n in dirnames + filenames + [""]:
                os.lchown(os.path.join(dirpath, n), 65534, 65534)
        return [setpriv, "--reuid=65534", "--regid=65534", "--clear-groups"]


class WorkDirOfAnotherUser(Case):
    """A work or merge directory that another user owns, or that others may
    write, would let its owner swap the packet's files for links while the
    run works: it is refused with a line that says why, in both faces, and
    the archive and the directory stay as they were."""

    def test_foreign_and_open_directories_are_refused(self):
        nobody = os.geteuid() == 0
        dos = "pktsift: work directory %s %s; it is not used\nERROR PARAMETER"
        unix = "pktsift: --work-dir %s %s; nothing changed\n"
        other = "belongs to another user (uid 65534)"
        cases = [
            # (directory, owned by nobody, mode, arguments, stderr)
            ("wd", True, 0o777, ["/Wwd", "/NUM", "PKT.ZIP"], dos % ("wd", other)),
            ("wd", False, 0o777, ["/Wwd", "/NUM", "PKT.ZIP"],
             dos % ("wd", "may be written by others (mode 0777)")),
            ("wd", False, 0o770, ["/Wwd", "/NUM", "PKT.ZIP"],
             dos % ("wd", "may be written by others (mode 0770)")),
            ("swork", True, 0o755, ["/NUM", "PKT.ZIP"], dos % ("swork\\", other)),
            ("mwork", True, 0o700, ["/A1=T", "PKT.ZIP"], dos % ("mwork\\", other)),
            ("wd", True, 0o777, ["--work-dir", "wd", "--number", "PKT.ZIP"], unix % ("wd", other)),
            ("wd", False, 0o777, ["--work-dir=wd", "--number", "PKT.ZIP"],
             unix % ("wd", "may be written by others (mode 0777)")),
        ]
        for name, foreign, mode, args, want in cases:
            with self.subTest(args=args, foreign=foreign, mode=oct(mode)):
                if foreign and not nobody:
                    continue  # only root can give a directory to another user
                d = os.path.join(self.run_dir, name)
                os.mkdir(d)
                os.chmod(d, mode)
                if foreign:
                    os.chown(d, 65534, 65534)
                r = self.run_pktsift(args)
                self.assertEqual(r.stderr.decode("latin-1"), want)
                self.assertEqual(r.returncode, 2)
                self.assertEqual(r.stdout, b"")
                self.assert_archive_as_before()
                self.assertEqual(os.listdir(d), [])
                self.assertFalse(os.path.exists(os.path.join(self.run_dir, "T.000")))
                os.rmdir(d)


class TagFileThatIsNoFile(Case):
    """A tag-line file that is a FIFO or a device would hang the run, or fill
    /dev with a copy of /dev/urandom: it is refused, the run goes on."""

    def test_devices_and_fifos_are_refused(self):
        fifo = os.path.join(self.run_dir, "fifo")
        os.mkfifo(fifo)
        dev_before = set(os.listdir("/dev"))
        for name in ("/dev/zero", "/dev/full", "/dev/urandom", "fifo"):
            with self.subTest(tagfile=name):
                r = self.run_pktsift(["/T" + name, "PKT.ZIP"], timeout=20)
                err = r.stderr.decode("latin-1")
                self.assertEqual(r.returncode, 6, err)
                self.assertIn("pktsift: %s is not an ordinary file; no tag lines are collected\n" % name, err)
                self.assertFalse(os.path.exists(os.path.join(self.run_dir, "TAGLINE")))
        self.assertEqual(set(os.listdir("/dev")), dev_before, "a file was left in /dev")


class ClosedStandardStreams(Case):
    """Started with stdout or stderr closed, the run's own lines must not go
    into the first file it opens (the tag-line file, the listing file, a
    packet file)."""

    def test_closed_streams_reach_no_file(self):
        fti_before = common.by_ext(common.zip_members(self.archive))[".FTI"]
        for fd in (1, 2):
            with self.subTest(closed=fd):
                r = subprocess.run([BIN, "/T", "PKT.ZIP", "list.txt"], cwd=self.run_dir, env=self.env(),
                                   timeout=30, stdin=subprocess.DEVNULL,
                                   preexec_fn=lambda fd=fd: os.close(fd),
                                   stdout=subprocess.DEVNULL if fd == 2 else None,
                                   stderr=subprocess.DEVNULL if fd == 1 else None)
                self.assertEqual(r.returncode, 0)
                members = self.members()
                self.assertEqual(members[".FTI"], fti_before)
                files = list(members.values())
                files += [self.read(os.path.join(self.run_dir, n)) for n in ("TAGLINE", "list.txt")]
                for data in files:
                    self.assertNotIn(b"FILE: ", data)
                    self.assertNotIn(b"PKUNZIP.EXE", data)
                    self.assertNotIn(b"AREA: ", data)


class WritesThatFail(Case):
    """A listing, a personal listing or a harvest that did not reach its file
    whole ends with status 6 and one line saying so."""

    def test_full_stdout(self):
        with open("/dev/full", "wb") as full:
            r = self.run_pktsift(["PKT.ZIP"], stdout=full, stderr=subprocess.PIPE, capture_output=False)
        self.assertEqual(r.returncode, 6, r.stderr)
        self.assertIn(b"pktsift: standard output: No space left on device\n", r.stderr)
        self.assertIn(".XTI", self.members())  # the job itself was done

    def test_full_listing_file(self):
        r = self.run_pktsift(["/LIST", "PKT.ZIP", "/dev/full"])
        self.assertEqual(r.returncode, 6, r.stderr)
        self.assertIn(b"pktsift: /dev/full: No space left on device\n", r.stderr)

    def test_tag_lines_cut_short_by_a_size_limit(self):
        # A tag-line file already past the file-size limit: the copy that
        # takes this run's lines cannot be written, so the file stays as it
        # was, while the archive (far smaller) is still written.
        tagfile = os.path.join(self.run_dir, "TAGLINE")
        with open(tagfile, "wb") as fh:
            for i in range(4000):
                fh.write(b"an old tag line number %d\n" % i)
        old = self.read(tagfile)

        def limit():
            resource.setrlimit(resource.RLIMIT_FSIZE, (65536, 65536))

        r = self.run_pktsift(["/T", "PKT.ZIP"], preexec_fn=limit)
        self.assertEqual(r.returncode, 6, r.stderr)
        self.assertIn(b"Error Write TAGLINE: File too large, file left as it was\n", r.stderr)
        self.assertEqual(self.read(tagfile), old)

    def test_full_file_system_leaves_the_tag_file_as_it_was(self):
        # A small file system filled up. The run's line is a repeat of the
        # file's, so the file needs rewriting; appending alone would still
        # fit in the file's last block. In both faces the file keeps its
        # bytes, gets no scratch file beside it, and the message is true.
        disk = os.path.join(self.top, "disk")
        os.makedirs(disk)
        if subprocess.run(["mount", "-t", "tmpfs", "-o", "size=64k", "tmpfs", disk],
                          capture_output=True).returncode != 0:
            self.skipTest("cannot mount a tmpfs here")
        self.addCleanup(subprocess.run, ["umount", "-l", disk], capture_output=True)
        tagfile = os.path.join(disk, "TAG")
        with open(tagfile, "wb") as fh:
            fh.write(b"Tag line one\n")
        fd = os.open(os.path.join(disk, "fill"), os.O_WRONLY | os.O_CREAT, 0o644)
        try:
            while os.write(fd, b"x" * 512) > 0:
                pass
        except OSError:
            pass
        os.close(fd)
        for args, line in (
            (["-q", "--taglines=" + tagfile, "PKT.ZIP"],
             "pktsift: %s: No space left on device; the file was left as it was\n" % tagfile),
            (["/T" + tagfile, "PKT.ZIP"],
             "Error Write %s: No space left on device, file left as it was\n" % tagfile),
        ):
            with self.subTest(args=args[0]):
                r = self.run_pktsift(args)
                self.assertEqual(r.returncode, 6, r.stderr)
                self.assertIn(line.encode(), r.stderr)
                self.assertEqual(self.read(tagfile), b"Tag line one\n")
                self.assertEqual(sorted(os.listdir(disk)), ["TAG", "fill"])

    def test_read_only_tag_file(self):
        tagfile = os.path.join(self.run_dir, "TAGLINE")
        with open(tagfile, "wb") as fh:
            fh.write(b"old line\n")
        os.chmod(tagfile, 0o444)
        prefix = self.as_nobody()
        r = subprocess.run(prefix + [BIN, "/T", "PKT.ZIP"], cwd=self.run_dir, env=self.env(),
                           stdin=subprocess.DEVNULL, capture_output=True, timeout=30)
        self.assertEqual(r.returncode, 6, r.stderr)
        self.assertIn(b"pktsift: TAGLINE: Permission denied; no tag lines are collected\n", r.stderr)
        self.assertEqual(self.read(tagfile), b"old line\n")


class FullListingIntoAFile(Case):
    """A full listing into a file of its own is written while the packet is
    repacked: the same bytes as the listing on standard output, and a write
    that fails is still reported once the run ends."""

    # Texts of 80 bytes, of 200 with a NUL at byte 10 (the rest of its
    # 80-byte piece is not printed), of 70,000 (more than one block of
    # pieces), an empty one, and 200 short ones: a listing of about 150 KB
    # from texts of 90 KB.
    desc = """packet PKT
archive PKT.ZIP
area 1
  title Netmail
msg
  subject Eighty
  text-size 80
msg
  subject NUL at 10
  text-size 200
msg
  subject Long
  text-size 70000
msg
  subject Empty
  text ""
""" + "".join("msg\n  subject Short %d\n  text-size 100\n" % i for i in range(200)) + "poke DAT 90 00\n"
    LIMIT = 100000

    def listing(self, args, **kw):
        """The listing file and the standard output of one run on a fresh
        copy of the packet."""
        with open(self.archive, "wb") as fh:
            fh.write(self.before)
        path = os.path.join(self.run_dir, "list.txt")
        if os.path.exists(path):
            os.remove(path)
        r = self.run_pktsift(args, **kw)
        return r, self.read(path) if os.path.exists(path) else b""

    def test_same_bytes_as_on_standard_output(self):
        for search in ([], ["/FLine"]):
            with self.subTest(search=search):
                r, listed = self.listing(["/LIST"] + search + ["PKT.ZIP", "list.txt"])
                self.assertEqual(r.returncode, 0, r.stderr)
                shown = self.listing(["/LIST"] + search + ["PKT.ZIP"])[0].stdout
                self.assertGreater(len(listed), self.LIMIT)
                self.assertIn(listed, shown)
                self.assertIn(b"Message 3 ===", listed)
                self.assertNotIn(b"PKZIP.EXE", listed)
                self.assert_work_dirs_empty()

    def test_cut_short_by_a_size_limit(self):
        whole = self.listing(["/LIST", "PKT.ZIP", "list.txt"])[1]

        def limit():
            resource.setrlimit(resource.RLIMIT_FSIZE, (self.LIMIT, self.LIMIT))

        r, listed = self.listing(["/LIST", "PKT.ZIP", "list.txt"], preexec_fn=limit)
        self.assertEqual(r.returncode, 6, r.stderr)
        self.assertTrue(r.stderr.endswith(b"pktsift: list.txt: File too large\n"), r.stderr)
        self.assertEqual(listed, whole[:self.LIMIT])
        self.assertIn(".XTI", self.members())  # the job itself was done and packed
        self.assert_work_dirs_empty()


class ReaderThatQuits(Case):
    """A reader that stops reading (head, q in less) ends the output, not the
    run: the job is done and packed, and the run ends quietly with 0."""

    def test_numbering_into_head(self):
        p = subprocess.Popen([BIN, "/NUM", "PKT.ZIP"], cwd=self.run_dir, env=self.env(),
                             stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        p.stdout.readline()
        p.stdout.close()
        err = p.stderr.read()
        p.stderr.close()
        self.assertEqual(p.wait(timeout=30), 0, err)
        self.assertNotIn(b"standard output", err)
        self.assertIn(b"=   27 Hello", self.members()[".FTI"])
        self.assert_work_dirs_empty()


def wait_for(fd_read, needle, timeout=20):
    """Reads from a descriptor until `needle` has been seen."""
    seen = b""
    end = time.monotonic() + timeout
    while needle not in seen:
        left = end - time.monotonic()
        if left <= 0:
            raise AssertionError("did not see %r in %r" % (needle, seen[-400:]))
        ready, _, _ = select.select([fd_read], [], [], left)
        if ready:
            try:
                chunk = os.read(fd_read, 4096)
            except OSError:
                chunk = b""
            if not chunk:
                raise AssertionError("output ended before %r: %r" % (needle, seen[-400:]))
            seen += chunk
    return seen


class Interrupts(Case):
    """SIGTERM, SIGHUP and SIGINT, and Ctrl-C at a /P key wait, leave the
    archive as it was and the work directory clean; the status is 128 +
    the signal."""

    def test_signals_at_the_key_wait(self):
        for sig in (signal.SIGTERM, signal.SIGHUP, signal.SIGINT):
            with self.subTest(signal=sig.name):
                # stdin is a pipe kept open: the key wait before packing
                # blocks on it.
                p = subprocess.Popen([BIN, "/P", "/NUM", "PKT.ZIP"], cwd=self.run_dir, env=self.env(),
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
                wait_for(p.stdout.fileno(), b"Long one")
                time.sleep(0.3)
                p.send_signal(sig)
                out, err = p.communicate(timeout=30)
                self.assertEqual(p.returncode, 128 + sig, err)
                # The DOS face names the signal in the system's words.
                said = "pktsift: stopped by %s; PKT.ZIP was left as it was\n" % signal.strsignal(sig)
                self.assertIn(said.encode(), err)
                self.assertNotIn(b"PKZIP.EXE -a", out)
                self.assert_archive_as_before()
                self.assert_work_dirs_empty()

    def test_ctrl_c_at_the_key_wait_on_a_terminal(self):
        pid, master = pty.fork()
        if pid == 0:
            os.chdir(self.run_dir)
            os.execve(BIN, [BIN, "/P", "/NUM", "PKT.ZIP"], self.env())
        try:
            wait_for(master, b"Long one")
            time.sleep(0.3)
            os.write(master, b"\x03")
            _, status = os.waitpid(pid, 0)
        finally:
            os.close(master)
        self.assertTrue(os.WIFEXITED(status))
        self.assertEqual(os.WEXITSTATUS(status), 128 + signal.SIGINT)
        self.assert_archive_as_before()
        self.assert_work_dirs_empty()


class TerminalEscapes(Case):
    """Bytes from the packet reach a terminal with their control characters
    shown as ^X; into a pipe the bytes are written as they are."""

    desc = SMALL.replace("subject Hello", 'subject "Hi\\x1b]52;c;SGVsbG8=\\x07\\x1b[2J"')

    def test_escape_sequences(self):
        pid, master = pty.fork()
        if pid == 0:
            os.chdir(self.run_dir)
            os.execve(BIN, [BIN, "PKT.ZIP"], self.env())
        out = b""
        try:
            while True:
                try:
                    chunk = os.read(master, 4096)
                except OSError:
                    break
                if not chunk:
                    break
                out += chunk
        finally:
            os.close(master)
            os.waitpid(pid, 0)
        self.assertIn(b"Hi^[]52;c;SGVsbG8=^G^[[2J", out)
        self.assertNotIn(b"\x1b", out)

    def test_pipes_get_the_bytes(self):
        r = self.run_pktsift(["PKT.ZIP"])
        self.assertIn(b"Hi\x1b]52;c;SGVsbG8=\x07\x1b[2J", r.stdout)


class LockOrder(Case):
    """Run B works in b/, run A keeps its tag-line file in b/, a third run
    holds mwork. Whichever of A and B comes first, one of them refuses the
    other's file (b/ is B's work directory), and the locks, taken in one
    order, never leave two runs waiting for each other."""

    def test_three_runs_twenty_times(self):
        for n in ("A.ZIP", "B.ZIP", "C.ZIP"):
            shutil.copy(self.archive, os.path.join(self.run_dir, n))
        b_dir = os.path.join(self.run_dir, "b")
        for rnd in range(20):
            with self.subTest(round=rnd):
                shutil.rmtree(b_dir, ignore_errors=True)
                os.makedirs(b_dir)
                # C holds mwork (and its own work directory) at its key wait.
                c = subprocess.Popen([BIN, "/P", "/Wcw", "C.ZIP"], cwd=self.run_dir, env=self.env(),
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
                wait_for(c.stdout.fileno(), b"Long one")
                runs = [subprocess.Popen(args, cwd=self.run_dir, env=self.env(), stdin=subprocess.DEVNULL,
                                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                        for args in ([BIN, "/Wb", "B.ZIP"], [BIN, "/Tb/TAGS", "/Waw", "A.ZIP"])]
                if rnd % 2:
                    runs.reverse()
                time.sleep(0.05 * (rnd % 4))
                c.stdin.write(b"k")
                c.stdin.close()
                c.stdout.read()
                c.stdout.close()
                try:
                    for p in [c] + runs:
                        p.wait(timeout=30)
                except subprocess.TimeoutExpired:
                    for p in [c] + runs:
                        p.kill()
                    self.fail("the runs waited for each other")
                if rnd % 2:
                    runs.reverse()
                b, a = runs
                self.assertEqual(c.returncode, 0)
                self.assertIn(b.returncode, (0, 2))
                self.assertIn(a.returncode, (0, 6))
                if a.returncode == 0:
                    self.assertIn(b"Tag line one", self.read(os.path.join(b_dir, "TAGS")))


class WorkDirTakenMeanwhile(Case):
    """A file that another program puts into the work directory after the
    options were read (here while the run asks for its search text) makes
    the directory another's: the run refuses it, and packs, unpacks over and
    deletes nothing."""

    def test_file_put_in_while_the_run_asks(self):
        wd = os.path.join(self.run_dir, "wd")
        os.makedirs(wd)
        p = subprocess.Popen([BIN, "/F", "/Wwd", "PKT.ZIP"], cwd=self.run_dir, env=self.env(),
                             stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        seen = wait_for(p.stderr.fileno(), b"Input string to search:")
        with open(os.path.join(wd, "NOTES.TXT"), "wb") as fh:
            fh.write(b"mine\r\n")
        out, err = p.communicate(b"Hello\n", timeout=30)
        err = (seen + err).decode("latin-1")
        self.assertEqual(p.returncode, 2, err)
        self.assertEqual(out, b"")
        self.assertEqual(err, "Input string to search:"
                         "pktsift: work directory wd holds files that pktsift did not put there; "
                         "it is not used\nERROR PARAMETER")
        self.assertEqual(os.listdir(wd), ["NOTES.TXT"])
        self.assertEqual(self.read(os.path.join(wd, "NOTES.TXT")), b"mine\r\n")
        self.assert_archive_as_before()


class ClaimedCounts(Case):
    """A small packet whose .MIX claims two areas of 65,535 messages: the
    duplicate search works and shows progress only for the two headers the
    .FTI holds; the .XTI still grows to the claimed count."""

    desc = """packet PKT
archive PKT.ZIP
mix-auto no
area 1
  title One
area 2
  title Two
msg 1
  | Same text.
msg 2
  | Same text.
mix 1
  totmsgs 65535
mix 2
  totmsgs 65535
"""

    def test_dedup_follows_the_real_records(self):
        r = self.run_pktsift(["/SAME", "PKT.ZIP"], timeout=30)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertLess(len(r.stderr), 10000)
        self.assertEqual(r.stderr.count(b"\r"), 2)
        self.assertEqual(len(self.members()[".XTI"]), 2 * 2 * 65535)


def _set_bin(path):
    global BIN, UNIX_BIN
    # The DOS command lines, some without an option, run under the DOS name;
    # those that begin with an option of the Unix face under the plain one.
    BIN = common.dos_name(path)
    UNIX_BIN = path


def main():
    common.unittest_main(_set_bin)


if __name__ == "__main__":
    main()
