// Kernel faults: the signal handler, and the recovery point of a kernel thread.
#pragma once

#include <zefcu_hostrt/runtime.h>

#include <signal.h>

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
    // What the fault becomes, and for faults other than a memory access what
    // the kernel did, for the diagnostic ("integer division by zero"), and
    // where when it is known ("block (0,0,0): thread (3,0,0) exited ...").
    cudaError_t error = cudaErrorIllegalAddress;
    char what[96] = "";
    char detail[400] = "";
    // The address lies in the faulting host thread's dynamic shared memory
    // window: where, from the start of the block's dynamic shared memory.
    bool in_shared = false;
    long long shared_offset = 0;
    unsigned long long shared_bytes = 0;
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
    uintptr_t stack_low = 0;  // lowest address of this host thread's stack
};
kernel_thread& this_kernel_thread();

// Gives this host thread an alternate signal stack, so that the handler can
// run after a kernel overflowed the thread's stack, and notes the stack's
// bounds; once per thread.
void prepare_kernel_thread();
// Ends the calling kernel thread at its recovery point with err; what says
// what the kernel did.  Only inside a kernel.
[[noreturn]] void end_kernel_thread(cudaError_t err, const char* what);

// Installs the handler (once) and prepares the calling thread (see
// prepare_kernel_thread).
void install_fault_handler();
// Installs handler for sig (siginfo, on the alternate stack), keeping the
// disposition it replaces in *previous.
void install_signal_handler(int sig, void (*handler)(int, siginfo_t*, void*), struct sigaction* previous);
// To be called after a siglongjmp out of the handler: the handler's signal
// stays blocked otherwise, and a second fault would end the process.
void resume_after_fault();

}  // namespace zefcu_hostrt::detail
