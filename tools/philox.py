"""Philox4x32-10 and the philox buffer fills of zefculib2 in NumPy.

The counter function, the raw words and the uniform values are bit for bit
those of the library (dbuff_rand_philox); the normal values
(dbuff_rand_philoxn) are computed here in wider precision from the same
uniform values and the same rounded angle, so the library's agree with them to
a few units in the last place.

    import philox
    words = philox.fill("words", 1000, seed=15, offset=0)   # uint32
    u = philox.fill("uniformf", 1000, seed=15, offset=0)    # float32 in (0, 1]

It is a module, not a command: run from the command line it only answers
--help and --version.
"""
import os
import sys

import numpy as np

M0, M1 = np.uint64(0xD2511F53), np.uint64(0xCD9E8D57)
W0, W1 = 0x9E3779B9, 0xBB67AE85
LOW = np.uint64(0xFFFFFFFF)
TWO_PI_F = np.float32(6.2831855)               # twice the library's pif
TWO_PI = 2 * float.fromhex("0x1.921fb54442d19p+1")  # twice the library's pi


def philox4x32_10(ctr, key):
    """Output words of counters ctr (..., 4) under key (k0, k1), as uint32."""
    c = [np.asarray(ctr)[..., i].astype(np.uint64) for i in range(4)]
    k0, k1 = int(key[0]), int(key[1])
    for _ in range(10):
        p0, p1 = M0 * c[0], M1 * c[2]
        c = [(p1 >> np.uint64(32)) ^ c[1] ^ np.uint64(k0), p1 & LOW,
             (p0 >> np.uint64(32)) ^ c[3] ^ np.uint64(k1), p0 & LOW]
        k0, k1 = (k0 + W0) & 0xFFFFFFFF, (k1 + W1) & 0xFFFFFFFF
    return np.stack(c, axis=-1).astype(np.uint32)


def seed_key(seed):
    return seed & 0xFFFFFFFF, (seed >> 32) & 0xFFFFFFFF


def blocks(seed, block, subsequence=0):
    """Output words (n, 4) of the blocks `block` (uint64 array) of a stream."""
    block = np.asarray(block, dtype=np.uint64)
    ctr = np.empty(block.shape + (4,), dtype=np.uint64)
    ctr[..., 0], ctr[..., 1] = block & LOW, block >> np.uint64(32)
    ctr[..., 2], ctr[..., 3] = subsequence & 0xFFFFFFFF, subsequence >> 32
    return philox4x32_10(ctr, seed_key(seed))


def uniformf(x):
    return ((x >> np.uint32(8)) + np.uint32(1)).astype(np.float32) * np.float32(2.0 ** -24)


def uniformd(x, y):
    xy = (x.astype(np.uint64) << np.uint64(32)) | y.astype(np.uint64)
    return ((xy >> np.uint64(11)) + np.uint64(1)).astype(np.float64) * 2.0 ** -53


# Values a block holds in each fill.
PER_BLOCK = {"words": 4, "uniformf": 4, "uniformd": 2, "normalf": 4, "normald": 2}


def fill(kind, n, seed, offset):
    """Element i of the fill: value (offset + i) mod 2^64 of stream (seed, 0)."""
    v = PER_BLOCK[kind]
    j = np.uint64(offset) + np.arange(n, dtype=np.uint64)   # wraps modulo 2^64
    w = blocks(seed, j // np.uint64(v))
    slot = (j % np.uint64(v)).astype(np.intp)
    rows = np.arange(n)
    if kind == "words":
        return w[rows, slot]
    if kind == "uniformf":
        return uniformf(w[rows, slot])
    if kind == "uniformd":
        return uniformd(w[rows, 2 * slot], w[rows, 2 * slot + 1])
    if kind == "normalf":
        first = slot & ~1                 # the pair's u1 word; u2 follows
        u1 = uniformf(w[rows, first]).astype(np.float64)
        a = (TWO_PI_F * uniformf(w[rows, first + 1])).astype(np.float64)
        r = np.sqrt(-2.0 * np.log(u1))
        return np.where(slot & 1, r * np.sin(a), r * np.cos(a))
    if kind == "normald":
        u1 = uniformd(w[:, 0], w[:, 1]).astype(np.longdouble)
        a = (TWO_PI * uniformd(w[:, 2], w[:, 3])).astype(np.longdouble)
        r = np.sqrt(-2.0 * np.log(u1))
        return np.where(slot & 1, r * np.sin(a), r * np.cos(a))
    raise ValueError(f"unknown fill kind {kind!r}")


def stream_words(seed, subsequence=0, start_block=0, nblocks=1 << 20):
    """The stream's words from block start_block on, in stream order (uint32)."""
    b = np.uint64(start_block) + np.arange(nblocks, dtype=np.uint64)
    return blocks(seed, b, subsequence).reshape(-1)


def main(argv=None):
    sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
    import argparse
    from ndarray import ToolParser

    parser = ToolParser(prog="philox.py", description=__doc__,
                        formatter_class=argparse.RawDescriptionHelpFormatter,
                        epilog="Exit status: 0 for --help and --version, 2 for anything else.")
    parser.parse_args(argv)
    parser.error("a module, not a command: import philox from Python")


if __name__ == "__main__":
    sys.exit(main())
