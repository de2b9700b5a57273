// Memory faults: the signal handler, and the recovery point of a kernel thread.
#pragma once

#include <atomic>
#include <csetjmp>
#include <cstddef>
#include <cstdint>

namespace zefcu_hostrt::detail {

struct allocation;

struct fault_record {
    uintptr_t address = 0;
    int signal = 0;
    int code = 0;              // si_code
    bool access_known = false;  // a page fault, whose kind is known
    bool write = false;
};

// What the fault handler needs to know about the kernel running on this host
// thread.  A fault with a recovery point set ends the kernel thread there.
struct kernel_thread {
    sigjmp_buf* recovery = nullptr;
    int device = 0;
    // Set by a guard that opens allocations on first touch: the fault handler
    // opens the one touched and adds it to this list.
    std::atomic<allocation*>* opened = nullptr;
    fault_record fault;
};
kernel_thread& this_kernel_thread();

void install_fault_handler();
// To be called after a siglongjmp out of the handler: the handler's signal
// stays blocked otherwise, and a second fault would end the process.
void resume_after_fault();

}  // namespace zefcu_hostrt::detail
