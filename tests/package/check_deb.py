#!/usr/bin/env python3
"""Builds the Debian package of a build tree with `cpack -G DEB` and checks it:
its name, its fields and dependencies (`dpkg-deb -f`), its exact file list and
modes (`dpkg-deb -c`), that lintian finds no error or warning in it, and that
the pktsift it holds, unpacked into a scratch root, finds its companions in
../libexec/pktsift and runs the sample packet, under its DOS name PKTSIFT (the
DOS face) and as pktsift (the Unix face).

    check_deb.py --build build/release --version 0.1.0 --source .

Exit 77 where cpack, dpkg-deb, dpkg-shlibdeps or lintian is missing.
"""

import argparse
import gzip
import io
import os
import re
import shutil
import subprocess
import sys
import tarfile
import tempfile
import zipfile

SKIP = 77

# Every file the package installs; folders are checked to lie under usr/.
FILES = {
    "./usr/bin/pktsift": "-rwxr-xr-x",
    "./usr/bin/PKTSIFT -> pktsift": "lrwxrwxrwx",
    "./usr/libexec/pktsift/PKUNZIP.EXE": "-rwxr-xr-x",
    "./usr/libexec/pktsift/PKZIP.EXE": "-rwxr-xr-x",
    "./usr/libexec/pktsift/ARJ.EXE": "-rwxr-xr-x",
    "./usr/share/man/man1/pktsift.1.gz": "-rw-r--r--",
    "./usr/share/man/man1/PKTSIFT.1.gz -> pktsift.1.gz": "lrwxrwxrwx",
    "./usr/share/bash-completion/completions/pktsift": "-rw-r--r--",
    "./usr/share/doc/pktsift/README.md": "-rw-r--r--",
    "./usr/share/doc/pktsift/changelog.gz": "-rw-r--r--",
    "./usr/share/doc/pktsift/copyright": "-rw-r--r--",
}


def fail(msg):
    print("package: FAILED: " + msg)
    sys.exit(1)


def output(cmd, **kw):
    r = subprocess.run(cmd, capture_output=True, text=True, **kw)
    if r.returncode != 0:
        fail("%s: exit %d\n%s%s" % (" ".join(cmd), r.returncode, r.stdout, r.stderr))
    return r.stdout


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", required=True, help="the configured and built build tree")
    ap.add_argument("--version", required=True, help="the project version")
    ap.add_argument("--source", required=True, help="the source tree (for the sample packet)")
    a = ap.parse_args()
    missing = [p for p in ("cpack", "dpkg-deb", "dpkg-shlibdeps", "dpkg", "lintian")
               if shutil.which(p) is None]
    if missing:
        print("package: skipped, not installed: " + ", ".join(missing))
        return SKIP

    with tempfile.TemporaryDirectory(prefix="pktsift-deb-") as scratch:
        # The package and CPack's staging go into the scratch folder, so the
        # test leaves the build tree as it was.
        output(["cpack", "-G", "DEB", "--config",
                os.path.join(a.build, "CPackConfig.cmake"), "-B", scratch])
        arch = output(["dpkg", "--print-architecture"]).strip()
        deb = os.path.join(scratch, "pktsift_%s_%s.deb" % (a.version, arch))
        if not os.path.exists(deb):
            fail("no %s; made: %s" % (os.path.basename(deb),
                                       [f for f in os.listdir(scratch) if f.endswith(".deb")]))

        fields = dict(re.findall(r"^(\S+): (.*)$",
                                 output(["dpkg-deb", "-f", deb]), re.M))
        for k, v in (("Package", "pktsift"), ("Version", a.version), ("Architecture", arch)):
            if fields.get(k) != v:
                fail("field %s is %r, expected %r" % (k, fields.get(k), v))
        depends = [d.strip().split()[0] for d in fields.get("Depends", "").split(",")]
        for want in (r"arj", r"libzip\d+", r"libc6"):
            if not any(re.fullmatch(want, d) for d in depends):
                fail("Depends lacks %s: %s" % (want, fields.get("Depends")))

        files, stray = {}, []
        for line in output(["dpkg-deb", "-c", deb]).splitlines():
            mode, _, _, _, _, path = line.split(None, 5)
            if mode.startswith("d"):
                if not path.startswith("./usr/"):
                    stray.append(path)
            else:
                files[path] = mode
        if files != FILES or stray:
            fail("file list differs:\n  missing %s\n  extra %s\n  modes %s" % (
                sorted(set(FILES) - set(files)),
                sorted(set(files) - set(FILES)) + stray,
                {p: m for p, m in files.items() if p in FILES and FILES[p] != m}))

        # Debian's own checker: no error and no warning (informational tags
        # are allowed).
        r = subprocess.run(["lintian", "--fail-on", "error,warning", deb],
                           capture_output=True, text=True)
        if r.returncode != 0:
            fail("lintian: exit %d\n%s%s" % (r.returncode, r.stdout, r.stderr))
        # The man page is the page man reads, compressed without a name or a
        # time in its header.
        with tarfile.open(fileobj=io.BytesIO(subprocess.run(
                ["dpkg-deb", "--fsys-tarfile", deb], capture_output=True, check=True).stdout)) as t:
            gz = t.extractfile("./usr/share/man/man1/pktsift.1.gz").read()
        with open(os.path.join(a.source, "man", "pktsift.1"), "rb") as fh:
            if gzip.decompress(gz) != fh.read():
                fail("usr/share/man/man1/pktsift.1.gz is not man/pktsift.1")
        if gz[4:8] != b"\0\0\0\0" or gz[3] & 0x08:
            fail("pktsift.1.gz carries a time or a name in its gzip header")

        # The installed layout: pktsift finds PREFIX/libexec/pktsift beside
        # its bin/ with nothing of the project on PATH.
        root = os.path.join(scratch, "root")
        output(["dpkg-deb", "-x", deb, root])
        run = os.path.join(scratch, "run")
        os.makedirs(run)
        shutil.copy(os.path.join(a.source, "examples", "DEMO.TU0"), run)
        env = {"PATH": "/usr/bin:/bin", "HOME": run, "LC_ALL": "C", "TZ": "UTC",
               "TMPDIR": scratch}
        for k in ("ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"):
            if k in os.environ:
                env[k] = os.environ[k]
        r = subprocess.run([os.path.join(root, "usr", "bin", "PKTSIFT"), "DEMO.TU0"],
                           cwd=run, env=env, capture_output=True, timeout=60)
        out = r.stdout.decode("latin-1")
        if r.returncode != 0 or not out.startswith("PKUNZIP.EXE -o DEMO.TU0 *.* swork\\\n") \
                or "PKZIP.EXE -a DEMO.TU0 swork\\*.*\n" not in out:
            fail("the unpacked PKTSIFT on DEMO.TU0: exit %d\n%s%s" % (
                r.returncode, out, r.stderr.decode("latin-1")))
        # The same command line under the name pktsift is the Unix face: the
        # listing without the archivers' echo lines, nothing left behind.
        unix = os.path.join(scratch, "unix")
        os.makedirs(unix)
        shutil.copy(os.path.join(a.source, "examples", "DEMO.TU0"), unix)
        env["HOME"] = unix
        r = subprocess.run([os.path.join(root, "usr", "bin", "pktsift"), "DEMO.TU0"],
                           cwd=unix, env=env, capture_output=True, timeout=60)
        out = r.stdout.decode("latin-1")
        if r.returncode != 0 or not out.startswith("AREA: ") or "PKUNZIP.EXE" in out \
                or os.listdir(unix) != ["DEMO.TU0"]:
            fail("the unpacked pktsift on DEMO.TU0: exit %d, left %s\n%s%s" % (
                r.returncode, os.listdir(unix), out, r.stderr.decode("latin-1")))
        with zipfile.ZipFile(os.path.join(run, "DEMO.TU0")) as z:
            if "DEMO.XTI" not in z.namelist():
                fail("DEMO.TU0 has no DEMO.XTI after the run: " + str(z.namelist()))
    print("package: pktsift_%s_%s.deb passed" % (a.version, arch))
    return 0


if __name__ == "__main__":
    sys.exit(main())
