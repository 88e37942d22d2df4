#!/usr/bin/env python3
"""Makes the demo payload: the 25 files the launcher carries, under their
file names, in their stored forms.

  make_demo_payload.py --hzl HZL --probe HZL_PROBE --setup DEMO_SETUP.exe --out DIR
                       [--full-size]

The rows, their stored forms and the product's sizes come from the
launcher's own payload table (`hzl-probe --json --manifest`). The twenty
compressed files are made with `hzl compress`; the inner setup's row holds
the compressed demo inner setup. The five plain files are real files of the
kind their names tell: a small valid PDF, a list of the payload's files, a
data file and notes.

By default the files are small (the launcher stays small and the tests
fast). With --full-size every file gets the size of the product's payload:
plain files exactly, compressed files with their real uncompressed sizes and
content that compresses about as well as the real files, so the stored
payload is about 80 MB. That content is deterministic: Wine's own 32-bit
DLLs (real machine code) mixed with pseudo-random blocks, or synthetic
code-like bytes where no Wine DLLs are installed.
"""

import argparse
import glob
import json
import os
import random
import shutil
import subprocess
import sys
import tempfile
from concurrent.futures import ThreadPoolExecutor

SMALL_DIVISOR = 2000        # small payload: uncompressed sizes scaled down by this
SMALL_MINIMUM = 1024
BLOCK = 4096                # content is mixed in blocks of this size
WINE_DLL_GLOB = "/usr/lib/i386-linux-gnu/wine/i386-windows/*.dll"
CALIBRATION_SIZE = 4 << 20  # bytes of code compressed to learn its ratio
CALIBRATION_PIECE = 64 << 10


# ---- plain files -----------------------------------------------------------

def crlf(lines):
    return "".join(line + "\r\n" for line in lines).encode("cp1252")


def fill_text(head, body_line, size):
    """`head` lines, then numbered `body_line`s, cut to exactly `size` bytes
    (ending in CRLF) when a size is given."""
    data = crlf(head)
    if size is None:
        return data
    n = 1
    while len(data) < size:
        data += crlf([body_line.format(n)])
        n += 1
    return data[:size - 2] + b"\r\n"


def note_text(name, size):
    return fill_text(
        ["Tarnwick 2026 - " + os.path.splitext(name)[0], "",
         "Dieses Verzeichnis enth\u00e4lt die Dateien der Installation.",
         "Das Setup startet von selbst; bitte schlie\u00dfen Sie vorher alle Programme."],
        "Hinweis {0}: Weitere Informationen finden Sie in der Hilfe.", size)


def data_text(name, size):
    return fill_text(["[%s]" % os.path.splitext(name)[0], "version=2026.1", "language=deu"],
                     "entry{0}=0", size)


def list_text(rows, size):
    return fill_text([name for name, _, _, _ in rows], "; {0}", size)


def pdf_document(size):
    """A valid one-page PDF. With a size, the page's content stream is filled
    with text lines (and spaces) until the file has exactly that size."""
    def build(content):
        objects = [
            b"<< /Type /Catalog /Pages 2 0 R >>",
            b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
            b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] "
            b"/Resources << /Font << /F1 5 0 R >> >> /Contents 4 0 R >>",
            b"<< /Length %d >>\nstream\n" % len(content) + content + b"\nendstream",
            b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
        ]
        out = bytearray(b"%PDF-1.4\n")
        offsets = []
        for number, body in enumerate(objects, 1):
            offsets.append(len(out))
            out += b"%d 0 obj\n" % number + body + b"\nendobj\n"
        xref = len(out)
        out += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objects) + 1)
        for offset in offsets:
            out += b"%010d 00000 n \n" % offset
        out += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(objects) + 1, xref)
        return bytes(out)

    content = b"BT /F1 18 Tf 72 770 Td (Kelvora Hilfe) Tj ET"
    if size is None:
        return build(content)
    lines = [content]
    n = 0
    while len(build(b"\n".join(lines))) < size:
        n += 1
        lines.append(b"BT /F1 9 Tf 72 %d Td (Abschnitt %d: Bedienung und Einstellungen) Tj ET"
                     % (750 - (n % 70) * 10, n))
    lines.pop()
    content = b"\n".join(lines)
    # The length digits may grow with the padding; settle the padding in two steps.
    for _ in range(3):
        missing = size - len(build(content))
        if missing <= 0:
            break
        content += b" " * missing
    document = build(content)
    if len(document) != size:
        raise SystemExit("cannot make a PDF of exactly %d bytes" % size)
    return document


def plain_content(name, rows):
    """The maker (size or None -> bytes) of a plain row's content, chosen by
    the kind of file its name tells."""
    extension = os.path.splitext(name)[1].lower()
    if extension == ".pdf":
        return pdf_document
    if extension == ".lst":
        return lambda size: list_text(rows, size)
    if extension == ".dat":
        return lambda size: data_text(name, size)
    return lambda size: note_text(name, size)


# ---- content of the compressed files ----------------------------------------

class CodeSource:
    """An endless, deterministic stream of machine-code-like bytes."""

    def __init__(self):
        self.data = b"".join(open(p, "rb").read() for p in sorted(glob.glob(WINE_DLL_GLOB)))
        if len(self.data) < CALIBRATION_SIZE:
            self.data = self._synthetic(8 << 20)

    @staticmethod
    def _synthetic(size):
        # Short "instructions" drawn unevenly from a small vocabulary, with
        # literal bytes in between: compresses roughly like real code.
        rng = random.Random(1)
        vocabulary = [rng.randbytes(rng.randint(2, 7)) for _ in range(600)]
        weights = [1.0 / (i + 1) for i in range(len(vocabulary))]
        out = bytearray()
        while len(out) < size:
            out += b"".join(rng.choices(vocabulary, weights, k=256))
            out += rng.randbytes(rng.randint(0, 48))
        return bytes(out[:size])

    def take(self, offset, size):
        out = bytearray()
        offset %= len(self.data)
        while len(out) < size:
            piece = self.data[offset:offset + size - len(out)]
            out += piece
            offset = (offset + len(piece)) % len(self.data)
        return bytes(out)


def mixed_content(code, row, size, random_share):
    """`size` bytes: blocks of code, and a share of pseudo-random blocks that
    do not compress, so the stored size comes near the product's."""
    rng = random.Random(1000 + row)
    out = bytearray()
    offset = rng.randrange(len(code.data))
    while len(out) < size:
        length = min(BLOCK, size - len(out))
        if rng.random() < random_share:
            out += rng.randbytes(length)
        else:
            out += code.take(offset, length)
            offset += length
    return bytes(out)


def compress(hzl, source, target):
    subprocess.run([hzl, "compress", source, target], check=True,
                   stdout=subprocess.DEVNULL)


def code_ratio(hzl, code, scratch):
    """Stored size / uncompressed size of plain code for this compressor."""
    sample = os.path.join(scratch, "calibration.bin")
    with open(sample, "wb") as f:
        # Pieces from all over the code, as the rows take theirs from anywhere.
        pieces = CALIBRATION_SIZE // CALIBRATION_PIECE
        for i in range(pieces):
            f.write(code.take(i * (len(code.data) // pieces), CALIBRATION_PIECE))
    compress(hzl, sample, sample + ".hzl")
    return os.path.getsize(sample + ".hzl") / CALIBRATION_SIZE


# ---- the payload ------------------------------------------------------------

def manifest_rows(probe):
    """(file name, stored compressed?, uncompressed size or None, stored size)
    of each row in resource order (the file of Test<k> is row k), with the
    sizes of the product's payload; and the row of the inner setup."""
    listing = subprocess.run([probe, "--json", "--manifest"], stdout=subprocess.PIPE, check=True).stdout
    rows = []
    setup_row = None
    for row in json.loads(listing):
        compressed = row["form"] == "compressed"
        rows.append((row["file"], compressed, row["uncompressed_size"] if compressed else None, row["stored_size"]))
        if row["setup"]:
            setup_row = row["row"]
    if setup_row is None:
        raise SystemExit("the payload table names no inner setup")
    return rows, setup_row


def make_payload(hzl, probe, setup, out, full_size, jobs):
    rows, setup_row = manifest_rows(probe)
    os.makedirs(out, exist_ok=True)
    scratch = tempfile.mkdtemp(prefix=".demo-payload-", dir=out)
    try:
        code = CodeSource()
        ratio = code_ratio(hzl, code, scratch) if full_size else None
        work = []
        for row, (name, compressed, raw_size, stored_size) in enumerate(rows, 1):
            target = os.path.join(out, name)
            if not compressed:
                with open(target, "wb") as f:
                    f.write(plain_content(name, rows)(stored_size if full_size else None))
                continue
            source = os.path.join(scratch, name + ".raw")
            size = raw_size if full_size else max(SMALL_MINIMUM, raw_size // SMALL_DIVISOR)
            if row == setup_row:
                # The demo inner setup; in full size padded behind its image
                # (an overlay Windows ignores) to the product's size.
                program = open(setup, "rb").read()
                if full_size and len(program) < raw_size:
                    program += mixed_content(code, row, raw_size - len(program), 0.0)
                content = program
            else:
                share = 0.0
                if full_size:
                    wanted = stored_size / raw_size
                    share = min(1.0, max(0.0, (wanted - ratio) / (1.0 - ratio)))
                content = mixed_content(code, row, size, share)
            with open(source, "wb") as f:
                f.write(content)
            work.append((source, target))
        with ThreadPoolExecutor(max_workers=jobs) as pool:
            for result in [pool.submit(compress, hzl, s, t) for s, t in work]:
                result.result()
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--hzl", required=True, help="the native hzl compressor")
    parser.add_argument("--probe", required=True, help="the native hzl-probe (for the payload table)")
    parser.add_argument("--setup", required=True, help="the demo inner setup program")
    parser.add_argument("--out", required=True, help="folder for the 25 files")
    parser.add_argument("--full-size", action="store_true", help="the product's file sizes")
    parser.add_argument("--jobs", type=int, default=min(8, os.cpu_count() or 1))
    args = parser.parse_args()
    make_payload(args.hzl, args.probe, args.setup, args.out, args.full_size, max(1, args.jobs))
    return 0


if __name__ == "__main__":
    sys.exit(main())
