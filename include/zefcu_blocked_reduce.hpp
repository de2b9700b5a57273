// Reductions whose bits do not depend on how the work is split between
// devices, processes or calls.
//
// The global index space 0 .. n-1 of a buffer is cut into blocks of
// reduce_block_size elements; block b holds the elements b*B .. b*B+B-1, the
// last block the rest.  Each block is reduced by the rule of reduce_sum (or
// reduce_minmax) for its own length, so a block's partial is exactly what
// reduce_sum of that block alone gives, and the partials are then combined
// on the host in the order of their block index.  Whoever reduces which
// blocks, on whichever device, the partials and their combination are the
// same, and so is every bit of the result.  For n <= reduce_block_size the
// whole buffer is one block: the result is reduce_sum's (reduce_minmax's).
//
// A part of the work is a range [first, last) of the global index space,
// held on one device from its element `first` on: first is a multiple of
// reduce_block_size, and last is either a multiple of it or the global end n
// (only the last part ends in a partial block).  split_blocks deals whole
// blocks out to a number of parts.
//
// Cost: every block of B elements adds one partial to copy and combine, and
// a part cannot begin inside a block; with B = 2^16 a buffer of 10^7 floats
// has 153 partials (612 bytes), and the split's granularity is 256 KiB.
#pragma once

#include "zefcu_common.hpp"
#include "zefcu_reduce.hpp"

#include <cstddef>

namespace zefcuda {

/// The number of elements of one block of the global index space, 2^16.
constexpr std::size_t reduce_block_size = std::size_t(1) << 16;

/// The number of blocks of a global index space of n elements, ceil(n / reduce_block_size).
constexpr std::size_t reduce_block_count(std::size_t n) { return (n + reduce_block_size - 1) / reduce_block_size; }

/// A range [first, last) of the global index space.
struct index_range {
    std::size_t first = 0;  ///< the first global index of the range
    std::size_t last = 0;   ///< one past the last global index of the range
    /// The number of elements of the range.
    constexpr std::size_t size() const { return last - first; }
};

/// Part k of `parts` parts of a global index space of n elements: whole
/// blocks, parts in index order, the first (count % parts) parts one block
/// more than the others; parts beyond the number of blocks are empty.
/// k >= parts or parts == 0 gives an empty range.
index_range split_blocks(std::size_t n, std::size_t parts, std::size_t k);

/// The number of partials that the range [first, last) produces,
/// ceil((last - first) / reduce_block_size) for a valid range.
constexpr std::size_t reduce_block_count(std::size_t first, std::size_t last)
{
    return last > first ? reduce_block_count(last - first) : 0;
}

/// The smallest and largest value of a block (reduce_minmax's rule).
template <typename T>
using block_extremes = detail::extremes<T>;

/// The sums of the blocks of the range [first, last) of the global index
/// space into partials[0 .. reduce_block_count(first, last) - 1] (host
/// memory), partials[j] being the sum of global block first/B + j.  d is
/// the device buffer holding element `first` at d[0].  first must be a
/// multiple of reduce_block_size and last >= first (else
/// cudaErrorInvalidValue, with no runtime call); an empty range, wherever it
/// lies, writes nothing and succeeds.  On failure the partials are undefined.  T is float, double, int, unsigned or long long.
/// Runs on stream s of the current device and waits for it; scratch comes
/// from the reductions' cache.
template <typename T>
[[nodiscard]] cudaError_t reduce_sum_blocks(const T* d, std::size_t first, std::size_t last, detail::no_deduce<T>* partials,
                                            cudaStream_t s = 0);

/// The extremes of the blocks of [first, last), under the rules of
/// reduce_sum_blocks.
template <typename T>
[[nodiscard]] cudaError_t reduce_minmax_blocks(const T* d, std::size_t first, std::size_t last,
                                               block_extremes<T>* partials, cudaStream_t s = 0);

/// The global sum from the partials of all nblocks blocks, in block index
/// order: ((0 + p0) + p1) + ... .  Integers wrap as their unsigned types do;
/// a NaN partial gives NaN.  nblocks = 0 gives 0.  Host code, no runtime call.
template <typename T>
[[nodiscard]] cudaError_t combine_sum_blocks(const T* partials, std::size_t nblocks, T* result);

/// The global extremes from the partials of all nblocks blocks, in block
/// index order: block 0's extremes, then a greater maximum or a lesser
/// minimum of a later block replaces them (so, as within a block, a NaN of
/// the first block stays and a later one is passed over).  Either of min and
/// max may be null, not both; nblocks = 0 has no extremes:
/// cudaErrorInvalidValue.
template <typename T>
[[nodiscard]] cudaError_t combine_minmax_blocks(const block_extremes<T>* partials, std::size_t nblocks,
                                                detail::no_deduce<T>* min, detail::no_deduce<T>* max);

}  // namespace zefcuda
