// The curarray operations for every element type: the definitions behind
// the declarations of zefcurarray.hpp, which includes this file after them.
#pragma once

#include "../zefcu_cudafunctions.hpp"  // cuda_errortrap

#include <cstddef>
#include <cstdio>
#include <memory>
#include <new>

namespace zefcuda {


namespace detail {

// The copies between the host and the device copy: the runtime's result.
inline cudaError_t curarray_to_device(void* dst, const void* src, size_t bytes)
{
    return cudaMemcpy(dst, src, bytes, cudaMemcpyHostToDevice);
}

inline cudaError_t curarray_from_device(void* dst, const void* src, size_t bytes)
{
    return cudaMemcpy(dst, src, bytes, cudaMemcpyDeviceToHost);
}

// The device copy is one allocation: the record, then its devarrays table,
// then its sizes table.  Releasing the record releases both tables, so the
// host can always free a device copy without reading it back.
template <typename T>
size_t curarray_block_bytes(int length)
{
    return sizeof(curarray<T>) + static_cast<size_t>(length) * (sizeof(T*) + sizeof(int));
}

template <typename T>
T** curarray_block_devarrays(curarray<T>* block)
{
    return reinterpret_cast<T**>(reinterpret_cast<char*>(block) + sizeof(curarray<T>));
}

template <typename T>
int* curarray_block_sizes(curarray<T>* block, int length)
{
    return reinterpret_cast<int*>(reinterpret_cast<char*>(curarray_block_devarrays(block)) +
                                  static_cast<size_t>(length) * sizeof(T*));
}

template <typename T>
size_t curarray_bytes(int elements)
{
    return static_cast<size_t>(elements) * sizeof(T);
}

// cudaMalloc leaves the pointer undefined when it fails; ours is then null.
template <typename T>
cudaError_t curarray_device_alloc(T** p, size_t bytes)
{
    const cudaError_t err = cudaMalloc(p, bytes);
    if (err != cudaSuccess) *p = nullptr;
    return err;
}

// Frees all device storage of q and its device copy, on the current device.
// The addresses are dropped even when a free fails: a device that refuses to
// free (after a fault) gets its memory back only from cudaDeviceReset, and a
// retry could free storage a reset has handed to someone else.  Returns false
// when any free failed, so that the caller does not report a success.
template <typename T>
bool curarray_device_release(curarray<T>* q)
{
    bool freed = true;
    for (int i = 0; i < q->length; ++i) {
        if (q->devarrays[i]) freed = cudaFree(q->devarrays[i]) == cudaSuccess && freed;
        q->devarrays[i] = nullptr;
    }
    freed = cudaFree(q->devptr) == cudaSuccess && freed;
    q->devptr = nullptr;
    q->device = -1;
    return freed;
}

template <typename T>
int curarray_push_switched(curarray<T>* q)
{
    const int n = q->length;
    curarray<T> dev;
    if (curarray_from_device(&dev, q->devptr, sizeof dev) != cudaSuccess) return curarray_err_runtime;
    std::unique_ptr<T*[]> dptrs(new (std::nothrow) T*[n]);
    std::unique_ptr<int[]> dsizes(new (std::nothrow) int[n]);
    if (!dptrs || !dsizes) return curarray_err_hostmem;
    if (curarray_from_device(dptrs.get(), dev.devarrays, n * sizeof(T*)) != cudaSuccess ||
        curarray_from_device(dsizes.get(), dev.sizes, n * sizeof(int)) != cudaSuccess)
        return curarray_err_runtime;

    int rc = curarray_ok;
    for (int i = 0; i < n; ++i) {
        const size_t bytes = curarray_bytes<T>(q->sizes[i]);
        if (q->sizes[i] != dsizes[i] || q->devarrays[i] != dptrs[i]) {
            cudaFree(dptrs[i]);
            q->devarrays[i] = nullptr;
            if (q->sizes[i] > 0 && curarray_device_alloc(&q->devarrays[i], bytes) != cudaSuccess)
                rc = curarray_err_runtime;
        }
        if (q->devarrays[i] &&
            curarray_to_device(q->devarrays[i], q->hostarrays[i], bytes) != cudaSuccess)
            rc = curarray_err_runtime;
        // The device table gets the size of the storage the device really has,
        // so that a failed allocation cannot send a kernel through null.
        dsizes[i] = q->devarrays[i] ? q->sizes[i] : 0;
    }

    dev.device = q->device;
    dev.devptr = nullptr;
    dev.length = q->length;
    dev.hostarrays = nullptr;
    if (curarray_to_device(dev.sizes, dsizes.get(), n * sizeof(int)) != cudaSuccess ||
        curarray_to_device(dev.devarrays, q->devarrays, n * sizeof(T*)) != cudaSuccess ||
        curarray_to_device(q->devptr, &dev, sizeof dev) != cudaSuccess) {
        // Storage released above may still be named by the device tables: a
        // device copy that cannot be brought up to date is dropped.
        curarray_device_release(q);
        return curarray_err_runtime;
    }
    return rc;
}

template <typename T>
int curarray_pull_switched(curarray<T>* q)
{
    // The "dbg" labels are this pull's published trap lines, printed when an
    // error is pending: logs are matched against their texts, odd as they are.
    cuda_errortrap("dbg1");
    const int n = q->length;
    curarray<T> dev;
    bool ok = curarray_from_device(&dev, q->devptr, sizeof dev) == cudaSuccess;
    std::unique_ptr<T*[]> dptrs(new (std::nothrow) T*[n]);
    std::unique_ptr<int[]> dsizes(new (std::nothrow) int[n]);
    cuda_errortrap("dbg2");
    if (!dptrs || !dsizes) return curarray_err_hostmem;
    ok = ok && curarray_from_device(dptrs.get(), dev.devarrays, n * sizeof(T*)) == cudaSuccess &&
         curarray_from_device(dsizes.get(), dev.sizes, n * sizeof(int)) == cudaSuccess;
    cuda_errortrap("dbg3");
    if (!ok) return curarray_err_runtime;

    int rc = curarray_ok;
    for (int i = 0; i < n; ++i) {
        q->devarrays[i] = dptrs[i];
        if (q->sizes[i] != dsizes[i]) {
            delete[] q->hostarrays[i];
            q->hostarrays[i] = nullptr;
            q->sizes[i] = 0;
            if (dsizes[i] <= 0) continue;
            q->hostarrays[i] = new (std::nothrow) T[dsizes[i]];
            if (!q->hostarrays[i]) {
                rc = curarray_err_hostmem;
                continue;
            }
            q->sizes[i] = dsizes[i];
        }
        if (q->hostarrays[i] && q->devarrays[i]) {
            const size_t bytes = curarray_bytes<T>(dsizes[i]);
            if (curarray_from_device(q->hostarrays[i], q->devarrays[i], bytes) != cudaSuccess)
                rc = curarray_err_runtime;
            char label[50];
            std::snprintf(label, sizeof label, "%d dbg %d", i, q->sizes[i]);
            cuda_errortrap(label);
        }
    }
    return rc;
}

// Builds the device copy of q on the current device, releasing an old one
// first.  Returns the error of the runtime call that failed; whatever was
// built is then released again.  The error is still pending.
template <typename T>
cudaError_t curarray_device_build(curarray<T>* q)
{
    if (q->devptr) {
        curarray_device_switch on_device(q->device);
        curarray_device_release(q);
    }
    cudaGetDevice(&q->device);
    const int n = q->length;

    cudaError_t err = curarray_device_alloc(&q->devptr, curarray_block_bytes<T>(n));
    curarray<T> dev;
    dev.device = q->device;
    dev.length = n;
    if (err == cudaSuccess) {
        dev.sizes = curarray_block_sizes(q->devptr, n);
        dev.devarrays = curarray_block_devarrays(q->devptr);
        err = curarray_to_device(dev.sizes, q->sizes, n * sizeof(int));
    }
    for (int i = 0; err == cudaSuccess && i < n; ++i) {
        if (q->devarrays[i]) cudaFree(q->devarrays[i]);
        q->devarrays[i] = nullptr;
        if (q->sizes[i] > 0) {
            const size_t bytes = curarray_bytes<T>(q->sizes[i]);
            err = curarray_device_alloc(&q->devarrays[i], bytes);
            if (err == cudaSuccess)
                err = curarray_to_device(q->devarrays[i], q->hostarrays[i], bytes);
        }
    }
    if (err == cudaSuccess)
        err = curarray_to_device(dev.devarrays, q->devarrays, n * sizeof(T*));
    if (err == cudaSuccess) err = curarray_to_device(q->devptr, &dev, sizeof dev);
    if (err != cudaSuccess) curarray_device_release(q);
    return err;
}

}  // namespace detail

template <typename T>
int curarray_new(curarray<T>** out, int length)
{
    if (!out) return curarray_err_null;
    *out = nullptr;
    if (length < 0) return curarray_err_range;
    int device = -1;
    cudaGetDevice(&device);

    curarray<T>* q = new (std::nothrow) curarray<T>;
    if (!q) return curarray_err_hostmem;
    q->device = device;
    q->length = length;
    q->sizes = new (std::nothrow) int[length];
    q->hostarrays = new (std::nothrow) T*[length];
    q->devarrays = new (std::nothrow) T*[length];
    if (!q->sizes || !q->hostarrays || !q->devarrays) {
        delete[] q->sizes;
        delete[] q->hostarrays;
        delete[] q->devarrays;
        delete q;
        return curarray_err_hostmem;
    }
    for (int i = 0; i < length; ++i) {
        q->sizes[i] = 0;
        q->hostarrays[i] = nullptr;
        q->devarrays[i] = nullptr;
    }
    *out = q;
    return curarray_ok;
}

template <typename T>
int curarray_device_new(curarray<T>* q)
{
    if (!q) return curarray_err_null;
    if (detail::curarray_device_build(q) == cudaSuccess) return curarray_ok;
    // The result reports the failure; left pending, the error would be blamed
    // on the caller's next runtime call.
    cudaGetLastError();
    return curarray_err_runtime;
}

template <typename T>
int curarray_resize(curarray<T>* q, int index, int size)
{
    if (!q) return curarray_err_null;
    if (index < 0 || index >= q->length || size < 0) return curarray_err_range;
    const int old = q->sizes[index];
    if (size == old) return curarray_ok;
    T*& storage = q->hostarrays[index];
    if (size == 0) {
        delete[] storage;
        storage = nullptr;
        q->sizes[index] = 0;
        return curarray_ok;
    }
    T* fresh = new (std::nothrow) T[size];
    if (!fresh) return curarray_err_hostmem;
    const int kept = old < size ? old : size;
    if (storage)
        for (int j = 0; j < kept; ++j) fresh[j] = storage[j];
    for (int j = kept; j < size; ++j) fresh[j] = T();
    delete[] storage;
    storage = fresh;
    q->sizes[index] = size;
    return curarray_ok;
}

template <typename T>
int curarray_push(curarray<T>* q)
{
    if (!q) return curarray_err_null;
    if (!q->devptr) return curarray_err_nodevcopy;
    curarray_device_switch on_device(q->device);
    const int rc = detail::curarray_push_switched(q);
    cuda_errortrap("curarray_push cuda error:");
    return rc;
}

template <typename T>
int curarray_pull(curarray<T>* q)
{
    if (!q) return curarray_err_null;
    if (!q->devptr) return curarray_err_nodevcopy;
    curarray_device_switch on_device(q->device);
    return detail::curarray_pull_switched(q);
}

template <typename T>
int curarray_device_delete(curarray<T>* q)
{
    if (!q) return curarray_err_null;
    if (!q->devptr) return curarray_ok;
    curarray_device_switch on_device(q->device);
    return detail::curarray_device_release(q) ? curarray_ok : curarray_err_runtime;
}

template <typename T>
int curarray_delete(curarray<T>** p)
{
    if (!p || !*p) return curarray_err_null;
    curarray<T>* q = *p;
    curarray_device_switch on_device(q->device);
    const bool freed = !q->devptr || detail::curarray_device_release(q);
    q->device = -1;
    if (q->hostarrays)
        for (int i = 0; i < q->length; ++i) delete[] q->hostarrays[i];
    delete[] q->sizes;
    delete[] q->hostarrays;
    delete[] q->devarrays;
    delete q;
    *p = nullptr;
    return freed ? curarray_ok : curarray_err_runtime;
}

}  // namespace zefcuda
