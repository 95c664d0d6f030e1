#!/usr/bin/env python3
"""The broken-packet corpus of malformed.py through the mail export.

    malformed_export.py --bin BUILD/pktsift

Every variant is exported into an mbox and into a Maildir: the run ends
with a status that names the fault or with 0 (never a crash or a
sanitizer's report), the archive keeps its bytes, no private directory
stays behind, and every message written parses without a defect under
email.policy.default.
"""

import argparse
import email
import email.policy
import mailbox
import os
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import common  # noqa: E402
import malformed  # noqa: E402


def defects(data):
    msg = email.message_from_bytes(data, policy=email.policy.default)
    found = list(msg.defects)
    for name in msg.keys():
        for value in msg.get_all(name):
            found += getattr(value, "defects", [])
    return found


def run_variant(binary, name, text, top):
    errs = []
    run_dir = os.path.join(top, name.replace("/", "_"))
    tmp_dir = run_dir + ".tmp"
    os.makedirs(run_dir)
    os.makedirs(tmp_dir)
    archive = common.build(text, run_dir)
    before = open(archive, "rb").read()
    for args in (["--mbox=o.mbox"], ["--maildir=Mail"]):
        r = common.run(binary, args + [os.path.basename(archive)], run_dir, tmp_dir, timeout=60)
        if r.returncode not in (0, 3, 4) or common.sanitizer_report(r.stderr):
            errs.append("%s %s: status %d: %s" % (name, args[0], r.returncode,
                                                   r.stderr.decode("latin-1")[-300:]))
        if open(archive, "rb").read() != before:
            errs.append("%s %s: the archive changed" % (name, args[0]))
        if os.listdir(tmp_dir):
            errs.append("%s %s: left %s" % (name, args[0], os.listdir(tmp_dir)))
    messages = []
    if os.path.exists(os.path.join(run_dir, "o.mbox")):
        box = mailbox.mbox(os.path.join(run_dir, "o.mbox"), create=False)
        messages += [box.get_bytes(k) for k in box.keys()]
        box.close()
    for dirpath, _, files in os.walk(os.path.join(run_dir, "Mail")):
        if os.path.basename(dirpath) in ("new", "cur"):
            messages += [open(os.path.join(dirpath, f), "rb").read() for f in files]
    for data in messages:
        if defects(data):
            errs.append("%s: a message with defects %s" % (name, defects(data)))
    return errs


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bin", required=True)
    a = ap.parse_args()
    variants = malformed.variants(malformed.base_sizes())
    failures = []
    with tempfile.TemporaryDirectory(prefix="pktsift-malformed-export-") as top:
        for name, text in variants.items():
            failures += run_variant(os.path.abspath(a.bin), name, text, top)
    for line in failures:
        print(line)
    print("malformed_export: %d variants, %d failures" % (len(variants), len(failures)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
