#!/usr/bin/env python3
"""Places the user may not write, and what the Unix face says of them.

    unwritable_places.py --bin BUILD/pktsift

A packet the user may write in a folder the user may not: a job that would
change it is refused before it starts (status 6, one line, nothing shown,
the archive as it was), a job that only reads it runs. A tag-line file in
such a folder is reported with the reason the system gave. As root (who
may write anyway) the runs are made as the user nobody with setpriv;
without setpriv the test is skipped (status 77).
"""

import os
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "robustness"))
import common  # noqa: E402

DESC = """packet PKT
archive PKT.TU0
area 1
  title Netmail
msg
  to JOHN DOE
  | Hi John!
  | ... A tag line
"""

NOBODY = 65534

# (arguments, status, stderr, stdout is empty)
CASES = [
    (["-q", "--number", "ro/PKT.TU0"], 6,
     b"pktsift: ro/PKT.TU0: its folder cannot be written (Permission denied); nothing changed\n",
     True),
    (["--find=john", "ro/PKT.TU0"], 6,
     b"pktsift: ro/PKT.TU0: its folder cannot be written (Permission denied); nothing changed\n",
     True),
    (["-q", "--list", "ro/PKT.TU0"], 0, b"", False),
    (["-q", "--dry-run", "--dedup", "ro/PKT.TU0"], 0, b"", None),
    (["-q", "--taglines=ro/TAGS", "PKT.TU0"], 6, b"pktsift: ro/TAGS: Permission denied\n", None),
]


def main():
    import argparse
    ap = argparse.ArgumentParser()
    ap.add_argument("--bin", required=True)
    a = ap.parse_args()
    prefix = []
    if os.geteuid() == 0:
        setpriv = shutil.which("setpriv")
        if setpriv is None:
            print("unwritable: running as root without setpriv; skipped")
            return 77
        prefix = [setpriv, f"--reuid={NOBODY}", f"--regid={NOBODY}", "--clear-groups"]
    failures = []
    with tempfile.TemporaryDirectory(prefix="pktsift-unwritable-") as top:
        os.chmod(top, 0o755)
        src = common.build(DESC, os.path.join(top, "src"))
        common.set_fixed_time(src)
        for n, (args, status, err, quiet) in enumerate(CASES):
            run_dir, tmp_dir = os.path.join(top, f"run{n}"), os.path.join(top, f"run{n}.tmp")
            ro = os.path.join(run_dir, "ro")
            os.makedirs(ro)
            os.makedirs(tmp_dir)
            for archive in (os.path.join(ro, "PKT.TU0"), os.path.join(run_dir, "PKT.TU0")):
                shutil.copy2(src, archive)
            for d in (run_dir, tmp_dir):
                os.chmod(d, 0o777)
            if prefix:
                for path in (os.path.join(ro, "PKT.TU0"), os.path.join(run_dir, "PKT.TU0")):
                    os.chown(path, NOBODY, NOBODY)
            os.chmod(ro, 0o555)
            before = open(os.path.join(ro, "PKT.TU0"), "rb").read()
            r = subprocess.run(prefix + [os.path.abspath(a.bin)] + args, cwd=run_dir,
                               capture_output=True, env=common.environment(run_dir, tmp_dir),
                               timeout=60)
            what = " ".join(args)
            if r.returncode != status:
                failures.append(f"{what}: status {r.returncode}, not {status}")
            if r.stderr != err:
                failures.append(f"{what}: stderr {r.stderr!r}, not {err!r}")
            if quiet is not None and (r.stdout == b"") != quiet:
                failures.append(f"{what}: stdout {r.stdout[:200]!r}")
            after = os.path.join(ro, "PKT.TU0")
            if open(after, "rb").read() != before or os.stat(after).st_mtime_ns != common.FIXED_NS:
                failures.append(f"{what}: the archive in the folder changed")
            if os.listdir(ro) != ["PKT.TU0"]:
                failures.append(f"{what}: the folder holds {sorted(os.listdir(ro))}")
            os.chmod(ro, 0o755)
    for f in failures:
        print(f)
    print(f"unwritable: {len(CASES)} cases, {len(failures)} failures")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
