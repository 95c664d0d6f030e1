#!/usr/bin/env python3
"""When libzip is loaded, and what a run says without it.

    libzip_loaded.py --bin BUILD/pktsift

- A packet in an ordinary zip archive is read by pktsift's own reader:
  --check, --list and a dry run load no libzip nor zlib (LD_DEBUG=files); the
  default job and --find (which tags its hits) load it for the repack.
- The same packet in archives the own reader leaves to libzip (zip64
  records, a member with a CP437 name, one with a UTF-8 name field) gives
  the same output and the same repacked members, through libzip.
- With libzip unloadable (an empty file mounted over it in a namespace of
  our own), a job that must write says so in one line and ends with status
  4, the archive as it was and nothing left in $TMPDIR; a check still
  works. Skipped where unshare cannot make the namespace.
"""

import argparse
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "robustness"))
import common  # noqa: E402

DESC = """packet PKT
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
  from MARY SMITH
  to JOHN DOE
  subject Hello
  | Hi John, hello there.
msg 2
  from TOM
  to ALL
  subject Re: Hello
  | Hello again.
"""

failures = []


def fail(what):
    failures.append(what)
    print("FAIL:", what)


def members(path):
    with zipfile.ZipFile(path) as z:
        return {i.filename: z.read(i) for i in z.infolist()}


def rezip(src, dst, extra=None, zip64=False, utf8_field=False):
    """The members of src in a new archive, in other forms."""
    with zipfile.ZipFile(src) as z, zipfile.ZipFile(dst, "w", zipfile.ZIP_DEFLATED) as out:
        for i in z.infolist():
            info = zipfile.ZipInfo(i.filename, date_time=i.date_time)
            info.compress_type = zipfile.ZIP_DEFLATED
            info.external_attr = i.external_attr
            if utf8_field:
                # Info-ZIP's Unicode path field (0x7075): version, CRC-32 of
                # the name, the name in UTF-8.
                name = i.filename.encode()
                data = struct.pack("<BI", 1, zipfile.crc32(name)) + name
                info.extra = struct.pack("<HH", 0x7075, len(data)) + data
            with out.open(info, "w", force_zip64=zip64) as m:
                m.write(z.read(i))
        if extra:
            out.writestr(zipfile.ZipInfo(extra, date_time=(2026, 1, 1, 0, 0, 0)), b"bulletin\r\n")


def loaded_libzip(binary, args, cwd, tmp):
    log = os.path.join(tmp, "..", "ld.log")
    r = common.run(binary, args, cwd, tmp, extra_env={"LD_DEBUG": "files", "LD_DEBUG_OUTPUT": log})
    seen = False
    for f in os.listdir(os.path.dirname(log)):
        if f.startswith("ld.log"):
            p = os.path.join(os.path.dirname(log), f)
            text = open(p, errors="replace").read()
            # zlib comes with libzip; alone, only a deflate or an ARJ scan loads it.
            seen = seen or "libzip.so" in text or "file=libz.so.1" in text
            os.remove(p)
    return r, seen


def run_in(top, archive, args, name):
    """Runs args on a copy of archive; (result, libzip loaded, archive after)."""
    run_dir = os.path.join(top, name)
    tmp = os.path.join(top, name + ".tmp")
    os.makedirs(run_dir)
    os.makedirs(tmp)
    shutil.copy(archive, os.path.join(run_dir, "PKT.TU0"))
    common.set_fixed_time(os.path.join(run_dir, "PKT.TU0"))
    r, seen = loaded_libzip(BIN, args, run_dir, tmp)
    if os.listdir(tmp):
        fail(f"{name}: left in $TMPDIR: {os.listdir(tmp)}")
    return r, seen, os.path.join(run_dir, "PKT.TU0")


JOBS = [
    ("check", ["--check", "PKT.TU0"], False),
    ("list", ["--list", "PKT.TU0"], False),
    # The hits are tagged in the .XTI: a repack.
    ("find", ["--find", "hello", "PKT.TU0"], True),
    ("dry_run", ["--dry-run", "PKT.TU0"], False),
    ("default", ["PKT.TU0"], True),
]


def main():
    global BIN
    ap = argparse.ArgumentParser()
    ap.add_argument("--bin", required=True)
    BIN = os.path.abspath(ap.parse_args().bin)
    with tempfile.TemporaryDirectory(prefix="pktsift-libzip-") as top:
        plain = common.build(DESC, os.path.join(top, "built"))
        forms = {"plain": plain}
        plain_extra = os.path.join(top, "plain_extra.TU0")
        rezip(plain, plain_extra, extra="CAFE.TXT")
        for form, kw in (("zip64", {"zip64": True}), ("cp437", {"extra": "CAF\u00c9.TXT"}),
                         ("utf8_field", {"utf8_field": True})):
            forms[form] = os.path.join(top, form + ".TU0")
            rezip(plain, forms[form], **kw)
        want = {}
        for job, args, writes in JOBS:
            for form, archive in [("plain_extra", plain_extra)] + list(forms.items()):
                r, seen, after = run_in(top, archive, args, f"{job}-{form}")
                # The CP437 bulletin is named as the ASCII one of the plain
                # packet's twin is.
                got = (r.returncode, r.stdout.replace(b"CAF??.TXT", b"CAFE.TXT"),
                       r.stderr.replace(b"CAF??.TXT", b"CAFE.TXT"))
                if form == "plain_extra":
                    want[job + "-extra"] = got, members(after)
                    continue
                if form == "plain":
                    want[job] = got, members(after)
                    if seen != writes:
                        fail(f"{job}: libzip {'not ' if writes else ''}loaded for a plain packet")
                    continue
                if not seen:
                    fail(f"{job}-{form}: libzip not loaded")
                twin = want[job + "-extra" if form == "cp437" else job]
                if got != twin[0]:
                    fail(f"{job}-{form}: {got!r}, the plain packet's {twin[0]!r}")
                kept = members(after)
                if "CAF\u00c9.TXT" in kept:
                    kept["CAFE.TXT"] = kept.pop("CAF\u00c9.TXT")
                if writes and kept != twin[1]:
                    fail(f"{job}-{form}: other members after the job")

        # Without libzip: a namespace of our own where it is an empty file.
        lib = None
        for d in ("/usr/lib/x86_64-linux-gnu", "/lib/x86_64-linux-gnu", "/usr/lib64", "/usr/lib"):
            if os.path.exists(os.path.join(d, "libzip.so.4")):
                lib = os.path.realpath(os.path.join(d, "libzip.so.4"))
                break
        probe = subprocess.run(["unshare", "-rm", "true"], capture_output=True) \
            if shutil.which("unshare") and lib else None
        if probe is None or probe.returncode != 0:
            print("skipped: no namespace for the missing libzip")
        else:
            for job, args, status, said in (
                    ("default", ["PKT.TU0"], 4, "pktsift: cannot load libzip.so.4: "),
                    ("check", ["--check", "PKT.TU0"], 0, "")):
                run_dir = os.path.join(top, "nolib-" + job)
                tmp = run_dir + ".tmp"
                os.makedirs(run_dir)
                os.makedirs(tmp)
                shutil.copy(plain, os.path.join(run_dir, "PKT.TU0"))
                before = open(plain, "rb").read()
                env = common.environment(run_dir, tmp)
                r = subprocess.run(["unshare", "-rm", "sh", "-c",
                                    'mount --bind /dev/null "$0" && exec "$@"', lib, BIN,
                                    *args], cwd=run_dir, env=env, capture_output=True, text=True)
                lines = r.stderr.splitlines()
                if r.returncode != status:
                    fail(f"nolib-{job}: status {r.returncode}, want {status}: {r.stderr}")
                if said and (len(lines) != 1 or not lines[0].startswith(said)):
                    fail(f"nolib-{job}: stderr {r.stderr!r}")
                if not said and r.stderr != want[job][0][2].decode():
                    fail(f"nolib-{job}: stderr {r.stderr!r}")
                if open(os.path.join(run_dir, "PKT.TU0"), "rb").read() != before:
                    fail(f"nolib-{job}: the archive changed")
                if os.listdir(tmp):
                    fail(f"nolib-{job}: left in $TMPDIR: {os.listdir(tmp)}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
