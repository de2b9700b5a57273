/*
 * Hands out address ranges for device memory, next-fit, from large reservations. take searches the
 * free ranges from a moving cursor and calls grow for a new reservation when none is long enough;
 * give_back merges a returned range with its free neighbours. Each reservation is also entered in
 * a process-wide table, from which device_of_address finds the owning device without a lock. The
 * arena's own free_ and cursor_ are changed here without locking, so calls on one arena must not
 * overlap.
 */
#include "arena.hpp"

#include "protection.hpp"

#include <sys/mman.h>

#include <atomic>
#include <iterator>
#include <mutex>

namespace zefcu_hostrt::detail {

namespace {

// Address space only: no memory and no mapping count beyond one per
// reservation until pages are made live.
constexpr size_t chunk_bytes = size_t(32) << 30;
constexpr size_t max_chunks = 4096;

struct chunk_entry {
    std::atomic<uintptr_t> begin{0};
    std::atomic<uintptr_t> end{0};
    std::atomic<int> device{-1};
};

chunk_entry chunks[max_chunks];
std::atomic<size_t> chunk_count{0};
ranked_mutex<std::mutex> chunk_mutex{lock_rank::address_space};

bool register_chunk(uintptr_t begin, uintptr_t end, int device)
{
    std::lock_guard<ranked_mutex<std::mutex>> lock(chunk_mutex);
    const size_t n = chunk_count.load();
    if (n == max_chunks) return false;
    chunks[n].begin.store(begin, std::memory_order_relaxed);
    chunks[n].end.store(end, std::memory_order_relaxed);
    chunks[n].device.store(device, std::memory_order_relaxed);
    // The release store publishes the entry: a reader that acquires the new count also sees the
    // three fields, so they must be written first.
    chunk_count.store(n + 1, std::memory_order_release);
    return true;
}

}  // namespace

int device_of_address(uintptr_t address)
{
    const size_t n = chunk_count.load(std::memory_order_acquire);
    for (size_t i = 0; i < n; ++i)
        if (address >= chunks[i].begin.load(std::memory_order_relaxed) &&
            address < chunks[i].end.load(std::memory_order_relaxed))
            return chunks[i].device.load(std::memory_order_relaxed);
    return -1;
}

// Cuts [start, start + len) out of a free range and keeps what is left on either side. From
// 0x1000..0x6000, taking 0x1000 bytes at 0x3000 leaves 0x1000..0x3000 and 0x4000..0x6000, with the
// cursor at 0x4000. The bounds are copied first because erase invalidates the iterator.
uintptr_t address_arena::carve(std::map<uintptr_t, size_t>::iterator range, uintptr_t start, size_t len)
{
    const uintptr_t begin = range->first;
    const uintptr_t end = begin + range->second;
    free_.erase(range);
    if (start > begin) free_.emplace(begin, start - begin);
    if (start + len < end) free_.emplace(start + len, end - (start + len));
    cursor_ = start + len;
    return start;
}

uintptr_t address_arena::take(size_t len)
{
    for (int attempt = 0; attempt < 2; ++attempt) {
        // The free range under the cursor, those after it, then those before it.
        auto after = free_.upper_bound(cursor_);
        if (after != free_.begin()) {
            auto under = std::prev(after);
            const uintptr_t end = under->first + under->second;
            if (end > cursor_ && end - cursor_ >= len) return carve(under, cursor_, len);
        }
        for (auto it = after; it != free_.end(); ++it)
            if (it->second >= len) return carve(it, it->first, len);
        // Includes the range that straddles the cursor, now tried from its start: its tail may be
        // too short where the whole is not.
        for (auto it = free_.begin(); it != free_.end() && it->first < cursor_; ++it)
            if (it->second >= len) return carve(it, it->first, len);
        if (attempt == 0 && !grow(len)) return 0;
    }
    return 0;
}

// Leaves the cursor alone, so returned addresses behind it wait until the search wraps round.
// Ranges of adjacent reservations never merge, since the withheld first page lies between them.
void address_arena::give_back(uintptr_t start, size_t len)
{
    auto next = free_.lower_bound(start);
    if (next != free_.end() && next->first == start + len) {
        len += next->second;
        next = free_.erase(next);
    }
    if (next != free_.begin()) {
        auto prev = std::prev(next);
        if (prev->first + prev->second == start) {
            prev->second += len;
            return;
        }
    }
    free_.emplace(start, len);
}

bool address_arena::grow(size_t at_least)
{
    const size_t page = page_size();
    // The first page of a reservation is never handed out, so that a range at
    // its start also has an inaccessible page before it.
    const size_t needed = at_least + page;
    size_t len = needed > chunk_bytes ? needed : chunk_bytes;
    uintptr_t begin = 0;
    while (!(begin = reserve_space(len))) {
        if (len == needed) return false;
        // Halves the request after a refusal, but never below needed, the last size tried.
        len = len / 2 > needed ? len / 2 : needed;
    }
    if (!register_chunk(begin, begin + len, device_)) {
        munmap(reinterpret_cast<void*>(begin), len);
        return false;
    }
    free_.emplace(begin + page, len - page);
    cursor_ = begin + page;
    return true;
}

}  // namespace zefcu_hostrt::detail
