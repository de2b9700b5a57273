// The sum of n Philox uniforms spread over every device of the process: each
// device fills its own blocks at their global offsets and reduces them to
// block partials, and the host combines all partials in block order.  It
// prints the line zefcu_mpi_sum prints for the same n, whatever the number of
// devices (on the host backend, ZEFCU_HOSTRT_DEVICE_COUNT=n models n).
//
//   ./zefcu_multi_device_sum [n]        n = 10^7 unless given
#include <zefculib2/zefculib2.hpp>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

int fail(const char* what, cudaError_t err)
{
    std::fprintf(stderr, "zefcu_multi_device_sum: %s: %s\n", what, cudaGetErrorString(err));
    return 1;
}

}  // namespace

int main(int argc, char** argv)
{
    const std::size_t n = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 10000000;
    const unsigned long long seed = 1234;
    int devices = 0;
    if (const cudaError_t err = cudaGetDeviceCount(&devices)) return fail("cudaGetDeviceCount", err);

    std::vector<float> partials(zefcuda::reduce_block_count(n));
    for (int dev = 0; dev < devices; ++dev) {
        const zefcuda::index_range part =
            zefcuda::split_blocks(n, static_cast<std::size_t>(devices), static_cast<std::size_t>(dev));
        if (part.size() == 0) continue;
        if (const cudaError_t err = cudaSetDevice(dev)) return fail("cudaSetDevice", err);
        float* d = nullptr;
        if (const cudaError_t err = cudaMalloc(&d, part.size() * sizeof(float))) return fail("cudaMalloc", err);
        zefcuda::dbuff_rand_philox(d, static_cast<int>(part.size()), seed, part.first);
        const cudaError_t err = zefcuda::reduce_sum_blocks(d, part.first, part.last,
                                                           partials.data() + part.first / zefcuda::reduce_block_size);
        cudaFree(d);
        if (err != cudaSuccess) return fail("reduce_sum_blocks", err);
    }

    float total = 0;
    if (const cudaError_t err = zefcuda::combine_sum_blocks(partials.data(), partials.size(), &total))
        return fail("combine_sum_blocks", err);
    unsigned bits = 0;
    std::memcpy(&bits, &total, sizeof bits);
    std::printf("global sum %.9g bits 0x%08x\n", total, bits);
    return 0;
}
