#!/usr/bin/env python3
"""Writes the seed inputs of corpus/<target>/, each in its target's layout.

  make-seeds.py [target...]     (all targets when none is named)

The whole-session target (receive): an input is read by FuzzedDataProvider: the
policy byte and the sizes come from its end, the received bytes from its front
(see ReceiveHarness::planFrom). Each seed here is a policy byte and rounds, each
round a list of pieces.

The pure targets (targets/fuzz_<name>.cpp say how each reads its input): each
seed is built by that target's function below.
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


def frame(kind, payload):
    """One frame: its type, its payload's length (4 bytes, big-endian), the payload."""
    return bytes([kind]) + len(payload).to_bytes(4, "big") + payload


def frames_input(stream, seed=1, bound=0):
    """fuzz_frames: the stream, then the seed of its cuts, then the bound's byte."""
    return stream + seed.to_bytes(4, "big") + bytes([bound])


def tagmark_input(text, cut):
    """fuzz_tagmark: the text in UTF-8, then where it is cut (2 bytes)."""
    return text.encode() + cut.to_bytes(2, "big")


def settings_input(value, file, key=0, lower=0, other=1, number=b"\x00\x00\x01\x00"):
    """fuzz_settings: the value up to a backslash (the byte after it is dropped),
    the file; at the end a number, the other key, whether the key is in lower
    case, and the key (read from the end backwards)."""
    return value + b"\\!" + file + number + bytes([other, lower, key])


RECORD = (b"name=report.pdf\nsize=100\npeer=" + b"ab" * 32 + b"\nheld=40\ndigest="
          + b"cd" * 16 + b"\nwhen=2024-05-01T11:00:00.000Z\n")

PURE_SEEDS = {
    "tags": {
        "chat": b"[MESSAGE] Bob:hello there",
        "join": b"[JOIN] Bob",
        "leave": b"[LEAVE] Bob",
        "nick-in-use": b"[ERR_NICKINUSE] ",
        "offer": b"[SENDFILE] 5_a.txt",
        "yes": b"[SENDFILE_Y] ",
        "no": b"[SENDFILE_N] ",
        "largest-count": b"[SENDFILE] 9223372036854775807_big.iso",
        "count-too-large": b"[SENDFILE] 9223372036854775808_x",
        "typed-tag": b"[MESSAGE] Bob:see [LEAVE]\xc2\xa0now and [SENDFILE]\xc2\xa0\xc2\xa0\xc2\xa05_a",
        "windows-1252": b"[MESSAGE] \xe9t\xe9:caf\xe9 \x80 \x93quoted\x94",
        "no-blank": b"[MESSAGE]",
        "colon-in-text": b"[MESSAGE] Bob:a:b:c",
    },
    "tagmark": {
        "typed-tags": tagmark_input("to quit send [LEAVE] then [SENDFILE] 5_a.txt", 14),
        "typed-no-break": tagmark_input("[JOIN]\u00a0\u00a0x [JOIN] \u00a0y", 7),
        "marked": tagmark_input("[LEAVE]\u00a0\u00a0\u00a0x[ERR_NICKINUSE]\u00a0", 11),
        "cut-in-a-tag": tagmark_input("hello [SENDFILE_Y", 9),
        "tag-at-the-end": tagmark_input("caf\u00e9 [SENDFILE]", 15),
        "nested-brackets": tagmark_input("[[[MESSAGE]]] [MESSAGE]\u00a0", 3),
    },
    "frames": {
        "every-type": frames_input(
            frame(1, hello("Bob", features=(b"file-data", b"file-check", b"resume")))
            + frame(2, b"[MESSAGE] Bob:hi") + frame(3, b"hello") + frame(77, b"later")
            + frame(4, (40).to_bytes(8, "big") + b"\x11" * 16) + frame(5, (40).to_bytes(8, "big"))
            + frame(6, HELLO_DIGEST) + frame(0, b"") + frame(2, b"")),
        "byte-by-byte": frames_input(frame(2, b"[JOIN] Bob") + frame(7, b"x" * 20), seed=0),
        "over-the-bound": frames_input(frame(2, b"short") + frame(3, b"y" * 40), bound=33),
        "huge-length": frames_input(b"\x03\xff\xff\xff\xff" + b"z" * 20),
        "cut-short": frames_input(frame(2, b"whole") + frame(3, b"part")[:7]),
        "hello-with-later-fields": frames_input(frame(1, hello("Cy") + b"\x01later")),
        "hello-alone": frames_input(hello("D\u00e9e", version=b"0.9.1", features=())),
        "resume-alone": frames_input((7).to_bytes(8, "big") + HELLO_DIGEST),
    },
    "firstbytes": {
        "client-hello": b"\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03",
        "lone-handshake-byte": b"\x16",
        "handshake-then-other": b"\x16\x01",
        "plain": b"[JOIN] Bob",
        "nothing": b"",
    },
    "keptparts": {
        "record": RECORD,
        "nothing-held": RECORD.replace(b"held=40", b"held=0").replace(b"cd" * 16, b""),
        "with-state": RECORD + b"state=" + b"0f" * 40 + b"\n",
        "largest-size": RECORD.replace(b"size=100", b"size=9223372036854775807"),
        "encoded-name": RECORD.replace(b"report.pdf", b"r%C3%A9sum%C3%A9%20%3D%2050%25.pdf"),
        "later-key": RECORD + b"colour=blue\n",
    },
    "settings": {
        "crlf": settings_input(b"Ann", b"[KorvelChat]\r\nNickName=Bob\r\nEmail=b@example.org\r\n"
                               b"TTSSpeed=110\r\nMsgAlert=1\r\n"),
        "lf-bom": settings_input(b" 140.5 ", b"\xef\xbb\xbf[KorvelChat]\nTTSSpeed=95\nTTSOn=1\n",
                                 key=3),
        "other-sections": settings_input(b"\"quoted\"", b"[Other]\r\nNickName=x\r\n\r\n"
                                         b"[korvelchat]\r\nEmail = 'a'\r\n\r\n[Last]\r\n",
                                         key=1, lower=1),
        "no-section": settings_input(b"0", b"; a comment\nNickName=outside\n", key=11),
        "windows-1252": settings_input(b"caf\xc3\xa9", b"[KorvelChat]\r\nNickName=Ren\xe9\r\n"),
        "last-line-open": settings_input(b"line\r\nbreak", b"[KorvelChat]\rTTSVoice=en\rWaveFile=a.wav",
                                         key=6),
        "binary": settings_input(b"x", b"\x00\x01\x02\x03binary\xff\xfe"),
        "empty": settings_input(b"", b""),
    },
}


def write(folder, name, data):
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


def main():
    corpus = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus")
    targets = sys.argv[1:] or ["receive"] + sorted(PURE_SEEDS)
    for target in targets:
        if target == "receive":
            for name, (flags, rounds) in sorted(SEEDS.items()):
                write(os.path.join(corpus, "receive"), "seed-" + name, seed(flags, rounds))
        else:
            for name, data in sorted(PURE_SEEDS[target].items()):
                write(os.path.join(corpus, target), "seed-" + name, data)


if __name__ == "__main__":
    main()
