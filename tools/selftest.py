#!/usr/bin/env python3
"""Checks the packet builder and dumper: bytes at the documented offsets, the
computed pointers and counts, raw edits, both archive kinds, and the
generator's determinism. Run by CTest as tools/selftest."""

import hashlib
import os
import shutil
import sys
import tempfile
import unittest
import zipfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import pktbuild  # noqa: E402
import pktdump  # noqa: E402
import qwkbuild  # noqa: E402

DESC = r"""
# Areas out of order with a gap, an area without messages, a bulletin.
packet Demo
archive DEMO.TU0
header
  loginname JOHN DOE
  password ABC
  readerfiles 1 BULLETIN.TXT
  keywords 9 "K\x81"
  auto_macro 2 7
  inf_header_len 1300
  inf_areainfo_len 100
area 2
  title Second
area 10
  title "Tenth \"area\""
  area_flags 0x2001
area 3
  title Empty
mix 3
msg 10
  from MARY
  to john doe
  subject First in ten
  | Line one
  | ... A tag line
msg 2
  from JOHN DOE
  to ALL
  msgnum 4711
  eol crlf
  | Hi
msg 10
  text-size 50
  xti-marks 0x08
member BULLETIN.TXT
  | Welcome
"""


def le(b, off, n):
    return int.from_bytes(b[off:off + n], "little", signed=(n == 4))


class BuilderTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="pktbuild-test-")

    def tearDown(self):
        shutil.rmtree(self.tmp)

    def files(self, desc):
        return pktbuild.build_files(pktbuild.parse(desc))

    def test_layout_offsets_and_computed_fields(self):
        f = self.files(DESC)
        self.assertEqual(list(f), ["Demo.INF", "Demo.MIX", "Demo.FTI", "Demo.DAT", "Demo.XTI",
                                   "BULLETIN.TXT"])
        inf = f["Demo.INF"]
        self.assertEqual(inf[0], 3)
        self.assertEqual(inf[1 + 13:1 + 13 + 13].rstrip(b"\0"), b"BULLETIN.TXT")
        self.assertEqual(inf[76:76 + 9], b"JOHN DOE\0")
        self.assertEqual(inf[162:166], bytes([65 + 10, 66 + 10, 67 + 10, 0]))
        self.assertEqual(inf[309 + 9 * 21:309 + 9 * 21 + 3], b"K\x81\0")
        self.assertEqual(inf[997:1000], b"\0\0\x07")
        self.assertEqual(le(inf, 976, 2), 1300)
        self.assertEqual(inf[987:992], b"DEMO\0")
        # Header padded to 1300, area records 100 bytes apart.
        self.assertEqual(len(inf), 1300 + 3 * 100)
        self.assertEqual(inf[1300:1302], b"2\0")
        self.assertEqual(inf[1400:1403], b"10\0")
        self.assertEqual(le(inf, 1400 + 77, 2), 0x2001)
        self.assertEqual(le(inf, 1300 + 77, 2), 0x0001)
        self.assertEqual(inf[1400 + 27:1400 + 27 + 13], b'Tenth "area"\0')
        # MIX in order of first mention: 3 (explicit, empty), 10, 2.
        mix = f["Demo.MIX"]
        self.assertEqual(len(mix), 3 * 14)
        self.assertEqual([mix[i * 14:i * 14 + 3].rstrip(b"\0") for i in range(3)], [b"3", b"10", b"2"])
        self.assertEqual([le(mix, i * 14 + 6, 2) for i in range(3)], [0, 2, 1])
        self.assertEqual([le(mix, i * 14 + 8, 2) for i in range(3)], [0, 1, 0])
        self.assertEqual([le(mix, i * 14 + 10, 4) for i in range(3)], [0, 0, 372])
        # FTI grouped by MIX order; texts back to back with the leading blank.
        fti, dat = f["Demo.FTI"], f["Demo.DAT"]
        self.assertEqual(len(fti), 3 * 186)
        ptr = [le(fti, i * 186 + 170, 4) for i in range(3)]
        ln = [le(fti, i * 186 + 174, 4) for i in range(3)]
        self.assertEqual(dat[ptr[0]:ptr[0] + ln[0]], b" Line one\r... A tag line\r")
        self.assertEqual(ptr[1], ptr[0] + ln[0])
        self.assertEqual(ln[1], 50)
        self.assertEqual(dat[ptr[2]:ptr[2] + ln[2]], b" Hi\r\n")
        self.assertEqual(len(dat), sum(ln))
        self.assertEqual(fti[0:5], b"MARY\0")
        self.assertEqual(le(fti, 2 * 186 + 164, 2), 4711)
        self.assertEqual([le(fti, i * 186 + 164, 2) for i in range(2)], [1, 2])
        self.assertEqual(fti[144:163], b"22 Dec 26  05:28:47")
        self.assertEqual(f["Demo.XTI"], b"\0\0\0\x08\0\0")
        self.assertEqual(f["BULLETIN.TXT"], b"Welcome\r\n")

    def test_no_xti_by_default_and_raw_edits(self):
        f = self.files("packet P\nmsg 1\n| x\nmsg 1\n")
        self.assertNotIn("P.XTI", f)
        self.assertEqual(f["P.DAT"], b" x\r ")
        f = self.files("packet P\nxti zero\nmsg 1\n| x\n"
                       "truncate FTI 100\npoke INF 976 ff ff\nappend DAT \"\\0\\x01\"\n"
                       "omit MIX\nmember-order DAT INF\n")
        self.assertEqual(list(f), ["P.DAT", "P.INF", "P.FTI", "P.XTI"])
        self.assertEqual(len(f["P.FTI"]), 100)
        self.assertEqual(f["P.INF"][976:978], b"\xff\xff")
        self.assertEqual(f["P.DAT"], b" x\r\0\x01")
        self.assertEqual(f["P.XTI"], b"\0\0")

    def test_bad_descriptions_are_refused(self):
        for bad in ("msg 1\n", "packet P\nheader\n  nosuch 1\n",
                    "packet P\nheader\n  loginname " + "x" * 44 + "\n",
                    "packet P\nmsg 1\n  msgnum 70000\n", "packet P\nheader\n  sysop \"x\n",
                    "packet P\n| stray\n"):
            with self.assertRaises(pktbuild.DescError, msg=bad):
                self.files(bad)
        # A text may fill its field without a NUL.
        f = self.files("packet P\nmsg 1\n  from " + "F" * 36 + "\n")
        self.assertEqual(f["P.FTI"][:40], b"F" * 36 + b"ALL\0")

    def test_zip_arj_and_folder_dump_alike(self):
        dumps = []
        for kind in ("zip", "arj", "none"):
            out = pktbuild.build(DESC.replace("archive DEMO.TU0", "archive DEMO.%s\nkind %s" % (kind.upper(), kind)),
                                 self.tmp)
            lines = pktdump.dump_path(out)
            if kind != "none":
                self.assertTrue(lines[0].startswith(kind + " archive, members: Demo.INF Demo.MIX"))
                lines = lines[1:]
            dumps.append(lines)
        # The folder is listed sorted, the archives in member order.
        self.assertEqual(dumps[0], dumps[1])
        self.assertEqual(sorted(dumps[0]), sorted(dumps[2]))
        text = "\n".join(dumps[0])
        for want in ('  password "KLM"', 'INF_AREA_INFO #1 @1400', '  extra all zero',
                     'MIX_REC #1 areanum "10" totmsgs 2 numpers 1 msghptr 0',
                     'text #2 @', '  |  Hi\\r\\n', 'XTI_REC #1 flags 0x00 marks 0x08',
                     '  | Welcome\\r\\n', '  keywords[9] "K\\x81"', '  auto_macro 0 0 7'):
            self.assertIn(want, text)
        with zipfile.ZipFile(os.path.join(self.tmp, "DEMO.ZIP")) as zf:
            self.assertEqual({i.date_time for i in zf.infolist()}, {(2026, 12, 22, 5, 28, 46)})
            self.assertEqual({i.compress_type for i in zf.infolist()}, {zipfile.ZIP_DEFLATED})

    def test_dump_shows_broken_files(self):
        f = self.files("packet P\nmsg 1\n| abc\n  msglength 99\nmsg 1\n| d\n"
                       "append FTI 01 02 03\nappend DAT \"zz\"\ntruncate INF 1000\n")
        d = pktdump.dump_members(list(f.items()))
        self.assertIn("INF_HEADER partial (1000 of 1230 bytes):", d)
        self.assertIn("trailing 3 bytes @372:", d)
        self.assertIn("text #0 @0 length 99 (outside the file)", d)
        self.assertIn("unreferenced @0 length 5", d)
        self.assertIn("unreferenced @8 length 2", d)
        f = self.files("packet P\nheader\n  loginname \"A\\0B\"\n")
        self.assertIn('loginname "A" tail "B"', "\n".join(pktdump.dump_members(list(f.items()))))

    def test_generator_is_deterministic(self):
        a = os.path.join(self.tmp, "A.ZIP")
        b = os.path.join(self.tmp, "B")
        pktbuild.generate(a, 300, 6, 0.5, 20, 10, 7, name="BIG")
        pktbuild.generate(b, 300, 6, 0.5, 20, 10, 7, name="BIG", kind="none")
        with zipfile.ZipFile(a) as zf:
            for n in ("BIG.INF", "BIG.MIX", "BIG.FTI", "BIG.DAT"):
                with open(os.path.join(b, n), "rb") as fh:
                    self.assertEqual(hashlib.sha256(zf.read(n)).digest(),
                                     hashlib.sha256(fh.read()).digest(), n)
            fti, dat, mix = zf.read("BIG.FTI"), zf.read("BIG.DAT"), zf.read("BIG.MIX")
        self.assertEqual(len(fti), 300 * 186)
        self.assertEqual(sum(le(mix, i * 14 + 6, 2) for i in range(6)), 300)
        self.assertEqual(le(fti, 299 * 186 + 170, 4) + le(fti, 299 * 186 + 174, 4), len(dat))
        self.assertIn(b"\r... ", dat)
        t = os.path.join(self.tmp, "TAGLINE")
        pktbuild.generate_tagfile(t, 2000, 50, 3)
        with open(t, "rb") as fh:
            lines = fh.read().split(b"\n")[:-1]
        self.assertEqual(len(lines), 2000)
        self.assertTrue(700 < len(set(lines)) < 1300)


    def test_committed_sample_matches_its_description(self):
        ex = os.path.join(os.path.dirname(HERE), "examples")
        with open(os.path.join(ex, "demo.pkt"), "rb") as fh:
            pk = pktbuild.parse(fh.read().decode("latin-1"))
        want = pktbuild.build_files(pk)
        with zipfile.ZipFile(os.path.join(ex, "DEMO.TU0")) as zf:
            got = {i.filename: zf.read(i) for i in zf.infolist()}
            self.assertEqual({i.date_time for i in zf.infolist()}, {pk.time})
        self.assertEqual(list(got), list(want), "run examples/make-sample")
        for n in want:
            self.assertEqual(got[n], want[n], "%s differs: run examples/make-sample" % n)


QWK_DESC = r"""
packet Demo
control
  user JOHN DOE
  date 12/22/26
  alias JD
  extra EXTRA USER LINE
conference 7
  name Seven
conference 300
  name Three hundred
msg 300
  to JOHN DOE
  from A VERY LONG NAME OF THIRTY CHARS
  subject Hi
  | one
  | two
msg 7
  to JD
  killed yes
  text-size 300
  utf8 yes
  hdr Message-ID <1@demo>
"""


class QwkBuilderTest(unittest.TestCase):
    def files(self, desc):
        return qwkbuild.build_files(qwkbuild.parse(desc))

    def test_blocks_indexes_and_control(self):
        f = self.files(QWK_DESC)
        dat = f["MESSAGES.DAT"]
        self.assertEqual(len(dat) % 128, 0)
        h1, h2 = dat[128:256], dat[384:512]
        self.assertEqual(h1[21:46], b"JOHN DOE".ljust(25))
        self.assertEqual(h1[46:71], b"A VERY LONG NAME OF THIRT")
        self.assertEqual((h1[116:122], h1[122], le(h1, 123, 2), le(h1, 125, 2)),
                         (b"2     ", 0xE1, 300, 1))
        self.assertEqual(dat[256:264], b"one\xe3two\xe3")
        self.assertEqual((h2[116:122], h2[122], le(h2, 123, 2)), (b"4     ", 0xE2, 7))
        self.assertIn(b"\n", dat[512:896])
        self.assertEqual(f["300.NDX"], bytes([0, 0, 0, 0x82, 300 & 0xFF]))
        self.assertEqual(f["007.NDX"], bytes([0, 0, 0, 0x83, 7]))
        self.assertEqual(f["PERSONAL.NDX"], f["300.NDX"] + f["007.NDX"])
        self.assertEqual(f["HEADERS.DAT"], b"[180]\r\nUtf8: true\r\nTo: JD\r\n"
                         b"Message-ID: <1@demo>\r\n\r\n")
        ctl = f["CONTROL.DAT"].split(b"\r\n")
        self.assertEqual(ctl[4:12], [b"12345,DEMO", b"12/22/26,05:28:46", b"JOHN DOE", b"",
                                     b"0", b"2", b"1", b"7"])
        self.assertEqual(ctl[-4:], [b"NEWS", b"GOODBYE", b"EXTRA USER LINE", b""])

    def test_writer_quirks(self):
        f = self.files(QWK_DESC.replace("packet Demo", "packet Demo\nconf-width 1\n"
                                        "blocks-align right\nndx ieee\nqwke yes\n"))
        h1 = f["MESSAGES.DAT"][128:256]
        self.assertEqual((h1[116:122], h1[123], h1[124]), (b"     2", 300 & 0xFF, 0x20))
        self.assertEqual(f["300.NDX"], bytes([2, 0, 0, 0, 300 & 0xFF]))
        self.assertTrue(f["MESSAGES.DAT"][256:].startswith(
            b"From: A VERY LONG NAME OF THIRTY CHARS\xe3one\xe3"))
        self.assertEqual(f["TOREADER.EXT"], b"AREA 7 a\r\nAREA 300 a\r\nALIAS JD\r\n")
        f = self.files("packet E\nndx none\nempty-blocks 2\n")
        self.assertEqual(sorted(f), ["CONTROL.DAT", "MESSAGES.DAT"])
        self.assertEqual(f["MESSAGES.DAT"][128:], b" " * 256)
        f = self.files("packet E\nrep yes\nmsg 5\n  | reply\n")
        self.assertEqual(list(f), ["E.MSG"])
        self.assertEqual(f["E.MSG"][:128], b"E".ljust(128))
        self.assertEqual(f["E.MSG"][129:136], b"5      ")

    def test_mbf_round_trip(self):
        for n in (1, 2, 3, 127, 128, 255, 65535, 100001, (1 << 24) - 1):
            self.assertEqual(qwkbuild.mbf_value(qwkbuild.mbf_single(n)), n)
        self.assertEqual(qwkbuild.mbf_single(1), bytes([0, 0, 0, 0x81]))

    def test_generator(self):
        with tempfile.TemporaryDirectory() as td:
            out = os.path.join(td, "BIG")
            qwkbuild.generate(out, 400, 5, 0.2, 20, 3, kind="none")
            with open(os.path.join(out, "MESSAGES.DAT"), "rb") as fh:
                dat = fh.read()
            n = 0
            for name in os.listdir(out):
                if name.endswith(".NDX") and name != "PERSONAL.NDX":
                    with open(os.path.join(out, name), "rb") as fh:
                        ndx = fh.read()
                    for i in range(0, len(ndx), 5):
                        block = qwkbuild.mbf_value(ndx[i:i + 4])
                        head = dat[(block - 1) * 128:block * 128]
                        self.assertEqual(le(head, 123, 2), int(name[:3]))
                        n += 1
            self.assertEqual(n, 400)


FAKE = r"""#!/bin/bash
# Stands in for pktsift: shows what the runner hands it.
for a in "$@"; do printf '[%s]' "$a"; done; echo
echo "cwd=$PWD home=$HOME path=$PATH tz=$TZ lc=$LC_ALL x=$X"
echo "stdin=$(cat)"
echo "limit=$(ulimit -f)" >&2
case "$1" in
  touch) touch A.ZIP; echo left > "$TMPDIR/stray" ;;
  rewrite)
    # The archive written anew, stored instead of deflated: .INF as it was,
    # .MIX changed, .FTI gone, a member added; loose files kept and changed.
    "$PYTHON" - <<'PY'
import zipfile
with zipfile.ZipFile("A.ZIP") as z:
    old = {i.filename: z.read(i) for i in z.infolist()}
with zipfile.ZipFile("A.ZIP", "w", zipfile.ZIP_STORED) as z:
    z.writestr("A.INF", old["A.INF"])
    z.writestr("A.MIX", old["A.MIX"] + b"\x01")
    z.writestr("A.DAT", old["A.DAT"])
    z.writestr("ADDED.TXT", "added\r\n")
PY
    echo changed > CHANGED ;;
esac
exit 3
"""


class RunnerTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="runner-test-")
        self.bin = os.path.join(self.tmp, "bin", "pktsift")
        os.mkdir(os.path.dirname(self.bin))
        with open(self.bin, "w") as fh:
            fh.write(FAKE)
        os.chmod(self.bin, 0o755)
        sys.path.insert(0, os.path.join(os.path.dirname(HERE), "tests"))
        import run_case
        self.run_case = run_case

    def tearDown(self):
        shutil.rmtree(self.tmp)

    def case(self, **files):
        d = os.path.join(self.tmp, "case")
        shutil.rmtree(d, ignore_errors=True)
        os.mkdir(d)
        for n, data in files.items():
            p = os.path.join(d, n.replace("__", "/"))
            os.makedirs(os.path.dirname(p), exist_ok=True)
            with open(p, "wb") as fh:
                fh.write(data)
        return d

    def run_it(self, d, *extra):
        import contextlib
        import io
        out = io.StringIO()
        with contextlib.redirect_stdout(out):
            rc = self.run_case.main(["--bin", self.bin, "--tools", HERE] + list(extra) + [d])
        return rc, out.getvalue()

    def read(self, d, n):
        with open(os.path.join(d, "expected." + n), "rb") as fh:
            return fh.read()

    def test_arguments_environment_and_sidecars(self):
        d = self.case(args=b"/W some dir\\\n\n\xff\n", stdin=b"typed", env=b"X=@RUN@/x\n",
                      wrap=b"ulimit -f 7", **{"a.pkt": b"packet A\nmsg 1\n",
                                             "files__TAGLINE": b"one\r\n"})
        rc, out = self.run_it(d, "--update")
        self.assertEqual(rc, 0, out)
        self.assertEqual(self.read(d, "stdout"),
                         b"[/W some dir\\][][\xff]\n"
                         b"cwd=@RUN@ home=@RUN@ path=/usr/bin:/bin tz=UTC lc=C x=@RUN@/x\n"
                         b"stdin=typed\n")
        self.assertEqual(self.read(d, "stderr"), b"limit=7\n")
        self.assertEqual(self.read(d, "exit"), b"3\n")
        tree = self.read(d, "tree").decode()
        self.assertTrue(tree.startswith("A.ZIP (zip archive, mtime: kept) members: A.INF A.MIX A.FTI A.DAT\n"))
        self.assertTrue(tree.endswith("\n  == A.DAT unchanged\nTAGLINE unchanged\n"), tree[-80:])
        # The same run passes against what it wrote; a changed sidecar fails with a diff.
        self.assertEqual(self.run_it(d)[0], 0)
        with open(os.path.join(d, "expected.exit"), "wb") as fh:
            fh.write(b"0\n")
        rc, out = self.run_it(d)
        self.assertEqual(rc, 1)
        self.assertIn("-0\n+3\n", out)

    def test_only_what_differs_from_the_input_is_shown(self):
        # Inputs: the built archive, a packet folder, a file from files/ and
        # one made by setup.sh (after the copy, so its bytes count as input).
        d = self.case(args=b"rewrite\n", **{
            "a.pkt": b"packet A\nmsg 1\n| hello\n",
            "b.pkt": b"packet B\nkind none\narchive dir\nmsg 1\n",
            "files__KEPT": b"kept\n", "files__CHANGED": b"old\n",
            "setup.sh": b"echo made > MADE; echo before > CHANGED\n"})
        self.assertEqual(self.run_it(d, "--update")[0], 0)
        tree = self.read(d, "tree").decode()
        self.assertEqual(tree.split("\n  == A.MIX")[0],
                         "A.ZIP (zip archive, mtime: changed) members: A.INF A.MIX A.DAT ADDED.TXT\n"
                         "  == A.INF unchanged")
        self.assertIn("  == A.MIX (15 bytes)\n  MIX_REC #0 areanum \"1\"", tree)
        self.assertIn("\n  trailing 1 bytes @14: 01\n"
                      "  == A.DAT unchanged\n"
                      "  == ADDED.TXT (7 bytes)\n    | added\\r\\n\n", tree)
        self.assertIn("\nCHANGED (8 bytes)\n  | changed\\n\n", tree)
        for line in ("KEPT unchanged", "MADE unchanged", "dir/B.INF unchanged",
                     "dir/B.FTI unchanged", "dir/B.DAT unchanged"):
            self.assertIn("\n" + line + "\n", tree)
        self.assertEqual(self.run_it(d)[0], 0)

    def test_mtime_tmpdir_skip_and_broken_cases(self):
        d = self.case(args=b"touch\n", **{"a.pkt": b"packet A\n"})
        self.assertEqual(self.run_it(d, "--update")[0], 0)
        tree = self.read(d, "tree").decode()
        self.assertIn("A.ZIP (zip archive, mtime: changed)", tree)
        self.assertIn("TMPDIR holds after the run: stray", tree)
        self.assertEqual(self.run_it(self.case(args=b"", skip=b"later"))[0], 77)
        self.assertEqual(self.run_it(self.case(**{"a.pkt": b"packet A\n"}))[0], 2)
        self.assertEqual(self.run_it(self.case(args=b"", **{"a.pkt": b"msg\n"}))[0], 2)
        d = self.case(args=b"one\ntwo\n", **{"run.sh": b'echo "$# $1 $2"; "$PKTSIFT_BIN" x </dev/null >/dev/null; echo $?\n'})
        self.assertEqual(self.run_it(d, "--update")[0], 0)
        self.assertEqual(self.read(d, "stdout"), b"2 one two\n3\n")
        rc, out = self.run_it(self.case(args=b""))
        self.assertEqual(rc, 1)
        self.assertIn("missing expected.stdout", out)


HERE = os.path.dirname(os.path.abspath(__file__))

if __name__ == "__main__":
    unittest.main()
