#!/usr/bin/env python3
"""Writes the NTSTATUS name table from a Windows ntstatus.h.

Usage: GenerateNtStatusNames.py NTSTATUS_H OUTPUT_INC

Takes every "#define NAME ((NTSTATUS)0x...)" of the facilities the drive
service names in its log (0, debugger 1, RPC 2 and 3, I/O 4, terminal
server 0xA, ACPI 0x14) and writes a C++ initialiser list sorted by code,
one {code, "NAME"} per line. Where a code has several names the first one
defined wins, except the names of the older headers kept below.
"""
import re
import sys

FACILITIES = {0x0, 0x1, 0x2, 0x3, 0x4, 0xA, 0x14}

# Codes whose name in the older headers is an alias defined later here.
PREFERRED = {0x00000080: "STATUS_ABANDONED_WAIT_0"}

DEFINE = re.compile(r"^#define\s+([A-Z][A-Z0-9_]*)\s+\(\(NTSTATUS\)\s*(0x[0-9A-Fa-f]+)L?\)", re.M)


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    source, output = sys.argv[1], sys.argv[2]
    with open(source, encoding="ascii", errors="strict") as f:
        text = f.read()
    names = {}
    for name, value in DEFINE.findall(text):
        code = int(value, 16)
        if (code >> 16) & 0xFFF not in FACILITIES:
            continue
        names.setdefault(code, name)
    for code, name in PREFERRED.items():
        if code in names:
            names[code] = name
    if not names.get(0) == "STATUS_SUCCESS":
        sys.exit("%s: no STATUS_SUCCESS; not an ntstatus.h?" % source)
    with open(output, "w", encoding="ascii") as f:
        f.write("// Generated from %s by GenerateNtStatusNames.py; do not edit.\n" % source)
        for code in sorted(names):
            f.write('{0x%08Xu, "%s"},\n' % (code, names[code]))


if __name__ == "__main__":
    main()
