#!/usr/bin/env python3
"""Runs killed with SIGKILL (or stopped by SIGINT, SIGTERM) at random moments.

    killed_runs.py --bin BUILD/pktsift [--job num|tagline|move] [--rounds 50] [--seed 1]
                   [--signal KILL|INT|TERM|HUP]

A packet of a few MB is numbered (/NUM rewrites .FTI, the scan .XTI), has
its tag lines harvested into a TAGLINE that already holds lines (/T), or
has area 1 moved into a target T (/A1-T). One run done alone gives the new
members (and the new TAGLINE or T.000). Then, again and again, the old
archive is put back and a run is started and killed, with its archiver,
after a random time within its usual length. After every kill the archive
must open and test sound and hold exactly the old members or exactly the
new ones, never a truncated file; the tag-line file must still begin with
its old bytes and hold no line that neither run would write; the merge
target must be absent or whole (old or new). The work directory is left as the killed
run left it, so every next run starts on leftovers; a final run that is not
killed must give the new members. A signal the run can catch must also leave
no temporary file behind, in the work directory or beside the archive, and a
run that says it left the archive as it was must have done so; it ends with
128+N only when everything is as it was, and otherwise with 0 and the whole
job done.
"""

import argparse
import os
import random
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import common  # noqa: E402

JOBS = {"num": ["/NUM"], "tagline": ["/T"], "move": ["/A1-T"]}
OLD_TAGS = b"... An old tag line\n... Another one\n"


def start(binary, run_dir, tmp_dir, job):
    return subprocess.Popen([binary, "BIG.ZIP"] + JOBS[job], cwd=run_dir, stdin=subprocess.DEVNULL,
                            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                            env=common.environment(run_dir, tmp_dir), start_new_session=True)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bin", required=True)
    ap.add_argument("--job", choices=sorted(JOBS), default="num")
    ap.add_argument("--rounds", type=int, default=50)
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--signal", choices=["KILL", "INT", "TERM", "HUP"], default="KILL")
    a = ap.parse_args()
    sig = getattr(signal, "SIG" + a.signal)
    catchable = a.signal != "KILL"
    temp_name = re.compile(r"\.pktsift-[A-Za-z0-9]{6}")
    binary = common.dos_name(os.path.abspath(a.bin))
    rnd = random.Random(a.seed)
    with tempfile.TemporaryDirectory(prefix="pktsift-killed-") as top:
        run_dir = os.path.join(top, "run")
        tmp_dir = os.path.join(top, "tmp")
        os.makedirs(run_dir)
        os.makedirs(tmp_dir)
        original = os.path.join(top, "BIG.ZIP")
        subprocess.run([sys.executable, common.BUILDER, "--generate", "--messages", "20000", "--areas", "5",
                        "--text-mb", "3", "--repeat-pct", "20", "--tagline-pct", "10", "--seed", "1",
                        original], check=True, capture_output=True)
        old = common.zip_members(original)
        archive = os.path.join(run_dir, "BIG.ZIP")

        tags = os.path.join(run_dir, "TAGLINE")
        target = os.path.join(run_dir, "T.000")

        def reset():
            shutil.copy(original, archive)
            with open(tags, "wb") as fh:
                fh.write(OLD_TAGS)
            if os.path.exists(target):
                os.remove(target)

        reset()
        t0 = time.monotonic()
        p = start(binary, run_dir, tmp_dir, a.job)
        _, err = p.communicate(timeout=300)
        length = time.monotonic() - t0
        if p.returncode != 0 or common.sanitizer_report(err):
            print(f"killed: the run alone failed ({p.returncode}):\n{err.decode('latin-1')}")
            return 1
        new = common.zip_members(archive)
        new_tags = open(tags, "rb").read()
        new_target = common.zip_members(target) if os.path.exists(target) else None
        if a.job == "tagline" and new_tags == OLD_TAGS or a.job == "move" and new_target is None:
            print("killed: the run made no tag lines or no target; the test would show nothing")
            return 1
        if new == old and a.job != "tagline":
            print("killed: the run changed nothing; the test would show nothing")
            return 1

        failures, outcome = [], {"old": 0, "new": 0}
        for i in range(a.rounds):
            reset()
            delay = rnd.uniform(0, length * 1.1)
            p = start(binary, run_dir, tmp_dir, a.job)
            time.sleep(delay)
            try:
                os.killpg(p.pid, sig)
            except ProcessLookupError:
                pass
            _, err = p.communicate(timeout=120)
            try:
                got = common.zip_members(archive)
            except Exception as e:  # noqa: BLE001 - a broken archive is the finding
                failures.append(f"round {i} (killed after {delay:.3f}s): archive does not open: {e}")
                continue
            if catchable:
                temps = [os.path.join(d, f) for d in (run_dir, os.path.join(run_dir, "swork"),
                                                      os.path.join(run_dir, "mwork"))
                         if os.path.isdir(d) for f in os.listdir(d) if temp_name.fullmatch(f)]
                for t in temps:
                    failures.append(f"round {i} (stopped after {delay:.3f}s): {t} left behind")
                    os.remove(t)
                if b"was left as it was" in err and got != old:
                    failures.append(f"round {i} (stopped after {delay:.3f}s): the run said the "
                                    "archive was left as it was, but it was replaced")
                # 128+N: everything as it was; once anything was replaced the
                # run finishes the job and ends with its status. A signal that
                # comes before the run has set up its handlers ends it at once.
                try:
                    target_now = common.zip_members(target) if os.path.exists(target) else None
                except Exception:  # noqa: BLE001 - reported below
                    target_now = "broken"
                if p.returncode in (128 + sig, -sig):
                    if got != old or target_now is not None:
                        failures.append(f"round {i} (stopped after {delay:.3f}s): status "
                                        f"{p.returncode}, but the archive or the target changed")
                elif p.returncode != 0 or got != new or target_now != new_target:
                    failures.append(f"round {i} (stopped after {delay:.3f}s): status "
                                    f"{p.returncode}, but the job was not done whole")
            if got == old:
                outcome["old"] += 1
            elif got == new:
                outcome["new"] += 1
            else:
                failures.append(f"round {i} (killed after {delay:.3f}s): members neither old nor new: "
                                f"{sorted(got)}")
            got_tags = open(tags, "rb").read()
            known = set(OLD_TAGS.splitlines()) | set(new_tags.splitlines())
            whole = got_tags.splitlines()[:-1] if not got_tags.endswith(b"\n") else got_tags.splitlines()
            if not got_tags.startswith(OLD_TAGS) or not set(whole) <= known:
                failures.append(f"round {i} (killed after {delay:.3f}s): TAGLINE lost its old lines "
                                "or holds a line no run writes")
            if os.path.exists(target):
                try:
                    t = common.zip_members(target)
                    if t != new_target:
                        failures.append(f"round {i} (killed after {delay:.3f}s): T.000 is not the new target")
                except Exception as e:  # noqa: BLE001
                    failures.append(f"round {i} (killed after {delay:.3f}s): T.000 does not open: {e}")
        # Leftovers of killed runs: the packer's temporary files beside the
        # archive (the archive's name and six characters: a killed process
        # cannot remove them) are counted; nothing else may be there.
        litter = [f for f in os.listdir(run_dir) if f not in ("BIG.ZIP", "swork", "mwork", "TAGLINE", "T.000")]
        stray = [f for f in litter if not re.fullmatch(r"(BIG\.ZIP|T\.000)\.[A-Za-z0-9]{6}|\..*", f)]
        if stray:
            failures.append(f"files left beside the archive: {stray}")

        reset()
        p = start(binary, run_dir, tmp_dir, a.job)
        _, err = p.communicate(timeout=300)
        if p.returncode != 0 or common.sanitizer_report(err) or common.zip_members(archive) != new:
            failures.append(f"the run after the kills did not give the new members ({p.returncode})")

        for f in failures:
            print(f)
        print(f"killed {a.job} (SIG{a.signal}): {a.rounds} runs killed within {length:.2f}s: {outcome['old']} old, "
              f"{outcome['new']} new; {len(litter) - len(stray)} temporary files left; "
              f"{len(failures)} failures")
        return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
