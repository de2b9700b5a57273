// The memory calls: cudaMalloc, cudaFree, cudaMemGetInfo, cudaMemcpy,
// cudaMemset and their asynchronous forms.  A copy first decides which of its
// sides are device memory and checks its ranges, then copies under the
// activity locks of the devices it touches, through host windows the devices'
// guards open: at once, or when its stream's work is done.
#include "arena.hpp"
#include "faults.hpp"
#include "memory.hpp"
#include "protection.hpp"
#include "streams.hpp"

#include <cstring>
#include <optional>
#include <utility>

namespace zefcu_hostrt::detail {

namespace {

injected_failure malloc_failure;
injected_failure memcpy_failure;

// The devices whose memory a copy reads or writes; -1 for host memory.
struct copy_sides {
    int dst_device = -1;
    int src_device = -1;
};

// Which sides of a copy are device memory: those the kind names, or for
// cudaMemcpyDefault those the addresses show.  False when the addresses
// contradict the kind.
bool classify(const void* dst, const void* src, cudaMemcpyKind kind, copy_sides* sides)
{
    const int dst_owner = device_of_address(reinterpret_cast<uintptr_t>(dst));
    const int src_owner = device_of_address(reinterpret_cast<uintptr_t>(src));
    bool want_dst = kind == cudaMemcpyHostToDevice || kind == cudaMemcpyDeviceToDevice;
    bool want_src = kind == cudaMemcpyDeviceToHost || kind == cudaMemcpyDeviceToDevice;
    if (kind == cudaMemcpyDefault) {
        want_dst = dst_owner >= 0;
        want_src = src_owner >= 0;
    }
    if ((dst_owner >= 0) != want_dst || (src_owner >= 0) != want_src) return false;
    *sides = {dst_owner, src_owner};
    return true;
}

// Activity locks of the one or two devices a copy touches, in device order.
class activity_locks {
public:
    activity_locks(int a, int b)
    {
        if (a > b) std::swap(a, b);
        if (a >= 0) first_ = std::unique_lock<device_mutex>(device_activity(a));
        if (b >= 0 && b != a) second_ = std::unique_lock<device_mutex>(device_activity(b));
    }

private:
    std::unique_lock<device_mutex> first_, second_;
};

cudaError_t first_device_error(int a, int b)
{
    if (a >= 0)
        if (cudaError_t e = device_error(a)) return e;
    if (b >= 0)
        if (cudaError_t e = device_error(b)) return e;
    return cudaSuccess;
}

// Whether both ranges of a classified copy lie inside live allocations of
// their devices; the caller holds their activity locks.
bool ranges_valid(const copy_sides& sides, void* dst, const void* src, size_t count, allocation** d,
                  allocation** s)
{
    *d = sides.dst_device >= 0 ? device_range(sides.dst_device, dst, count) : nullptr;
    *s = sides.src_device >= 0 ? device_range(sides.src_device, src, count) : nullptr;
    return (sides.dst_device < 0 || *d) && (sides.src_device < 0 || *s);
}

// The copy itself, once classified: both ranges must lie inside live
// allocations of their devices, and those are opened for its length.
cudaError_t copy(const copy_sides& sides, void* dst, const void* src, size_t count)
{
    activity_locks locks(sides.dst_device, sides.src_device);
    if (cudaError_t e = first_device_error(sides.dst_device, sides.src_device)) return e;
    allocation *d = nullptr, *s = nullptr;
    if (!ranges_valid(sides, dst, src, count, &d, &s)) return record(cudaErrorInvalidValue);
    std::optional<host_window> wd, ws;
    if (d) wd.emplace(d->region, d->data_len, guard_of(d->device), d->device);
    if (s && s != d) ws.emplace(s->region, s->data_len, guard_of(s->device), s->device);
    if ((wd && !wd->ok()) || (ws && !ws->ok())) return record(cudaErrorUnknown);
    std::memmove(dst, src, count);
    return cudaSuccess;
}

// What a copy call checks before anything is copied: its direction, an
// injected failure, its pointers.  cudaSuccess with *sides set, or with
// *nothing set for a copy of no bytes; or the error (recorded).
cudaError_t check_copy(void* dst, const void* src, size_t count, cudaMemcpyKind kind, copy_sides* sides,
                       bool* nothing)
{
    *nothing = false;
    if (kind < cudaMemcpyHostToHost || kind > cudaMemcpyDefault)
        return record(cudaErrorInvalidMemcpyDirection);
    const cudaError_t injected = memcpy_failure.take();
    if (cudaError_t e = device_error(current_device())) return e;
    if (injected != cudaSuccess) return record(injected);
    *nothing = count == 0;
    if (*nothing) return cudaSuccess;
    if (!dst || !src) return record(cudaErrorInvalidValue);
    if (!classify(dst, src, kind, sides)) return record(cudaErrorInvalidValue);
    return cudaSuccess;
}

// Whether [p, p + count) lies in a live allocation of owner.
bool memset_range_valid(int owner, void* p, size_t count)
{
    std::lock_guard<device_mutex> activity(device_activity(owner));
    return device_range(owner, p, count) != nullptr;
}

cudaError_t set(int owner, void* p, int value, size_t count)
{
    std::lock_guard<device_mutex> activity(device_activity(owner));
    if (cudaError_t e = device_error(owner)) return e;
    allocation* a = device_range(owner, p, count);
    if (!a) return record(cudaErrorInvalidValue);
    host_window w(a->region, a->data_len, guard_of(owner), owner);
    if (!w.ok()) return record(cudaErrorUnknown);
    std::memset(p, value, count);
    return cudaSuccess;
}

}  // namespace

}  // namespace zefcu_hostrt::detail

using namespace zefcu_hostrt::detail;

cudaError_t cudaMalloc(void** devPtr, size_t size)
{
    if (cudaError_t err = enter_call()) return err;
    if (!devPtr) return record(cudaErrorInvalidValue);
    *devPtr = nullptr;
    // An injected failure counts the calls a stopped device refuses too.
    const cudaError_t injected = malloc_failure.take();
    const int device = current_device();
    if (cudaError_t e = device_error(device)) return e;
    if (injected != cudaSuccess) return record(injected);
    if (size == 0) return cudaSuccess;
    install_fault_handler();
    return allocate(device, size, devPtr);
}

cudaError_t cudaFree(void* devPtr)
{
    if (cudaError_t err = enter_call()) return err;
    const int device = current_device();
    if (cudaError_t e = device_error(device)) return e;
    if (!devPtr) return cudaSuccess;
    const uintptr_t p = reinterpret_cast<uintptr_t>(devPtr);
    const int owner = device_of_address(p);
    if (owner < 0) return record(cudaErrorInvalidValue);
    // A free waits for the device's kernels and copies, as it does on a GPU.
    if (cudaError_t e = finish_device_work(owner)) return record(e);
    std::lock_guard<device_mutex> activity(device_activity(owner));
    if (cudaError_t e = device_error(owner)) return e;
    return free_allocation(owner, p);
}

cudaError_t cudaMemGetInfo(size_t* free, size_t* total)
{
    if (cudaError_t err = enter_call()) return err;
    const int device = current_device();
    if (cudaError_t e = device_error(device)) return e;
    if (!free || !total) return record(cudaErrorInvalidValue);
    const size_t limit = zefcu_hostrt::memory_cap();
    const size_t used = memory_in_use(device);
    *total = limit;
    *free = used < limit ? limit - used : 0;
    return cudaSuccess;
}

// A synchronous copy or memset is on the legacy default stream: it follows
// the work queued there and on every blocking stream.
cudaError_t cudaMemcpy(void* dst, const void* src, size_t count, cudaMemcpyKind kind)
{
    if (cudaError_t err = enter_call()) return err;
    copy_sides sides;
    bool nothing = false;
    if (cudaError_t e = check_copy(dst, src, count, kind, &sides, &nothing)) return e;
    if (nothing) return cudaSuccess;
    if (cudaError_t e = finish_legacy_work(current_device())) return record(e);
    return copy(sides, dst, src, count);
}

cudaError_t cudaMemset(void* devPtr, int value, size_t count)
{
    if (cudaError_t err = enter_call()) return err;
    if (count == 0) return cudaSuccess;
    const int owner = device_of_address(reinterpret_cast<uintptr_t>(devPtr));
    if (owner < 0) return record(cudaErrorInvalidValue);
    if (cudaError_t e = finish_legacy_work(current_device())) return record(e);
    return set(owner, devPtr, value, count);
}

// The asynchronous forms check their arguments at the call, as the runtime
// does, and queue the work; a copy between host buffers is done at once.
cudaError_t cudaMemcpyAsync(void* dst, const void* src, size_t count, cudaMemcpyKind kind, cudaStream_t stream)
{
    if (cudaError_t err = enter_call()) return err;
    copy_sides sides;
    bool nothing = false;
    if (cudaError_t e = check_copy(dst, src, count, kind, &sides, &nothing)) return e;
    if (nothing) return submit_work(stream, false, [] { return cudaSuccess; });
    {
        activity_locks locks(sides.dst_device, sides.src_device);
        allocation *d = nullptr, *s = nullptr;
        if (!ranges_valid(sides, dst, src, count, &d, &s)) return record(cudaErrorInvalidValue);
    }
    const bool host_only = sides.dst_device < 0 && sides.src_device < 0;
    return submit_work(stream, host_only, [=] { return copy(sides, dst, src, count); });
}

cudaError_t cudaMemsetAsync(void* devPtr, int value, size_t count, cudaStream_t stream)
{
    if (cudaError_t err = enter_call()) return err;
    if (count == 0) return submit_work(stream, false, [] { return cudaSuccess; });
    const int owner = device_of_address(reinterpret_cast<uintptr_t>(devPtr));
    if (owner < 0 || !memset_range_valid(owner, devPtr, count)) return record(cudaErrorInvalidValue);
    return submit_work(stream, false, [=] { return set(owner, devPtr, value, count); });
}

namespace zefcu_hostrt {

void fail_nth_malloc(int k, cudaError_t error) { malloc_failure.arm(k, error); }
void fail_nth_memcpy(int k, cudaError_t error) { memcpy_failure.arm(k, error); }

}  // namespace zefcu_hostrt
