// The bottom layer of the stand-in: what every other part may use and what
// uses nothing of theirs.  The per-thread last error, the devices and each
// device's context (its sticky error and activity lock), the launch limits,
// the host threads available to kernels, the locks and their order.
//
// Layers, each using only those below it:
//   state      state.hpp: errors.cpp, device.cpp, context.cpp (in that order),
//              cpus.cpp, symbols.cpp
//   memory     allocation.hpp (one allocation, its canaries), protection.hpp/.cpp
//              (the guards), arena.hpp/.cpp (address space), memory.hpp/.cpp
//              (the heaps; the protection and memory-cap controls)
//   faults     faults.hpp/.cpp (the signal handler)
//   executor   executor.hpp/.cpp (runs a grid on the host threads)
//   API        memory_api.cpp (cudaMalloc ... cudaMemset), launch.hpp/.cpp
//              (launch), control.cpp (device-wide calls, test controls)
#pragma once

#include <zefcu_hostrt/runtime.h>

#include <unistd.h>

#include <atomic>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

namespace zefcu_hostrt::detail {

constexpr int max_devices = 16;

// ---- lock order
// A thread takes locks in increasing rank only, so that no two threads can
// wait for each other:
//   device_activity + d  a device's kernels, copies, frees and resets; a copy
//                        between two devices takes both, the lower index first
//   heap                 a device's allocation tables (a shared mutex; the
//                        fault handler takes it shared from kernel code,
//                        which holds no lock but the launch's activity lock)
//   protection_key       the table of the devices' protection keys
//   address_space        the table of reserved address space
//   worker_pool          the executor's list of running jobs
//   injected_failure     an armed fault injection (a leaf)
// Builds without NDEBUG check the order on every lock taken.
enum class lock_rank : unsigned {
    device_activity = 1,
    heap = device_activity + max_devices,
    protection_key,
    address_space,
    worker_pool,
    injected_failure,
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
    explicit constexpr ranked_mutex(lock_rank r) : rank_(r) {}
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
    Mutex m_;
    lock_rank rank_;
};

// A mutex for short critical sections that several threads contend for: a
// waiter spins a little before it sleeps.
class device_mutex {
public:
    explicit device_mutex(lock_rank r) : rank_(r) {}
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
    std::mutex m_;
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
// the thread's last error, and cudaSuccess otherwise.  Every entry point but
// the error texts begins with it.
cudaError_t enter_call();

// ---- device contexts (context.cpp)
// The device's sticky error; cudaSuccess while it works.
cudaError_t device_error(int device);
// Puts the device in the sticky state err; the first such error stays.
void fail_device(int device, cudaError_t err);
// Ends the device's sticky state (a reset, once its memory is released).
void clear_device_error(int device);
// Prints "<what>; device <device> stops with <err's name> until
// cudaDeviceReset" and fails the device with err.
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

// ---- diagnostics
// Demangled name of the function at address (symbols.cpp).
std::string function_name(const void* address);

inline size_t page_size()
{
    static const size_t p = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    return p;
}

}  // namespace zefcu_hostrt::detail
