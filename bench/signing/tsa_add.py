#!/usr/bin/python3
"""How long `osslsigncode add` takes to add an RFC 3161 time stamp, the
ground for the signing script's time limit per try (--tsa-timeout):

    bench/signing/tsa_add.py [ROUNDS]

A small signed executable (a throw-away certificate of scripts/make-test-pki.sh)
is time-stamped in each round by the RFC 3161 responder of the tests on
127.0.0.1 (`-ts URL`: the whole HTTP exchange, the responder signing with
`openssl ts -reply`) and by osslsigncode's built-in authority (`-TSA-certs`:
the same work without a service), in a turning order, each after `sync` into
a fresh folder. Prints the fastest and the median of each, and the median of
each round's own difference (what asking a service costs). Everything lives in
a temporary folder that is removed at the end; prints figures, passes or
fails nothing."""

import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "package"))
import package_fixtures as fx  # noqa: E402
import tsa_service  # noqa: E402


def timed(command):
    subprocess.run(["sync"], check=True)
    started = time.perf_counter()
    result = fx.run(command)
    elapsed = time.perf_counter() - started
    assert result.returncode == 0, (command, result.stdout, result.stderr)
    return elapsed


def main():
    rounds = int(sys.argv[1]) if len(sys.argv) > 1 else 15
    scratch = tempfile.mkdtemp(prefix="tsa-add-bench.")
    responder = None
    try:
        pki = fx.make_pki(os.path.join(scratch, "pki"))
        main_c = os.path.join(scratch, "mini.c")
        with open(main_c, "w") as handle:
            handle.write(fx.MINI_MAIN)
        unsigned = os.path.join(scratch, "mini.exe")
        result = fx.run([fx.MINGW_CC, "-O2", main_c, "-static", "-s", "-mwindows", "-o", unsigned])
        assert result.returncode == 0, result.stderr
        signed = os.path.join(scratch, "signed.exe")
        result = fx.run(["osslsigncode", "sign", "-certs", os.path.join(pki, "codesign-chain.pem"),
                         "-key", os.path.join(pki, "codesign.key"), "-h", "sha256", "-in", unsigned, "-out", signed])
        assert result.returncode == 0, result.stdout
        responder = tsa_service.Responder(scratch, pki)
        kinds = {
            "responder": ["-ts", responder.url],
            "built-in": ["-TSA-certs", os.path.join(pki, "tsa-chain.pem"), "-TSA-key", os.path.join(pki, "tsa.key")],
        }
        times = {kind: [] for kind in kinds}
        for round_number in range(rounds):
            order = list(kinds) if round_number % 2 == 0 else list(reversed(kinds))
            for kind in order:
                folder = os.path.join(scratch, "round-%d-%s" % (round_number, kind))
                os.mkdir(folder)
                times[kind].append(timed(["osslsigncode", "add", "-h", "sha256"] + kinds[kind]
                                         + ["-in", signed, "-out", os.path.join(folder, "stamped.exe")]))
                shutil.rmtree(folder)
        print("osslsigncode add, %d rounds (%s), seconds fastest / median:" % (rounds, fx.run(
            ["osslsigncode", "--version"]).stdout.decode().split(",")[0]))
        for kind, label in (("responder", "local RFC 3161 responder (-ts http://127.0.0.1)"),
                            ("built-in", "built-in authority, no service (-TSA-certs)")):
            print("  %-48s %.3f / %.3f" % (label, min(times[kind]), statistics.median(times[kind])))
        differences = [a - b for a, b in zip(times["responder"], times["built-in"])]
        print("  %-48s %.3f" % ("asking the service, median of each round's own", statistics.median(differences)))
        print("  %-48s %.3f" % ("slowest try against the responder", max(times["responder"])))
        print("  requests answered by the responder: %d" % responder.requests)
    finally:
        if responder:
            responder.stop()
        shutil.rmtree(scratch)


if __name__ == "__main__":
    main()
