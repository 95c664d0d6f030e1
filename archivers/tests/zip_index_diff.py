#!/usr/bin/env python3
"""Our reader of a zip index against libzip's, over the archives the suite makes.

    zip_index_diff.py BUILD_DIR

Archives written by Python's zipfile (stored, deflated, comments, extra
fields, data descriptors, a stub before the archive, folders, links, names
twice), by Info-ZIP's zip (its extra fields, streamed with data descriptors,
bzip2, encrypted), by PKZIP.EXE and by the packet builder (every packet the
e2e cases describe) go through zip_index_check in three time zones: every
archive our reader accepts must read alike through libzip, and its test
must find the same damage in the same words. Each archive
says whether our reader must take it: the unusual ones (zip64, names that
are not printable ASCII, UTF-8 names, other methods, encryption, an empty
archive, a stored member whose sizes differ) go to libzip. The accepted
archives are also changed at every header byte and at some data bytes
(--mutate).
"""

import glob
import io
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "tools"))
import pktbuild  # noqa: E402

SUMMER = (2026, 7, 14, 2, 30, 10)
WINTER = (2026, 1, 3, 23, 59, 58)
# The hour that local time skips in Berlin and New York each spring.
GAP = (2026, 3, 29, 2, 30, 0)


def info(name, date=WINTER, mode=0o100644, compress=zipfile.ZIP_DEFLATED, extra=b"", comment=b""):
    i = zipfile.ZipInfo(name, date_time=date)
    i.external_attr = mode << 16
    i.compress_type = compress
    i.extra = extra
    i.comment = comment
    return i


def python_zip(path, members, comment=b"", **kw):
    with zipfile.ZipFile(path, "w", **kw) as z:
        z.comment = comment
        for i, data in members:
            z.writestr(i, data)


def streamed_zip(path, members):
    """zipfile writes data descriptors when it cannot seek back."""
    class Unseekable(io.RawIOBase):
        def __init__(self, f):
            self.f = f

        def writable(self):
            return True

        def write(self, b):
            return self.f.write(b)

    with open(path, "wb") as f, zipfile.ZipFile(Unseekable(f), "w") as z:
        for name, data in members:
            with z.open(info(name), "w") as m:
                m.write(data)


def make_archives(top, build):
    """(path, must our reader accept it) for each archive made."""
    made = []
    text = b"Hello, world.\r\n" * 200
    p = lambda n: os.path.join(top, n)  # noqa: E731

    python_zip(p("plain.zip"), [(info("PKT.INF", SUMMER), text),
                                (info("PKT.DAT", WINTER), text * 3),
                                (info("PKT.MIX", GAP, compress=zipfile.ZIP_STORED), b"\0" * 14)])
    made.append((p("plain.zip"), True))
    python_zip(p("comments.zip"), [(info("A.TXT", comment=b"member comment"), text),
                                   (info("B.TXT", extra=b"\xfe\xca\x04\x00abcd"), b"")],
               comment=b"archive comment")
    made.append((p("comments.zip"), True))
    python_zip(p("kinds.zip"), [(info("dir/", mode=0o040755), b""),
                                (info("dir/link", mode=0o120777), b"x"),
                                (info("fifo", mode=0o010644), b""), (info("dir/FILE.TXT"), text),
                                (info("FILE.TXT"), b"again")])
    made.append((p("kinds.zip"), True))
    with zipfile.ZipFile(p("twice.zip"), "w") as z:
        z.writestr(info("PKT.DAT"), b"first")
        import warnings
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            z.writestr(info("PKT.DAT"), b"second")
    made.append((p("twice.zip"), True))
    streamed_zip(p("streamed.zip"), [("PKT.INF", text), ("PKT.DAT", text * 2)])
    made.append((p("streamed.zip"), True))
    with open(p("stub.zip"), "wb") as f:
        f.write(b"MZ" + b"\0" * 510)
    with zipfile.ZipFile(p("stub.zip"), "a") as z:
        z.writestr(info("PKT.INF"), text)
    made.append((p("stub.zip"), True))
    python_zip(p("zip64.zip"), [(info("PKT.INF"), text)])
    with zipfile.ZipFile(p("zip64.zip"), "w") as z:
        with z.open(info("PKT.INF"), "w", force_zip64=True) as m:
            m.write(text)
    made.append((p("zip64.zip"), False))
    i = info("X")
    i.filename = "CAF\u00c9.TXT"  # CP437 when zipfile can, UTF-8 flagged otherwise
    python_zip(p("cp437.zip"), [(i, text)])
    made.append((p("cp437.zip"), False))
    i = info("X")
    i.filename = "\u65e5\u672c.TXT"
    python_zip(p("utf8.zip"), [(i, text)])
    made.append((p("utf8.zip"), False))
    python_zip(p("bzip2.zip"), [(info("PKT.DAT", compress=zipfile.ZIP_BZIP2), text)])
    made.append((p("bzip2.zip"), False))
    python_zip(p("control.zip"), [(info("A\tB.TXT"), text)])
    made.append((p("control.zip"), False))
    python_zip(p("empty.zip"), [])
    made.append((p("empty.zip"), False))
    # A stored member whose sizes both say less than its data: libzip's own
    # check of it calls that a bad CRC, the inflate's a mismatch.
    data = b"stored data " * 20
    python_zip(p("stored-sizes.zip"), [(info("PKT.DAT", compress=zipfile.ZIP_STORED), data)])
    raw = bytearray(open(p("stored-sizes.zip"), "rb").read())
    struct.pack_into("<I", raw, 18, len(data) - 5)
    struct.pack_into("<I", raw, raw.index(b"PK\x01\x02") + 20, len(data) - 5)
    open(p("stored-sizes.zip"), "wb").write(raw)
    made.append((p("stored-sizes.zip"), False))

    if shutil.which("zip"):
        src = p("src")
        os.makedirs(src)
        for n, data in (("PKT.INF", text), ("PKT.DAT", text * 5), ("EMPTY.TXT", b"")):
            with open(os.path.join(src, n), "wb") as f:
                f.write(data)
        for name, args, accept in (("infozip.zip", [], True), ("infozip-stored.zip", ["-0"], True),
                                   ("infozip-plain.zip", ["-X"], True),
                                   ("infozip-bzip2.zip", ["-Z", "bzip2"], False),
                                   ("infozip-crypt.zip", ["-P", "secret"], False)):
            subprocess.run(["zip", "-q", *args, os.path.join(top, name), "PKT.INF", "PKT.DAT",
                            "EMPTY.TXT"], cwd=src, check=True)
            made.append((p(name), accept))
        # Written into a pipe, zip cannot seek back: data descriptors.
        with open(p("infozip-streamed.zip"), "wb") as out:
            zp = subprocess.Popen(["zip", "-q", "-", "PKT.INF", "PKT.DAT"], cwd=src,
                                  stdout=subprocess.PIPE)
            shutil.copyfileobj(zp.stdout, out)
            if zp.wait() != 0:
                raise SystemExit("zip into a pipe failed")
        made.append((p("infozip-streamed.zip"), True))

    work = p("pkzip")
    os.makedirs(os.path.join(work, "swork"))
    for n in ("PKT.INF", "PKT.DAT"):
        with open(os.path.join(work, "swork", n), "wb") as f:
            f.write(text)
    subprocess.run([os.path.join(build, "PKZIP.EXE"), "-a", "PKT.ZIP", "swork\\*.*"], cwd=work,
                   check=True)
    made.append((os.path.join(work, "PKT.ZIP"), True))

    # Every packet an e2e case describes, as the packet builder zips it.
    descs = sorted(glob.glob(os.path.join(ROOT, "tests", "e2e", "*", "*", "*.pkt")))
    for n, desc in enumerate(descs):
        out = os.path.join(top, "e2e", str(n))
        os.makedirs(out)
        try:
            pktbuild.build_file(desc, out)
        except Exception:  # noqa: BLE001 - a case that means to fail building
            continue
        for a in os.listdir(out):
            path = os.path.join(out, a)
            if os.path.isfile(path) and zipfile.is_zipfile(path):
                made.append((path, None))
    return made


def main():
    build = os.path.abspath(sys.argv[1])
    check = os.path.join(build, "zip_index_check")
    failures = []
    with tempfile.TemporaryDirectory(prefix="zip-index-") as top:
        made = make_archives(top, build)
        paths = [a for a, _ in made]
        for tz in ("UTC", "Europe/Berlin", "America/New_York"):
            r = subprocess.run([check, *paths], capture_output=True, text=True,
                               env={**os.environ, "TZ": tz})
            if r.returncode != 0:
                failures.append(f"TZ={tz}: {r.stderr.strip()}")
            said = {line.split(" ", 1)[1]: line.split(" ", 1)[0] for line in r.stdout.splitlines()}
            for path, accept in made:
                if accept is not None and said.get(path) != ("accepted" if accept else "refused"):
                    failures.append(f"{os.path.relpath(path, top)}: {said.get(path)}, "
                                    f"expected {'accepted' if accept else 'refused'}")
            e2e = [a for a, accept in made if accept is None]
            if not e2e or any(said.get(a) != "accepted" for a in e2e):
                failures.append("an e2e packet was refused: " +
                                ", ".join(a for a in e2e if said.get(a) != "accepted"))
        mutated = [a for a, accept in made if accept]
        mutated += [a for a, accept in made if accept is None][:2]
        r = subprocess.run([check, "--mutate", *mutated], capture_output=True, text=True,
                           env={**os.environ, "TZ": "Europe/Berlin"})
        if r.returncode != 0:
            failures.append("--mutate: " + r.stderr.strip()[:4000])
        print(r.stdout, end="")
        print(f"{len(made)} archives, {sum(1 for _, a in made if a is None)} of them e2e packets")
    for f in failures:
        print("FAIL:", f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
