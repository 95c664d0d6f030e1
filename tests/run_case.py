#!/usr/bin/env python3
"""Runs one end-to-end case folder against the real pktsift binary.

    run_case.py --bin PATH/pktsift [--tools DIR] [--update] [--keep] CASE_DIR

The case format is documented in tests/README.md. Exit status: 0 pass,
1 fail, 77 skipped (a `skip` file in the case), 2 a broken case.
With --update (or PKTSIFT_UPDATE=1) the expected.* sidecars are rewritten
from this run for review; never in CI.
"""

import argparse
import calendar
import difflib
import os
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))

# Every input file gets this modification time before the run, so an archive's
# "mtime: kept" is checked at full (nanosecond) precision.
FIXED_MTIME_NS = calendar.timegm((2001, 2, 3, 4, 5, 6, 0, 0, 0)) * 10**9 + 123456789
RUN_TIMEOUT = 50
SIDECARS = ("stdout", "stderr", "exit", "tree")


def read_bytes(p):
    with open(p, "rb") as fh:
        return fh.read()


def read_args(path):
    """One argument per line, bytes exact; the last line end is optional."""
    data = read_bytes(path)
    if not data:
        return []
    if data.endswith(b"\n"):
        data = data[:-1]
    return data.split(b"\n")


def read_env(path, subst):
    env = {}
    for line in read_bytes(path).split(b"\n"):
        if not line.strip() or line.lstrip().startswith(b"#"):
            continue
        k, _, v = line.partition(b"=")
        for key, val in subst.items():
            v = v.replace(key.encode(), val.encode())
        env[k.decode()] = v.decode("utf-8", "surrogateescape")
    return env


def escape_line(b):
    """One output line for a diff: a final LF is the diff's own line end, other
    control and high bytes are shown escaped, backslashes as they are."""
    end = ""
    if b.endswith(b"\r\n"):
        b, end = b[:-2], "\\r"
    elif b.endswith(b"\n"):
        b = b[:-1]
    elif not b.endswith(b"\r"):
        end = "  (no line end)"
    out = []
    for c in b:
        if 0x20 <= c < 0x7F:
            out.append(chr(c))
        elif c == 0x0D:
            out.append("\\r")
        elif c == 0x09:
            out.append("\\t")
        else:
            out.append("\\x%02X" % c)
    return "".join(out) + end


def diff(name, want, got):
    a = [escape_line(l) for l in want.splitlines(keepends=True)]
    b = [escape_line(l) for l in got.splitlines(keepends=True)]
    return "".join(l + "\n" for l in difflib.unified_diff(
        a, b, "expected." + name, "actual." + name, lineterm="", n=3))


def remove_tree(top):
    # A case may leave read-only folders behind (fault tests); open them first.
    for dirpath, dirnames, _ in os.walk(top):
        for d in dirnames:
            p = os.path.join(dirpath, d)
            if not os.path.islink(p):
                os.chmod(p, 0o755)
    shutil.rmtree(top, ignore_errors=True)


def main(argv=None):
    # Work directories that their group may write are refused: the folders a
    # case makes get the same modes whatever umask the caller has.
    os.umask(0o022)
    ap = argparse.ArgumentParser()
    ap.add_argument("--bin", required=True, help="the pktsift binary (its companions beside it)")
    ap.add_argument("--tools", default=os.path.join(os.path.dirname(HERE), "tools"))
    ap.add_argument("--update", action="store_true")
    ap.add_argument("--keep", action="store_true", help="keep the run folder and print it")
    ap.add_argument("case")
    a = ap.parse_args(argv)
    update = a.update or os.environ.get("PKTSIFT_UPDATE") == "1"
    case = os.path.abspath(a.case)
    binary = os.path.abspath(a.bin)
    tools = os.path.abspath(a.tools)
    sys.path.insert(0, tools)
    import pktbuild
    import pktdump

    if os.path.exists(os.path.join(case, "skip")):
        print("skipped: " + read_bytes(os.path.join(case, "skip")).decode("utf-8", "replace").strip())
        return 77
    threads = os.path.join(case, "threads")
    if os.environ.get("PKTSIFT_THREADS") == "1" and os.path.exists(threads):
        print("skipped without threads: " +
              read_bytes(threads).decode("utf-8", "replace").strip())
        return 77
    if not os.path.exists(os.path.join(case, "args")):
        print("broken case: no args file in %s" % case)
        return 2

    top = tempfile.mkdtemp(prefix="pktsift-case-")
    run = os.path.join(top, "run")
    tmp = os.path.join(top, "tmp")
    os.mkdir(run)
    os.mkdir(tmp)
    try:
        # Inputs: the packets described here, then files/ as they are.
        for n in sorted(os.listdir(case)):
            if n.endswith(".pkt"):
                try:
                    pktbuild.build_file(os.path.join(case, n), run)
                except pktbuild.DescError as e:
                    print("broken case: %s" % e)
                    return 2
        files = os.path.join(case, "files")
        if os.path.isdir(files):
            shutil.copytree(files, run, dirs_exist_ok=True, symlinks=True)
        inputs = set()
        for dirpath, _, filenames in os.walk(run):
            for f in filenames:
                p = os.path.join(dirpath, f)
                if os.path.islink(p):
                    continue
                os.utime(p, ns=(FIXED_MTIME_NS, FIXED_MTIME_NS))
                if pktdump.archive_kind(p):
                    inputs.add(os.path.relpath(p, run))

        # The program the case runs: pktsift, or a name beside it (PKTSIFT,
        # the DOS name) that a `program` file gives.
        program = binary
        if os.path.exists(os.path.join(case, "program")):
            name = read_bytes(os.path.join(case, "program")).decode().strip()
            if not name or "/" in name:
                print("broken case: `program` must hold a name beside pktsift")
                return 2
            program = os.path.join(os.path.dirname(binary), name)
        env = {"PATH": "/usr/bin:/bin", "HOME": run, "TZ": "UTC", "LC_ALL": "C",
               "TMPDIR": tmp, "PKTSIFT_BIN": program, "PKTSIFT_TOOLS": tools,
               "PKTSIFT_CASE": case, "PYTHON": sys.executable}
        for k in ("ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "TSAN_OPTIONS",
                  "PKTSIFT_THREADS"):
            if k in os.environ:
                env[k] = os.environ[k]
        subst = {"@RUN@": run, "@BIN@": os.path.dirname(binary), "@TOOLS@": tools,
                 # The companion folder of an installed pktsift, as messages name it.
                 "@PREFIX@/libexec/pktsift":
                     os.path.join(os.path.dirname(os.path.dirname(binary)), "libexec", "pktsift")}
        if os.path.exists(os.path.join(case, "env")):
            env.update(read_env(os.path.join(case, "env"), subst))

        if os.path.exists(os.path.join(case, "setup.sh")):
            r = subprocess.run(["/bin/bash", os.path.join(case, "setup.sh")], cwd=run, env=env,
                               stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                               stderr=subprocess.STDOUT, timeout=RUN_TIMEOUT)
            if r.returncode != 0:
                print("broken case: setup.sh failed (%d):\n%s" % (r.returncode,
                                                                  r.stdout.decode("utf-8", "replace")))
                return 2

        # The inputs as the run meets them: what setup.sh made or changed is
        # input too.
        before = pktdump.snapshot(run)
        cmd = [program.encode()] + read_args(os.path.join(case, "args"))
        if os.path.exists(os.path.join(case, "run.sh")):
            # A scripted case (concurrent runs, a kill in the middle): the
            # script runs instead of pktsift, with the arguments as its own.
            cmd = [b"/bin/bash", os.path.join(case, "run.sh").encode()] + cmd[1:]
        if os.path.exists(os.path.join(case, "wrap")):
            snippet = read_bytes(os.path.join(case, "wrap")).rstrip(b"\n")
            cmd = [b"/bin/bash", b"-c", snippet + b'\nexec "$@"', b"wrap"] + cmd
        stdin_path = os.path.join(case, "stdin")
        stdin = open(stdin_path if os.path.exists(stdin_path) else os.devnull, "rb")
        try:
            r = subprocess.run(cmd, cwd=run, env=env, stdin=stdin, stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE, timeout=RUN_TIMEOUT)
        except subprocess.TimeoutExpired:
            print("FAIL: pktsift did not end within %d s" % RUN_TIMEOUT)
            return 1
        finally:
            stdin.close()

        def clean(b):
            # The run folder and the binary's folder are random; name them.
            for key, val in subst.items():
                b = b.replace(val.encode(), key.encode())
            return b

        tree = pktdump.dump_tree(run, FIXED_MTIME_NS, inputs, before)
        left = sorted(os.listdir(tmp))
        if left:
            tree.append("TMPDIR holds after the run: " + " ".join(left))
        got = {
            "stdout": clean(r.stdout),
            "stderr": clean(r.stderr),
            "exit": b"%d\n" % r.returncode,
            "tree": clean("".join(l + "\n" for l in tree).encode("utf-8", "surrogateescape")),
        }
        if update:
            for k in SIDECARS:
                with open(os.path.join(case, "expected." + k), "wb") as fh:
                    fh.write(got[k])
            print("updated %s (exit %d)" % (case, r.returncode))
            return 0
        failed = []
        for k in SIDECARS:
            p = os.path.join(case, "expected." + k)
            if not os.path.exists(p):
                failed.append(k)
                print("missing expected.%s (write it, or run with --update and review)" % k)
                continue
            want = read_bytes(p)
            if want != got[k]:
                failed.append(k)
                print(diff(k, want, got[k]))
        if failed:
            print("FAIL: %s differ%s" % (", ".join(failed), "" if len(failed) > 1 else "s"))
            return 1
        return 0
    finally:
        if a.keep:
            print("run folder: %s" % run)
        else:
            remove_tree(top)


if __name__ == "__main__":
    sys.exit(main())
