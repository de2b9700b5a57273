// The blocked reductions across MPI ranks: every rank reduces its range of
// the global index space to per-block partials on its own device
// (zefcu_blocked_reduce.hpp), the partials travel to every rank with one
// MPI_Allgatherv, and each rank combines all of them in block order.  So
// every rank gets the same result, with the bits of a run on one rank.
//
// A rank's range is given by its first block and its number of partials;
// the ranges of all ranks must tile the blocks 0 .. total-1 without gap or
// overlap, in any order of ranks, and a rank may have none.  The functions
// return an MPI error code: MPI_SUCCESS, MPI_ERR_ARG when the ranges do not
// tile, MPI_ERR_COUNT when the partials' bytes exceed an int, or the code of
// a failed MPI call (under MPI_ERRORS_RETURN; MPI's default handler aborts
// first).  They are collective over comm.
//
// Cost of the combine for p ranks and m partials of s bytes in all: one
// MPI_Allgather of 16 bytes per rank and one MPI_Allgatherv of m * s bytes,
// each rank receiving everything; with a ring, (p - 1) latencies, with
// recursive doubling or Bruck's algorithm log2(p) latencies, and m * s bytes
// in per rank either way; then m host additions.
#pragma once

#include <mpi.h>

#include "zefcu_blocked_reduce.hpp"

#include <algorithm>
#include <climits>
#include <cstddef>
#include <utility>
#include <vector>

namespace zefcuda {
namespace mpi {

/// This rank's part of a global index space of n elements: split_blocks over
/// the ranks of comm, in rank order.  MPI errors as the header says.
[[nodiscard]] inline int rank_range(MPI_Comm comm, std::size_t n, index_range* range)
{
    int rank = 0, size = 0;
    if (int err = MPI_Comm_rank(comm, &rank)) return err;
    if (int err = MPI_Comm_size(comm, &size)) return err;
    *range = split_blocks(n, static_cast<std::size_t>(size), static_cast<std::size_t>(rank));
    return MPI_SUCCESS;
}

/// Makes device (rank % device count) current for the calling rank, one
/// rank per device when there are as many ranks per node as devices, and
/// tells it in *device when device is not null.  Returns the runtime's error
/// (cudaErrorNoDevice without a device), or cudaErrorUnknown if comm has no
/// rank for this process.
[[nodiscard]] inline cudaError_t select_device(MPI_Comm comm, int* device = nullptr)
{
    int rank = 0;
    if (MPI_Comm_rank(comm, &rank) != MPI_SUCCESS) return cudaErrorUnknown;
    int count = 0;
    if (const cudaError_t err = cudaGetDeviceCount(&count)) return err;
    if (count < 1) return cudaErrorNoDevice;
    const int chosen = rank % count;
    if (const cudaError_t err = cudaSetDevice(chosen)) return err;
    if (device != nullptr) *device = chosen;
    return cudaSuccess;
}

/// Gathers the partials of every rank into *all, indexed by block: this
/// rank's nlocal partials are the blocks first_block .. first_block+nlocal-1.
template <typename P>
[[nodiscard]] int allgather_blocks(MPI_Comm comm, std::size_t first_block, const P* local, std::size_t nlocal,
                                   std::vector<P>* all)
{
    int size = 0;
    if (int err = MPI_Comm_size(comm, &size)) return err;
    const unsigned long long mine[2] = {first_block, nlocal};
    std::vector<unsigned long long> ranges(2 * static_cast<std::size_t>(size));
    if (int err = MPI_Allgather(mine, 2, MPI_UNSIGNED_LONG_LONG, ranges.data(), 2, MPI_UNSIGNED_LONG_LONG, comm))
        return err;
    // Every rank sees the same ranges, so all of them refuse together.
    std::vector<std::pair<unsigned long long, unsigned long long>> sorted;
    for (int r = 0; r < size; ++r)
        if (ranges[2 * r + 1] != 0) sorted.emplace_back(ranges[2 * r], ranges[2 * r + 1]);
    std::sort(sorted.begin(), sorted.end());
    unsigned long long total = 0;
    for (const auto& range : sorted) {
        if (range.first != total) return MPI_ERR_ARG;
        total += range.second;
    }
    if (total > static_cast<unsigned long long>(INT_MAX) / sizeof(P)) return MPI_ERR_COUNT;
    std::vector<int> counts(static_cast<std::size_t>(size)), displs(static_cast<std::size_t>(size));
    for (int r = 0; r < size; ++r) {
        counts[r] = static_cast<int>(ranges[2 * r + 1] * sizeof(P));
        displs[r] = ranges[2 * r + 1] != 0 ? static_cast<int>(ranges[2 * r] * sizeof(P)) : 0;
    }
    all->assign(static_cast<std::size_t>(total), P{});
    return MPI_Allgatherv(local, static_cast<int>(nlocal * sizeof(P)), MPI_BYTE, all->data(), counts.data(),
                          displs.data(), MPI_BYTE, comm);
}

/// The global sum on every rank, from each rank's partials of
/// reduce_sum_blocks (its range starting at block first_block).
template <typename T>
[[nodiscard]] int allreduce_sum_blocks(MPI_Comm comm, std::size_t first_block, const T* local, std::size_t nlocal,
                                       T* result)
{
    std::vector<T> all;
    if (int err = allgather_blocks(comm, first_block, local, nlocal, &all)) return err;
    return combine_sum_blocks(all.data(), all.size(), result) == cudaSuccess ? MPI_SUCCESS : MPI_ERR_ARG;
}

/// The global extremes on every rank, from each rank's partials of
/// reduce_minmax_blocks; no block at all is MPI_ERR_ARG.
template <typename T>
[[nodiscard]] int allreduce_minmax_blocks(MPI_Comm comm, std::size_t first_block, const block_extremes<T>* local,
                                          std::size_t nlocal, detail::no_deduce<T>* min, detail::no_deduce<T>* max)
{
    std::vector<block_extremes<T>> all;
    if (int err = allgather_blocks(comm, first_block, local, nlocal, &all)) return err;
    return combine_minmax_blocks(all.data(), all.size(), min, max) == cudaSuccess ? MPI_SUCCESS : MPI_ERR_ARG;
}

}  // namespace mpi
}  // namespace zefcuda
