#!/usr/bin/env python3
"""Prints the sum modulo 65,536 of the CRC-16/X-25 of each 65,536-byte chunk of a file."""
import sys

import crcmod.predefined

total = 0
with open(sys.argv[1], "rb") as f:
    while True:
        chunk = f.read(65536)
        if not chunk:
            break
        crc = crcmod.predefined.mkCrcFun("x-25")
        total = (total + crc(chunk)) & 0xFFFF
print(total)
