// Streams and events: the order of a device's work.
//
// Kernels run inside their launch, but asynchronous copies and memsets wait in
// their stream until something needs them done (a synchronization, a later
// launch or synchronous call that is ordered after them, an event query):
// code that reads what an asynchronous copy wrote before it synchronizes sees
// the old bytes, as it may on a GPU.
#pragma once

#include <zefcu_hostrt/runtime.h>

#include <functional>

namespace zefcu_hostrt::detail {

// Queues run on the stream a handle names (cudaErrorInvalidResourceHandle,
// recorded, when it names none); synchronous: done before the call returns,
// after the stream's earlier work, as a copy between host buffers is.
cudaError_t submit_work(cudaStream_t stream, bool synchronous, std::function<cudaError_t()> run);

// Checks that stream may take a launch on device and completes the work the
// launch is ordered after: the stream's own, and the legacy default stream's
// or every blocking stream's as the legacy rules say.  The error is the one
// the launch fails with (cudaErrorInvalidResourceHandle for a destroyed
// stream or one of another device, or the failure of queued work).
cudaError_t order_launch(cudaStream_t stream, int device);
// Completes the work a synchronous call on the legacy default stream of device
// (cudaMemcpy, cudaMemset) follows: that stream's and every blocking stream's.
cudaError_t finish_legacy_work(int device);
// Completes every stream's work on device (cudaDeviceSynchronize, cudaFree).
cudaError_t finish_device_work(int device);
// cudaDeviceReset: the device's streams and events end; their handles are
// refused from now on.
void end_device_streams(int device);
// Whether address lies in memory from cudaMallocHost, which kernels may read
// and write as on a GPU with unified addressing.
bool pinned_host_memory(const void* address);

}  // namespace zefcu_hostrt::detail
