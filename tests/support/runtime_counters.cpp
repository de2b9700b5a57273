// The wrappers behind runtime_counters.hpp.  With --wrap=f the linker sends
// every call of f from the test binary's own objects to __wrap_f, and
// __real_f names the runtime's f.  Each wrapper counts the call and forwards
// it; the allocation and release entry points also keep the table of live
// device allocations, so that a leak fails a test on a GPU as on the host.
// cudaDeviceReset releases every allocation of the calling thread's current
// device, which the wrappers follow through cudaSetDevice.
#include "support/runtime_counters.hpp"

#include <cuda_runtime_api.h>

#include <atomic>
#include <map>
#include <mutex>

namespace {

std::atomic<size_t> call_count{0};

struct allocation {
    size_t size;
    int device;
};

struct allocation_table {
    std::mutex mutex;
    std::map<const void*, allocation> live;
    size_t bytes = 0;
};

// The runtime's current device starts at 0 on every thread.
thread_local int current_device = 0;

allocation_table& allocations()
{
    static allocation_table* t = new allocation_table;  // outlives static destructors
    return *t;
}

void count_call() { call_count.fetch_add(1, std::memory_order_relaxed); }

}  // namespace

namespace zefcu_runtime_counters {

size_t calls() { return call_count.load(); }

size_t live_allocations()
{
    std::lock_guard<std::mutex> lock(allocations().mutex);
    return allocations().live.size();
}

size_t live_bytes()
{
    std::lock_guard<std::mutex> lock(allocations().mutex);
    return allocations().bytes;
}

}  // namespace zefcu_runtime_counters

// What <<<>>> compiles to with nvcc 13: __cudaPushCallConfiguration, then the
// kernel's stub calls __cudaPopCallConfiguration and __cudaLaunchKernel.  The
// push is counted, once per launch; it is declared for nvcc only.
extern "C" unsigned __real___cudaPushCallConfiguration(dim3 grid, dim3 block, size_t shared,
                                                         struct CUstream_st* stream);
extern "C" unsigned __wrap___cudaPushCallConfiguration(dim3 grid, dim3 block, size_t shared,
                                                         struct CUstream_st* stream)
{
    count_call();
    return __real___cudaPushCallConfiguration(grid, block, shared, stream);
}

extern "C" cudaError_t __real_cudaMalloc(void** ptr, size_t size);
extern "C" cudaError_t __wrap_cudaMalloc(void** ptr, size_t size)
{
    count_call();
    const cudaError_t err = __real_cudaMalloc(ptr, size);
    if (err == cudaSuccess && ptr && *ptr) {
        allocation_table& t = allocations();
        std::lock_guard<std::mutex> lock(t.mutex);
        t.live[*ptr] = {size, current_device};
        t.bytes += size;
    }
    return err;
}

extern "C" cudaError_t __real_cudaFree(void* ptr);
extern "C" cudaError_t __wrap_cudaFree(void* ptr)
{
    count_call();
    const cudaError_t err = __real_cudaFree(ptr);
    if (err == cudaSuccess && ptr) {
        allocation_table& t = allocations();
        std::lock_guard<std::mutex> lock(t.mutex);
        const auto it = t.live.find(ptr);
        if (it != t.live.end()) {
            t.bytes -= it->second.size;
            t.live.erase(it);
        }
    }
    return err;
}

extern "C" cudaError_t __real_cudaSetDevice(int device);
extern "C" cudaError_t __wrap_cudaSetDevice(int device)
{
    count_call();
    const cudaError_t err = __real_cudaSetDevice(device);
    if (err == cudaSuccess) current_device = device;
    return err;
}

extern "C" cudaError_t __real_cudaDeviceReset();
extern "C" cudaError_t __wrap_cudaDeviceReset()
{
    count_call();
    const cudaError_t err = __real_cudaDeviceReset();
    if (err == cudaSuccess) {
        allocation_table& t = allocations();
        std::lock_guard<std::mutex> lock(t.mutex);
        for (auto it = t.live.begin(); it != t.live.end();) {
            if (it->second.device != current_device) {
                ++it;
                continue;
            }
            t.bytes -= it->second.size;
            it = t.live.erase(it);
        }
    }
    return err;
}

// The other entry points are counted and forwarded.
#define ZEFCU_COUNTED(result, name, params, args)      \
    extern "C" result __real_##name params;           \
    extern "C" result __wrap_##name params            \
    {                                                 \
        count_call();                                 \
        return __real_##name args;                    \
    }

ZEFCU_COUNTED(cudaError_t, cudaMemcpy, (void* dst, const void* src, size_t n, cudaMemcpyKind kind),
              (dst, src, n, kind))
ZEFCU_COUNTED(cudaError_t, cudaMemset, (void* ptr, int value, size_t n), (ptr, value, n))
ZEFCU_COUNTED(cudaError_t, cudaLaunchKernel,
              (const void* f, dim3 grid, dim3 block, void** args, size_t shared, cudaStream_t s),
              (f, grid, block, args, shared, s))
ZEFCU_COUNTED(cudaError_t, cudaDeviceSynchronize, (), ())
ZEFCU_COUNTED(cudaError_t, cudaGetLastError, (), ())
ZEFCU_COUNTED(cudaError_t, cudaPeekAtLastError, (), ())
ZEFCU_COUNTED(const char*, cudaGetErrorString, (cudaError_t err), (err))
ZEFCU_COUNTED(const char*, cudaGetErrorName, (cudaError_t err), (err))
ZEFCU_COUNTED(cudaError_t, cudaGetDeviceCount, (int* count), (count))
ZEFCU_COUNTED(cudaError_t, cudaGetDevice, (int* device), (device))
ZEFCU_COUNTED(cudaError_t, cudaDeviceGetLimit, (size_t* value, cudaLimit limit), (value, limit))
ZEFCU_COUNTED(cudaError_t, cudaDeviceSetLimit, (cudaLimit limit, size_t value), (limit, value))
ZEFCU_COUNTED(cudaError_t, cudaStreamCreate, (cudaStream_t* s), (s))
ZEFCU_COUNTED(cudaError_t, cudaStreamCreateWithFlags, (cudaStream_t* s, unsigned flags), (s, flags))
ZEFCU_COUNTED(cudaError_t, cudaStreamDestroy, (cudaStream_t s), (s))
ZEFCU_COUNTED(cudaError_t, cudaStreamSynchronize, (cudaStream_t s), (s))
ZEFCU_COUNTED(cudaError_t, cudaStreamQuery, (cudaStream_t s), (s))
ZEFCU_COUNTED(cudaError_t, cudaStreamWaitEvent, (cudaStream_t s, cudaEvent_t e, unsigned flags), (s, e, flags))
ZEFCU_COUNTED(cudaError_t, cudaEventCreate, (cudaEvent_t* e), (e))
ZEFCU_COUNTED(cudaError_t, cudaEventCreateWithFlags, (cudaEvent_t* e, unsigned flags), (e, flags))
ZEFCU_COUNTED(cudaError_t, cudaEventRecord, (cudaEvent_t e, cudaStream_t s), (e, s))
ZEFCU_COUNTED(cudaError_t, cudaEventSynchronize, (cudaEvent_t e), (e))
ZEFCU_COUNTED(cudaError_t, cudaEventQuery, (cudaEvent_t e), (e))
ZEFCU_COUNTED(cudaError_t, cudaEventElapsedTime, (float* ms, cudaEvent_t a, cudaEvent_t b), (ms, a, b))
ZEFCU_COUNTED(cudaError_t, cudaEventDestroy, (cudaEvent_t e), (e))
ZEFCU_COUNTED(cudaError_t, cudaMemcpyAsync,
              (void* dst, const void* src, size_t n, cudaMemcpyKind kind, cudaStream_t s), (dst, src, n, kind, s))
ZEFCU_COUNTED(cudaError_t, cudaMemsetAsync, (void* ptr, int value, size_t n, cudaStream_t s), (ptr, value, n, s))
ZEFCU_COUNTED(cudaError_t, cudaMallocHost, (void** ptr, size_t n), (ptr, n))
ZEFCU_COUNTED(cudaError_t, cudaHostAlloc, (void** ptr, size_t n, unsigned flags), (ptr, n, flags))
ZEFCU_COUNTED(cudaError_t, cudaFreeHost, (void* ptr), (ptr))
ZEFCU_COUNTED(cudaError_t, cudaGetDeviceProperties, (cudaDeviceProp* prop, int device), (prop, device))
ZEFCU_COUNTED(cudaError_t, cudaDeviceGetAttribute, (int* value, cudaDeviceAttr attr, int device),
              (value, attr, device))

#undef ZEFCU_COUNTED
