// CPU stand-in for the subset of the CUDA runtime API that zefculib2 uses.
//
// Global names, types, error numbers and error texts are those of the real
// runtime, so the same library and test sources compile against either.  It is
// deliberately strict: device memory is unreachable from host code except
// through the copy functions, refused launch configurations are refused, and
// every failure becomes the calling thread's last error.
#pragma once

#include <cstddef>

#define __host__
#define __device__
#define __global__
#define __constant__
#define __forceinline__ inline
#define __restrict__ __restrict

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
    cudaErrorIllegalAddress = 700,
    cudaErrorLaunchOutOfResources = 701,
    cudaErrorLaunchTimeout = 702,
    cudaErrorMisalignedAddress = 716,
    cudaErrorLaunchFailure = 719,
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

// Set by the executor for the kernel thread that is running on this host thread.
extern thread_local uint3 threadIdx;
extern thread_local uint3 blockIdx;
extern thread_local dim3 blockDim;
extern thread_local dim3 gridDim;

cudaError_t cudaMalloc(void** devPtr, size_t size);
cudaError_t cudaFree(void* devPtr);
cudaError_t cudaMemcpy(void* dst, const void* src, size_t count, cudaMemcpyKind kind);
cudaError_t cudaMemset(void* devPtr, int value, size_t count);
cudaError_t cudaDeviceSynchronize();
cudaError_t cudaGetLastError();
cudaError_t cudaPeekAtLastError();
const char* cudaGetErrorString(cudaError_t error);
const char* cudaGetErrorName(cudaError_t error);
cudaError_t cudaGetDeviceCount(int* count);
cudaError_t cudaGetDevice(int* device);
cudaError_t cudaSetDevice(int device);

template <typename T>
inline cudaError_t cudaMalloc(T** devPtr, size_t size)
{
    return cudaMalloc(reinterpret_cast<void**>(devPtr), size);
}

// Stand-in only: the executor behind zefcuda::launch, and the controls tests use.
namespace zefcu_hostrt {

using kernel_body = void (*)(void* frame);

// Runs body(frame) once per thread of the grid, with the thread's indices set.
// Returns (and records as last error) the reason when the launch is refused.
cudaError_t launch(dim3 grid, dim3 block, size_t shared_bytes, cudaStream_t stream,
                   kernel_body body, void* frame);

struct stats {
    size_t live_allocations;  // device allocations not yet freed
    size_t live_bytes;        // their requested sizes
    size_t runtime_calls;     // calls of the cuda* functions and of launch, ever
    size_t launches;          // kernel launches that ran
};
stats get_stats();

// Number of emulated devices (1 by default; ZEFCU_HOSTRT_DEVICE_COUNT=n in the
// environment sets it at start-up).  With 0, every call fails with
// cudaErrorNoDevice, as the real runtime does on a machine without a GPU.
void set_device_count(int count);
// A driver older than the runtime (off by default; ZEFCU_HOSTRT_DRIVER=insufficient
// in the environment switches it on at start-up): every call fails with
// cudaErrorInsufficientDriver.
void set_insufficient_driver(bool on);

// Page protection of device memory outside kernels and copies (on by default;
// ZEFCU_HOSTRT_PROTECT=0 in the environment switches it off at start-up).
void set_protection(bool on);
bool protection();

// Fault injection: the k-th next allocation / copy (k = 1: the very next one)
// fails with the given error; the next launch does not run and reports error.
void fail_nth_malloc(int k, cudaError_t error = cudaErrorMemoryAllocation);
void fail_nth_memcpy(int k, cudaError_t error = cudaErrorInvalidValue);
void fail_next_launch(cudaError_t error = cudaErrorLaunchFailure);
// Total bytes of device memory an allocation may bring the live sum up to.
void set_memory_cap(size_t bytes);
size_t memory_cap();
// Clears pending injected faults and restores the default memory cap.
void reset_faults();

}  // namespace zefcu_hostrt
