#!/usr/bin/env python3
"""Histograms of the random-fill benchmark's output against their densities.

The benchmark writes two float32 records: a uniform fill on [0, 1] and a
standard normal fill.  This draws both histograms with the expected densities
into one PNG.
"""
import argparse
import math
import os
import sys

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from ndarray import read_records  # noqa: E402


def plot(path, out, bins=200):
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    records = read_records(path, np.float32)
    if len(records) < 2:
        raise ValueError(f"{path}: expected two records (uniform, normal), found {len(records)}")
    uniform = np.asarray(records[0], dtype=np.float64).ravel()
    normal = np.asarray(records[1], dtype=np.float64).ravel()
    normal = normal[np.isfinite(normal)]

    fig, (left, right) = plt.subplots(1, 2, figsize=(11, 4.2))
    left.hist(uniform, bins=bins, range=(0.0, 1.0), density=True, color="#4878a8", alpha=0.8,
              label=f"fill ({uniform.size} values)")
    left.plot([0.0, 1.0], [1.0, 1.0], color="#c03030", lw=2, label="density 1")
    left.set_title("dbuff_rand_dpr32: uniform on [0, 1]")
    left.set_xlabel("value")
    left.set_ylabel("density")
    left.legend(loc="lower center")

    right.hist(normal, bins=bins, range=(-5.0, 5.0), density=True, color="#4878a8", alpha=0.8,
               label=f"fill ({normal.size} values)")
    x = np.linspace(-5.0, 5.0, 400)
    right.plot(x, np.exp(-0.5 * x * x) / math.sqrt(2.0 * math.pi), color="#c03030", lw=2,
               label="standard normal")
    right.set_title("dbuff_rand_dpr32n: standard normal")
    right.set_xlabel("value")
    right.legend(loc="upper right")

    fig.tight_layout()
    fig.savefig(out, dpi=100)
    plt.close(fig)
    return out


def main(argv=None):
    parser = argparse.ArgumentParser(description="Plot the random-fill benchmark's histograms.")
    parser.add_argument("file", nargs="?", default="test_scripts/test_dbuff_rand_dpr32.bin")
    parser.add_argument("-o", "--output", default="test_scripts/test_dbuff_rand_dpr32.png")
    parser.add_argument("--bins", type=int, default=200)
    args = parser.parse_args(argv)
    print(plot(args.file, args.output, args.bins))
    return 0


if __name__ == "__main__":
    sys.exit(main())
