"""Shared by the robustness scripts: building packets with the project's
packet builder, running the real pktsift in a clean folder, and checking an
archive after a run."""

import os
import subprocess
import sys
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
BUILDER = os.path.join(ROOT, "tools", "pktbuild.py")
FIXED_NS = 981173106 * 10**9 + 123456789  # 2001-02-03 04:05:06.123456789 UTC

SANITIZER_MARKS = (b"AddressSanitizer", b"LeakSanitizer", b"runtime error:",
                   b"UndefinedBehaviorSanitizer", b"ThreadSanitizer")

PACKET_EXTS = (".INF", ".MIX", ".FTI", ".DAT", ".XTI")

# A work directory its group may write is refused: the folders the scripts
# make get the same modes whatever umask they were started with.
os.umask(0o022)


def build(desc_text, outdir, name="case.pkt"):
    """Builds the description into outdir; returns the archive's path."""
    os.makedirs(outdir, exist_ok=True)
    desc = os.path.join(outdir, name)
    with open(desc, "w", encoding="latin-1") as fh:
        fh.write(desc_text)
    r = subprocess.run([sys.executable, BUILDER, desc, "-o", outdir],
                       capture_output=True, text=True)
    os.remove(desc)
    if r.returncode != 0:
        raise RuntimeError("pktbuild failed: " + r.stderr)
    made = r.stdout.strip().splitlines()[-1]
    return made if os.path.isabs(made) else os.path.join(outdir, made)


def environment(run_dir, tmp_dir, extra=None):
    env = {
        "PATH": "/usr/bin:/bin",
        "HOME": run_dir,
        "TMPDIR": tmp_dir,
        "TZ": "UTC",
        "LC_ALL": "C",
    }
    for k in ("ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "TSAN_OPTIONS"):
        if k in os.environ:
            env[k] = os.environ[k]
    if extra:
        env.update(extra)
    return env


def run(binary, args, run_dir, tmp_dir, timeout=60, extra_env=None, stdin=b""):
    return subprocess.run([binary] + args, cwd=run_dir, input=stdin, capture_output=True,
                          env=environment(run_dir, tmp_dir, extra_env), timeout=timeout)


def dos_name(binary):
    """The DOS name beside the pktsift binary: under it every command line is
    the DOS one, a bare "PKTSIFT PKT.ZIP" included."""
    return os.path.join(os.path.dirname(binary), "PKTSIFT")


def sanitizer_report(stderr):
    return any(m in stderr for m in SANITIZER_MARKS)


def zip_members(path):
    """{name: bytes} of a zip that tests sound; raises on a broken one."""
    with zipfile.ZipFile(path) as z:
        bad = z.testzip()
        if bad is not None:
            raise zipfile.BadZipFile("bad member " + bad)
        return {i.filename: z.read(i.filename) for i in z.infolist()}


def by_ext(members):
    """The packet files of a member table by upper-case extension."""
    out = {}
    for name, data in members.items():
        ext = os.path.splitext(name)[1].upper()
        if ext in PACKET_EXTS and ext not in out:
            out[ext] = data
    return out


def set_fixed_time(path):
    os.utime(path, ns=(FIXED_NS, FIXED_NS))


def unittest_main(set_binary):
    """Runs the calling script's unittest cases: --bin names the pktsift under
    test (handed to set_binary as an absolute path), the rest goes to unittest."""
    import argparse
    import unittest
    ap = argparse.ArgumentParser(add_help=False)
    ap.add_argument("--bin", required=True)
    a, rest = ap.parse_known_args()
    set_binary(os.path.abspath(a.bin))
    unittest.main(module="__main__", argv=[sys.argv[0]] + rest, verbosity=1)
