#!/usr/bin/env python3
"""PKTSIFT_THREADS=1 runs every job without a thread besides the main one,
in pktsift and in its companions, and gives the same output and the same
packet as a run that uses every core.

The packet is large enough (a few MB of text, thousands of messages) for the
search workers, the duplicate search's workers, the full listing written
ahead, the parallel deflate and the overlapped target pack to start. strace
shows the threads: with the switch no clone() carries CLONE_THREAD; without
it some do, so the probe sees what it looks for. Skipped (77) without
strace.

    threads_switch.py --bin PATH/pktsift
"""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import zipfile

import common

JOBS = [
    ["/S700"],
    ["/FZZZZQQQQ"],
    ["/LIST", "@ARCH@", "out.txt"],
    ["/SAME"],
    ["/NUM"],
    ["/A1=TGT"],
    ["--json", "--list"],
    ["--find=message", "-q"],
]


def members(path):
    with zipfile.ZipFile(path) as z:
        return {i.filename: z.read(i.filename) for i in z.infolist()}


def run_job(binary, packet, job, threads, strace):
    top = tempfile.mkdtemp(prefix="pktsift-threads-")
    try:
        run_dir = os.path.join(top, "run")
        tmp_dir = os.path.join(top, "tmp")
        os.makedirs(run_dir)
        os.makedirs(tmp_dir)
        shutil.copy(packet, os.path.join(run_dir, "BIG.TU0"))
        args = [a.replace("@ARCH@", "BIG.TU0") for a in job]
        if "@ARCH@" not in " ".join(job):
            args.append("BIG.TU0")
        env = common.environment(run_dir, tmp_dir,
                                 {"PKTSIFT_THREADS": "1"} if threads == 1 else None)
        # The runs are traced, and LeakSanitizer cannot work under ptrace: it
        # would end every run of a sanitized build with its own error. Leaks
        # are looked for by the other suites, which run untraced.
        asan = env.get("ASAN_OPTIONS", "")
        env["ASAN_OPTIONS"] = (asan + ":" if asan else "") + "detect_leaks=0"
        log = os.path.join(top, "strace.log")
        cmd = [strace, "-f", "-qq", "-e", "trace=clone,clone3", "-o", log, binary] + args
        r = subprocess.run(cmd, cwd=run_dir, env=env, capture_output=True, timeout=300)
        with open(log) as fh:
            threads_started = sum(1 for line in fh if "CLONE_THREAD" in line)
        files = {}
        for name in sorted(os.listdir(run_dir)):
            p = os.path.join(run_dir, name)
            if zipfile.is_zipfile(p):
                files[name] = members(p)
            elif os.path.isfile(p):
                with open(p, "rb") as fh:
                    files[name] = fh.read()
        return (r.returncode, r.stdout, r.stderr, files), threads_started
    finally:
        shutil.rmtree(top, ignore_errors=True)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bin", required=True)
    a = ap.parse_args()
    strace = shutil.which("strace")
    if strace is None:
        print("skipped: strace is missing")
        return 77
    binary = os.path.abspath(a.bin)
    top = tempfile.mkdtemp(prefix="pktsift-threads-in-")
    failures = []
    threaded = 0
    try:
        packet = os.path.join(top, "BIG.TU0")
        subprocess.run([sys.executable, common.BUILDER, "--generate", "--messages", "4000",
                        "--areas", "4", "--text-mb", "6", "--repeat-pct", "20",
                        "--tagline-pct", "10", "--seed", "7", packet],
                       check=True, capture_output=True)
        for job in JOBS:
            many, n_many = run_job(binary, packet, job, 0, strace)
            one, n_one = run_job(binary, packet, job, 1, strace)
            threaded += n_many
            name = " ".join(job)
            if n_one != 0:
                failures.append("%s: %d threads started with PKTSIFT_THREADS=1" % (name, n_one))
            for what, x, y in zip(("exit status", "stdout", "stderr", "files"), many, one):
                if x != y:
                    failures.append("%s: %s differs between many threads and one" % (name, what))
            if common.sanitizer_report(many[2]) or common.sanitizer_report(one[2]):
                failures.append("%s: sanitizer report" % name)
        if threaded == 0:
            failures.append("no job started a thread without the switch: the probe sees nothing")
    finally:
        shutil.rmtree(top, ignore_errors=True)
    for f in failures:
        print("FAIL " + f)
    print("%d passed, %d failed" % (len(JOBS) - len({f.split(":")[0] for f in failures}),
                                     len({f.split(":")[0] for f in failures})))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
