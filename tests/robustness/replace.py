"""How a run replaces the files it rewrites: synced before the rename and the
folder after (traced with strace), owner and mode kept, a change never dropped
for a CRC-32 that matches, an archive another program changed meanwhile left
as it is, and no temporary file left when memory runs out."""

import os
import re
import sys
import shutil
import subprocess
import tempfile
import time
import unittest
import zipfile
import zlib

from common import BUILDER, build, environment, run, unittest_main, zip_members, by_ext

BIN = None


def packet_text(n, hit=lambda i: True, kind="zip", area2=False):
    lines = ["packet CRC", "archive CRC.TU0", "kind " + kind, "xti zero", "area 1",
             "  title General"]
    if area2:
        lines += ["area 2", "  title Other"]
    for i in range(n):
        word = "MODEM" if hit(i) else "PAPER"
        lines += ["msg 1", "  from MARY SMITH", "  to JOHN DOE",
                  "  subject Note %d" % i, "  | About the %s, part %d." % (word, i)]
    if area2:
        lines += ["msg 2", "  from TOM BAKER", "  to ALL", "  subject Chess",
                  "  | A game tonight?"]
    return "\n".join(lines) + "\n"


class Case(unittest.TestCase):
    def setUp(self):
        self.top = tempfile.mkdtemp(prefix="pktsift-replace-")
        self.dir = os.path.join(self.top, "run")
        self.tmp = os.path.join(self.top, "tmp")
        os.makedirs(self.dir)
        os.makedirs(self.tmp)

    def tearDown(self):
        shutil.rmtree(self.top, ignore_errors=True)

    def run_pktsift(self, args, **kw):
        return run(BIN, args, self.dir, self.tmp, **kw)

    def clear(self):
        shutil.rmtree(self.dir)
        os.makedirs(self.dir)

    def leftovers(self):
        return sorted(n for n in os.listdir(self.dir) if n.startswith(".pktsift-"))


# The archive's, the target's and the tag-line file's replace, traced.
TRACED = "fsync,fdatasync,rename,renameat,renameat2,linkat"
LINE = re.compile(r"^(\d+) +(\w+)\((.*)\) += (-?\d+)")


def trace_calls(path):
    """[(pid, call, args, result)] of an `strace -f -y` log."""
    calls = []
    with open(path, encoding="latin-1") as fh:
        for line in fh:
            m = LINE.match(line)
            if m:
                calls.append((int(m.group(1)), m.group(2), m.group(3), int(m.group(4))))
    return calls


@unittest.skipUnless(shutil.which("strace"), "strace is not installed")
class Durable(Case):
    def traced(self, args):
        log = os.path.join(self.top, "trace")
        # LeakSanitizer cannot run under ptrace.
        asan = os.environ.get("ASAN_OPTIONS", "") + ":detect_leaks=0"
        r = run("strace", ["-f", "-y", "-qq", "-o", log, "-e", "trace=" + TRACED, BIN] + args,
                self.dir, self.tmp, extra_env={"ASAN_OPTIONS": asan})
        self.assertEqual(r.returncode, 0, r.stderr)
        return trace_calls(log)

    def replaces(self, calls, target):
        """The positions of the renames onto `target` (a base name)."""
        return [k for k, (_, call, a, res) in enumerate(calls)
                if call.startswith("rename") and res == 0 and
                re.search(r'"(?:[^"]*/)?%s"\)?$' % re.escape(target), a)]

    def assert_durable(self, calls, target):
        found = self.replaces(calls, target)
        self.assertTrue(found, "no rename onto " + target)
        folder = os.path.realpath(self.dir)
        for k in found:
            pid = calls[k][0]
            before = [c for c in calls[:k] if c[0] == pid and c[1] in ("fsync", "fdatasync")]
            self.assertTrue(before and not before[-1][2].startswith("3<" + folder + ">"),
                            "%s renamed without a sync of the new file" % target)
            after = [c for c in calls[k + 1:] if c[0] == pid and c[1] == "fsync"]
            self.assertTrue(after and re.match(r"\d+<%s>" % re.escape(folder), after[0][2]),
                            "%s renamed without a sync of its folder: %r" % (target, after[:1]))
        return found

    def test_every_replace_is_synced_before_and_after(self):
        for kind, args in (("zip", ["-q", "--find=MODEM"]),
                           ("zip", ["/S700", "/FMODEM"]),
                           ("arj", ["/S700", "/ARJ", "/FMODEM"])):
            with self.subTest(kind=kind, args=args):
                self.clear()
                build(packet_text(3, kind=kind), self.dir)
                self.assert_durable(self.traced(args + ["CRC.TU0"]), "CRC.TU0")

    def test_tag_line_file(self):
        build(packet_text(2).replace("part 0.", "part 0.\n  | ... A tag line"), self.dir)
        with open(os.path.join(self.dir, "TAGLINE"), "w") as fh:
            fh.write("... One\n... One\n")
        self.assert_durable(self.traced(["-q", "--taglines", "CRC.TU0"]), "TAGLINE")

    def test_move_target_is_durable_before_the_source(self):
        build(packet_text(2, area2=True), self.dir)
        calls = self.traced(["-q", "--move-area=2:OLD", "CRC.TU0"])
        target = self.assert_durable(calls, "OLD.000")
        source = self.assert_durable(calls, "CRC.TU0")
        folder_syncs = [k for k in range(target[-1] + 1, len(calls)) if calls[k][1] == "fsync"]
        self.assertLess(folder_syncs[0], source[0])


class OwnerAndMode(Case):
    @unittest.skipUnless(os.geteuid() == 0, "needs root to give files away")
    def test_root_keeps_the_users_owner_group_and_mode(self):
        for kind in ("zip", "arj"):
            with self.subTest(kind=kind):
                self.clear()
                build(packet_text(2, kind=kind, area2=True), self.dir)
                with open(os.path.join(self.dir, "TAGLINE"), "w") as fh:
                    fh.write("... One\n... One\n")
                files = ["CRC.TU0", "TAGLINE"]
                for f in files:
                    os.chown(os.path.join(self.dir, f), 4321, 4322)
                    os.chmod(os.path.join(self.dir, f), 0o640)
                job = (["/S700", "/ARJ", "/NUM", "/TTAGLINE"] if kind == "arj" else
                       ["-q", "--number", "--taglines=TAGLINE"])
                r = self.run_pktsift(job + ["CRC.TU0"])
                self.assertEqual(r.returncode, 0, r.stderr)
                for f in files:
                    st = os.stat(os.path.join(self.dir, f))
                    self.assertEqual((st.st_uid, st.st_gid, st.st_mode & 0o7777),
                                     (4321, 4322, 0o640), f)

    @unittest.skipUnless(os.geteuid() == 0, "needs root to give files away")
    def test_merge_target_keeps_its_owner(self):
        build(packet_text(2, area2=True), self.dir)
        r = self.run_pktsift(["-q", "--copy-area=2:OLD", "CRC.TU0"])
        self.assertEqual(r.returncode, 0, r.stderr)
        target = os.path.join(self.dir, "OLD.000")
        os.chown(target, 4321, 4322)
        os.chmod(target, 0o604)
        r = self.run_pktsift(["-q", "--copy-area=1:OLD", "CRC.TU0"])
        self.assertEqual(r.returncode, 0, r.stderr)
        st = os.stat(target)
        self.assertEqual((st.st_uid, st.st_gid, st.st_mode & 0o7777), (4321, 4322, 0o604))


def crc_part(data):
    """The part of CRC-32 that is linear in the bytes (same length)."""
    return zlib.crc32(data) ^ zlib.crc32(bytes(len(data)))


def subset_with_zero_crc(vectors):
    """Indexes of a non-empty subset of 32-bit vectors whose XOR is 0."""
    basis = {}  # leading bit -> (vector, set of indexes)
    for i, v in enumerate(vectors):
        used = {i}
        while v:
            top = v.bit_length() - 1
            if top not in basis:
                basis[top] = (v, used)
                break
            bv, bu = basis[top]
            v ^= bv
            used = used ^ bu
        else:
            return sorted(used)
    raise AssertionError("no dependent subset")


class CrcKept(Case):
    def test_a_change_that_keeps_the_crc_is_stored(self):
        # Which bytes of the status records a hit changes, from a run where
        # every message is one.
        n = 40
        build(packet_text(n), self.dir)
        before = by_ext(zip_members(os.path.join(self.dir, "CRC.TU0")))[".XTI"]
        self.assertEqual(self.run_pktsift(["-q", "--find=MODEM", "CRC.TU0"]).returncode, 0)
        after = by_ext(zip_members(os.path.join(self.dir, "CRC.TU0")))[".XTI"]
        size = len(before) // n
        diff = bytes(a ^ b for a, b in zip(before, after))
        change = [bytes(size * i) + diff[size * i:size * (i + 1)] + bytes(size * (n - i - 1))
                  for i in range(n)]
        self.assertTrue(all(any(c) for c in change))
        # A packet whose hits change the records without changing the CRC.
        hits = set(subset_with_zero_crc([crc_part(c) for c in change]))
        os.remove(os.path.join(self.dir, "CRC.TU0"))
        build(packet_text(n, hit=lambda i: i in hits), self.dir)
        want = bytearray(before)
        for i in hits:
            want[size * i:size * (i + 1)] = after[size * i:size * (i + 1)]
        self.assertEqual(zlib.crc32(bytes(want)), zlib.crc32(before))
        for args in (["-q", "--find=MODEM"], ["/S700", "/FMODEM"]):
            with self.subTest(args=args):
                shutil.copy(os.path.join(self.dir, "CRC.TU0"), os.path.join(self.top, "orig"))
                r = self.run_pktsift(args + ["CRC.TU0"])
                self.assertEqual(r.returncode, 0, r.stderr)
                got = by_ext(zip_members(os.path.join(self.dir, "CRC.TU0")))[".XTI"]
                self.assertEqual(got, bytes(want))
                shutil.copy(os.path.join(self.top, "orig"), os.path.join(self.dir, "CRC.TU0"))


# A PKUNZIP.EXE that unpacks and then lets another program write a new
# packet of the same name, as a mailer fetching one would.
FOREIGN_UNPACKER = """#!/bin/sh
"{real}" "$@" || exit $?
cp "{other}" "$2.fetch" && mv "$2.fetch" "$2"
"""
# The same just as the packer starts, after the run's own last look.
FOREIGN_PACKER = """#!/bin/sh
# The archive: PKZIP.EXE -a ARCHIVE ..., ARJ.EXE a -e -y ARCHIVE ...
case "$1" in -a) set -- "$2" "$@" ;; a) set -- "$4" "$@" ;; *) set -- "" "$@" ;; esac
[ -n "$1" ] && cp "{other}" "$1.fetch" && mv "$1.fetch" "$1"
shift
exec "{real}" "$@"
"""


class ForeignWriter(Case):
    def fake(self, name, script):
        """A program of that name in fakebin/, ahead of the real one; returns
        the packet it puts in place."""
        fetched = os.path.join(self.top, "fetched.zip")
        with zipfile.ZipFile(fetched, "w") as z:
            z.writestr("OTHER.TXT", "the mailer's new packet\n")
        fake = os.path.join(self.top, "fakebin")
        os.makedirs(fake, exist_ok=True)
        with open(os.path.join(fake, name), "w") as fh:
            fh.write(script.format(real=os.path.join(os.path.dirname(BIN), name), other=fetched))
        os.chmod(os.path.join(fake, name), 0o755)
        return fetched, fake

    def run_held(self, args, fetched):
        """The Unix face unpacks in its own process: the run is held in its
        job by a pipe nobody reads, a new packet is put in place meanwhile,
        and the run goes on."""
        archive = os.path.join(self.dir, "CRC.TU0")
        p = subprocess.Popen([BIN] + args, cwd=self.dir, stdin=subprocess.DEVNULL,
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                             env=environment(self.dir, self.tmp))
        # The first hit is out: the unpack is done, and the hits fill the
        # pipe until it is read.
        first = p.stdout.readline()
        shutil.copy(fetched, archive + ".fetch")
        os.rename(archive + ".fetch", archive)
        out, err = p.communicate(timeout=60)
        return subprocess.CompletedProcess(p.args, p.returncode, first + out, err)

    def test_an_archive_changed_meanwhile_is_left_and_the_result_kept(self):
        # Enough hits to fill a pipe and the output's buffer: 20,000.
        build(packet_text(20000), self.dir)
        fetched, fake = self.fake("PKUNZIP.EXE", FOREIGN_UNPACKER)
        orig = os.path.join(self.top, "orig")
        shutil.copy(os.path.join(self.dir, "CRC.TU0"), orig)
        for args in (["-q", "--find=MODEM"], ["-q", "--size=0", "--number"], ["/S700", "/FMODEM"]):
            with self.subTest(args=args):
                if args[0] == "-q":
                    r = self.run_held(args + ["CRC.TU0"], fetched)
                else:
                    r = self.run_pktsift(args + ["CRC.TU0"],
                                         extra_env={"PATH": fake + ":/usr/bin:/bin"})
                self.assertEqual(r.returncode, 6, r.stderr)
                self.assertIn(b"pktsift: CRC.TU0 was changed by another program since it was "
                              b"unpacked; it was left as it is, and this run's packet is "
                              b"CRC.TU0.new\n", r.stderr)
                with open(os.path.join(self.dir, "CRC.TU0"), "rb") as a, \
                        open(fetched, "rb") as b:
                    self.assertEqual(a.read(), b.read())
                kept = by_ext(zip_members(os.path.join(self.dir, "CRC.TU0.new")))
                self.assertEqual(sorted(kept), [".DAT", ".FTI", ".INF", ".MIX", ".XTI"])
                if "--number" in args:
                    self.assertIn(b"= ", kept[".FTI"])
                else:
                    self.assertNotEqual(kept[".XTI"], bytes(len(kept[".XTI"])))  # tagged
                self.assertEqual(kept[".DAT"], by_ext(zip_members(orig))[".DAT"])
                self.assertEqual(self.leftovers(), [])
                os.remove(os.path.join(self.dir, "CRC.TU0.new"))
                shutil.copy(orig, os.path.join(self.dir, "CRC.TU0"))


    def test_the_packer_starts_on_the_unpacked_archive_only(self):
        # The Unix face packs a zip packet in its own process, right after
        # its own last look: the DOS face's packer shows the packer's check.
        for kind, args in (("zip", ["/S700", "/FMODEM"]), ("arj", ["-q", "--find=MODEM"]),
                           ("arj", ["/S700", "/ARJ", "/FMODEM"])):
            with self.subTest(kind=kind, args=args):
                self.clear()
                build(packet_text(3, kind=kind), self.dir)
                packer = "ARJ.EXE" if kind == "arj" else "PKZIP.EXE"
                fetched, fake = self.fake(packer, FOREIGN_PACKER)
                r = self.run_pktsift(args + ["CRC.TU0"],
                                     extra_env={"PATH": fake + ":/usr/bin:/bin"})
                self.assertEqual(r.returncode, 6, r.stderr)
                self.assertIn(packer.encode() + b": CRC.TU0 was changed by another program "
                              b"since it was unpacked; it was left as it is\n", r.stderr)
                with open(os.path.join(self.dir, "CRC.TU0"), "rb") as a, \
                        open(fetched, "rb") as b:
                    self.assertEqual(a.read(), b.read())
                self.assertEqual(self.leftovers(), [])

    @unittest.skipUnless(shutil.which("strace"), "strace is not installed")
    def test_the_packer_checks_just_before_its_rename(self):
        build(packet_text(3), self.dir)
        work = os.path.join(self.top, "work")
        os.makedirs(work)
        bindir = os.path.dirname(BIN)
        r = subprocess.run([os.path.join(bindir, "PKUNZIP.EXE"), "-o", "CRC.TU0", "*.*",
                            work + "/"], cwd=self.dir, capture_output=True)
        self.assertEqual(r.returncode, 0, r.stderr)
        with open(os.path.join(work, "NEW.TXT"), "w") as fh:
            fh.write("a new member\n")
        # The new archive's sync waits 3 s; meanwhile another program puts
        # a new packet in place.
        asan = os.environ.get("ASAN_OPTIONS", "") + ":detect_leaks=0"
        p = subprocess.Popen(["strace", "-f", "-qq", "-o", "/dev/null", "-e", "trace=fsync",
                              "-e", "inject=fsync:delay_enter=3000000:when=1",
                              os.path.join(bindir, "PKZIP.EXE"), "-a", "CRC.TU0", work + "/*.*"],
                             cwd=self.dir, stderr=subprocess.PIPE,
                             env=dict(os.environ, ASAN_OPTIONS=asan))
        deadline = time.monotonic() + 20
        while not self.writing_new_archive(p.pid):
            self.assertLess(time.monotonic(), deadline, "the packer never made its new archive")
            time.sleep(0.01)
        fetched = os.path.join(self.dir, "fetched")
        with zipfile.ZipFile(fetched, "w") as z:
            z.writestr("OTHER.TXT", "the mailer's new packet\n")
        with open(fetched, "rb") as fh:
            other = fh.read()
        os.rename(fetched, os.path.join(self.dir, "CRC.TU0"))
        err = p.communicate(timeout=30)[1]
        self.assertEqual(p.returncode, 4, err)
        self.assertEqual(err, b"PKZIP.EXE: CRC.TU0 was changed by another program while it was "
                              b"packed; it was left as it is, and the new archive is "
                              b"CRC.TU0.new\n")
        with open(os.path.join(self.dir, "CRC.TU0"), "rb") as fh:
            self.assertEqual(fh.read(), other)
        self.assertIn("NEW.TXT", zip_members(os.path.join(self.dir, "CRC.TU0.new")))
        self.assertEqual(self.leftovers(), [])

    @staticmethod
    def writing_new_archive(strace_pid):
        """Whether a process below strace_pid holds a new file beside the archive."""
        try:
            with open("/proc/%d/task/%d/children" % (strace_pid, strace_pid)) as fh:
                kids = fh.read().split()
            for kid in kids:
                fds = "/proc/%s/fd" % kid
                for fd in os.listdir(fds):
                    target = os.readlink(os.path.join(fds, fd))
                    if "/#" in target or "/.pktsift-" in target:
                        return True
        except OSError:
            pass
        return False


class OutOfMemory(Case):
    def limited(self, mb, args):
        return subprocess.run(["bash", "-c", 'ulimit -v %d; exec "$@"' % (mb * 1024), "-"] + args,
                              cwd=self.dir, capture_output=True)

    def test_a_packer_short_of_memory_fails_cleanly(self):
        pkzip = os.path.join(os.path.dirname(BIN), "PKZIP.EXE")
        if not self.limited(400, [pkzip]).stderr.startswith(b"PKZIP.EXE: usage"):
            self.skipTest("the packer does not start under ulimit -v (a sanitizer build)")
        build(packet_text(200), self.dir)
        work = os.path.join(self.top, "work")
        os.makedirs(work)
        bindir = os.path.dirname(BIN)
        r = subprocess.run([os.path.join(bindir, "PKUNZIP.EXE"), "-o", "CRC.TU0", "*.*",
                            work + "/"], cwd=self.dir, capture_output=True)
        self.assertEqual(r.returncode, 0, r.stderr)
        xti = [n for n in os.listdir(work) if n.upper().endswith(".XTI")][0]
        with open(os.path.join(work, xti), "r+b") as fh:
            fh.write(b"\x01")
        with open(os.path.join(self.dir, "CRC.TU0"), "rb") as fh:
            orig = fh.read()
        for mb in (15, 20, 25, 30, 35, 40, 60, 100, 200, 400):
            with self.subTest(limit_mb=mb):
                r = self.limited(mb, [pkzip, "-a", "CRC.TU0", work + "/*.*"])
                self.assertNotIn(b"terminate called", r.stderr)
                if r.returncode != 0:
                    self.assertEqual(r.returncode, 3, r.stderr)
                    self.assertEqual(r.stderr.count(b"\n"), 1, r.stderr)
                    with open(os.path.join(self.dir, "CRC.TU0"), "rb") as fh:
                        self.assertEqual(fh.read(), orig)
                self.assertEqual(self.leftovers(), [])


    def test_pktsift_short_of_memory_ends_cleanly(self):
        if not self.limited(400, [BIN, "--version"]).stdout:
            self.skipTest("pktsift does not start under ulimit -v (a sanitizer build)")
        archive = os.path.join(self.dir, "MID.TU0")
        subprocess.run([sys.executable, BUILDER, "--generate", "--messages", "20000", "--areas",
                        "4", "--text-mb", "4", "--seed", "1", archive], check=True,
                       capture_output=True)
        with open(archive, "rb") as fh:
            orig = fh.read()
        env = environment(self.dir, self.tmp)
        for mb in (14, 16, 18, 20, 25, 30, 40, 60):
            with self.subTest(limit_mb=mb):
                r = subprocess.run(["bash", "-c", 'ulimit -v %d; exec "$@"' % (mb * 1024), "-",
                                    BIN, "-q", "--dedup", "MID.TU0"], cwd=self.dir, env=env,
                                   capture_output=True)
                self.assertNotIn(b"terminate called", r.stderr)
                self.assertIn(r.returncode, (0, 4, 6), r.stderr)
                if r.returncode == 6:
                    self.assertEqual(r.stderr, b"pktsift: out of memory\n")
                if r.returncode != 0:
                    with open(archive, "rb") as fh:
                        self.assertTrue(fh.read() == orig)
                self.assertEqual(os.listdir(self.tmp), [])
                self.assertEqual(self.leftovers(), [])
                with open(archive, "wb") as fh:
                    fh.write(orig)


def _set_bin(path):
    global BIN
    BIN = path


if __name__ == "__main__":
    unittest_main(_set_bin)
