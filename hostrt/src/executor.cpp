// The kernel executor: runs every thread of a grid on the host.
//
// Kernels of this library share nothing between threads (no barriers, shared
// memory or atomics), so a block can run its threads one after the other and
// blocks can be spread over a pool of workers in contiguous chunks.  Each
// thread that runs kernel code has a recovery point: a memory fault ends its
// part of the kernel there, the other threads of the launch stop at their next
// block, and the launch reports the fault as the device's sticky error.
#include "faults.hpp"
#include "protection.hpp"
#include "state.hpp"
#include "streams.hpp"

#include <sched.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

thread_local uint3 threadIdx = {0, 0, 0};
thread_local uint3 blockIdx = {0, 0, 0};
thread_local dim3 blockDim;
thread_local dim3 gridDim;

namespace zefcu_hostrt::detail {

namespace {

// Below these a launch runs on the launching thread: waking the pool costs
// more than the work.  Kernel threads of any kernel, loop indices plus thread
// slots of a grid-stride kernel.
constexpr unsigned long long inline_threshold = 4096;
constexpr unsigned long long inline_loop_threshold = 1ull << 16;

spread_counter launches;
std::atomic<int> injected_launch_error{cudaSuccess};

struct grid_job {
    dim3 grid{1, 1, 1};
    dim3 block{1, 1, 1};
    kernel_body body = nullptr;
    slots_body slots = nullptr;  // set: the job's units are thread slots, not blocks
    void* frame = nullptr;
    int device = 0;
    device_guard guard{};
    unsigned long long nblocks = 0;
    unsigned long long units = 0;  // blocks, or thread slots of a grid-stride kernel
    unsigned long long chunk = 0;  // units per chunk
    unsigned long long nchunks = 0;
    std::atomic<unsigned long long> next_chunk{0};
    std::atomic<bool> stop{false};  // a kernel thread faulted: no further blocks
    std::atomic<bool> faulted{false};
    fault_record fault{};  // the first fault, written by the thread that set faulted
    std::atomic<allocation*> opened{nullptr};  // page protection: opened on first touch
    unsigned workers = 0;  // pool workers inside the job, guarded by the pool's mutex

    bool chunks_left() const { return !stop.load() && next_chunk.load() < nchunks; }
};

void run_blocks(const grid_job& job, unsigned long long first, unsigned long long last)
{
    gridDim = job.grid;
    blockDim = job.block;
    const unsigned long long gx = job.grid.x, gy = job.grid.y;
    for (unsigned long long b = first; b < last && !job.stop.load(std::memory_order_relaxed); ++b) {
        blockIdx = {static_cast<unsigned>(b % gx), static_cast<unsigned>(b / gx % gy),
                    static_cast<unsigned>(b / (gx * gy))};
        for (unsigned z = 0; z < job.block.z; ++z)
            for (unsigned y = 0; y < job.block.y; ++y)
                for (unsigned x = 0; x < job.block.x; ++x) {
                    threadIdx = {x, y, z};
                    job.body(job.frame);
                }
    }
}

void run_chunks(grid_job& job)
{
    for (;;) {
        const unsigned long long c = job.next_chunk.fetch_add(1);
        if (c >= job.nchunks || job.stop.load()) return;
        const unsigned long long first = c * job.chunk;
        const unsigned long long last = std::min(first + job.chunk, job.units);
        if (job.slots) {
            gridDim = job.grid;
            blockDim = job.block;
            job.slots(job.frame, first, last, job.units);
        } else {
            run_blocks(job, first, last);
        }
    }
}

// Runs chunks of the job on this host thread until none is left, with the
// access to device memory of the job's device and a recovery point.
void work_on(grid_job& job)
{
    prepare_kernel_thread();
    kernel_thread& k = this_kernel_thread();
    const bool keys = job.guard.kind == guard_kind::keys;
    const uint32_t rights = keys ? thread_rights() : 0;
    if (keys) set_thread_rights(rights_opening(rights, job.guard.key));
    k.device = job.device;
    k.open_on_touch = job.guard.kind == guard_kind::pages;
    k.opened = &job.opened;
    sigjmp_buf recovery;
    if (sigsetjmp(recovery, 0) == 0) {
        k.recovery = &recovery;
        run_chunks(job);
    } else {
        resume_after_fault();
        if (!job.faulted.exchange(true)) job.fault = k.fault;
        job.stop = true;
    }
    k.recovery = nullptr;
    k.open_on_touch = false;
    k.opened = nullptr;
    if (keys) set_thread_rights(rights);
}

class worker_pool {
public:
    explicit worker_pool(unsigned n)
    {
        for (unsigned i = 0; i < n; ++i) threads_.emplace_back([this] { serve(); });
        for (auto& t : threads_) t.detach();
    }
    unsigned size() const { return static_cast<unsigned>(threads_.size()); }

    // Runs the job with the workers that are free and the calling thread.
    void run(grid_job& job)
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            jobs_.push_back(&job);
        }
        wake_.notify_all();
        work_on(job);
        std::unique_lock<std::mutex> lock(mutex_);
        jobs_.erase(std::find(jobs_.begin(), jobs_.end(), &job));
        left_.wait(lock, [&] { return job.workers == 0; });
    }

private:
    grid_job* job_with_work() const
    {
        for (grid_job* j : jobs_)
            if (j->chunks_left()) return j;
        return nullptr;
    }

    void serve()
    {
        for (;;) {
            grid_job* job = nullptr;
            {
                // The launching threads take chunks without the lock: the job
                // found is the one joined.
                std::unique_lock<std::mutex> lock(mutex_);
                wake_.wait(lock, [&] { return (job = job_with_work()) != nullptr; });
                ++job->workers;
            }
            work_on(*job);
            {
                std::lock_guard<std::mutex> lock(mutex_);
                --job->workers;
            }
            left_.notify_all();
        }
    }

    std::vector<std::thread> threads_;
    std::mutex mutex_;
    std::condition_variable wake_, left_;
    std::vector<grid_job*> jobs_;  // jobs being run, guarded by mutex_
};

constexpr unsigned max_kernel_threads = 256;

unsigned affinity_cpus()
{
    for (size_t ncpus = 1024; ncpus <= (1u << 20); ncpus *= 2) {
        cpu_set_t* set = CPU_ALLOC(ncpus);
        if (!set) break;
        const size_t bytes = CPU_ALLOC_SIZE(ncpus);
        const int got = sched_getaffinity(0, bytes, set);
        const int count = got == 0 ? CPU_COUNT_S(bytes, set) : 0;
        CPU_FREE(set);
        if (got == 0) return count > 0 ? static_cast<unsigned>(count) : 1;
        if (errno != EINVAL) break;  // EINVAL: a larger mask is needed
    }
    const unsigned n = std::thread::hardware_concurrency();
    return n > 0 ? n : 1;
}

}  // namespace

unsigned cgroup_quota_cpus(const char* self_cgroup, const char* cgroup_root)
{
    std::ifstream self(self_cgroup);
    std::string line, path;
    while (std::getline(self, line))
        if (line.rfind("0::", 0) == 0) path = line.substr(3);
    if (path.empty()) return 0;
    unsigned tightest = 0;
    for (;;) {
        std::ifstream f(cgroup_root + (path == "/" ? std::string() : path) + "/cpu.max");
        std::string quota;
        unsigned long long period = 0;
        if (f >> quota >> period && quota != "max" && period > 0) {
            const unsigned long long q = std::strtoull(quota.c_str(), nullptr, 10);
            const unsigned long long cpus = q == 0 ? 1 : (q + period - 1) / period;
            const unsigned n = static_cast<unsigned>(std::min<unsigned long long>(cpus, max_kernel_threads));
            if (tightest == 0 || n < tightest) tightest = n;
        }
        if (path == "/" || path.empty()) break;
        const size_t slash = path.find_last_of('/');
        path = slash == 0 || slash == std::string::npos ? "/" : path.substr(0, slash);
    }
    return tightest;
}

namespace {

// ZEFCU_HOSTRT_WORKERS=n (1 <= n <= 256) decides; anything else in it is ignored.
unsigned workers_from_environment()
{
    const char* v = std::getenv("ZEFCU_HOSTRT_WORKERS");
    if (!v || !*v) return 0;
    char* end = nullptr;
    const unsigned long n = std::strtoul(v, &end, 10);
    return *end == '\0' && n >= 1 && n <= max_kernel_threads ? static_cast<unsigned>(n) : 0;
}

unsigned host_threads_for_kernels()
{
    static const unsigned n = [] {
        if (const unsigned e = workers_from_environment()) return e;
        unsigned cpus = std::min(affinity_cpus(), max_kernel_threads);
        const unsigned quota = cgroup_quota_cpus("/proc/self/cgroup", "/sys/fs/cgroup");
        if (quota != 0 && quota < cpus) cpus = quota;
        return cpus < 1 ? 1u : cpus;
    }();
    return n;
}

// One pool per device, so that a long kernel on one device holds up no
// launch on another.  Made at the device's first launch that needs it; never
// destroyed: its threads wait for work until the process ends.
std::mutex pools_mutex;
std::atomic<worker_pool*> pools[max_devices];

worker_pool& pool(int device)
{
    if (worker_pool* p = pools[device].load(std::memory_order_acquire)) return *p;
    std::lock_guard<std::mutex> lock(pools_mutex);
    if (!pools[device].load())
        pools[device].store(new worker_pool(host_threads_for_kernels() - 1));  // the launching thread works too
    return *pools[device].load();
}

void run(grid_job& job, unsigned long long loop_count)
{
    const unsigned long long threads = job.nblocks * job.block.x * job.block.y * job.block.z;
    const bool small = job.slots ? loop_count + threads < inline_loop_threshold : threads < inline_threshold;
    job.units = job.slots ? threads : job.nblocks;
    worker_pool* workers = small || host_threads_for_kernels() < 2 ? nullptr : &pool(job.device);
    if (!workers || job.units < 2) {
        job.chunk = job.units;
        job.nchunks = 1;
        work_on(job);
        return;
    }
    // One chunk each: a chunk of thread slots walks every row of the buffer,
    // and the longer its piece of a row the better it streams.  Slot chunks
    // keep to multiples of 16, so that workers writing neighbouring elements
    // of a row of floats do not share a cache line.
    const unsigned long long parts = std::min<unsigned long long>(workers->size() + 1ull, job.units);
    job.chunk = (job.units + parts - 1) / parts;
    if (job.slots) job.chunk = (job.chunk + 15) / 16 * 16;
    job.nchunks = (job.units + job.chunk - 1) / job.chunk;
    workers->run(job);
}

std::string hex(uintptr_t address)
{
    char buf[24];
    std::snprintf(buf, sizeof buf, "0x%llx", static_cast<unsigned long long>(address));
    return buf;
}

std::string fault_text(const fault_record& f)
{
    if (f.signal == SIGSEGV && f.code == SI_KERNEL)
        return "an access the processor refused (a non-canonical address or a misaligned vector access)";
    const char* access = !f.access_known ? "access to " : f.write ? "write to " : "read of ";
    return (f.signal == SIGBUS ? std::string("bus error on ") : std::string()) + access + hex(f.address) +
           ", " + describe_address(f.address);
}

std::string kernel_on(const kernel_launch& k, int device)
{
    return "kernel " + function_name(reinterpret_cast<const void*>(k.kernel)) + " on device " +
           std::to_string(device);
}

// Without unified addressing a kernel reaches its own device's memory only.
// The allocations of the first arguments are kept for the canary check.
constexpr unsigned max_checked_arguments = 16;

bool pointer_arguments_valid(const kernel_launch& k, int device, allocation** arguments, unsigned* count)
{
    for (unsigned i = 0; i < k.pointer_count; ++i) {
        const pointer_arg& p = k.pointers[i];
        if (!p.address) continue;
        const uintptr_t at = reinterpret_cast<uintptr_t>(p.address);
        if (at % p.alignment != 0) {
            stop_device(device, cudaErrorMisalignedAddress,
                        "zefcu_hostrt: misaligned address in " + kernel_on(k, device) +
                            ", which did not run: argument " + std::to_string(p.index) + " is " + hex(at) +
                            ", not a multiple of " + std::to_string(p.alignment) +
                            " bytes, the alignment of its element type");
            return false;
        }
        if (pinned_host_memory(p.address)) continue;
        allocation* a = live_allocation_at(device, p.address);
        if (!a) {
            stop_device(device, cudaErrorIllegalAddress,
                        "zefcu_hostrt: illegal address in " + kernel_on(k, device) +
                            ", which did not run: argument " + std::to_string(p.index) + " is " + hex(at) +
                            ", " + describe_address(at));
            return false;
        }
        if (*count < max_checked_arguments) arguments[(*count)++] = a;
    }
    return true;
}

// A kernel that launches a kernel (dynamic parallelism): the child grid runs
// at once on the launching kernel thread, before the parent thread goes on,
// one of the orders a GPU may choose.  A fault in it ends the parent.
cudaError_t launch_from_kernel(dim3 grid, dim3 block, size_t shared_bytes, const kernel_launch& k)
{
    count_call();
    if (!launch_fits(grid, block)) return record(cudaErrorInvalidConfiguration);
    if (shared_bytes > max_dynamic_shared_bytes()) return record(cudaErrorInvalidValue);
    const int device = this_kernel_thread().device;
    for (unsigned i = 0; i < k.pointer_count; ++i) {
        const pointer_arg& p = k.pointers[i];
        if (!p.address) continue;
        if (reinterpret_cast<uintptr_t>(p.address) % p.alignment != 0)
            end_kernel_thread(cudaErrorMisalignedAddress, "a launch with a misaligned pointer argument");
        if (!pinned_host_memory(p.address) && !live_allocation_at(device, p.address))
            end_kernel_thread(cudaErrorIllegalAddress, "a launch with a pointer argument outside device memory");
    }
    const uint3 thread = threadIdx, block_index = blockIdx;
    const dim3 block_dim = blockDim, grid_dim = gridDim;
    grid_job child;
    child.grid = grid;
    child.block = block;
    child.body = k.body;
    child.frame = k.frame;
    child.device = device;
    run_blocks(child, 0, 1ull * grid.x * grid.y * grid.z);
    threadIdx = thread;
    blockIdx = block_index;
    blockDim = block_dim;
    gridDim = grid_dim;
    launches.add();
    return cudaSuccess;
}

}  // namespace

size_t launches_run() { return launches.total(); }
int kernel_worker_count() { return static_cast<int>(host_threads_for_kernels()); }

}  // namespace zefcu_hostrt::detail

namespace zefcu_hostrt {

using namespace detail;

void fail_next_launch(cudaError_t error) { injected_launch_error = error; }

int kernel_workers() { return kernel_worker_count(); }

cudaError_t launch(dim3 grid, dim3 block, size_t shared_bytes, cudaStream_t stream, const kernel_launch& k)
{
    if (in_kernel()) return launch_from_kernel(grid, block, shared_bytes, k);
    if (cudaError_t err = enter_call()) return err;
    const int device = current_device();
    if (cudaError_t e = device_error(device)) return e;
    if (!launch_fits(grid, block)) return record(cudaErrorInvalidConfiguration);
    if (shared_bytes > max_dynamic_shared_bytes()) return record(cudaErrorInvalidValue);
    if (cudaError_t e = order_launch(stream, device)) return record(e);
    if (injected_launch_error.load(std::memory_order_relaxed) != cudaSuccess) {
        const auto err = static_cast<cudaError_t>(injected_launch_error.exchange(cudaSuccess));
        if (is_sticky(err)) {
            fail_device(device, err);
            return cudaSuccess;
        }
        if (err != cudaSuccess) return record(err);
    }

    install_fault_handler();
    std::lock_guard<device_mutex> activity(device_activity(device));
    if (cudaError_t e = device_error(device)) return e;

    allocation* arguments[max_checked_arguments];
    unsigned narguments = 0;
    if (!pointer_arguments_valid(k, device, arguments, &narguments)) return cudaSuccess;

    grid_job job;
    job.grid = grid;
    job.block = block;
    job.body = k.body;
    // The slot walk knows one-dimensional grids only; others run thread by thread.
    if (grid.y == 1 && grid.z == 1 && block.y == 1 && block.z == 1) job.slots = k.slots;
    job.frame = k.frame;
    job.device = device;
    job.guard = guard_of(device);
    job.nblocks = 1ull * grid.x * grid.y * grid.z;
    run(job, k.loop_count);

    // Writes just outside a buffer land on its canary: only the allocations
    // the kernel could reach are checked.
    const allocation* broken = nullptr;
    breach how = breach::none;
    bool close_failed = false;
    if (job.guard.kind == guard_kind::pages) {
        broken = close_after_kernel(job.opened.load(), &how, &close_failed);
    } else {
        for (unsigned i = 0; i < narguments && !broken; ++i)
            if ((how = canary_breach(*arguments[i], job.guard)) != breach::none) broken = arguments[i];
    }
    if (job.faulted.load() && job.fault.what[0]) {
        stop_device(device, job.fault.error,
                    "zefcu_hostrt: " + std::string(job.fault.what) + " in " + kernel_on(k, device));
    } else if (job.faulted.load()) {
        stop_device(device, cudaErrorIllegalAddress,
                    "zefcu_hostrt: illegal memory access in " + kernel_on(k, device) + ": " +
                        fault_text(job.fault));
    } else if (broken) {
        stop_device(device, cudaErrorIllegalAddress,
                    "zefcu_hostrt: " + kernel_on(k, device) + " wrote " + breach_text(how) +
                        describe_allocation(*broken));
    } else if (!close_failed) {
        launches.add();
    }
    return cudaSuccess;
}

}  // namespace zefcu_hostrt
