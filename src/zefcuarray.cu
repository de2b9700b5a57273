#include "zefcuarray.hpp"
#include "zefcu_cudafunctions.hpp"

#include <cstdio>
#include <type_traits>

namespace zefcuda {

void cuarray_report_device_record(const char* operation, const void* data)
{
    std::fprintf(stderr,
                 "zefcu::cuarray error: %s met a host cuarray holding a device copy's record (data %p is "
                 "device memory, not released here); read device copies back with _device_receive\n",
                 operation, data);
}

template struct cuarray<float>;
template struct cuarray<double>;
template struct cuarray<int>;

static_assert(std::is_standard_layout<cuarray<float>>::value, "cuarray: one layout for host and device");
static_assert(sizeof(cuarray<float>) == sizeof(int*) + sizeof(int*), "cuarray: the record is {length, data}");

__global__ void test_cuarray_sum_kf(cuarray<float>* dq, float* dsum)
{
    *dsum = 0.0f;
    float sum = 0.0f;
    for (int i = 0; i < dq->length; ++i) {
        sum = sum + dq->data[i];
        *dsum = sum;
    }
}

float test_cuarray_sum(cuarray<float>* q)
{
    if (q == nullptr) return 0.0f;
    // One error line per call, for the first failure; later ones (the same
    // error again, often) are only taken off the runtime.
    cudaError_t reported = cudaSuccess;
    const auto report = [&](cudaError_t err) {
        cudaGetLastError();
        if (err == cudaSuccess || reported != cudaSuccess) return;
        reported = err;
        std::printf("test_cuarray_sum Error: %s\n", cudaGetErrorString(err));
    };

    float* dsum = nullptr;
    cudaMalloc(&dsum, sizeof(float));
    cuarray<float>* dq = nullptr;
    const int res = q->_device_send(&dq);
    std::printf("error: res=%d\n", res);

    // Without a device record or result slot the kernel would dereference null
    // device pointers and fault the device; the failure that caused it is
    // still pending and is reported in the launch error's place.
    const bool runnable = dq && dsum;
    report(runnable ? launch_sync(test_cuarray_sum_kf, 1, 1, dq, dsum) : cudaGetLastError());

    float sum = 0.0f;
    if (runnable) {
        const cudaError_t copied = cudaMemcpy(&sum, dsum, sizeof(float), cudaMemcpyDeviceToHost);
        if (copied != cudaSuccess) sum = 0.0f;
        report(copied);
    }
    // The copy is this call's to release: a failed release is reported and
    // tried once more, since dq is the last holder of its address.
    for (int attempt = 0; attempt < 2 && dq != nullptr; ++attempt) {
        q->_device_free(&dq);
        if (dq != nullptr) report(cudaGetLastError());
    }
    cudaFree(dsum);
    return sum;
}

void test_cuarray()
{
    cuarray<float> q1;
    q1.resize(100);
    for (int i = 0; i < 100; ++i) q1.data[i] = static_cast<float>(i);
    std::printf("q1.length=%d\n", q1.length);
    std::printf("sum of array: %1.6g\n", static_cast<double>(test_cuarray_sum(&q1)));
}

}  // namespace zefcuda
