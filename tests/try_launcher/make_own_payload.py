#!/usr/bin/env python3
"""A payload folder of one's own, as a payload maker makes one, for the tests
of scripts/try-launcher.sh:

    make_own_payload.py HZL HZL_PROBE SETUP.exe OUT_DIR

Every row of the launcher's table (hzl-probe --manifest) gets a file of its
own: a plain row some text, a compressed row `hzl compress` of some bytes,
the setup row `hzl compress SETUP.exe`. None of them equals the demo
payload's file of that name."""

import json
import os
import shutil
import subprocess
import sys
import tempfile


def main():
    if len(sys.argv) != 5:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    hzl, probe, setup, out = sys.argv[1:]
    rows = json.loads(subprocess.run([probe, "--json", "--manifest"], stdout=subprocess.PIPE,
                                     check=True).stdout)
    shutil.rmtree(out, ignore_errors=True)
    os.makedirs(out)
    with tempfile.TemporaryDirectory() as scratch:
        for row in rows:
            target = os.path.join(out, row["file"])
            if row["setup"]:
                source = setup
            else:
                text = ("own payload, row %d, %s\r\n" % (row["row"], row["file"])).encode("ascii")
                data = text * (20 + 7 * row["row"]) + bytes(range(256)) * row["row"]
                if row["form"] != "compressed":
                    with open(target, "wb") as f:
                        f.write(data)
                    continue
                source = os.path.join(scratch, "row-%d" % row["row"])
                with open(source, "wb") as f:
                    f.write(data)
            subprocess.run([hzl, "compress", source, target], check=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
