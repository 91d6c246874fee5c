#!/usr/bin/env python3
"""Fails when a source file includes a header of a layer above its own.

The layers, lowest first: platform, common, log, store, maintenance, write
and read (side by side: neither includes the other), api, tools. Headers
named without a folder are the public ones (api/ and common/), which the
host includes as they are installed.
"""
import os
import re
import sys

RANK = {"platform": 0, "common": 1, "log": 2, "store": 3, "maintenance": 4,
        "write": 5, "read": 5, "api": 6, "tools": 7}
BARE = {"COrvQuarnel.h": "api", "types.h": "common", "quarnel_export.h": "platform"}
INCLUDE = re.compile(r'\s*#\s*include\s+"([^"]+)"')


def layer_of(header):
    if "/" in header:
        return header.split("/", 1)[0]
    return BARE.get(header)


def main(root):
    faults = []
    for folder, rank in RANK.items():
        for base, _, files in os.walk(os.path.join(root, folder)):
            for name in sorted(files):
                if not name.endswith((".h", ".cc", ".c")):
                    continue
                path = os.path.join(base, name)
                with open(path, encoding="utf-8", errors="replace") as source:
                    for number, line in enumerate(source, 1):
                        match = INCLUDE.match(line)
                        if not match:
                            continue
                        target = layer_of(match.group(1))
                        if target not in RANK or target == folder:
                            continue
                        if RANK[target] >= rank:
                            faults.append(f"{os.path.relpath(path, root)}:{number}: "
                                          f"{folder} includes {match.group(1)} from {target}")
    for fault in faults:
        print(fault)
    if faults:
        print(f"{len(faults)} include(s) run against the layers", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1] if len(sys.argv) > 1 else
                  os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")))
