#!/usr/bin/env python3
"""Makes the table of today's figures from the outputs bench/figures.sh kept
and writes it between the markers of each file given:

  figures.py OUTPUT_DIR FILE...

OUTPUT_DIR holds codec.txt, digest.txt, launcher.txt and signing.txt (any
of them; a missing part is left out of the table). In each FILE the lines from
"<!-- figures: begin -->" to "<!-- figures: end -->" are replaced.
"""

import os
import re
import sys

BEGIN = "<!-- figures: begin (made by bench/figures.sh; do not edit by hand) -->"
END = "<!-- figures: end -->"


def read(folder, part):
    path = os.path.join(folder, part + ".txt")
    if not os.path.exists(path):
        return None
    with open(path) as f:
        return f.read()


def when(text):
    """The part's run line: time, commit, load."""
    m = re.search(r"^run: (.*), commit (\S+), load average (\S+) before", text, re.M)
    after = re.search(r"^load average after: (\S+)", text, re.M)
    return "%s, %s, load %s to %s" % (m.group(1), m.group(2), m.group(3), after.group(1) if after else "?")


def find(pattern, text):
    m = re.search(pattern, text, re.M)
    if not m:
        sys.exit("figures.py: no match for %r" % pattern)
    return m.groups()


def thousands(n):
    return "{:,}".format(int(n))


def codec_rows(text):
    figures = dict(re.findall(r"^([^:\n]+): (.+)$", text.split("\nfigures:\n", 1)[1], re.M))

    def rate(key):
        return [float(v) for v in figures[key + " MB/s"].split(" / ")]

    def against(ours, theirs):
        a, b = rate(ours), rate(theirs)
        return "%.1f / %.1f MB/s against %.1f / %.1f: %.2f / %.2f" % (a[0], a[1], b[0], b[1], a[0] / b[0],
                                                                      a[1] / b[1])

    def size(ours, theirs):
        a, b = int(figures[ours]), int(figures[theirs])
        return "%s against %s bytes: %.3f" % (thousands(a), thousands(b), a / b)

    def mib(key):
        return "%.1f" % (int(figures["peak %s KiB" % key]) / 1024)

    rows = [
        ("decode, `hzl decompress` against `gzip -d`", against("hzl decompress", "gzip -d")),
        ("encode, `hzl compress` against `gzip -6`", against("hzl compress", "gzip -6")),
        ("encode, `hzl compress --best` against `gzip -9`", against("hzl compress --best", "gzip -9")),
        ("size, default against `gzip -9`", size("hzl compress bytes", "gzip -9 bytes")),
        ("size, `--best` against `gzip -9`", size("hzl compress --best bytes", "gzip -9 bytes")),
        ("size, deflate held to a 4 KB window, against `gzip -9`",
         size("deflate 4 KB window bytes", "gzip -9 bytes")),
        ("peak memory, quarter corpus → whole (MiB)",
         "compress %s → %s, `--best` %s (whole), decompress %s → %s; `gzip -d` %s"
         % (mib("compress quarter"), mib("compress whole"), mib("compress --best whole"),
            mib("decompress quarter"), mib("decompress whole"), mib("gzip -d whole"))),
    ]
    for prefix, label in (("native", "native"), ("wine", "32-bit Windows build under Wine")):
        if prefix + " LzhDecode MB/s" in figures:
            a, b = rate(prefix + " LzhDecode"), rate(prefix + " DecompressFile")
            rows.append(("decode in memory (`decode_bench`), %s" % label,
                         "`LzhDecode` %.1f / %.1f MB/s, `DecompressFile` %.1f / %.1f MB/s" % (a[0], a[1], b[0], b[1])))
    title = "codec: %.1f MB corpus, %s rounds (%s)" % (int(figures["corpus bytes"]) / 1e6, figures["rounds"], when(text))
    return title, rows


def digest_rows(text):
    values = {}  # engine and way -> [(build, "fastest / median")]
    for section in re.split(r"^=== ", text, flags=re.M)[1:]:
        build = "native" if section.startswith("native") else "under Wine"
        for name, fastest, median in re.findall(r"^  (\S.*?)\s+(\d+) MB/s\s+(\d+) MB/s$", section, re.M):
            values.setdefault(name, []).append("%s %s / %s MB/s" % (build, fastest, median))
    rows = [(name.replace("sha256sum FILE", "`sha256sum FILE`"), "; ".join(v)) for name, v in values.items()]
    rounds = find(r"(\d+) rounds \(MB/s", text)[0]
    size = find(r"file: \S+, (\d+) bytes", text)[0]
    return "digest: SHA-256 over %.0f MiB, %s rounds (%s)" % (int(size) / 2**20, rounds, when(text)), rows


def launcher_rows(text):
    rounds = find(r"Launcher benchmark under Wine: (\d+) rounds", text)[0]
    end = find(r"^  to process end  fastest\s+([\d.]+) ms = ([\d.]+) x cp \(([\d.]+) ms\)\s+median\s+([\d.]+) ms = "
               r"([\d.]+) x cp \(([\d.]+) ms\)", text)
    start = find(r"^  to setup start  fastest\s+([\d.]+) ms = ([\d.]+) x cp \(([\d.]+) ms\)\s+median\s+([\d.]+) ms = "
                 r"([\d.]+) x cp \(([\d.]+) ms\)", text)
    own_end = find(r"^  to process end  median of each round's full - small\s+([\d.]+) ms = ([\d.]+) x cp", text)
    full = find(r"^  launcher, full-size payload\s+([\d.]+)\s+([\d.]+)\s+([\d.]+)\s+([\d.]+)", text)
    check = find(r"the check's cost, digest while writing \+ read-back into the digest: ([\d.]+) / ([\d.]+) ms", text)
    portable = find(r"the same with the portable engine [^:]*: ([\d.]+) / ([\d.]+) ms", text)
    plain = find(r"decompressing it without the digest ([\d.]+) / ([\d.]+)", text)
    decode = find(r"decoding it alone, in memory, with the decoder as the launcher is built: ([\d.]+) / ([\d.]+) ms",
                  text)
    peak = find(r"full-size payload\s+\d+ bytes stored: median ([\d.]+) MiB", text)
    rows = [
        ("full-size launcher (80.6 MB stored), to its end and to the setup's start",
         "%s / %s ms and %s / %s ms" % full),
        ("payload part (full − small) against `cp`, to the launcher's end",
         "%s × / %s ×; each round's own difference %s ×" % (end[1], end[4], own_end[1])),
        ("payload part against `cp`, to the setup's start", "%s × / %s ×" % (start[1], start[4])),
        ("the full-size `Setup.ex_`: `Decompress()` with its files and flushes", "%s / %s ms" % plain),
        ("the same decoded alone, in memory, as the launcher is built", "%s / %s ms" % decode),
        ("the hand-over check (digest while writing, read-back)",
         "%s / %s ms; with the portable engine %s / %s ms" % (check + portable)),
        ("peak private memory, full-size payload", "%s MiB" % peak),
    ]
    return "launcher under Wine: %s rounds (%s)" % (rounds, when(text)), rows


def signing_rows(text):
    rounds, version = find(r"osslsigncode add, (\d+) rounds \(([^)]*)\)", text)
    responder = find(r"local RFC 3161 responder[^\n]*?([\d.]+) / ([\d.]+)$", text)
    builtin = find(r"built-in authority, no service[^\n]*?([\d.]+) / ([\d.]+)$", text)
    asking = find(r"asking the service, median of each round's own\s+([\d.]+)$", text)[0]
    slowest = find(r"slowest try against the responder\s+([\d.]+)$", text)[0]
    rows = [
        ("`osslsigncode add`, the tests' RFC 3161 responder on 127.0.0.1", "%s / %s s" % responder),
        ("the same with the built-in authority, no service", "%s / %s s" % builtin),
        ("asking the service (each round's own difference, median); the slowest try",
         "%s s; %s s" % (asking, slowest)),
    ]
    return "time stamps: %s rounds, %s (%s)" % (rounds, version, when(text)), rows


def table(folder):
    lines = [BEGIN, "", "| benchmark | figure | fastest / median |", "|---|---|---|"]
    for part, rows_of in (("codec", codec_rows), ("digest", digest_rows), ("launcher", launcher_rows),
                          ("signing", signing_rows)):
        text = read(folder, part)
        if text is None:
            continue
        title, rows = rows_of(text)
        for i, (figure, value) in enumerate(rows):
            lines.append("| %s | %s | %s |" % (title if i == 0 else "", figure, value))
    lines += ["", END]
    return "\n".join(lines)


def main():
    if len(sys.argv) < 3:
        sys.exit("usage: figures.py OUTPUT_DIR FILE...")
    block = table(sys.argv[1])
    for path in sys.argv[2:]:
        with open(path) as f:
            text = f.read()
        start, end = text.find(BEGIN), text.find(END)
        if start < 0 or end < start:
            sys.exit("figures.py: %s has no figures markers" % path)
        with open(path, "w") as f:
            f.write(text[:start] + block + text[end + len(END):])
        print("figures.py: wrote the table into %s" % path)
    return 0


if __name__ == "__main__":
    sys.exit(main())
