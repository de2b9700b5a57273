// curarray<T>: an array of individually sized sub-arrays kept both in host
// memory and on one chosen GPU.  curarray_push makes the device side match the
// host side, curarray_pull the host side match the device side; a kernel works
// on the device copy through q->devptr.
//
// Calling order: curarray_new, curarray_device_new, then any mix of
// curarray_resize, curarray_push, curarray_pull and kernels on q->devptr, and
// finally curarray_delete.  Operations that touch the GPU make q->device
// current for their duration and restore the caller's current device.
//
// A curarray<T> holds any trivially copyable T, as cuarray<T> does: the
// sub-arrays move between host and device as bytes, and new host elements
// are value-initialised (zero for numbers, the value types' designed zero).
// The int and float instances are in the library.
#pragma once

#include "zefcu_common.hpp"

#include <type_traits>

namespace zefcuda {

// Results of the curarray operations: 0 on success, otherwise one of the
// negative codes.  Runtime errors are also reported through cuda_errortrap
// (curarray_device_new reports them by its result only); none is left pending
// for the caller's next runtime call.
constexpr int curarray_ok = 0;
constexpr int curarray_err_null = -1;       // null record (or null out pointer)
constexpr int curarray_err_nodevcopy = -2;  // the record has no device copy
constexpr int curarray_err_range = -3;      // negative length or size, index out of range
constexpr int curarray_err_hostmem = -4;    // a host allocation failed
constexpr int curarray_err_runtime = -5;    // a runtime allocation or copy failed

// The same record describes the host side (host tables) and, in device memory,
// the device copy (device tables, devptr and hostarrays null).  It owns
// nothing by itself: constructor and destructor only reset the fields, so a
// host temporary holding a copy of the device record dies without side effects.
// The device copy and its two tables form one device allocation at devptr.
template <typename T>
struct curarray {
    static_assert(std::is_trivially_copyable<T>::value,
                  "curarray<T>: T must be trivially copyable (its sub-arrays move between host and "
                  "device as bytes)");
    static_assert(std::is_default_constructible<T>::value,
                  "curarray<T>: T must be default-constructible (new elements are value-initialised)");

    int device;              // GPU holding the device copy; -1 for none
    curarray<T>* devptr;     // device address of the device copy; null for none
    int length;              // number of sub-arrays, fixed at creation
    int* sizes;              // elements of each sub-array
    T** hostarrays;          // host storage of each sub-array (null when empty)
    T** devarrays;           // device storage of each sub-array (null when none)

    ZEFCU_HD curarray() { reset(); }
    ZEFCU_HD ~curarray() { reset(); }

private:
    ZEFCU_HD void reset()
    {
        device = -1;
        devptr = nullptr;
        length = 0;
        sizes = nullptr;
        hostarrays = nullptr;
        devarrays = nullptr;
    }
};

// Keeps the calling thread's current device and makes `device` current until
// the end of the scope.  A negative device (no device copy) switches nothing.
class curarray_device_switch {
public:
    explicit curarray_device_switch(int device);
    ~curarray_device_switch();
    curarray_device_switch(const curarray_device_switch&) = delete;
    curarray_device_switch& operator=(const curarray_device_switch&) = delete;

private:
    int kept_ = -1;
    bool switched_ = false;
};

// Creates in *out a record of `length` empty sub-arrays whose device is the
// current device.  On failure *out is null and nothing is kept.
template <typename T>
[[nodiscard]] int curarray_new(curarray<T>** out, int length);

// Builds the device copy of q on the current device (releasing an old one
// first).  When a runtime call fails, whatever was built is released again, q
// is left as curarray_device_delete leaves it (device -1, devptr null), the
// result is curarray_err_runtime and the runtime's error is cleared.
template <typename T>
[[nodiscard]] int curarray_device_new(curarray<T>* q);

// Resizes host sub-array index to size elements, keeping the leading elements
// and zero-filling new ones.  Device storage is reconciled by the next push.
// An index outside 0 .. length-1, a negative size or a failed allocation
// change nothing.
template <typename T>
[[nodiscard]] int curarray_resize(curarray<T>* q, int index, int size);

// Makes the device copy match the host side: sub-arrays whose size or storage
// differ get new device storage, every sub-array's contents are copied.  A
// sub-array whose device allocation fails has device size 0; if the device
// tables cannot be written, the device copy is released (q->devptr null).
template <typename T>
[[nodiscard]] int curarray_push(curarray<T>* q);

// Makes the host side match the device copy: adopts device sizes and storage
// pointers, reallocates host sub-arrays whose size differs and copies contents.
// A sub-array whose host allocation fails becomes empty (size 0, null storage).
template <typename T>
[[nodiscard]] int curarray_pull(curarray<T>* q);

// Releases the device copy and all device storage of q; device becomes -1.
// Host sizes and contents stay.  Nothing happens without a device copy.  When
// the runtime refuses a free (a device stopped by a fault), the device
// addresses are dropped all the same, the memory returns with cudaDeviceReset
// and the result is curarray_err_runtime.
template <typename T>
[[nodiscard]] int curarray_device_delete(curarray<T>* q);

// Releases everything of *p, host and device, and the record; *p becomes null.
// A refused device free gives curarray_err_runtime, as curarray_device_delete.
template <typename T>
[[nodiscard]] int curarray_delete(curarray<T>** p);

// Sets element j of every sub-array of the device copy dq to j.
__global__ void test_zefcurarray1_kf1(curarray<int>* dq);

// Self-test: prints the sub-array sizes after two rounds of resize, push, pull.
void test_zefcurarray1();

}  // namespace zefcuda

#include "detail/zefcurarray_ops.hpp"
