// The library after a kernel fault: CUDA is stopped with the sticky
// cudaErrorIllegalAddress for the rest of the process, as a GPU stops it.
// Every operation must then report the error and return its default result;
// the process goes on and can say so.  Each test faults in a child process.
#include "support/child_process.hpp"
#include "support/zefcu_test.hpp"

using namespace zefcuda;
using zefcu_test::capture_stdout;
using zefcu_test::in_child;
using zefcu_test::lines;

namespace {

// A store through a null pointer stops every device.
ZEFCU_FAULTS_ON_PURPOSE __global__ void store_through_null_kf(int* p) { *p = 1; }

void fault_the_device()
{
    zefcu_test::capture_stderr(
        [] { launch(store_through_null_kf, dim3(1), dim3(1), static_cast<int*>(nullptr)); });
    EXPECT_EQ(cudaDeviceSynchronize(), cudaErrorIllegalAddress);
}

// A reset does not bring the device back: the process's CUDA stays stopped.
void expect_reset_refused()
{
    EXPECT_EQ(cudaDeviceReset(), cudaErrorIllegalAddress);
    float* d = nullptr;
    EXPECT_EQ(cudaMalloc(&d, 1000 * sizeof(float)), cudaErrorIllegalAddress);
    EXPECT_EQ(d, nullptr);
    EXPECT_EQ(cudaGetLastError(), cudaErrorIllegalAddress);
}

TEST(DeviceFaults, BufferOperationsReportTheErrorAndReturnDefaults)
{
  in_child("buffer operations", [] {
    float* d = nullptr;
    ASSERT_EQ(cudaMalloc(&d, 100 * sizeof(float)), cudaSuccess);
    dbuff_setall(d, 100, 3.0f, 4, 32);
    ASSERT_EQ(dbuff_sum(d, 100), 300.0f);
    fault_the_device();

    float sum = 42, lo = 42, hi = 42;
    int seed32 = 5;
    long seed64 = 5;
    int traps = 0;
    const std::string out = capture_stdout([&] {
        sum = dbuff_sum(d, 100);
        dbuff_minmax(d, 100, &lo, &hi);
        dbuff_setall(d, 100, 1.0f, 4, 32);
        dbuff_rand_dpr32(d, 100, &seed32, 2, 2);
        dbuff_rand_dpr32n(d, 100, &seed32, 2, 2);
        dbuff_rand_dpr64(d, 100, &seed64, 2, 2);
        // Reading the error does not end it.
        traps = cuda_errortrap("first look") + cuda_errortrap("second look");
    });
    const std::string text = "an illegal memory access was encountered";
    EXPECT_EQ(lines(out),
              (std::vector<std::string>{
                  "zefcu::dbuff_sum error: " + text, "zefcu::dbuff_minmax error: " + text,
                  "zefcu::dbuff_setall error: " + text, "zefcu::dbuff_rand_dpr32 error: " + text,
                  "zefcu::dbuff_rand_dpr32 error: " + text, "zefcu::dbuff_rand_dpr64 error: " + text,
                  "first look :" + text, "second look :" + text}));
    EXPECT_EQ(zefcu_test::bits(sum), 0u);
    EXPECT_EQ(zefcu_test::bits(lo), 0u);
    EXPECT_EQ(zefcu_test::bits(hi), 0u);
    EXPECT_EQ(seed32, 5);
    EXPECT_EQ(seed64, 5);
    EXPECT_EQ(traps, 2);
    EXPECT_EQ(cudaFree(d), cudaErrorIllegalAddress);
    expect_reset_refused();
    const std::string after = capture_stdout([&] { sum = dbuff_sum(d, 100); });
    EXPECT_EQ(after, "zefcu::dbuff_sum error: " + text + "\n");
    EXPECT_EQ(zefcu_test::bits(sum), 0u);
  });
}

TEST(DeviceFaults, SendsAndDeviceArraysReturnTheirErrorCodes)
{
  in_child("sends and device arrays", [] {
    cuarray<float> a;
    a.resize(4);
    cuarray<float>* da = nullptr;
    ASSERT_EQ(a._device_send_overwrite(&da), 1);
    curarray<int>* q = nullptr;
    ASSERT_EQ(curarray_new(&q, 3), curarray_ok);
    ASSERT_EQ(curarray_resize(q, 1, 4), curarray_ok);
    ASSERT_EQ(curarray_device_new(q), curarray_ok);
    fault_the_device();

    EXPECT_LT(a._device_send(&da), 0);
    cuarray<float>* fresh = nullptr;
    EXPECT_LT(a._device_send_overwrite(&fresh), 0);
    EXPECT_EQ(fresh, nullptr);
    // The record cannot be read: the copy is kept for a later attempt.
    cuarray<float>* const kept = da;
    a._device_free(&da);
    EXPECT_EQ(da, kept);
    EXPECT_EQ(curarray_resize(q, 2, 5), curarray_ok);  // host side only
    std::string out = capture_stdout([&] {
        EXPECT_EQ(curarray_push(q), curarray_err_runtime);
        EXPECT_EQ(curarray_pull(q), curarray_err_runtime);
    });
    const std::string text = " :an illegal memory access was encountered";
    EXPECT_EQ(lines(out), (std::vector<std::string>{"curarray_push cuda error:" + text, "dbg1" + text,
                                                    "dbg2" + text, "dbg3" + text}));
    // The host side is as the caller left it.
    EXPECT_EQ(q->sizes[1], 4);
    EXPECT_EQ(q->sizes[2], 5);
    // The host side goes; the device side goes with the reset, and the
    // refused frees are not passed off as a success.
    int deleted = curarray_ok;
    out = capture_stdout([&] { deleted = curarray_delete(&q); });
    EXPECT_EQ(deleted, curarray_err_runtime);
    EXPECT_EQ(out, "");
    EXPECT_EQ(q, nullptr);
    expect_reset_refused();
    // A new device array cannot be made either.
    ASSERT_EQ(curarray_new(&q, 2), curarray_ok);
    ASSERT_EQ(curarray_resize(q, 0, 3), curarray_ok);
    out = capture_stdout([&] { EXPECT_EQ(curarray_device_new(q), curarray_err_runtime); });
    EXPECT_EQ(curarray_delete(&q), curarray_ok);  // nothing of it reached the device
  });
}

}  // namespace
