// The sum of n Philox uniforms spread over MPI ranks, one device per rank:
// every rank fills its own range at its global offsets, reduces it to block
// partials, and all ranks combine all partials in block order.  Rank 0
// prints the result, whose bits are the same for any number of ranks.
//
//   mpirun -np 4 ./zefcu_mpi_sum [n]        n = 10^7 unless given
#include <zefculib2/zefculib2.hpp>
#include <zefculib2/mpi.hpp>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

int fail(const char* what, const char* text)
{
    std::fprintf(stderr, "zefcu_mpi_sum: %s: %s\n", what, text);
    MPI_Abort(MPI_COMM_WORLD, 1);
    return 1;
}

int fail(const char* what, cudaError_t err) { return fail(what, cudaGetErrorString(err)); }

}  // namespace

int main(int argc, char** argv)
{
    MPI_Init(&argc, &argv);
    const std::size_t n = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 10000000;
    const unsigned long long seed = 1234;

    if (const cudaError_t err = zefcuda::mpi::select_device(MPI_COMM_WORLD)) return fail("device", err);
    zefcuda::index_range mine;
    if (zefcuda::mpi::rank_range(MPI_COMM_WORLD, n, &mine) != MPI_SUCCESS) return fail("range", "MPI error");
    if (mine.size() > 0x7fffffff) return fail("range", "more than 2^31 - 1 elements on one rank");

    float* d = nullptr;
    if (const cudaError_t err = cudaMalloc(&d, mine.size() * sizeof(float))) return fail("cudaMalloc", err);
    zefcuda::dbuff_rand_philox(d, static_cast<int>(mine.size()), seed, mine.first);
    std::vector<float> partials(zefcuda::reduce_block_count(mine.first, mine.last));
    if (const cudaError_t err = zefcuda::reduce_sum_blocks(d, mine.first, mine.last, partials.data()))
        return fail("reduce_sum_blocks", err);
    cudaFree(d);

    float total = 0;
    if (zefcuda::mpi::allreduce_sum_blocks(MPI_COMM_WORLD, mine.first / zefcuda::reduce_block_size, partials.data(),
                                           partials.size(), &total) != MPI_SUCCESS)
        return fail("allreduce_sum_blocks", "MPI error");

    int rank = 0;
    MPI_Comm_rank(MPI_COMM_WORLD, &rank);
    if (rank == 0) {
        unsigned bits = 0;
        std::memcpy(&bits, &total, sizeof bits);
        std::printf("global sum %.9g bits 0x%08x\n", total, bits);
    }
    MPI_Finalize();
    return 0;
}
