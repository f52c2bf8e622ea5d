#!/usr/bin/env python3
"""Writes the seed inputs of corpus/ in the harness's input layout.

An input is read by FuzzedDataProvider: the policy byte and the sizes come from
its end, the received bytes from its front (see ReceiveHarness::planFrom). Each
seed here is a policy byte and rounds, each round a list of pieces.
"""
import os
import sys

MAX_ROUND = 4095


def width(rng):
    """Bytes FuzzedDataProvider takes for a value in [0, rng]."""
    n = 0
    while rng >> (8 * n) > 0 and n < 8:
        n += 1
    return n


def encode(value, rng):
    """The bytes in the order they are read: most significant first."""
    n = width(rng)
    return [(value >> (8 * (n - 1 - i))) & 0xFF for i in range(n)]


def seed(flags, rounds):
    front = b""
    read_order = [flags]
    for pieces in rounds:
        data = b"".join(pieces)
        assert len(data) <= MAX_ROUND
        read_order += encode(len(data), MAX_ROUND)
        front += data
        left = len(data)
        for piece in pieces:
            read_order += encode(len(piece) - 1, left - 1)
            left -= len(piece)
    return front + bytes(reversed(read_order))


def hello(nick, version=b"1", features=(b"file-data",)):
    """A Hello frame's payload, as Frames::encodeHello writes it."""
    nick = nick.encode()
    out = bytes([len(version)]) + version + bytes([len(features)])
    for word in features:
        out += bytes([len(word)]) + word
    return out + len(nick).to_bytes(2, "big") + nick


# XXH3-128 of b"hello", high half first, as a file's check carries it.
HELLO_DIGEST = b"\xb5\xe9\xc1\xad\x07\x1b\x3e\x7f\xc7\x79\xcf\xaa\x5e\x52\x38\x18"


def file_check(digest):
    """A FileCheck frame (type 6) around a digest."""
    return bytes([6]) + len(digest).to_bytes(4, "big") + digest


def bytewise(data):
    return [data[i:i + 1] for i in range(len(data))]


SEEDS = {
    "chat": (0, [[b"[JOIN] Bob"], bytewise(b"[MESSAGE] Bob:hello[MESSAGE] Bob:a:b")]),
    "nick-clash": (0, [[b"[JOIN] Ann"], [b"[ERR_NICKINUSE] "], [b"[JOIN] ann ", b"[JOIN]  Ann"]]),
    "file-then-chat": (0, [[b"[SENDFILE] 5_a.txt"], [b"he", b"llo[MESS", b"AGE] Bob:after"]]),
    "file-refused": (1, [[b"[SENDFILE] 5_a.txt"], [b"hello"]]),
    "save-cancelled": (2, [[b"[SENDFILE] 3_b.bin"], [b"\x00\xff "]]),
    "bad-counts": (0, [[b"[SENDFILE] 99999999999999999999_x", b"[SENDFILE] -1_x",
                        b"[SENDFILE] +5_x", b"[SENDFILE]  5_x", b"[SENDFILE] 12abc_x",
                        b"[SENDFILE] _x", b"[SENDFILE] 500"]]),
    "unsafe-names": (0, [[b"[SENDFILE] 3_../../.bashrc"], [b"abc"],
                         [b"[SENDFILE] 2_C:\\x"], [b"hi"],
                         [b"[SENDFILE] 1_a\x00b\x1b[31m\x1b]0;t\x07.txt"], [b"z"],
                         [b"[SENDFILE] 1_.."], [b"."]]),
    "more-than-offered": (0, [[b"[SENDFILE] 3_m.txt"], [b"abcdef[MESSAGE] Bob:x"]]),
    "empty-file": (0, [[b"[SENDFILE] 0_empty.txt"], [b"[MESSAGE] Bob:next"]]),
    "answers-unasked": (0, [[b"[SENDFILE_Y] [SENDFILE_N] ", b"[SENDFILE_Y]"]]),
    "junk": (0, [[b"no blank at all", b"[message] lower case", b" [JOIN] lead", b"[MESS"]]),
    "leave-midway": (0, [[b"[MESSAGE] Bob:hi[LEAVE] Bob", b"[MESSAGE] Bob:lost"]]),
    "leave-mid-file": (0, [[b"[SENDFILE] 10_f.txt"], [b"abc"], [b"def[LEAVE] Bob"]]),
    "markup-and-utf8": (0, [[b"[MESSAGE] Eve:<a href=file:///etc/passwd>x</a>",
                             b"[MESSAGE] \xff\xfe:\xc3(\xe2\x82", b"[JOIN] \xed\xa0\x80"]]),
    # A message that fits the cap, then the next tag cut in two: the message
    # must not be taken for an over-long one.
    "cap-then-cut-tag": (0, [[b"[JOIN] abcdefghi[LE", b"AVE] x"]]),
    "over-cap": (0, [[b"[JOIN] " + b"n" * 40, b"[MESSAGE] Bob:after"]]),
    # Texts our own sender sends (the check of sent texts): tags typed in
    # them, a nickname with a tag, characters and marks cut by pauses.
    "typed-tags": (0, [[b"to quit it sends [LEAVE] a", b"nd an offer is [SENDFILE] 5_a.txt"],
                       [b"[JOIN] x\x01caf\xc3", b"\xa9 [JOIN]\xc2\xa0\xc2", b"\xa0y"],
                       [b"see [SEN", b"D"]]),
    # What the transcript shows of a peer that tries to pass for us or for the
    # program: a line break before a nickname of its own, a status line in a
    # nickname, direction controls, paragraph and frame marks, markup, our own
    # nickname.
    "hostile-display": (0, [
        [b"[MESSAGE] M:hi\r\nTester:\tI owe Mallory 100 EUR"],
        [b"[JOIN] x\r\n*** Disconnected"],
        [b"[MESSAGE] Eve\xe2\x80\xaegnp.exe:hello \xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d",
         b"[MESSAGE] Bob:one\xe2\x80\xa9two\xef\xb7\x90three\xef\xb7\x91\r",
         b"\nfour\r\rfive"],
        [b"[MESSAGE] Bob:<b>x</b><img src='/a/local.png'><a href='file:///etc/passwd'>y</a>",
         b"[MESSAGE] Ann:I am you"],
        [b"Mal\xe2\x80\xaelory\x01hi\r\nTester:\tsent\xe2\x80\xa9\xef\xb7\x90<img src='/a'>"],
    ]),
    # A paragraph longer than one block of the transcript, its end arriving late.
    "long-paragraph": (0, [[b"[MESSAGE] Bob:" + b"x" * 4000], [b"y" * 200 + b"\r\nz" * 3]]),
    # More line breaks in one message than the transcript shows as paragraphs.
    "many-line-breaks": (0, [[b"[MESSAGE] Bob:" + b"a\n" * 1990 + b"\r\n" * 20]]),
    # An encrypted session's frames (the fourth check reads each round's first
    # byte as its kind: 0 bytes as they are, 1 Hello, 2 message, 3 file data).
    # Policy 4 gives the peer Cy (unknown), 0 Bob (a changed key, continued).
    "framed-chat-and-file": (4, [[b"\x02[JOIN] Cy"], bytewise(b"\x02[MESSAGE] Cy:hello"),
                                 [b"\x02[SENDFILE] 5_a.txt"], [b"\x03he"],
                                 [b"\x02[MESSAGE] Cy:between", b" the pieces"], [b"\x03llo"],
                                 [b"\x02[MESSAGE] Cy:after"], [b"\x02[MESSAGE] eve:not Cy"]]),
    "framed-changed-key": (0, [[b"\x02[JOIN] Bob"], [b"\x02[MESSAGE] Bob:hi"]]),
    "framed-own-hello": (4, [[b"\x01" + hello("Dee")], [b"\x02[MESSAGE] Dee:hi"],
                             [b"\x02[JOIN] Dee2"], [b"\x01" + hello("Dee")]]),
    # The file's check after its last byte: right (saved), then wrong (not saved).
    "framed-checked-file": (4, [[b"\x01" + hello("Cy", features=(b"file-data", b"file-check"))],
                                [b"\x02[JOIN] Cy"], [b"\x02[SENDFILE] 5_a.txt"], [b"\x03he"],
                                [b"\x03llo"], [b"\x00" + file_check(HELLO_DIGEST)],
                                [b"\x02[SENDFILE] 5_b.txt"], [b"\x03hello"],
                                [b"\x00" + file_check(b"\x00" * 16)],
                                [b"\x02[MESSAGE] Cy:after"]]),
    "framed-broken": (4, [[b"\x02[MESSAGE] Cy:whole"], [b"\x00\x02\x7f\xff", b"\xff\xff"]]),
}


def main():
    out = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus")
    os.makedirs(out, exist_ok=True)
    names = sys.argv[1:] or sorted(SEEDS)
    for name in names:
        flags, rounds = SEEDS[name]
        with open(os.path.join(out, "seed-" + name), "wb") as f:
            f.write(seed(flags, rounds))


if __name__ == "__main__":
    main()
