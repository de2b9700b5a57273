// launch: what a kernel launch does around running the grid.  It validates
// the launch (the limits, the stream, an injected failure, the pointer
// arguments), runs the grid, and checks after it for a fault or a broken
// canary, which stop the device as a GPU does.
#include "launch.hpp"

#include "executor.hpp"
#include "memory.hpp"
#include "streams.hpp"

#include <csignal>
#include <cstdio>
#include <optional>
#include <string>

namespace zefcu_hostrt::detail {

namespace {

spread_counter launches;
std::atomic<int> injected_launch_error{cudaSuccess};

std::string hex(uintptr_t address)
{
    char buf[24];
    std::snprintf(buf, sizeof buf, "0x%llx", static_cast<unsigned long long>(address));
    return buf;
}

std::string shared_text(const fault_record& f)
{
    const long long past = f.shared_offset - static_cast<long long>(f.shared_bytes);
    const std::string where = f.shared_offset < 0 ? std::to_string(-f.shared_offset) + " bytes before the start"
                                                  : "byte " + std::to_string(past) + " past the end";
    return where + " of the block's " + std::to_string(f.shared_bytes) + " bytes of dynamic shared memory";
}

std::string fault_text(const fault_record& f)
{
    if (f.signal == SIGSEGV && f.code == SI_KERNEL)
        return "an access the processor refused (a non-canonical address or a misaligned vector access)";
    const char* access = !f.access_known ? "access to " : f.write ? "write to " : "read of ";
    if (f.in_shared) return access + hex(f.address) + ", " + shared_text(f);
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

// The arguments a kernel could reach, as far as they are checked after it.
struct reachable_arguments {
    allocation* allocations[max_checked_arguments];
    unsigned count = 0;
};

bool pointer_arguments_valid(const kernel_launch& k, int device, reachable_arguments* arguments)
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
        // Pinned host memory is mapped for the device, as with unified addressing.
        if (pinned_host_memory(p.address)) continue;
        allocation* a = live_allocation_at(device, p.address);
        if (!a) {
            stop_device(device, cudaErrorIllegalAddress,
                        "zefcu_hostrt: illegal address in " + kernel_on(k, device) +
                            ", which did not run: argument " + std::to_string(p.index) + " is " + hex(at) +
                            ", " + describe_address(at));
            return false;
        }
        if (arguments->count < max_checked_arguments) arguments->allocations[arguments->count++] = a;
    }
    return true;
}

// The checks before the device is taken: the launch ends with the error
// returned when there is one (a sticky injected failure fails the device and
// ends it with cudaSuccess, as an asynchronous fault would).
std::optional<cudaError_t> refusal(int device, dim3 grid, dim3 block, size_t shared_bytes, cudaStream_t stream)
{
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
    return std::nullopt;
}

void prepare(grid_job& job, dim3 grid, dim3 block, size_t shared_bytes, const kernel_launch& k, int device)
{
    job.grid = grid;
    job.block = block;
    job.body = k.body;
    // The slot walk knows one-dimensional grids only; others run thread by thread.
    if (grid.y == 1 && grid.z == 1 && block.y == 1 && block.z == 1) job.slots = k.slots;
    job.frame = k.frame;
    job.kernel = k.kernel;
    job.shared_bytes = shared_bytes;
    job.device = device;
    job.guard = &guard_of(device);
    job.nblocks = 1ull * grid.x * grid.y * grid.z;
}

// After the grid ran: a fault or a broken canary stops the device.  Writes
// just outside a buffer land on its canary: only the allocations the kernel
// could reach are checked.
void check_after(grid_job& job, const kernel_launch& k, const reachable_arguments& arguments)
{
    breach how = breach::none;
    bool close_failed = false;
    const allocation* broken =
        job.guard->check_after(job.guarded, arguments.allocations, arguments.count, &how, &close_failed);
    if (job.faulted.load() && job.fault.what[0]) {
        const std::string detail = job.fault.detail[0] ? std::string(": ") + job.fault.detail : std::string();
        stop_device(job.device, job.fault.error,
                    "zefcu_hostrt: " + std::string(job.fault.what) + " in " + kernel_on(k, job.device) + detail);
    } else if (job.faulted.load()) {
        stop_device(job.device, cudaErrorIllegalAddress,
                    "zefcu_hostrt: illegal memory access in " + kernel_on(k, job.device) + ": " +
                        fault_text(job.fault));
    } else if (broken) {
        stop_device(job.device, cudaErrorIllegalAddress,
                    "zefcu_hostrt: " + kernel_on(k, job.device) + " wrote " + breach_text(how) +
                        describe_allocation(*broken));
    } else if (!close_failed) {
        launches.add();
    }
}

// A kernel that launches a kernel (dynamic parallelism): the child grid runs
// at once on the launching kernel thread, before the parent thread goes on,
// one of the orders a GPU may choose.  A bad argument or a fault in it ends
// the parent.
cudaError_t launch_from_kernel(dim3 grid, dim3 block, size_t shared_bytes, const kernel_launch& k)
{
    count_call();
    if (!launch_fits(grid, block)) return cudaErrorInvalidConfiguration;
    if (shared_bytes > max_dynamic_shared_bytes()) return cudaErrorInvalidValue;
    const int device = this_kernel_thread().device;
    for (unsigned i = 0; i < k.pointer_count; ++i) {
        const pointer_arg& p = k.pointers[i];
        if (!p.address) continue;
        if (reinterpret_cast<uintptr_t>(p.address) % p.alignment != 0)
            end_kernel_thread(cudaErrorMisalignedAddress, "a launch with a misaligned pointer argument");
        if (!pinned_host_memory(p.address) && !live_allocation_at(device, p.address))
            end_kernel_thread(cudaErrorIllegalAddress, "a launch with a pointer argument outside device memory");
    }
    grid_job child;
    child.grid = grid;
    child.block = block;
    child.body = k.body;
    child.frame = k.frame;
    child.device = device;
    child.nblocks = 1ull * grid.x * grid.y * grid.z;
    run_nested_grid(child);
    launches.add();
    return cudaSuccess;
}

}  // namespace

size_t launches_run() { return launches.total(); }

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
    if (std::optional<cudaError_t> refused = refusal(device, grid, block, shared_bytes, stream)) return *refused;

    install_fault_handler();
    std::lock_guard<device_mutex> activity(device_activity(device));
    if (cudaError_t e = device_error(device)) return e;
    reachable_arguments arguments;
    if (!pointer_arguments_valid(k, device, &arguments)) return cudaSuccess;

    grid_job job;
    prepare(job, grid, block, shared_bytes, k, device);
    run_grid(job, k.loop_count);
    check_after(job, k, arguments);
    return cudaSuccess;
}

}  // namespace zefcu_hostrt
