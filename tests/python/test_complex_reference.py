"""The correctly rounded reference of the complex functions: rounding to the
formats, the functions' conventions, and a sample of the checked-in tables
recomputed."""
import math
import os
import struct
import sys

import pytest

mpmath = pytest.importorskip("mpmath")

TOOLS = os.path.join(os.path.dirname(__file__), "..", "..", "tools")
DATA = os.path.join(os.path.dirname(__file__), "..", "data")
sys.path.insert(0, TOOLS)
import complex_reference as cr  # noqa: E402

mpf = mpmath.mpf


def two(e):
    return mpf(2) ** e


# Values built at 300 bits (the default precision would round them first).
@pytest.mark.parametrize("precision, value, want", [
    ("double", lambda: 1 + two(-53), 1.0),                       # tie to even
    ("double", lambda: 1 + two(-53) + two(-100), 1.0 + 2.0 ** -52),
    ("double", lambda: 3 * two(-1076), 2.0 ** -1074),             # subnormal, rounds down
    ("double", lambda: two(-1075), 0.0),                          # tie to even zero
    ("double", lambda: two(1024), math.inf),
    ("double", lambda: -(two(1024) - two(970)), -math.inf),       # halfway to 2^1024
    ("float", lambda: 1 + two(-24), 1.0),
    ("float", lambda: 1 + 3 * two(-25), 1.0 + 2.0 ** -23),
    ("float", lambda: two(-150), 0.0),
    ("float", lambda: 3 * two(-151), 2.0 ** -149),
    ("float", lambda: two(128), math.inf),
    ("float", lambda: mpf("0.1"), struct.unpack("<f", struct.pack("<f", 0.1))[0]),
])
def test_round_to_nearest_even(precision, value, want):
    with mpmath.mp.workprec(300):
        assert cr.round_to(value(), precision) == want


@pytest.mark.parametrize("function, z, w, want", [
    ("exp", (0.0, 0.0), (0.0, 0.0), (1.0, 0.0)),
    ("log", (-1.0, 0.0), (0.0, 0.0), (0.0, math.pi)),
    # The angle in [0, 2 pi): just below the positive axis it rounds to 2 pi.
    ("log", (1.0, -1e-300), (0.0, 0.0), (-0.0, 2 * math.pi)),
    ("log", (0.0, -1.0), (0.0, 0.0), (0.0, 1.5 * math.pi)),
    # The sign of a zero imaginary part picks sqrt's side of the cut.
    ("sqrt", (-4.0, -0.0), (0.0, 0.0), (0.0, -2.0)),
    ("sqrt", (-4.0, 0.0), (0.0, 0.0), (0.0, 2.0)),
    ("div", (1.0, 1.0), (1.0, -1.0), (0.0, 1.0)),
    # The examples of the accuracy report: the parts the formulas lost.
    ("sinh", (1e-20, 1e-20), (0.0, 0.0), (1e-20, 1e-20)),
    ("div", (7.703419224937956e-292, 2.888252184680654e-134),
     (-3.3872008418459457e-112, 5.211215779167856e-228), (1.3118744369276741e-138, None)),
    ("pow", (2.0, 0.0), (2.0, 0.0), (4.0, 0.0)),
])
def test_reference_values(function, z, w, want):
    got = cr.reference(function, z, w, "double")
    for g, v in zip(got, want):
        if v is not None:
            assert g == v


def test_patterns_round_trip_and_lines_parse():
    for precision, v in (("double", -0.1), ("float", 0.25), ("double", 5e-324)):
        assert cr.from_pattern(cr.pattern(v, precision), precision) == v
    text = cr.line("div", "zeros of re", (1.0, 2.0), (3.0, -0.5), (0.25, 0.75), "double")
    assert cr.parse(text, "double") == ("div", "zeros of re", (1.0, 2.0), (3.0, -0.5), (0.25, 0.75))


def test_generation_is_deterministic_and_covers_every_class():
    a = cr.generate("float", 2, seed=5)
    assert a == cr.generate("float", 2, seed=5)
    names = {(t.split()[0], t.split()[1]) for t in a}
    for function in cr.FUNCTIONS:
        classes = cr.classes(function, cr.Inputs("float", 1))
        assert {(function, c.replace(" ", "_")) for c in classes} <= names
        assert len(classes) >= 5


@pytest.mark.parametrize("precision", ["double", "float"])
def test_checked_in_table_holds_correctly_rounded_values(precision):
    path = os.path.join(DATA, "complex_reference_%s.txt" % precision)
    table_precision, rows = cr.read_table(path)
    assert table_precision == precision
    counts = {}
    for function, *_ in rows:
        counts[function] = counts.get(function, 0) + 1
    assert set(counts) == set(cr.FUNCTIONS) and min(counts.values()) >= 2000
    # A sample, recomputed from scratch (the whole table takes minutes).
    import random
    for function, _, z, w, want in random.Random(7).sample(rows, 24):
        assert cr.reference(function, z, w, precision) == want, (function, z, w)
