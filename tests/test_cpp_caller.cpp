// A plain C++ file calling the library's host API, compiled by the host
// compiler as most CUDA applications compile their callers.  On the CUDA
// backend this is the real runtime without nvcc.
#include "support/zefcu_test.hpp"

#if defined(__CUDACC__)
#error "test_cpp_caller.cpp is compiled by the host compiler"
#endif

using namespace zefcuda;

namespace {

TEST(CppCaller, BufferOperationsArraysAndErrorTrap)
{
    const int N = 1000;
    float* d = nullptr;
    ASSERT_EQ(cudaMalloc(&d, N * sizeof(float)), cudaSuccess);
    dbuff_setall(d, N, 1.0f, zefcu_defnblocks, zefcu_defnthreads);
    EXPECT_EQ(dbuff_sum(d, N), 1000.0f);
    int seed = 15;
    dbuff_rand_dpr32(d, N, &seed, 2, 3);
    float lo = -1, hi = -1;
    dbuff_minmax(d, N, &lo, &hi);
    EXPECT_GE(lo, 0.0f);
    EXPECT_LE(hi, 1.0f);
    EXPECT_LT(lo, hi);
    cudaFree(d);

    cuarray<float> a;
    a.resize(3);
    cuarray<float>* da = nullptr;
    EXPECT_EQ(a._device_send(&da), 1);
    a._device_free(&da);
    EXPECT_EQ(da, nullptr);

    const std::string out = zefcu_test::capture_stdout([] { EXPECT_EQ(cuda_errortrap("caller"), 0); });
    EXPECT_EQ(out, "");
}

}  // namespace
