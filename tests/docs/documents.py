#!/usr/bin/env python3
"""What the README, the man page, --help and the completion promise is what
the program does: every example command that can run on the sample packet
runs and ends as its document says, every option --help lists is in the man
page and offered by the completion, and every exit status the code can
return is in the tables of all three.

    documents.py --bin BUILD/pktsift [unittest options]

A failure names the document, the line and what is missing where.
"""

import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
README = os.path.join(ROOT, "README.md")
MAN = os.path.join(ROOT, "man", "pktsift.1")
COMPLETION = os.path.join(ROOT, "completion", "pktsift")
CONTEXT = os.path.join(ROOT, "packet", "context.hpp")
SAMPLE = os.path.join(ROOT, "examples", "DEMO.TU0")
BASH_COMPLETION = os.environ.get("BASH_COMPLETION", "/usr/share/bash-completion/bash_completion")

BIN = None

# Examples whose documented status is not 0.
STATUS = {}


def read(path):
    with open(path, encoding="utf-8") as fh:
        return fh.read()


def man_text(raw):
    """A man page line as it reads: escapes and font changes taken out."""
    for esc, plain in (("\\-", "-"), ("\\(aq", "'"), ("\\(lq", '"'), ("\\(rq", '"'), ("\\&", ""),
                       ("\\e", "\\")):
        raw = raw.replace(esc, plain)
    return re.sub(r"\\f[BIRP]", "", raw)


def help_text():
    return subprocess.run([BIN, "--help"], capture_output=True, check=True).stdout.decode()


def examples():
    """(where, command) for each example command on the sample packet."""
    found = []
    for n, line in enumerate(read(README).splitlines(), 1):
        m = re.match(r"^ {4}\$ (pktsift .*)$", line)
        if m:
            found.append(("README.md line %d" % n, m.group(1)))
    in_examples = False
    for n, line in enumerate(read(MAN).splitlines(), 1):
        if line.startswith(".SH"):
            in_examples = line.strip() == ".SH EXAMPLES"
        elif in_examples and line.startswith("pktsift"):
            found.append(("man/pktsift.1 line %d" % n, man_text(line)))
    for line in help_text().splitlines():
        m = re.match(r"^  (pktsift \S.*?)(?: {2,}.*)?$", line)
        if m and "[" not in m.group(1):
            found.append(("--help", m.group(1)))
    out = []
    for where, cmd in found:
        cmd = re.sub(r"\s+#.*$", "", cmd).strip()
        if "DEMO.TU0" not in cmd:
            continue  # needs other packets (a folder of them)
        out.append((where, cmd.replace("~/mail/DEMO.TU0", "DEMO.TU0")))
    return out


def exit_statuses():
    """The statuses the code returns: the exit codes of the run, and 128+N."""
    codes = {int(v) for v in re.findall(r"\bkExit\w+ = (\d+)", read(CONTEXT))}
    return sorted(codes)


class Examples(unittest.TestCase):
    def test_every_example_runs_on_the_sample(self):
        cases = examples()
        self.assertGreaterEqual(len(cases), 5, "the examples were not found: %r" % cases)
        bindir = os.path.dirname(BIN)
        for where, cmd in cases:
            with self.subTest(where=where, cmd=cmd):
                top = tempfile.mkdtemp(prefix="pktsift-docs-")
                try:
                    run = os.path.join(top, "run")
                    tmp = os.path.join(top, "tmp")
                    os.makedirs(run)
                    os.makedirs(tmp)
                    shutil.copy(SAMPLE, run)
                    env = {"PATH": bindir + ":/usr/bin:/bin", "HOME": run, "TMPDIR": tmp,
                           "TZ": "UTC", "LC_ALL": "C.UTF-8"}
                    for k in ("ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"):
                        if k in os.environ:
                            env[k] = os.environ[k]
                    r = subprocess.run(["bash", "-o", "pipefail", "-c", cmd], cwd=run, env=env,
                                       stdin=subprocess.DEVNULL, capture_output=True, timeout=60)
                    want = STATUS.get(cmd, 0)
                    self.assertEqual(r.returncode, want,
                                     "%s: `%s` ended with status %d, not %d; stderr: %s"
                                     % (where, cmd, r.returncode, want,
                                        r.stderr.decode("utf-8", "replace")[-500:]))
                finally:
                    shutil.rmtree(top, ignore_errors=True)


class Options(unittest.TestCase):
    def help_options(self):
        longs, shorts = [], []
        for line in help_text().splitlines():
            m = re.match(r"^  (?:(-\w), )?\s*(--[\w-]+)", line)
            if m:
                if m.group(1):
                    shorts.append(m.group(1))
                longs.append(m.group(2))
        self.assertGreaterEqual(len(longs), 20, "--help lists too few options: %r" % longs)
        return longs, shorts

    def test_every_option_is_in_the_man_page(self):
        longs, shorts = self.help_options()
        man = man_text(read(MAN))
        missing = [o for o in longs + shorts if not re.search(r"(?<![\w-])%s(?![\w-])" % re.escape(o), man)]
        self.assertEqual(missing, [], "options --help lists that man/pktsift.1 does not name: %s"
                         % " ".join(missing))

    def test_every_option_is_in_the_readme(self):
        longs, shorts = self.help_options()
        readme = read(README)
        missing = [o for o in longs + shorts
                   if not re.search(r"`[^`]*(?<![\w-])%s(?![\w-])[^`]*`" % re.escape(o), readme)]
        self.assertEqual(missing, [], "options --help lists that README.md does not name: %s"
                         % " ".join(missing))

    def offered(self, word):
        if not os.access(BASH_COMPLETION, os.R_OK):
            self.skipTest("bash-completion is not installed")
        script = r'''
. "$1"; . "$2"
COMP_LINE="pktsift $3"; COMP_POINT=${#COMP_LINE}
COMP_WORDS=(pktsift "$3"); COMP_CWORD=1; COMPREPLY=()
_pktsift pktsift "$3" pktsift 2>/dev/null
printf '%s\n' "${COMPREPLY[@]}"
'''
        r = subprocess.run(["bash", "-c", script, "bash", BASH_COMPLETION, COMPLETION, word],
                           capture_output=True, timeout=30)
        return {w.rstrip("=") for w in r.stdout.decode().split()}

    def test_every_option_is_offered_by_the_completion(self):
        longs, shorts = self.help_options()
        offered = self.offered("--") | self.offered("-")
        missing = [o for o in longs + shorts if o not in offered]
        self.assertEqual(missing, [], "options --help lists that completion/pktsift does not offer "
                         "after '-' or '--': %s" % " ".join(missing))


class ExitStatuses(unittest.TestCase):
    def test_every_status_is_in_every_table(self):
        codes = exit_statuses()
        self.assertIn(7, codes, "the exit codes were not found in %s" % CONTEXT)
        readme_rows = set(re.findall(r"^\| (\d+|128\+N) \|", read(README), re.M))
        man = read(MAN)
        section = man[man.index(".SH EXIT STATUS"):]
        section = section[:section.index("\n.SH", 1)]
        man_rows = set(re.findall(r"^\.TP\n(\d+|128\+\\fIN\\fR)\n", section, re.M))
        man_rows = {"128+N" if r.startswith("128") else r for r in man_rows}
        m = re.search(r"Exit status:(.*?)\n\n", help_text(), re.S)
        self.assertTrue(m, "--help has no 'Exit status:' paragraph")
        help_rows = set(re.findall(r"(?:^|; )(\d+|128\+N) ", " ".join(m.group(1).split())))
        wanted = [str(c) for c in codes] + ["128+N"]
        problems = []
        for name, rows in (("README.md", readme_rows), ("man/pktsift.1", man_rows),
                           ("--help", help_rows)):
            missing = [c for c in wanted if c not in rows]
            if missing:
                problems.append("%s lacks exit status %s" % (name, ", ".join(missing)))
            extra = sorted(rows - set(wanted))
            if extra:
                problems.append("%s names exit status %s, which the code never returns"
                                % (name, ", ".join(extra)))
        self.assertEqual(problems, [], "; ".join(problems))


def main():
    global BIN
    ap = argparse.ArgumentParser(add_help=False)
    ap.add_argument("--bin", required=True)
    a, rest = ap.parse_known_args()
    BIN = os.path.abspath(a.bin)
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=1)


if __name__ == "__main__":
    main()
