#include "zefcuarray.hpp"
#include "zefcu_cudafunctions.hpp"

#include <cstdio>
#include <type_traits>

namespace zefcuda {

namespace {

// Reads the device record at d into a host record.  The result holds device
// addresses: cuarray_forget must empty it before it is destroyed.  A failed
// copy leaves it empty.
template <typename T>
cudaError_t cuarray_read_record(cuarray<T>* host, const cuarray<T>* d)
{
    return cudaMemcpy(host, d, sizeof(cuarray<T>), cudaMemcpyDeviceToHost);
}

template <typename T>
cudaError_t cuarray_write_record(cuarray<T>* d, int length, T* data)
{
    cuarray<T> rec;
    rec.length = length;
    rec.data = data;
    const cudaError_t err = cudaMemcpy(d, &rec, sizeof(cuarray<T>), cudaMemcpyHostToDevice);
    rec.data = nullptr;
    return err;
}

template <typename T>
void cuarray_forget(cuarray<T>& rec)
{
    rec.data = nullptr;
    rec.length = 0;
}

// Gives up a device record that could not be written: what it would point to
// is released with it, so nothing is left that _device_free could not undo.
template <typename T>
void cuarray_drop_record(cuarray<T>** dptr, T* storage)
{
    cudaFree(storage);
    cudaFree(*dptr);
    *dptr = nullptr;
}

}  // namespace

template <typename T>
void cuarray<T>::resize(int n)
{
    if (n <= 0) {
        delete[] data;
        data = nullptr;
        length = 0;
        return;
    }
    T* fresh = new T[n];
    int keep = 0;
    if (data != nullptr) keep = length < n ? length : n;
    if (keep < 0) keep = 0;
    for (int i = 0; i < keep; ++i) fresh[i] = data[i];
    for (int i = keep; i < n; ++i) fresh[i] = 0;
    delete[] data;
    data = fresh;
    length = n;
}

template <typename T>
void cuarray<T>::_device_free(cuarray<T>** dptr)
{
    if (dptr == nullptr || *dptr == nullptr) return;
    cuarray<T> rec;
    if (cuarray_read_record(&rec, *dptr) != cudaSuccess) {
        cuarray_forget(rec);
        return;
    }
    if (rec.data != nullptr) cudaFree(rec.data);
    cuarray_forget(rec);
    cudaFree(*dptr);
    *dptr = nullptr;
}

template <typename T>
int cuarray<T>::_device_send_overwrite(cuarray<T>** dptr)
{
    if (dptr == nullptr) return cuarray_send_null_dptr;
    _device_free(dptr);
    if (*dptr != nullptr) return cuarray_send_not_released;

    if (length < 0 || data == nullptr) {
        if (cudaMalloc(dptr, sizeof(cuarray<T>)) != cudaSuccess) {
            *dptr = nullptr;
            return cuarray_send_empty_failed;
        }
        if (cuarray_write_record<T>(*dptr, 0, nullptr) != cudaSuccess) {
            cuarray_drop_record<T>(dptr, nullptr);
            return cuarray_send_empty_failed;
        }
        return 1;
    }

    if (cudaMalloc(dptr, sizeof(cuarray<T>)) != cudaSuccess) {
        *dptr = nullptr;
        return cuarray_send_record_failed;
    }
    const size_t bytes = static_cast<size_t>(length) * sizeof(T);
    T* storage = nullptr;
    if (cudaMalloc(&storage, bytes) != cudaSuccess) {
        // The record stays, written empty, so that _device_free can release it.
        if (cuarray_write_record<T>(*dptr, 0, nullptr) != cudaSuccess)
            cuarray_drop_record<T>(dptr, nullptr);
        return cuarray_send_storage_failed;
    }
    if (cuarray_write_record(*dptr, length, storage) != cudaSuccess) {
        cuarray_drop_record(dptr, storage);
        return cuarray_send_record_failed;
    }
    if (cudaMemcpy(storage, data, bytes, cudaMemcpyHostToDevice) != cudaSuccess)
        return cuarray_send_copy_failed;
    return 1;
}

template <typename T>
int cuarray<T>::_device_send(cuarray<T>** dptr)
{
    if (dptr == nullptr) return cuarray_send_null_dptr;
    if (*dptr == nullptr || length == 0) return _device_send_overwrite(dptr);
    cuarray<T> rec;
    if (cuarray_read_record(&rec, *dptr) != cudaSuccess) {
        cuarray_forget(rec);
        return cuarray_send_record_failed;
    }
    // Only a device copy with room for every host element is updated in place;
    // a shorter one (or a negative host length) would be overrun.
    const bool fits = length > 0 && rec.data != nullptr && rec.length >= length;
    T* storage = rec.data;
    cuarray_forget(rec);
    if (!fits) return _device_send_overwrite(dptr);
    const size_t bytes = static_cast<size_t>(length) * sizeof(T);
    return cudaMemcpy(storage, data, bytes, cudaMemcpyHostToDevice) == cudaSuccess
               ? 1
               : cuarray_send_record_failed;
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
