#!/usr/bin/env python3
"""Two runs that change one packet, started at once.

    shared_packet.py --bin BUILD/pktsift [--rounds 50] [--only NAME]

Each pair of jobs is first run one after the other, in both orders, on
fresh copies of one packet; that gives the two results a pair may end
with. Then, round after round, both are started at the same moment on a
fresh copy: both must end with status 0 and the packet must hold the
result of one order, so that no run worked on the old copy and threw the
other's change away. One pair names the packet through a symbolic link,
which must stay a link to the packet that was changed.
"""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import common  # noqa: E402

PACKET = "R.TU0"
LINK = "LINK.TU0"
TARGET = "OLD.000"  # a packet made by an area copy

# name: (first run's arguments, second run's arguments, the archive both
# change); LINK names the packet through the link.
PAIRS = {
    "dedup_and_number": (["-q", "-d", PACKET], ["-q", "-n", PACKET], PACKET),
    "search_and_dedup": (["-q", "--find=modem", PACKET], ["-q", "-d", PACKET], PACKET),
    "unix_and_dos": (["-q", "-n", PACKET], ["/SAME", PACKET], PACKET),
    "link_and_name": (["-q", "-d", LINK], ["-q", "-n", PACKET], PACKET),
    "target_and_copy": (["-q", "-n", TARGET], ["-q", "--copy-area=1:OLD", PACKET], TARGET),
}


def fresh(run_dir, src):
    if os.path.isdir(run_dir):
        shutil.rmtree(run_dir)
    os.makedirs(run_dir)
    shutil.copy2(src, os.path.join(run_dir, PACKET))
    shutil.copy2(os.path.join(os.path.dirname(src), TARGET), os.path.join(run_dir, TARGET))
    os.symlink(PACKET, os.path.join(run_dir, LINK))


def start(binary, args, run_dir, tmp_dir):
    return subprocess.Popen([binary] + args, cwd=run_dir, stdout=subprocess.DEVNULL,
                            stderr=subprocess.PIPE, env=common.environment(run_dir, tmp_dir))


def ended(proc, what):
    _, err = proc.communicate(timeout=120)
    if proc.returncode != 0 or common.sanitizer_report(err):
        return [f"{what}: status {proc.returncode}\n{err.decode('latin-1')[-2000:]}"]
    return []


def one_after_other(binary, pair, archive, run_dir, tmp_dir, src):
    fresh(run_dir, src)
    failures = []
    for n, args in enumerate(pair):
        failures += ended(start(binary, args, run_dir, tmp_dir), f"alone, run {n + 1}")
    return common.zip_members(os.path.join(run_dir, archive)), failures


NO_LOCKS_C = r"""
#include <errno.h>
int flock(int fd, int op) { (void)fd; (void)op; errno = ENOLCK; return -1; }
"""


def without_locks(binary, top, src):
    """On a file system that keeps no locks (flock failing with ENOLCK, as a
    preloaded shim makes it) the run says so once and does its job."""
    cc = shutil.which("cc")
    if cc is None:
        print("no cc: the run without locks is not tried")
        return []
    shim_c, shim = os.path.join(top, "nolocks.c"), os.path.join(top, "nolocks.so")
    with open(shim_c, "w") as fh:
        fh.write(NO_LOCKS_C)
    subprocess.run([cc, "-shared", "-fPIC", "-o", shim, shim_c], check=True)
    run_dir, tmp_dir = os.path.join(top, "nolocks"), os.path.join(top, "nolocks.tmp")
    os.makedirs(tmp_dir)
    fresh(run_dir, src)
    env = common.environment(run_dir, tmp_dir, {"LD_PRELOAD": shim})
    env["ASAN_OPTIONS"] = env.get("ASAN_OPTIONS", "") + ":verify_asan_link_order=0"
    r = subprocess.run([binary, "-q", "-n", PACKET], cwd=run_dir, env=env, capture_output=True,
                       timeout=120)
    want = (b"pktsift: R.TU0 cannot be locked (No locks available); "
            b"going on without waiting for other runs\n")
    failures = []
    if r.returncode != 0 or r.stderr != want:
        failures.append(f"without locks: status {r.returncode}, stderr {r.stderr[-2000:]!r}")
    if common.zip_members(os.path.join(run_dir, PACKET)) == common.zip_members(src):
        failures.append("without locks: the packet was not numbered")
    if sorted(os.listdir(run_dir)) != [LINK, TARGET, PACKET]:
        failures.append(f"without locks: left behind: {sorted(os.listdir(run_dir))}")
    return failures


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bin", required=True)
    ap.add_argument("--rounds", type=int, default=50)
    ap.add_argument("--only")
    a = ap.parse_args()
    binary = os.path.abspath(a.bin)
    failures = []
    with tempfile.TemporaryDirectory(prefix="pktsift-shared-") as top:
        src = os.path.join(top, PACKET)
        subprocess.run([sys.executable, common.BUILDER, "--generate", "--messages", "1500",
                        "--areas", "3", "--text-mb", "1", "--repeat-pct", "20", "--seed", "7",
                        "--name", "R", src], check=True, capture_output=True)
        run_dir, tmp_dir = os.path.join(top, "run"), os.path.join(top, "tmp")
        os.makedirs(tmp_dir)
        # The target packet: area 2 copied into OLD.000 from a copy of the packet.
        make = os.path.join(top, "make")
        os.makedirs(make)
        shutil.copy2(src, make)
        made = common.run(binary, ["-q", "--copy-area=2:OLD", PACKET], make, tmp_dir, timeout=120)
        if made.returncode != 0:
            print(f"the target packet was not made: {made.stderr[-2000:]!r}")
            return 1
        shutil.copy2(os.path.join(make, TARGET), top)
        for name, (*pair, archive) in PAIRS.items():
            if a.only and a.only not in name:
                continue
            ab, f1 = one_after_other(binary, pair, archive, run_dir, tmp_dir, src)
            ba, f2 = one_after_other(binary, pair[::-1], archive, run_dir, tmp_dir, src)
            # Each order must hold both changes, or the rounds would show nothing.
            singles = []
            for args in pair:
                fresh(run_dir, src)
                f1 += ended(start(binary, args, run_dir, tmp_dir), "a single run")
                singles.append(common.zip_members(os.path.join(run_dir, archive)))
            fresh(run_dir, src)
            singles.append(common.zip_members(os.path.join(run_dir, archive)))
            if f1 or f2 or ab in singles or ba in singles:
                failures += [f"{name}: {f}" for f in f1 + f2] or [
                    f"{name}: one after the other, a run's change is missing"]
                continue
            lost = 0
            for r in range(a.rounds):
                fresh(run_dir, src)
                procs = [start(binary, args, run_dir, tmp_dir) for args in pair]
                errs = [f for n, p in enumerate(procs) for f in ended(p, f"run {n + 1}")]
                failures += [f"{name}, round {r + 1}: {f}" for f in errs]
                got = common.zip_members(os.path.join(run_dir, archive))
                if got not in (ab, ba):
                    lost += 1
                if not os.path.islink(os.path.join(run_dir, LINK)):
                    failures.append(f"{name}, round {r + 1}: the link was replaced")
                left = [f for f in os.listdir(run_dir) if f not in (PACKET, LINK, TARGET)
                        and not (f in ("swork", "mwork") and os.path.isdir(os.path.join(run_dir, f)))]
                if left:
                    failures.append(f"{name}, round {r + 1}: left behind: {left}")
            if lost:
                failures.append(f"{name}: in {lost} of {a.rounds} rounds a run's change was lost")
            print(f"{name}: {a.rounds} rounds, {lost} lost")
        if not a.only:
            failures += without_locks(binary, top, src)
    for f in failures:
        print(f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
