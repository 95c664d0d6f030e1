#!/usr/bin/env python3
"""A real offline reader, MultiMail (mm), opens the QWK packets the QWK
tests of the Unix face read (tests/unix/qwk_face.py): the plain packet and
each writer quirk, with the areas and counts they hold. So the fixtures are
packets a reader takes, not only packets pktsift takes.

    mm_qwk.py --bin BUILD/pktsift [--keep]

Exit 77 where mm, tmux, luit or unzip is missing.
"""

import argparse
import os
import re
import shutil
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(ROOT, "tests", "unix"))
sys.path.insert(0, os.path.join(ROOT, "tools"))
import mm_reader  # noqa: E402
import qwk_face  # noqa: E402
import qwkbuild  # noqa: E402

# (number, title, total) as mm's QWK area list shows them: its own REPLY
# area, PERS (the letters to the owner), then the conferences.
PLAIN_AREAS = [("0", "Main Board", "2"), ("7", "Local chat", "2")]


def qwk_areas(reader):
    """The area list of a QWK packet: mm shows four columns there (Area#,
    Description, Total, Unread), and may first show the welcome screen."""
    name = os.path.basename(reader.packet)
    screen = reader.wait(r"%s \| All Areas|ANSI View" % re.escape(name), "area list of " + name)
    for _ in range(10):
        if "All Areas" in screen:
            break
        reader.keys("q")
        screen = reader.wait(r"%s \| All Areas|ANSI View" % re.escape(name), "area list")
    screen = reader.wait(r"^x x.\s+\d+  .*\S\s+x x$", "area rows")
    rows = []
    for line in screen.splitlines():
        m = re.match(r"^x x.\s*(\S+)  (.*?)\s+(\S+)\s+(\S+)\s+x x$", line)
        if m and m.group(1) != "Area#":
            rows.append(m.groups()[:3])
    return rows, screen


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bin", help="unused: the fixtures are built, not written by pktsift")
    ap.add_argument("--keep", action="store_true")
    a = ap.parse_args()
    missing = [p for p in ("tmux", "mm", "luit", "unzip") if shutil.which(p) is None]
    if missing:
        print("reader: skipped, not installed: " + ", ".join(missing))
        return mm_reader.SKIP
    scratch = tempfile.mkdtemp(prefix="pktsift-mmqwk-")
    failed = []
    try:
        for n, (name, quirk) in enumerate([("plain", {})] + qwk_face.QUIRKS):
            d = os.path.join(scratch, "p%d" % n)
            packets = os.path.join(d, "packets")
            os.makedirs(packets)
            qwkbuild.build(qwk_face.packet(**quirk), packets)
            reader = mm_reader.Reader(d, os.path.join(packets, "DEMO.QWK"))
            try:
                rows, screen = qwk_areas(reader)
                conferences = [r for r in rows if r[0].isdigit()]
                pers = [r for r in rows if r[0] == "PERS"]
                if conferences != PLAIN_AREAS or [r[2] for r in pers] != ["1"]:
                    failed.append("%s: areas %r\n%s" % (name, rows, screen))
            except (mm_reader.Failure, mm_reader.Skip) as e:
                if isinstance(e, mm_reader.Skip):
                    print("reader: skipped: %s" % e)
                    return mm_reader.SKIP
                failed.append("%s: %s" % (name, e))
            finally:
                reader.close()
    finally:
        if a.keep:
            print("kept " + scratch)
        else:
            shutil.rmtree(scratch, ignore_errors=True)
    for f in failed:
        print("reader/qwk_fixtures: FAILED: " + f)
    if failed:
        return 1
    print("reader/qwk_fixtures: passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
