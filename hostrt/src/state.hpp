// The bottom layer of the stand-in: what every other part may use and what
// uses nothing of theirs.  The per-thread last error, the devices and each
// device's context (its activity lock), the process's sticky error, the
// launch limits, the host threads available to kernels, the locks and their
// order.
//
// Layers, each using only those below it:
//   state      environment.hpp/.cpp (the ZEFCU_HOSTRT_* settings); state.hpp:
//              fork.cpp, errors.cpp, device.cpp, context.cpp (in that order),
//              cpus.cpp, symbols.cpp
//   memory     allocation.hpp (one allocation, its canaries), protection.hpp/.cpp
//              (the guards), arena.hpp/.cpp (address space), memory.hpp/.cpp
//              (the heaps; the protection and memory-cap controls)
//   faults     faults.hpp/.cpp (the signal handler), kernel_faults.cpp
//              (__trap, assert, the alternate signal stacks)
//   executor   executor.hpp/.cpp (runs a grid on the host threads)
//   API        streams.hpp/.cpp (streams, events, pinned memory), memory_api.cpp
//              (cudaMalloc ... cudaMemsetAsync), launch.hpp/.cpp (launch),
//              control.cpp (device-wide calls, test controls)
#pragma once

#include <zefcu_hostrt/runtime.h>

#include <unistd.h>

#include <atomic>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <new>
#include <string>

namespace zefcu_hostrt::detail {

constexpr int max_devices = 16;

// ---- lock order
// A thread takes locks in increasing rank only, so that no two threads can
// wait for each other:
//   stream_queue         a device's stream queues, held while queued work runs
//   device_activity + d  a device's kernels, copies, frees and resets; a copy
//                        between two devices takes both, the lower index first
//   heap                 a device's allocation tables (a shared mutex; the
//                        fault handler takes it shared from kernel code,
//                        which holds no lock but the launch's activity lock)
//   protection_key       the table of the devices' protection keys
//   address_space        the table of reserved address space
//   worker_pool          the executor's list of running jobs
//   injected_failure     an armed fault injection (a leaf)
//   stream_handles       the table of live streams, events and pinned memory
//                        (a leaf; the launch looks up pinned memory)
//   thread_setup         a host thread being prepared for kernel code, or
//                        giving back its alternate signal stack (a leaf)
// Builds without NDEBUG check the order on every lock taken.
enum class lock_rank : unsigned {
    stream_queue = 1,
    device_activity,
    heap = device_activity + max_devices,
    protection_key,
    address_space,
    worker_pool,
    injected_failure,
    stream_handles,
    thread_setup,
};

#ifndef NDEBUG
// The ranks the calling thread holds, in the order taken.
struct held_ranks {
    static constexpr int capacity = 16;
    unsigned rank[capacity];
    int count = 0;
};
inline held_ranks& ranks_held()
{
    thread_local held_ranks held;
    return held;
}
inline void note_acquired(lock_rank r)
{
    held_ranks& h = ranks_held();
    for (int i = 0; i < h.count; ++i) assert(static_cast<unsigned>(r) > h.rank[i] && "lock order violated");
    assert(h.count < held_ranks::capacity);
    h.rank[h.count++] = static_cast<unsigned>(r);
}
inline void note_released(lock_rank r)
{
    held_ranks& h = ranks_held();
    for (int i = h.count - 1; i >= 0; --i)
        if (h.rank[i] == static_cast<unsigned>(r)) {
            for (int j = i; j + 1 < h.count; ++j) h.rank[j] = h.rank[j + 1];
            --h.count;
            return;
        }
    assert(false && "released a lock not held");
}
#else
inline void note_acquired(lock_rank) {}
inline void note_released(lock_rank) {}
#endif

// ---- fork (fork.cpp)
// Every lock of the stand-in is held across a fork(): taken in rank order just
// before it, released just after, so that the child finds none held by a
// thread it does not have.  The child makes its locks anew rather than
// unlocking them: a reader-writer lock knows its writer by a thread id that
// the child's thread does not have.  The locks register themselves.
struct fork_held_lock {
    const void* lock;
    unsigned rank;
    void (*take)(const void*);
    void (*release)(const void*);  // in the parent
    void (*renew)(const void*);    // in the child
};
void hold_across_fork(const fork_held_lock& l);
void stop_holding_across_fork(const void* lock);
// Runs in a forked child once the locks are released, for a part whose state
// the child starts without (as a CUDA child process gets no context).
void at_fork_child(void (*reset)());
// Runs in the forking thread before the locks are taken, for a part whose
// state is a function's static made at first use: a fork while another
// thread makes it would leave the child's first use waiting for that thread.
void settle_before_fork(void (*settle)());

template <class Lock>
void register_for_fork(Lock* l, lock_rank r)
{
    hold_across_fork({l, static_cast<unsigned>(r), [](const void* p) { static_cast<const Lock*>(p)->take_for_fork(); },
                      [](const void* p) { static_cast<const Lock*>(p)->release_after_fork(); },
                      [](const void* p) { static_cast<const Lock*>(p)->renew_after_fork(); }});
}

// Marks a lock taken by other means (one a condition variable needs as it
// is) as held for the length of a scope.
class rank_held {
public:
    explicit rank_held(lock_rank r) : rank_(r) { note_acquired(r); }
    ~rank_held() { note_released(rank_); }
    rank_held(const rank_held&) = delete;
    rank_held& operator=(const rank_held&) = delete;

private:
    lock_rank rank_;
};

// A mutex (or shared mutex) of a fixed rank.  A try_lock cannot wait, so it
// is not held to the order; the fault handler relies on that.
template <class Mutex>
class ranked_mutex {
public:
    explicit ranked_mutex(lock_rank r) : rank_(r) { register_for_fork(this, r); }
    ~ranked_mutex() { stop_holding_across_fork(this); }
    ranked_mutex(const ranked_mutex&) = delete;
    ranked_mutex& operator=(const ranked_mutex&) = delete;
    void take_for_fork() const { m_.lock(); }
    void release_after_fork() const { m_.unlock(); }
    void renew_after_fork() const { new (&m_) Mutex(); }
    void lock()
    {
        note_acquired(rank_);
        m_.lock();
    }
    bool try_lock() { return m_.try_lock() && (note_try(), true); }
    void unlock()
    {
        m_.unlock();
        note_released(rank_);
    }
    void lock_shared()
    {
        note_acquired(rank_);
        m_.lock_shared();
    }
    bool try_lock_shared() { return m_.try_lock_shared() && (note_try(), true); }
    void unlock_shared()
    {
        m_.unlock_shared();
        note_released(rank_);
    }

private:
    void note_try()
    {
#ifndef NDEBUG
        held_ranks& h = ranks_held();
        assert(h.count < held_ranks::capacity);
        h.rank[h.count++] = static_cast<unsigned>(rank_);
#endif
    }
    mutable Mutex m_;
    lock_rank rank_;
};

// A mutex for short critical sections that several threads contend for: a
// waiter spins a little before it sleeps.
class device_mutex {
public:
    explicit device_mutex(lock_rank r) : rank_(r) { register_for_fork(this, r); }
    ~device_mutex() { stop_holding_across_fork(this); }
    device_mutex(const device_mutex&) = delete;
    device_mutex& operator=(const device_mutex&) = delete;
    void take_for_fork() const { m_.lock(); }
    void release_after_fork() const { m_.unlock(); }
    void renew_after_fork() const { new (&m_) std::mutex(); }
    void lock()
    {
        note_acquired(rank_);
        for (int i = 0; i < 200; ++i) {
            if (m_.try_lock()) return;
#if defined(__x86_64__)
            __builtin_ia32_pause();
#endif
        }
        m_.lock();
    }
    void unlock()
    {
        m_.unlock();
        note_released(rank_);
    }

private:
    mutable std::mutex m_;
    lock_rank rank_;
};

// ---- counters
// A counter that threads bump without sharing a cache line; read by summing.
class spread_counter {
public:
    void add() { slots_[slot()].n.fetch_add(1, std::memory_order_relaxed); }
    size_t total() const
    {
        size_t sum = 0;
        for (const auto& s : slots_) sum += s.n.load(std::memory_order_relaxed);
        return sum;
    }

private:
    static constexpr unsigned nslots = 32;
    static unsigned slot()
    {
        static std::atomic<unsigned> next{0};
        thread_local const unsigned mine = next.fetch_add(1) % nslots;
        return mine;
    }
    struct alignas(64) padded {
        std::atomic<size_t> n{0};
    };
    padded slots_[nslots];
};

// Every public entry point counts itself here.
extern spread_counter runtime_calls;
inline void count_call() { runtime_calls.add(); }

// ---- fault injection
// The k-th next call of a kind fails; the countdown is read without a lock
// until it is armed.
struct injected_failure {
    std::atomic<int> countdown{0};
    std::atomic<int> error{0};
    ranked_mutex<std::mutex> mutex{lock_rank::injected_failure};

    cudaError_t take()
    {
        if (countdown.load(std::memory_order_relaxed) <= 0) return cudaSuccess;
        std::lock_guard<ranked_mutex<std::mutex>> lock(mutex);
        if (countdown > 0 && --countdown == 0) return static_cast<cudaError_t>(error.load());
        return cudaSuccess;
    }
    void arm(int k, cudaError_t err)
    {
        std::lock_guard<ranked_mutex<std::mutex>> lock(mutex);
        error = err;
        countdown = k;
    }
};

// ---- errors (errors.cpp)
// Records err as the calling thread's last error when it is a failure; returns err.
cudaError_t record(cudaError_t err);
// The calling thread's last error; take_ also clears it.
cudaError_t last_recorded();
cudaError_t take_last_recorded();
// Errors after which a real device refuses all work until it is reset.
bool is_sticky(cudaError_t err);
// The error's name, as cudaGetErrorName gives it, without counting a call.
const char* error_name(cudaError_t err);
// Writes text to stderr without stdio, so that the fault handler may.
void write_stderr(const char* text);

// ---- devices (device.cpp)
int current_device();
int device_count();
// Counts the call like count_call; then, while the runtime cannot start (no
// device, or a driver older than the runtime), returns that error recorded as
// the thread's last error; after a kernel fault, the sticky error; inside a
// kernel, cudaErrorNotSupported (device code cannot call the host API); and
// cudaSuccess otherwise.  Every entry point but the error texts begins with it.
cudaError_t enter_call();
// Whether this host thread is running kernel code; the executor sets it.
inline bool& running_kernel_code()
{
    thread_local bool on = false;
    return on;
}
inline bool in_kernel() { return running_kernel_code(); }

// ---- device contexts (context.cpp)
// The process's sticky error (a kernel fault on any device); cudaSuccess
// while there is none.  A fault leaves the process's CUDA state inconsistent:
// every runtime call returns it (through enter_call) and no reset ends it.
cudaError_t sticky_error();
// The same, for the calls acting on a device: a fault ends all of them.
cudaError_t device_error(int device);
// Puts the process in the sticky state err (a fault of the device); the
// first such error stays.
void fail_device(int device, cudaError_t err);
// Prints "<what>; device <device> stops with <err's name> for the rest of
// the process" and fails the device with err.
void stop_device(int device, cudaError_t err, const std::string& what);
// Kernels, copies, frees and resets of one device run one at a time, as on the
// legacy default stream.
device_mutex& device_activity(int device);

// The launch limits the device enforces.
namespace limits {
constexpr int max_threads_per_block = 1024;
constexpr int max_block_dims[3] = {1024, 1024, 64};
constexpr int max_grid_dims[3] = {2147483647, 65535, 65535};
constexpr size_t max_shared_bytes = 48 * 1024;
}  // namespace limits
bool launch_fits(dim3 grid, dim3 block);
inline size_t max_dynamic_shared_bytes() { return limits::max_shared_bytes; }

// ---- host threads for kernels (cpus.cpp)
int kernel_worker_count();
// The CPUs the cgroup v2 quotas (cpu.max, "max" or "<quota> <period>") leave
// the process, rounded up: the tightest from its group (the "0::" line of
// self_cgroup, below cgroup_root) up to the root.  0 when none limits it.
unsigned cgroup_quota_cpus(const char* self_cgroup, const char* cgroup_root);
// The tightest memory.max ("max" or bytes) of the same groups; 0 when none
// limits the process.
unsigned long long cgroup_memory_limit(const char* self_cgroup, const char* cgroup_root);
// The memory the process may use: the host's physical memory, within the
// cgroup's limit; 0 when unknown.
size_t host_memory_bytes();

// ---- diagnostics
// Demangled name of the function at address (symbols.cpp).
std::string function_name(const void* address);

inline size_t page_size()
{
    static const size_t p = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    return p;
}

}  // namespace zefcu_hostrt::detail
