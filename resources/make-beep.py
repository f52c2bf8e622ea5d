#!/usr/bin/env python3
"""Writes beep.wav, the default alert: a soft two-note chime, 0.45 s, mono 16-bit.

Run from this folder; the WAV is kept in the repository, so this is only needed
to change it. The same input always gives the same bytes.
"""
import math
import struct
import wave

RATE = 44100
# (start in seconds, frequency in Hz, length in seconds)
NOTES = [(0.00, 880.0, 0.30), (0.12, 1318.5, 0.33)]
LENGTH = 0.45
PEAK = 0.45  # of full scale: an alert, not an alarm


def sample(t):
    value = 0.0
    for start, freq, length in NOTES:
        u = t - start
        if u < 0 or u > length:
            continue
        attack = min(1.0, u / 0.004)          # 4 ms, no click
        decay = math.exp(-u * 9.0)             # a bell's fall
        release = min(1.0, (length - u) / 0.02)  # ends at zero
        tone = math.sin(2 * math.pi * freq * u) + 0.25 * math.sin(4 * math.pi * freq * u)
        value += attack * decay * release * tone / 1.25
    return value


def main():
    frames = bytearray()
    for i in range(int(RATE * LENGTH)):
        v = max(-1.0, min(1.0, PEAK * sample(i / RATE)))
        frames += struct.pack("<h", int(round(v * 32767)))
    with wave.open("beep.wav", "wb") as out:
        out.setnchannels(1)
        out.setsampwidth(2)
        out.setframerate(RATE)
        out.writeframes(bytes(frames))


if __name__ == "__main__":
    main()
