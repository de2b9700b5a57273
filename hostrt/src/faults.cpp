// Kernel faults.  Inside a kernel a fault (a memory access, an integer
// division by zero, an illegal instruction, a stack overflow) ends the kernel
// thread at its recovery point, and the launch turns it into the sticky
// error.  In host code a fault on device memory is a host bug, fatal as on a
// GPU machine: the handler names the allocation and lets the access fault
// again under the previous disposition, as it does for any other host fault.
#include "faults.hpp"

#include "block_runner.hpp"
#include "memory.hpp"

#include <signal.h>
#include <ucontext.h>
#include <unistd.h>

#include <cstring>
#include <iterator>
#include <mutex>

namespace zefcu_hostrt::detail {

namespace {

thread_local kernel_thread this_thread_kernel;

// The signals a kernel may raise, and their dispositions before ours.
constexpr int kernel_signals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL};
struct sigaction previous[std::size(kernel_signals)];

struct sigaction& previous_action(int sig)
{
    size_t i = 0;
    while (kernel_signals[i] != sig) ++i;
    return previous[i];
}

// What a fault other than a bad memory access ends the kernel with.
void classify(fault_record& f, const kernel_thread& k)
{
    const auto set = [&f](cudaError_t err, const char* what) {
        f.error = err;
        std::strncpy(f.what, what, sizeof f.what - 1);
    };
    // A GPU's integer division by zero gives an unspecified value; a kernel
    // that divides by zero is wrong on both, and here it stops.
    if (f.signal == SIGFPE) set(cudaErrorLaunchFailure, "integer division by zero or overflow");
    if (f.signal == SIGILL) set(cudaErrorIllegalInstruction, "an illegal instruction");
    // An access just below the thread's stack is the stack growing into its guard.
    constexpr uintptr_t guard_reach = uintptr_t(1) << 20;
    if (f.signal == SIGSEGV && k.stack_low && f.address < k.stack_low + 4096 &&
        f.address + guard_reach >= k.stack_low)
        set(cudaErrorHardwareStackError, "stack overflow");
}

// Page faults report whether the access was a write in the error code.
void note_access(fault_record& f, const siginfo_t* info, const void* context)
{
#if defined(__x86_64__)
    if (f.signal == SIGSEGV && info->si_code > 0 && info->si_code != SI_KERNEL) {
        const auto* uc = static_cast<const ucontext_t*>(context);
        f.access_known = true;
        f.write = (uc->uc_mcontext.gregs[REG_ERR] & 2) != 0;
    }
#else
    (void)f;
    (void)info;
    (void)context;
#endif
}

void on_fault(int sig, siginfo_t* info, void* context)
{
    kernel_thread& k = this_thread_kernel;
    const uintptr_t address = reinterpret_cast<uintptr_t>(info->si_addr);
    if (k.recovery) {
        if (sig == SIGSEGV && k.opened && open_for_kernel(k.device, address, k.opened)) return;
        if (sig == SIGSEGV && racecheck_access(address, context)) return;
        k.fault = fault_record{};
        k.fault.address = address;
        k.fault.signal = sig;
        k.fault.code = info->si_code;
        note_access(k.fault, info, context);
        classify(k.fault, k);
        note_shared_address(k.fault);
        leave_block_for_fault();
        siglongjmp(*k.recovery, 1);
    }
    char msg[512];
    if ((sig == SIGSEGV || sig == SIGBUS) && host_fault_message(address, msg, sizeof msg)) write_stderr(msg);
    sigaction(sig, &previous_action(sig), nullptr);
}

}  // namespace

kernel_thread& this_kernel_thread() { return this_thread_kernel; }

void install_signal_handler(int sig, void (*handler)(int, siginfo_t*, void*), struct sigaction* previous)
{
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_sigaction = handler;
    sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&sa.sa_mask);
    sigaction(sig, &sa, previous);
}

void install_fault_handler()
{
    static std::once_flag once;
    std::call_once(once, [] {
        for (size_t i = 0; i < std::size(kernel_signals); ++i)
            install_signal_handler(kernel_signals[i], on_fault, &previous[i]);
    });
    // The calling thread's alternate stack is made now, at its first
    // allocation or launch, rather than at a launch that may come when the
    // process has no memory or mapping left to give it.
    prepare_kernel_thread();
}

void resume_after_fault()
{
    sigset_t s;
    sigemptyset(&s);
    for (int sig : kernel_signals) sigaddset(&s, sig);
    pthread_sigmask(SIG_UNBLOCK, &s, nullptr);
    block_fault_landed();
}

}  // namespace zefcu_hostrt::detail
