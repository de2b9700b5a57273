#!/usr/bin/env python3
"""Reader for ndarray files written by zefcuda::fwrite_ndarray.

A file is a sequence of records, each: a 32-bit dimension count, the 32-bit
extents, then the elements in storage order, native little-endian, no header.
The record carries no element type, so the caller names it.  A record with no
dimensions, or with a zero extent, carries no elements.
"""
import argparse
import sys

import numpy as np

_INT32 = np.dtype("<i4")


def read_records(path, dtype=np.float32, mmap=True):
    """Returns the records of an ndarray file as NumPy arrays.

    With mmap the element arrays are read-only memory maps of the file, so a
    large file costs no memory until it is read.
    """
    dtype = np.dtype(dtype).newbyteorder("<")
    raw = np.memmap(path, dtype=np.uint8, mode="r") if mmap else np.fromfile(path, dtype=np.uint8)
    records = []
    pos = 0
    while pos < raw.size:
        if pos + 4 > raw.size:
            raise ValueError(f"{path}: truncated record header at byte {pos}")
        ndim = int(raw[pos:pos + 4].view(_INT32)[0])
        pos += 4
        if ndim <= 0:
            records.append(np.empty((0,), dtype=dtype))
            continue
        if pos + 4 * ndim > raw.size:
            raise ValueError(f"{path}: truncated shape at byte {pos}")
        extents = [int(e) for e in raw[pos:pos + 4 * ndim].view(_INT32)]
        pos += 4 * ndim
        shape = tuple(max(e, 0) for e in extents)
        count = int(np.prod(shape, dtype=np.int64))
        if count == 0:
            records.append(np.empty(shape, dtype=dtype))
            continue
        nbytes = count * dtype.itemsize
        if pos + nbytes > raw.size:
            raise ValueError(f"{path}: record of shape {shape} needs {nbytes} bytes at byte {pos}, "
                             f"the file has {raw.size - pos}")
        records.append(raw[pos:pos + nbytes].view(dtype).reshape(shape))
        pos += nbytes
    return records


def summary(a):
    """One line of shape and statistics for a record."""
    text = f"shape {a.shape} {a.dtype.name}"
    if a.size == 0:
        return text + " (no elements)"
    flat = np.asarray(a, dtype=np.float64).ravel()
    finite = flat[np.isfinite(flat)]
    text += f" non-finite {flat.size - finite.size}"
    if finite.size:
        text += (f" min {finite.min():.6g} max {finite.max():.6g}"
                 f" mean {finite.mean():.6g} std {finite.std():.6g}")
    return text


def main(argv=None):
    parser = argparse.ArgumentParser(description="Print the records of an ndarray file.")
    parser.add_argument("file")
    parser.add_argument("--dtype", default="float32",
                        help="element type of the records (float32, float64, int32, ...)")
    args = parser.parse_args(argv)
    for i, record in enumerate(read_records(args.file, args.dtype)):
        print(f"record {i}: {summary(record)}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
