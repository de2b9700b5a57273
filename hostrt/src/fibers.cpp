// Fibers of Boost.Context on stacks of our own: one mapping per host thread
// holds the stacks of a whole block, reused by every block the thread runs, so
// that starting a kernel thread costs no allocation.
#include "fibers.hpp"

#include <pthread.h>
#include <sys/mman.h>


#if defined(__SANITIZE_ADDRESS__)
#define ZEFCU_FIBERS_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZEFCU_FIBERS_ASAN 1
#endif
#endif
#if defined(__SANITIZE_THREAD__)
#define ZEFCU_FIBERS_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define ZEFCU_FIBERS_TSAN 1
#endif
#endif
#if defined(ZEFCU_FIBERS_ASAN)
#include <sanitizer/asan_interface.h>
#include <sanitizer/common_interface_defs.h>
#endif
#if defined(ZEFCU_FIBERS_TSAN)
#include <sanitizer/tsan_interface.h>
#endif

namespace zefcu_hostrt::detail {

namespace ctx = boost::context;

namespace {

// The stacks outlive every fiber on them: nothing to give back.
struct kept_stack {
    void deallocate(ctx::stack_context&) noexcept {}
};

#if defined(ZEFCU_FIBERS_ASAN)
thread_local bool asan_switch_pending = false;
#endif

}  // namespace

void landed_after_fault()
{
#if defined(ZEFCU_FIBERS_ASAN)
    if (asan_switch_pending) __sanitizer_finish_switch_fiber(nullptr, nullptr, nullptr);
    asan_switch_pending = false;
#endif
}

char* block_contexts::stack_top(unsigned slot) { return stacks_ + stack_bytes * (slot + 1); }

bool block_contexts::begin(unsigned threads, entry_fn entry, void* arg)
{
    if (!stacks_) {
        void* p = mmap(nullptr, stack_bytes * max_threads, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_STACK, -1, 0);
        if (p == MAP_FAILED) return false;
        stacks_ = static_cast<char*>(p);
    }
    threads_ = threads;
    entry_ = entry;
    arg_ = arg;
    // Handles left by a block that a fault cut short are forgotten, not
    // destroyed (see abandon).
    for (ctx::fiber& f : parked_) new (&f) ctx::fiber();
    parked_.resize(threads + 1);
    started_.assign(threads + 1, false);
    started_[threads] = true;
    fake_stacks_.assign(threads + 1, nullptr);
#if defined(ZEFCU_FIBERS_ASAN)
    if (!host_bottom_) {
        pthread_attr_t attr;
        void* bottom = nullptr;
        size_t size = 0;
        if (pthread_getattr_np(pthread_self(), &attr) == 0) {
            pthread_attr_getstack(&attr, &bottom, &size);
            pthread_attr_destroy(&attr);
        }
        host_bottom_ = bottom;
        host_size_ = size;
    }
#endif
#if defined(ZEFCU_FIBERS_TSAN)
    while (tsan_fibers_.size() < threads) tsan_fibers_.push_back(__tsan_create_fiber(0));
    host_fiber_ = __tsan_get_current_fiber();
#endif
    return true;
}

ctx::fiber block_contexts::take(unsigned slot)
{
    if (started_[slot]) return std::move(parked_[slot]);
    started_[slot] = true;
    char* top = stack_top(slot);
    ctx::stack_context sc;
    sc.sp = top;
    sc.size = stack_bytes;
    return ctx::fiber(std::allocator_arg, ctx::preallocated(top, stack_bytes, sc), kept_stack{},
                      [this, slot](ctx::fiber&& back) {
#if defined(ZEFCU_FIBERS_ASAN)
                          __sanitizer_finish_switch_fiber(nullptr, nullptr, nullptr);
#endif
                          arrived(std::move(back));
                          const unsigned next = entry_(arg_, slot);
                          ctx::fiber target = take(next);
                          from_ = none;
#if defined(ZEFCU_FIBERS_ASAN)
                          // This fiber ends: no fake stack to keep.
                          __sanitizer_start_switch_fiber(nullptr, bottom_of(next), size_of(next));
#endif
#if defined(ZEFCU_FIBERS_TSAN)
                          __tsan_switch_to_fiber(tsan_fiber(next), 0);
#endif
                          return target;
                      });
}

void block_contexts::arrived(ctx::fiber&& back)
{
    if (from_ != none) parked_[from_] = std::move(back);
}

void block_contexts::switch_to(unsigned from, unsigned to)
{
    ctx::fiber target = take(to);
    from_ = from;
#if defined(ZEFCU_FIBERS_ASAN)
    __sanitizer_start_switch_fiber(&fake_stacks_[from], bottom_of(to), size_of(to));
#endif
#if defined(ZEFCU_FIBERS_TSAN)
    __tsan_switch_to_fiber(tsan_fiber(to), 0);
#endif
    ctx::fiber back = std::move(target).resume();
#if defined(ZEFCU_FIBERS_ASAN)
    __sanitizer_finish_switch_fiber(fake_stacks_[from], nullptr, nullptr);
#endif
    arrived(std::move(back));
}

void block_contexts::abandon()
{
    // A fiber handle destroyed while its fiber is suspended would resume it to
    // unwind its stack; these stacks hold kernel threads cut short by a fault.
    for (ctx::fiber& f : parked_) new (&f) ctx::fiber();
#if defined(ZEFCU_FIBERS_ASAN)
    // The long jump lands on the host stack below frames it skips, whose
    // redzones the sanitizer would otherwise take for live ones; and it is a
    // switch of stacks, which landed_after_fault completes.
    if (host_bottom_) __asan_unpoison_memory_region(host_bottom_, host_size_);
    __sanitizer_start_switch_fiber(nullptr, host_bottom_, host_size_);
    asan_switch_pending = true;
#endif
#if defined(ZEFCU_FIBERS_TSAN)
    __tsan_switch_to_fiber(host_fiber_, 0);
#endif
}

const void* block_contexts::bottom_of(unsigned slot)
{
    return slot == threads_ ? host_bottom_ : stack_top(slot) - stack_bytes;
}

std::size_t block_contexts::size_of(unsigned slot) const { return slot == threads_ ? host_size_ : stack_bytes; }

void* block_contexts::tsan_fiber(unsigned slot) const
{
    return slot == threads_ ? host_fiber_ : tsan_fibers_[slot];
}

}  // namespace zefcu_hostrt::detail
