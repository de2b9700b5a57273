// Internals shared by the stand-in's translation units.
#pragma once

#include <zefcu_hostrt/runtime.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

namespace zefcu_hostrt::detail {

struct allocation;
struct device_guard;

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

// A mutex for short critical sections that several threads contend for: a
// waiter spins a little before it sleeps.
class device_mutex {
public:
    void lock()
    {
        for (int i = 0; i < 200; ++i) {
            if (m_.try_lock()) return;
#if defined(__x86_64__)
            __builtin_ia32_pause();
#endif
        }
        m_.lock();
    }
    bool try_lock() { return m_.try_lock(); }
    void unlock() { m_.unlock(); }

private:
    std::mutex m_;
};

// Records err as the calling thread's last error when it is a failure; returns err.
cudaError_t record(cudaError_t err);
// Errors after which a real device refuses all work until it is reset.
bool is_sticky(cudaError_t err);
// The error's name, as cudaGetErrorName gives it, without counting a call.
const char* error_name(cudaError_t err);

constexpr int max_devices = 16;
int current_device();
int device_count();

// Counts the call like count_call; then, while the runtime cannot start (no
// device, or a driver older than the runtime), returns that error recorded as
// the thread's last error; after a kernel fault, the sticky error; inside a
// kernel, cudaErrorNotSupported (device code cannot call the host API); and
// cudaSuccess otherwise.  Every entry point but the error texts begins with it.
cudaError_t enter_call();
// Whether this host thread is running kernel code.
bool in_kernel();

// ---- devices (context.cpp)
// The process's sticky error (a kernel fault on any device); cudaSuccess
// while there is none.  Every runtime call returns it, through enter_call.
cudaError_t sticky_error();
// The same, for the calls acting on a device: a fault ends all of them.
cudaError_t device_error(int device);
// Puts the process in the sticky state err (a fault of the device); the first
// such error stays.
void fail_device(int device, cudaError_t err);
// Prints "<what>; device <device> stops with <err's name> for the rest of the
// process" and fails the device with err.
void stop_device(int device, cudaError_t err, const std::string& what);
// A forked child starts without its parent's CUDA state.
void forget_sticky_error();
// Ends the device's streams and releases its memory.
void reset_device(int device);
// Kernels, copies, frees and resets of one device run one at a time, as on the
// legacy default stream.
device_mutex& device_activity(int device);
// The launch limits the device enforces.
bool launch_fits(dim3 grid, dim3 block);
size_t max_dynamic_shared_bytes();

// ---- memory (memory.cpp)
// The live allocation of the device whose user range holds address, its end
// included (a kernel may receive an end pointer); nullptr when none does.
// The caller holds the device's activity lock, which keeps it alive.
allocation* live_allocation_at(int device, const void* address);
// Where a kernel wrote outside the user range but inside its pages, on the
// canary around it.
enum class breach { none, before_start, past_end };
breach canary_breach(const allocation& a, const device_guard& g);
// "before the start of " or "past the end of ".
const char* breach_text(breach b);
// "allocation #serial (size bytes at base, device d)".
std::string describe_allocation(const allocation& a);
// Where an address lies, for a diagnostic: the allocation of which device it
// hits and at which byte, a freed one, or no device memory at all.
std::string describe_address(uintptr_t address);
// Releases every live allocation of the device; the caller holds the
// device's activity lock.
void release_device_memory(int device);
// Page protection: opens the live allocation of the device that holds
// address, for the running kernel (called by the fault handler on first
// touch); false when address is in none.
bool open_for_kernel(int device, uintptr_t address, std::atomic<allocation*>* opened);
// Closes what open_for_kernel opened and returns the first allocation whose
// canary the kernel broke, and how; *close_failed tells whether protecting
// failed.
allocation* close_after_kernel(allocation* opened, breach* how, bool* close_failed);

// ---- executor (executor.cpp)
size_t launches_run();
// Host threads that run kernels.
int kernel_worker_count();
// The CPUs the cgroup v2 quotas (cpu.max, "max" or "<quota> <period>") leave
// the process, rounded up: the tightest from its group (the "0::" line of
// self_cgroup, below cgroup_root) up to the root.  0 when none limits it.
unsigned cgroup_quota_cpus(const char* self_cgroup, const char* cgroup_root);

// ---- diagnostics
// Demangled name of the function at address (symbols.cpp).
std::string function_name(const void* address);
// Writes text to stderr without stdio, so that the fault handler may (faults.cpp).
void write_stderr(const char* text);

}  // namespace zefcu_hostrt::detail
