/// \file
/// cuarray<T>: a length-and-pointer array whose record is the same on host and
/// device, so that a complete copy of it can be placed in device memory and
/// handed to a kernel.
#pragma once

#include "zefcu_common.hpp"

namespace zefcuda {

///@{
/// Results of _device_send_overwrite and _device_send besides 1 (success).  A
/// failed send leaves the runtime's error pending, for the caller to read.
constexpr int cuarray_send_record_failed = -1;   ///< no record (overwrite) / in-place update failed (send)
constexpr int cuarray_send_storage_failed = -2;  ///< *dptr holds a record {0, null} or is null
constexpr int cuarray_send_copy_failed = -3;     ///< record written, its elements undefined
constexpr int cuarray_send_empty_failed = -4;    ///< no record for an empty array; *dptr null
constexpr int cuarray_send_null_dptr = -5;       ///< dptr is null; no runtime call
constexpr int cuarray_send_not_released = -6;    ///< the old copy could not be released: *dptr
///@}
                                                 // still holds it, nothing was sent

/// The record is exactly {length, data}: host and device code share this layout
/// and move records between the two sides as whole-record byte copies.  A host
/// record owns its storage (array new); a device copy belongs to whoever holds
/// the host variable with its device address and is released with _device_free.
template <typename T>
struct cuarray {
    /// Number of elements.
    int length;
    /// The elements (host memory on the host side; a device address in a device copy).
    T* data;

    ZEFCU_HD cuarray() : length(0), data(nullptr) {}

    ZEFCU_HD ~cuarray()
    {
        if (data != nullptr) {
            delete[] data;
            data = nullptr;
        }
        length = 0;
    }

    /// A copy gets storage of its own; a negative length is copied as it is,
    /// with no elements.  On the host a failed allocation throws; in device
    /// code new gives null when the device heap is exhausted, and the copy is
    /// then the empty array.
    ZEFCU_HD cuarray(const cuarray& other) : length(other.length), data(nullptr)
    {
        if (other.data == nullptr) return;
        const int n = other.length > 0 ? other.length : 0;
        data = new T[n];
        if (data == nullptr) {
            length = 0;
            return;
        }
        for (int i = 0; i < n; ++i) data[i] = other.data[i];
    }

    /// Takes other's storage; other is left empty.
    ZEFCU_HD cuarray(cuarray&& other) noexcept : length(other.length), data(other.data)
    {
        other.length = 0;
        other.data = nullptr;
    }

    /// Copy first, then swap: self-assignment is harmless, and a failed
    /// allocation leaves this array unchanged on the host (new throws) and
    /// empty in device code (the copy is empty).
    ZEFCU_HD cuarray& operator=(const cuarray& other)
    {
        cuarray copy(other);
        swap(copy);
        return *this;
    }

    /// Frees the own storage and takes other's; other is left empty.
    ZEFCU_HD cuarray& operator=(cuarray&& other) noexcept
    {
        cuarray moved(static_cast<cuarray&&>(other));
        swap(moved);
        return *this;
    }

    /// Exchanges length and storage with other.
    ZEFCU_HD void swap(cuarray& other) noexcept
    {
        const int l = length;
        length = other.length;
        other.length = l;
        T* d = data;
        data = other.data;
        other.data = d;
    }

    /// Makes the array n elements long, keeping the first min(length, n) and
    /// setting the new ones to 0; n <= 0 leaves the empty array.
    void resize(int n);

    /// Replaces the device copy held in *dptr by a fresh one made from this
    /// array.  Returns 1, or one of the cuarray_send_ codes for the step that
    /// failed.
    [[nodiscard]] int _device_send_overwrite(cuarray<T>** dptr);

    /// Updates the elements of the device copy in *dptr in place when it holds
    /// at least length elements, otherwise replaces it as _device_send_overwrite
    /// does.  Returns 1, or -1 when the in-place update failed, or a code of
    /// _device_send_overwrite.
    [[nodiscard]] int _device_send(cuarray<T>** dptr);

    /// Releases the device copy held in *dptr (record and storage); *dptr = null.
    /// When the device record cannot be read, the address of its storage is
    /// unknown: nothing is released, *dptr keeps the copy for a later attempt
    /// and the runtime's error stays pending.  A null dptr does nothing.
    void _device_free(cuarray<T>** dptr);
};

/// Sums the device copy dq into *dsum, one element at a time; run by one thread.
__global__ void test_cuarray_sum_kf(cuarray<float>* dq, float* dsum);

/// Sends q to the device, sums it there with test_cuarray_sum_kf and returns the
/// sum; prints the send's code and the first runtime error of the call as
/// "test_cuarray_sum Error: <error text>".  Returns 0 when the sum cannot be
/// copied back, and at once, printing nothing, for a null q.
float test_cuarray_sum(cuarray<float>* q);

/// Self-test: the length and the device sum of 0, 1, ..., 99.
void test_cuarray();

}  // namespace zefcuda
