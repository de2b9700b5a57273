// Faults a kernel raises on purpose (__trap, a failed assert), and what a host
// thread needs before it runs kernel code: an alternate signal stack, so that
// a kernel that overflows the thread's stack is stopped rather than the
// process.
#include "faults.hpp"
#include "state.hpp"

#include <errno.h>
#include <pthread.h>
#include <signal.h>

#include <cassert>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace zefcu_hostrt::detail {

namespace {

// Room for the handler, which names allocations with snprintf.
constexpr size_t alternate_stack_bytes = 64 * 1024;

// Held while a host thread is prepared and as it ends, where it uses the
// heap outside the stand-in's other locks (pthread_getattr_np and the
// registration of a thread local's destructor allocate): a fork waits for
// them.  Not every heap holds its own locks across a fork (AddressSanitizer's
// does not): a thread inside it at the fork would leave the child's heap
// locked.
ranked_mutex<std::mutex> thread_setup_mutex{lock_rank::thread_setup};

// The alternate stack of a host thread, given back when the thread ends.
struct alternate_stack {
    void* memory = nullptr;
    ~alternate_stack()
    {
        if (!memory) return;
        stack_t off{};
        off.ss_flags = SS_DISABLE;
        sigaltstack(&off, nullptr);
        std::lock_guard<ranked_mutex<std::mutex>> lock(thread_setup_mutex);
        std::free(memory);
    }
};

uintptr_t lowest_stack_address()
{
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) != 0) return 0;
    void* low = nullptr;
    size_t size = 0;
    const int got = pthread_attr_getstack(&attr, &low, &size);
    pthread_attr_destroy(&attr);
    return got == 0 ? reinterpret_cast<uintptr_t>(low) : 0;
}

}  // namespace

void prepare_kernel_thread()
{
    thread_local bool prepared = false;
    if (prepared) return;
    prepared = true;
    std::lock_guard<ranked_mutex<std::mutex>> lock(thread_setup_mutex);
    thread_local alternate_stack mine;
    this_kernel_thread().stack_low = lowest_stack_address();
    stack_t current{};
    // A stack the application set up serves as well.
    if (sigaltstack(nullptr, &current) == 0 && !(current.ss_flags & SS_DISABLE)) return;
    mine.memory = std::malloc(alternate_stack_bytes);
    if (!mine.memory) return;
    stack_t s{};
    s.ss_sp = mine.memory;
    s.ss_size = alternate_stack_bytes;
    if (sigaltstack(&s, nullptr) != 0) {
        std::free(mine.memory);
        mine.memory = nullptr;
    }
}

void end_kernel_thread(cudaError_t err, const char* what)
{
    kernel_thread& k = this_kernel_thread();
    k.fault = fault_record{};
    k.fault.error = err;
    std::strncpy(k.fault.what, what, sizeof k.fault.what - 1);
    siglongjmp(*k.recovery, 1);
}

}  // namespace zefcu_hostrt::detail

using namespace zefcu_hostrt::detail;

void __trap()
{
    if (in_kernel()) end_kernel_thread(cudaErrorLaunchFailure, "__trap()");
    write_stderr("zefcu_hostrt: __trap() called outside a kernel\n");
    std::abort();
}

// assert() in a kernel reports as a GPU's does, with the thread's position,
// and ends the kernel with cudaErrorAssert; in host code it is the C
// library's assert.
extern "C" void __assert_fail(const char* assertion, const char* file, unsigned int line,
                              const char* function) noexcept
{
    char msg[1024];
    if (in_kernel()) {
        std::snprintf(msg, sizeof msg, "%s:%u: %s: block: [%u,%u,%u], thread: [%u,%u,%u] Assertion `%s` failed.\n",
                      file, line, function, blockIdx.x, blockIdx.y, blockIdx.z, threadIdx.x, threadIdx.y,
                      threadIdx.z, assertion);
        write_stderr(msg);
        end_kernel_thread(cudaErrorAssert, "a device-side assert");
    }
    std::snprintf(msg, sizeof msg, "%s: %s:%u: %s: Assertion `%s' failed.\n", program_invocation_short_name, file,
                  line, function, assertion);
    write_stderr(msg);
    std::abort();
}
