"""Fails when code built for AVX2 can run on the baseline path.

The AVX2 robot units share inline and template code (std-library, plain
records) with the rest of the binary; the linker keeps one copy of each.
Every function that holds a VEX-encoded instruction must be one that only
the AVX2 path reaches: a kernel in an AVX2 namespace, an AVX2 unit's entry,
or a clone local to that unit. A shared (global or weak) function with VEX
code would crash the SSE path on a CPU without AVX.

    python check_isa_isolation.py BINARY
"""
import re
import subprocess
import sys

VEX = re.compile(r"\tv[a-z0-9]+\s")
HEADER = re.compile(r"^([0-9a-f]+) <(.*)>:$")


def shared_symbols(binary):
    """Addresses of global and weak function symbols."""
    out = subprocess.run(["nm", "--defined-only", binary], capture_output=True, text=True, check=True).stdout
    return {int(a, 16) for a, kind, *_ in (line.split() for line in out.splitlines() if len(line.split()) >= 3)
            if kind in ("T", "W", "i")}


def vex_functions(binary):
    out = subprocess.run(["objdump", "-d", "-C", "--no-show-raw-insn", binary],
                         capture_output=True, text=True, check=True).stdout
    found, address, name = {}, None, None
    for line in out.splitlines():
        header = HEADER.match(line)
        if header:
            address, name = int(header.group(1), 16), header.group(2)
        elif name is not None and VEX.search(line):
            found[address] = name
    return found


def main(binary):
    shared = shared_symbols(binary)
    leaks = sorted(name for address, name in vex_functions(binary).items()
                   if address in shared and "avx2" not in name)
    for name in leaks[:20]:
        print("AVX code reachable from the baseline path:", name)
    if leaks:
        print(f"{len(leaks)} shared functions hold VEX instructions in {binary}")
        return 1
    print(f"no shared function holds VEX instructions in {binary}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
