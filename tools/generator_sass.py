#!/usr/bin/env python3
"""SASS instructions per output of the generators' device functions.

Compiles small kernels for one architecture (nvcc -cubin), disassembles them
with cuobjdump and counts the instructions of each kernel, NOPs left out.  Each
generator kernel takes its inputs as kernel parameters and stores its outputs;
a baseline kernel that stores as many values converted from the same inputs
is subtracted, so the net count is the generator's own arithmetic.  The counts
are static: code that a branch skips (the slow argument reduction of
sinf/cosf) is counted too.

    python3 tools/generator_sass.py [--arch 75]

Needs nvcc (PATH or /usr/local/cuda/bin), cuobjdump and the nvdisasm it runs
(pip install nvidia-cuda-cuobjdump nvidia-cuda-nvdisasm).
"""
import argparse
import glob
import os
import re
import shutil
import subprocess
import sys
import sysconfig
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from ndarray import ToolParser, fail, library_version  # noqa: E402

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")

KERNELS = r"""
#include <zefcu_philox.hpp>
#include <zefcu_random.hpp>
using namespace zefcuda;

// Inputs that differ by thread, as in a fill: the counter's low word and the
// 32-bit state take the thread index; the key is the same for all threads.
extern "C" __global__ void base4(float* out, philox4x32_ctr c)
{
    c.v[0] += threadIdx.x;
    for (int i = 0; i < 4; ++i) out[4 * threadIdx.x + i] = static_cast<float>(c.v[i]);
}
extern "C" __global__ void base1(float* out, int s)
{
    out[threadIdx.x] = static_cast<float>(s + static_cast<int>(threadIdx.x));
}
// One counter block: four uniform floats.
extern "C" __global__ void philox_block_uniformf(float* out, philox4x32_ctr c, philox4x32_key k)
{
    c.v[0] += threadIdx.x;
    const philox4x32_ctr w = philox4x32_10(c, k);
    for (int i = 0; i < 4; ++i) out[4 * threadIdx.x + i] = philox_u32_to_uniformf(w.v[i]);
}
// One counter block: two Box-Muller pairs, four normal floats.
extern "C" __global__ void philox_block_normalf(float* out, philox4x32_ctr c, philox4x32_key k)
{
    c.v[0] += threadIdx.x;
    const philox4x32_ctr w = philox4x32_10(c, k);
    const philox_float2 a = philox_box_mullerf(w.v[0], w.v[1]);
    const philox_float2 b = philox_box_mullerf(w.v[2], w.v[3]);
    out[4 * threadIdx.x] = a.x;
    out[4 * threadIdx.x + 1] = a.y;
    out[4 * threadIdx.x + 2] = b.x;
    out[4 * threadIdx.x + 3] = b.y;
}
extern "C" __global__ void dpr32_uniformf(float* out, int s)
{
    s += static_cast<int>(threadIdx.x);
    out[threadIdx.x] = dpr32_randf(&s);
}
extern "C" __global__ void dpr32_normalf(float* out, int s)
{
    s += static_cast<int>(threadIdx.x);
    out[threadIdx.x] = dpr32_randnf(&s);
}
"""

# kernel, its baseline, outputs, what it shows
ROWS = [
    ("philox_block_uniformf", "base4", 4, "philox4x32_10 + philox_u32_to_uniformf"),
    ("dpr32_uniformf", "base1", 1, "dpr32_randf (one 32-bit LCG step)"),
    ("philox_block_normalf", "base4", 4, "philox4x32_10 + 2 x philox_box_mullerf"),
    ("dpr32_normalf", "base1", 1, "dpr32_randnf (two steps, cosine branch only)"),
]


def locate_tool(name):
    """A CUDA tool from PATH, the toolkit's bin folder or PyPI's nvidia wheels;
    None when there is none."""
    found = shutil.which(name)
    if found:
        return found
    site = sysconfig.get_paths()["purelib"]
    for folder in ("/usr/local/cuda/bin", os.path.join(site, "nvidia", "*", "bin"),
                   os.path.join(site, "nvidia", "*", "*", "bin")):
        hits = sorted(glob.glob(os.path.join(folder, name)))
        if hits:
            return hits[-1]
    return None


def find_tool(name):
    return locate_tool(name) or fail("generator_sass.py", f"{name} not found")


def count_instructions(sass):
    """Instructions per function in cuobjdump -sass output, NOPs left out."""
    counts, current = {}, None
    for line in sass.splitlines():
        m = re.search(r"Function : (\S+)", line)
        if m:
            current = m.group(1)
            counts[current] = 0
            continue
        m = re.match(r"\s*/\*[0-9a-f]{4,}\*/\s+([^;]+);", line)
        if current and m and not m.group(1).split()[0].startswith("NOP"):
            # a predicate such as @P0 is part of the instruction, not one of its own
            counts[current] += 1
    return counts


def write_version_header(folder):
    """zefculib2_version.hpp in folder, made from the build's template as the
    build makes it: the headers include it, and a build folder may not exist."""
    with open(os.path.join(ROOT, "cmake", "zefculib2_version.hpp.in")) as f:
        text = f.read()
    for name, part in zip(("MAJOR", "MINOR", "PATCH"), library_version().split(".")):
        text = text.replace(f"@PROJECT_VERSION_{name}@", part)
    with open(os.path.join(folder, "zefculib2_version.hpp"), "w") as f:
        f.write(text)


def kernels_sass(nvcc, cuobjdump, env, arch):
    """The SASS of KERNELS compiled for sm_<arch>, as cuobjdump prints it."""
    with tempfile.TemporaryDirectory() as tmp:
        src = os.path.join(tmp, "kernels.cu")
        cubin = os.path.join(tmp, "kernels.cubin")
        with open(src, "w") as f:
            f.write(KERNELS)
        write_version_header(tmp)
        subprocess.run([nvcc, "-cubin", f"-arch=sm_{arch}", "-O3", "-std=c++17",
                        "-DZEFCU_BACKEND_CUDA", "-I", os.path.join(ROOT, "include"), "-I", tmp,
                        "-o", cubin, src],
                       check=True)
        return subprocess.run([cuobjdump, "-sass", cubin], check=True, capture_output=True,
                              text=True, env=env).stdout


def main(argv=None):
    parser = ToolParser(prog="generator_sass.py", description=__doc__,
                        formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--arch", default="75", help="SM architecture, e.g. 75 or 90")
    args = parser.parse_args(argv)

    nvcc, cuobjdump, nvdisasm = find_tool("nvcc"), find_tool("cuobjdump"), find_tool("nvdisasm")
    env = dict(os.environ, PATH=os.path.dirname(nvdisasm) + os.pathsep + os.environ.get("PATH", ""))
    try:
        sass = kernels_sass(nvcc, cuobjdump, env, args.arch)
    except subprocess.CalledProcessError as e:
        fail(parser.prog, f"{os.path.basename(e.cmd[0])} failed with status {e.returncode}")
    counts = count_instructions(sass)
    print(f"SASS instructions, sm_{args.arch} (nvcc {nvcc_version(nvcc)}), NOPs left out")
    print(f"{'kernel':26} {'total':>6} {'base':>6} {'outputs':>8} {'per output':>11}  what")
    for kernel, base, outputs, what in ROWS:
        net = counts[kernel] - counts[base]
        print(f"{kernel:26} {counts[kernel]:6d} {counts[base]:6d} {outputs:8d} {net / outputs:11.1f}  {what}")
    return 0


def nvcc_version(nvcc):
    out = subprocess.run([nvcc, "--version"], capture_output=True, text=True).stdout
    m = re.search(r"release ([0-9.]+)", out)
    return m.group(1) if m else "?"


if __name__ == "__main__":
    sys.exit(main())
