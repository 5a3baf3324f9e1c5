#!/usr/bin/env python3
"""Makes a DLL linked by Zig the same bytes from every build: its linker writes the link time
into the headers and a reference to the program database it wrote beside the DLL, whose
identifier hashes the build's paths. The times become 0 and the reference goes (the debug
directory emptied), as a linker without time stamps and debug records writes them.
Usage: pe-reproducible.py FILE.dll"""
import struct
import sys


def main(path):
    with open(path, "rb") as f:
        data = bytearray(f.read())
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    if data[pe:pe + 4] != b"PE\0\0":
        sys.exit(f"pe-reproducible: {path}: not a PE file")
    coff = pe + 4
    sections, = struct.unpack_from("<H", data, coff + 2)
    optional_size, = struct.unpack_from("<H", data, coff + 16)
    optional = coff + 20
    magic, = struct.unpack_from("<H", data, optional)
    directories = optional + (112 if magic == 0x20B else 96)
    struct.pack_into("<I", data, coff + 4, 0)  # link time

    table = optional + optional_size
    def offset_of(rva):
        for i in range(sections):
            s = table + 40 * i
            size, address, _, raw = struct.unpack_from("<IIII", data, s + 8)
            if address <= rva < address + size:
                return raw + rva - address
        sys.exit(f"pe-reproducible: {path}: address {rva:#x} in no section")

    export_rva, export_size = struct.unpack_from("<II", data, directories)
    if export_size:
        struct.pack_into("<I", data, offset_of(export_rva) + 4, 0)  # the export table's time
    debug_rva, debug_size = struct.unpack_from("<II", data, directories + 6 * 8)
    if debug_size:
        start = offset_of(debug_rva)
        for entry in range(start, start + debug_size, 28):
            size, _, raw = struct.unpack_from("<III", data, entry + 16)
            data[raw:raw + size] = bytes(size)
        data[start:start + debug_size] = bytes(debug_size)
        struct.pack_into("<II", data, directories + 6 * 8, 0, 0)
    with open(path, "wb") as f:
        f.write(data)


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    main(sys.argv[1])
