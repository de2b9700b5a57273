"""Round trips of files written by the C++ writers, and the plot script."""
import os
import struct
import sys

import numpy as np
import pytest

TOOLS = os.path.join(os.path.dirname(__file__), "..", "..", "tools")
sys.path.insert(0, TOOLS)
import ndarray  # noqa: E402
import plot_fills  # noqa: E402


def counting(shape, scale, dtype):
    return (np.arange(int(np.prod(shape)), dtype=np.float64) * scale).astype(dtype).reshape(shape)


def test_ndarray_records_round_trip(samples):
    records = ndarray.read_records(samples / "records.f32", np.float32)
    assert [r.shape for r in records] == [(2, 3), (4,), (3, 0), (0,)]
    np.testing.assert_array_equal(records[0], counting((2, 3), 0.5, np.float32))
    np.testing.assert_array_equal(records[1], counting((4,), 0.5, np.float32))
    ints = ndarray.read_records(samples / "records.i32", np.int32, mmap=False)
    assert len(ints) == 1
    np.testing.assert_array_equal(ints[0], counting((2, 2), 1, np.int32))


@pytest.mark.parametrize("name, dtype, shape, scale", [
    ("float32.npy", np.float32, (2, 3), 0.5),
    ("float64.npy", np.float64, (4,), 0.5),
    ("int32.npy", np.int32, (2, 2, 2), 1),
    ("empty.npy", np.float32, (3, 0), 0.5),
    ("scalar.npy", np.float64, (), 0.5),
])
def test_npy_files_load_with_numpy(samples, name, dtype, shape, scale):
    path = samples / name
    a = np.load(path)
    assert a.dtype == np.dtype(dtype)
    assert a.shape == shape
    np.testing.assert_array_equal(a, counting(shape, scale, dtype))
    raw = path.read_bytes()
    assert raw[:8] == b"\x93NUMPY\x01\x00"
    header_len = struct.unpack("<H", raw[8:10])[0]
    assert (10 + header_len) % 64 == 0
    assert b"'fortran_order': False" in raw[10:10 + header_len]


def test_ndarray_reader_rejects_a_truncated_record(tmp_path):
    path = tmp_path / "short.bin"
    path.write_bytes(struct.pack("<iii", 2, 3, 3) + b"\0" * 8)
    with pytest.raises(ValueError, match="needs 36 bytes"):
        ndarray.read_records(path)


def write_fill_file(path, uniform, normal):
    with open(path, "wb") as f:
        for a in (uniform, normal):
            f.write(struct.pack("<i", a.ndim) + struct.pack(f"<{a.ndim}i", *a.shape))
            f.write(a.astype("<f4").tobytes())


def test_plot_fills_writes_a_png(tmp_path):
    rng = np.random.default_rng(1)
    src = tmp_path / "fills.bin"
    write_fill_file(src, rng.random((40, 50)), rng.standard_normal((40, 50)))
    out = plot_fills.plot(src, tmp_path / "fills.png", bins=20)
    data = open(out, "rb").read()
    assert data[:8] == b"\x89PNG\r\n\x1a\n"
    assert len(data) > 1000


def test_ndarray_command_line_prints_each_record(samples, capsys):
    assert ndarray.main([str(samples / "records.f32")]) == 0
    lines = capsys.readouterr().out.splitlines()
    assert lines[0] == ("record 0: shape (2, 3) float32 non-finite 0 min 0 max 2.5 mean 1.25 "
                        "std 0.853913")
    assert lines[2] == "record 2: shape (3, 0) float32 (no elements)"
