// device_buffer<T>: an owning array of T in device memory, the RAII form of a
// cudaMalloc / cudaFree pair.  Its data() is an ordinary device pointer: the
// buffer operations (dbuff_sum(buf.data(), n)), users' kernels and copies take
// it as they take a pointer from cudaMalloc.
#pragma once

#include "zefcu_common.hpp"
#include "zefcu_error.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>

namespace zefcuda {

template <typename T>
class device_buffer {
    static_assert(std::is_trivially_copyable<T>::value,
                  "device_buffer<T>: T must be trivially copyable (its elements move between host and "
                  "device as bytes)");

public:
    // The empty buffer: no storage, size 0, on no device (-1).
    device_buffer() noexcept = default;

    // n uninitialised elements on the current device.  Throws cuda_error when
    // the device cannot be queried or the memory cannot be had; n = 0 holds
    // no storage (data() null) and makes no allocation.
    explicit device_buffer(std::size_t n) : device_buffer(n, current_device()) {}

    // n uninitialised elements on `device`, which is made current for the
    // allocation only: the caller's current device is restored.
    device_buffer(std::size_t n, int device) : size_(n), device_(device)
    {
        if (n == 0) return;
        if (n > SIZE_MAX / sizeof(T))
            throw cuda_error(cudaErrorMemoryAllocation, allocation_context(n, device));
        on_device scope(device);
        if (scope.status() != cudaSuccess)
            fail(scope.status(), "device_buffer: cannot make device " + std::to_string(device) + " current");
        void* p = nullptr;
        const cudaError_t err = cudaMalloc(&p, n * sizeof(T));
        if (err != cudaSuccess) fail(err, allocation_context(n, device));
        data_ = static_cast<T*>(p);
    }

    device_buffer(const device_buffer&) = delete;
    device_buffer& operator=(const device_buffer&) = delete;

    device_buffer(device_buffer&& other) noexcept
        : data_(other.data_), size_(other.size_), device_(other.device_)
    {
        other.data_ = nullptr;
        other.size_ = 0;
        other.device_ = -1;
    }

    device_buffer& operator=(device_buffer&& other) noexcept
    {
        device_buffer moved(static_cast<device_buffer&&>(other));
        swap(moved);
        return *this;
    }

    // Frees the storage on the buffer's device.  A free the runtime refuses
    // (a device stopped by a fault) stays the runtime's error; nothing throws.
    ~device_buffer()
    {
        if (data_ == nullptr) return;
        on_device scope(device_);
        cudaFree(data_);
    }

    void swap(device_buffer& other) noexcept
    {
        T* d = data_;
        data_ = other.data_;
        other.data_ = d;
        const std::size_t n = size_;
        size_ = other.size_;
        other.size_ = n;
        const int dev = device_;
        device_ = other.device_;
        other.device_ = dev;
    }

    T* data() noexcept { return data_; }
    const T* data() const noexcept { return data_; }
    std::size_t size() const noexcept { return size_; }
    bool empty() const noexcept { return size_ == 0; }
    // The device the storage lives on; -1 for a default-constructed buffer.
    int device() const noexcept { return device_; }

    // Copies n elements from host memory at src to the start of the buffer.
    // Without a stream (0) the copy is done when the call returns, as
    // cudaMemcpy's; with one it runs in the stream's order, and src must stay
    // valid until the stream has reached it.  n = 0 is cudaSuccess without a
    // runtime call; n > size(), or a null src with n > 0, is
    // cudaErrorInvalidValue without one.
    [[nodiscard]] cudaError_t upload(const T* src, std::size_t n, cudaStream_t stream = 0)
    {
        if (n == 0) return cudaSuccess;
        if (n > size_ || src == nullptr) return cudaErrorInvalidValue;
        return copy(data_, src, n * sizeof(T), cudaMemcpyHostToDevice, stream);
    }

    // Copies the first n elements of the buffer to host memory at dst, with
    // the same rules: without a stream dst holds them when the call returns.
    [[nodiscard]] cudaError_t download(T* dst, std::size_t n, cudaStream_t stream = 0) const
    {
        if (n == 0) return cudaSuccess;
        if (n > size_ || dst == nullptr) return cudaErrorInvalidValue;
        return copy(dst, data_, n * sizeof(T), cudaMemcpyDeviceToHost, stream);
    }

private:
    static cudaError_t copy(void* dst, const void* src, std::size_t bytes, cudaMemcpyKind kind,
                            cudaStream_t stream)
    {
        return stream == nullptr ? cudaMemcpy(dst, src, bytes, kind) : cudaMemcpyAsync(dst, src, bytes, kind, stream);
    }

    // Makes a device current for a scope and restores the caller's after it.
    class on_device {
    public:
        explicit on_device(int device)
        {
            status_ = cudaGetDevice(&kept_);
            if (status_ == cudaSuccess && device != kept_) {
                status_ = cudaSetDevice(device);
                switched_ = status_ == cudaSuccess;
            }
        }
        ~on_device()
        {
            if (switched_) cudaSetDevice(kept_);
        }
        on_device(const on_device&) = delete;
        on_device& operator=(const on_device&) = delete;
        cudaError_t status() const { return status_; }

    private:
        int kept_ = 0;
        bool switched_ = false;
        cudaError_t status_ = cudaSuccess;
    };

    static int current_device()
    {
        int device = -1;
        const cudaError_t err = cudaGetDevice(&device);
        if (err != cudaSuccess) fail(err, "device_buffer: cannot query the current device");
        return device;
    }

    // The exception reports the runtime's error, which is taken off the
    // runtime so that the caller's next call is not blamed for it.
    [[noreturn]] static void fail(cudaError_t err, const std::string& context)
    {
        cudaGetLastError();
        throw cuda_error(err, context);
    }

    static std::string allocation_context(std::size_t n, int device)
    {
        return "device_buffer: cannot allocate " + std::to_string(n) + " elements of " +
               std::to_string(sizeof(T)) + " bytes on device " + std::to_string(device);
    }

    T* data_ = nullptr;
    std::size_t size_ = 0;
    int device_ = -1;
};

}  // namespace zefcuda
