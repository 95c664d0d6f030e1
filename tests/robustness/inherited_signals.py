#!/usr/bin/env python3
"""Runs started with signals as a parent may leave them.

    inherited_signals.py --bin BUILD/pktsift [unittest options, e.g. -k Nohup]

A parent may start pktsift with SIGCHLD ignored (some supervisors and
runtimes do; the kernel then reaps the children by itself), with SIGHUP
ignored (nohup), or with SIGINT ignored (a background job of a script).
Every job of a table then runs exactly as when started plainly. An ignored
interrupt stays ignored, in pktsift and in its archivers, however often it
comes; one that is not ignored stops the run as it always did.
"""

import os
import shutil
import signal
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(HERE)), "tools"))
import common  # noqa: E402
import pktdump  # noqa: E402

BIN = None

BODY = """header
  loginname JOHN DOE
  readerfiles 0 BULLETIN.TXT
area 1
  title Netmail
area 2
  echotag LOCAL
  title Local chat
msg 1
  from MARY SMITH
  to JOHN DOE
  subject Hello
  | Hi John!
  | ... Tag line one
msg 2
  from TOM BAKER
  to ALL
  subject Chess tonight?
  | Anyone up for chess?
msg 2
  from TOM BAKER
  to ALL
  subject Chess tonight?
  | Anyone up for chess?
msg 2
  from SUE ELLEN
  to ALL
  subject A long story
  text-size 900
member BULLETIN.TXT
  | Welcome.
"""
ZIP = "packet PKT\narchive PKT.ZIP\n" + BODY
ARJ = "packet PKA\narchive PKA.ARJ\nkind arj\n" + BODY

# Every job, both archivers, both faces; the ones that start a child beside
# the run (a copy's target pack) included.
JOBS = [
    ["/S700", "PKT.ZIP"],
    ["/FCHESS", "PKT.ZIP"],
    ["/LIST", "PKT.ZIP"],
    ["/NUM", "PKT.ZIP"],
    ["/SAME", "PKT.ZIP"],
    ["/A2=T", "PKT.ZIP"],
    ["/A2-T", "PKT.ZIP"],
    ["/M", "PKT.ZIP"],
    ["/T", "PKT.ZIP"],
    ["/ARJ", "/NUM", "PKA.ARJ"],
    ["/ARJ", "/A2-T", "PKA.ARJ"],
    ["--check", "PKT.ZIP"],
    ["--check", "PKA.ARJ"],
    ["--number", "PKT.ZIP"],
    ["--copy-area=2:T", "PKT.ZIP"],
    ["--json", "--dedup", "PKA.ARJ"],
]

# Stands in front of a companion: sends SIG to the whole process group (the
# run, this script and whatever it starts) and then becomes the companion.
WRAPPER = """#!/bin/bash
kill -s {sig} 0
exec {real} "$@"
"""


class Case(unittest.TestCase):
    def setUp(self):
        self.top = tempfile.mkdtemp(prefix="pktsift-signals-")
        self.packets = os.path.join(self.top, "packets")
        for desc in (ZIP, ARJ):
            common.set_fixed_time(common.build(desc, self.packets))

    def tearDown(self):
        shutil.rmtree(self.top, ignore_errors=True)

    def folder(self, name):
        """A run folder with both packets, and its TMPDIR."""
        run_dir = os.path.join(self.top, name)
        shutil.copytree(self.packets, run_dir)
        tmp = os.path.join(self.top, name + ".tmp")
        os.makedirs(tmp)
        return run_dir, tmp

    def run_in(self, name, args, ignored=(), path=None, prefix=()):
        """The run's (status, stdout, stderr, files) in a fresh folder, started
        with the signals `ignored` ignored, in a session of its own, behind
        the command `prefix`."""
        run_dir, tmp = self.folder(name)

        def start():
            for sig in ignored:
                signal.signal(sig, signal.SIG_IGN)

        extra = {"PATH": path + ":/usr/bin:/bin"} if path else {}
        if prefix:
            # LeakSanitizer cannot run under strace's ptrace.
            extra["ASAN_OPTIONS"] = os.environ.get("ASAN_OPTIONS", "") + ":detect_leaks=0"
        try:
            p = subprocess.run(list(prefix) + [BIN] + args, cwd=run_dir, env=common.environment(run_dir, tmp, extra),
                               stdin=subprocess.DEVNULL, capture_output=True, timeout=60,
                               preexec_fn=start, start_new_session=True)
        except subprocess.TimeoutExpired:
            self.fail(f"{args} started with {ignored} ignored did not end")
        self.assertFalse(common.sanitizer_report(p.stderr), p.stderr.decode("latin-1"))
        return p.returncode, p.stdout, p.stderr, self.files(run_dir)

    @staticmethod
    def files(run_dir):
        """Every file below the folder: archives as their members, others as bytes."""
        out = {}
        for dirpath, _, names in os.walk(run_dir):
            for n in names:
                p = os.path.join(dirpath, n)
                rel = os.path.relpath(p, run_dir)
                try:
                    out[rel] = pktdump.read_members(p)
                except ValueError:
                    with open(p, "rb") as fh:
                        out[rel] = fh.read()
        return out

    def wrappers(self, sig):
        """A folder of wrappers that send `sig` before each companion runs."""
        fake = os.path.join(self.top, "fakebin-" + sig)
        if not os.path.isdir(fake):
            os.makedirs(fake)
            for prog in ("PKUNZIP.EXE", "PKZIP.EXE", "ARJ.EXE"):
                real = os.path.join(os.path.dirname(BIN), prog)
                with open(os.path.join(fake, prog), "w") as fh:
                    fh.write(WRAPPER.format(sig=sig, real=real))
                os.chmod(os.path.join(fake, prog), 0o755)
        return fake


class SigchldIgnored(Case):
    def test_every_job_as_when_started_plainly(self):
        for i, args in enumerate(JOBS):
            with self.subTest(args=args):
                plain = self.run_in(f"plain{i}", args)
                got = self.run_in(f"ignored{i}", args, ignored=[signal.SIGCHLD])
                self.assertEqual(got[:3], plain[:3])
                self.assertEqual(got[3], plain[3])


def signal_at_sync(sig):
    """A command prefix that sends `sig` to the run as it first syncs a file:
    the Unix face packs a zip packet in its own process, and syncs the new
    archive just before it would replace the old one."""
    return ["strace", "-f", "-o", "/dev/null", "-e", "trace=fsync",
            "-e", "inject=fsync:signal=%s:when=1" % sig]


class Interrupts(Case):
    """A signal sent to the run's process group while each archiver starts,
    or, where the run packs in its own process, as it is about to replace
    the archive."""

    JOBS = [["/NUM", "PKT.ZIP"], ["/ARJ", "/NUM", "PKA.ARJ"], ["--number", "PKT.ZIP"]]

    def at(self, sig, args):
        """Where the signal comes from for a job: wrappers of the companions,
        or strace for the run that starts none."""
        if args[0].startswith("--"):
            if not shutil.which("strace"):
                self.skipTest("strace is not installed")
            return {"prefix": signal_at_sync(sig)}
        return {"path": self.wrappers(sig)}

    def test_an_ignored_signal_stays_ignored(self):
        # nohup, or a background job of a script: the job is done as if no
        # signal had come, and nothing says otherwise.
        for sig in (signal.SIGHUP, signal.SIGINT):
            for i, args in enumerate(self.JOBS):
                with self.subTest(signal=sig.name, args=args):
                    plain = self.run_in(f"plain-{sig.name}{i}", args)
                    got = self.run_in(f"ignored-{sig.name}{i}", args, ignored=[sig],
                                      **self.at(sig.name, args))
                    self.assertEqual(got, plain)

    def test_a_signal_not_ignored_stops_the_run(self):
        for sig in (signal.SIGHUP, signal.SIGINT, signal.SIGTERM):
            for i, args in enumerate(self.JOBS):
                with self.subTest(signal=sig.name, args=args):
                    status, _, err, files = self.run_in(f"stopped-{sig.name}{i}", args,
                                                        **self.at(sig.name, args))
                    self.assertEqual(status, 128 + sig, err)
                    self.assertIn(b" was left as it was\n", err)
                    before = self.files(self.packets)
                    self.assertEqual({k: v for k, v in files.items() if k in before}, before)
                    left = [k for k in files if k not in before and not k.endswith(".pktsift-work")]
                    self.assertEqual(left, [])


def main():
    global BIN
    argv = sys.argv[1:]
    if "--bin" not in argv:
        print("usage: inherited_signals.py --bin BUILD/pktsift [unittest options]")
        return 2
    i = argv.index("--bin")
    BIN = os.path.abspath(argv[i + 1])
    del argv[i:i + 2]
    prog = unittest.main(argv=[sys.argv[0]] + argv, exit=False, verbosity=1)
    return 0 if prog.result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
