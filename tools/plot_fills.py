#!/usr/bin/env python3
"""Histograms of the random-fill benchmark's output against their densities.

The benchmark writes two float32 records: a uniform fill on [0, 1] and a
standard normal fill.  This draws the uniform histogram, the normal one, and
the normal one again on a log scale over the whole range of the fill (its
finite values lie within +-6.341), each against its density, into one PNG,
and says how many values fell outside each plotted range.
"""
import math
import os
import sys

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from ndarray import CHUNK, NdarrayError, ToolParser, fail, read_records  # noqa: E402

UNIFORM_RANGE = (0.0, 1.0)
NORMAL_RANGE = (-5.0, 5.0)
TAILS_RANGE = (-6.5, 6.5)


class Histogram:
    """Counts of one record in bins over a range, gathered chunk by chunk, and
    the numbers of finite values outside the range and of non-finite values."""

    def __init__(self, record, lo, hi, bins, chunk=CHUNK):
        self.edges = np.linspace(lo, hi, bins + 1)
        self.counts = np.zeros(bins, dtype=np.int64)
        self.size = 0
        self.outside = 0
        self.nonfinite = 0
        flat = np.asarray(record).reshape(-1)
        for start in range(0, flat.size, chunk):
            part = np.asarray(flat[start:start + chunk], dtype=np.float64)
            finite = part[np.isfinite(part)]
            self.size += part.size
            self.nonfinite += part.size - finite.size
            inside = finite[(finite >= lo) & (finite <= hi)]
            self.outside += finite.size - inside.size
            self.counts += np.histogram(inside, bins=self.edges)[0]

    def density(self):
        """Counts per unit of value per finite value, so that the bars compare
        with the density itself whatever falls outside the range."""
        finite = self.size - self.nonfinite
        return self.counts / (max(finite, 1) * np.diff(self.edges))

    def report(self, name):
        lo, hi = self.edges[0], self.edges[-1]
        return (f"{name}: {self.size} values, {self.outside} outside [{lo:g}, {hi:g}], "
                f"{self.nonfinite} not finite")


def _panel(ax, hist, title, density_x, density_y, density_label, log=False):
    ax.stairs(hist.density(), hist.edges, fill=True, color="#4878a8", alpha=0.8,
              label=f"fill ({hist.size} values, {hist.outside} outside the plot)")
    ax.plot(density_x, density_y, color="#c03030", lw=2, label=density_label)
    ax.set_title(title)
    ax.set_xlabel("value")
    ax.set_ylabel("density (log scale)" if log else "density")
    if log:
        ax.set_yscale("log")
    ax.legend(loc="upper left" if log else "lower center", fontsize="small")


def figure(uniform, normal, bins=200):
    """The figure of the two fills and the histograms behind it."""
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    hists = {
        "uniform": Histogram(uniform, *UNIFORM_RANGE, bins),
        "normal": Histogram(normal, *NORMAL_RANGE, bins),
        "normal tails": Histogram(normal, *TAILS_RANGE, bins),
    }
    fig, (left, middle, right) = plt.subplots(1, 3, figsize=(16, 4.4))
    _panel(left, hists["uniform"], "dbuff_rand_dpr32: uniform on [0, 1]", [0.0, 1.0], [1.0, 1.0],
           "density 1")
    for ax, name, log in ((middle, "normal", False), (right, "normal tails", True)):
        lo, hi = hists[name].edges[0], hists[name].edges[-1]
        x = np.linspace(lo, hi, 400)
        title = "dbuff_rand_dpr32n: standard normal" + (", log scale" if log else "")
        _panel(ax, hists[name], title, x, np.exp(-0.5 * x * x) / math.sqrt(2.0 * math.pi),
               "standard normal", log)
    fig.tight_layout()
    return fig, hists


def plot(path, out, bins=200):
    """Writes the PNG of the benchmark file at path to out; returns the lines
    that say what fell outside each plotted range, then out."""
    import matplotlib.pyplot as plt

    try:
        records = read_records(path, np.float32)
    except OSError as e:
        raise NdarrayError(f"cannot read {path}: {e.strerror}") from None
    if len(records) < 2:
        raise NdarrayError(f"{path}: expected two records (uniform, normal), found {len(records)}")
    fig, hists = figure(records[0], records[1], bins)
    fig.savefig(out, dpi=100)
    plt.close(fig)
    labels = (("uniform", "uniform fill"), ("normal", "normal fill"), ("normal tails", "normal fill, log view"))
    return [hists[key].report(label) for key, label in labels] + [str(out)]


def main(argv=None):
    parser = ToolParser(prog="plot_fills.py", description="Plot the random-fill benchmark's histograms.")
    parser.add_argument("file", nargs="?", default="test_scripts/test_dbuff_rand_dpr32.bin",
                        help="the benchmark's file, two records of floats (default: %(default)s)")
    parser.add_argument("-o", "--output", default="test_scripts/test_dbuff_rand_dpr32.png",
                        help="the PNG written (default: %(default)s)")
    parser.add_argument("--bins", type=int, default=200, help="histogram bins (default: %(default)s)")
    args = parser.parse_args(argv)
    if args.bins < 1:
        parser.error(f"--bins must be at least 1, not {args.bins}")
    try:
        for line in plot(args.file, args.output, args.bins):
            print(line)
    except NdarrayError as e:
        fail(parser.prog, str(e))
    except OSError as e:
        fail(parser.prog, f"cannot write {args.output}: {e.strerror}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
