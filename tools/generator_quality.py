#!/usr/bin/env python3
"""Quality measurements of the library's generators, for docs/generators.md.

    python3 tools/generator_quality.py overlap            # the 32-bit fill's per-thread states
    python3 tools/generator_quality.py periods            # cycle lengths of dpr32 and dpr64
    python3 tools/generator_quality.py raw NAME | dieharder -g 200 -d 0   # raw 32-bit words
    python3 tools/generator_quality.py dieharder [NAME...] # the test selection below, a summary

Generators (NAME), each written as a stream of native 32-bit words:
  philox      words of the stream (seed 15, subsequence 0), as dbuff_rand_philox
              (unsigned int) makes them: 32 generator bits a word.
  dpr32       one dpr32_nextseed sequence from state 15: 29 bits a step (the
              state, 0 ... 2^29 - 1), the steps' bits concatenated, most
              significant first, and cut into 32-bit words (32 steps: 29 words).
  dpr32_hi16  the same sequence, its best bits only: the top 16 bits of the
              29 (bits 28 ... 13) of two steps a word, the earlier step high.
  dpr32_fill  the fill dbuff_rand_dpr32(seed 15, 256 x 512 threads) in
              buffer order, 25 000 000 values a call, calls continuing with
              the seed as the fill leaves it; 29 bits a value packed as dpr32.
  dpr64       one dpr64_nextseed sequence from state 15: the state, 0 ...
              2^32 - 2, one word a step (0xFFFFFFFF never occurs).
Nothing here is a test: the runs take minutes and print their p-values.
"""
import argparse
import math
import os
import subprocess
import sys
import time

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import philox  # noqa: E402
from ndarray import ToolParser  # noqa: E402

DPR32_MULT, DPR32_MOD = 25137, 1 << 29
DPR64_MULT, DPR64_MOD = 1201633, (1 << 32) - 1
FILL_SEED, FILL_BLOCKS, FILL_THREADS, FILL_N = 15, 256, 512, 25_000_000
CHUNK = 1 << 20  # values per generated piece


# ---- dpr32 and dpr64, vectorised by jumping ahead

def affine_power(a, c, m, k):
    """(A, C) with x -> A x + C mod m the k-th power of x -> a x + c."""
    big_a, big_c = 1, 0
    for _ in range(k):
        big_a, big_c = (a * big_a) % m, (a * big_c + c) % m
    return big_a, big_c


def mulmod(x, a, m):
    """x * a mod m for uint64 arrays x < 2^32 and a constant a < 2^32, no overflow."""
    a_hi, a_lo = a >> 16, a & 0xFFFF
    hi = (x * np.uint64(a_hi)) % np.uint64(m)
    return ((hi << np.uint64(16)) % np.uint64(m) + x * np.uint64(a_lo)) % np.uint64(m)


def lcg_sequence(a, c, m, x0):
    """Successive states after x0, CHUNK at a time."""
    first = np.empty(CHUNK, dtype=np.uint64)
    x = x0
    for i in range(CHUNK):
        x = (a * x + c) % m
        first[i] = x
    jump_a, jump_c = affine_power(a, c, m, CHUNK)
    block = first
    while True:
        yield block
        block = (mulmod(block, jump_a, m) + np.uint64(jump_c)) % np.uint64(m)


def dpr32_step(x):
    """dpr32_nextseed on a uint64 array of states (as the library: low 29 bits)."""
    return (x * np.uint64(DPR32_MULT) + np.uint64(1)) & np.uint64(DPR32_MOD - 1)


def dpr32_fill_seeds(seed, nthr):
    """The fill's per-thread states and the seed it writes back."""
    states = np.empty(nthr, dtype=np.uint64)
    s = seed
    for j in range(nthr):
        s = (DPR32_MULT * ((s + j + 1) & 0xFFFFFFFF) + 1) & (DPR32_MOD - 1)
        states[j] = s
    return states, s


def dpr32_fill_draws(seed, n=FILL_N, nthr=FILL_BLOCKS * FILL_THREADS):
    """States behind one dbuff_rand_dpr32 call: draws[k, j] is the k-th draw of
    thread j (element j + k nthr), counts[j] how many thread j makes."""
    states, last = dpr32_fill_seeds(seed, nthr)
    rounds = -(-n // nthr)
    draws = np.empty((rounds, nthr), dtype=np.uint64)
    s = states
    for k in range(rounds):
        s = dpr32_step(s)
        draws[k] = s
    counts = np.full(nthr, n // nthr)
    counts[: n % nthr] += 1
    return draws, counts, last


def dpr32_fill_values():
    seed = FILL_SEED
    while True:
        draws, counts, seed = dpr32_fill_draws(seed)
        flat = draws.reshape(-1)[:FILL_N]  # buffer order: element j + k nthr
        for i in range(0, FILL_N, CHUNK):
            yield flat[i:i + CHUNK]


def pack29(values):
    """Concatenates 29-bit values, most significant bit first, into 32-bit
    words: 32 values make 29 words (len(values) a multiple of 32).  Word w
    starts at bit o of value i = 32 w // 29 and takes its bits from that value
    and the next one or two."""
    v = values.reshape(-1, 32).astype(np.uint64)
    out = np.empty((v.shape[0], 29), dtype=np.uint64)
    for w in range(29):
        i, o = divmod(32 * w, 29)
        if o + 32 <= 58:
            t = (v[:, i] << np.uint64(29)) | v[:, i + 1]
            out[:, w] = t >> np.uint64(58 - o - 32)
        else:
            t = ((v[:, i] & np.uint64((1 << (29 - o)) - 1)) << np.uint64(58)) | (v[:, i + 1] << np.uint64(29)) | v[:, i + 2]
            out[:, w] = t >> np.uint64(29 - o + 58 - 32)
    return (out & np.uint64(0xFFFFFFFF)).astype(np.uint32).reshape(-1)


def words(name):
    """An endless sequence of uint32 arrays of the named generator."""
    if name == "philox":
        block = 0
        while True:
            yield philox.stream_words(FILL_SEED, 0, block, CHUNK // 4)
            block += CHUNK // 4
    elif name == "dpr32":
        for states in lcg_sequence(DPR32_MULT, 1, DPR32_MOD, FILL_SEED):
            yield pack29(states)
    elif name == "dpr32_hi16":
        for states in lcg_sequence(DPR32_MULT, 1, DPR32_MOD, FILL_SEED):
            top = (states >> np.uint64(13)).reshape(-1, 2)
            yield ((top[:, 0] << np.uint64(16)) | top[:, 1]).astype(np.uint32)
    elif name == "dpr32_fill":
        for values in dpr32_fill_values():
            yield pack29(values[: len(values) // 32 * 32])
    elif name == "dpr64":
        for states in lcg_sequence(DPR64_MULT, 1, DPR64_MOD, FILL_SEED):
            yield states.astype(np.uint32)
    else:
        raise SystemExit(f"unknown generator {name!r}")


GENERATORS = ["philox", "dpr32", "dpr32_hi16", "dpr32_fill", "dpr64"]


def write_raw(name, out):
    try:
        for w in words(name):
            out.write(w.astype("<u4").tobytes())
    except BrokenPipeError:  # dieharder has read what it needs
        pass


# ---- the overlap of the 32-bit fill's threads

def overlap(seed=FILL_SEED, n=FILL_N, run=8):
    nthr = FILL_BLOCKS * FILL_THREADS
    draws, counts, _ = dpr32_fill_draws(seed, n, nthr)
    rounds = draws.shape[0]
    k_index = np.repeat(np.arange(rounds), nthr)
    j_index = np.tile(np.arange(nthr), rounds)
    valid = k_index < counts[j_index]
    state, thread, k = draws.reshape(-1)[valid], j_index[valid], k_index[valid]
    order = np.lexsort((k, thread, state))
    state, thread, k = state[order], thread[order], k[order]

    # Draws whose state another thread of the same fill also draws.
    starts = np.flatnonzero(np.r_[True, state[1:] != state[:-1]])
    sizes = np.diff(np.r_[starts, len(state)])
    group_of = np.repeat(np.arange(len(starts)), sizes)
    first_thread = thread[starts][group_of]
    multi_thread = np.zeros(len(starts), dtype=bool)
    np.logical_or.at(multi_thread, group_of, thread != first_thread)
    shared_draws = int(sizes[multi_thread].sum())
    distinct = len(starts)
    repeats = len(state) - distinct  # draws of a state drawn before (by element order or not)

    # Overlap of two threads' runs: the generator is a bijection, so a shared
    # state at draws k and k2 means the threads share every draw at the same
    # shift; the run is the intersection of the two draw ranges.
    runs = {}
    for g in np.flatnonzero(multi_thread):
        lo, hi = starts[g], starts[g] + sizes[g]
        for a in range(lo, hi):
            for b in range(lo, hi):
                ta, tb = int(thread[a]), int(thread[b])
                if ta != tb:
                    d = int(k[a]) - int(k[b])
                    runs[ta, tb] = min(counts[ta], counts[tb] + d) - max(0, d)
    # A thread replays a run of the lower-numbered one (whose elements come first).
    replaying = {ta for (ta, tb), length in runs.items() if length >= run and tb < ta}
    return {
        "values": int(len(state)),
        "threads": nthr,
        "distinct states": distinct,
        "draws repeating a state drawn before (copies beyond the first)": repeats,
        "draws whose state another thread draws too (all copies)": shared_draws,
        "pairs of threads sharing states": len(runs) // 2,
        f"pairs sharing a run of {run} or more": sum(1 for (ta, tb), n in runs.items() if ta < tb and n >= run),
        f"threads replaying a run of {run} or more of a lower-numbered thread": len(replaying),
        "longest shared run": max(runs.values(), default=0),
    }


# ---- cycle lengths

def multiplicative_order(a, p):
    if a % p == 1:
        return 1
    order, x = 1, a % p
    while x != 1:
        x = x * a % p
        order += 1
    return order


def dpr64_cycle_from(x0):
    """Cycle length of x -> 1201633 x + 1 mod 2^32 - 1 through x0, by the prime
    factors of the modulus (3, 5, 17, 257, 65537)."""
    length = 1
    for p in (3, 5, 17, 257, 65537):
        a = DPR64_MULT % p
        if a == 1:
            cyc = p  # a translation by 1
        else:
            fixed = (-pow(a - 1, -1, p)) % p
            cyc = 1 if x0 % p == fixed else multiplicative_order(a, p)
        length = length * cyc // math.gcd(length, cyc)
    return length


def dpr64_cycle_brute(x0, limit):
    x, n = x0, 0
    while True:
        x = (DPR64_MULT * x + 1) % DPR64_MOD
        n += 1
        if x == x0 or n > limit:
            return n


def dpr64_cycles():
    """Cycle length per prime factor p of 2^32 - 1 (the fixed point of the map
    modulo p, when there is one, is a cycle of 1), and the longest cycle."""
    per_prime = {}
    for p in (3, 5, 17, 257, 65537):
        a = DPR64_MULT % p
        per_prime[p] = p if a == 1 else multiplicative_order(a, p)
    longest = 1
    for cyc in per_prime.values():
        longest = longest * cyc // math.gcd(longest, cyc)
    return per_prime, longest


def periods():
    print("dpr32: x -> 25137 x + 1 mod 2^29: one cycle through all 2^29 states "
          "(25137 = 1 mod 4 and the increment is odd)")
    per_prime, longest = dpr64_cycles()
    print("dpr64: x -> 1201633 x + 1 mod 2^32 - 1 = 3 * 5 * 17 * 257 * 65537; cycle length modulo each "
          "factor: " + ", ".join(f"{p}: {c}" for p, c in per_prime.items()))
    print(f"dpr64 longest cycle (their least common multiple): {longest}")
    for x0 in (0, 15, 133):
        print(f"dpr64 cycle through state {x0}: {dpr64_cycle_from(x0)}, "
              f"counted step by step: {dpr64_cycle_brute(x0, 1 << 26)}")


# ---- dieharder

# Tests that finish in about a minute each on these generators at default
# settings, across diehard, STS and RGB families.
SELECTION = [
    ("-d", "0"),     # birthday spacings
    ("-d", "1"),     # overlapping 5-permutations
    ("-d", "2"),     # 32x32 binary rank
    ("-d", "3"),     # 6x8 binary rank
    ("-d", "4"),     # bitstream
    ("-d", "8"),     # count the 1s (stream)
    ("-d", "10"),    # parking lot
    ("-d", "11"),    # minimum distance (2d circle)
    ("-d", "12"),    # 3d sphere
    ("-d", "13"),    # squeeze
    ("-d", "15"),    # runs
    ("-d", "16"),    # craps
    ("-d", "100"),   # STS monobit
    ("-d", "101"),   # STS runs
    ("-d", "202"),   # RGB permutations
    ("-d", "203"),   # RGB lagged sums
]


def run_dieharder(name, test):
    feeder = subprocess.Popen([sys.executable, os.path.abspath(__file__), "raw", name],
                              stdout=subprocess.PIPE)
    try:
        out = subprocess.run(["dieharder", "-g", "200", *test], stdin=feeder.stdout,
                             capture_output=True, text=True, check=True).stdout
    finally:
        feeder.stdout.close()
        feeder.kill()
        feeder.wait()
    rows = []
    for line in out.splitlines():
        parts = [p.strip() for p in line.split("|")]
        if len(parts) == 6 and parts[5] in ("PASSED", "WEAK", "FAILED"):
            rows.append((parts[0], parts[1], parts[4], parts[5]))
    return rows


def dieharder(names):
    for name in names:
        t0 = time.time()
        tally = {"PASSED": 0, "WEAK": 0, "FAILED": 0}
        for test in SELECTION:
            for test_name, ntup, pvalue, verdict in run_dieharder(name, test):
                tally[verdict] += 1
                print(f"{name:11} {test_name:22} ntup {ntup:>3} p {pvalue:>10} {verdict}", flush=True)
        print(f"{name}: {tally['PASSED']} passed, {tally['WEAK']} weak, {tally['FAILED']} failed "
              f"({time.time() - t0:.0f} s)", flush=True)


def main(argv=None):
    parser = ToolParser(prog="generator_quality.py", description=__doc__,
                        formatter_class=argparse.RawDescriptionHelpFormatter)
    sub = parser.add_subparsers(dest="command", required=True)
    sub.add_parser("overlap")
    sub.add_parser("periods")
    raw = sub.add_parser("raw")
    raw.add_argument("name", choices=GENERATORS)
    dh = sub.add_parser("dieharder")
    # nargs="*" checks the default against the choices: the empty list, meaning all.
    dh.add_argument("names", nargs="*", choices=GENERATORS + [[]], default=[])
    args = parser.parse_args(argv)
    if args.command == "overlap":
        for key, value in overlap().items():
            print(f"{key}: {value}")
    elif args.command == "periods":
        periods()
    elif args.command == "raw":
        write_raw(args.name, sys.stdout.buffer)
    else:
        dieharder(args.names or GENERATORS)
    return 0


if __name__ == "__main__":
    sys.exit(main())
