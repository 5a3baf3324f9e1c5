#!/usr/bin/env python3
"""The instructions each method's call executes in the plug-in per pixel, counted under qemu.

Usage: count-instructions.py [--only=TARGET:TABLE,...] BUILD...
       (each a build folder with quillmark-count built; --only counts the tables named alone,
       for instance --only=x86-64:avx2,arm:neon, the ratios when avx2 is among them)

Builds tools/count/CountPlugin.c for this machine, runs BUILD/quillmark-count under the
target's qemu with it once per kernel table that qemu's CPU model runs, twice each (the counts
must agree), and prints a table of instructions per pixel and one of the NEON tables' ratios
against their targets. Exits 1 when a run fails or two runs differ; the targets only report.
"""
import os
import platform
import re
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
# The reference of the ratios. qemu 7.2 runs no VPCLMULQDQ: avx2-vpclmul's pixel loops are
# avx2's, so its rows are avx2's counts; only its hash folds 256-bit lanes, where avx2's folds
# 128-bit ones (as PMULL does).
REFERENCE = ("x86-64", "avx2")
# The tables with targets: (target, table, column title).
NEON = [("arm64", "neon-pmull"), ("arm64", "neon"), ("arm", "neon")]
MAX_RATIO, MAX_HASH_RATIO, MAX_HARD_RATIO = 2.0, 1.2, 1.3


def cache_value(build, name):
    with open(os.path.join(build, "CMakeCache.txt")) as f:
        for line in f:
            m = re.match(re.escape(name) + r":[A-Z]+=(.*)", line.strip())
            if m:
                return m.group(1)
    return ""


def emulator_of(build):
    """qemu for the build's target, and the target's short name."""
    qemu = cache_value(build, "QUILLMARK_EMULATOR")
    if not qemu:
        qemu = "qemu-" + platform.machine()
    name = os.path.basename(qemu)
    target = {"qemu-aarch64": "arm64", "qemu-arm": "arm", "qemu-x86_64": "x86-64",
              "qemu-i386": "x86"}.get(name, name)
    return qemu, target


def run(cmd, env=None):
    r = subprocess.run(cmd, env=env, capture_output=True, text=True)
    if r.returncode != 0:
        sys.exit(f"count-instructions: {' '.join(cmd)} failed ({r.returncode}):\n{r.stderr}")
    return r.stdout


def count_table(qemu, tool, plugin, table, out):
    """{row: instructions per pixel} of one table's run, and the raw counts."""
    env = dict(os.environ, QUILLMARK_KERNELS=table)
    labels = run([qemu, "-cpu", "max", "-plugin", f"{plugin},out={out}", tool], env).splitlines()
    kernels = [l.split()[2] for l in labels if l.startswith("# kernels ")]
    if kernels != [table]:
        sys.exit(f"count-instructions: {tool} ran {kernels} where {table} was asked for")
    rows = [l.split() for l in labels if not l.startswith("#")]
    with open(out) as f:
        counts = [l.split() for l in f]
    if len(counts) != len(rows):
        sys.exit(f"count-instructions: {len(rows)} calls but {len(counts)} counts ({tool})")
    raw = [(row, int(c[0])) for (row, _), c in zip(rows, counts)]
    per_pixel = {row: int(c[0]) / int(pixels) for (row, pixels), c in zip(rows, counts)}
    return per_pixel, raw


def main():
    builds = sys.argv[1:]
    only = None
    if builds and builds[0].startswith("--only="):
        only = {tuple(c.split(":", 1)) for c in builds.pop(0)[len("--only="):].split(",")}
    if not builds:
        sys.exit(__doc__)
    work = tempfile.mkdtemp(prefix="quillmark-count-")
    plugin = os.path.join(work, "count-plugin.so")
    run([os.environ.get("CC", "cc"), "-shared", "-fPIC", "-O2", "-Wall", "-Wextra", "-Werror",
         os.path.join(ROOT, "tools/count/CountPlugin.c"), "-o", plugin])
    columns = []  # (target, table)
    results = {}
    order = []
    for build in builds:
        qemu, target = emulator_of(build)
        tool = os.path.join(build, "quillmark-count")
        tables = run([qemu, "-cpu", "max", tool, "--tables"]).split()
        for table in tables:
            if only is not None and (target, table) not in only:
                continue
            first, raw1 = count_table(qemu, tool, plugin, table, os.path.join(work, "1.txt"))
            _, raw2 = count_table(qemu, tool, plugin, table, os.path.join(work, "2.txt"))
            if raw1 != raw2:
                sys.exit(f"count-instructions: two runs of {target} {table} differ")
            columns.append((target, table))
            results[(target, table)] = first
            order = order or [row for row, _ in raw1]

    def split(row):
        parts = row.split("/")
        return "/".join(parts[:-1]), parts[-1]

    print("Instructions per pixel (the plug-in's own, one call, 3840 x 128 pixels):\n")
    print("| row | input | " + " | ".join(f"{t} `{k}`" for t, k in columns) + " |")
    print("|---|---|" + "---|" * len(columns))
    for row in order:
        method, picture = split(row)
        cells = [f"{results[c][row]:.2f}" if row in results[c] else "" for c in columns]
        print(f"| `{method}` | {picture} | " + " | ".join(cells) + " |")

    ref = results.get(REFERENCE)
    neon = [c for c in NEON if c in results]
    if ref is None or not neon:
        return 0
    print(f"\nThe NEON tables against their targets: the count over {REFERENCE[1]}'s at most "
          f"{MAX_RATIO} (the hash {MAX_HASH_RATIO}), a hard input's over the same table's on the "
          f"noise at most {MAX_HARD_RATIO}; ✗ marks a miss:\n")
    print("| row | input | " + " | ".join(f"{t} `{k}` × avx2" for t, k in neon) + " | " +
          " | ".join(f"{t} `{k}` × noise" for t, k in neon) + " |")
    print("|---|---|" + "---|" * (2 * len(neon)))
    met = total = 0
    missed = []
    for row in order:
        method, picture = split(row)
        limit = MAX_HASH_RATIO if method == "Hash" else MAX_RATIO
        cells = []
        for c in neon:
            ratio = results[c][row] / ref[row]
            ok = ratio <= limit
            met, total = met + ok, total + 1
            if not ok:
                missed.append(f"{c[0]} {c[1]} {row} x avx2 {ratio:.2f}")
            cells.append(f"{ratio:.2f}" + ("" if ok else " ✗"))
        for c in neon:
            if picture == "noise":
                cells.append("")
                continue
            ratio = results[c][row] / results[c][method + "/noise"]
            ok = ratio <= MAX_HARD_RATIO
            met, total = met + ok, total + 1
            if not ok:
                missed.append(f"{c[0]} {c[1]} {row} x noise {ratio:.2f}")
            cells.append(f"{ratio:.2f}" + ("" if ok else " ✗"))
        print(f"| `{method}` | {picture} | " + " | ".join(cells) + " |")
    print(f"\n{met} of {total} targets met.")
    return 0


if __name__ == "__main__":
    sys.exit(main())
