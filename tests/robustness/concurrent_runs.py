#!/usr/bin/env python3
"""Runs started at once in one directory with one work directory.

    concurrent_runs.py --bin BUILD/pktsift [--runs 8]

Eight packets lie in one folder; each is first run alone in a folder of its
own, which gives its expected archive. Then copies of all eight are run at
once by `xargs -P 8` in one folder, all with the default work directory:
every archive must come back exactly as in its lone run (members and time),
each run must end with status 0, and a run that had to wait says so in one
line. Jobs differ by packet (scan, numbering, duplicate marks, a move into a
target of its own), so that runs of different length overlap.

Then the eight harvest tag lines at once into one TAGLINE, each with a work
directory of its own: the file must end up with the same lines as after
the eight runs one after the other, each once.
"""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import common  # noqa: E402

JOBS = [[], ["/NUM"], ["/SAME"], ["/A1-T{n}"], ["/X"], ["/LIST", "/FLINE"], ["/A2=T{n}"], ["/GAMEBASE"]]
WAIT_LINE = b"is in use by another run; waiting\n"


def args_of(n):
    return [a.format(n=n) for a in JOBS[n % len(JOBS)]]


def tag_lines(binary, top, src, names):
    failures = []
    one, tmp1 = os.path.join(top, "tags-one"), os.path.join(top, "tags-one.tmp")
    many, tmp2 = os.path.join(top, "tags-many"), os.path.join(top, "tags-many.tmp")
    for d in (one, tmp1, many, tmp2):
        os.makedirs(d)
    for name in names:
        shutil.copy2(os.path.join(src, name), one)
        shutil.copy2(os.path.join(src, name), many)
    for name in names:
        r = common.run(binary, [name, "/T"], one, tmp1, timeout=300)
        if r.returncode != 0:
            failures.append(f"{name} /T alone: status {r.returncode}")
    script = '"$0" "$1" /T "/W$1.work" >/dev/null 2>"$1.err"; echo $? >"$1.rc"'
    subprocess.run(["xargs", "-P", str(len(names)), "-L", "1", "sh", "-c", script, binary],
                   input=("\n".join(names) + "\n").encode(), cwd=many,
                   env=common.environment(many, tmp2), capture_output=True, timeout=600)
    for name in names:
        rc = open(os.path.join(many, name + ".rc")).read().strip()
        err = open(os.path.join(many, name + ".err"), "rb").read()
        if rc != "0" or common.sanitizer_report(err):
            failures.append(f"{name} /T at once: status {rc}\n{err.decode('latin-1')[-2000:]}")
    want = open(os.path.join(one, "TAGLINE"), "rb").read().splitlines()
    got = open(os.path.join(many, "TAGLINE"), "rb").read().splitlines()
    if len(set(got)) != len(got):
        failures.append("TAGLINE after the runs at once holds a line twice")
    if set(got) != set(want):
        failures.append(f"TAGLINE after the runs at once: {len(set(want) - set(got))} lines lost, "
                        f"{len(set(got) - set(want))} unknown")
    if not want:
        failures.append("the packets gave no tag lines; the test would show nothing")
    return failures


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bin", required=True)
    ap.add_argument("--runs", type=int, default=8)
    a = ap.parse_args()
    binary = common.dos_name(os.path.abspath(a.bin))
    failures = []
    with tempfile.TemporaryDirectory(prefix="pktsift-concurrent-") as top:
        src = os.path.join(top, "src")
        os.makedirs(src)
        names = []
        for n in range(a.runs):
            name = f"P{n}.ZIP"
            subprocess.run([sys.executable, common.BUILDER, "--generate", "--messages", str(2000 + 500 * n),
                            "--areas", "3", "--text-mb", "1", "--repeat-pct", "20", "--tagline-pct", "30", "--seed", str(n + 1),
                            "--name", f"P{n}", os.path.join(src, name)], check=True, capture_output=True)
            common.set_fixed_time(os.path.join(src, name))
            names.append(name)

        expected = {}
        for n, name in enumerate(names):
            alone = os.path.join(top, f"alone{n}")
            tmp = os.path.join(top, f"alone{n}.tmp")
            os.makedirs(alone)
            os.makedirs(tmp)
            shutil.copy2(os.path.join(src, name), alone)
            r = common.run(binary, [name] + args_of(n), alone, tmp, timeout=300)
            if r.returncode != 0 or common.sanitizer_report(r.stderr):
                failures.append(f"{name} alone: status {r.returncode}\n{r.stderr.decode('latin-1')[-2000:]}")
            expected[name] = (common.zip_members(os.path.join(alone, name)),
                              os.stat(os.path.join(alone, name)).st_mtime_ns,
                              {t: common.zip_members(os.path.join(alone, t))
                               for t in os.listdir(alone) if t.startswith("T")})

        shared = os.path.join(top, "shared")
        tmp = os.path.join(top, "shared.tmp")
        os.makedirs(shared)
        os.makedirs(tmp)
        for name in names:
            shutil.copy2(os.path.join(src, name), shared)
        # One line per run for xargs: the binary, the status file and the
        # arguments; a tiny sh records each run's streams and status apart.
        lines = []
        for n, name in enumerate(names):
            lines.append(" ".join([name] + args_of(n)))
        script = 'n=$1; shift; "$0" "$@" >"$n.out" 2>"$n.err"; echo $? >"$n.rc"'
        r = subprocess.run(["xargs", "-P", str(a.runs), "-L", "1", "sh", "-c", script, binary],
                           input=("\n".join(f"{name} {line}" for name, line in zip(names, lines)) + "\n").encode(),
                           cwd=shared, env=common.environment(shared, tmp), capture_output=True, timeout=600)
        if r.returncode != 0:
            failures.append(f"xargs: status {r.returncode}: {r.stderr.decode('latin-1')}")
        waited = 0
        for n, name in enumerate(names):
            rc = open(os.path.join(shared, name + ".rc")).read().strip()
            err = open(os.path.join(shared, name + ".err"), "rb").read()
            if rc != "0" or common.sanitizer_report(err):
                failures.append(f"{name}: status {rc}\n{err.decode('latin-1')[-2000:]}")
            if err.count(WAIT_LINE) > 2:  # at most one per directory (work, merge)
                failures.append(f"{name}: said more than once per directory that it waits")
            waited += err.count(WAIT_LINE) > 0
            members, mtime, targets = expected[name]
            try:
                got = common.zip_members(os.path.join(shared, name))
            except Exception as e:  # noqa: BLE001
                failures.append(f"{name}: archive does not open: {e}")
                continue
            if got != members:
                diff = sorted(k for k in set(got) | set(members) if got.get(k) != members.get(k))
                failures.append(f"{name}: members differ from the lone run: {diff}")
            if os.stat(os.path.join(shared, name)).st_mtime_ns != mtime:
                failures.append(f"{name}: archive time differs from the lone run")
            for t, want in targets.items():
                if common.zip_members(os.path.join(shared, t)) != want:
                    failures.append(f"{name}: merge target {t} differs from the lone run")
        for d in ("swork", "mwork"):
            # The dot-file that marks the directory as pktsift's own stays.
            left = os.listdir(os.path.join(shared, d)) if os.path.isdir(os.path.join(shared, d)) else []
            left = [f for f in left if f != ".pktsift-work"]
            if left:
                failures.append(f"{d} not emptied: {left}")
        failures += tag_lines(binary, top, src, names)
    for f in failures:
        print(f)
    print(f"concurrent: {a.runs} runs at once, {waited} waited; {len(failures)} failures")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
