// The execution contexts of the kernel threads of one block, for blocks whose
// threads wait for each other: every kernel thread gets a stack of its own and
// control passes from one to the next directly (Boost.Context fibers).
//
// Slot i < threads is the stack of kernel thread i; slot `threads` is the host
// thread's own stack, where the block began (the kernel thread that first
// waited runs there, then the code that finishes the block).
#pragma once

#include <boost/context/fiber.hpp>

#include <cstddef>
#include <vector>

namespace zefcu_hostrt::detail {

class block_contexts {
public:
    // Runs kernel thread `slot` when its context first starts; returns the slot
    // to pass control to when that thread has ended.
    using entry_fn = unsigned (*)(void* arg, unsigned slot);

    // Makes slots 0 .. threads-1 fresh (none started) for a block of threads;
    // false when there is no memory for their stacks.
    bool begin(unsigned threads, entry_fn entry, void* arg);
    // Suspends the running context `from` and runs `to` (started on its own
    // stack if it is fresh) until control comes back to `from`.
    void switch_to(unsigned from, unsigned to);
    // After a fault has left the block's contexts by a long jump: forgets every
    // suspended one without running it again (their stacks are reused as they
    // are), and tells the sanitizers that the host stack runs again.
    void abandon();
    unsigned host_slot() const { return threads_; }
    static constexpr unsigned none = ~0u;

    // Bytes of stack of each kernel thread.
    static constexpr std::size_t stack_bytes = 128 * 1024;
    // Threads per block the stacks are laid out for.
    static constexpr unsigned max_threads = 1024;

private:
    boost::context::fiber take(unsigned slot);
    void arrived(boost::context::fiber&& back);
    char* stack_top(unsigned slot);
    const void* bottom_of(unsigned slot);
    std::size_t size_of(unsigned slot) const;
    void* tsan_fiber(unsigned slot) const;

    std::vector<boost::context::fiber> parked_;  // suspended contexts, by slot
    std::vector<bool> started_;
    unsigned threads_ = 0;
    unsigned from_ = 0;  // the slot that passed control last; none when it ended
    entry_fn entry_ = nullptr;
    void* arg_ = nullptr;
    char* stacks_ = nullptr;  // max_threads stacks, mapped at first use
    // Sanitizer bookkeeping: the fake stacks and fibers of each slot, and the
    // extent of the host stack.
    std::vector<void*> fake_stacks_;
    std::vector<void*> tsan_fibers_;
    void* host_fiber_ = nullptr;
    const void* host_bottom_ = nullptr;
    std::size_t host_size_ = 0;
};

// To be called where the long jump out of abandoned contexts lands.
void landed_after_fault();

}  // namespace zefcu_hostrt::detail
