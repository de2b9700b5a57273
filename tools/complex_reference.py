#!/usr/bin/env python3
"""Correctly rounded reference values of the complex functions, from mpmath.

Each value is evaluated at increasing working precision until two
consecutive precisions round to the same double (or float), so the table
holds the correctly rounded result of the exact function at the exact input.
The functions are the library's: log's angle lies in [0, 2 pi) (cut along the
positive real axis), log10 is log / ln 10, pow(z, w) is exp(w log z) with that
log, sqrt has its cut along the negative real axis (a -0 imaginary part takes
the lower side).

    complex_reference.py generate OUT.txt --precision double [--per-class N] [--seed S]
    complex_reference.py check TABLE.txt [--sample K]

The table (one line per input) reads
    function class z.re z.im w.re w.im want.re want.im
with every value as the hexadecimal bit pattern of its precision (w is 0 for
the functions of one argument).
"""
import argparse
import math
import random
import struct
import sys

import mpmath
from mpmath import mp, mpc, mpf

FORMATS = {
    # significand bits, smallest normal exponent, largest exponent, pattern digits
    "double": (53, -1022, 1023, 16),
    "float": (24, -126, 127, 8),
}

FUNCTIONS = ["exp", "log", "log10", "sqrt", "sin", "cos", "tan", "sinh", "cosh", "tanh",
             "pow", "div"]
BINARY = {"pow", "div"}


# ---- rounding and bit patterns

def round_to(x, precision):
    """x (an mpf, exact binary) rounded to nearest, ties to even, in the format:
    a Python float holding the format's value, +-inf beyond its range."""
    bits, emin, emax, _ = FORMATS[precision]
    if x == 0:
        return 0.0
    sign = -1.0 if x < 0 else 1.0
    m, e = abs(x).man_exp  # abs(x) = m * 2^e exactly, m odd
    top = e + m.bit_length() - 1  # binary exponent of the leading bit
    quantum = max(top, emin) - (bits - 1)  # exponent of the last kept bit
    if e >= quantum:
        q = m << (e - quantum)
    else:
        shift = quantum - e
        q = m >> shift
        rest = m - (q << shift)
        half = 1 << (shift - 1)
        if rest > half or (rest == half and q & 1):
            q += 1
    if q.bit_length() + quantum - 1 > emax:
        return sign * math.inf
    return sign * math.ldexp(float(q), quantum)


def to_format(v, precision):
    """A Python float rounded to the format (the input side: values the C++
    code holds exactly)."""
    if precision == "float":
        if abs(v) > 3.4028234663852886e38:
            return math.copysign(math.inf, v)
        return struct.unpack("<f", struct.pack("<f", v))[0]
    return v


def pattern(v, precision):
    if precision == "float":
        return "%08x" % struct.unpack("<I", struct.pack("<f", v))[0]
    return "%016x" % struct.unpack("<Q", struct.pack("<d", v))[0]


def from_pattern(text, precision):
    n = int(text, 16)
    if precision == "float":
        return struct.unpack("<f", struct.pack("<I", n))[0]
    return struct.unpack("<d", struct.pack("<Q", n))[0]


# ---- the functions at the current working precision

def angle(x, y):
    """arg in [0, 2 pi), as zefcuda::arg; the exact parts x, y are floats."""
    if x == 0 and y == 0:
        return mpf(0)
    a = mpmath.atan2(mpf(y), mpf(x))
    if a < 0:
        a += 2 * mp.pi
    return a


def log_0_2pi(x, y):
    z = mpc(x, y)
    return mpc(mpmath.log(abs(z)), angle(x, y))


def evaluate(function, z, w):
    """The exact function at float parts z = (x, y), w = (u, v) as an mpc."""
    x, y = z
    if function == "exp":
        return mpmath.exp(mpc(x, y))
    if function == "log":
        return log_0_2pi(x, y)
    if function == "log10":
        return log_0_2pi(x, y) / mpmath.log(10)
    if function == "sqrt":
        r = mpmath.sqrt(mpc(x, y))
        # On the cut the sign of a zero imaginary part picks the side.
        if y == 0 and math.copysign(1.0, y) < 0:
            r = mpmath.conj(r)
        return r
    if function == "pow":
        return mpmath.exp(mpc(*w) * log_0_2pi(x, y))
    if function == "div":
        return mpc(x, y) / mpc(*w)
    return getattr(mpmath, function)(mpc(x, y))


def reference(function, z, w, precision, start=128, limit=8192):
    """Correctly rounded (re, im): the first two working precisions in a row
    that agree after rounding."""
    previous = None
    p = start
    while p <= limit:
        with mp.workprec(p):
            v = evaluate(function, z, w)
            got = (round_to(mpf(v.real), precision), round_to(mpf(v.imag), precision))
        if got == previous:
            return got
        previous = got
        p *= 2
    raise ArithmeticError("%s%r%r does not settle by %d bits" % (function, z, w, limit))


# ---- inputs by class

class Inputs:
    """Random parts of one precision from a seeded generator."""

    def __init__(self, precision, seed):
        self.precision = precision
        self.rng = random.Random(seed)
        _, emin, emax, _ = FORMATS[precision]
        self.emin = emin - (FORMATS[precision][0] - 1)  # the smallest subnormal's exponent
        self.emax = emax

    def part(self, lo, hi, signed=True):
        """+-2^u, u uniform in [lo, hi], rounded to the format."""
        v = to_format(math.ldexp(1.0 + self.rng.random(), 0) * 2.0 ** self.rng.uniform(lo, hi - 1),
                      self.precision)
        if v == 0:
            v = to_format(2.0 ** lo, self.precision)
        return -v if signed and self.rng.random() < 0.5 else v

    def uniform(self, lo, hi):
        return to_format(self.rng.uniform(lo, hi), self.precision)

    def polar(self, r, t):
        return (to_format(r * math.cos(t), self.precision), to_format(r * math.sin(t), self.precision))


def classes(function, g):
    """Named generators of z (and w) for the function: each returns ((x, y), (u, v))."""
    double = g.precision == "double"
    big = 1023 if double else 127
    tiny = g.emin
    small = -60 if double else -28
    # Largest part that goes through an exponential with a finite result.
    e_lim = 709.0 if double else 88.0
    e_exp = math.log2(e_lim)
    pi = math.pi
    zero = (0.0, 0.0)
    two_pi = 2 * pi

    def kpi(offset):
        k = g.rng.randint(-40, 40)
        return to_format(k * pi + offset + (k * pi + offset + 1) * g.part(small, -3), g.precision)

    def unit(t=None):
        return g.polar(1.0, g.uniform(0, two_pi) if t is None else t)

    def near_one():
        d = g.part(small, -3)
        return g.polar(1.0 + d, g.uniform(0, two_pi))

    # The periodic side's parts (y for exp and the hyperbolic functions).
    def trig_side():
        return g.part(tiny, 24 if double else 16)

    common = {
        "unit circle": lambda: (unit(), zero),
        "near |z| = 1": lambda: (near_one(), zero),
    }
    if function in ("exp", "sinh", "cosh", "tanh", "sin", "cos", "tan"):
        hyper = function in ("exp", "sinh", "cosh", "tanh")
        lim = (e_exp if function != "tanh" and function != "tan" else (11 if double else 8))

        def oriented(x, y):
            # x goes through the exponential for exp and the hyperbolic functions.
            return ((x, y) if hyper else (y, x)), zero

        out = dict(common)
        out["magnitudes"] = lambda: oriented(g.part(tiny, lim), trig_side())
        out["small parts"] = lambda: oriented(g.part(tiny, -4), g.part(tiny, -4))
        out["small and moderate"] = lambda: (
            oriented(g.part(tiny, -4), g.part(-3, 4)) if g.rng.random() < 0.5
            else oriented(g.part(-3, 4), g.part(tiny, -4)))
        # Zeros of the parts: the periodic side next to a multiple of pi/2.
        out["zeros"] = lambda: oriented(g.part(tiny, 4), kpi(pi / 2 * g.rng.randint(0, 1)))
        return out
    if function in ("log", "log10", "pow"):
        out = dict(common)
        out["magnitudes"] = lambda: ((g.part(tiny, big), g.part(tiny, big)), zero)
        out["cut"] = lambda: ((g.part(tiny, big, signed=False), -g.part(tiny, big, signed=False)),
                              zero)
        out["negative axis"] = lambda: ((-g.part(tiny, big, signed=False), g.part(tiny, big)), zero)
        out["zeros"] = lambda: ((g.part(small, 1, signed=False), g.part(tiny, small)), zero)
        if function == "pow":
            limit = 3 if double else 2

            def exponent():
                r = g.rng.random()
                if r < 0.2:
                    return (float(g.rng.randint(-8, 8)), 0.0)
                if r < 0.3:
                    return (g.rng.randint(-8, 8) + 0.5, 0.0)
                return (g.part(-20, limit), g.part(-20, limit) if r < 0.8 else 0.0)

            base_lim = 30 if double else 12
            return {
                "magnitudes": lambda: ((g.part(-base_lim, base_lim), g.part(-base_lim, base_lim)),
                                       exponent()),
                "cut": lambda: ((g.part(-base_lim, base_lim, signed=False),
                                 -g.part(tiny, 0, signed=False)), exponent()),
                "negative axis": lambda: ((-g.part(-base_lim, base_lim, signed=False),
                                           g.part(tiny, 0)), exponent()),
                "near |z| = 1": lambda: (near_one(), exponent()),
                "unit circle": lambda: (unit(), exponent()),
                "small base": lambda: ((g.part(-base_lim * 4, -base_lim), g.part(-base_lim * 4, 0)),
                                       exponent()),
            }
        return out
    if function == "sqrt":
        out = dict(common)
        out["magnitudes"] = lambda: ((g.part(tiny, big), g.part(tiny, big)), zero)
        out["negative axis"] = lambda: ((-g.part(tiny, big, signed=False), g.part(tiny, big)),
                                        zero)
        out["extreme ratios"] = lambda: (
            (g.part(0, big), g.part(tiny, 0)) if g.rng.random() < 0.5
            else (g.part(tiny, 0), g.part(0, big)), zero)
        out["zeros"] = lambda: ((g.part(-8, 8), g.part(tiny, small)), zero)
        return out
    if function == "div":
        half = big // 2

        def rotate(b, ortho):
            s = g.part(-half, half)
            x, y = b
            if ortho:
                x, y = -y, x
            return (to_format(s * x * (1 + g.part(small, -4)), g.precision),
                    to_format(s * y * (1 + g.part(small, -4)), g.precision))

        def operands(lo, hi):
            return (g.part(lo, hi), g.part(lo, hi))

        return {
            "magnitudes": lambda: (operands(tiny // 2, half), operands(-half, half)),
            "extreme ratios": lambda: ((g.part(tiny, big), g.part(tiny, big)),
                                       (g.part(tiny, big), g.part(tiny, big))),
            "small divisor": lambda: (operands(-20, 20), operands(tiny, tiny // 2)),
            "large divisor": lambda: (operands(-20, 20), operands(half, big)),
            "zeros of re": lambda: (lambda b: (rotate(b, True), b))(operands(-half, half)),
            "zeros of im": lambda: (lambda b: (rotate(b, False), b))(operands(-half, half)),
            "unit circle": lambda: (unit(), unit()),
        }
    raise ValueError(function)


def usable(want):
    return all(math.isfinite(v) for v in want)


def generate(precision, per_class, seed):
    """Lines of the table: per_class finite results from each class of each function."""
    lines = []
    for index, function in enumerate(FUNCTIONS):
        g = Inputs(precision, seed * 1000 + index)
        for name, make in classes(function, g).items():
            made = 0
            while made < per_class:
                z, w = make()
                z = tuple(to_format(v, precision) for v in z)
                w = tuple(to_format(v, precision) for v in w)
                if not all(math.isfinite(v) for v in z + w):
                    continue
                if function == "div" and w == (0.0, 0.0):
                    continue
                if function in ("log", "log10", "pow") and z == (0.0, 0.0):
                    continue
                want = reference(function, z, w, precision)
                if not usable(want):
                    continue
                lines.append(line(function, name, z, w, want, precision))
                made += 1
    return lines


def line(function, name, z, w, want, precision):
    fields = [function, name.replace(" ", "_")]
    fields += [pattern(v, precision) for v in z + w + want]
    return " ".join(fields)


def parse(text, precision):
    """(function, class, z, w, want) from a table line."""
    f = text.split()
    vals = [from_pattern(t, precision) for t in f[2:8]]
    return f[0], f[1].replace("_", " "), (vals[0], vals[1]), (vals[2], vals[3]), (vals[4], vals[5])


def header(precision):
    return ["# Correctly rounded values of the complex functions in %s, from "
            "tools/complex_reference.py (mpmath)." % precision,
            "# function class z.re z.im w.re w.im want.re want.im, as bit patterns"]


def read_table(path):
    precision = None
    rows = []
    with open(path) as f:
        for text in f:
            if text.startswith("#"):
                if precision is None:
                    precision = "float" if " float," in text else "double"
                continue
            rows.append(parse(text, precision))
    return precision, rows


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    sub = ap.add_subparsers(dest="command", required=True)
    gen = sub.add_parser("generate", help="write a table")
    gen.add_argument("out")
    gen.add_argument("--precision", choices=sorted(FORMATS), required=True)
    gen.add_argument("--per-class", type=int, default=400)
    gen.add_argument("--seed", type=int, default=27)
    chk = sub.add_parser("check", help="recompute a sample of a table's values")
    chk.add_argument("table")
    chk.add_argument("--sample", type=int, default=50)
    chk.add_argument("--seed", type=int, default=1)
    args = ap.parse_args(argv)
    if args.command == "generate":
        lines = header(args.precision) + generate(args.precision, args.per_class, args.seed)
        with open(args.out, "w") as f:
            f.write("\n".join(lines) + "\n")
        return 0
    precision, rows = read_table(args.table)
    rng = random.Random(args.seed)
    bad = 0
    for function, name, z, w, want in rng.sample(rows, min(args.sample, len(rows))):
        got = reference(function, z, w, precision)
        if got != want:
            bad += 1
            print("%s %s%r%r: table %r, recomputed %r" % (function, name, z, w, want, got))
    print("%d of %d sampled values differ" % (bad, min(args.sample, len(rows))))
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
