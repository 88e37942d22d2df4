#!/usr/bin/env python3
"""Writes the expected SHA-256 digests of the length test, computed by
Python's hashlib (OpenSSL), as a C++ table for sha256_test.cpp:

  make_length_vectors.py OUT.inc

Message n (of length n) has the byte (7 * i + 31 * n + 1) mod 256 at
position i; LengthMessage in sha256_test.cpp makes the same bytes. The
lengths: every one from 0 to 200 (each fill of a last block, both padding
forms, one to four blocks), and longer ones around the next block and page
boundaries."""

import hashlib
import sys

LENGTHS = list(range(0, 201)) + [247, 248, 255, 256, 257, 1000, 4095, 4096, 4097, 65543]


def message(n):
    return bytes((7 * i + 31 * n + 1) % 256 for i in range(n))


def main():
    lines = ["// Made by make_length_vectors.py at build time: {length, SHA-256} by hashlib.\n"]
    for n in LENGTHS:
        lines.append('{%d, "%s"},\n' % (n, hashlib.sha256(message(n)).hexdigest()))
    text = "".join(lines)
    try:
        with open(sys.argv[1]) as f:
            if f.read() == text:
                return 0
    except OSError:
        pass
    with open(sys.argv[1], "w") as f:
        f.write(text)
    return 0


if __name__ == "__main__":
    sys.exit(main())
