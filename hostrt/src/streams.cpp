// Streams, events and pinned host memory.
//
// Each stream keeps a queue of the work it was given; queued work carries the
// work of other streams it must follow (the legacy default stream's rules, a
// cudaStreamWaitEvent), which is done first.  All the streams of a device share
// one lock, held while their work runs, so that work of one device never waits
// for another device's.
#include "streams.hpp"

#include "state.hpp"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

namespace zefcu_hostrt::detail {

// Work of a stream, and where in other streams' queues it must wait for.
struct queued_work {
    unsigned long long seq = 0;  // its place in the device's order of submission
    std::vector<std::pair<std::shared_ptr<CUstream_st>, unsigned long long>> after;
    std::function<cudaError_t()> run;
};

}  // namespace zefcu_hostrt::detail

struct CUstream_st {
    int device = 0;
    unsigned flags = 0;
    bool legacy = false;      // the legacy default stream of its device
    bool per_thread = false;  // a host thread's cudaStreamPerThread
    // Guarded by the device's stream lock.
    std::deque<zefcu_hostrt::detail::queued_work> pending;

    bool blocking() const { return !(flags & cudaStreamNonBlocking); }
};

struct CUevent_st {
    int device = 0;
    unsigned flags = 0;
    // Guarded by the device's stream lock.  Only the marker of the latest
    // record completes the event.
    unsigned long long records = 0;
    std::shared_ptr<CUstream_st> stream;
    unsigned long long seq = 0;
    bool done = false;
    std::chrono::steady_clock::time_point at;
};

namespace zefcu_hostrt::detail {

namespace {

using stream_ptr = std::shared_ptr<CUstream_st>;
using event_ptr = std::shared_ptr<CUevent_st>;

constexpr unsigned long long all_work = ~0ull;

using queue_mutex = ranked_mutex<std::mutex>;
using queue_lock = std::lock_guard<queue_mutex>;

struct alignas(64) device_streams {
    queue_mutex mutex{lock_rank::stream_queue};
    unsigned long long next_seq = 1;
    stream_ptr legacy;
    std::vector<stream_ptr> streams;  // created and per-thread streams
};

// In static storage, made once and never destroyed: a first launch may come
// when the process has no memory left to give, and other threads' streams
// may outlive static destruction.
template <typename T, int N>
T* static_objects()
{
    alignas(T) static unsigned char storage[sizeof(T) * N];
    static T* const objects = [] {
        T* t = reinterpret_cast<T*>(storage);
        for (int i = 0; i < N; ++i) new (&t[i]) T;
        return t;
    }();
    return objects;
}

device_streams& streams_of(int device) { return static_objects<device_streams, max_devices>()[device]; }

// The handles the application holds, and its pinned host memory.
struct handle_table {
    queue_mutex mutex{lock_rank::stream_handles};
    std::unordered_map<const CUstream_st*, stream_ptr> streams;
    std::unordered_map<const CUevent_st*, event_ptr> events;
    std::map<uintptr_t, size_t> pinned;  // base, length
};

handle_table& handles() { return *static_objects<handle_table, 1>(); }

void keep_first(cudaError_t& first, cudaError_t err)
{
    if (first == cudaSuccess) first = err;
}

// Runs the stream's work up to seq, and first what each piece must follow.
// The caller holds the device's stream lock.
cudaError_t complete(CUstream_st& s, unsigned long long upto)
{
    cudaError_t first = cudaSuccess;
    while (!s.pending.empty() && s.pending.front().seq <= upto) {
        queued_work w = std::move(s.pending.front());
        s.pending.pop_front();
        for (auto& [other, seq] : w.after) keep_first(first, complete(*other, seq));
        keep_first(first, w.run());
    }
    return first;
}

// Completes what new work on s would be ordered after: s's own work, and the
// legacy stream's or every blocking stream's.
cudaError_t complete_before(device_streams& ds, CUstream_st& s)
{
    cudaError_t first = complete(s, all_work);
    if (!s.blocking()) return first;
    if (s.legacy) {
        for (const stream_ptr& b : ds.streams)
            if (b->blocking()) keep_first(first, complete(*b, all_work));
    } else if (ds.legacy) {
        keep_first(first, complete(*ds.legacy, all_work));
    }
    return first;
}

// The same for work on the legacy default stream, which may not exist yet
// (nothing was ever queued on it).
cudaError_t complete_before_legacy(device_streams& ds)
{
    cudaError_t first = cudaSuccess;
    if (ds.legacy) return complete_before(ds, *ds.legacy);
    for (const stream_ptr& b : ds.streams)
        if (b->blocking()) keep_first(first, complete(*b, all_work));
    return first;
}

// Queues work on s behind its own and, as the legacy rules say, behind the
// latest work of the legacy stream or of every blocking stream.  The caller
// holds the device's stream lock.
unsigned long long enqueue(device_streams& ds, const stream_ptr& s, std::function<cudaError_t()> run,
                           std::vector<std::pair<stream_ptr, unsigned long long>> after = {})
{
    const auto follow = [&](const stream_ptr& o) {
        if (o && o != s && !o->pending.empty()) after.emplace_back(o, o->pending.back().seq);
    };
    if (s->blocking()) {
        if (s->legacy) {
            for (const stream_ptr& b : ds.streams)
                if (b->blocking()) follow(b);
        } else {
            follow(ds.legacy);
        }
    }
    const unsigned long long seq = ds.next_seq++;
    s->pending.push_back(queued_work{seq, std::move(after), std::move(run)});
    return seq;
}

stream_ptr make_stream(int device, unsigned flags)
{
    auto s = std::make_shared<CUstream_st>();
    s->device = device;
    s->flags = flags;
    return s;
}

// The stream a handle names on the calling thread's current device, or
// nullptr when it names none (never created, or destroyed).
stream_ptr find_stream(cudaStream_t handle)
{
    const int device = current_device();
    if (handle == nullptr || handle == cudaStreamLegacy) {
        device_streams& ds = streams_of(device);
        queue_lock lock(ds.mutex);
        if (!ds.legacy) {
            ds.legacy = make_stream(device, cudaStreamDefault);
            ds.legacy->legacy = true;
        }
        return ds.legacy;
    }
    if (handle == cudaStreamPerThread) {
        thread_local stream_ptr mine[max_devices];
        if (!mine[device]) {
            // Made under the lock, which a fork waits for, as the stand-in's
            // other allocations are.
            device_streams& ds = streams_of(device);
            queue_lock lock(ds.mutex);
            mine[device] = make_stream(device, cudaStreamDefault);
            mine[device]->per_thread = true;
            ds.streams.push_back(mine[device]);
        }
        return mine[device];
    }
    handle_table& t = handles();
    queue_lock lock(t.mutex);
    auto it = t.streams.find(handle);
    return it == t.streams.end() ? nullptr : it->second;
}

event_ptr find_event(cudaEvent_t handle)
{
    handle_table& t = handles();
    queue_lock lock(t.mutex);
    auto it = t.events.find(handle);
    return it == t.events.end() ? nullptr : it->second;
}

// Unrecognised handles, as the runtime reports them.
cudaError_t no_such_handle() { return record(cudaErrorInvalidResourceHandle); }

// f(stream, its device's queues), with the queues locked; an unknown handle
// is refused.
template <typename F>
cudaError_t with_stream(cudaStream_t handle, F f)
{
    const stream_ptr s = find_stream(handle);
    if (!s) return no_such_handle();
    device_streams& ds = streams_of(s->device);
    queue_lock lock(ds.mutex);
    return f(s, ds);
}

template <typename F>
cudaError_t with_event(cudaEvent_t handle, F f)
{
    const event_ptr e = find_event(handle);
    if (!e) return no_such_handle();
    device_streams& ds = streams_of(e->device);
    queue_lock lock(ds.mutex);
    return f(*e);
}

// Completes the work before the event's latest record, if any is left.
cudaError_t complete_record(const CUevent_st& e)
{
    return e.records && !e.done ? record(complete(*e.stream, e.seq)) : cudaSuccess;
}

// A query of work still queued: not ready once, and the work is done by it,
// so that a program that polls moves on and one that takes an early answer
// for done fails here as it may on a GPU.
cudaError_t not_ready_once(CUstream_st& s, unsigned long long upto)
{
    if (cudaError_t err = complete(s, upto)) return record(err);
    return cudaErrorNotReady;
}

// A forked child has none of its parent's streams and events; pinned memory
// is host memory and stays.
const bool streams_made_before_fork = (settle_before_fork([] {
                                           streams_of(0);
                                           handles();
                                       }),
                                       true);

const bool child_has_no_streams = (at_fork_child([] {
                                       for (int d = 0; d < max_devices; ++d) {
                                           device_streams& ds = streams_of(d);
                                           ds.legacy.reset();
                                           ds.streams.clear();
                                       }
                                       handle_table& t = handles();
                                       t.streams.clear();
                                       t.events.clear();
                                   }),
                                   true);

}  // namespace

cudaError_t submit_work(cudaStream_t handle, bool synchronous, std::function<cudaError_t()> run)
{
    return with_stream(handle, [&](const stream_ptr& s, device_streams& ds) {
        enqueue(ds, s, std::move(run));
        return synchronous ? record(complete(*s, all_work)) : cudaSuccess;
    });
}

cudaError_t order_launch(cudaStream_t handle, int device)
{
    if (handle == nullptr || handle == cudaStreamLegacy) {
        device_streams& ds = streams_of(device);
        queue_lock lock(ds.mutex);
        return complete_before_legacy(ds);
    }
    const stream_ptr s = find_stream(handle);
    if (!s || s->device != device) return cudaErrorInvalidResourceHandle;
    device_streams& ds = streams_of(device);
    queue_lock lock(ds.mutex);
    return complete_before(ds, *s);
}

cudaError_t finish_legacy_work(int device) { return order_launch(nullptr, device); }

cudaError_t finish_device_work(int device)
{
    device_streams& ds = streams_of(device);
    queue_lock lock(ds.mutex);
    cudaError_t first = ds.legacy ? complete(*ds.legacy, all_work) : cudaSuccess;
    for (const stream_ptr& s : ds.streams) keep_first(first, complete(*s, all_work));
    return first;
}

void end_device_streams(int device)
{
    (void)finish_device_work(device);
    std::vector<stream_ptr> ended;
    {
        device_streams& ds = streams_of(device);
        queue_lock lock(ds.mutex);
        for (auto it = ds.streams.begin(); it != ds.streams.end();) {
            if ((*it)->per_thread) {
                ++it;
            } else {
                ended.push_back(*it);
                it = ds.streams.erase(it);
            }
        }
    }
    handle_table& t = handles();
    queue_lock lock(t.mutex);
    for (const stream_ptr& s : ended) t.streams.erase(s.get());
    for (auto it = t.events.begin(); it != t.events.end();)
        it = it->second->device == device ? t.events.erase(it) : std::next(it);
}

bool pinned_host_memory(const void* address)
{
    const uintptr_t u = reinterpret_cast<uintptr_t>(address);
    handle_table& t = handles();
    queue_lock lock(t.mutex);
    auto it = t.pinned.upper_bound(u);
    if (it == t.pinned.begin()) return false;
    --it;
    return u <= it->first + it->second;  // an end pointer included
}

}  // namespace zefcu_hostrt::detail

using namespace zefcu_hostrt::detail;

cudaError_t cudaStreamCreate(cudaStream_t* pStream) { return cudaStreamCreateWithFlags(pStream, cudaStreamDefault); }

cudaError_t cudaStreamCreateWithFlags(cudaStream_t* pStream, unsigned int flags)
{
    if (cudaError_t err = enter_call()) return err;
    if (!pStream || (flags & ~static_cast<unsigned>(cudaStreamNonBlocking))) return record(cudaErrorInvalidValue);
    const int device = current_device();
    const stream_ptr s = make_stream(device, flags);
    {
        device_streams& ds = streams_of(device);
        queue_lock lock(ds.mutex);
        ds.streams.push_back(s);
    }
    handle_table& t = handles();
    queue_lock lock(t.mutex);
    t.streams.emplace(s.get(), s);
    *pStream = s.get();
    return cudaSuccess;
}

cudaError_t cudaStreamDestroy(cudaStream_t stream)
{
    if (cudaError_t err = enter_call()) return err;
    if (stream == nullptr || stream == cudaStreamLegacy || stream == cudaStreamPerThread) return no_such_handle();
    stream_ptr s;
    {
        handle_table& t = handles();
        queue_lock lock(t.mutex);
        auto it = t.streams.find(stream);
        if (it == t.streams.end()) return no_such_handle();
        s = std::move(it->second);
        t.streams.erase(it);
    }
    // Work still queued completes, as it would on a GPU after the call returned.
    device_streams& ds = streams_of(s->device);
    queue_lock lock(ds.mutex);
    const cudaError_t err = complete(*s, all_work);
    ds.streams.erase(std::find(ds.streams.begin(), ds.streams.end(), s));
    return record(err);
}

cudaError_t cudaStreamSynchronize(cudaStream_t stream)
{
    if (cudaError_t err = enter_call()) return err;
    return with_stream(stream, [](const stream_ptr& s, device_streams&) { return record(complete(*s, all_work)); });
}

cudaError_t cudaStreamQuery(cudaStream_t stream)
{
    if (cudaError_t err = enter_call()) return err;
    return with_stream(stream, [](const stream_ptr& s, device_streams&) {
        return s->pending.empty() ? cudaSuccess : not_ready_once(*s, all_work);
    });
}

cudaError_t cudaStreamWaitEvent(cudaStream_t stream, cudaEvent_t event, unsigned int flags)
{
    if (cudaError_t err = enter_call()) return err;
    const stream_ptr s = find_stream(stream);
    const event_ptr e = find_event(event);
    if (!s || !e) return no_such_handle();
    // cudaEventWaitExternal (1) matters to stream capture only.
    if (flags & ~1u) return record(cudaErrorInvalidValue);
    if (e->device != s->device) {
        // Work of another device is done now rather than tied to this
        // device's queues, so that no lock of one device waits on another's.
        return with_event(event, complete_record);
    }
    device_streams& ds = streams_of(s->device);
    queue_lock lock(ds.mutex);
    // An event never recorded, or whose work is done, holds nothing up.
    if (e->records == 0 || e->done) return cudaSuccess;
    enqueue(ds, s, [] { return cudaSuccess; }, {{e->stream, e->seq}});
    return cudaSuccess;
}

cudaError_t cudaEventCreate(cudaEvent_t* event) { return cudaEventCreateWithFlags(event, cudaEventDefault); }

cudaError_t cudaEventCreateWithFlags(cudaEvent_t* event, unsigned int flags)
{
    if (cudaError_t err = enter_call()) return err;
    constexpr unsigned known = cudaEventBlockingSync | cudaEventDisableTiming | cudaEventInterprocess;
    // An event shared with other processes cannot time.
    if (!event || (flags & ~known) ||
        ((flags & cudaEventInterprocess) && !(flags & cudaEventDisableTiming)))
        return record(cudaErrorInvalidValue);
    auto e = std::make_shared<CUevent_st>();
    e->device = current_device();
    e->flags = flags;
    handle_table& t = handles();
    queue_lock lock(t.mutex);
    t.events.emplace(e.get(), e);
    *event = e.get();
    return cudaSuccess;
}

cudaError_t cudaEventRecord(cudaEvent_t event, cudaStream_t stream)
{
    if (cudaError_t err = enter_call()) return err;
    const event_ptr e = find_event(event);
    const stream_ptr s = find_stream(stream);
    if (!e || !s || e->device != s->device) return no_such_handle();
    device_streams& ds = streams_of(s->device);
    queue_lock lock(ds.mutex);
    const unsigned long long record_number = ++e->records;
    e->done = false;
    e->stream = s;
    e->seq = enqueue(ds, s, [e, record_number] {
        if (e->records == record_number) {
            e->done = true;
            e->at = std::chrono::steady_clock::now();
        }
        return cudaSuccess;
    });
    return cudaSuccess;
}

cudaError_t cudaEventSynchronize(cudaEvent_t event)
{
    if (cudaError_t err = enter_call()) return err;
    return with_event(event, complete_record);
}

cudaError_t cudaEventQuery(cudaEvent_t event)
{
    if (cudaError_t err = enter_call()) return err;
    return with_event(event, [](CUevent_st& e) {
        return e.records == 0 || e.done ? cudaSuccess : not_ready_once(*e.stream, e.seq);
    });
}

cudaError_t cudaEventElapsedTime(float* ms, cudaEvent_t start, cudaEvent_t end)
{
    if (cudaError_t err = enter_call()) return err;
    if (!ms) return record(cudaErrorInvalidValue);
    const event_ptr a = find_event(start);
    const event_ptr b = find_event(end);
    if (!a || !b || a->device != b->device) return no_such_handle();
    device_streams& ds = streams_of(a->device);
    queue_lock lock(ds.mutex);
    // Never recorded, or unable to time: the runtime refuses the handle.
    if (a->records == 0 || b->records == 0 || (a->flags & cudaEventDisableTiming) ||
        (b->flags & cudaEventDisableTiming))
        return no_such_handle();
    if (!a->done || !b->done) return cudaErrorNotReady;
    *ms = std::chrono::duration<float, std::milli>(b->at - a->at).count();
    return cudaSuccess;
}

cudaError_t cudaEventDestroy(cudaEvent_t event)
{
    if (cudaError_t err = enter_call()) return err;
    handle_table& t = handles();
    queue_lock lock(t.mutex);
    // A record still queued keeps its own reference and completes unseen.
    return t.events.erase(event) ? cudaSuccess : no_such_handle();
}

cudaError_t cudaMallocHost(void** ptr, size_t size)
{
    if (cudaError_t err = enter_call()) return err;
    if (!ptr) return record(cudaErrorInvalidValue);
    *ptr = nullptr;
    if (size == 0) return cudaSuccess;
    const size_t page = page_size();
    if (size > SIZE_MAX - page) return record(cudaErrorMemoryAllocation);
    void* p = std::aligned_alloc(page, (size + page - 1) / page * page);
    if (!p) return record(cudaErrorMemoryAllocation);
    // As fresh device memory: NaN bytes, not zeros a kernel might rely on.
    std::memset(p, 0xFF, size);
    handle_table& t = handles();
    queue_lock lock(t.mutex);
    t.pinned.emplace(reinterpret_cast<uintptr_t>(p), size);
    *ptr = p;
    return cudaSuccess;
}

cudaError_t cudaFreeHost(void* ptr)
{
    if (cudaError_t err = enter_call()) return err;
    if (!ptr) return cudaSuccess;
    handle_table& t = handles();
    {
        queue_lock lock(t.mutex);
        if (!t.pinned.count(reinterpret_cast<uintptr_t>(ptr))) return record(cudaErrorInvalidValue);
    }
    // Queued copies may still read or write it: the free waits for all work.
    cudaError_t first = cudaSuccess;
    for (int d = 0; d < device_count(); ++d) keep_first(first, finish_device_work(d));
    {
        queue_lock lock(t.mutex);
        t.pinned.erase(reinterpret_cast<uintptr_t>(ptr));
    }
    std::free(ptr);
    return record(first);
}
