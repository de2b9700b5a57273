// Stand-ins for the runtime's entry points behind the wrappers of
// runtime_counters.cpp, so that the counting can be checked without a driver:
// with --wrap, __real_f resolves to the f defined here.  Each records that
// it was reached; allocations come from the host heap.
#include "fake_runtime.hpp"

#include <cstdlib>

namespace fake_runtime {

// Grows by one for each entry point reached and is not reset here, so a test compares readings
// taken before and after a call.
int reached = 0;
// Holds for one call only, and whichever entry point is reached next uses it up, even an error
// query; set it directly before the call that is to fail.
cudaError_t next_error = cudaSuccess;

namespace {
cudaError_t reach()
{
    ++reached;
    // Copied before the reset below, which would otherwise turn every injected error into
    // cudaSuccess.
    const cudaError_t err = next_error;
    next_error = cudaSuccess;
    return err;
}
}  // namespace

}  // namespace fake_runtime

using fake_runtime::reach;

extern "C" {

unsigned __cudaPushCallConfiguration(dim3, dim3, size_t, struct CUstream_st*) { return reach(); }

cudaError_t cudaMalloc(void** ptr, size_t size)
{
    const cudaError_t err = reach();
    // A request for 0 bytes takes one from the heap, because malloc(0) may return null. On an
    // injected error *ptr keeps the caller's value.
    if (err == cudaSuccess) *ptr = std::malloc(size ? size : 1);
    return err;
}

cudaError_t cudaFree(void* ptr)
{
    const cudaError_t err = reach();
    // An injected error leaves the block allocated, so the caller still owns it and can release it
    // again later. Freeing null does nothing.
    if (err == cudaSuccess) std::free(ptr);
    return err;
}

// From here on the arguments are ignored: no memory is copied or set and no output parameter is
// written, so callers must initialise what they pass.
cudaError_t cudaMemcpy(void*, const void*, size_t, cudaMemcpyKind) { return reach(); }
cudaError_t cudaMemset(void*, int, size_t) { return reach(); }
cudaError_t cudaLaunchKernel(const void*, dim3, dim3, void**, size_t, cudaStream_t) { return reach(); }
cudaError_t cudaDeviceSynchronize() { return reach(); }
cudaError_t cudaGetLastError() { return reach(); }
cudaError_t cudaPeekAtLastError() { return reach(); }
// A text has no error code to return, so an injected error shows as a null pointer.
const char* cudaGetErrorString(cudaError_t) { return reach() == cudaSuccess ? "text" : nullptr; }
const char* cudaGetErrorName(cudaError_t) { return reach() == cudaSuccess ? "name" : nullptr; }
cudaError_t cudaGetDeviceCount(int*) { return reach(); }
cudaError_t cudaGetDevice(int*) { return reach(); }
cudaError_t cudaSetDevice(int) { return reach(); }
cudaError_t cudaDeviceGetLimit(size_t*, cudaLimit) { return reach(); }
cudaError_t cudaDeviceSetLimit(cudaLimit, size_t) { return reach(); }
// Releases no heap block: what cudaMalloc handed out before a reset is still the caller's to free.
cudaError_t cudaDeviceReset() { return reach(); }
cudaError_t cudaStreamCreate(cudaStream_t*) { return reach(); }
cudaError_t cudaStreamCreateWithFlags(cudaStream_t*, unsigned) { return reach(); }
cudaError_t cudaStreamDestroy(cudaStream_t) { return reach(); }
cudaError_t cudaStreamSynchronize(cudaStream_t) { return reach(); }
cudaError_t cudaStreamQuery(cudaStream_t) { return reach(); }
cudaError_t cudaStreamWaitEvent(cudaStream_t, cudaEvent_t, unsigned) { return reach(); }
cudaError_t cudaEventCreate(cudaEvent_t*) { return reach(); }
cudaError_t cudaEventCreateWithFlags(cudaEvent_t*, unsigned) { return reach(); }
cudaError_t cudaEventRecord(cudaEvent_t, cudaStream_t) { return reach(); }
cudaError_t cudaEventSynchronize(cudaEvent_t) { return reach(); }
cudaError_t cudaEventQuery(cudaEvent_t) { return reach(); }
cudaError_t cudaEventElapsedTime(float*, cudaEvent_t, cudaEvent_t) { return reach(); }
cudaError_t cudaEventDestroy(cudaEvent_t) { return reach(); }
cudaError_t cudaMemcpyAsync(void*, const void*, size_t, cudaMemcpyKind, cudaStream_t) { return reach(); }
cudaError_t cudaMemsetAsync(void*, int, size_t, cudaStream_t) { return reach(); }
// Unlike cudaMalloc this allocates nothing, and cudaFreeHost accordingly frees nothing.
cudaError_t cudaMallocHost(void**, size_t) { return reach(); }
cudaError_t cudaHostAlloc(void**, size_t, unsigned) { return reach(); }
cudaError_t cudaFreeHost(void*) { return reach(); }
cudaError_t cudaGetDeviceProperties(cudaDeviceProp*, int) { return reach(); }
cudaError_t cudaDeviceGetAttribute(int*, cudaDeviceAttr, int) { return reach(); }

}  // extern "C"
