#!/usr/bin/env python3
"""The export into a Maildir and an mboxrd file, read back by the programs a
mail user reads with.

    mail_export.py --bin BUILD/pktsift [unittest options]

Python's mailbox and email (policy.default) parse every exported file with
no defects; mblaze threads replies across two areas and two packets as
their kludges and reply links say; notmuch indexes the Maildir and finds a
message by its Message-ID and by a word with an umlaut; a second run
writes nothing; the mbox is refused, appended to and left alone as the
options say; the archives are never changed. QWK packets (built with
tools/qwkbuild.py) go into the same Maildir and mbox, with the headers
their HEADERS.DAT, kludges and QWKE lines give.
"""

import email
import email.policy
import json
import mailbox
import os
import shutil
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(HERE)), "tools"))
import qwkbuild  # noqa: E402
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

# A QWK packet beside them: a reply to FIRST's first message by its @REPLY,
# a reply by the header's reference number, QWKE long fields, HEADERS.DAT
# with UTF-8, Message-ID, WhenWritten and In-Reply-To, a CHRS kludge.
QWK = r"""packet DEMO
qwke yes
control
  user JOHN DOE
conference 0
  name Main Board
conference 12
  name FidoNet Chat
msg 12
  number 101
  status -
  date 12-23-26
  from Tom Baker
  to "Peter M\x81ller"
  subject "Re: Gr\x81\xe1e aus K\x94ln"
  | @MSGID: 2:240/9 00000077
  | @REPLY: 2:240/1 abcdef01
  | @TZ: 1f4
  | Danke aus dem QWK-Land!
  |  * Origin: QWK Land (2:240/9)
msg 0
  number 5
  from Sue Ellen
  to All
  subject Chess tonight?
  | Anyone up for chess?
msg 0
  number 6
  refer 5
  killed yes
  from Tom Baker
  to Sue Ellen
  subject Re: Chess tonight?
  | Count me in.
msg 12
  number 102
  utf8 yes
  from Jean Dupont
  to All
  subject Noel
  hdr Message-ID <102.12@demo.bbs>
  hdr WhenWritten 20261224081500-0500 0ff0
  hdr X-FTN-PID Foo 1.0
  hdr Subject "No\xc3\xabl \xc3\xa0 tous"
  | @MSGID: 2:250/9 0000abcd
  | Joyeux No\xc3\xabl \xc3\xa0 tous.
msg 12
  number 103
  from A Very Long Sender Name Beyond Twenty-Five
  to Jean Dupont
  subject Re: Noel
  hdr In-Reply-To <102.12@demo.bbs>
  | @CHRS: LATIN-1 2
  | Merci, c'est tr\xe8s gentil!
"""

QWK_DIRS = (".FidoNet_Chat", ".Main_Board")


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


class QwkExport(Base):
    """QWK packets go into the same Maildir and mbox, beside Blue Wave ones."""

    def packets(self, name):
        r = self.run_in(name, FIRST)
        common.set_fixed_time(qwkbuild.build(QWK, r.dir))
        return r

    def maildir(self, r, *extra):
        return r(["--maildir=Mail", *extra, "FIDO.TU0", "DEMO.QWK"]), os.path.join(r.dir, "Mail")

    def messages(self, top, dirs):
        out = {}
        for folder in dirs:
            box = mailbox.Maildir(os.path.join(top, folder), create=False)
            for key in box.keys():
                msg, defects = parse(box.get_bytes(key))
                self.assertEqual(defects, [], (folder, key))
                out[str(msg["Message-ID"])] = (folder, msg, box.get_message(key).get_flags())
        return out

    def test_every_file_reads_with_the_headers_the_packet_gives(self):
        r = self.packets("qwk")
        before = read(os.path.join(r.dir, "DEMO.QWK"))
        p, top = self.maildir(r)
        self.assertEqual((p.returncode, p.stdout), (0, b""), p.stderr)
        self.assertEqual(p.stderr, b"pktsift: FIDO.TU0: 4 messages written to Mail, 0 already there\n"
                                   b"pktsift: DEMO.QWK: 5 messages written to Mail, 0 already there\n")
        msgs = self.messages(top, QWK_DIRS)
        self.assertEqual(len(msgs), 5)
        for folder in QWK_DIRS:
            self.assertEqual(read(os.path.join(top, folder, "maildirfolder")), b"")
        for folder, msg, _ in msgs.values():
            self.assertEqual(msg["X-QWK-Packet"], "DEMO.QWK")
            self.assertEqual(msg["X-Area"], {".FidoNet_Chat": "12 FidoNet Chat",
                                             ".Main_Board": "0 Main Board"}[folder])
            self.assertNotIn("@MSGID", msg.get_content())
            self.assertNotIn("localhost", str(msg["From"]) + str(msg["To"]))
        # The @ kludges by the gateway rule; the address from the MSGID.
        _, reply, flags = msgs["<MSGID_2=3A240=2F9_00000077@fidonet.org>"]
        self.assertEqual(reply["In-Reply-To"], "<MSGID_2=3A240=2F1_abcdef01@fidonet.org>")
        self.assertEqual(str(reply["To"]), "Peter Müller <unknown@fidonet-chat.invalid>")
        self.assertEqual(str(reply["Subject"]), "Re: Grüße aus Köln")
        self.assertEqual(reply["From"].addresses[0].addr_spec, "Tom.Baker@f9.n240.z2.fidonet.org")
        self.assertEqual(reply["Date"], "Wed, 23 Dec 2026 05:28:00 -0000")
        self.assertEqual(reply["X-FTN-Date"], "12-23-26 05:28")
        self.assertEqual((reply["X-FTN-MSGID"], reply["X-FTN-REPLY"], reply["X-FTN-Kludge"]),
                         ("2:240/9 00000077", "2:240/1 abcdef01", "TZ: 1f4"))
        self.assertEqual(reply.get_content(), "Danke aus dem QWK-Land!\n * Origin: QWK Land (2:240/9)\n")
        self.assertEqual(flags, "S")  # the status byte '-': read
        # HEADERS.DAT: its Message-ID before the @MSGID, UTF-8, its Subject,
        # WhenWritten with its zone, its X-FTN-* fields.
        _, noel, flags = msgs["<102.12@demo.bbs>"]
        self.assertEqual(str(noel["Subject"]), "Noël à tous")
        self.assertEqual(noel["Date"], "Thu, 24 Dec 2026 08:15:00 -0500")
        self.assertEqual(noel["X-FTN-PID"], "Foo 1.0")
        self.assertEqual(noel.get_content(), "Joyeux Noël à tous.\n")
        self.assertEqual(flags, "")
        # HEADERS.DAT's In-Reply-To; QWKE's long From; the CHRS kludge.
        merci = next(m for _, m, _ in msgs.values() if str(m["Subject"]) == "Re: Noel")
        self.assertEqual(merci["In-Reply-To"], "<102.12@demo.bbs>")
        self.assertEqual(merci["From"].addresses[0].display_name,
                         "A Very Long Sender Name Beyond Twenty-Five")
        self.assertEqual(merci.get_content(), "Merci, c'est très gentil!\n")
        # The header's reference number names a message of the packet; a
        # killed message is marked trashed.
        chess = {str(m["Subject"]): (m, f) for _, m, f in msgs.values() if "Chess" in str(m["Subject"])}
        self.assertEqual(chess["Re: Chess tonight?"][0]["In-Reply-To"],
                         chess["Chess tonight?"][0]["Message-ID"])
        self.assertEqual(chess["Re: Chess tonight?"][1], "T")
        self.assertEqual(read(os.path.join(r.dir, "DEMO.QWK")), before)
        self.assertEqual(os.listdir(r.tmp), [])

    def test_mblaze_threads_a_qwk_reply_under_its_blue_wave_parent(self):
        r = self.packets("qwk-threads")
        p, top = self.maildir(r)
        self.assertEqual(p.returncode, 0, p.stderr)
        listed = subprocess.run(["mlist"] + [os.path.join(top, d) for d in DIRS + QWK_DIRS],
                                capture_output=True, check=True).stdout
        lines = subprocess.run(["mthread"], input=listed, capture_output=True,
                               check=True).stdout.decode().splitlines()
        shape = []
        for line in lines:
            path = line.lstrip(" ")
            msg, _ = parse(read(path))
            shape.append((len(line) - len(path), str(msg["X-Area"]),
                          str(msg["From"].addresses[0].display_name)))
        # FIRST's reply and the QWK one both answer Peter's message.
        at = shape.index((0, "FIDO.GER", "Peter Müller"))
        self.assertEqual(sorted(shape[at + 1:at + 3]),
                         [(1, "12 FidoNet Chat", "Tom Baker"), (1, "FIDO.GER", "Tom Baker")])
        self.assertIn([(0, "12 FidoNet Chat", "Jean Dupont"),
                       (1, "12 FidoNet Chat", "A Very Long Sender Name Beyond Twenty-Five")],
                      [shape[i:i + 2] for i in range(len(shape))])
        self.assertIn([(0, "0 Main Board", "Sue Ellen"), (1, "0 Main Board", "Tom Baker")],
                      [shape[i:i + 2] for i in range(len(shape))])

    def test_notmuch_finds_a_qwk_message_by_its_message_id(self):
        r = self.packets("qwk-notmuch")
        p, top = self.maildir(r)
        self.assertEqual(p.returncode, 0, p.stderr)
        config = os.path.join(r.dir, "notmuch-config")
        with open(config, "w") as f:
            f.write("[database]\npath=%s\n[new]\ntags=new\n" % top)
        env = dict(os.environ, NOTMUCH_CONFIG=config, HOME=r.dir)
        subprocess.run(["notmuch", "new", "--quiet"], env=env, check=True, capture_output=True)
        out = subprocess.run(["notmuch", "search", "--output=files", "id:102.12@demo.bbs"],
                             env=env, check=True, capture_output=True).stdout.decode().splitlines()
        self.assertEqual(len(out), 1)
        self.assertIn("/.FidoNet_Chat/new/", out[0])

    def test_a_second_run_and_a_copy_of_the_packet_write_nothing(self):
        r = self.packets("qwk-again")
        p, top = self.maildir(r)
        self.assertEqual(p.returncode, 0, p.stderr)
        before = files_under(top)
        shutil.copy(os.path.join(r.dir, "DEMO.QWK"), os.path.join(r.dir, "DEMO.QW1"))
        p = r(["--maildir=Mail", "DEMO.QWK", "DEMO.QW1"])
        self.assertEqual((p.returncode, p.stdout), (0, b""))
        self.assertEqual(p.stderr, b"pktsift: DEMO.QWK: 0 messages written to Mail, 5 already there\n"
                                   b"pktsift: DEMO.QW1: 0 messages written to Mail, 5 already there\n")
        self.assertEqual(files_under(top), before)
        # The mbox the same way.
        p = r(["--mbox=all.mbox", "FIDO.TU0", "DEMO.QWK"])
        self.assertEqual(p.returncode, 0, p.stderr)
        first = read(os.path.join(r.dir, "all.mbox"))
        p = r(["--mbox=all.mbox", "--append", "DEMO.QW1"])
        self.assertEqual(p.stderr, b"pktsift: DEMO.QW1: 0 messages written to all.mbox, 5 already there\n")
        self.assertEqual(read(os.path.join(r.dir, "all.mbox")), first)
        box = mailbox.mbox(os.path.join(r.dir, "all.mbox"), create=False)
        msgs = [parse(box.get_bytes(k)) for k in box.keys()]
        box.close()
        self.assertEqual([d for _, d in msgs], [[]] * 9)
        self.assertEqual(sorted(str(m["Status"]) for m, _ in msgs if m["X-QWK-Packet"]),
                         ["None"] * 4 + ["RO"])
        self.assertEqual([str(m["X-Status"]) for m, _ in msgs if m["X-QWK-Packet"]].count("D"), 1)

    def test_a_block_count_past_the_end_is_exported_as_far_as_it_goes(self):
        r = self.run_in("qwk-cut", FIRST)
        qwkbuild.build(QWK.replace("  | Merci,", "  blocks 9\n  | Merci,"), r.dir)
        p = r(["--mbox=cut.mbox", "DEMO.QWK"])
        self.assertEqual(p.returncode, 3, p.stderr)
        self.assertIn(b"pktsift: message (position 4, area 12, number 103): the text runs past the end "
                      b"of MESSAGES.DAT; exported as far as it goes\n", p.stderr)
        box = mailbox.mbox(os.path.join(r.dir, "cut.mbox"), create=False)
        msgs = [parse(box.get_bytes(k)) for k in box.keys()]
        box.close()
        self.assertEqual([d for _, d in msgs], [[]] * 5)
        self.assertEqual(msgs[4][0].get_content(), "Merci, c'est très gentil!\n")

    def test_when_written_forms(self):
        r = self.run_in("qwk-when", FIRST)
        for n, (when, date) in enumerate((
                ("20261224081500-0500 0ff0", "Thu, 24 Dec 2026 08:15:00 -0500"),
                ("20261224081500+0930", "Thu, 24 Dec 2026 08:15:00 +0930"),
                ("20261224081500", "Thu, 24 Dec 2026 08:15:00 -0000"),
                ("24 Dec 2026", "Tue, 22 Dec 2026 05:28:00 -0000"),  # no such form: the header's
                ("", "Tue, 22 Dec 2026 05:28:00 -0000"))):
            with self.subTest(when):
                sub = os.path.join(r.dir, str(n))
                os.makedirs(sub)
                hdr = "  hdr WhenWritten %s\n" % when if when else ""
                qwkbuild.build("packet DEMO\nconference 0\n  name Main\nmsg 0\n  hdr Utf8 no\n"
                               + hdr + "  | Hello\n", sub)
                p = r(["--mbox=%d/out.mbox" % n, "%d/DEMO.QWK" % n])
                self.assertEqual(p.returncode, 0, p.stderr)
                msg, defects = parse(read(os.path.join(sub, "out.mbox")).split(b"\n", 1)[1])
                self.assertEqual((defects, msg["Date"]), ([], date))

    def test_many_qwk_messages_give_the_same_files_on_one_core(self):
        # Enough for every worker to read texts and HEADERS.DAT sections of
        # its own stretches.
        r = self.run_in("qwk-many", FIRST)
        qwkbuild.generate(os.path.join(r.dir, "MANY.QWK"), 1500, 5, 0.5, 10, 3)
        outs = []
        for threads in ("1", "8"):
            p = r(["--mbox=t%s.mbox" % threads, "MANY.QWK"], env={"PKTSIFT_THREADS": threads})
            self.assertEqual(p.returncode, 0, p.stderr)
            p2 = r(["--maildir=M%s" % threads, "MANY.QWK"], env={"PKTSIFT_THREADS": threads})
            self.assertEqual(p2.returncode, 0, p2.stderr)
            tree = {k: v[0] for k, v in files_under(os.path.join(r.dir, "M" + threads)).items()}
            outs.append((read(os.path.join(r.dir, "t%s.mbox" % threads)), tree))
        self.assertEqual(outs[0], outs[1])
        self.assertEqual(outs[0][0].count(b"\nX-QWK-Packet: MANY.QWK\n"), 1500)

    def test_dry_run_and_json(self):
        r = self.packets("qwk-dry")
        p, top = self.maildir(r, "--dry-run")
        self.assertEqual(p.returncode, 0, p.stderr)
        self.assertFalse(os.path.exists(top))
        self.assertEqual(p.stdout.decode(),
                         "FIDO.TU0: Mail/.FIDO.GER: 2 messages would be written, 0 already there\n"
                         "FIDO.TU0: Mail/.LOCAL: 2 messages would be written, 0 already there\n"
                         "DEMO.QWK: Mail/.FidoNet_Chat: 3 messages would be written, 0 already there\n"
                         "DEMO.QWK: Mail/.Main_Board: 2 messages would be written, 0 already there\n")
        p, _ = self.maildir(r, "--json")
        objs = [json.loads(line) for line in p.stdout.decode().splitlines()]
        self.assertEqual([list(o)[:2] for o in objs], [["type", "archive"]] * len(objs))
        exported = [o for o in objs if o["type"] == "exported" and o["archive"] == "DEMO.QWK"]
        self.assertEqual([(o["area"], o["status"]) for o in exported],
                         [("12", "written"), ("0", "written"), ("0", "written"),
                          ("12", "written"), ("12", "written")])
        self.assertEqual(exported[3]["message_id"], "<102.12@demo.bbs>")
        for o in exported:
            self.assertTrue(os.path.isfile(os.path.join(r.dir, o["folder"], o["file"])), o)
        self.assertEqual([(o["archive"], o["exported"]) for o in objs if o["type"] == "summary"],
                         [("FIDO.TU0", 4), ("DEMO.QWK", 5)])


def main():
    common.unittest_main(unix_face._set_bin)


if __name__ == "__main__":
    main()
