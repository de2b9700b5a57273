// Memory faults.  Inside a kernel a fault ends the kernel thread at its
// recovery point, and the launch turns it into the device's sticky error.  In
// host code a fault on device memory is a host bug, fatal as on a GPU machine:
// the handler names the allocation and lets the access fault again under the
// previous disposition.
#include "faults.hpp"

#include "memory.hpp"

#include <signal.h>
#include <ucontext.h>
#include <unistd.h>

#include <cstring>
#include <mutex>

namespace zefcu_hostrt::detail {

namespace {

thread_local kernel_thread this_thread_kernel;

struct sigaction previous_segv;
struct sigaction previous_bus;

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
        k.fault = fault_record{};
        k.fault.address = address;
        k.fault.signal = sig;
        k.fault.code = info->si_code;
        note_access(k.fault, info, context);
        siglongjmp(*k.recovery, 1);
    }
    char msg[512];
    if (host_fault_message(address, msg, sizeof msg)) write_stderr(msg);
    sigaction(sig, sig == SIGBUS ? &previous_bus : &previous_segv, nullptr);
}

}  // namespace

kernel_thread& this_kernel_thread() { return this_thread_kernel; }

void install_fault_handler()
{
    static std::once_flag once;
    std::call_once(once, [] {
        struct sigaction sa;
        std::memset(&sa, 0, sizeof sa);
        sa.sa_sigaction = on_fault;
        sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
        sigemptyset(&sa.sa_mask);
        sigaction(SIGSEGV, &sa, &previous_segv);
        sigaction(SIGBUS, &sa, &previous_bus);
    });
}

void resume_after_fault()
{
    sigset_t s;
    sigemptyset(&s);
    sigaddset(&s, SIGSEGV);
    sigaddset(&s, SIGBUS);
    pthread_sigmask(SIG_UNBLOCK, &s, nullptr);
}

}  // namespace zefcu_hostrt::detail
