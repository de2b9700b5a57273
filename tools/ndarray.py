#!/usr/bin/env python3
"""Reader for ndarray files written by zefcuda::fwrite_ndarray.

A file is a sequence of records, each: a 32-bit dimension count, the 32-bit
extents, then the elements in storage order, native little-endian, no header.
The record carries no element type, so the caller names it.  A record with no
dimensions, or with a zero extent, carries no elements.

Run as a program it prints each record's shape and statistics, reading the
elements in chunks so that memory use stays bounded whatever the file's size.
"""
import argparse
import math
import os
import re
import struct
import sys

import numpy as np

_MAX_NDIM = 64
# Elements per chunk of the statistics: a few MB of memory at any file size.
CHUNK = 1 << 20


class NdarrayError(ValueError):
    """A file that is not a sequence of complete ndarray records."""


def element_type(name):
    """The little-endian NumPy dtype for a type name; NdarrayError if it is
    not a numeric type."""
    try:
        dtype = np.dtype(name)
    except TypeError:
        raise NdarrayError(f"unknown dtype {name!r} (float32, float64, int32, ...)") from None
    if dtype.kind not in "biufc":
        raise NdarrayError(f"dtype {name!r} is not a numeric type")
    return dtype.newbyteorder("<")


def scan(path, dtype=np.float32):
    """Yields (shape, offset) for each record of the file: the element count is
    the product of shape, the elements start at byte offset.  Reads only the
    record headers."""
    dtype = element_type(dtype)
    size = os.path.getsize(path)
    with open(path, "rb") as f:
        pos = 0
        index = 0
        while pos < size:
            if pos + 4 > size:
                raise NdarrayError(f"{path}: record {index}: truncated dimension count at byte {pos}")
            (ndim,) = struct.unpack("<i", f.read(4))
            if ndim < 0 or ndim > _MAX_NDIM:
                raise NdarrayError(f"{path}: record {index}: dimension count {ndim} at byte {pos} is not "
                                   f"valid (not an ndarray file, or the wrong dtype for the records before it)")
            pos += 4
            if pos + 4 * ndim > size:
                raise NdarrayError(f"{path}: record {index}: truncated shape at byte {pos}")
            extents = struct.unpack(f"<{ndim}i", f.read(4 * ndim))
            pos += 4 * ndim
            shape = tuple(max(e, 0) for e in extents) if ndim > 0 else (0,)
            count = math.prod(shape)
            nbytes = count * dtype.itemsize
            if pos + nbytes > size:
                raise NdarrayError(f"{path}: record {index} of shape {shape} needs {nbytes} bytes at byte "
                                   f"{pos}, the file has {size - pos} (truncated, or the wrong dtype)")
            yield shape, pos
            pos += nbytes
            f.seek(pos)
            index += 1


def read_records(path, dtype=np.float32, mmap=True):
    """Returns the records of an ndarray file as NumPy arrays.

    With mmap the element arrays are read-only memory maps of the file, so a
    large file costs no memory until it is read.
    """
    dtype = element_type(dtype)
    records = []
    for shape, offset in scan(path, dtype):
        count = math.prod(shape)
        if count == 0:
            records.append(np.empty(shape, dtype=dtype))
        elif mmap:
            records.append(np.memmap(path, dtype=dtype, mode="r", offset=offset, shape=shape))
        else:
            with open(path, "rb") as f:
                f.seek(offset)
                records.append(np.fromfile(f, dtype=dtype, count=count).reshape(shape))
    return records


class Stats:
    """Count, non-finite count, minimum, maximum, mean and standard deviation of
    the finite values, gathered chunk by chunk (Chan's pairwise update of the
    mean and the sum of squared deviations)."""

    def __init__(self):
        self.size = 0
        self.finite = 0
        self.min = math.inf
        self.max = -math.inf
        self.mean = 0.0
        self.m2 = 0.0

    def add(self, chunk):
        values = np.asarray(chunk, dtype=np.float64).ravel()
        self.size += values.size
        values = values[np.isfinite(values)]
        n = values.size
        if n == 0:
            return
        mean = float(values.mean())
        m2 = float(((values - mean) ** 2).sum())
        total = self.finite + n
        delta = mean - self.mean
        self.mean += delta * n / total
        self.m2 += m2 + delta * delta * self.finite * n / total
        self.finite = total
        self.min = min(self.min, float(values.min()))
        self.max = max(self.max, float(values.max()))

    def line(self, shape, dtype):
        text = f"shape {shape} {np.dtype(dtype).name}"
        if self.size == 0:
            return text + " (no elements)"
        text += f" non-finite {self.size - self.finite}"
        if self.finite:
            std = math.sqrt(self.m2 / self.finite)
            text += f" min {self.min:.6g} max {self.max:.6g} mean {self.mean:.6g} std {std:.6g}"
        return text


def summary(a, chunk=CHUNK):
    """One line of shape and statistics for a record, read chunk by chunk."""
    stats = Stats()
    flat = np.asarray(a).reshape(-1)
    for start in range(0, flat.size, chunk):
        stats.add(flat[start:start + chunk])
    return stats.line(a.shape, a.dtype)


def record_summary(path, dtype, shape, offset, chunk=CHUNK):
    """summary() of the record at offset, each chunk mapped on its own and let
    go before the next, so that no more than one chunk is ever resident."""
    dtype = element_type(dtype)
    stats = Stats()
    count = math.prod(shape)
    for start in range(0, count, chunk):
        n = min(chunk, count - start)
        part = np.memmap(path, dtype=dtype, mode="r", offset=offset + start * dtype.itemsize, shape=(n,))
        stats.add(part)
        del part
    return stats.line(shape, dtype)


def library_version():
    """The project version from the CMakeLists.txt beside tools/ ("unknown"
    when the tools run from elsewhere)."""
    path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "CMakeLists.txt")
    try:
        with open(path) as f:
            match = re.search(r"project\(zefculib2\s+VERSION\s+([0-9.]+)", f.read())
    except OSError:
        match = None
    return match.group(1) if match else "unknown"


class ToolParser(argparse.ArgumentParser):
    """An argument parser whose errors are one line and exit status 2, and
    which answers --version like the library's other tools."""

    EXIT_STATUSES = ("Exit status: 0 on success, 1 when a file cannot be read or written "
                     "(one line on standard error), 2 for a bad argument.")

    def __init__(self, **kwargs):
        epilog = kwargs.pop("epilog", None) or self.EXIT_STATUSES
        super().__init__(epilog=epilog, **kwargs)
        self.add_argument("--version", action="version",
                          version=f"{self.prog} (zefculib2) {library_version()}")

    def error(self, message):
        fail(self.prog, f"{message} (see --help)", status=2)


def fail(prog, message, status=1):
    print(f"{prog}: error: {message}", file=sys.stderr)
    sys.exit(status)


def main(argv=None):
    parser = ToolParser(prog="ndarray.py", description="Print the records of an ndarray file.")
    parser.add_argument("file", help="the ndarray file (records of a 32-bit dimension count, "
                        "the 32-bit extents, then the elements)")
    parser.add_argument("--dtype", default="float32",
                        help="element type of the records (float32, float64, int32, ...)")
    args = parser.parse_args(argv)
    try:
        dtype = element_type(args.dtype)
        for i, (shape, offset) in enumerate(scan(args.file, dtype)):
            print(f"record {i}: {record_summary(args.file, dtype, shape, offset)}")
    except NdarrayError as e:
        fail(parser.prog, str(e))
    except OSError as e:
        fail(parser.prog, f"cannot read {args.file}: {e.strerror}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
