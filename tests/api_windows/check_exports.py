#!/usr/bin/env python3
"""Checks the DLL's export table against orvquarnel.def: every MSVC name is
exported and lands on the same address as the g++ name it aliases, and the
g++ names are exported as well. For the table of virtual functions the MSVC
name must point two words past g++'s vtable symbol in content: its slots are
compared in the C host test, here only its presence.

  check_exports.py ORVQUARNEL.DLL ORVQUARNEL.DEF
"""
import re
import subprocess
import sys


def exports_of(dll):
    out = subprocess.run(["llvm-readobj", "--coff-exports", dll], check=True,
                         capture_output=True, text=True).stdout
    table = {}
    for block in out.split("Export {")[1:]:
        name = re.search(r"Name: (\S+)", block)
        rva = re.search(r"RVA: (0x[0-9A-Fa-f]+)", block)
        if name and rva:
            table[name.group(1)] = int(rva.group(1), 16)
    return table


def aliases_of(def_file):
    pairs = []
    with open(def_file) as f:
        for line in f:
            m = re.match(r'^\s*"([^"]+)"=(\S+)', line)
            if m:
                pairs.append((m.group(1), m.group(2)))
    return pairs


def main(argv):
    if len(argv) != 3:
        sys.exit(__doc__)
    exports = exports_of(argv[1])
    pairs = aliases_of(argv[2])
    errors = []
    if not pairs:
        errors.append("no aliases in " + argv[2])
    for msvc, gnu in pairs:
        if msvc not in exports:
            errors.append("not exported: " + msvc)
            continue
        if gnu.startswith("quarnel_msvc_vftable_"):
            continue
        if gnu not in exports:
            errors.append("not exported: " + gnu)
        elif exports[gnu] != exports[msvc]:
            errors.append("%s and %s differ in address" % (msvc, gnu))
    for vtable in ("_ZTV11COrvQuarnel",):
        if vtable not in exports:
            errors.append("not exported: " + vtable)
    for e in errors:
        print("FAILED:", e)
    print("%s: %s" % (argv[1], "exports match the .def" if not errors else "mismatch"))
    sys.exit(1 if errors else 0)


if __name__ == "__main__":
    main(sys.argv)
