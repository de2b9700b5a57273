// The dynamic shared memory of the block a host thread runs: a window of its
// own per host thread, ending at an inaccessible page, and the race check on it.
#pragma once

#include <cstddef>

namespace zefcu_hostrt::detail {

// Places a block's `bytes` of dynamic shared memory so that its end, rounded
// up to 16 bytes, touches the window's guard page; under the race check the
// pages are closed so that every access traps.  Returns the block's memory,
// nullptr when the window cannot be mapped (none is mapped for 0 bytes).
void* begin_shared(size_t bytes, void (*kernel)());
// Opens closed pages again.
void end_shared();

// What the race check needs to know of the running kernel thread; set by the
// block runner.
struct block_clock {
    unsigned thread = 0;      // linear index of the running thread in its block
    unsigned barriers = 0;    // __syncthreads completed in the block
    unsigned warp_meets = 0;  // warp functions completed by the thread's warp
};
// false outside a block.
bool current_block_clock(block_clock* out);
// The warp-meet count of the warp of thread `thread` in the running block.
unsigned warp_meets_of(unsigned thread);

}  // namespace zefcu_hostrt::detail
