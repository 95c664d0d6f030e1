#!/usr/bin/env python3
"""Broken packets through every job.

    malformed.py --bin BUILD/pktsift [--job NAME ...] [--list] [-j N]

Each variant of a small sound packet is broken in one way (a file empty,
cut at every record boundary and inside a record, counts and pointers past
the files, negative lengths, header lengths of 65535, odd area numbers, 300
areas, names without NUL) and run through each job. After every run:
the exit status is a documented one, there is no sanitizer report, the run
folder holds nothing unexpected, TMPDIR is empty, and the archive is either
left byte for byte as it was (always after status 3) or is a sound zip whose
members are consistent with the job: .MIX and .DAT unchanged, .INF unchanged
except by /M, .FTI the same size, .XTI at least one record per message.
"""

import argparse
import concurrent.futures
import os
import shutil
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import common  # noqa: E402

BASE_HEAD = """packet PKT
archive PKT.ZIP
header
  loginname JOHN DOE
  readerfiles 0 BULLETIN.TXT
{header}
"""

BASE_AREAS = """area 1
  echotag NETMAIL
  title Netmail
area 2
  echotag LOCAL
  title Local chat
"""

BASE_MSGS = """msg 1
  from MARY SMITH
  to JOHN DOE
  subject Hello
  | Hi John, hello there.
  |
  | ... Tag from Mary
{msg1}
msg 2
  from JOHN DOE
  to ALL
  subject Hello
  xti-flags 0
  | Same text
msg 2
  from TOM
  to ALL
  subject Re: Hello
  | Same text
member BULLETIN.TXT
  | Welcome.
"""

JOBS = {
    "default": [],
    "find": ["/FHELLO"],
    "list": ["/LIST"],
    "list_find": ["/LIST", "/FHELLO"],
    # Into a file of its own, the listing is written on threads of its own.
    "list_file": ["/LIST", "list.txt"],
    "list_find_file": ["/LIST", "/FHELLO", "list.txt"],
    "gamebase": ["/GAMEBASE"],
    "num": ["/NUM"],
    "x": ["/X"],
    "same": ["/SAME"],
    "copy": ["/A1=T"],
    "move": ["/A1-T"],
    "bulletins": ["/M"],
    "tagline": ["/T"],
}

# Record sizes, for the cuts at and inside record boundaries.
INF_HEADER, INF_AREA, MIX, FTI, XTI = 1230, 80, 14, 186, 2


def desc(header="", areas=BASE_AREAS, msg1="", tail=""):
    return BASE_HEAD.format(header=header) + areas + BASE_MSGS.format(msg1=msg1) + tail


def cuts(size, first, rec):
    """Every record boundary up to `size`, and a point inside each record."""
    points = set([0, 1, size - 1])
    b = first
    points.update([first // 2, first])
    while b < size:
        points.update([b, b + rec // 2, b + rec - 1])
        b += rec
    return sorted(p for p in points if 0 <= p < size)


def variants(sizes):
    v = {"sound": desc()}
    for ext in ("INF", "MIX", "FTI", "DAT", "XTI"):
        v["empty_" + ext] = desc(tail=f"truncate {ext} 0\n")
        v["omit_" + ext] = desc(tail=f"omit {ext}\n")
    for ext, first, rec in (("INF", INF_HEADER, INF_AREA), ("MIX", 0, MIX),
                            ("FTI", 0, FTI), ("XTI", 0, XTI), ("DAT", 0, 12)):
        for p in cuts(sizes[ext], first, rec):
            v[f"cut_{ext}_{p}"] = desc(tail=f"truncate {ext} {p}\n")
    # .MIX counts and pointers: totmsgs at 6, numpers at 8, msghptr at 10.
    for name, off, data in (("totmsgs_32767", 6, "ff 7f"), ("totmsgs_65535", 6, "ff ff"),
                            ("numpers_over_total", 8, "ff 00"), ("msghptr_past_end", 10, "ff ff ff 7f"),
                            ("msghptr_negative", 10, "ff ff ff ff"), ("msghptr_inside_record", 10, "05 00 00 00"),
                            ("second_totmsgs_65535", 14 + 6, "ff ff")):
        v["mix_" + name] = desc(tail=f"poke MIX {off} {data}\n")
    v["mix_extra_partial"] = desc(tail="append MIX 31 00 00\n")
    v["mix_unknown_area"] = desc(tail='poke MIX 0 "77\\0"\n')
    for name, fields in (("msgptr_past_end", "msgptr 999999"), ("msglength_past_end", "msglength 999999"),
                         ("msglength_negative", "msglength -1"), ("msgptr_negative", "msgptr -5"),
                         ("both_max", "msgptr 2147483647\n  msglength 2147483647"),
                         ("msglength_zero", "msglength 0"), ("length_min", "msglength -2147483648")):
        v["fti_" + name] = desc(msg1="  " + fields)
    for name, fields in (("header_len_65535", "inf_header_len 65535"),
                         ("areainfo_len_65535", "inf_areainfo_len 65535"),
                         ("both_65535", "inf_header_len 65535\n  inf_areainfo_len 65535"),
                         ("header_len_0", "inf_header_len 0"), ("areainfo_len_1", "inf_areainfo_len 1"),
                         ("header_len_1231", "inf_header_len 1231"),
                         ("areainfo_len_81", "inf_areainfo_len 81")):
        v["inf_" + name] = desc(header="  " + fields)
    for num in ("-1", "255", "256", "99999", "0", '" 1"', '"1x"'):
        areas = f"area {num}\n  title Odd\narea 2\n  title Local chat\n"
        tag = num.strip('"').replace(" ", "_")
        v["area_" + tag] = (BASE_HEAD.format(header="") + areas +
                            f"msg {num}\n  to JOHN DOE\n  | odd\nmsg 2\n  | plain\n")
    many = "".join(f"area {i}\n  title Area {i}\n" for i in range(1, 301))
    many += "".join(f"msg {i}\n  to JOHN DOE\n  subject S{i}\n  | text {i % 7}\n" for i in range(1, 301))
    v["areas_300"] = BASE_HEAD.format(header="") + many
    full = "X" * 35
    v["names_without_nul"] = (BASE_HEAD.format(header="  loginname " + "L" * 43 + "\n  aliasname " + "A" * 43) +
                              "area 1\n  echotag " + "E" * 21 + "\n  title " + "T" * 50 + "\n" +
                              f"msg 1\n  from {full}X\n  to {full}X\n  subject " + "S" * 72 +
                              "\n  date " + "D" * 20 + "\n  | text\n")
    v["readerfiles_without_nul"] = desc(header="  readerfiles 1 " + "R" * 13)
    v["xti_longer_than_fti"] = desc(tail="append XTI 08 08 08 08 08 08\n")
    v["dat_garbage_tail"] = desc(tail="append DAT ff ff ff 00 0d 0d\n")
    return v


def check(job, args, name, data, archive_before, members_before, run_dir, tmp_dir, r):
    errs = []
    if common.sanitizer_report(r.stderr):
        errs.append("sanitizer report:\n" + r.stderr.decode("latin-1")[-3000:])
    allowed = {0, 3, 5, 6} if job == "tagline" else {0, 3, 5} if job in ("copy", "move") else {0, 3}
    if r.returncode not in allowed:
        errs.append(f"exit status {r.returncode}, allowed {sorted(allowed)}")
    archive = os.path.join(run_dir, "PKT.ZIP")
    st = os.stat(archive) if os.path.exists(archive) else None
    after = open(archive, "rb").read() if st else None
    if r.returncode in (2, 3):
        if after != archive_before or st.st_mtime_ns != common.FIXED_NS:
            errs.append("archive changed after status %d" % r.returncode)
    elif after != archive_before:
        try:
            got = common.zip_members(archive)
        except Exception as e:  # noqa: BLE001 - any failure to read is the finding
            errs.append(f"archive does not open: {e}")
            got = None
        if got is not None:
            errs += consistent(job, members_before, got)
    # What the run may leave: the archive, its emptied work folders, the
    # merge target, the tag-line file, the listing file.
    allowed_files = {"PKT.ZIP", "swork", "mwork", "T.000", "TAGLINE", "list.txt"}
    for entry in os.listdir(run_dir):
        if entry not in allowed_files:
            errs.append(f"unexpected file left: {entry}")
    for d in ("swork", "mwork"):
        p = os.path.join(run_dir, d)
        # The dot-file that marks the directory as pktsift's own stays.
        left = sorted(set(os.listdir(p)) - {".pktsift-work"}) if os.path.isdir(p) else []
        if left:
            errs.append(f"{d} not emptied: {left}")
    if os.path.exists(os.path.join(run_dir, "T.000")):
        try:
            common.zip_members(os.path.join(run_dir, "T.000"))
        except Exception as e:  # noqa: BLE001
            errs.append(f"merge target does not open: {e}")
    if os.listdir(tmp_dir):
        errs.append(f"TMPDIR holds {os.listdir(tmp_dir)}")
    return errs


def consistent(job, before, after):
    errs = []
    b, a = common.by_ext(before), common.by_ext(after)
    for ext in (".MIX", ".DAT"):
        if ext in b and a.get(ext) != b[ext]:
            errs.append(f"{ext} changed")
    if ".INF" in b and job != "bulletins" and a.get(".INF") != b[".INF"]:
        errs.append(".INF changed")
    if ".FTI" in b and len(a.get(".FTI", b"")) != len(b[".FTI"]):
        errs.append(".FTI changed its size")
    want = len(b.get(".FTI", b"")) // 186 * 2
    have = len(a.get(".XTI", b""))
    if have < max(want, len(b.get(".XTI", b""))):
        errs.append(f".XTI holds {have} bytes, fewer than {want}")
    for name in before:
        if os.path.splitext(name)[1].upper() in common.PACKET_EXTS:
            continue
        if name not in after and job != "bulletins":
            errs.append(f"member {name} lost")
        elif name in after and after[name] != before[name]:
            errs.append(f"member {name} changed")
    return errs


def run_one(binary, job, name, text, archive):
    with tempfile.TemporaryDirectory(prefix="pktsift-malformed-") as top:
        run_dir = os.path.join(top, "run")
        tmp_dir = os.path.join(top, "tmp")
        os.makedirs(tmp_dir)
        os.makedirs(run_dir)
        shutil.copy(archive, os.path.join(run_dir, "PKT.ZIP"))
        common.set_fixed_time(os.path.join(run_dir, "PKT.ZIP"))
        before = open(os.path.join(run_dir, "PKT.ZIP"), "rb").read()
        members = common.zip_members(os.path.join(run_dir, "PKT.ZIP"))
        args = ["PKT.ZIP"] + JOBS[job]
        try:
            r = common.run(binary, args, run_dir, tmp_dir, timeout=60)
        except Exception as e:  # noqa: BLE001 - a hang is a finding
            return [f"{job}/{name}: {e}"]
        errs = check(job, args, name, text, before, members, run_dir, tmp_dir, r)
        return [f"{job}/{name}: {e}" for e in errs]


def base_sizes():
    with tempfile.TemporaryDirectory() as top:
        path = common.build(desc(tail="kind none\narchive out\n"), top)
        sizes = {}
        for f in os.listdir(path):
            ext = os.path.splitext(f)[1].upper().lstrip(".")
            sizes[ext] = os.path.getsize(os.path.join(path, f))
        return sizes


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bin", required=True)
    ap.add_argument("--job", action="append", choices=sorted(JOBS))
    ap.add_argument("--only", help="run the variants whose name contains this")
    ap.add_argument("--list", action="store_true")
    ap.add_argument("-j", type=int, default=2)
    a = ap.parse_args()
    vs = variants(base_sizes())
    if a.only:
        vs = {k: t for k, t in vs.items() if a.only in k}
    if a.list:
        print("\n".join(vs))
        return 0
    jobs = a.job or sorted(JOBS)
    failures = []
    with tempfile.TemporaryDirectory(prefix="pktsift-malformed-built-") as built, \
            concurrent.futures.ThreadPoolExecutor(a.j) as pool:
        archives = dict(zip(vs, pool.map(
            lambda item: common.build(item[1], os.path.join(built, item[0])), vs.items())))
        futs = [pool.submit(run_one, common.dos_name(os.path.abspath(a.bin)), job, name, text, archives[name])
                for job in jobs for name, text in vs.items()]
        for f in futs:
            failures += f.result()
    for line in failures:
        print(line)
    print(f"malformed: {len(vs)} variants x {len(jobs)} jobs, {len(failures)} failures")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
