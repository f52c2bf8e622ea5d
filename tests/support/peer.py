#!/usr/bin/env python3
"""A scripted peer on loopback for the tests: it connects to the program and
plays its steps in order, writing with TCP_NODELAY so that every write leaves
as a segment of its own.

    peer.py PORT STEP...

Steps (texts take Python escapes, e.g. "\\x00"):
    send:TEXT           one write
    bytewise:TEXT       one write per byte, 2 ms apart
    junk:N[:PREFIX]     N bytes of 'x' (no blank, no tag), in 1 MiB writes, the
                        first of them after PREFIX
    repeat:N:TEXT       one write of TEXT N times over
    burst:N:PER_MS      N chat lines "[MESSAGE] Bob:line i", PER_MS of them each millisecond
    expect:TEXT         reads until TEXT has come from the program
    await:TEXT          prints "await TEXT" and waits for a line on its input: the
                        test answers once the program shows a line holding TEXT
    sleep:MS            pauses
    hold                waits until the program closes the connection
    probe:N             N further connection attempts; prints how many were refused
The connection is closed after the last step; "peer done" is printed then.
"""
import socket
import sys
import time


def text(arg):
    return arg.encode("latin-1").decode("unicode_escape").encode("latin-1")


def connect(port):
    sock = socket.create_connection(("127.0.0.1", port), timeout=20)
    sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    return sock


def probe(port, count):
    refused = 0
    for _ in range(count):
        try:
            extra = socket.create_connection(("127.0.0.1", port), timeout=5)
        except ConnectionRefusedError:
            refused += 1
            continue
        extra.close()
    print("refused %d of %d" % (refused, count), flush=True)


def main():
    port = int(sys.argv[1])
    sock = connect(port)
    got = b""
    for step in sys.argv[2:]:
        kind, _, arg = step.partition(":")
        if kind == "send":
            sock.sendall(text(arg))
        elif kind == "bytewise":
            for b in text(arg):
                sock.sendall(bytes([b]))
                time.sleep(0.002)
        elif kind == "junk":
            count, _, prefix = arg.partition(":")
            left = int(count)
            chunk = b"x" * (1 << 20)
            head = text(prefix)
            while left > 0:
                n = min(left, len(chunk))
                sock.sendall(head + chunk[:n])
                head = b""
                left -= n
        elif kind == "repeat":
            count, _, part = arg.partition(":")
            sock.sendall(text(part) * int(count))
        elif kind == "burst":
            count, _, per_ms = arg.partition(":")
            per_ms = int(per_ms)
            for i in range(int(count)):
                sock.sendall(b"[MESSAGE] Bob:line %d" % i)
                if (i + 1) % per_ms == 0:
                    time.sleep(0.001)
        elif kind == "expect":
            want = text(arg)
            while want not in got:
                data = sock.recv(65536)
                if not data:
                    sys.exit("peer: closed before %r came; got %r" % (want, got[-200:]))
                got += data
        elif kind == "await":
            print("await " + arg, flush=True)
            if not sys.stdin.readline():
                sys.exit("peer: the test went away during %r" % step)
        elif kind == "sleep":
            time.sleep(int(arg) / 1000.0)
        elif kind == "hold":
            sock.settimeout(None)
            while sock.recv(65536):
                pass
        elif kind == "probe":
            probe(port, int(arg))
        else:
            sys.exit("peer: unknown step %r" % step)
    sock.close()
    print("peer done", flush=True)


if __name__ == "__main__":
    main()
