#!/usr/bin/env python3
"""Opens the packets that pktsift writes in a real offline reader.

MultiMail (`mm`, Debian package multimail) runs under tmux on a packet that
the real pktsift and its companions wrote from tests/reader/mail.pkt. For each
packet the case checks that the reader opens it, that its area list shows the
areas and message counts the packet holds, that an area's letter list shows
the messages (with the reader's mark where pktsift set the delete mark, and
without one where it did not), and that a message's text opens.

mm is an 8-bit curses program: it writes its console character set (Latin-1
by default on Unix, CP437 text converted to it) and knows nothing of UTF-8.
It runs behind luit, which turns that Latin-1 into UTF-8 for tmux, so that
CP437 names and texts of the packet can be compared as the characters they
stand for. Every wait polls the screen until the text is there, with a
deadline; nothing sleeps blindly.

    mm_reader.py --bin build/pktsift --case default     # exit 77: cannot run here
    mm_reader.py --list                                 # the cases
"""

import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
BUILDER = os.path.join(ROOT, "tools", "pktbuild.py")
QWK_BUILDER = os.path.join(ROOT, "tools", "qwkbuild.py")
SKIP = 77

WIDTH, HEIGHT = 100, 40
WAIT = 15.0  # seconds for one screen to appear; a run takes a few seconds in all

# mm shows the areas of mail.pkt like this, untouched by every job: number,
# title (CP437 0x81 is u-umlaut), total (. for none).
SOURCE_AREAS = [("1", "Netmail", "2"), ("2", "Local chat", "4"),
                ("7", "Müllers Ecke", "2"), ("9", "Nothing here", ".")]

# The configuration of a reader that nobody set up: no colours (the screen is
# read as text), every area and every letter listed, letters by number, no
# clock that changes the screen, no mouse, no prompts that a key must answer.
MMAILRC = """\
Version: 0.52
mmHomeDir: {home}/mmail
TempDir: {home}/mmail
PacketDir: {packets}
ReplyDir: {home}/mmail/up
SaveDir: {home}/mmail/save
AddressBook: {home}/mmail/addressbook
TaglineFile: {home}/mmail/taglines
ColorFile: {home}/mmail/colors
UseColors: No
BackFill: No
AreaMode: All
LetterSort: Number
LetterMode: All
ClockMode: Off
Charset: Latin-1
Mouse: No
ExpertMode: Yes
UseLynxNav: No
AutoSaveReplies: No
BeepOnPers: No
"""

TMUX_CONF = """\
set -g default-terminal screen
set -g status off
set -g remain-on-exit on
set -g history-limit 0
"""


class Failure(Exception):
    pass


class Skip(Exception):
    pass


def reverse_words(line):
    """The words of a screen line shown in reverse video (mm's way of showing a
    set status flag in the letter window), from a capture with escapes."""
    words, word, reverse = [], "", False
    for m in re.finditer(r"\x1b\[([0-9;]*)m|([^\x1b])", line):
        if m.group(2) is None:
            for p in (m.group(1) or "0").split(";"):
                if p in ("", "0", "27"):
                    reverse = False
                elif p == "7":
                    reverse = True
            continue
        ch = m.group(2)
        if reverse and not ch.isspace():
            word += ch
        elif word:
            words.append(word)
            word = ""
    if word:
        words.append(word)
    return words


class Reader:
    """One mm under tmux on one packet."""

    def __init__(self, scratch, packet, editor=None):
        self.scratch = scratch
        self.packet = packet
        self.socket = os.path.join(scratch, "tmux.sock")
        home = os.path.join(scratch, "home")
        os.makedirs(home, exist_ok=True)
        with open(os.path.join(home, ".mmailrc"), "w") as fh:
            fh.write(MMAILRC.format(home=home, packets=os.path.dirname(packet)))
        conf = os.path.join(scratch, "tmux.conf")
        with open(conf, "w") as fh:
            fh.write(TMUX_CONF)
        # HOME, TERM and the locale fixed; ESCDELAY short so that a stray
        # escape sequence cannot stall the curses input.
        self.env = {"PATH": "/usr/bin:/bin", "HOME": home, "TZ": "UTC",
                    "LC_ALL": "C.UTF-8", "TERM": "screen", "ESCDELAY": "25",
                    "TMUX_TMPDIR": scratch}
        if editor:
            self.env["EDITOR"] = editor
        command = ["env", "-i"] + ["%s=%s" % kv for kv in sorted(self.env.items())] + \
                  ["luit", "-encoding", "ISO8859-1", "--", "mm", packet]
        r = self.tmux("-f", conf, "new-session", "-d", "-x", str(WIDTH), "-y", str(HEIGHT),
                      "--", *command, check=False)
        if r.returncode != 0:
            raise Skip("tmux cannot start a session here: " + r.stderr.strip())
        self.screen_text = ""

    def tmux(self, *args, check=True):
        r = subprocess.run(["tmux", "-S", self.socket] + list(args), env=self.env,
                           capture_output=True, text=True, timeout=20)
        if check and r.returncode != 0:
            raise Failure("tmux %s: %s" % (args[0], r.stderr.strip()))
        return r

    def close(self):
        pid = self.tmux("display-message", "-p", "#{pane_pid}", check=False).stdout.strip()
        self.tmux("kill-server", check=False)
        # The reader leaves with the terminal; wait for it so that the scratch
        # folder is not removed under it.
        deadline = time.monotonic() + 5
        while pid.isdigit() and time.monotonic() < deadline:
            try:
                os.kill(int(pid), 0)
            except OSError:
                break
            time.sleep(0.05)

    def capture(self, escapes=False):
        args = ["capture-pane", "-p"] + (["-e"] if escapes else [])
        self.screen_text = self.tmux(*args).stdout
        return self.screen_text

    def keys(self, *keys):
        self.tmux("send-keys", *keys)

    def wait(self, pattern, what):
        """Polls the screen until the regular expression matches; answers
        mm's first-run and bulletin questions on the way."""
        deadline = time.monotonic() + WAIT
        while True:
            screen = self.capture()
            if re.search(pattern, screen, re.M):
                return screen
            if "Edit .mmailrc now?" in screen or "View bulletins" in screen:
                self.keys("n")
            elif "| ANSI View: " in screen:
                # A QWK packet's welcome file or bulletin shows first.
                self.keys("q")
            elif "[exited]" in screen or "Pane is dead" in screen:
                raise Failure("the reader ended while waiting for %s:\n%s" % (what, screen))
            if time.monotonic() > deadline:
                raise Failure("no %s on the screen after %.0f s:\n%s" % (what, WAIT, screen))
            time.sleep(0.05)

    # --- The three screens -------------------------------------------------

    def areas(self):
        """Opens the packet; returns the area list as (number, title, total)
        in screen order, and the rows as mm shows them (for moving to one)."""
        name = os.path.basename(self.packet)
        screen = self.wait(r"%s \| All Areas" % re.escape(name), "area list of " + name)
        screen = self.wait(r"^x x.\s+\S+  .*\S\s+x x$", "area rows")
        rows = []
        for line in screen.splitlines():
            m = re.match(r"^x x.\s*(\S+)  (.*?)\s+(\S+)\s+(\S+)\s+(\S+)\s+x x$", line)
            if m and m.group(1) != "Area#":
                rows.append(m.groups())
        self.area_rows = rows
        return [(n, title, total) for n, title, total, _, _ in rows if n.isdigit()], screen

    def qwk_areas(self):
        """The area list of a QWK packet (its rows have no echo tag column):
        (number, title, total) of the conferences in screen order."""
        name = os.path.basename(self.packet)
        screen = self.wait(r"%s \| All Areas" % re.escape(name), "area list of " + name)
        screen = self.wait(r"^x x.\s+\d+  .*\S\s+x x$", "area rows")
        # Its rows show behind the bulletin question too: the question is
        # answered before the rows are read and keys are sent.
        deadline = time.monotonic() + WAIT
        while "View bulletins" in screen and time.monotonic() < deadline:
            self.keys("n")
            time.sleep(0.05)
            screen = self.capture()
        rows = []
        for line in screen.splitlines():
            m = re.match(r"^x x.\s*(\S+)  (.*?)\s+(\S+)\s+(\S+)\s+x x$", line)
            if m and m.group(1) != "Area#":
                rows.append(m.groups())
        self.area_rows = rows
        return [(n, title, total) for n, title, total, _ in rows if n.isdigit()], screen

    def open_area(self, number):
        """Opens area `number` of the area list; returns its letters as dicts
        (mark, num, from, to, subject)."""
        index = [r[0] for r in self.area_rows].index(number)
        title = self.area_rows[index][1]
        self.keys("Home")
        for _ in range(index):
            self.keys("Down")
        self.keys("Enter")
        screen = self.wait(r"All in %s, by number" % re.escape(title), "letter list of " + title)
        screen = self.wait(r"^x x.{3}\s+\d+  ", "letter rows")
        lines = screen.splitlines()
        head = next(l for l in lines if "Msg#" in l and "Subject" in l)
        cols = [head.index(w) for w in ("From", "To ", "Subject")]
        letters = []
        for line in lines:
            m = re.match(r"^x x(.)(.)(.)\s+(\d+)  ", line)
            if not m:
                continue
            body = line[:line.rindex("x x")]
            letters.append({"mark": m.group(1).strip(), "num": m.group(4),
                            "from": body[cols[0]:cols[1]].strip(),
                            "to": body[cols[1]:cols[2]].strip(),
                            "subject": body[cols[2]:].strip()})
        self.letters = letters
        self.area_title = title
        return letters

    def open_letter(self, num, text):
        """Opens letter `num` of the open letter list and waits for `text` in
        it; returns the status flags shown set and the screen."""
        index = [l["num"] for l in self.letters].index(num)
        self.keys("Home")
        for _ in range(index):
            self.keys("Down")
        self.keys("Enter")
        self.wait(r"Msg#: %s \(%d of %d\)" % (num, index + 1, len(self.letters)),
                  "letter %s" % num)
        screen = self.wait(re.escape(text), "the text of letter %s" % num)
        stat = next(l for l in self.capture(escapes=True).splitlines() if "Stat:" in l)
        flags = reverse_words(stat[stat.index("Stat:"):])
        # Back to the letter list for the next letter.
        self.keys("q")
        self.wait(r"All in %s, by number" % re.escape(self.area_title), "letter list again")
        return flags, screen


class Case:
    def __init__(self, pktsift, scratch):
        self.pktsift = pktsift
        self.scratch = scratch
        self.run_dir = os.path.join(scratch, "run")
        os.makedirs(self.run_dir)
        self.runs = 0

    def build(self, kind="zip"):
        with open(os.path.join(HERE, "mail.pkt"), encoding="latin-1") as fh:
            desc = fh.read()
        if kind != "zip":
            desc = desc.replace("archive MAIL.TU0\n", "archive MAIL.TU0\nkind %s\n" % kind)
        path = os.path.join(self.scratch, "mail.pkt")
        with open(path, "w", encoding="latin-1") as fh:
            fh.write(desc)
        subprocess.run([sys.executable, BUILDER, path, "-o", self.run_dir], check=True,
                       capture_output=True)

    def build_qwk(self):
        subprocess.run([sys.executable, QWK_BUILDER, os.path.join(HERE, "mail.qwd"), "-o",
                        self.run_dir], check=True, capture_output=True)

    def run(self, *args):
        """Runs pktsift in the run folder: a DOS command line under its DOS
        name (the default job's line has no option), a Unix one as pktsift."""
        env = {"PATH": "/usr/bin:/bin", "HOME": self.run_dir, "TZ": "UTC", "LC_ALL": "C",
               "TMPDIR": self.scratch}
        for k in ("ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"):
            if k in os.environ:
                env[k] = os.environ[k]
        # A Unix command line begins with an option; the others run under
        # the DOS name.
        dos = os.path.join(os.path.dirname(self.pktsift), "PKTSIFT")
        binary = self.pktsift if args and args[0].startswith("-") else dos
        r = subprocess.run([binary] + list(args), cwd=self.run_dir, env=env,
                           stdin=subprocess.DEVNULL, capture_output=True, timeout=60)
        if r.returncode != 0:
            raise Failure("pktsift %s: exit %d\n%s" % (" ".join(args), r.returncode,
                                                       r.stderr.decode("latin-1")))
        return r

    def output(self, *args):
        """The same, with its output."""
        return self.run(*args)

    def reader(self, archive, editor=None):
        """A reader on a copy of the archive, in a folder of its own: mm
        writes its read markers back into the packet when it leaves."""
        self.runs += 1
        scratch = os.path.join(self.scratch, "reader%d" % self.runs)
        packets = os.path.join(scratch, "packets")
        os.makedirs(packets)
        copy = os.path.join(packets, archive)
        shutil.copy2(os.path.join(self.run_dir, archive), copy)
        return Reader(scratch, copy, editor)


def check(cond, what, screen=""):
    if not cond:
        raise Failure(what + ("\n" + screen if screen else ""))


def expect_areas(reader, expected):
    areas, screen = reader.areas()
    check(areas == expected, "area list %r, expected %r" % (areas, expected), screen)


def expect_letters(letters, expected, what):
    got = [(l["mark"], l["num"], l["from"], l["subject"]) for l in letters]
    check(got == expected, "%s: letters %r, expected %r" % (what, got, expected))


def expect_letter(reader, num, text, marked):
    flags, screen = reader.open_letter(num, text)
    check(("Mark" in flags) == marked, "letter %s: status %r, %s" %
          (num, flags, "expected Mark" if marked else "expected no Mark"), screen)


CHESS = "Anyone up for a game of chess tonight?"
AREA2 = [("100", "TOM BAKER", "Chess tonight"), ("101", "TOM BAKER", "Chess tonight"),
         ("102", "SUE ELLEN", "Party at the club house"), ("103", "TOM BAKER", "Chess tonight")]
AREA7 = [("7", "JENS MÜLLER", "Grüße aus Köln"), ("8", "KARL BLUM", "A long story")]
GREETING = "Schöne Grüße aus der Straße am Rhein."


def with_marks(rows, marked):
    return [("M" if num in marked else "", num, frm, subj) for num, frm, subj in rows]


def case_default(c):
    """The default job tags the owner's and the long mail: the packet opens,
    tags set no mark, the CP437 texts read as written."""
    c.build()
    c.run("MAIL.TU0")
    r = c.reader("MAIL.TU0")
    try:
        expect_areas(r, SOURCE_AREAS)
        expect_letters(r.open_area("7"), with_marks(AREA7, ()), "area 7")
        expect_letter(r, "7", GREETING, marked=False)
        expect_letter(r, "8", "Line 001 quick brown fox", marked=False)
    finally:
        r.close()


def case_number(c):
    """Numbered subjects show with their length; the texts still open."""
    c.build()
    c.run("/NUM", "MAIL.TU0")
    r = c.reader("MAIL.TU0")
    try:
        expect_areas(r, SOURCE_AREAS)
        numbered = [(m, n, f, "=%5d %s" % (length, s)) for (m, n, f, s), length in
                    zip(with_marks(AREA2, ()), (40, 40, 39, 40))]
        expect_letters(r.open_area("2"), numbered, "area 2")
        expect_letter(r, "102", "The party is on the 27th", marked=False)
    finally:
        r.close()


def case_dedup(c):
    """The repeats that /SAME marks show the reader's mark, the first of
    them and the other messages none."""
    c.build()
    c.run("/SAME", "MAIL.TU0")
    r = c.reader("MAIL.TU0")
    try:
        expect_areas(r, SOURCE_AREAS)
        expect_letters(r.open_area("2"), with_marks(AREA2, ("101", "103")), "area 2")
        expect_letter(r, "101", CHESS, marked=True)
        expect_letter(r, "100", CHESS, marked=False)
    finally:
        r.close()


def case_move(c):
    """A move marks the whole area in the source and makes a new target of
    one area, named for the target, with the area's letters and texts."""
    c.build()
    c.run("/A2-OLDMAIL", "MAIL.TU0")
    r = c.reader("MAIL.TU0")
    try:
        expect_areas(r, SOURCE_AREAS)
        expect_letters(r.open_area("2"), with_marks(AREA2, ("100", "101", "102", "103")),
                       "source area 2")
        expect_letter(r, "102", "The party is on the 27th", marked=True)
    finally:
        r.close()
    r = c.reader("OLDMAIL.000")
    try:
        expect_areas(r, [("2", "OLDMAIL", "4")])
        expect_letters(r.open_area("2"), with_marks(AREA2, ()), "target")
        expect_letter(r, "103", CHESS, marked=False)
        expect_letter(r, "102", "The party is on the 27th", marked=False)
    finally:
        r.close()


def case_merge_extend(c):
    """A second copy into the same target extends its one area: the letters
    of both runs, each text at its own place in the target."""
    c.build()
    c.run("/A1=OLDMAIL", "MAIL.TU0")
    c.run("/A7=OLDMAIL", "MAIL.TU0")
    r = c.reader("OLDMAIL.000")
    try:
        expect_areas(r, [("1", "OLDMAIL", "4")])
        expect_letters(r.open_area("1"), with_marks(
            [("41", "ANNA SYSOP", "Your file request"),
             # mm leaves the "Re: " out of the letter list
             ("42", "JOHN DOE", "Your file request")] + AREA7, ()), "target")
        expect_letter(r, "42", "Thank you, they arrived.", marked=False)
        expect_letter(r, "7", GREETING, marked=False)
        expect_letter(r, "8", "Line 001 quick brown fox", marked=False)
    finally:
        r.close()


def case_unix_copy(c):
    """The Unix face's copies keep what each area is: two areas copied into
    one target are two areas there, with their own titles, counts and
    personal counts, and a second copy of an area adds nothing."""
    c.build()
    c.run("--copy-area=2:OLDMAIL", "MAIL.TU0")
    c.run("--copy-area=7:OLDMAIL", "MAIL.TU0")
    c.run("--copy-area=2:OLDMAIL", "MAIL.TU0")
    r = c.reader("OLDMAIL.000")
    try:
        _, screen = r.areas()
        rows = [row for row in r.area_rows if row[0].isdigit()]
        check([(n, t, total) for n, t, total, _, _ in rows] ==
              [("2", "Local chat", "4"), ("7", "Müllers Ecke", "2")],
              "area list %r" % rows, screen)
        expect_letters(r.open_area("2"), with_marks(AREA2, ()), "target area 2")
        expect_letter(r, "103", CHESS, marked=False)
    finally:
        r.close()
    r = c.reader("MAIL.TU0")
    try:
        _, screen = r.areas()
        want = [row for row in r.area_rows if row[0] in ("2", "7")]
    finally:
        r.close()
    # Every column of the two rows as in the source, the personal count too.
    check(rows == want, "target rows %r, source rows %r" % (rows, want), screen)


def case_arj(c):
    """An ARJ packet that /ARJ unpacked and packed again opens as one."""
    c.build(kind="arj")
    c.run("/ARJ", "MAIL.TU0")
    r = c.reader("MAIL.TU0")
    try:
        expect_areas(r, SOURCE_AREAS)
        expect_letters(r.open_area("7"), with_marks(AREA7, ()), "area 7")
        expect_letter(r, "7", GREETING, marked=False)
    finally:
        r.close()


QWK_AREAS = [("1", "Chess club", "3"), ("2", "Computers", "2"), ("3", "Local chat", "2")]


def expect_qwk_areas(reader, expected):
    areas, screen = reader.qwk_areas()
    check(areas == expected, "area list %r, expected %r" % (areas, expected), screen)


def case_qwk_dedup(c):
    """The repeats are gone from a QWK packet: the areas count the messages
    left, the letters are the first of each text, the texts open."""
    c.build_qwk()
    c.run("--dedup", "MAIL.QWK")
    r = c.reader("MAIL.QWK")
    try:
        expect_qwk_areas(r, [("1", "Chess club", "2"), ("2", "Computers", "1"),
                             ("3", "Local chat", "1")])
        expect_letters(r.open_area("1"), [("", "100", "MARY SMITH", "Chess tonight"),
                                          ("", "105", "MARY SMITH", "Chess next week")],
                       "conference 1")
        expect_letter(r, "105", "Or next week, then.", marked=False)
        expect_letter(r, "100", "Anyone up for a game of chess tonight?", marked=False)
    finally:
        r.close()


def case_qwk_number(c):
    """Numbered QWK subjects show with the text's length; the texts open."""
    c.build_qwk()
    c.run("--number", "MAIL.QWK")
    r = c.reader("MAIL.QWK")
    try:
        expect_qwk_areas(r, QWK_AREAS)
        expect_letters(r.open_area("3"), [("", "103", "SUE ELLEN", "=   26 Christmas party"),
                                          ("", "106", "SUE ELLEN", "=   26 Christmas party")],
                       "conference 3")
        expect_letter(r, "106", "The party is on the 27th.", marked=False)
    finally:
        r.close()


def case_qwk_bulletins(c):
    """A QWK packet without its bulletins opens straight to its areas."""
    c.build_qwk()
    c.run("--remove-bulletins", "MAIL.QWK")
    r = c.reader("MAIL.QWK")
    try:
        expect_qwk_areas(r, QWK_AREAS)
        check("ANSI View" not in r.screen_text, "a bulletin still shows", r.screen_text)
        expect_letters(r.open_area("2"), [("", "101", "TOM BAKER", "Serial port"),
                                          ("", "104", "LINDA JONES", "Serial port")],
                       "conference 2")
    finally:
        r.close()


# A download packet whose areas take replies: netmail (with the sender's
# address) and an echo area, both open for posting.
REPLY_PKT = """packet MAIL
archive MAIL.TU0
header
  loginname JOHN DOE
  systemname The Reader Test BBS
  sysop ANNA SYSOP
area 1
  echotag NETMAIL
  title Netmail
  area_flags 0x0031
area 2
  echotag LOCAL
  title Local chat
  area_flags 0x0021
msg 1
  from ANNA SYSOP
  to JOHN DOE
  subject Your file request
  orig_zone 1
  orig_net 2
  orig_node 7
  | The files you asked for are on their way.
msg 2
  from TOM BAKER
  to ALL
  subject Chess tonight?
  | Anyone up for chess?
"""

# The reader's editor: writes the text, and a time after the reader's own,
# which takes an unchanged file for a letter given up.
EDITOR = """#!/bin/sh
printf 'Thank you, Anna.\\nThey arrived.\\n' > "$1"
touch -d '2030-01-01 00:00:00' "$1"
"""


def case_reply_packet(c):
    """The reply packet MultiMail writes (a netmail reply and a new letter in
    an echo area) passes the check clean, with the download packet beside
    it, and its listing shows both replies."""
    path = os.path.join(c.scratch, "reply.pkt")
    with open(path, "w") as fh:
        fh.write(REPLY_PKT)
    subprocess.run([sys.executable, BUILDER, path, "-o", c.run_dir], check=True,
                   capture_output=True)
    editor = os.path.join(c.scratch, "editor.sh")
    with open(editor, "w") as fh:
        fh.write(EDITOR)
    os.chmod(editor, 0o755)
    r = c.reader("MAIL.TU0", editor)
    try:
        r.areas()
        r.open_area("1")
        r.keys("Home")
        r.keys("Enter")
        r.wait(r"Msg#: 1 \(1 of 1\)", "the netmail letter")
        r.keys("R")
        r.wait("Reply goes to area:", "the reply's area")
        r.keys("Enter")  # the letter's own area, Netmail
        r.wait(r"Addr: 1:2/7", "the reply's address")
        r.keys("Enter")  # the subject as offered
        r.wait("Taglines", "the tag line list")
        r.keys("Escape")  # no tag line
        r.wait(r"Msg#: 1 \(1 of 1\)", "the netmail letter again")
        r.keys("q")
        r.wait(r"All in Netmail, by number", "the letter list")
        r.keys("q")
        r.areas()
        r.open_area("2")
        r.keys("E")
        r.wait(r"To: All", "the new letter's header")
        r.keys("Chess on Friday", "Enter")
        r.wait("Make letter private", "the private question")
        r.keys("n")
        r.wait("Taglines", "the tag line list")
        r.keys("Escape")
        r.wait(r"All in Local chat, by number", "the letter list")
        r.keys("q")
        r.wait(r"MAIL\.TU0 \| All Areas", "the area list")
        r.keys("q")
        r.wait("Save changes?", "the question to save the replies")
        r.keys("Enter")  # Yes
        # mm leaves; its reply packet is there once it has gone.
        up = os.path.join(r.scratch, "home", "mmail", "up")
        deadline = time.monotonic() + WAIT
        while r.tmux("display-message", "-p", "#{pane_dead}").stdout.strip() != "1":
            check(time.monotonic() < deadline, "the reader did not leave", r.capture())
            time.sleep(0.05)
        made = os.listdir(up) if os.path.isdir(up) else []
        check(len(made) == 1, "reply packets written: %r" % made, r.screen_text)
    finally:
        r.close()
    reply = made[0]
    shutil.copy2(os.path.join(up, reply), os.path.join(c.run_dir, reply))
    before = open(os.path.join(c.run_dir, reply), "rb").read()
    out = c.output("--check", reply)
    check(out.stdout == b"" and out.stderr == (
        "pktsift: %s: 2 replies, 0 errors, 0 warnings (against MAIL.TU0)\n" % reply).encode(),
          "the check of %s:\n%s%s" % (reply, out.stdout.decode("latin-1"), out.stderr.decode("latin-1")))
    out = c.output("--list", "--charset=utf-8", reply)
    shown = out.stdout.decode()
    for line in ("Reply 1 in NETMAIL (Netmail)", "To:   ANNA SYSOP", "Subj: Re: Your file request",
                 "Addr: 1:2/7", "Reply 2 in LOCAL (Local chat)", "Subj: Chess on Friday",
                 "Thank you, Anna.", "They arrived."):
        check(line in shown.splitlines(), "the listing has no line %r:\n%s" % (line, shown))
    check(open(os.path.join(c.run_dir, reply), "rb").read() == before, "the reply packet changed")


QWK_PKT = """packet DEMO
control
  user JOHN DOE
  sysop ANNA SYSOP
conference 0
  name Main Board
conference 7
  name Local chat
msg 7
  to ALL
  from TOM BAKER
  subject Chess tonight?
  | Anyone up for chess?
msg 0
  to JOHN DOE
  from ANNA SYSOP
  subject Welcome
  | Welcome to the board.
"""


def qwk_area_rows(reader):
    """The rows of a QWK area list (four columns: Area#, Description, Total,
    Unread), kept for open_area."""
    screen = reader.wait(r"DEMO\.QWK \| All Areas", "the area list")
    screen = reader.wait(r"^x x.\s+\d+  .*\S\s+x x$", "area rows")
    rows = []
    for line in screen.splitlines():
        m = re.match(r"^x x.\s*(\S+)  (.*?)\s+(\S+)\s+(\S+)\s+x x$", line)
        if m and m.group(1) != "Area#":
            rows.append(m.groups())
    reader.area_rows = rows
    return rows


def case_qwk_reply_packet(c):
    """The QWK reply packet MultiMail writes (a reply in one conference, a
    new letter in another) passes the check clean against the download
    packet beside it."""
    sys.path.insert(0, os.path.join(ROOT, "tools"))
    import qwkbuild
    qwkbuild.build(QWK_PKT, c.run_dir)
    editor = os.path.join(c.scratch, "editor.sh")
    with open(editor, "w") as fh:
        fh.write(EDITOR)
    os.chmod(editor, 0o755)
    r = c.reader("DEMO.QWK", editor)
    try:
        qwk_area_rows(r)
        r.open_area("7")
        r.keys("Home")
        r.keys("Enter")
        r.wait(r"Msg#: 1 \(1 of 1\)", "the letter")
        r.keys("R")
        r.wait("Reply goes to area:", "the reply's area")
        r.keys("Enter")  # the letter's own conference
        r.wait(r"To: TOM BAKER", "the reply's header")
        r.keys("Enter")  # the subject as offered
        r.wait("Make letter private", "the private question")
        r.keys("n")
        r.wait("Taglines", "the tag line list")
        r.keys("Escape")
        r.wait(r"Msg#: 1 \(1 of 1\)", "the letter again")
        r.keys("q")
        r.wait(r"All in Local chat, by number", "the letter list")
        r.keys("q")
        qwk_area_rows(r)
        r.open_area("0")
        r.keys("E")
        r.wait(r"To: All", "the new letter's header")
        r.keys("Chess on Friday", "Enter")
        r.wait("Make letter private", "the private question")
        r.keys("n")
        r.wait("Taglines", "the tag line list")
        r.keys("Escape")
        r.wait(r"All in Main Board, by number", "the letter list")
        r.keys("q")
        r.wait(r"DEMO\.QWK \| All Areas", "the area list")
        r.keys("q")
        r.wait("Save changes?", "the question to save the replies")
        r.keys("Enter")
        up = os.path.join(r.scratch, "home", "mmail", "up")
        deadline = time.monotonic() + WAIT
        while r.tmux("display-message", "-p", "#{pane_dead}").stdout.strip() != "1":
            check(time.monotonic() < deadline, "the reader did not leave", r.capture())
            time.sleep(0.05)
        made = os.listdir(up) if os.path.isdir(up) else []
        check(len(made) == 1, "reply packets written: %r" % made, r.screen_text)
    finally:
        r.close()
    reply = made[0]
    shutil.copy2(os.path.join(up, reply), os.path.join(c.run_dir, reply))
    out = c.output("--check", reply)
    check(out.stdout == b"" and out.stderr == (
        "pktsift: %s: 2 replies, 0 errors, 0 warnings (against DEMO.QWK)\n" % reply).encode(),
          "the check of %s:\n%s%s" % (reply, out.stdout.decode("latin-1"), out.stderr.decode("latin-1")))
    shown = c.output("--list", reply).stdout.decode()
    for line in ("Reply 1 in conference 7 (Local chat)", "To:   TOM BAKER",
                 "Subj: Re: Chess tonight?", "Reply 2 in conference 0 (Main Board)",
                 "Subj: Chess on Friday", "Thank you, Anna.", "They arrived."):
        check(line in shown.splitlines(), "the listing has no line %r:\n%s" % (line, shown))


CASES = {"default": case_default, "number": case_number, "dedup": case_dedup,
         "move": case_move, "merge_extend": case_merge_extend, "arj": case_arj,
         "unix_copy": case_unix_copy, "qwk_dedup": case_qwk_dedup,
         "qwk_number": case_qwk_number, "qwk_bulletins": case_qwk_bulletins,
         "reply_packet": case_reply_packet, "qwk_reply_packet": case_qwk_reply_packet}


def missing_programs(case):
    need = {"tmux": "tmux", "mm": "multimail", "luit": "x11-utils",
            "unzip": "unzip"}  # mm unpacks zip packets with unzip, ARJ ones with arj
    if case == "arj":
        need["arj"] = "arj"
    return ["%s (Debian %s)" % (p, pkg) for p, pkg in need.items() if shutil.which(p) is None]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bin", help="the pktsift binary (its companions beside it)")
    ap.add_argument("--case", choices=sorted(CASES))
    ap.add_argument("--list", action="store_true")
    ap.add_argument("--keep", action="store_true", help="keep the scratch folder")
    a = ap.parse_args()
    if a.list:
        for name in CASES:
            print(name)
        return 0
    if not a.bin or not a.case:
        ap.error("--bin and --case are needed")
    missing = missing_programs(a.case)
    if missing:
        print("reader: skipped, not installed: " + ", ".join(missing))
        return SKIP
    scratch = tempfile.mkdtemp(prefix="pktsift-reader-")
    try:
        CASES[a.case](Case(os.path.abspath(a.bin), scratch))
    except Skip as e:
        print("reader: skipped: %s" % e)
        return SKIP
    except Failure as e:
        print("reader/%s: FAILED: %s" % (a.case, e))
        return 1
    finally:
        if a.keep:
            print("kept " + scratch)
        else:
            shutil.rmtree(scratch, ignore_errors=True)
    print("reader/%s: passed" % a.case)
    return 0


if __name__ == "__main__":
    sys.exit(main())
