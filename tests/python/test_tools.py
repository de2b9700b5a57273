"""Round trips of files written by the C++ writers, the reader's chunked
statistics and the tools' command lines."""
import math
import os
import re
import struct
import sys
import tracemalloc

import numpy as np
import pytest

TOOLS = os.path.join(os.path.dirname(__file__), "..", "..", "tools")
sys.path.insert(0, TOOLS)
import generator_quality  # noqa: E402
import generator_sass  # noqa: E402
import ndarray  # noqa: E402
import philox  # noqa: E402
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


def write_records(path, *arrays, dtype="<f4"):
    with open(path, "wb") as f:
        for a in arrays:
            f.write(struct.pack("<i", a.ndim) + struct.pack(f"<{a.ndim}i", *a.shape))
            f.write(a.astype(dtype).tobytes())


def test_plot_fills_writes_a_png_and_counts_what_it_leaves_out(tmp_path):
    rng = np.random.default_rng(1)
    src = tmp_path / "fills.bin"
    normal = rng.standard_normal((40, 50))
    normal.flat[:4] = [5.5, -6.0, 7.0, np.inf]  # two outside [-5, 5] only, one outside both, one infinite
    write_records(src, rng.random((40, 50)), normal)
    lines = plot_fills.plot(src, tmp_path / "fills.png", bins=20)
    beyond5 = int(np.sum(np.abs(normal[np.isfinite(normal)]) > 5))
    assert lines == [
        "uniform fill: 2000 values, 0 outside [0, 1], 0 not finite",
        f"normal fill: 2000 values, {beyond5} outside [-5, 5], 1 not finite",
        "normal fill, log view: 2000 values, 1 outside [-6.5, 6.5], 1 not finite",
        str(tmp_path / "fills.png"),
    ]
    data = open(lines[-1], "rb").read()
    assert data[:8] == b"\x89PNG\r\n\x1a\n"
    assert len(data) > 1000


def test_plot_fills_labels_both_axes_and_shows_the_tails_on_a_log_scale():
    rng = np.random.default_rng(2)
    fig, hists = plot_fills.figure(rng.random(1000), rng.standard_normal(1000), bins=10)
    axes = fig.axes
    assert len(axes) == 3
    for ax in axes:
        assert ax.get_xlabel() == "value"
        assert ax.get_ylabel().startswith("density")
    assert [ax.get_yscale() for ax in axes] == ["linear", "linear", "log"]
    assert axes[2].get_xlim()[0] <= -6.341 and axes[2].get_xlim()[1] >= 6.341
    # Bars are densities: their area is the share of finite values in range.
    tails = hists["normal tails"]
    assert np.sum(tails.density() * np.diff(tails.edges)) == pytest.approx(1.0)


# ---- statistics in chunks

@pytest.mark.parametrize("dtype", [np.float32, np.float64, np.int32])
def test_chunked_statistics_equal_those_of_the_whole_array(dtype):
    rng = np.random.default_rng(3)
    a = (rng.standard_normal(10007) * 1000).astype(dtype)
    if np.dtype(dtype).kind == "f":
        a[[5, 600, 9000]] = [np.nan, np.inf, -np.inf]
    flat = a.astype(np.float64)
    finite = flat[np.isfinite(flat)]
    want = (f"shape (10007,) {np.dtype(dtype).name} non-finite {flat.size - finite.size}"
            f" min {finite.min():.6g} max {finite.max():.6g} mean {finite.mean():.6g} std {finite.std():.6g}")
    for chunk in (1, 1000, 4096, 1 << 20):
        assert ndarray.summary(a, chunk=chunk) == want, chunk


def test_statistics_of_a_record_hold_one_chunk_at_a_time(tmp_path):
    # Python-heap peak while summarising records of 64 and 256 chunks: the
    # same, and a few chunks' worth, whatever the record's size.
    chunk = 4096
    peaks = []
    for chunks in (64, 256):
        path = tmp_path / f"big{chunks}.bin"
        write_records(path, np.arange(chunks * chunk, dtype=np.float32).reshape(chunks, chunk))
        ((shape, offset),) = list(ndarray.scan(path))
        tracemalloc.start()
        ndarray.record_summary(path, np.float32, shape, offset, chunk=chunk)
        peaks.append(tracemalloc.get_traced_memory()[1])
        tracemalloc.stop()
    assert peaks[1] < 8 * chunk * 8, peaks        # below 8 float64 chunks
    assert peaks[1] < 2 * peaks[0], peaks


# ---- command lines: one line on standard error and a non-zero status

def run_tool(tool, args, capsys):
    with pytest.raises(SystemExit) as exit_info:
        tool.main(args)
    err = capsys.readouterr().err.splitlines()
    return exit_info.value.code, err


@pytest.mark.parametrize("tool", [ndarray, plot_fills], ids=["ndarray", "plot_fills"])
def test_missing_file(tool, tmp_path, capsys):
    path = tmp_path / "nothing.bin"
    status, err = run_tool(tool, [str(path)], capsys)
    assert status == 1
    assert err == [f"{tool.__name__}.py: error: cannot read {path}: No such file or directory"]


@pytest.mark.parametrize("tool", [ndarray, plot_fills], ids=["ndarray", "plot_fills"])
def test_truncated_record(tool, tmp_path, capsys):
    path = tmp_path / "short.bin"
    path.write_bytes(struct.pack("<iii", 2, 3, 3) + b"\0" * 8)
    status, err = run_tool(tool, [str(path)], capsys)
    assert status == 1
    assert err == [f"{tool.__name__}.py: error: {path}: record 0 of shape (3, 3) needs 36 bytes at byte 12, "
                   "the file has 8 (truncated, or the wrong dtype)"]


@pytest.mark.parametrize("args, message", [
    (["--dtype", "float33"], "unknown dtype 'float33' (float32, float64, int32, ...)"),
    (["--dtype", "U8"], "dtype 'U8' is not a numeric type"),
])
def test_ndarray_wrong_dtype_name(tmp_path, capsys, args, message):
    path = tmp_path / "one.bin"
    write_records(path, np.zeros(3))
    status, err = run_tool(ndarray, [str(path)] + args, capsys)
    assert (status, err) == (1, [f"ndarray.py: error: {message}"])


def test_ndarray_records_read_with_the_wrong_dtype(tmp_path, capsys):
    # Two float64 records read as float32: the second header lands inside the
    # first record's elements.
    path = tmp_path / "doubles.bin"
    write_records(path, np.full(4, 1e300), np.zeros(2), dtype="<f8")
    status, err = run_tool(ndarray, [str(path)], capsys)
    assert status == 1
    assert len(err) == 1 and err[0].startswith(f"ndarray.py: error: {path}: record 1: dimension count ")
    assert err[0].endswith("is not valid (not an ndarray file, or the wrong dtype for the records before it)")


@pytest.mark.parametrize("tool, args, message", [
    (ndarray, ["x.bin", "--frobnicate"], "unrecognized arguments: --frobnicate (see --help)"),
    (ndarray, [], "the following arguments are required: file (see --help)"),
    (plot_fills, ["--bins", "many"], "argument --bins: invalid int value: 'many' (see --help)"),
    (plot_fills, ["--bins", "0"], "--bins must be at least 1, not 0 (see --help)"),
    (generator_quality, [], "the following arguments are required: command (see --help)"),
    (generator_sass, ["--frobnicate"], "unrecognized arguments: --frobnicate (see --help)"),
    (philox, [], "a module, not a command: import philox from Python (see --help)"),
], ids=["unknown option", "no file", "bins not a number", "no bins", "no command", "sass option", "philox"])
def test_bad_options(tool, args, message, tmp_path, capsys):
    status, err = run_tool(tool, args, capsys)
    assert (status, err) == (2, [f"{tool.__name__}.py: error: {message}"])


def test_plot_fills_cannot_write(tmp_path, capsys):
    path = tmp_path / "fills.bin"
    write_records(path, np.zeros(3), np.zeros(3))
    out = tmp_path / "no" / "such" / "dir.png"
    status, err = run_tool(plot_fills, [str(path), "-o", str(out)], capsys)
    assert (status, err) == (1, [f"plot_fills.py: error: cannot write {out}: No such file or directory"])


TOOL_MODULES = [ndarray, plot_fills, generator_quality, generator_sass, philox]
TOOL_IDS = ["ndarray", "plot_fills", "generator_quality", "generator_sass", "philox"]


@pytest.mark.parametrize("tool", TOOL_MODULES, ids=TOOL_IDS)
def test_help_is_the_tools_own(tool, capsys):
    with pytest.raises(SystemExit) as exit_info:
        tool.main(["--help"])
    out = capsys.readouterr().out
    assert exit_info.value.code == 0
    assert out.startswith(f"usage: {tool.__name__}.py ")
    assert "Exit status: " in out and "2 for" in out


def test_generator_sass_makes_the_version_header_of_the_build(tmp_path):
    generator_sass.write_version_header(str(tmp_path))
    text = (tmp_path / "zefculib2_version.hpp").read_text()
    version = ndarray.library_version()
    assert "@" not in text
    assert f'#define ZEFCULIB2_VERSION_STRING "{version}"' in text


@pytest.mark.parametrize("tool", TOOL_MODULES, ids=TOOL_IDS)
def test_version(tool, capsys):
    with open(os.path.join(TOOLS, "..", "CMakeLists.txt")) as f:
        version = re.search(r"project\(zefculib2 VERSION ([0-9.]+)", f.read()).group(1)
    with pytest.raises(SystemExit) as exit_info:
        tool.main(["--version"])
    assert exit_info.value.code == 0
    assert capsys.readouterr().out == f"{tool.__name__}.py (zefculib2) {version}\n"


def test_plot_fills_needs_two_records(tmp_path, capsys):
    path = tmp_path / "one.bin"
    write_records(path, np.zeros(3))
    status, err = run_tool(plot_fills, [str(path), "-o", str(tmp_path / "x.png")], capsys)
    assert (status, err) == (1, [f"plot_fills.py: error: {path}: expected two records (uniform, normal), found 1"])


def test_ndarray_command_line_prints_each_record(samples, capsys):
    assert ndarray.main([str(samples / "records.f32")]) == 0
    lines = capsys.readouterr().out.splitlines()
    assert lines[0] == ("record 0: shape (2, 3) float32 non-finite 0 min 0 max 2.5 mean 1.25 "
                        "std 0.853913")
    assert lines[2] == "record 2: shape (3, 0) float32 (no elements)"


@pytest.mark.parametrize("args, names", [
    ([], generator_quality.GENERATORS),
    (["philox", "dpr64"], ["philox", "dpr64"]),
], ids=["all by default", "named"])
def test_generator_quality_dieharder_names(monkeypatch, args, names):
    ran = []
    monkeypatch.setattr(generator_quality, "dieharder", ran.append)
    assert generator_quality.main(["dieharder"] + args) == 0
    assert ran == [names]
