// The kernel executor: runs every thread of a grid on the host.
//
// Kernels of this library share nothing between threads (no barriers, shared
// memory or atomics), so a block can run its threads one after the other and
// blocks can be spread over a pool of workers in contiguous chunks.
#include "state.hpp"

#include <condition_variable>
#include <cstdint>
#include <thread>
#include <vector>

thread_local uint3 threadIdx = {0, 0, 0};
thread_local uint3 blockIdx = {0, 0, 0};
thread_local dim3 blockDim;
thread_local dim3 gridDim;

namespace zefcu_hostrt::detail {

thread_local bool in_kernel = false;
thread_local int kernel_device = 0;

namespace {

constexpr unsigned long long max_threads_per_block = 1024;
constexpr unsigned long long max_grid_x = 2147483647ull;
constexpr unsigned long long max_grid_yz = 65535;
constexpr unsigned long long inline_threshold = 4096;  // threads; below it no worker helps
constexpr size_t max_shared_bytes = 48 * 1024;

std::atomic<size_t> launches{0};
std::mutex launch_fault_mutex;
cudaError_t injected_launch_error = cudaSuccess;

struct grid_job {
    dim3 grid, block;
    kernel_body body;
    void* frame;
    int device;
    unsigned long long nblocks;
    unsigned long long chunk;  // blocks per chunk
    std::atomic<unsigned long long> next_chunk{0};
    std::atomic<unsigned> chunks_left{0};
};

void run_blocks(const grid_job& job, unsigned long long first, unsigned long long last)
{
    gridDim = job.grid;
    blockDim = job.block;
    in_kernel = true;
    kernel_device = job.device;
    const unsigned long long gx = job.grid.x, gy = job.grid.y;
    for (unsigned long long b = first; b < last; ++b) {
        blockIdx = {static_cast<unsigned>(b % gx), static_cast<unsigned>(b / gx % gy),
                    static_cast<unsigned>(b / (gx * gy))};
        for (unsigned z = 0; z < job.block.z; ++z)
            for (unsigned y = 0; y < job.block.y; ++y)
                for (unsigned x = 0; x < job.block.x; ++x) {
                    threadIdx = {x, y, z};
                    job.body(job.frame);
                }
    }
    in_kernel = false;
}

// Takes chunks until none is left; returns after the last one this thread ran.
void work_on(grid_job& job)
{
    for (;;) {
        unsigned long long c = job.next_chunk.fetch_add(1);
        unsigned long long first = c * job.chunk;
        if (first >= job.nblocks) return;
        unsigned long long last = first + job.chunk < job.nblocks ? first + job.chunk : job.nblocks;
        run_blocks(job, first, last);
        job.chunks_left.fetch_sub(1);
    }
}

class worker_pool {
public:
    explicit worker_pool(unsigned n)
    {
        for (unsigned i = 0; i < n; ++i) threads_.emplace_back([this] { serve(); });
        for (auto& t : threads_) t.detach();
    }
    unsigned size() const { return static_cast<unsigned>(threads_.size()); }

    void run(grid_job& job)
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            job_ = &job;
            ++generation_;
        }
        wake_.notify_all();
        work_on(job);
        std::unique_lock<std::mutex> lock(mutex_);
        done_.wait(lock, [&] { return job.chunks_left.load() == 0 && busy_ == 0; });
        job_ = nullptr;
    }

private:
    void serve()
    {
        unsigned long long seen = 0;
        for (;;) {
            grid_job* job;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                wake_.wait(lock, [&] { return generation_ != seen && job_ != nullptr; });
                seen = generation_;
                job = job_;
                ++busy_;
            }
            work_on(*job);
            {
                std::lock_guard<std::mutex> lock(mutex_);
                --busy_;
            }
            done_.notify_all();
        }
    }

    std::vector<std::thread> threads_;
    std::mutex mutex_;
    std::condition_variable wake_, done_;
    grid_job* job_ = nullptr;
    unsigned long long generation_ = 0;
    unsigned busy_ = 0;
};

// Never destroyed: its threads wait for work until the process ends.
worker_pool& pool()
{
    static worker_pool* p = [] {
        unsigned n = std::thread::hardware_concurrency();
        n = n < 2 ? 1 : (n > 16 ? 16 : n);
        return new worker_pool(n - 1);  // the launching thread works too
    }();
    return *p;
}

bool valid_configuration(dim3 grid, dim3 block)
{
    if (!grid.x || !grid.y || !grid.z || !block.x || !block.y || !block.z) return false;
    if (grid.x > max_grid_x || grid.y > max_grid_yz || grid.z > max_grid_yz) return false;
    if (block.x > 1024 || block.y > 1024 || block.z > 64) return false;
    unsigned long long per_block = 1ull * block.x * block.y * block.z;
    return per_block <= max_threads_per_block;
}

}  // namespace

size_t launches_run() { return launches.load(); }

}  // namespace zefcu_hostrt::detail

namespace zefcu_hostrt {

using namespace detail;

void fail_next_launch(cudaError_t error)
{
    std::lock_guard<std::mutex> lock(launch_fault_mutex);
    injected_launch_error = error;
}

cudaError_t launch(dim3 grid, dim3 block, size_t shared_bytes, cudaStream_t stream,
                   kernel_body body, void* frame)
{
    if (cudaError_t err = enter_call()) return err;
    if (!valid_configuration(grid, block)) return record(cudaErrorInvalidConfiguration);
    if (shared_bytes > max_shared_bytes) return record(cudaErrorInvalidValue);
    if (stream != nullptr) return record(cudaErrorInvalidResourceHandle);
    {
        std::lock_guard<std::mutex> lock(launch_fault_mutex);
        if (injected_launch_error != cudaSuccess) {
            cudaError_t err = injected_launch_error;
            injected_launch_error = cudaSuccess;
            return record(err);
        }
    }

    std::lock_guard<std::mutex> device_lock(device_mutex());
    grid_job job;
    job.grid = grid;
    job.block = block;
    job.body = body;
    job.frame = frame;
    job.device = current_device();
    job.nblocks = 1ull * grid.x * grid.y * grid.z;
    const unsigned long long threads = job.nblocks * block.x * block.y * block.z;

    // The kernel sees this device's memory as the launching thread does.
    set_device_access(job.device, true);
    worker_pool* workers = threads < inline_threshold ? nullptr : &pool();
    if (!workers || workers->size() == 0) {
        job.chunk = job.nblocks;
        job.chunks_left = 1;
        work_on(job);
    } else {
        unsigned long long parts = workers->size() + 1ull;
        if (parts > job.nblocks) parts = job.nblocks;
        job.chunk = (job.nblocks + parts - 1) / parts;
        job.chunks_left = static_cast<unsigned>((job.nblocks + job.chunk - 1) / job.chunk);
        workers->run(job);
    }
    set_device_access(job.device, false);
    check_guards(job.device);
    launches.fetch_add(1);
    return cudaSuccess;
}

}  // namespace zefcu_hostrt

cudaError_t cudaDeviceSynchronize()
{
    // Launches complete before they return, so there is never work to wait for.
    if (cudaError_t err = zefcu_hostrt::detail::enter_call()) return err;
    return cudaSuccess;
}
