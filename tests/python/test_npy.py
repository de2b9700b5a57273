"""npy_read and npy_write against NumPy: every element type and shape read
from what NumPy writes (format versions 1.0, 2.0 and 3.0) and written back
byte for byte as numpy.save writes it; the reader's refusals."""
import io
import os
import subprocess
import warnings

import numpy as np
import pytest

TYPES = ["int8", "int16", "int32", "int64", "uint8", "uint16", "uint32", "uint64",
         "float32", "float64", "complex64", "complex128"]
SHAPES = [(0,), (1,), (3, 4), (2, 3, 4, 5), ()]


@pytest.fixture(scope="session")
def npy_copy():
    tool = os.environ.get("ZEFCU_NPY_COPY")
    if not tool:
        pytest.skip("ZEFCU_NPY_COPY names zefcu_npy_copy; ctest sets it")
    return tool


def values(dtype, shape):
    """Values that use the type's range: negative, large, fractional parts."""
    n = int(np.prod(shape))
    k = np.arange(n, dtype=np.uint64)
    dt = np.dtype(dtype)
    if dt.kind in "iu":
        raw = (k * np.uint64(0x9E3779B97F4A7C15)) >> np.uint64(7)
        return raw.astype(dt).reshape(shape)
    if dt.kind == "f":
        return ((k.astype(np.float64) - 2.5) * -1.0e3 / 7.0).astype(dt).reshape(shape)
    re = (k.astype(np.float64) - 1.5) / 3.0
    return (re - 1j * np.exp(-re)).astype(dt).reshape(shape)


def saved(array, version=None):
    buf = io.BytesIO()
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")  # NumPy warns about versions 2.0 and 3.0
        np.lib.format.write_array(buf, array, version=version)
    return buf.getvalue()


@pytest.mark.parametrize("device", [False, True], ids=["host", "device"])
@pytest.mark.parametrize("dtype", TYPES)
def test_round_trip_is_numpys_bytes(npy_copy, tmp_path, dtype, device):
    for shape in SHAPES:
        a = values(dtype, shape)
        for version in [(1, 0), (2, 0), (3, 0)]:
            src = tmp_path / "in.npy"
            dst = tmp_path / "out.npy"
            src.write_bytes(saved(a, version))
            cmd = [npy_copy] + (["--device"] if device else []) + [dtype, str(src), str(dst)]
            subprocess.run(cmd, check=True)
            assert dst.read_bytes() == saved(a), (shape, version)
            back = np.load(dst)
            assert back.dtype == a.dtype and back.shape == shape
            np.testing.assert_array_equal(back, a)


@pytest.mark.parametrize("dtype, array, line", [
    ("float32", np.zeros(3, np.float64),
     "the file holds elements of type '<f8', not the requested '<f4'"),
    ("int32", np.zeros(3, ">i4"),
     "the file holds big-endian elements ('>i4'), which are not supported"),
    ("float64", np.asfortranarray(np.zeros((2, 3))),
     "the file is in Fortran order, which is not supported"),
    ("int8", np.zeros(2, bool), "the file holds elements of type '|b1', not the requested '|i1'"),
    ("float32", np.zeros(2, [("a", "<f4")]),
     "the file holds a structured element type, which is not supported"),
])
def test_refusals_name_the_reason(npy_copy, tmp_path, dtype, array, line):
    src = tmp_path / "in.npy"
    np.save(src, array)
    r = subprocess.run([npy_copy, dtype, str(src), str(tmp_path / "out.npy")],
                       capture_output=True, text=True)
    assert r.returncode == 1
    assert r.stderr.splitlines() == [f"npy_read: {src}: {line}"]
    assert not (tmp_path / "out.npy").exists()
