// The kernel executor: runs every thread of a grid on the host threads.
#pragma once

#include "faults.hpp"
#include "protection.hpp"

#include <atomic>

namespace zefcu_hostrt::detail {

// One launch as the executor runs it.  The launch fills the first fields;
// the executor divides the work into chunks that the launching thread and
// the pool's workers take in turn.
struct grid_job {
    dim3 grid{1, 1, 1};
    dim3 block{1, 1, 1};
    kernel_body body = nullptr;
    slots_body slots = nullptr;  // set: the job's units are thread slots, not blocks
    void* frame = nullptr;
    void (*kernel)() = nullptr;
    size_t shared_bytes = 0;  // dynamic shared memory of each block
    int device = 0;
    const device_guard* guard = nullptr;  // entered and left by every host thread of the job
    guarded_run guarded;
    unsigned long long nblocks = 0;
    unsigned long long units = 0;  // blocks, or thread slots of a grid-stride kernel
    unsigned long long chunk = 0;  // units per chunk
    unsigned long long nchunks = 0;
    std::atomic<unsigned long long> next_chunk{0};
    std::atomic<bool> stop{false};  // a kernel thread faulted: no further blocks
    std::atomic<bool> faulted{false};
    fault_record fault{};  // the first fault, written by the thread that set faulted
    unsigned workers = 0;  // pool workers inside the job, guarded by the pool's mutex

    bool chunks_left() const { return !stop.load() && next_chunk.load() < nchunks; }
};

// Runs every thread of the job, on the calling thread alone when the work is
// small, else with the pool; returns when all have run or a fault stopped
// them (job.faulted, job.fault).  Each host thread enters the job's guard
// before it runs kernel code and leaves it after.
void run_grid(grid_job& job, unsigned long long loop_count);
// Runs every thread of a grid launched by kernel code on the calling kernel
// thread, at once, and gives that thread its own indices back; a fault ends
// the launching kernel.
void run_nested_grid(const grid_job& job);

}  // namespace zefcu_hostrt::detail
