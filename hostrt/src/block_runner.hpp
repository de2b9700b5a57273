// Runs the threads of one block: one after the other on the host thread while
// none waits for another, on fibers from the first barrier or warp-synchronous
// function on (see fibers.hpp).  A kernel without either never leaves the host
// stack and pays nothing for them.
#pragma once

#include <zefcu_hostrt/runtime.h>

#include <cstddef>
#include <cstdint>

namespace zefcu_hostrt::detail {

struct fault_record;

struct block_job {
    kernel_body body;
    void* frame;
    void (*kernel)();     // named in race reports
    size_t shared_bytes;  // dynamic shared memory of each block
};

// Runs every thread of the block blockIdx of the grid (blockIdx, blockDim and
// gridDim are set).  A barrier that not every thread reaches, or threads that
// wait for each other at different barriers, end the kernel thread with a
// fault (kind "barrier divergence", cudaErrorLaunchFailure) at its recovery
// point.
void run_block(const block_job& job);

// For the fault handler, on the faulting host thread.  A fault inside a block
// run on fibers leaves them: the sanitizers learn that the host stack runs
// again, and the block's fibers are forgotten.
void leave_block_for_fault();
// Where the kernel thread's recovery point resumes after such a fault.
void block_fault_landed();
// Notes in f where its address lies in this host thread's shared memory
// window, if it does.
void note_shared_address(fault_record& f);
// Race checking (ZEFCU_HOSTRT_RACECHECK=1): an access to the block's dynamic
// shared memory, which is kept inaccessible so that every access traps.  true
// when the access was one of those (it has been checked and will be let
// through); context is the handler's ucontext.
bool racecheck_access(uintptr_t address, void* context);

}  // namespace zefcu_hostrt::detail
