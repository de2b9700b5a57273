// The kernel executor: runs every thread of a grid on the host.
//
// Kernels of this library share nothing between threads (no barriers, shared
// memory or atomics), so a block can run its threads one after the other and
// blocks can be spread over a pool of workers in contiguous chunks.  Each
// thread that runs kernel code has a recovery point: a memory fault ends its
// part of the kernel there, the other threads of the launch stop at their next
// block, and the launch reports the fault as the device's sticky error.
#include "executor.hpp"

#include "block_runner.hpp"

#include <algorithm>
#include <condition_variable>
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
// slots of a grid-stride kernel.  The slot walk takes some 0.7 ns an index
// on one thread, and waking 15 workers on a loaded machine some 100-250 us
// (docs/benchmarks.md, small calls): 2^18 indices take about the wake's time.
constexpr unsigned long long inline_threshold = 4096;
constexpr unsigned long long inline_loop_threshold = 1ull << 18;

void run_blocks(const grid_job& job, unsigned long long first, unsigned long long last)
{
    gridDim = job.grid;
    blockDim = job.block;
    const unsigned long long gx = job.grid.x, gy = job.grid.y;
    const block_job block{job.body, job.frame, job.kernel, job.shared_bytes};
    for (unsigned long long b = first; b < last && !job.stop.load(std::memory_order_relaxed); ++b) {
        blockIdx = {static_cast<unsigned>(b % gx), static_cast<unsigned>(b / gx % gy),
                    static_cast<unsigned>(b / (gx * gy))};
        run_block(block);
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
    const kernel_entry entry = job.guard->enter_kernel(job.guarded);
    k.device = job.device;
    k.opened = entry.open_on_touch;
    sigjmp_buf recovery;
    running_kernel_code() = true;
    if (sigsetjmp(recovery, 0) == 0) {
        k.recovery = &recovery;
        run_chunks(job);
    } else {
        resume_after_fault();
        if (!job.faulted.exchange(true)) job.fault = k.fault;
        job.stop = true;
    }
    running_kernel_code() = false;
    k.recovery = nullptr;
    k.opened = nullptr;
    job.guard->leave_kernel(entry);
}

// Counts the workers of a new pool that are ready to serve.
struct workers_ready {
    std::mutex mutex;
    std::condition_variable all;
    unsigned waiting_for;

    void one_ready()
    {
        // Notified under the lock: the pool's maker destroys this as soon as
        // it sees the count reach zero.
        std::lock_guard<std::mutex> lock(mutex);
        if (--waiting_for == 0) all.notify_one();
    }
    void wait()
    {
        std::unique_lock<std::mutex> lock(mutex);
        all.wait(lock, [this] { return waiting_for == 0; });
    }
};

class worker_pool {
public:
    // Returns once every worker is ready: a thread still starting (set up by
    // the C library and the sanitizers, its alternate stack allocated) holds
    // locks a fork does not wait for, which the child would find held.  The
    // pool is made under a lock that a fork waits for.
    explicit worker_pool(unsigned n)
    {
        workers_ready ready{{}, {}, n};
        for (unsigned i = 0; i < n; ++i) threads_.emplace_back([this, &ready] { serve(&ready); });
        for (auto& t : threads_) t.detach();
        ready.wait();
    }
    unsigned size() const { return static_cast<unsigned>(threads_.size()); }

    // Runs the job with the workers that are free and the calling thread.
    void run(grid_job& job)
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            rank_held ranked(lock_rank::worker_pool);
            jobs_.push_back(&job);
        }
        wake_.notify_all();
        work_on(job);
        std::unique_lock<std::mutex> lock(mutex_);
        rank_held ranked(lock_rank::worker_pool);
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

    void serve(workers_ready* ready)
    {
        prepare_kernel_thread();
        ready->one_ready();
        for (;;) {
            grid_job* job = nullptr;
            {
                // The launching threads take chunks without the lock: the job
                // found is the one joined.
                std::unique_lock<std::mutex> lock(mutex_);
                rank_held ranked(lock_rank::worker_pool);
                wake_.wait(lock, [&] { return (job = job_with_work()) != nullptr; });
                ++job->workers;
            }
            work_on(*job);
            {
                std::lock_guard<std::mutex> lock(mutex_);
                rank_held ranked(lock_rank::worker_pool);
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

// One pool per device, so that a long kernel on one device holds up no
// launch on another.  Made at the device's first launch that needs it; never
// destroyed: its threads wait for work until the process ends.
ranked_mutex<std::mutex> pools_mutex{lock_rank::worker_pool};
std::atomic<worker_pool*> pools[max_devices];

worker_pool& pool(int device)
{
    if (worker_pool* p = pools[device].load(std::memory_order_acquire)) return *p;
    std::lock_guard<ranked_mutex<std::mutex>> lock(pools_mutex);
    if (!pools[device].load())  // the launching thread works too
        pools[device].store(new worker_pool(static_cast<unsigned>(kernel_worker_count()) - 1));
    return *pools[device].load();
}

// A forked child has none of the workers: it makes pools of its own, and
// the parent's (whose locks a worker may have held) are left alone.
const bool child_makes_its_pools = (at_fork_child([] {
                                        for (auto& p : pools) p.store(nullptr);
                                    }),
                                    true);

}  // namespace

void run_nested_grid(const grid_job& job)
{
    const uint3 thread = threadIdx, block_index = blockIdx;
    const dim3 block_dim = blockDim, grid_dim = gridDim;
    run_blocks(job, 0, job.nblocks);
    threadIdx = thread;
    blockIdx = block_index;
    blockDim = block_dim;
    gridDim = grid_dim;
}

void run_grid(grid_job& job, unsigned long long loop_count)
{
    const unsigned long long threads = job.nblocks * job.block.x * job.block.y * job.block.z;
    const bool small = job.slots ? loop_count + threads < inline_loop_threshold : threads < inline_threshold;
    job.units = job.slots ? threads : job.nblocks;
    worker_pool* workers = small || static_cast<unsigned>(kernel_worker_count()) < 2 ? nullptr : &pool(job.device);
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

}  // namespace zefcu_hostrt::detail
