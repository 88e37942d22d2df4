#!/usr/bin/env python3
"""Copies the inner setup's stored file (the row hzl-probe marks as the setup
row) from one payload folder into another:

    copy_setup_file.py HZL_PROBE FROM_DIR TO_DIR
"""
import json
import os
import shutil
import subprocess
import sys


def main():
    if len(sys.argv) != 4:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    probe, source, target = sys.argv[1:]
    rows = json.loads(subprocess.run([probe, "--json", "--manifest"], stdout=subprocess.PIPE,
                                     check=True).stdout)
    name = next(row["file"] for row in rows if row["setup"])
    shutil.copyfile(os.path.join(source, name), os.path.join(target, name))
    return 0


if __name__ == "__main__":
    sys.exit(main())
