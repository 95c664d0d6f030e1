#!/usr/bin/env python3
"""The full listing of a large packet reads its texts while a thread still
inflates them: the same listing, the same words and statuses as a run that
inflates them first (PKTSIFT_THREADS=1), nothing left in $TMPDIR, the
archive untouched; damage found on the way is told as the unpack tells it;
an interrupt ends the run with 130.

    texts_alongside.py --bin BUILD/pktsift [unittest options]
"""

import os
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import unittest
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "robustness"))
import common  # noqa: E402

BINARY = None
PACKET = None  # a packet whose .DAT (about 10 MB) is too large to inflate first


def read(path):
    with open(path, "rb") as fh:
        return fh.read()


def write(path, data):
    with open(path, "wb") as fh:
        fh.write(data)


def damage_crc(path):
    """The stored CRC of the .DAT made wrong in both headers; its bytes stay."""
    with zipfile.ZipFile(path) as z:
        i = z.getinfo("BIG.DAT")
        start_dir = z.start_dir
    data = bytearray(read(path))
    bad = struct.pack("<I", (i.CRC ^ 0x5A5A5A5A) & 0xFFFFFFFF)
    data[i.header_offset + 14:i.header_offset + 18] = bad
    at = start_dir
    while data[at:at + 4] == b"PK\x01\x02":
        n, m, k = struct.unpack("<HHH", data[at + 28:at + 34])
        if data[at + 46:at + 46 + n] == b"BIG.DAT":
            data[at + 16:at + 20] = bad
        at += 46 + n + m + k
    write(path, data)


def damage_data(path):
    """Bytes in the middle of the .DAT's deflated stream overwritten."""
    with zipfile.ZipFile(path) as z:
        i = z.getinfo("BIG.DAT")
    data = bytearray(read(path))
    n, m = struct.unpack("<HH", data[i.header_offset + 26:i.header_offset + 30])
    start = i.header_offset + 30 + n + m
    middle = start + i.compress_size // 2
    data[middle:middle + 64] = b"\xff" * 64
    write(path, data)


def out_of_order(path):
    """The first and the last header trade their texts, so that the listing
    reads the end of the .DAT first and then goes back to its start."""
    with zipfile.ZipFile(path) as z:
        members = [(i, z.read(i.filename)) for i in z.infolist()]
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        for info, data in members:
            if info.filename.endswith(".FTI"):
                fti = bytearray(data)
                first, last = fti[170:178], fti[len(fti) - 16:len(fti) - 8]
                fti[170:178], fti[len(fti) - 16:len(fti) - 8] = last, first
                data = bytes(fti)
            z.writestr(info, data)


class Alongside(unittest.TestCase):
    def setUp(self):
        self.top = tempfile.mkdtemp(prefix="pktsift-alongside-")

    def tearDown(self):
        shutil.rmtree(self.top, ignore_errors=True)

    def run_list(self, args, threads=None, damage=None):
        """(exit, stdout, stderr) of a run on a fresh copy; checks that the
        archive kept its bytes and that $TMPDIR was left empty."""
        tag = "one" if threads == 1 else "many"
        run_dir = os.path.join(self.top, tag + "-run")
        tmp_dir = os.path.join(self.top, tag + "-tmp")
        for d in (run_dir, tmp_dir):
            shutil.rmtree(d, ignore_errors=True)
            os.makedirs(d)
        archive = os.path.join(run_dir, "BIG.TU0")
        shutil.copy(PACKET, archive)
        if damage is not None:
            damage(archive)
        before = read(archive)
        extra = {"PKTSIFT_THREADS": "1"} if threads == 1 else None
        r = common.run(BINARY, args + ["BIG.TU0"], run_dir, tmp_dir, timeout=300,
                       extra_env=extra)
        self.assertEqual(read(archive), before, "the archive changed")
        self.assertEqual(os.listdir(tmp_dir), [], "left in $TMPDIR")
        self.assertFalse(common.sanitizer_report(r.stderr), r.stderr.decode(errors="replace"))
        return r.returncode, r.stdout, r.stderr

    def test_same_as_inflated_first(self):
        for args in (["--list"], ["--json", "--list"], ["--list", "--charset=cp437"]):
            with self.subTest(args=args):
                many = self.run_list(args)
                one = self.run_list(args, threads=1)
                self.assertEqual(many[0], 0)
                self.assertGreater(len(many[1]), 10 << 20)
                self.assertEqual(many, one)

    def test_texts_out_of_order_read_from_a_file(self):
        many = self.run_list(["--list"], damage=out_of_order)
        one = self.run_list(["--list"], threads=1, damage=out_of_order)
        self.assertEqual(many[0], 0)
        self.assertEqual(many, one)

    def test_damage_told_as_the_unpack_tells_it(self):
        good = self.run_list(["--list"])[1]
        crc = b"PKUNZIP.EXE: cannot read member BIG.DAT: CRC error\n"
        for damage, first in ((damage_crc, crc), (damage_data, None)):
            with self.subTest(damage=damage.__name__):
                many = self.run_list(["--list"], damage=damage)
                one = self.run_list(["--list"], threads=1, damage=damage)
                # Inflated first, nothing is listed; inflated beside the
                # listing, the listing is out before the damage shows.
                self.assertEqual(one[1], b"")
                self.assertEqual((many[0], many[2]), (one[0], one[2]))
                self.assertEqual(many[0], 3)
                self.assertIn(b"BIG.TU0 was left as it was\n", many[2])
                if first is not None:
                    self.assertTrue(many[2].startswith(b"pktsift: " + first), many[2])
                    self.assertEqual(many[1], good)

    def test_interrupt_ends_the_run(self):
        run_dir = os.path.join(self.top, "run")
        tmp_dir = os.path.join(self.top, "tmp")
        os.makedirs(run_dir)
        os.makedirs(tmp_dir)
        shutil.copy(PACKET, os.path.join(run_dir, "BIG.TU0"))
        p = subprocess.Popen([BINARY, "--list", "BIG.TU0"], cwd=run_dir,
                             stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, env=common.environment(run_dir, tmp_dir))
        # The listing stops at the full pipe, the texts still to come.
        self.assertTrue(p.stdout.read(1))
        p.send_signal(signal.SIGINT)
        _, err = p.communicate(timeout=120)
        self.assertEqual(p.returncode, 130, err)
        self.assertEqual(os.listdir(tmp_dir), [])


def main():
    global BINARY, PACKET
    args = sys.argv[1:]
    if "--bin" not in args:
        print("usage: texts_alongside.py --bin PATH [unittest options]")
        return 2
    k = args.index("--bin")
    BINARY = os.path.abspath(args[k + 1])
    del args[k:k + 2]
    top = tempfile.mkdtemp(prefix="pktsift-alongside-in-")
    try:
        PACKET = os.path.join(top, "BIG.TU0")
        subprocess.run([sys.executable, common.BUILDER, "--generate", "--messages", "6000",
                        "--areas", "3", "--text-mb", "10", "--repeat-pct", "20",
                        "--tagline-pct", "10", "--seed", "3", PACKET],
                       check=True, capture_output=True)
        prog = unittest.main(argv=[sys.argv[0]] + args, exit=False)
        return 0 if prog.result.wasSuccessful() else 1
    finally:
        shutil.rmtree(top, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
