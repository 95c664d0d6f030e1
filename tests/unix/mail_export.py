#!/usr/bin/env python3
"""The export into a Maildir and an mboxrd file, read back by the programs a
mail user reads with.

    mail_export.py --bin BUILD/pktsift [unittest options]

Python's mailbox and email (policy.default) parse every exported file with
no defects; mblaze threads replies across two areas and two packets as
their kludges and reply links say; notmuch indexes the Maildir and finds a
message by its Message-ID and by a word with an umlaut; a second run
writes nothing; the mbox is refused, appended to and left alone as the
options say; the archives are never changed.
"""

import email
import email.policy
import json
import mailbox
import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import unix_face  # noqa: E402
from unix_face import Base, read  # noqa: E402
import common  # noqa: E402

# Two areas; a thread in each that the second packet goes on with.
FIRST = r"""packet FIDO
archive FIDO.TU0
header
  loginname JOHN DOE
area 1
  echotag FIDO.GER
  title German chat
  area_flags 0x0009
area 2
  echotag LOCAL
  title Local chat
msg 1
  from "Peter M\x81ller"
  to All
  subject "Gr\x81\xe1e aus K\x94ln"
  date 22 Dec 126  05:28
  | \x01MSGID: 2:240/1 abcdef01
  | \x01TZUTC: 0100
  | \x01CHRS: CP437 2
  | Sch\x94ne Gr\x81\xe1e und frischer K\x84sekuchen!
  | From the desk of Peter
  | >From a quote
  | SEEN-BY: 240/1 5020/1042
  | \x01PATH: 240/1
msg 1
  from Tom Baker
  to "Peter M\x81ller"
  subject "Re: Gr\x81\xe1e aus K\x94ln"
  date Wed 23 Dec 26 10:00
  | \x01REPLY: 2:240/1 abcdef01
  | \x01MSGID: 2:240/2 00000002
  | Danke!
  |  * Origin: Harbour Light (2:240/2)
  xti-flags 0x03
msg 2
  from Sue Ellen
  to All
  subject Chess tonight?
  | Anyone up for chess?
msg 2
  from Tom Baker
  to Sue Ellen
  subject Re: Chess tonight?
  date 12-23-26 18:30
  replyto 1
  | \x01MSGID: 2:240/2 00000004
  | Count me in.
  xti-flags 0x08
"""

SECOND = r"""packet FIDO
archive FIDO.WE1
header
  loginname JOHN DOE
area 1
  echotag FIDO.GER
  title German chat
  area_flags 0x0009
area 2
  echotag LOCAL
  title Local chat
msg 1
  from "Peter M\x81ller"
  to All
  subject "Gr\x81\xe1e aus K\x94ln"
  date 22 Dec 126  05:28
  | \x01MSGID: 2:240/1 abcdef01
  | \x01TZUTC: 0100
  | \x01CHRS: CP437 2
  | Sch\x94ne Gr\x81\xe1e und frischer K\x84sekuchen!
  | From the desk of Peter
  | >From a quote
  | SEEN-BY: 240/1 5020/1042
  | \x01PATH: 240/1
msg 1
  from Jean Dupont
  to Tom Baker
  subject "Re: Gr\x81\xe1e aus K\x94ln"
  date 24 Dec 2026 08:15:00
  | \x01MSGID: 2:250/9 0000abcd
  | \x01REPLY: 2:240/2 00000002
  | \x01CHRS: LATIN-1 2
  | Joyeux No\xebl \xe0 tous.
msg 2
  from Sue Ellen
  to Tom Baker
  subject Re: Re: Chess tonight?
  | \x01MSGID: 2:240/3 00000033
  | \x01REPLY: 2:240/2 00000004
  | Eight o'clock then.
  |  * Origin: The Club (2:240/3)
"""

DIRS = (".FIDO.GER", ".LOCAL")


def files_under(top):
    out = {}
    for dirpath, _, names in os.walk(top):
        for n in names:
            p = os.path.join(dirpath, n)
            out[os.path.relpath(p, top)] = (read(p), os.stat(p).st_mtime_ns)
    return out


def parse(data):
    msg = email.message_from_bytes(data, policy=email.policy.default)
    defects = list(msg.defects)
    for name in msg.keys():
        for value in msg.get_all(name):
            defects += getattr(value, "defects", [])
    return msg, defects


class Export(Base):
    def packets(self, name):
        r = self.run_in(name, FIRST)
        common.set_fixed_time(common.build(SECOND, r.dir))
        return r

    def maildir(self, r, *extra):
        p = r(["--maildir=Mail", *extra, "FIDO.TU0", "FIDO.WE1"])
        return p, os.path.join(r.dir, "Mail")

    def test_every_file_reads_without_defects(self):
        r = self.packets("defects")
        before = {a: (read(os.path.join(r.dir, a)), os.stat(os.path.join(r.dir, a)).st_mtime_ns)
                  for a in ("FIDO.TU0", "FIDO.WE1")}
        p, top = self.maildir(r)
        self.assertEqual(p.returncode, 0, p.stderr)
        self.assertEqual(p.stdout, b"")
        self.assertEqual(p.stderr, b"pktsift: FIDO.TU0: 4 messages written to Mail, 0 already there\n"
                                   b"pktsift: FIDO.WE1: 2 messages written to Mail, 1 already there\n")
        for sub in ("tmp", "new", "cur"):
            self.assertTrue(os.path.isdir(os.path.join(top, sub)))
        for folder in DIRS:
            self.assertEqual(read(os.path.join(top, folder, "maildirfolder")), b"")
        seen = 0
        for folder in DIRS:
            box = mailbox.Maildir(os.path.join(top, folder), create=False)
            for key in box.keys():
                msg, defects = parse(box.get_bytes(key))
                self.assertEqual(defects, [], (folder, key))
                self.assertEqual(msg.get_content_type(), "text/plain")
                self.assertEqual(msg["X-Area"], folder[1:])
                self.assertNotIn("\x01", msg.get_content())
                self.assertNotIn("SEEN-BY", msg.get_content())
                self.assertNotIn("localhost", str(msg["From"]) + str(msg["To"]))
                seen += 1
            self.assertEqual(os.listdir(os.path.join(top, folder, "tmp")), [])
        self.assertEqual(seen, 6)
        first = [mailbox.Maildir(os.path.join(top, ".FIDO.GER")).get_bytes(k)
                 for k in mailbox.Maildir(os.path.join(top, ".FIDO.GER")).keys()]
        msg = next(parse(b)[0] for b in first if b"abcdef01" in b.split(b"\n\n")[0]
                   and b"In-Reply-To" not in b)
        self.assertEqual(str(msg["Subject"]), "Grüße aus Köln")
        self.assertEqual(msg["From"].addresses[0].display_name, "Peter Müller")
        self.assertEqual(msg["From"].addresses[0].addr_spec, "Peter.M_ller@f1.n240.z2.fidonet.org")
        self.assertEqual(msg["Date"], "Tue, 22 Dec 2026 05:28:00 +0100")
        self.assertEqual(msg["X-FTN-Date"], "22 Dec 126  05:28")
        self.assertEqual(msg["X-FTN-SEEN-BY"], "240/1 5020/1042")
        self.assertEqual(msg["X-FTN-PATH"], "240/1")
        self.assertEqual(msg["X-BW-Packet"], "FIDO.TU0")
        self.assertIn("Schöne Grüße und frischer Käsekuchen!\nFrom the desk of Peter\n>From a quote\n",
                      msg.get_content())
        # The flags of the .XTI: read and replied in cur/, tagged as F.
        names = sorted(n for f in DIRS for s in ("new", "cur")
                       for n in os.listdir(os.path.join(top, f, s)))
        self.assertEqual(sorted(n.split(":")[1] for n in names if ":" in n), ["2,F", "2,RS"])
        self.assertEqual({a: (read(os.path.join(r.dir, a)), os.stat(os.path.join(r.dir, a)).st_mtime_ns)
                          for a in ("FIDO.TU0", "FIDO.WE1")}, before)
        self.assertEqual(os.listdir(r.tmp), [])

    def test_mblaze_threads_across_areas_and_packets(self):
        r = self.packets("threads")
        p, top = self.maildir(r)
        self.assertEqual(p.returncode, 0, p.stderr)
        listed = subprocess.run(["mlist"] + [os.path.join(top, d) for d in DIRS],
                                capture_output=True, check=True).stdout
        lines = subprocess.run(["mthread"], input=listed, capture_output=True,
                               check=True).stdout.decode().splitlines()
        shape = []
        for line in lines:
            path = line.lstrip(" ")
            msg, _ = parse(read(path))
            shape.append((len(line) - len(path), str(msg["From"].addresses[0].display_name)))
        self.assertEqual(sorted(shape), sorted([
            (0, "Peter Müller"), (1, "Tom Baker"), (2, "Jean Dupont"),
            (0, "Sue Ellen"), (1, "Tom Baker"), (2, "Sue Ellen")]))
        # Each reply comes right under the message it answers.
        self.assertIn([(0, "Peter Müller"), (1, "Tom Baker"), (2, "Jean Dupont")],
                      [shape[i:i + 3] for i in range(len(shape))])
        self.assertIn([(0, "Sue Ellen"), (1, "Tom Baker"), (2, "Sue Ellen")],
                      [shape[i:i + 3] for i in range(len(shape))])

    def test_notmuch_finds_by_message_id_and_umlaut(self):
        r = self.packets("notmuch")
        p, top = self.maildir(r)
        self.assertEqual(p.returncode, 0, p.stderr)
        config = os.path.join(r.dir, "notmuch-config")
        with open(config, "w") as f:
            f.write("[database]\npath=%s\n[new]\ntags=new\n" % top)
        env = dict(os.environ, NOTMUCH_CONFIG=config, HOME=r.dir)
        subprocess.run(["notmuch", "new", "--quiet"], env=env, check=True, capture_output=True)

        def search(term):
            out = subprocess.run(["notmuch", "search", "--output=files", term], env=env,
                                 check=True, capture_output=True).stdout
            return out.decode().splitlines()

        hits = search("id:MSGID_2=3A240=2F1_abcdef01@fidonet.org")
        self.assertEqual(len(hits), 1)
        self.assertIn("/.FIDO.GER/new/", hits[0])
        self.assertEqual(search("Käsekuchen"), hits)
        self.assertEqual(len(search("Noël")), 1)

    def test_a_second_run_writes_nothing(self):
        r = self.packets("again")
        p, top = self.maildir(r)
        self.assertEqual(p.returncode, 0, p.stderr)
        before = files_under(top)
        p, _ = self.maildir(r)
        self.assertEqual((p.returncode, p.stdout), (0, b""))
        self.assertEqual(p.stderr, b"pktsift: FIDO.TU0: 0 messages written to Mail, 4 already there\n"
                                   b"pktsift: FIDO.WE1: 0 messages written to Mail, 3 already there\n")
        self.assertEqual(files_under(top), before)
        # A mail client that read a message moves it to cur/ with its flags:
        # it is still there.
        new = os.path.join(top, ".LOCAL", "new")
        name = sorted(os.listdir(new))[0]
        os.rename(os.path.join(new, name), os.path.join(top, ".LOCAL", "cur", name + ":2,S"))
        p, _ = self.maildir(r)
        self.assertIn(b"0 messages written to Mail, 4 already there", p.stderr)

    def test_dry_run_and_json(self):
        r = self.packets("dry")
        p, top = self.maildir(r, "--dry-run")
        self.assertEqual(p.returncode, 0, p.stderr)
        self.assertFalse(os.path.exists(top))
        self.assertEqual(p.stdout.decode(),
                         "FIDO.TU0: Mail/.FIDO.GER: 2 messages would be written, 0 already there\n"
                         "FIDO.TU0: Mail/.LOCAL: 2 messages would be written, 0 already there\n"
                         "FIDO.WE1: Mail/.FIDO.GER: 1 message would be written, 1 already there\n"
                         "FIDO.WE1: Mail/.LOCAL: 1 message would be written, 0 already there\n")
        p, _ = self.maildir(r, "--json")
        objs = [json.loads(line) for line in p.stdout.decode().splitlines()]
        exported = [o for o in objs if o["type"] == "exported"]
        self.assertEqual([list(o)[:2] for o in objs], [["type", "archive"]] * len(objs))
        self.assertEqual([(o["archive"], o["status"]) for o in exported],
                         [("FIDO.TU0", "written")] * 4 + [("FIDO.WE1", "already there")] +
                         [("FIDO.WE1", "written")] * 2)
        self.assertEqual(exported[0]["message_id"], "<MSGID_2=3A240=2F1_abcdef01@fidonet.org>")
        for o in exported:
            self.assertTrue(os.path.isfile(os.path.join(r.dir, o["folder"], o["file"])), o)
        sums = [o for o in objs if o["type"] == "summary"]
        self.assertEqual([(o["exported"], o["already_there"], o["status"]) for o in sums],
                         [(4, 0, 0), (2, 1, 0)])

    def test_mbox_refused_appended_and_left_alone(self):
        r = self.packets("mbox")
        p = r(["--mbox=all.mbox", "FIDO.TU0"])
        self.assertEqual(p.returncode, 0, p.stderr)
        first = read(os.path.join(r.dir, "all.mbox"))
        p = r(["--mbox=all.mbox", "FIDO.WE1"])
        self.assertEqual(p.returncode, 2)
        self.assertEqual(p.stderr, b"pktsift: --mbox all.mbox exists; --append adds the messages it "
                                   b"does not hold\nTry 'pktsift --help' for more information.\n")
        self.assertEqual(read(os.path.join(r.dir, "all.mbox")), first)
        p = r(["--mbox=all.mbox", "--append", "FIDO.TU0", "FIDO.WE1"])
        self.assertEqual(p.returncode, 0, p.stderr)
        self.assertEqual(p.stderr, b"pktsift: FIDO.TU0: 0 messages written to all.mbox, 4 already there\n"
                                   b"pktsift: FIDO.WE1: 2 messages written to all.mbox, 1 already there\n")
        both = read(os.path.join(r.dir, "all.mbox"))
        self.assertTrue(both.startswith(first))
        box = mailbox.mbox(os.path.join(r.dir, "all.mbox"), create=False)
        msgs = [parse(box.get_bytes(k)) for k in box.keys()]
        box.close()
        self.assertEqual(len(msgs), 6)
        for msg, defects in msgs:
            self.assertEqual(defects, [])
        # mboxrd: every From line of a body gets one more '>'.
        self.assertIn(b"\n>From the desk of Peter\n>>From a quote\n", both)
        self.assertEqual(sorted(str(m["X-Area"]) for m, _ in msgs), ["FIDO.GER"] * 3 + ["LOCAL"] * 3)
        self.assertEqual(sum(1 for m, _ in msgs if m["Status"] == "RO"), 1)
        p = r(["--mbox=all.mbox", "--append", "FIDO.TU0", "FIDO.WE1"])
        self.assertEqual(p.returncode, 0, p.stderr)
        self.assertEqual(read(os.path.join(r.dir, "all.mbox")), both)
        self.assertEqual(sorted(os.listdir(r.dir)), ["FIDO.TU0", "FIDO.WE1", "all.mbox"])

    def test_refusals(self):
        r = self.packets("refused")
        for args, status, err in (
                (["--mbox=FIDO.WE1", "--append"], 2,
                 b"pktsift: --mbox FIDO.WE1 is an archive; it is not written\n"),
                (["--maildir=M", "--mbox=x"], 2, b"pktsift: --maildir cannot be used with --mbox\n"),
                (["--maildir=M", "--append"], 2, b"pktsift: --maildir cannot be used with --append\n"),
                (["--append"], 2, b"pktsift: --append needs --mbox\n"),
                (["--maildir=M", "--list"], 2, b"pktsift: --list cannot be used with --maildir\n"),
                (["--maildir=M", "--charset=utf-8"], 2,
                 b"pktsift: --maildir cannot be used with --charset\n"),
                (["--maildir=FIDO.TU0"], 6, b"pktsift: --maildir FIDO.TU0: is not a folder; nothing written\n")):
            with self.subTest(args):
                p = r(args + ["FIDO.TU0"])
                self.assertEqual(p.returncode, status)
                self.assertTrue(p.stderr.startswith(err), p.stderr)
                self.assertEqual(sorted(os.listdir(r.dir)), ["FIDO.TU0", "FIDO.WE1"])

    def test_a_link_inside_the_maildir_is_not_followed(self):
        r = self.packets("link")
        top = os.path.join(r.dir, "Mail")
        os.makedirs(os.path.join(r.dir, "elsewhere"))
        os.makedirs(top)
        os.symlink(os.path.join(r.dir, "elsewhere"), os.path.join(top, ".LOCAL"))
        p = r(["--maildir=Mail", "FIDO.TU0"])
        self.assertEqual(p.returncode, 6)
        self.assertIn(b"pktsift: --maildir Mail: .LOCAL is a symbolic link\n", p.stderr)
        self.assertEqual(os.listdir(os.path.join(r.dir, "elsewhere")), [])

    def test_many_messages_give_the_same_files_on_one_core(self):
        # Enough messages for every worker to take stretches of them, with
        # replies by kludge and by link across the stretches.
        desc = ["packet MANY", "archive MANY.TU0", "area 1", "  echotag ONE", "area 2",
                "  echotag TWO"]
        for i in range(1500):
            desc += ["msg %d" % (1 + i % 2), "  from Writer %d" % (i % 7),
                     "  subject Thread %d" % (i % 50), "  | \\x01MSGID: 2:240/%d %08x" % (i % 9, i)]
            if i >= 2:
                desc += ["  | \\x01REPLY: 2:240/%d %08x" % ((i - 2) % 9, i - 2)] if i % 3 else \
                        ["  replyto %d" % (i // 2)]
            desc += ["  | From line %d" % i, "  text-size %d" % (200 + (i * 37) % 3000)] if i % 5 == 0 else \
                    ["  | Text %d" % i]
        r = self.run_in("many", "\n".join(desc) + "\n")
        outs = []
        for threads in ("1", "8"):
            p = r(["--mbox=t%s.mbox" % threads, "MANY.TU0"], env={"PKTSIFT_THREADS": threads})
            self.assertEqual(p.returncode, 0, p.stderr)
            p2 = r(["--maildir=M%s" % threads, "MANY.TU0"], env={"PKTSIFT_THREADS": threads})
            self.assertEqual(p2.returncode, 0, p2.stderr)
            tree = {k: v[0] for k, v in files_under(os.path.join(r.dir, "M" + threads)).items()}
            outs.append((read(os.path.join(r.dir, "t%s.mbox" % threads)), tree, p.stderr,
                         p2.stderr.replace(b"M" + threads.encode(), b"M")))
        self.assertEqual(outs[0][0], outs[1][0])
        self.assertEqual(outs[0][1], outs[1][1])
        self.assertEqual(outs[0][3], outs[1][3])
        self.assertEqual(len([k for k in outs[0][1] if os.path.basename(os.path.dirname(k))
                              in ("new", "cur")]), 1500)

    def test_a_text_past_the_end_is_exported_as_far_as_it_goes(self):
        r = self.run_in("cut", FIRST + "truncate DAT 250\n")
        p = r(["--mbox=cut.mbox", "FIDO.TU0"])
        self.assertEqual(p.returncode, 3, p.stderr)
        self.assertIn(b"the text runs past the end of FIDO.DAT; exported as far as it goes\n", p.stderr)
        box = mailbox.mbox(os.path.join(r.dir, "cut.mbox"), create=False)
        self.assertEqual(len(box), 4)
        for k in box.keys():
            self.assertEqual(parse(box.get_bytes(k))[1], [])
        box.close()


def main():
    common.unittest_main(unix_face._set_bin)


if __name__ == "__main__":
    main()
