#!/usr/bin/env python3
"""Builds a one-area packet whose message texts all collide under the
duplicate search's old, unkeyed hash, for the benchmark that shows the
search linear in the number of messages whatever the texts are.

    colliding.py --messages N --seed S OUT_DIR

The old hash mixed 64-bit words with a multiply and a shift; every step
can be undone, so the last word of each text can be chosen to bring the
hash to one value. The texts stay distinct (nothing is a repeat), and all
have the same length and subject, so an unkeyed table would compare each
new message with every one before it.
"""

import argparse
import os
import random
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "tools"))
import pktbuild  # noqa: E402

MASK = (1 << 64) - 1
K = 0x9E3779B97F4A7C15
K_INV = pow(K, -1, 1 << 64)
WORDS = 8  # 64-byte texts


def mix(h, w):
    h = ((h ^ w) * K) & MASK
    return h ^ (h >> 29)


def unshift(x):
    """The inverse of x ^ (x >> 29) on 64 bits."""
    return x ^ (x >> 29) ^ (x >> 58)


def state_after(length, subject):
    h = mix(0x243F6A8885A308D3, length & 0xFFFFFFFF)
    words = [subject[i:i + 8] for i in range(0, len(subject) - len(subject) % 8, 8)]
    for w in words:
        h = mix(h, int.from_bytes(w, "little"))
    tail = subject[len(subject) - len(subject) % 8:]
    return mix(h, int.from_bytes(tail, "little") ^ (len(subject) << 56))


def texts(n, seed, length, subject):
    rng = random.Random(seed)
    start = state_after(length, subject)
    target = 0x0123456789ABCDEF  # the state after the last whole word
    want = (unshift(target) * K_INV) & MASK
    for _ in range(n):
        h = start
        body = b""
        for _ in range(WORDS - 1):
            w = bytes(rng.choice(b"abcdefghijklmnopqrstuvwxyz ") for _ in range(8))
            body += w
            h = mix(h, int.from_bytes(w, "little"))
        body += (h ^ want).to_bytes(8, "little")
        yield body


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--messages", type=int, required=True)
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("out")
    a = ap.parse_args()
    subject = b"Same subject"
    lines = ["packet COLL", "archive COLL.ZIP", "area 1", "  title Colliding"]
    for t in texts(a.messages, a.seed, 8 * WORDS, subject):
        lines += ["msg 1", "  subject " + subject.decode(),
                  '  text "' + "".join("\\x%02x" % b for b in t) + '"']
    os.makedirs(a.out, exist_ok=True)
    print(pktbuild.build("\n".join(lines) + "\n", a.out, "<colliding>"))


if __name__ == "__main__":
    main()
