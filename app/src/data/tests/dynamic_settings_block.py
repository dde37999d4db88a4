#!/usr/bin/env python3
"""Independent reader and writer of dynamic-settings value blocks (big-endian stream).

decode HEX TYPES      prints the digest in hex, then one value per line by the type letters
                      (f double, i int32, s string; a null string prints <null>)
encode DEFINITION TYPES VALUE...   prints the block in hex for the UTF-8 MD5 of DEFINITION
"""
import hashlib
import struct
import sys


def decode(block, types):
    pos = 0
    (length,) = struct.unpack_from(">I", block, pos)
    pos += 4
    print(block[pos:pos + length].hex())
    pos += length
    for t in types:
        if t == "f":
            (v,) = struct.unpack_from(">d", block, pos)
            pos += 8
            print(repr(v))
        elif t == "i":
            (v,) = struct.unpack_from(">i", block, pos)
            pos += 4
            print(v)
        else:
            (n,) = struct.unpack_from(">I", block, pos)
            pos += 4
            if n == 0xFFFFFFFF:
                print("<null>")
            else:
                print(block[pos:pos + n].decode("utf-16-be"))
                pos += n
    if pos != len(block):
        raise SystemExit("trailing bytes: %d" % (len(block) - pos))


def encode(definition, types, values):
    out = struct.pack(">I", 16) + hashlib.md5(definition.encode("utf-8")).digest()
    for t, v in zip(types, values):
        if t == "f":
            out += struct.pack(">d", float(v))
        elif t == "i":
            out += struct.pack(">i", int(v))
        else:
            data = v.encode("utf-16-be")
            out += struct.pack(">I", len(data)) + data
    print(out.hex())


if __name__ == "__main__":
    if sys.argv[1] == "decode":
        decode(bytes.fromhex(sys.argv[2]), sys.argv[3])
    else:
        encode(sys.argv[2], sys.argv[3], sys.argv[4:])
