"""tools/philox.py against the published vectors and the library's philox fills."""
import os
import sys

import numpy as np
import pytest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "tools"))
import philox  # noqa: E402

# The parameters zefcu_write_samples uses.
SEED = 0x0123456789ABCDEF
COUNT = 1001
CASES = {"carry": 0x3FFFFFFFD, "wrap": 2**64 - 5}
# Normal values: the library's math functions against the wider reference.
NORMAL_ULPS = 8


def test_known_answer_vectors():
    kats = [
        ([0, 0, 0, 0], [0, 0], [0x6627E8D5, 0xE169C58D, 0xBC57AC4C, 0x9B00DBD8]),
        ([0xFFFFFFFF] * 4, [0xFFFFFFFF] * 2, [0x408F276D, 0x41C83B0E, 0xA20BC7C6, 0x6D5451FD]),
        ([0x243F6A88, 0x85A308D3, 0x13198A2E, 0x03707344], [0xA4093822, 0x299F31D0],
         [0xD16CFE09, 0x94FDCCEB, 0x5001E420, 0x24126EA1]),
    ]
    ctrs = np.array([c for c, _, _ in kats], dtype=np.uint32)
    for i, (_, key, expected) in enumerate(kats):
        assert philox.philox4x32_10(ctrs[i], key).tolist() == expected


def test_fill_is_the_stream_in_order():
    words = philox.fill("words", 37, seed=5, offset=3)
    stream = philox.stream_words(5, nblocks=10)
    np.testing.assert_array_equal(words, stream[3:40])
    # Value 2^64 - 2 + i wraps to value i - 2.
    np.testing.assert_array_equal(philox.fill("uniformd", 5, seed=5, offset=2**64 - 2)[2:],
                                  philox.fill("uniformd", 3, seed=5, offset=0))


def ulps(a, b):
    """Distance in units in the last place of finite float arrays of one type."""
    itype = {np.dtype(np.float32): np.int32, np.dtype(np.float64): np.int64}[a.dtype]
    ia, ib = (x.view(itype).astype(np.int64) for x in (a, b))
    lo = np.iinfo(itype).min
    ia = np.where(ia < 0, lo - ia, ia)
    ib = np.where(ib < 0, lo - ib, ib)
    return np.abs(ia - ib)


@pytest.mark.parametrize("case", sorted(CASES))
@pytest.mark.parametrize("kind, dtype", [("words", np.uint32), ("uniformf", np.float32),
                                         ("uniformd", np.float64)])
def test_raw_and_uniform_fills_bit_for_bit(samples, case, kind, dtype):
    got = np.load(samples / f"philox_{kind}_{case}.npy")
    assert got.shape == (COUNT,)
    if kind == "words":
        got = got.view(np.uint32)
    assert got.dtype == dtype
    np.testing.assert_array_equal(got, philox.fill(kind, COUNT, SEED, CASES[case]), strict=True)


@pytest.mark.parametrize("case", sorted(CASES))
@pytest.mark.parametrize("kind, dtype", [("normalf", np.float32), ("normald", np.float64)])
def test_normal_fills_within_a_few_ulps(samples, case, kind, dtype):
    got = np.load(samples / f"philox_{kind}_{case}.npy")
    assert got.dtype == dtype and got.shape == (COUNT,)
    expected = philox.fill(kind, COUNT, SEED, CASES[case]).astype(dtype)
    assert ulps(got, expected).max() <= NORMAL_ULPS
