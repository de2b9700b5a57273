// fork(): the locks held across it, and the fresh stand-in of the child.
#include "state.hpp"

#include <pthread.h>

#include <algorithm>
#include <mutex>
#include <vector>

namespace zefcu_hostrt::detail {

namespace {

struct fork_registry {
    std::mutex mutex;
    std::vector<fork_held_lock> locks;  // in rank order
    std::vector<void (*)()> child_resets;
    std::vector<fork_held_lock> held;  // taken before the fork under way
    std::vector<void (*)()> settles;
};

// Never destroyed: locks of static objects leave it as they are destroyed.
// Room for every lock is made at once: a lock may be made when the process
// has no memory left to give (the first launch at the mapping limit).
fork_registry& registry()
{
    static fork_registry* const r = [] {
        auto* made = new fork_registry;
        made->locks.reserve(256);
        made->held.reserve(256);
        made->settles.reserve(64);
        return made;
    }();
    return *r;
}

// The lazily made statics are settled first, holding nothing: one another
// thread is making waits for it to finish (its maker may register locks),
// where the child would wait for ever for a maker it does not have.  Then
// the list is copied: a lock may be made (and registered) by a thread that
// holds another, which the copy would otherwise wait for.
void take_all()
{
    fork_registry& r = registry();
    size_t settled = 0;
    for (;;) {
        void (*settle)() = nullptr;
        {
            std::lock_guard<std::mutex> lock(r.mutex);
            if (settled == r.settles.size()) break;
            settle = r.settles[settled++];
        }
        settle();
    }
    {
        std::lock_guard<std::mutex> lock(r.mutex);
        r.held = r.locks;
    }
    for (const fork_held_lock& l : r.held) l.take(l.lock);
}

void in_parent()
{
    fork_registry& r = registry();
    for (auto it = r.held.rbegin(); it != r.held.rend(); ++it) it->release(it->lock);
    r.held.clear();
}

void in_child()
{
    fork_registry& r = registry();
    for (const fork_held_lock& l : r.held) l.renew(l.lock);
    r.held.clear();
    for (void (*reset)() : r.child_resets) reset();
}

void register_handlers()
{
    static std::once_flag once;
    std::call_once(once, [] { pthread_atfork(take_all, in_parent, in_child); });
}

}  // namespace

void hold_across_fork(const fork_held_lock& l)
{
    register_handlers();
    fork_registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    const auto at = std::upper_bound(r.locks.begin(), r.locks.end(), l.rank,
                                     [](unsigned rank, const fork_held_lock& x) { return rank < x.rank; });
    r.locks.insert(at, l);
}

void stop_holding_across_fork(const void* lock)
{
    fork_registry& r = registry();
    std::lock_guard<std::mutex> guard(r.mutex);
    r.locks.erase(std::remove_if(r.locks.begin(), r.locks.end(),
                                 [lock](const fork_held_lock& l) { return l.lock == lock; }),
                  r.locks.end());
}

void at_fork_child(void (*reset)())
{
    register_handlers();
    fork_registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    r.child_resets.push_back(reset);
}

void settle_before_fork(void (*settle)())
{
    register_handlers();
    fork_registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    r.settles.push_back(settle);
}

}  // namespace zefcu_hostrt::detail
