#!/usr/bin/env python3
"""A work directory the run may not write to.

    readonly_workdir.py --bin BUILD/pktsift

The work directory exists without write permission: the unpack cannot
write, the run ends with status 4 (the unpacker failed; "NOINF" follows),
and the archive stays byte for byte and to the nanosecond as it was; the
work directory is still there and empty. As root (who may write anyway)
the run is made as the user nobody with setpriv; without setpriv the test
is skipped (status 77).
"""

import argparse
import os
import shutil
import stat
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import common  # noqa: E402

DESC = """packet PKT
archive PKT.ZIP
area 1
  title Netmail
msg
  to JOHN DOE
  | Hi John!
"""


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bin", required=True)
    a = ap.parse_args()
    binary = [common.dos_name(os.path.abspath(a.bin))]
    as_root = os.geteuid() == 0
    if as_root:
        setpriv = shutil.which("setpriv")
        if setpriv is None:
            print("readonly: running as root without setpriv; skipped")
            return 77
        binary = [setpriv, "--reuid=65534", "--regid=65534", "--clear-groups"] + binary
    failures = []
    with tempfile.TemporaryDirectory(prefix="pktsift-readonly-") as top:
        os.chmod(top, 0o755)
        run_dir, tmp_dir = os.path.join(top, "run"), os.path.join(top, "tmp")
        os.makedirs(run_dir)
        os.makedirs(tmp_dir)
        archive = common.build(DESC, run_dir)
        common.set_fixed_time(archive)
        before = open(archive, "rb").read()
        work = os.path.join(run_dir, "swork")
        os.makedirs(work)
        if as_root:
            for d in (run_dir, tmp_dir, os.path.join(run_dir, "mwork")):
                os.makedirs(d, exist_ok=True)
                os.chown(d, 65534, 65534)
            os.chown(archive, 65534, 65534)
            os.chown(work, 65534, 65534)
        os.chmod(work, stat.S_IRUSR | stat.S_IXUSR | stat.S_IRGRP | stat.S_IXGRP)
        r = subprocess.run(binary + ["PKT.ZIP"], cwd=run_dir, stdin=subprocess.DEVNULL, capture_output=True,
                           env=common.environment(run_dir, tmp_dir), timeout=60)
        err = r.stderr.decode("latin-1")
        print(err, end="")
        if r.returncode != 4:
            failures.append(f"status {r.returncode}, want 4\n{err}")
        if common.sanitizer_report(r.stderr):
            failures.append("sanitizer report\n" + err)
        if "NOINF" not in err:
            failures.append("no NOINF after the failed unpack\n" + err)
        if open(archive, "rb").read() != before or os.stat(archive).st_mtime_ns != common.FIXED_NS:
            failures.append("the archive changed")
        if not os.path.isdir(work) or os.listdir(work):
            failures.append("the work directory is gone or holds files")
        os.chmod(work, 0o755)
    for f in failures:
        print(f)
    print(f"readonly: {len(failures)} failures")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
