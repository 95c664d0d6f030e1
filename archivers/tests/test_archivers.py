#!/usr/bin/env python3
"""End-to-end tests of the companion archivers PKUNZIP.EXE, PKZIP.EXE and ARJ.EXE.

Usage: test_archivers.py BUILD_DIR [--sigchld-ignored] [unittest options, e.g. Arj]

Hostile archives are made with the stdlib zipfile module. Every run gets a
fixed environment (PATH, TZ), so nothing depends on the developer's setup.
With --sigchld-ignored each companion starts with SIGCHLD ignored, as some
supervisors start their children, and must do all the same.
"""
import os
import resource
import shutil
import signal
import stat
import subprocess
import sys
import tempfile
import unittest
import zipfile
import zlib

BUILD = os.path.abspath(sys.argv.pop(1) if len(sys.argv) > 1 else "build")
SIGCHLD_IGNORED = "--sigchld-ignored" in sys.argv
if SIGCHLD_IGNORED:
    sys.argv.remove("--sigchld-ignored")
ENV = {"PATH": "/usr/bin:/bin", "TZ": "UTC", "LC_ALL": "C"}
# A directory to extract into that its group may write is refused: the
# folders made here get the same modes whatever umask the caller has.
os.umask(0o022)


def run(prog, *args, cwd, limit_size=None, cpus=None, umask=None, path=None, timeout=60):
    """Runs a companion; cpus=N pins it to the first N cores it may use (as
    taskset would); path puts folders before the usual PATH; a run that has
    not ended after `timeout` seconds fails the test."""
    def limit():
        if SIGCHLD_IGNORED:
            signal.signal(signal.SIGCHLD, signal.SIG_IGN)
        if umask is not None:
            os.umask(umask)
        if limit_size:
            signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
            resource.setrlimit(resource.RLIMIT_FSIZE, (limit_size, limit_size))
        if cpus is not None:
            os.sched_setaffinity(0, set(sorted(os.sched_getaffinity(0))[:cpus]))

    env = dict(ENV)
    if path:
        env["PATH"] = path + ":" + env["PATH"]
    p = subprocess.run([os.path.join(BUILD, prog), *args], cwd=cwd, env=env,
                       stdin=subprocess.DEVNULL, capture_output=True, timeout=timeout,
                       preexec_fn=limit)
    return p.returncode, p.stdout.decode("latin-1"), p.stderr.decode("latin-1")


def member(name, data, mode=0o100644, compress=zipfile.ZIP_DEFLATED,
           date=(2020, 1, 2, 3, 4, 6)):
    info = zipfile.ZipInfo(name, date_time=date)
    info.create_system = 3
    info.external_attr = mode << 16
    info.compress_type = compress
    return info, data


def make_zip(path, members):
    with zipfile.ZipFile(path, "w") as z:
        for info, data in members:
            z.writestr(info, data)


def zip_raw(path, name):
    """The stored (compressed) bytes of one member."""
    with zipfile.ZipFile(path) as z:
        info = z.getinfo(name)
    with open(path, "rb") as f:
        f.seek(info.header_offset)
        local = f.read(30)
        skip = int.from_bytes(local[26:28], "little") + int.from_bytes(local[28:30], "little")
        f.seek(info.header_offset + 30 + skip)
        return f.read(info.compress_size)


def read_file(path):
    with open(path, "rb") as f:
        return f.read()


def write_file(path, data, mtime=None):
    with open(path, "wb") as f:
        f.write(data)
    if mtime is not None:
        os.utime(path, (mtime, mtime))


def make_arj(path, folder, names, *switches):
    """Runs arj itself in `folder` to store `names` (links as links with
    -a1); then removes the members named in switches after "d"."""
    p = subprocess.run(["arj", "a", "-y", *switches, path, *names], cwd=folder, env=ENV,
                       stdin=subprocess.DEVNULL, capture_output=True)
    assert p.returncode == 0, p.stdout


def mode_of(path):
    return stat.S_IMODE(os.lstat(path).st_mode)


def tree(root):
    """Every path below root, relative, with symlinks shown as such."""
    out = []
    for d, dirs, files in os.walk(root):
        for n in dirs + files:
            p = os.path.join(d, n)
            out.append(os.path.relpath(p, root) + ("@" if os.path.islink(p) else ""))
    return sorted(out)


class Base(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="pktsift-arc-")
        self.addCleanup(shutil.rmtree, self.root)

    def path(self, *parts):
        return os.path.join(self.root, *parts)

    def mkdir(self, name):
        os.mkdir(self.path(name))
        return self.path(name)

    def assertQuietOk(self, result):
        self.assertEqual(result, (0, "", ""))

    def assertOneLineFailure(self, result, prog):
        code, out, err = result
        self.assertEqual(code, 3)
        self.assertEqual(out, "")
        self.assertEqual(err.count("\n"), 1, err)
        self.assertTrue(err.startswith(prog + ": "), err)


class Unzip(Base):
    def test_hostile_members_stay_inside_the_target(self):
        outside = self.mkdir("outside")
        write_file(os.path.join(outside, "victim"), b"keep")
        work = self.mkdir("work")
        # A symlink already in the target must be replaced, not written through.
        os.symlink(os.path.join(outside, "victim"), os.path.join(work, "USER.INF"))
        make_zip(self.path("PKT.ZIP"), [
            member("../x", b"dotdot"),
            member("/abs/y", b"absolute"),
            member("link", b"../outside/victim", mode=0o120777),
            member("sub/", b"", mode=0o040755),
            member("deep\\dir\\USER.INF", b"header"),
            member("..", b"parent"),
        ])
        code, out, err = run("PKUNZIP.EXE", "-o", "PKT.ZIP", "*.*", "work\\", cwd=self.root)
        self.assertEqual((code, out), (1, ""))
        self.assertEqual(sorted(err.splitlines()), [
            "PKUNZIP.EXE: skipped ..: no file name",
            "PKUNZIP.EXE: skipped /abs/y: absolute name",
            "PKUNZIP.EXE: skipped link: symlink",
        ])
        self.assertEqual(tree(self.root),
                         ["PKT.ZIP", "outside", "outside/victim", "work", "work/USER.INF", "work/x"])
        self.assertEqual(read_file(os.path.join(outside, "victim")), b"keep")
        self.assertEqual(read_file(os.path.join(work, "USER.INF")), b"header")
        self.assertEqual(read_file(os.path.join(work, "x")), b"dotdot")

    def test_pattern_case_and_overwrite(self):
        work = self.mkdir("work")
        write_file(os.path.join(work, "user.inf"), b"old")
        make_zip(self.path("PKT.ZIP"), [member("USER.INF", b"new"), member("USER.DAT", b"d"),
                                        member("NOEXT", b"n")])
        self.assertQuietOk(run("PKUNZIP.EXE", "-o", "PKT", "*.inf", "work/", cwd=self.root))
        # The file already there in other case is overwritten, not doubled.
        self.assertEqual(os.listdir(work), ["user.inf"])
        self.assertEqual(read_file(os.path.join(work, "user.inf")), b"new")
        self.assertQuietOk(run("PKUNZIP.EXE", "-o", "PKT.ZIP", "*.*", "work\\", cwd=self.root))
        self.assertEqual(sorted(os.listdir(work)), ["NOEXT", "USER.DAT", "user.inf"])

    def test_modes_come_out_as_0644_less_umask(self):
        work = self.mkdir("work")
        make_zip(self.path("PKT.ZIP"), [member("SUID", b"#!/bin/sh\n", mode=0o106755),
                                        member("STICKY", b"s", mode=0o101777),
                                        member("PLAIN", b"p", mode=0o100600)])
        for umask, want in ((0o022, 0o644), (0o002, 0o644), (0o077, 0o600)):
            self.assertQuietOk(run("PKUNZIP.EXE", "-o", "PKT.ZIP", "work\\", cwd=self.root,
                                   umask=umask))
            self.assertEqual({n: mode_of(os.path.join(work, n)) for n in os.listdir(work)},
                             {"SUID": want, "STICKY": want, "PLAIN": want})

    def test_directory_others_may_write_is_refused(self):
        make_zip(self.path("PKT.ZIP"), [member("USER.INF", b"header")])
        make_arj(self.path("PKT.ARJ"), self.root, ["PKT.ZIP"])
        cases = [("open", 0o777, False, "may be written by others (mode 0777)"),
                 ("group", 0o775, False, "may be written by others (mode 0775)")]
        if os.geteuid() == 0:
            cases.append(("nobody", 0o755, True, "belongs to another user (uid 65534)"))
        for name, mode, foreign, why in cases:
            work = self.mkdir(name)
            os.chmod(work, mode)
            if foreign:
                os.chown(work, 65534, 65534)
            for prog, args in (("PKUNZIP.EXE", ["-o", "PKT.ZIP", "*.*"]),
                               ("ARJ.EXE", ["e", "-e", "-y", "PKT.ARJ", "*.*"])):
                with self.subTest(prog=prog, dir=name):
                    got = run(prog, *args, name + "\\", cwd=self.root)
                    self.assertEqual(got, (3, "", "%s: %s/ %s; nothing extracted\n"
                                                  % (prog, name, why)))
                    self.assertEqual(os.listdir(work), [])

    def test_not_a_zip_is_one_line_and_no_output(self):
        self.mkdir("work")
        write_file(self.path("PKT.TU0"), b"this is no archive")
        self.assertOneLineFailure(run("PKUNZIP.EXE", "-o", "PKT.TU0", "*.*", "work\\",
                                      cwd=self.root), "PKUNZIP.EXE")
        self.assertOneLineFailure(run("PKUNZIP.EXE", "-o", "MISSING.ZIP", "*.*", "work\\",
                                      cwd=self.root), "PKUNZIP.EXE")
        self.assertEqual(os.listdir(self.path("work")), [])


    def test_stored_member_with_bad_crc_names_both_crcs(self):
        # Read by our own reader, and by libzip (a CP437 name sends the
        # archive there), which checks a stored member's CRC-32 itself: the
        # test names the stored and the computed CRC either way.
        data = b"hello world" * 10
        bad = bytes([data[0] ^ 1]) + data[1:]
        for other in ("B.TXT", "CAF\u00c9.TXT"):
            with self.subTest(other=other):
                make_zip(self.path("PKT.ZIP"),
                         [member("PKT.DAT", data, compress=zipfile.ZIP_STORED), member(other, b"x")])
                raw = read_file(self.path("PKT.ZIP"))
                write_file(self.path("PKT.ZIP"), raw.replace(data, bad, 1))
                want = "bad CRC (stored %08x, computed %08x)" % (zlib.crc32(data), zlib.crc32(bad))
                self.assertEqual(run("PKUNZIP.EXE", "-t", "PKT.ZIP", cwd=self.root),
                                 (3, "PKT.DAT\0" + want + "\0", ""))
                work = self.mkdir("work")
                self.assertEqual(
                    run("PKUNZIP.EXE", "-o", "PKT.ZIP", "*.DAT", "work\\", cwd=self.root),
                    (3, "", "PKUNZIP.EXE: cannot read member PKT.DAT: CRC error\n"))
                self.assertEqual(os.listdir(work), [])
                os.rmdir(work)


class Zip(Base):
    def test_adds_ordinary_files_and_adds_zip_extension(self):
        work = self.mkdir("swork")
        write_file(os.path.join(work, "USER.INF"), b"inf" * 100, mtime=1600000000)
        write_file(os.path.join(work, ".hidden"), b"h")
        os.symlink("USER.INF", os.path.join(work, "LINK.INF"))
        os.mkdir(os.path.join(work, "DIR.INF"))
        self.assertQuietOk(run("PKZIP.EXE", "-a", "PKT", "swork\\*.*", cwd=self.root))
        with zipfile.ZipFile(self.path("PKT.ZIP")) as z:
            self.assertEqual(z.namelist(), ["USER.INF"])
            info = z.getinfo("USER.INF")
            self.assertEqual(info.compress_type, zipfile.ZIP_DEFLATED)
            self.assertEqual(info.date_time, (2020, 9, 13, 12, 26, 40))
            self.assertEqual(z.read("USER.INF"), b"inf" * 100)

    def test_replace_ignoring_case_and_keep_identical_member_as_stored(self):
        work = self.mkdir("swork")
        same = b"a" * 1000
        make_zip(self.path("PKT.ZIP"), [
            member("user.inf", b"old header"),
            member("KEEP.DAT", same, compress=zipfile.ZIP_STORED),
            member("OTHER.MIX", b"other"),
        ])
        with zipfile.ZipFile(self.path("PKT.ZIP")) as z:
            kept_before = z.getinfo("KEEP.DAT")
        write_file(os.path.join(work, "USER.INF"), b"new header", mtime=1700000000)
        write_file(os.path.join(work, "KEEP.DAT"), same, mtime=1700000000)
        self.assertQuietOk(run("PKZIP.EXE", "-a", "PKT.ZIP", "swork\\*.*", cwd=self.root))
        with zipfile.ZipFile(self.path("PKT.ZIP")) as z:
            self.assertEqual(sorted(z.namelist()), ["KEEP.DAT", "OTHER.MIX", "USER.INF"])
            self.assertEqual(z.read("USER.INF"), b"new header")
            self.assertEqual(z.read("OTHER.MIX"), b"other")
            kept = z.getinfo("KEEP.DAT")
            # Still stored, with its old date: the entry was copied, not rebuilt
            # (a rebuilt one would be deflated and carry the file's date).
            self.assertEqual(kept.compress_type, zipfile.ZIP_STORED)
            self.assertEqual(kept.compress_size, 1000)
            self.assertEqual((kept.CRC, kept.date_time), (kept_before.CRC, kept_before.date_time))

    def test_failed_pack_leaves_old_archive_byte_identical(self):
        work = self.mkdir("swork")
        make_zip(self.path("PKT.ZIP"), [member("USER.INF", b"old")])
        before = read_file(self.path("PKT.ZIP"))
        os.utime(self.path("PKT.ZIP"), (1500000000, 1500000000))
        write_file(os.path.join(work, "USER.INF"), os.urandom(200000))
        # Writes beyond 4 KiB fail, so the new archive cannot be completed.
        result = run("PKZIP.EXE", "-a", "PKT.ZIP", "swork\\*.*", cwd=self.root, limit_size=4096)
        self.assertOneLineFailure(result, "PKZIP.EXE")
        self.assertEqual(read_file(self.path("PKT.ZIP")), before)
        self.assertEqual(os.stat(self.path("PKT.ZIP")).st_mtime, 1500000000)
        self.assertEqual(sorted(os.listdir(self.root)), ["PKT.ZIP", "swork"])

    @unittest.skipIf(os.geteuid() == 0, "root reads every file")
    def test_unreadable_input_leaves_old_archive_byte_identical(self):
        work = self.mkdir("swork")
        make_zip(self.path("PKT.ZIP"), [member("USER.INF", b"old")])
        before = read_file(self.path("PKT.ZIP"))
        write_file(os.path.join(work, "A.DAT"), b"readable")
        write_file(os.path.join(work, "USER.INF"), b"secret")
        os.chmod(os.path.join(work, "USER.INF"), 0)
        self.assertOneLineFailure(run("PKZIP.EXE", "-a", "PKT.ZIP", "swork\\*.*", cwd=self.root),
                                  "PKZIP.EXE")
        self.assertEqual(read_file(self.path("PKT.ZIP")), before)

    def test_big_members_deflated_in_parallel_read_everywhere(self):
        # Several blocks of text and of noise, an empty file, a member that
        # was stored, status records (a file of fewer blocks than cores is
        # cut into smaller ones): each comes back whole through Info-ZIP and
        # zipfile, on one core, on three and on all of them, and the old
        # members keep their bytes.
        work = self.mkdir("swork")
        text = b"".join(b"line %d of the text, CR ended\r" % i for i in range(60000))
        status = bytes(8 if i % 7 == 0 else 0 for i in range(200000))
        files = {"BIG.FTI": text, "NOISE.DAT": os.urandom(300000) + text[:200000],
                 "EMPTY.XTI": b"", "WAS.MIX": b"m" * 5000, "PKT.XTI": status}
        for name, data in files.items():
            write_file(os.path.join(work, name), data)
        make_zip(self.path("PKT.ZIP"), [member("OLD.INF", b"inf" * 999),
                                        member("WAS.MIX", b"stored", compress=zipfile.ZIP_STORED)])
        raw_before = zip_raw(self.path("PKT.ZIP"), "OLD.INF")
        for cores in (1, 3, None):
            self.assertQuietOk(run("PKZIP.EXE", "-a", "PKT.ZIP", "swork\\*.*", cwd=self.root,
                                   cpus=cores))
            p = subprocess.run(["unzip", "-tq", "PKT.ZIP"], cwd=self.root, capture_output=True)
            self.assertEqual(p.returncode, 0, p.stdout + p.stderr)
            with zipfile.ZipFile(self.path("PKT.ZIP")) as z:
                self.assertIsNone(z.testzip())
                for name, data in files.items():
                    self.assertEqual(z.read(name), data, name)
                    self.assertEqual(z.getinfo(name).compress_type, zipfile.ZIP_DEFLATED, name)
                self.assertLess(z.getinfo("BIG.FTI").compress_size, len(text) // 5)
            self.assertEqual(zip_raw(self.path("PKT.ZIP"), "OLD.INF"), raw_before)
            out = self.mkdir("out" + str(cores))
            self.assertQuietOk(run("PKUNZIP.EXE", "-o", "PKT.ZIP", "*.*", out + "/", cwd=self.root))
            self.assertEqual({n: read_file(os.path.join(out, n)) for n in files},  files)
            # Changed once more, so that the second pass replaces every member.
            files["BIG.FTI"] = text[::-1]
            write_file(os.path.join(work, "BIG.FTI"), files["BIG.FTI"])

    def test_large_same_size_file_read_in_parts(self):
        # With the rewrite certain (a new file), a large file as long as its
        # member is read in parts side by side for its CRC: one byte changed
        # in any part, or at an edge between two, replaces the member; none
        # keeps it as stored. Also on one core, where the parts are read one
        # after the other.
        size = (17 << 20) + 3  # parts of unequal length
        data = os.urandom(size)
        for flip, cores in ((None, None), (0, None), (size // 4 - 1, None), (size // 4, None),
                            (size // 2 + 7, 3), (size - 1, None), (size - 1, 1)):
            with self.subTest(flip=flip, cores=cores):
                root = tempfile.mkdtemp(prefix="parts-", dir=self.root)
                arc = os.path.join(root, "PKT.ZIP")
                make_zip(arc, [member("PKT.DAT", data, compress=zipfile.ZIP_STORED)])
                raw_before = zip_raw(arc, "PKT.DAT")
                os.mkdir(os.path.join(root, "swork"))
                now = bytearray(data)
                if flip is not None:
                    now[flip] ^= 0x40
                write_file(os.path.join(root, "swork", "PKT.DAT"), bytes(now))
                write_file(os.path.join(root, "swork", "PKT.XTI"), b"x")
                self.assertQuietOk(run("PKZIP.EXE", "-a", "PKT.ZIP", "swork\\*.*", cwd=root,
                                       cpus=cores))
                with zipfile.ZipFile(arc) as z:
                    self.assertEqual(z.read("PKT.DAT"), bytes(now))
                    kept = z.getinfo("PKT.DAT").compress_type == zipfile.ZIP_STORED
                self.assertEqual(kept, flip is None)
                if flip is None:
                    self.assertEqual(zip_raw(arc, "PKT.DAT"), raw_before)

    def test_unchanged_start_copied_ahead_whatever_turns_out_to_change(self):
        # A new or resized file makes the rewrite certain, so the archive's
        # start is copied while the largest same-size file's CRC is read: the
        # result must not depend on whether that guess (the largest file is
        # unchanged) and the length copied hold.
        # The headers file outgrows the pieces the copy is made in (4 MiB),
        # so that a change found in the texts stops the copy part way.
        noise = os.urandom(5000000)
        text = b"".join(b"text %d\r" % i for i in range(40000))
        heads = os.urandom(4500000)
        old = {"PKT.INF": b"i" * 100, "PKT.MIX": b"mix", "PKT.FTI": heads, "PKT.DAT": noise + text}
        flipped = bytes([noise[0] ^ 1]) + (noise + text)[1:]
        cases = [
            # name, changed or new work files, files of a second folder
            ("new file, large one unchanged", {"PKT.XTI": b"x" * 50}, {}),
            ("new file, large one changed", {"PKT.XTI": b"x" * 50, "PKT.DAT": flipped}, {}),
            ("small one changed first", {"PKT.XTI": b"x", "PKT.INF": b"j" * 100}, {}),
            # deflated on every core before libzip asks for it
            ("multi-block one changed first", {"PKT.XTI": b"x", "PKT.FTI": b"h" + heads[1:]}, {}),
            # The texts left out of the folder (as pktsift leaves them): the
            # headers are the largest file, guessed unchanged, and the copy
            # ahead goes past them; stored in far fewer bytes, they end the
            # new archive well before where that copy went.
            ("largest one changed, much shorter",
             {"PKT.XTI": b"x", "PKT.FTI": b"h" * len(heads), "PKT.DAT": None}, {}),
            ("first member resized", {"PKT.INF": b"short"}, {}),
            ("same name in a second folder", {"PKT.XTI": b"x"}, {"PKT.DAT": flipped}),
        ]
        for name, changes, second in cases:
            with self.subTest(name):
                root = tempfile.mkdtemp(prefix="case-", dir=self.root)
                arc = os.path.join(root, "PKT.ZIP")
                make_zip(arc, [member("PKT.INF", old["PKT.INF"]),
                               member("PKT.MIX", old["PKT.MIX"], compress=zipfile.ZIP_STORED),
                               member("PKT.FTI", old["PKT.FTI"]),
                               member("PKT.DAT", old["PKT.DAT"])])
                raw_before = {n: zip_raw(arc, n) for n in old}
                os.mkdir(os.path.join(root, "swork"))
                want = dict(old)
                for n, data in dict(old, **changes).items():
                    if data is None:
                        continue  # not in the folder: its member stays
                    write_file(os.path.join(root, "swork", n), data, mtime=1700000000)
                    want[n] = data
                args = ["swork\\*.*"]
                if second:
                    os.mkdir(os.path.join(root, "other"))
                    for n, data in second.items():
                        write_file(os.path.join(root, "other", n), data, mtime=1700000000)
                        want[n] = data
                    args.append("other\\*.*")
                self.assertQuietOk(run("PKZIP.EXE", "-a", "PKT.ZIP", *args, cwd=root))
                self.assertEqual(sorted(os.listdir(root)), sorted(["PKT.ZIP", "swork"] +
                                                                  (["other"] if second else [])))
                with zipfile.ZipFile(arc) as z:
                    self.assertIsNone(z.testzip())
                    names = z.namelist()
                    self.assertEqual(names[:4], ["PKT.INF", "PKT.MIX", "PKT.FTI", "PKT.DAT"])
                    self.assertEqual(sorted(names), sorted(want))
                    for n, data in want.items():
                        self.assertEqual(z.read(n), data, n)
                for n in old:
                    if want[n] == old[n]:
                        self.assertEqual(zip_raw(arc, n), raw_before[n], n)
                t = subprocess.run(["unzip", "-tq", arc], capture_output=True)
                self.assertEqual(t.returncode, 0, t.stdout)
                # Nothing of the old archive is left behind the new one's end.
                with open(arc, "rb") as fh:
                    self.assertEqual(fh.read()[-22:-18], b"PK\x05\x06")

    def test_new_archive_keeps_mode_of_old(self):
        work = self.mkdir("swork")
        make_zip(self.path("PKT.ZIP"), [member("A.INF", b"a")])
        os.chmod(self.path("PKT.ZIP"), 0o640)
        write_file(os.path.join(work, "B.INF"), b"b")
        self.assertQuietOk(run("PKZIP.EXE", "-a", "PKT.ZIP", "swork\\*.*", cwd=self.root))
        self.assertEqual(stat.S_IMODE(os.stat(self.path("PKT.ZIP")).st_mode), 0o640)
        with zipfile.ZipFile(self.path("PKT.ZIP")) as z:
            self.assertEqual(sorted(z.namelist()), ["A.INF", "B.INF"])

    def test_corrupt_member_fails_and_writes_nothing(self):
        # A flipped byte in the deflated data: the CRC (or the stream) says so.
        work = self.mkdir("work")
        data = b"".join(b"%d," % i for i in range(20000))
        make_zip(self.path("PKT.ZIP"), [member("A.DAT", data)])
        with zipfile.ZipFile(self.path("PKT.ZIP")) as z:
            info = z.getinfo("A.DAT")
        raw = bytearray(read_file(self.path("PKT.ZIP")))
        raw[info.header_offset + 30 + len("A.DAT") + 2000] ^= 0x55
        write_file(self.path("PKT.ZIP"), bytes(raw))
        self.assertOneLineFailure(run("PKUNZIP.EXE", "-o", "PKT.ZIP", "*.*", "work\\",
                                      cwd=self.root), "PKUNZIP.EXE")
        self.assertEqual(os.listdir(work), [])

    def test_delete_with_wildcard(self):
        names = ["BULL1", "KEEP.DAT", "NEWFILES", "NEWFILES.LST", "newfiles.txt", "NEWFILES2"]
        make_zip(self.path("PKT.ZIP"), [member(n, n.encode()) for n in names])
        self.assertQuietOk(run("PKZIP.EXE", "-d", "PKT.ZIP", "NEWFILES.*", cwd=self.root))
        with zipfile.ZipFile(self.path("PKT.ZIP")) as z:
            self.assertEqual(sorted(z.namelist()), ["BULL1", "KEEP.DAT", "NEWFILES2"])
            self.assertEqual(z.read("KEEP.DAT"), b"KEEP.DAT")
        # No match changes nothing and is no error.
        before = read_file(self.path("PKT.ZIP"))
        self.assertQuietOk(run("PKZIP.EXE", "-d", "PKT", "NOSUCH", cwd=self.root))
        self.assertEqual(read_file(self.path("PKT.ZIP")), before)


class Listing(Base):
    """The stored names, each ended by NUL, for the packet check."""

    def test_zip_names_as_stored(self):
        make_zip(self.path("PKT.ZIP"), [member("PKT.INF", b"i"), member("pkt.inf", b"j"),
                                        member("sub/odd\nname", b"x")])
        self.assertEqual(run("PKUNZIP.EXE", "-v", "PKT", cwd=self.root),
                         (0, "PKT.INF\0pkt.inf\0sub/odd\nname\0", ""))
        self.assertOneLineFailure(run("PKUNZIP.EXE", "-v", "NONE.ZIP", cwd=self.root), "PKUNZIP.EXE")

    def test_arj_names_as_stored(self):
        for n in ("PKT.INF", "PKT.DAT"):
            write_file(self.path(n), n.encode())
        make_arj(self.path("PKT.ARJ"), self.root, ["PKT.INF", "PKT.DAT"])
        self.assertEqual(run("ARJ.EXE", "l", "PKT.ARJ", cwd=self.root), (0, "PKT.INF\0PKT.DAT\0", ""))
        write_file(self.path("BAD.ARJ"), b"not an archive")
        self.assertOneLineFailure(run("ARJ.EXE", "l", "BAD.ARJ", cwd=self.root), "ARJ.EXE")


class WriteProtected(Base):
    """An archive without a write bit is never replaced, also for root (the
    rename that replaces it needs only a writable folder)."""

    CASES = [  # program, arguments, the archive's maker
        ("PKZIP.EXE", ["-a", "PKT.ZIP", "swork\\*.*"], "zip"),
        ("PKZIP.EXE", ["-d", "PKT.ZIP", "OLD.INF"], "zip"),
        ("ARJ.EXE", ["a", "-e", "-y", "PKT.ARJ", "swork\\*.*"], "arj"),
        ("ARJ.EXE", ["d", "-y", "PKT.ARJ", "OLD.INF"], "arj"),
        ("ARJ.EXE", ["d", "-y", "PKT.ARJ", "*.*"], "arj"),  # would remove the archive
    ]

    def test_write_protected_archive_is_left_alone(self):
        for prog, args, kind in self.CASES:
            with self.subTest(prog=prog, args=args):
                shutil.rmtree(self.root)
                os.mkdir(self.root)
                work = self.mkdir("swork")
                write_file(os.path.join(work, "NEW.XTI"), b"new")
                archive = self.path("PKT.ZIP" if kind == "zip" else "PKT.ARJ")
                if kind == "zip":
                    make_zip(archive, [member("OLD.INF", b"old")])
                else:
                    write_file(self.path("OLD.INF"), b"old")
                    make_arj(archive, self.root, ["OLD.INF"])
                    os.remove(self.path("OLD.INF"))
                os.chmod(archive, 0o444)
                before = read_file(archive)
                os.utime(archive, (1500000000, 1500000000))
                code, out, err = run(prog, *args, cwd=self.root)
                self.assertOneLineFailure((code, out, err), prog)
                self.assertIn("write-protected", err)
                self.assertEqual(read_file(archive), before)
                self.assertEqual(os.stat(archive).st_mtime, 1500000000)
                self.assertEqual(sorted(os.listdir(self.root)),
                                 sorted([os.path.basename(archive), "swork"]))

    def test_write_protected_archive_that_would_not_change_is_no_error(self):
        make_zip(self.path("PKT.ZIP"), [member("OLD.INF", b"old")])
        os.chmod(self.path("PKT.ZIP"), 0o444)
        self.assertQuietOk(run("PKZIP.EXE", "-d", "PKT.ZIP", "NOSUCH", cwd=self.root))


class Arj(Base):
    def test_round_trip_replace_and_delete(self):
        work = self.mkdir("swork")
        files = {"USER.INF": b"header" * 50, "USER.MIX": b"mix", "NEWFILES.TXT": b"n",
                 "NOEXT": b"plain"}
        for name, data in files.items():
            write_file(os.path.join(work, name), data)
        write_file(os.path.join(work, ".dot"), b"skipped")
        os.mkdir(os.path.join(work, "sub"))
        self.assertQuietOk(run("ARJ.EXE", "a", "-e", "-y", "PKT", "swork\\*.*", cwd=self.root))
        self.assertTrue(os.path.isfile(self.path("PKT.ARJ")))

        out = self.mkdir("out")
        self.assertQuietOk(run("ARJ.EXE", "e", "-e", "-y", "PKT.ARJ", "*.*", "out\\",
                               cwd=self.root))
        self.assertEqual({n: read_file(os.path.join(out, n)) for n in os.listdir(out)}, files)

        # A file whose name differs only in case replaces its member.
        os.remove(os.path.join(work, "USER.MIX"))
        write_file(os.path.join(work, "user.mix"), b"changed")
        self.assertQuietOk(run("ARJ.EXE", "a", "-e", "-y", "PKT.ARJ", "swork\\*.*",
                               cwd=self.root))
        self.assertQuietOk(run("ARJ.EXE", "d", "-y", "PKT.ARJ", "newfiles.*", cwd=self.root))
        shutil.rmtree(out)
        out = self.mkdir("out")
        self.assertQuietOk(run("ARJ.EXE", "e", "-e", "-y", "PKT.ARJ", "*.*", "out\\",
                               cwd=self.root))
        self.assertEqual(sorted(os.listdir(out)), ["NOEXT", "USER.INF", "user.mix"])
        self.assertEqual(read_file(os.path.join(out, "user.mix")), b"changed")
        self.assertEqual(sorted(os.listdir(self.root)), ["PKT.ARJ", "out", "swork"])

    def hostile(self, names, *switches):
        """PKT.ARJ made in self.root from `names` there, links kept as links."""
        make_arj(self.path("PKT.ARJ"), self.root, names, "-a1", *switches)

    def test_link_members_are_skipped_and_link_to_nothing(self):
        # X.FTI is stored as a hard link to notes.txt, Y.XTI as a symlink to
        # it; arj run in the user's folder would make swork/X.FTI the same
        # file as the user's notes.txt, which the job then rewrites in place.
        write_file(self.path("notes.txt"), b"mine")
        os.link(self.path("notes.txt"), self.path("X.FTI"))
        os.symlink("notes.txt", self.path("Y.XTI"))
        os.mkfifo(self.path("F.DAT"))
        write_file(self.path("USER.INF"), b"header")
        self.hostile(["notes.txt", "X.FTI", "Y.XTI", "F.DAT", "USER.INF"])
        subprocess.run(["arj", "d", "-y", "PKT.ARJ", "notes.txt"], cwd=self.root, env=ENV,
                       capture_output=True, check=True)
        for n in ("X.FTI", "Y.XTI", "F.DAT", "USER.INF"):
            os.remove(self.path(n))
        work = self.mkdir("swork")
        code, out, err = run("ARJ.EXE", "e", "-e", "-y", "PKT.ARJ", "*.*", "swork\\",
                             cwd=self.root)
        self.assertEqual((code, out), (1, ""))
        self.assertEqual(sorted(err.splitlines()), [
            "ARJ.EXE: skipped F.DAT: link or special file",
            "ARJ.EXE: skipped X.FTI: link or special file",
            "ARJ.EXE: skipped Y.XTI: link or special file",
        ])
        self.assertEqual(os.listdir(work), ["USER.INF"])
        self.assertEqual(read_file(self.path("notes.txt")), b"mine")
        self.assertEqual(os.stat(self.path("notes.txt")).st_nlink, 1)
        self.assertEqual(sorted(os.listdir(self.root)), ["PKT.ARJ", "notes.txt", "swork"])

    def test_modes_come_out_as_0644_less_umask(self):
        for name, mode in (("SUID", 0o6755), ("EXEC", 0o755), ("STICKY", 0o1777)):
            write_file(self.path(name), b"#!/bin/sh\n")
            os.chmod(self.path(name), mode)
        self.hostile(["SUID", "EXEC", "STICKY"])
        work = self.mkdir("swork")
        for umask, want in ((0o022, 0o644), (0o027, 0o640)):
            self.assertQuietOk(run("ARJ.EXE", "e", "-y", "PKT.ARJ", "swork\\", cwd=self.root,
                                   umask=umask))
            self.assertEqual({n: mode_of(os.path.join(work, n)) for n in os.listdir(work)},
                             {"SUID": want, "EXEC": want, "STICKY": want})

    def test_multi_volume_archives_are_refused(self):
        write_file(self.path("USER.INF"), b"header")
        write_file(self.path("USER.DAT"), os.urandom(300000))
        make_arj(self.path("PKT.ARJ"), self.root, ["USER.INF", "USER.DAT"], "-v100K")
        for n in ("USER.INF", "USER.DAT"):
            os.remove(self.path(n))
        work = self.mkdir("swork")
        for volume in ("PKT.ARJ", "PKT.A01", "PKT.A03"):  # first, middle, last
            with self.subTest(volume=volume):
                result = run("ARJ.EXE", "e", "-e", "-y", volume, "*.*", "swork\\",
                             cwd=self.root)
                self.assertOneLineFailure(result, "ARJ.EXE")
                self.assertIn("multi-volume", result[2])
                self.assertEqual(os.listdir(work), [])
        before = read_file(self.path("PKT.ARJ"))
        self.assertOneLineFailure(run("ARJ.EXE", "a", "-e", "-y", "PKT.ARJ", "swork\\*.*",
                                      cwd=self.root), "ARJ.EXE")
        self.assertEqual(read_file(self.path("PKT.ARJ")), before)

    def test_any_arj_warning_is_a_failure(self):
        # An arj that extracts everything but ends with its warning status
        # (as it does for a member cut short) fails the extraction.
        write_file(self.path("USER.INF"), b"header")
        make_arj(self.path("PKT.ARJ"), self.root, ["USER.INF"])
        os.remove(self.path("USER.INF"))
        fake = self.mkdir("fake")
        write_file(os.path.join(fake, "arj"), b"#!/bin/sh\n/usr/bin/arj \"$@\"\nexit 1\n")
        os.chmod(os.path.join(fake, "arj"), 0o755)
        work = self.mkdir("swork")
        self.assertOneLineFailure(run("ARJ.EXE", "e", "-e", "-y", "PKT.ARJ", "*.*", "swork\\",
                                      cwd=self.root, path=fake), "ARJ.EXE")
        self.assertEqual(os.listdir(work), [])

    def test_archive_that_makes_arj_loop_is_given_up(self):
        # loops.arj (373 bytes, found by fuzz_arj_extract) makes arj 3.10 spin
        # for ever on its fourth member: after 5 s of processor time the
        # extraction fails with one line, and nothing of it is left. On a
        # busy machine those 5 s take longer; only a hang fails the wait.
        shutil.copy(os.path.join(os.path.dirname(os.path.abspath(__file__)), "loops.arj"),
                    self.path("PKT.ARJ"))
        work = self.mkdir("swork")
        code, out, err = run("ARJ.EXE", "e", "-e", "-y", "PKT.ARJ", "*.*", "swork\\",
                             cwd=self.root, timeout=300)
        self.assertEqual((code, out), (3, ""))
        self.assertEqual(err, "ARJ.EXE: cannot read PKT.ARJ: arj was stopped after 5 s of "
                              "processor time (a damaged archive?)\n")
        self.assertEqual(os.listdir(work), [])
        self.assertEqual(sorted(os.listdir(self.root)), ["PKT.ARJ", "swork"])

    def test_missing_archive_is_one_line(self):
        self.mkdir("out")
        self.assertOneLineFailure(run("ARJ.EXE", "e", "-e", "-y", "NONE.ARJ", "*.*", "out\\",
                                      cwd=self.root), "ARJ.EXE")


if __name__ == "__main__":
    unittest.main(verbosity=1)
