// The members of cuarray<T> for every element type: the definitions behind
// the declarations of zefcuarray.hpp, which includes this file after them.
#pragma once

#include <cstddef>
#include <new>

namespace zefcuda {

template <typename T>
ZEFCU_HD bool cuarray<T>::holds_device_record(const char* operation) const
{
    if (_record_origin != cuarray_device_record_mark || data == nullptr) return false;
#if !defined(__CUDA_ARCH__)
    cuarray_report_device_record(operation, data);
#else
    static_cast<void>(operation);
#endif
    return true;
}

namespace detail {

// Reads the device record at d into a host record.  The result holds device
// addresses: cuarray_forget must empty it before it is destroyed.
template <typename T>
cudaError_t cuarray_read_record(cuarray<T>* host, const cuarray<T>* d)
{
    return cudaMemcpy(host, d, sizeof(cuarray<T>), cudaMemcpyDeviceToHost);
}

template <typename T>
void cuarray_forget(cuarray<T>& rec)
{
    rec.data = nullptr;
    rec.length = 0;
    rec._record_origin = 0;
}

template <typename T>
cudaError_t cuarray_write_record(cuarray<T>* d, int length, T* data)
{
    cuarray<T> rec;
    rec.length = length;
    rec._record_origin = cuarray_device_record_mark;
    rec.data = data;
    const cudaError_t err = cudaMemcpy(d, &rec, sizeof(cuarray<T>), cudaMemcpyHostToDevice);
    cuarray_forget(rec);
    return err;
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

}  // namespace detail

template <typename T>
void cuarray<T>::resize(int n)
{
    // A device copy's record owns nothing here and has nothing to keep.
    if (holds_device_record("resize")) {
        data = nullptr;
        length = 0;
    }
    _record_origin = 0;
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
    for (int i = keep; i < n; ++i) fresh[i] = T();
    delete[] data;
    data = fresh;
    length = n;
}

template <typename T>
void cuarray<T>::_device_free(cuarray<T>** dptr)
{
    if (dptr == nullptr || *dptr == nullptr) return;
    cuarray<T> rec;
    if (detail::cuarray_read_record(&rec, *dptr) != cudaSuccess) {
        detail::cuarray_forget(rec);
        return;
    }
    if (rec.data != nullptr) cudaFree(rec.data);
    detail::cuarray_forget(rec);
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
        if (detail::cuarray_write_record<T>(*dptr, 0, nullptr) != cudaSuccess) {
            detail::cuarray_drop_record<T>(dptr, nullptr);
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
        if (detail::cuarray_write_record<T>(*dptr, 0, nullptr) != cudaSuccess)
            detail::cuarray_drop_record<T>(dptr, nullptr);
        return cuarray_send_storage_failed;
    }
    if (detail::cuarray_write_record(*dptr, length, storage) != cudaSuccess) {
        detail::cuarray_drop_record(dptr, storage);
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
    if (detail::cuarray_read_record(&rec, *dptr) != cudaSuccess) {
        detail::cuarray_forget(rec);
        return cuarray_send_record_failed;
    }
    // Only a device copy with room for every host element is updated in place;
    // a shorter one (or a negative host length) would be overrun.
    const bool fits = length > 0 && rec.data != nullptr && rec.length >= length;
    T* storage = rec.data;
    detail::cuarray_forget(rec);
    if (!fits) return _device_send_overwrite(dptr);
    const size_t bytes = static_cast<size_t>(length) * sizeof(T);
    return cudaMemcpy(storage, data, bytes, cudaMemcpyHostToDevice) == cudaSuccess
               ? 1
               : cuarray_send_record_failed;
}

template <typename T>
int cuarray<T>::_device_receive(cuarray<T>** dptr)
{
    if (dptr == nullptr) return cuarray_receive_null_dptr;
    if (*dptr == nullptr) return cuarray_receive_no_copy;
    cuarray<T> rec;
    const cudaError_t read = detail::cuarray_read_record(&rec, *dptr);
    const int n = rec.length;
    T* const source = rec.data;
    detail::cuarray_forget(rec);
    if (read != cudaSuccess) return cuarray_receive_record_failed;

    T* fresh = nullptr;
    if (n > 0 && source != nullptr) {
        fresh = new (std::nothrow) T[n];
        if (fresh == nullptr) return cuarray_receive_storage_failed;
        const size_t bytes = static_cast<size_t>(n) * sizeof(T);
        if (cudaMemcpy(fresh, source, bytes, cudaMemcpyDeviceToHost) != cudaSuccess) {
            delete[] fresh;
            return cuarray_receive_copy_failed;
        }
    }
    cuarray received;
    received.length = fresh != nullptr ? n : 0;
    received.data = fresh;
    swap(received);
    return 1;
}

}  // namespace zefcuda
