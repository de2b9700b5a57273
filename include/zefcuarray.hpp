// cuarray<T>: a length-and-pointer array whose record is the same on host and
// device, so that a complete copy of it can be placed in device memory and
// handed to a kernel.
#pragma once

#include "zefcu_common.hpp"

#include <type_traits>

namespace zefcuda {

// Results of _device_send_overwrite and _device_send besides 1 (success).  A
// failed send leaves the runtime's error pending, for the caller to read.
constexpr int cuarray_send_record_failed = -1;   // no record (overwrite) / in-place update failed (send)
constexpr int cuarray_send_storage_failed = -2;  // *dptr holds a record {0, null} or is null
constexpr int cuarray_send_copy_failed = -3;     // record written, its elements undefined
constexpr int cuarray_send_empty_failed = -4;    // no record for an empty array; *dptr null
constexpr int cuarray_send_null_dptr = -5;       // dptr is null; no runtime call
constexpr int cuarray_send_not_released = -6;    // the old copy could not be released: *dptr
                                                 // still holds it, nothing was sent

// Results of _device_receive besides 1, of the same family: the array is
// then left as it was, and a runtime failure stays pending.
constexpr int cuarray_receive_record_failed = -1;   // the device record could not be read
constexpr int cuarray_receive_storage_failed = -2;  // no host storage for the elements
constexpr int cuarray_receive_copy_failed = -3;     // the elements could not be copied back
constexpr int cuarray_receive_null_dptr = cuarray_send_null_dptr;  // dptr is null; no runtime call
constexpr int cuarray_receive_no_copy = -7;         // *dptr is null: there is no device copy

// Prints, on the host, that a host cuarray holds the record of a device copy
// (see _record_origin below); its storage is left alone.
void cuarray_report_device_record(const char* operation, const void* data);

// A cuarray<T> holds any T that moves as bytes between host and device:
// numbers, complex numbers, vectors, matrices, users' plain structs.  New
// elements are value-initialised (zero for numbers, the designed zero of the
// library's value types).
//
// The record is {length, data}: host and device code share this layout and
// move records between the two sides as whole-record byte copies.  A host
// record owns its storage (array new); a device copy belongs to whoever holds
// the host variable with its device address and is released with _device_free.
//
// A device copy comes back to the host with _device_receive, never by copying
// its record into a host cuarray: such a record's data is a device address,
// which host code cannot read and array delete cannot release.  The library
// marks the records it writes to the device, so that a host cuarray that got
// one that way says so (on stderr, "zefcu::cuarray error: ...") and leaves the
// storage to the device copy's holder instead of crashing in its destructor.
template <typename T>
struct cuarray {
    static_assert(std::is_trivially_copyable<T>::value,
                  "cuarray<T>: T must be trivially copyable (its elements move between host and "
                  "device as bytes)");
    static_assert(std::is_default_constructible<T>::value,
                  "cuarray<T>: T must be default-constructible (new elements are value-initialised)");

    int length;
    // Not part of the interface: zero in every record made by a constructor,
    // cuarray_device_record_mark in the records the library writes to device
    // memory.  It sits in the padding between length and data, so the record
    // keeps its layout.
    unsigned _record_origin;
    T* data;

    ZEFCU_HD cuarray() : length(0), _record_origin(0), data(nullptr) {}

    ZEFCU_HD ~cuarray()
    {
        if (holds_device_record("the destructor")) {
            data = nullptr;
            _record_origin = 0;
        }
        if (data != nullptr) {
            delete[] data;
            data = nullptr;
        }
        length = 0;
    }

    // A copy gets storage of its own; a negative length is copied as it is,
    // with no elements.  On the host a failed allocation throws; in device
    // code new gives null when the device heap is exhausted, and the copy is
    // then the empty array.  In device code a copy of a device copy's record
    // copies its elements; on the host their storage is out of reach.
    ZEFCU_HD cuarray(const cuarray& other) : length(other.length), _record_origin(0), data(nullptr)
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

    ZEFCU_HD cuarray(cuarray&& other) noexcept
        : length(other.length), _record_origin(other._record_origin), data(other.data)
    {
        other.length = 0;
        other._record_origin = 0;
        other.data = nullptr;
    }

    // Copy first, then swap: self-assignment is harmless, and a failed
    // allocation leaves this array unchanged on the host (new throws) and
    // empty in device code (the copy is empty).
    ZEFCU_HD cuarray& operator=(const cuarray& other)
    {
        cuarray copy(other);
        swap(copy);
        return *this;
    }

    ZEFCU_HD cuarray& operator=(cuarray&& other) noexcept
    {
        cuarray moved(static_cast<cuarray&&>(other));
        swap(moved);
        return *this;
    }

    ZEFCU_HD void swap(cuarray& other) noexcept
    {
        const int l = length;
        length = other.length;
        other.length = l;
        const unsigned o = _record_origin;
        _record_origin = other._record_origin;
        other._record_origin = o;
        T* d = data;
        data = other.data;
        other.data = d;
    }

    // Makes the array n elements long, keeping the first min(length, n) and
    // value-initialising the new ones; n <= 0 leaves the empty array.
    void resize(int n);

    // Replaces the device copy held in *dptr by a fresh one made from this
    // array.  Returns 1, or one of the cuarray_send_ codes for the step that
    // failed.
    [[nodiscard]] int _device_send_overwrite(cuarray<T>** dptr);

    // Updates the elements of the device copy in *dptr in place when it holds
    // at least length elements, otherwise replaces it as _device_send_overwrite
    // does.  Returns 1, or -1 when the in-place update failed, or a code of
    // _device_send_overwrite.
    [[nodiscard]] int _device_send(cuarray<T>** dptr);

    // The mirror of _device_send: reads the device copy held in *dptr (its
    // record, then its elements) into this host array, which takes the copy's
    // length; a copy of length 0 (or negative) gives the empty array.  The
    // device copy stays *dptr's.  Returns 1, or one of the cuarray_receive_
    // codes, and then leaves this array as it was.
    [[nodiscard]] int _device_receive(cuarray<T>** dptr);

    // Releases the device copy held in *dptr (record and storage); *dptr = null.
    // When the device record cannot be read, the address of its storage is
    // unknown: nothing is released, *dptr keeps the copy for a later attempt
    // and the runtime's error stays pending.  A null dptr does nothing.
    void _device_free(cuarray<T>** dptr);

private:
    // True (and said on the host) when this record was copied from a device
    // copy: data is then a device address that this record does not own.
    ZEFCU_HD bool holds_device_record(const char* operation) const;
};

// The mark of the records the library writes to device memory ('DEVC').
constexpr unsigned cuarray_device_record_mark = 0x43564544u;

// Sums the device copy dq into *dsum, one element at a time; run by one thread.
__global__ void test_cuarray_sum_kf(cuarray<float>* dq, float* dsum);

// Sends q to the device, sums it there with test_cuarray_sum_kf and returns the
// sum; prints the send's code and the first runtime error of the call as
// "test_cuarray_sum Error: <error text>".  Returns 0 when the sum cannot be
// copied back, and at once, printing nothing, for a null q.
float test_cuarray_sum(cuarray<float>* q);

// Self-test: the length and the device sum of 0, 1, ..., 99.
void test_cuarray();

}  // namespace zefcuda

#include "detail/zefcuarray_members.hpp"
