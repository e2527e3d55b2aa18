#!/usr/bin/env python3
"""Finishes a Windows image as it ships: writes its PE checksum.

Usage: pe-finish.py IMAGE

The checksum is the one the system's image loader checks for kernel drivers
(and the one CheckSumMappedFile computes): the file summed as 16-bit words
with the carry folded back in, the checksum field itself counted as zero,
plus the file's length.
"""
import struct
import sys


def checksum_offset(image: bytes) -> int:
    pe = struct.unpack_from("<I", image, 0x3C)[0]
    if image[pe:pe + 4] != b"PE\0\0":
        raise ValueError("no PE signature")
    return pe + 4 + 20 + 64  # signature, file header, then CheckSum in the optional header


def pe_checksum(image: bytes) -> int:
    at = checksum_offset(image)
    data = image[:at] + b"\0\0\0\0" + image[at + 4:]
    if len(data) % 2:
        data += b"\0"
    total = 0
    for (word,) in struct.iter_unpack("<H", data):
        total += word
        total = (total & 0xFFFF) + (total >> 16)
    total = (total & 0xFFFF) + (total >> 16)
    return (total + len(image)) & 0xFFFFFFFF


def main() -> int:
    path = sys.argv[1]
    with open(path, "rb") as f:
        image = bytearray(f.read())
    struct.pack_into("<I", image, checksum_offset(image), pe_checksum(bytes(image)))
    with open(path, "wb") as f:
        f.write(image)
    return 0


if __name__ == "__main__":
    sys.exit(main())
