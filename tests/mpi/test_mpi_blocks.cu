// The MPI combine on however many ranks it is started with: every rank also
// reduces the whole buffer on its own and requires the gathered result to
// have the same bits, on sizes that leave ranks empty or end a rank's range
// in a partial block, with and without a NaN; ranges that do not tile the
// blocks are refused on every rank.  Exits non-zero on any rank that saw a
// difference, printing it.
#include <zefculib2/zefculib2.hpp>
#include <zefculib2/mpi.hpp>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <vector>

using namespace zefcuda;

namespace {

constexpr std::size_t B = reduce_block_size;
int failures = 0;
int rank = 0;

void check(bool ok, const char* what, std::size_t n)
{
    if (ok) return;
    std::printf("rank %d, n = %zu: %s\n", rank, n, what);
    ++failures;
}

bool same_bits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Element i of the global buffer: a fixed pattern, NaN at nan_at (n if none).
std::vector<float> values(std::size_t first, std::size_t last, std::size_t nan_at)
{
    std::vector<float> v(last - first);
    for (std::size_t i = first; i < last; ++i)
        v[i - first] = i == nan_at ? std::numeric_limits<float>::quiet_NaN()
                                   : static_cast<float>((i * 2654435761u) % 1000003) / 7.0f - 70000.0f;
    return v;
}

struct reduced {
    std::vector<float> sums;
    std::vector<block_extremes<float>> extremes;
};

reduced reduce_range(std::size_t first, std::size_t last, std::size_t nan_at)
{
    const std::vector<float> host = values(first, last, nan_at);
    float* d = nullptr;
    reduced r{std::vector<float>(reduce_block_count(first, last)),
              std::vector<block_extremes<float>>(reduce_block_count(first, last))};
    if (cudaMalloc(&d, host.size() * sizeof(float)) != cudaSuccess ||
        cudaMemcpy(d, host.data(), host.size() * sizeof(float), cudaMemcpyHostToDevice) != cudaSuccess ||
        reduce_sum_blocks(d, first, last, r.sums.data()) != cudaSuccess ||
        reduce_minmax_blocks(d, first, last, r.extremes.data()) != cudaSuccess)
        check(false, "local reduction failed", last);
    cudaFree(d);
    return r;
}

void check_size(std::size_t n, std::size_t nan_at)
{
    index_range mine;
    check(mpi::rank_range(MPI_COMM_WORLD, n, &mine) == MPI_SUCCESS, "rank_range", n);
    const reduced part = reduce_range(mine.first, mine.last, nan_at);
    const reduced whole = reduce_range(0, n, nan_at);
    float sum = 0, expected = 0, mn = 0, mx = 0, emn = 0, emx = 0;
    check(mpi::allreduce_sum_blocks(MPI_COMM_WORLD, mine.first / B, part.sums.data(), part.sums.size(), &sum) ==
              MPI_SUCCESS,
          "allreduce_sum_blocks", n);
    check(combine_sum_blocks(whole.sums.data(), whole.sums.size(), &expected) == cudaSuccess, "combine", n);
    check(same_bits(sum, expected), "sum differs from one rank's", n);
    check(nan_at >= n || std::isnan(sum), "a NaN did not reach the sum", n);
    const int err = mpi::allreduce_minmax_blocks(MPI_COMM_WORLD, mine.first / B, part.extremes.data(),
                                                 part.extremes.size(), &mn, &mx);
    if (n == 0) {
        check(err == MPI_ERR_ARG, "extremes of nothing not refused", n);
        return;
    }
    check(err == MPI_SUCCESS, "allreduce_minmax_blocks", n);
    check(combine_minmax_blocks(whole.extremes.data(), whole.extremes.size(), &emn, &emx) == cudaSuccess,
          "combine extremes", n);
    check(same_bits(mn, emn) && same_bits(mx, emx), "extremes differ from one rank's", n);
}

}  // namespace

int main(int argc, char** argv)
{
    MPI_Init(&argc, &argv);
    MPI_Comm_rank(MPI_COMM_WORLD, &rank);
    // So that a refusal comes back as a code instead of ending the job.
    MPI_Comm_set_errhandler(MPI_COMM_WORLD, MPI_ERRORS_RETURN);
    check(mpi::select_device(MPI_COMM_WORLD) == cudaSuccess, "select_device", 0);

    // One partial block; its last element alone on the second rank; ranks
    // with nothing beyond the blocks; a range ending in a partial block.
    for (std::size_t n : {std::size_t(0), std::size_t(5), B, B + 1, 3 * B + 7, 6 * B}) {
        check_size(n, n);
        if (n > 0) {
            check_size(n, 0);
            check_size(n, n - 1);
        }
    }

    // Ranges that start past block 0, or that every rank claims, do not tile.
    int size = 1;
    MPI_Comm_size(MPI_COMM_WORLD, &size);
    const float one = 1.0f;
    float out = 0;
    check(mpi::allreduce_sum_blocks(MPI_COMM_WORLD, 1 + static_cast<std::size_t>(rank), &one, 1, &out) ==
              MPI_ERR_ARG,
          "a gap not refused", 0);
    if (size > 1)
        check(mpi::allreduce_sum_blocks(MPI_COMM_WORLD, 0, &one, 1, &out) == MPI_ERR_ARG, "an overlap not refused",
              0);

    MPI_Finalize();
    return failures == 0 ? 0 : 1;
}
