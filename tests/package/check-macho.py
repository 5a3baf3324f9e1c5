#!/usr/bin/env python3
"""Checks a Mach-O plug-in library (one architecture, or a Universal file of several) as dyld
would load it, read from the file itself: each slice's CPU, a dynamic library exporting only
_REALPluginMain, needing only libSystem and CoreGraphics, its minimum macOS, the classic dyld
information (no chained fixups), an install name that is no path of the build machine, no path
of the given folders anywhere in the file, and on arm64 a code signature whose page hashes
match the pages.
Usage: check-macho.py FILE --arch ARCH... --minimum X.Y [--no-path DIR]..."""
import argparse
import hashlib
import struct
import sys

CPU = {0x01000007: "x86_64", 0x0100000C: "arm64"}
ALLOWED = {"/usr/lib/libSystem.B.dylib",
           "/System/Library/Frameworks/CoreGraphics.framework/Versions/A/CoreGraphics"}
LC_ID_DYLIB, LC_LOAD_DYLIB, LC_CODE_SIGNATURE = 0xD, 0xC, 0x1D
LC_DYLD_INFO, LC_DYLD_INFO_ONLY, LC_BUILD_VERSION = 0x22, 0x80000022, 0x32
LC_VERSION_MIN_MACOSX, LC_DYLD_CHAINED_FIXUPS, LC_DYLD_EXPORTS_TRIE = 0x24, 0x80000034, 0x80000033
LC_LOAD_WEAK_DYLIB, LC_REEXPORT_DYLIB, LC_LAZY_LOAD_DYLIB = 0x80000018, 0x8000001F, 0x20


def uleb(data, at):
    value = shift = 0
    while True:
        byte = data[at]
        at += 1
        value |= (byte & 0x7F) << shift
        shift += 7
        if byte < 0x80:
            return value, at


def trie_names(trie):
    """The names of an export trie: (prefix, node offset) walked depth first."""
    names, stack, seen = [], [("", 0)], set()
    while stack:
        prefix, node = stack.pop()
        if node in seen or node >= len(trie):
            raise ValueError("malformed export trie")
        seen.add(node)
        size, at = uleb(trie, node)
        if size:
            names.append(prefix)
        at += size
        count = trie[at]
        at += 1
        for _ in range(count):
            end = trie.index(b"\0", at)
            label = trie[at:end].decode()
            child, at = uleb(trie, end + 1)
            stack.append((prefix + label, child))
    return sorted(names)


def version(encoded):
    return f"{encoded >> 16}.{(encoded >> 8) & 0xFF}"


def check_signature(data, offset, size, problems):
    blob = data[offset:offset + size]
    magic, length, count = struct.unpack_from(">III", blob, 0)
    if magic != 0xFADE0CC0:
        problems.append("the code signature is no embedded signature")
        return
    directories = 0
    for i in range(count):
        kind, at = struct.unpack_from(">II", blob, 12 + 8 * i)
        if struct.unpack_from(">I", blob, at)[0] != 0xFADE0C02:
            continue
        directories += 1
        (_, _, _, flags, hash_offset, _, special, slots, limit, hash_size, hash_type, _,
         page_log) = struct.unpack_from(">IIIIIIIIIBBBB", blob, at)
        if hash_type != 2 or hash_size != 32:
            problems.append(f"the code directory hashes with type {hash_type}, not SHA-256")
            continue
        if not flags & 0x2:
            problems.append("the code signature is not ad hoc")
        if limit != offset:
            problems.append(f"the signature covers {limit} bytes, not the {offset} before it")
        page = 1 << page_log
        if slots != (limit + page - 1) // page:
            problems.append(f"{slots} page hashes for {limit} bytes in pages of {page}")
        for n in range(slots):
            want = blob[at + hash_offset + 32 * n:at + hash_offset + 32 * (n + 1)]
            got = hashlib.sha256(data[n * page:min((n + 1) * page, limit)]).digest()
            if want != got:
                problems.append(f"page {n} does not match its hash in the code signature")
                break
    if directories == 0:
        problems.append("the code signature has no code directory")


def check_slice(data, expected_arch, minimum, problems):
    magic, cpu, _, filetype, ncmds, _, _ = struct.unpack_from("<IIIIIII", data, 0)
    if magic != 0xFEEDFACF:
        problems.append("not a 64-bit Mach-O file")
        return None
    arch = CPU.get(cpu, hex(cpu))
    say = lambda text: problems.append(f"{arch}: {text}")
    if filetype != 6:
        say(f"file type {filetype}, not a dynamic library")
    at, needed, exports, minos, signature, dyld_info = 32, [], None, None, None, False
    for _ in range(ncmds):
        cmd, size = struct.unpack_from("<II", data, at)
        if cmd in (LC_LOAD_DYLIB, LC_LOAD_WEAK_DYLIB, LC_REEXPORT_DYLIB, LC_LAZY_LOAD_DYLIB,
                   LC_ID_DYLIB):
            name_at = struct.unpack_from("<I", data, at + 8)[0]
            name = data[at + name_at:at + size].split(b"\0")[0].decode()
            if cmd == LC_ID_DYLIB:
                if name.startswith("/"):
                    say(f"install name {name}, a path of the build machine")
            else:
                needed.append(name)
        elif cmd in (LC_DYLD_INFO, LC_DYLD_INFO_ONLY):
            dyld_info = True
            export_off, export_size = struct.unpack_from("<II", data, at + 40)
            exports = trie_names(data[export_off:export_off + export_size])
        elif cmd == LC_DYLD_EXPORTS_TRIE:
            say("an exports trie command, which comes with chained fixups")
        elif cmd == LC_DYLD_CHAINED_FIXUPS:
            say("chained fixups, which macOS before 12 cannot load")
        elif cmd == LC_BUILD_VERSION:
            platform, minos_raw = struct.unpack_from("<II", data, at + 8)
            if platform != 1:
                say(f"built for platform {platform}, not macOS")
            minos = version(minos_raw)
        elif cmd == LC_VERSION_MIN_MACOSX:
            minos = version(struct.unpack_from("<I", data, at + 8)[0])
        elif cmd == LC_CODE_SIGNATURE:
            signature = struct.unpack_from("<II", data, at + 8)
        at += size
    if arch != expected_arch:
        say(f"expected {expected_arch}")
    if not dyld_info:
        say("no classic dyld information")
    if exports != ["_REALPluginMain"]:
        say(f"exports {exports}, expected only _REALPluginMain")
    extra = [n for n in needed if n not in ALLOWED]
    if extra or "/usr/lib/libSystem.B.dylib" not in needed:
        say(f"needs {needed}, expected libSystem and at most CoreGraphics")
    if minos != minimum:
        say(f"minimum macOS {minos}, expected {minimum}")
    if arch == "arm64":
        if signature is None:
            say("no code signature, which Apple silicon needs to run it")
        else:
            before = len(problems)
            check_signature(data, signature[0], signature[1], problems)
            problems[before:] = [f"{arch}: {p}" for p in problems[before:]]
    return arch


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("file")
    parser.add_argument("--arch", action="append", required=True)
    parser.add_argument("--minimum", required=True)
    parser.add_argument("--no-path", action="append", default=[])
    args = parser.parse_args()
    with open(args.file, "rb") as f:
        data = f.read()
    problems = []
    if struct.unpack_from(">I", data, 0)[0] == 0xCAFEBABE:
        count = struct.unpack_from(">I", data, 4)[0]
        slices = [struct.unpack_from(">IIIII", data, 8 + 20 * i) for i in range(count)]
        parts = [data[offset:offset + size] for _, _, offset, size, _ in slices]
    else:
        parts = [data]
    if len(parts) != len(args.arch):
        problems.append(f"{len(parts)} architectures, expected {len(args.arch)}")
    found = [check_slice(part, arch, args.minimum, problems)
             for part, arch in zip(parts, args.arch)]
    for path in args.no_path:
        if path.encode() in data:
            problems.append(f"holds the path {path}")
    for problem in problems:
        print(f"check-macho: {args.file}: {problem}", file=sys.stderr)
    if problems:
        sys.exit(1)
    print(f"check-macho: {' '.join(found)}: exports only _REALPluginMain, needs "
          f"libSystem and CoreGraphics only, from macOS {args.minimum}")


if __name__ == "__main__":
    main()
