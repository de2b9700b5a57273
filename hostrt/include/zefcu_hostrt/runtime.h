// CPU stand-in for the subset of the CUDA runtime API that zefculib2 uses.
//
// Global names, types, error numbers and error texts are those of the real
// runtime, so the same library and test sources compile against either.  It is
// deliberately strict, a model of a GPU without unified host addressing:
//
// - Device memory is unreachable from host code except through the copy
//   functions; a host dereference of a device pointer ends the process with a
//   message naming the allocation, as it would crash on a GPU machine.
// - A kernel reaches only its own device's memory.  A non-null pointer argument
//   of a launch that lies in no live allocation of the launch's device is an
//   illegal address, and one misaligned for its element type a misaligned
//   address: the kernel does not run.  Pinned host memory (cudaMallocHost) is
//   reachable, as with unified addressing.  (Pointers kept inside records,
//   such as a device array's data, cannot be checked before the kernel runs;
//   a kernel that follows one into host memory is not stopped.)
// - An allocation ends at an inaccessible guard page: flush against it when
//   its size is a multiple of 16 bytes, so that the first byte read or written
//   past the end faults (a GPU reads its allocation granularity silently),
//   otherwise with less than 16 bytes between, where a write is caught after
//   the kernel and a read is not.  Its start is aligned to 256 bytes when the
//   size is a multiple of 256, otherwise to the largest power of two dividing
//   the size, at least 16 (the alignment promised for any variable).  Freed
//   memory stays inaccessible until its addresses are reused, after the whole
//   address range of the device has been handed out once.
// - Errors as on a GPU.  Refused launch configurations, failed allocations and
//   invalid arguments or handles are the calling thread's last error, cleared
//   by cudaGetLastError.  A fault inside a kernel stops that kernel with a
//   sticky error and a diagnostic on stderr naming the kernel: a bad memory
//   access (guard page, freed memory, another device's memory, an unmapped
//   address: cudaErrorIllegalAddress, with the address and the allocation),
//   assert (cudaErrorAssert), __trap() and an integer division by zero
//   (cudaErrorLaunchFailure), an illegal instruction, a stack overflow; an
//   injected launch failure is sticky in the same way.  A sticky error ends
//   CUDA for the process, as the runtime's contract says: every later call of
//   every thread returns it, cudaDeviceReset included, and cudaGetLastError
//   and cudaPeekAtLastError return it without clearing it.  Kernels run to
//   completion inside the launch, so the launch itself returns cudaSuccess and
//   the fault is known at once; a real GPU reports it at the first
//   synchronizing call after the kernel ran, and code that waits for its
//   kernels sees the same on both.
// - Device code cannot call the runtime (cudaErrorNotSupported); a kernel
//   that launches a kernel runs the child grid at once, on its own thread.
// - Streams: work on one stream runs in order, the legacy default stream and
//   the blocking streams wait for each other.  Kernels run inside their
//   launch, after the work their stream must follow; asynchronous copies and
//   memsets wait in their stream until something needs them done.  Launches
//   of one device run one after the other, with its copies and frees between
//   them; devices run concurrently, each with its own worker pool.  Each host
//   thread has its own current device and last error.  fork() gives the child
//   a fresh stand-in.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#define __host__
#define __device__
#define __global__
#define __constant__
#define __forceinline__ inline
#define __restrict__ __restrict
// Register budgets of the compiler; the stand-in has none to set and does not
// enforce the thread bound: the callers keep their launches within it.
#define __launch_bounds__(...)

enum cudaError {
    cudaSuccess = 0,
    cudaErrorInvalidValue = 1,
    cudaErrorMemoryAllocation = 2,
    cudaErrorInitializationError = 3,
    cudaErrorInvalidConfiguration = 9,
    cudaErrorInvalidDevicePointer = 17,
    cudaErrorInvalidMemcpyDirection = 21,
    cudaErrorInsufficientDriver = 35,
    cudaErrorDevicesUnavailable = 46,
    cudaErrorInvalidDeviceFunction = 98,
    cudaErrorNoDevice = 100,
    cudaErrorInvalidDevice = 101,
    cudaErrorNoKernelImageForDevice = 209,
    cudaErrorInvalidResourceHandle = 400,
    cudaErrorNotReady = 600,
    cudaErrorIllegalAddress = 700,
    cudaErrorLaunchOutOfResources = 701,
    cudaErrorLaunchTimeout = 702,
    cudaErrorAssert = 710,
    cudaErrorHardwareStackError = 714,
    cudaErrorIllegalInstruction = 715,
    cudaErrorMisalignedAddress = 716,
    cudaErrorInvalidAddressSpace = 717,
    cudaErrorInvalidPc = 718,
    cudaErrorLaunchFailure = 719,
    cudaErrorNotPermitted = 800,
    cudaErrorNotSupported = 801,
    cudaErrorUnknown = 999,
    cudaErrorApiFailureBase = 10000
};
typedef enum cudaError cudaError_t;

enum cudaMemcpyKind {
    cudaMemcpyHostToHost = 0,
    cudaMemcpyHostToDevice = 1,
    cudaMemcpyDeviceToHost = 2,
    cudaMemcpyDeviceToDevice = 3,
    cudaMemcpyDefault = 4
};

struct uint3 {
    unsigned int x, y, z;
};

struct dim3 {
    unsigned int x, y, z;
    constexpr dim3(unsigned int vx = 1, unsigned int vy = 1, unsigned int vz = 1)
        : x(vx), y(vy), z(vz) {}
};

typedef struct CUstream_st* cudaStream_t;
typedef struct CUevent_st* cudaEvent_t;

// The handles that name the default streams explicitly.
#define cudaStreamLegacy ((cudaStream_t)0x1)
#define cudaStreamPerThread ((cudaStream_t)0x2)

#define cudaStreamDefault 0x00
#define cudaStreamNonBlocking 0x01
#define cudaEventDefault 0x00
#define cudaEventBlockingSync 0x01
#define cudaEventDisableTiming 0x02
#define cudaEventInterprocess 0x04
#define cudaEventWaitDefault 0x00

// The fields of the real structure that the stand-in fills: its name, its
// memory, and the limits it enforces.
struct cudaDeviceProp {
    char name[256];
    size_t totalGlobalMem;       // the memory cap (set_memory_cap)
    size_t sharedMemPerBlock;    // largest dynamic shared memory a launch may ask for
    int warpSize;
    int maxThreadsPerBlock;
    int maxThreadsDim[3];
    int maxGridSize[3];
    int major;                   // compute capability the library targets
    int minor;
    int multiProcessorCount;     // host threads that run kernels
};

// The attributes of cudaDeviceGetAttribute that the stand-in answers, with the
// real runtime's values: the same figures as cudaGetDeviceProperties.
enum cudaDeviceAttr {
    cudaDevAttrMaxThreadsPerBlock = 1,
    cudaDevAttrMaxBlockDimX = 2,
    cudaDevAttrMaxBlockDimY = 3,
    cudaDevAttrMaxBlockDimZ = 4,
    cudaDevAttrMaxGridDimX = 5,
    cudaDevAttrMaxGridDimY = 6,
    cudaDevAttrMaxGridDimZ = 7,
    cudaDevAttrMaxSharedMemoryPerBlock = 8,
    cudaDevAttrWarpSize = 10,
    cudaDevAttrMultiProcessorCount = 16,
    cudaDevAttrComputeCapabilityMajor = 75,
    cudaDevAttrComputeCapabilityMinor = 76
};

// Set by the executor for the kernel thread that is running on this host thread.
extern thread_local uint3 threadIdx;
extern thread_local uint3 blockIdx;
extern thread_local dim3 blockDim;
extern thread_local dim3 gridDim;

cudaError_t cudaMalloc(void** devPtr, size_t size);
cudaError_t cudaFree(void* devPtr);
cudaError_t cudaMemcpy(void* dst, const void* src, size_t count, cudaMemcpyKind kind);
cudaError_t cudaMemset(void* devPtr, int value, size_t count);
cudaError_t cudaMemGetInfo(size_t* free, size_t* total);
cudaError_t cudaDeviceSynchronize();
cudaError_t cudaDeviceReset();
cudaError_t cudaGetLastError();
cudaError_t cudaPeekAtLastError();
const char* cudaGetErrorString(cudaError_t error);
const char* cudaGetErrorName(cudaError_t error);
cudaError_t cudaGetDeviceCount(int* count);
cudaError_t cudaGetDevice(int* device);
cudaError_t cudaSetDevice(int device);
cudaError_t cudaGetDeviceProperties(cudaDeviceProp* prop, int device);
// An attribute outside the enumeration above: cudaErrorInvalidValue.
cudaError_t cudaDeviceGetAttribute(int* value, cudaDeviceAttr attr, int device);

cudaError_t cudaStreamCreate(cudaStream_t* pStream);
cudaError_t cudaStreamCreateWithFlags(cudaStream_t* pStream, unsigned int flags);
cudaError_t cudaStreamDestroy(cudaStream_t stream);
cudaError_t cudaStreamSynchronize(cudaStream_t stream);
cudaError_t cudaStreamQuery(cudaStream_t stream);
cudaError_t cudaStreamWaitEvent(cudaStream_t stream, cudaEvent_t event, unsigned int flags = 0);
cudaError_t cudaEventCreate(cudaEvent_t* event);
cudaError_t cudaEventCreateWithFlags(cudaEvent_t* event, unsigned int flags);
cudaError_t cudaEventRecord(cudaEvent_t event, cudaStream_t stream = 0);
cudaError_t cudaEventSynchronize(cudaEvent_t event);
cudaError_t cudaEventQuery(cudaEvent_t event);
cudaError_t cudaEventElapsedTime(float* ms, cudaEvent_t start, cudaEvent_t end);
cudaError_t cudaEventDestroy(cudaEvent_t event);
cudaError_t cudaMemcpyAsync(void* dst, const void* src, size_t count, cudaMemcpyKind kind,
                            cudaStream_t stream = 0);
cudaError_t cudaMemsetAsync(void* devPtr, int value, size_t count, cudaStream_t stream = 0);
cudaError_t cudaMallocHost(void** ptr, size_t size);
cudaError_t cudaFreeHost(void* ptr);

// Ends the calling kernel with cudaErrorLaunchFailure, as the device
// instruction does.
[[noreturn]] void __trap();

template <typename T>
inline cudaError_t cudaMalloc(T** devPtr, size_t size)
{
    return cudaMalloc(reinterpret_cast<void**>(devPtr), size);
}

template <typename T>
inline cudaError_t cudaMallocHost(T** ptr, size_t size)
{
    return cudaMallocHost(reinterpret_cast<void**>(ptr), size);
}

// Stand-in only: the executor behind zefcuda::launch, and the controls tests use.
namespace zefcu_hostrt {

using kernel_body = void (*)(void* frame);
// Runs the threads first..last-1 of a one-dimensional grid of nthreads threads
// whose kernel is one grid-stride loop, in one pass over the elements: see
// zefcuda::grid_stride_form.
using slots_body = void (*)(void* frame, unsigned long long first, unsigned long long last,
                            unsigned long long nthreads);

// A pointer argument of a kernel, checked before the kernel runs.
struct pointer_arg {
    unsigned index;  // position in the kernel's parameter list
    const void* address;
    size_t alignment = 1;  // of the element type: a GPU faults on a misaligned one
};

struct kernel_launch {
    kernel_body body;  // runs one kernel thread: body(frame)
    void* frame;
    void (*kernel)();  // the kernel function (its type cast away), named in diagnostics
    const pointer_arg* pointers;
    unsigned pointer_count;
    // For a grid-stride kernel: the same threads run slot by slot, and the
    // number of loop indices, which says whether the launch is worth the pool.
    slots_body slots = nullptr;
    unsigned long long loop_count = 0;
};

// Adds value to the pointer arguments when it is a data pointer.
template <typename T>
inline void note_pointer_arg(pointer_arg* out, unsigned& count, unsigned index, const T& value)
{
    if constexpr (std::is_pointer_v<T> && !std::is_function_v<std::remove_pointer_t<T>>) {
        using element = std::remove_cv_t<std::remove_pointer_t<T>>;
        size_t alignment = 1;
        if constexpr (!std::is_void_v<element>) alignment = alignof(element);
        out[count++] = {index, const_cast<const void*>(static_cast<const volatile void*>(value)), alignment};
    }
}

// Runs k.body(k.frame) once per thread of the grid, with the thread's indices
// set, unless the launch is refused (the reason is returned and becomes the
// last error) or the device is in a sticky error state (returned).
cudaError_t launch(dim3 grid, dim3 block, size_t shared_bytes, cudaStream_t stream,
                   const kernel_launch& k);

struct stats {
    size_t live_allocations;  // device allocations not yet freed, all devices
    size_t live_bytes;        // their requested sizes
    size_t runtime_calls;     // calls of the cuda* functions and of launch, ever
    size_t launches;          // kernel launches that ran (refused and failed ones not included)
};
stats get_stats();

// Number of emulated devices (1 by default, at most 16;
// ZEFCU_HOSTRT_DEVICE_COUNT=n in the environment sets it at start-up).  With
// 0, every call fails with cudaErrorNoDevice, as the real runtime does on a
// machine without a GPU.
void set_device_count(int count);
// A driver older than the runtime (off by default; ZEFCU_HOSTRT_DRIVER=insufficient
// in the environment switches it on at start-up): every call fails with
// cudaErrorInsufficientDriver.
void set_insufficient_driver(bool on);

// Protection of device memory outside kernels and copies, on by default
// (ZEFCU_HOSTRT_PROTECT=0 in the environment switches it off at start-up).
// Where the processor has memory protection keys each device's memory stays
// mapped under a key of its own that only that device's kernel threads and the
// copies open, for the calling thread alone; elsewhere (or with
// ZEFCU_HOSTRT_PROTECT=pages) page protection opens the allocations a kernel
// touches, on first touch.  Switch it only while no other thread uses the
// runtime.
void set_protection(bool on);
bool protection();
// "keys", "pages" or "off": what guards the current device's memory.
const char* protection_mechanism();

// Fault injection: the k-th next allocation / copy (k = 1: the very next one)
// fails with the given error; the next launch does not run and fails with the
// given error, sticky as a real launch failure is (a launch error that is not
// sticky on a GPU, such as cudaErrorInvalidConfiguration, is returned by the
// launch and stays clearable).
void fail_nth_malloc(int k, cudaError_t error = cudaErrorMemoryAllocation);
void fail_nth_memcpy(int k, cudaError_t error = cudaErrorInvalidValue);
void fail_next_launch(cudaError_t error = cudaErrorLaunchFailure);
// Host threads that run kernels, the launching thread among them: as many as
// the CPUs the process may run on (its affinity mask, so that taskset works,
// within a cgroup v2 cpu.max quota), or ZEFCU_HOSTRT_WORKERS=n from the
// environment.  Fixed at the first launch.  A launch with little work runs on
// the launching thread alone.
int kernel_workers();
// Memory of each device: the live sum an allocation may bring it up to.  By
// default 8 GiB, or half the memory the host gives the process (its physical
// memory within its cgroup's memory.max) when that is less: an allocation
// the host could not hold fails with cudaErrorMemoryAllocation.
void set_memory_cap(size_t bytes);
size_t memory_cap();
// Clears pending injected faults and restores the default memory cap.  A
// sticky error stays: only the end of the process ends it.
void reset_faults();

}  // namespace zefcu_hostrt

#include <zefcu_hostrt/device_functions.h>
