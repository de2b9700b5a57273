#!/usr/bin/env python3
"""Loads in flight and registers of the reduction kernels, read from their SASS.

Compiles the reduction kernels alone, the instances that the library's
sources make: the stream API's partials kernel (src/zefcu_reduce.cu) and the
kernels of dbuff_sum and dbuff_minmax (src/zefcuarray_dops_kernels.hpp), for
each architecture (nvcc -fatbin), disassembles them with cuobjdump, and
checks, for the sum and the extremes of float, double and int:

  - in the loop body, at least K global loads are issued before the first
    instruction that uses a loaded value (the first add or compare), K being
    the loads per batch of the kernel's element type;
  - no local memory and no stack: no LDL/STL, LOCAL:0 and STACK:0.

Prints one line per kernel; exits 1 when a property is broken, 77 when nvcc,
cuobjdump or nvdisasm is missing (the test is then skipped).

    python3 tools/reduction_sass.py [--arch 80 90] [--nvcc PATH]

cuobjdump and nvdisasm come from PATH or from PyPI's nvidia-cuda-cuobjdump
and nvidia-cuda-nvdisasm.
"""
import argparse
import concurrent.futures
import os
import re
import subprocess
import sys
import tempfile

SKIP = 77
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
try:
    from generator_sass import ROOT, locate_tool, nvcc_version, write_version_header  # noqa: E402
except ImportError as missing:  # numpy, which the tools' common module needs
    print(f"reduction_sass.py: skipped, {missing}")
    sys.exit(SKIP)
KERNELS = "#include <zefcu_reduce.hpp>\n#include \"zefcuarray_dops_kernels.hpp\"\nnamespace zefcuda::detail {\n" + "".join(
    f"template __global__ void reduce_partials_kf<{r}_reduction<{t}>>("
    f"over_threads<partial_kernel_op<{r}_reduction<{t}>>>);\n" for r in ("sum", "minmax")
    for t in ("float", "double", "int")) + "".join(
    f"template __global__ void dbuff_sum_spread_kf<{t}>({t}*, int, {t}*, long long);\n"
    f"template __global__ void dbuff_minmax_spread_kf<{t}>({t}*, int, {t}*, {t}*, long long);\n"
    for t in ("float", "double", "int")) + "}\n"
KERNELS_HEADER = "include/detail/zefcu_reduce_kernels.hpp"
SIZES = {"f": 4, "d": 8, "i": 4}
TYPES = {"f": "float", "d": "double", "i": "int"}
# The stream API's kernel and dbuff's own, by their mangled names.
KERNEL = re.compile(r"reduce_partials_kfINS0_\d+(sum|minmax)_reductionI([fdi])EE"
                    r"|dbuff_(sum|minmax)_spread_kfI([fdi])E")


def loads_per_batch():
    """K by reduction and element type, from the constants of the kernels'
    header: its bytes in flight over the element size, 1 ... 64."""
    with open(os.path.join(ROOT, KERNELS_HEADER)) as f:
        text = f.read()
    budget = {}
    for reduction, name in (("sum", "sum_bytes_in_flight"), ("minmax", "extremes_bytes_in_flight")):
        m = re.search(r"constexpr std::size_t " + name + r" = (\d+);", text)
        if not m:
            raise SystemExit(f"reduction_sass.py: {name} not found in {KERNELS_HEADER}")
        budget[reduction] = int(m.group(1))
    return {(r, t): max(1, min(64, budget[r] // size)) for r in budget for t, size in SIZES.items()}


def compile_fatbin(nvcc, arch, folder):
    source = os.path.join(folder, "kernels.cu")
    out = os.path.join(folder, f"kernels_{arch}.fatbin")
    subprocess.run([nvcc, "-fatbin", "-rdc=true", "-O3", "-std=c++17", "-DZEFCU_BACKEND_CUDA",
                    f"-gencode=arch=compute_{arch},code=sm_{arch}", "-I", os.path.join(ROOT, "include"),
                    "-I", os.path.join(ROOT, "src"), "-I", folder, "-o", out, source],
                   check=True)
    return out


def dump(cuobjdump, what, fatbin, env):
    return subprocess.run([cuobjdump, what, fatbin], check=True, capture_output=True, text=True, env=env).stdout


def functions(sass):
    """{function: [(address, instruction)]} of cuobjdump -sass output."""
    code, current = {}, None
    for line in sass.splitlines():
        m = re.search(r"Function : (\S+)", line)
        if m:
            current = m.group(1)
            code[current] = []
            continue
        m = re.match(r"\s*/\*([0-9a-f]{4,})\*/\s+([^;]+);", line)
        if current and m:
            code[current].append((int(m.group(1), 16), m.group(2).strip()))
    return code


def registers(text):
    """The R registers an operand names (the first of a pair or a quad)."""
    return [int(r) for r in re.findall(r"\bR(\d+)\b", text)]


def loads_before_first_use(code):
    """The most global loads any loop (a backward branch) issues before the
    first instruction that reads a value one of them loaded."""
    best = 0
    for at, text in code:
        m = re.search(r"\bBRA (0x[0-9a-f]+)", text)
        if not m or int(m.group(1), 16) >= at:
            continue
        head, loaded, n = int(m.group(1), 16), set(), 0
        for addr, t in code:
            if addr < head or addr > at:
                continue
            t = re.sub(r"^@!?U?P\w+\s+", "", t)
            op, _, operands = t.partition(" ")
            parts = [p.strip() for p in operands.split(",")]
            if op.startswith("LDG"):
                width = 4 if ".128" in op else 2 if ".64" in op else 1
                first = registers(parts[0])[0]
                loaded.update(range(first, first + width))
                n += 1
                continue
            dest = parts[0] if parts and re.match(r"R\d+", parts[0]) else None
            sources = parts[1:] if dest else parts
            if any(r in loaded for p in sources for r in registers(p)):
                break
            if dest:
                loaded.discard(registers(dest)[0])
        best = max(best, n)
    return best


def main(argv=None):
    parser = argparse.ArgumentParser(prog="reduction_sass.py", description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--arch", nargs="+", default=["80", "90"], help="SM architectures, e.g. 80 90")
    parser.add_argument("--nvcc", help="the nvcc to compile with (default: PATH, then /usr/local/cuda/bin)")
    args = parser.parse_args(argv)

    nvcc = (args.nvcc if os.path.exists(args.nvcc) else None) if args.nvcc else locate_tool("nvcc")
    cuobjdump, nvdisasm = locate_tool("cuobjdump"), locate_tool("nvdisasm")
    missing = [n for n, p in (("nvcc", nvcc), ("cuobjdump", cuobjdump), ("nvdisasm", nvdisasm)) if not p]
    if missing:
        print(f"reduction_sass.py: skipped, {' and '.join(missing)} not found")
        return SKIP
    env = dict(os.environ, PATH=os.path.dirname(nvdisasm) + os.pathsep + os.environ.get("PATH", ""))
    want = loads_per_batch()

    failures = []
    print(f"Reduction kernels, nvcc {nvcc_version(nvcc)}: K loads per batch, loads issued before the first use")
    with tempfile.TemporaryDirectory() as tmp:
        write_version_header(tmp)
        with open(os.path.join(tmp, "kernels.cu"), "w") as f:
            f.write(KERNELS)
        try:
            with concurrent.futures.ThreadPoolExecutor(len(args.arch)) as pool:
                fatbins = dict(zip(args.arch, pool.map(lambda a: compile_fatbin(nvcc, a, tmp), args.arch)))
        except subprocess.CalledProcessError as e:
            print(f"reduction_sass.py: nvcc failed with status {e.returncode}", file=sys.stderr)
            return 1
        for arch in args.arch:
            seen = set()
            sass = functions(dump(cuobjdump, "-sass", fatbins[arch], env))
            usage = dump(cuobjdump, "-res-usage", fatbins[arch], env)
            for name, code in sass.items():
                m = KERNEL.search(name)
                if not m:
                    continue
                reduction, t = (m.group(1), m.group(2)) if m.group(1) else (m.group(3), m.group(4))
                api = "stream" if m.group(1) else "dbuff"
                seen.add((api, reduction, t))
                k = want[(reduction, t)]
                loads = loads_before_first_use(code)
                res = re.search(r"Function " + re.escape(name) + r":\s*\n\s*(.*)", usage)
                res = res.group(1) if res else ""
                regs = re.search(r"REG:(\d+)", res)
                local = any(re.match(r"(LDL|STL)\b", re.sub(r"^@!?P\w+\s+", "", i)) for _, i in code)
                clean = "LOCAL:0 " in res and "STACK:0 " in res and not local
                line = (f"sm_{arch} {api:6} {reduction:6} {TYPES[t]:6} K {k:2d}  loads in flight {loads:2d}  "
                        f"registers {regs.group(1) if regs else '?':>3}  "
                        f"{'no local memory' if clean else 'LOCAL MEMORY'}")
                print(line)
                if loads < k or not clean:
                    failures.append(line)
            expected = {(a, r, t) for a in ("stream", "dbuff") for r in ("sum", "minmax") for t in TYPES}
            for api, reduction, t in sorted(expected - seen):
                failures.append(f"sm_{arch}: no {api} {reduction} kernel of {TYPES[t]}")
    for f in failures:
        print(f"FAILED: {f}", file=sys.stderr)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
