// Emulated device memory.
//
// Each device has its own address space (address_arena).  An allocation is
// data pages followed by a guard page.  The user range ends as close to the
// guard as its alignment allows: flush against it when the size is a multiple
// of 16 bytes, so that the first byte past the end faults, otherwise with less
// than 16 bytes between.  Those bytes and the ones before the start on the
// first page hold a canary, which shows writes outside the range.  The start
// is aligned to 256 bytes when the size is a multiple of 256, otherwise to the
// largest power of two dividing the size but at least 16 bytes (the
// alignment cudaMalloc promises for any variable).  The data pages are
// guarded as protection.hpp describes.  A freed range gets fresh inaccessible
// pages at once: its memory goes back to the system and it merges with the
// inaccessible space around it, so freed memory costs neither memory nor
// mappings, and only the live allocations count against the process's
// mapping limit (two mappings each).  Its addresses are handed out again
// only after the device's whole address space has been used once.
#include "memory.hpp"

#include "arena.hpp"
#include "protection.hpp"

#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <new>
#include <shared_mutex>
#include <vector>

namespace zefcu_hostrt::detail {

namespace {

// Freed allocations remembered per device, to name them in diagnostics.
constexpr size_t freed_records = size_t(1) << 14;

struct freed_allocation {
    size_t span = 0;
    uintptr_t base = 0;
    size_t size = 0;
    unsigned long long serial = 0;
};

struct alignas(64) device_heap {
    explicit device_heap(int d) : device(d), space(d) {}
    const int device;
    ranked_mutex<std::shared_mutex> mutex{lock_rank::heap};
    std::map<uintptr_t, allocation> live;  // by region
    std::map<uintptr_t, freed_allocation> freed;  // by region
    std::deque<std::pair<uintptr_t, unsigned long long>> freed_order;
    address_arena space;
    std::atomic<size_t> live_bytes{0};
};

// Never destroyed: kernels and the fault handler may still look at them while
// static destructors run.
device_heap& heap(int device)
{
    static device_heap* const heaps = [] {
        auto* h = static_cast<device_heap*>(
            ::operator new(sizeof(device_heap) * max_devices, std::align_val_t(alignof(device_heap))));
        for (int d = 0; d < max_devices; ++d) new (&h[d]) device_heap(d);
        return h;
    }();
    return heaps[device];
}

std::atomic<size_t> cap{default_memory_cap()};
std::atomic<unsigned long long> next_serial{1};

// The allocation whose span (data pages and guard) holds address.
allocation* containing(device_heap& h, uintptr_t address)
{
    auto it = h.live.upper_bound(address);
    if (it == h.live.begin()) return nullptr;
    --it;
    return address < it->second.span_end() ? &it->second : nullptr;
}

const freed_allocation* freed_at(device_heap& h, uintptr_t address)
{
    auto it = h.freed.upper_bound(address);
    if (it == h.freed.begin()) return nullptr;
    --it;
    return address < it->first + it->second.span ? &it->second : nullptr;
}

void remember_freed(device_heap& h, const allocation& a)
{
    h.freed[a.region] = {a.span_end() - a.region, a.base, a.size, a.serial};
    h.freed_order.emplace_back(a.region, a.serial);
    while (h.freed_order.size() > freed_records) {
        auto [region, serial] = h.freed_order.front();
        h.freed_order.pop_front();
        auto it = h.freed.find(region);
        if (it != h.freed.end() && it->second.serial == serial) h.freed.erase(it);
    }
}

// Freed records of a range handed out again describe nothing any more.
void forget_freed(device_heap& h, uintptr_t start, size_t len)
{
    auto it = h.freed.lower_bound(start);
    if (it != h.freed.begin()) {
        auto prev = std::prev(it);
        if (prev->first + prev->second.span > start) it = prev;
    }
    while (it != h.freed.end() && it->first < start + len) it = h.freed.erase(it);
}

size_t alignment_for(size_t size)
{
    const size_t lowest_bit = size & (~size + 1);
    return lowest_bit >= 256 ? 256 : lowest_bit <= 16 ? 16 : lowest_bit;
}

// Takes a live allocation off the table; its pages are released by the caller.
void unlink(device_heap& h, std::map<uintptr_t, allocation>::iterator it)
{
    remember_freed(h, it->second);
    h.live_bytes.fetch_sub(it->second.size);
    h.live.erase(it);
}

// Gives the pages of an unlinked allocation back; false when they could not
// be released (they are then never handed out again).
bool release(device_heap& h, uintptr_t region, size_t span)
{
    if (!release_pages(region, span - page_size())) {
        report_lost_protection(h.device, region);
        return false;
    }
    std::unique_lock<ranked_mutex<std::shared_mutex>> lock(h.mutex);
    h.space.give_back(region, span);
    return true;
}

// "#serial (size bytes at base, device d)" into buf; no allocation, so that
// the fault handler may call it.
void format_allocation(char* buf, size_t n, unsigned long long serial, size_t size, uintptr_t base, int device)
{
    std::snprintf(buf, n, "#%llu (%zu bytes at %p, device %d)", serial, size, reinterpret_cast<void*>(base),
                  device);
}

// Holds any format_allocation text.
constexpr size_t allocation_text_len = 100;

}  // namespace

size_t default_memory_cap()
{
    constexpr size_t at_most = size_t(8) << 30;
    const size_t host = host_memory_bytes();
    return host != 0 && host / 2 < at_most ? host / 2 : at_most;
}

std::string describe_allocation(const allocation& a)
{
    char buf[allocation_text_len];
    format_allocation(buf, sizeof buf, a.serial, a.size, a.base, a.device);
    return "allocation " + std::string(buf);
}

allocation* device_range(int device, const void* p, size_t count)
{
    device_heap& h = heap(device);
    std::shared_lock<ranked_mutex<std::shared_mutex>> lock(h.mutex);
    const uintptr_t u = reinterpret_cast<uintptr_t>(p);
    allocation* a = containing(h, u);
    if (!a || u < a->base || count > a->size || u - a->base > a->size - count) return nullptr;
    return a;
}

allocation* live_allocation_at(int device, const void* address)
{
    const uintptr_t u = reinterpret_cast<uintptr_t>(address);
    if (device_of_address(u) != device) return nullptr;
    device_heap& h = heap(device);
    std::shared_lock<ranked_mutex<std::shared_mutex>> lock(h.mutex);
    allocation* a = containing(h, u);
    return a && u >= a->base && u <= a->base + a->size ? a : nullptr;
}

std::string describe_address(uintptr_t address)
{
    char buf[240];
    const int owner = device_of_address(address);
    if (owner < 0) {
        return address == 0 ? "a null pointer" : "host memory or an unmapped address (not device memory)";
    }
    device_heap& h = heap(owner);
    std::shared_lock<ranked_mutex<std::shared_mutex>> lock(h.mutex);
    if (const allocation* a = containing(h, address)) {
        const char* where = address < a->base ? ", before its start"
                            : address >= a->base + a->size ? ", past its end" : "";
        std::snprintf(buf, sizeof buf, "byte %lld of %s%s",
                      static_cast<long long>(address - a->base), describe_allocation(*a).c_str(), where);
        return buf;
    }
    if (const freed_allocation* f = freed_at(h, address)) {
        char freed[allocation_text_len];
        format_allocation(freed, sizeof freed, f->serial, f->size, f->base, owner);
        std::snprintf(buf, sizeof buf, "byte %lld of freed allocation %s",
                      static_cast<long long>(address - f->base), freed);
        return buf;
    }
    std::snprintf(buf, sizeof buf, "unallocated device memory of device %d", owner);
    return buf;
}

bool host_fault_message(uintptr_t address, char* buf, size_t size)
{
    const int owner = device_of_address(address);
    if (owner < 0) return false;
    void* at = reinterpret_cast<void*>(address);
    device_heap& h = heap(owner);
    // The process is about to end: a table another thread holds goes unnamed.
    std::shared_lock<ranked_mutex<std::shared_mutex>> lock(h.mutex, std::try_to_lock);
    const allocation* a = lock.owns_lock() ? containing(h, address) : nullptr;
    const freed_allocation* f = lock.owns_lock() && !a ? freed_at(h, address) : nullptr;
    if (a && address >= a->base && address < a->base + a->size) {
        std::snprintf(buf, size,
                      "zefcu_hostrt: host code dereferenced device memory at %p (allocation #%llu, %zu "
                      "bytes at %p, device %d); device memory is reachable from the host only through "
                      "cudaMemcpy\n",
                      at, a->serial, a->size, reinterpret_cast<void*>(a->base), owner);
    } else if (a) {
        char outside[allocation_text_len];
        format_allocation(outside, sizeof outside, a->serial, a->size, a->base, owner);
        std::snprintf(buf, size, "zefcu_hostrt: host code accessed %p, outside device allocation %s\n", at,
                      outside);
    } else if (f) {
        std::snprintf(buf, size,
                      "zefcu_hostrt: host code accessed freed device memory at %p (allocation #%llu, "
                      "%zu bytes at %p, device %d)\n",
                      at, f->serial, f->size, reinterpret_cast<void*>(f->base), owner);
    } else {
        std::snprintf(buf, size, "zefcu_hostrt: host code accessed device memory at %p (device %d)\n",
                      at, owner);
    }
    return true;
}

bool open_for_kernel(int device, uintptr_t address, std::atomic<allocation*>* opened)
{
    if (device_of_address(address) != device) return false;
    device_heap& h = heap(device);
    // The faulting thread runs kernel code and holds no heap lock.
    std::shared_lock<ranked_mutex<std::shared_mutex>> lock(h.mutex);
    allocation* a = containing(h, address);
    if (!a || address >= a->region + a->data_len) return false;
    return open_on_touch(*a, opened);
}

void release_device_memory(int device)
{
    device_heap& h = heap(device);
    std::vector<std::pair<uintptr_t, size_t>> spans;
    {
        std::unique_lock<ranked_mutex<std::shared_mutex>> lock(h.mutex);
        spans.reserve(h.live.size());
        while (!h.live.empty()) {
            auto it = h.live.begin();
            spans.emplace_back(it->second.region, it->second.span_end() - it->second.region);
            unlink(h, it);
        }
    }
    for (auto [region, span] : spans) release(h, region, span);
}

cudaError_t allocate(int device, size_t size, void** devPtr)
{
    const size_t page = page_size();
    const size_t limit = cap.load();
    if (size > limit || size > SIZE_MAX / 2) return record(cudaErrorMemoryAllocation);

    device_heap& h = heap(device);
    const size_t alignment = alignment_for(size);
    const size_t padded = (size + alignment - 1) / alignment * alignment;
    const size_t data_len = (padded + page - 1) / page * page;
    uintptr_t region = 0;
    {
        std::unique_lock<ranked_mutex<std::shared_mutex>> lock(h.mutex);
        if (h.live_bytes.load() > limit - size) return record(cudaErrorMemoryAllocation);
        region = h.space.take(data_len + page);
        if (!region) return record(cudaErrorMemoryAllocation);
        forget_freed(h, region, data_len + page);
        h.live_bytes.fetch_add(size);
    }
    const uintptr_t base = region + data_len - padded;
    const device_guard& g = guard_of(device);
    bool ready = g.make_live(region, data_len);
    if (ready) {
        host_window w(region, data_len, g, device);
        ready = w.ok();
        if (ready) {
            std::memset(reinterpret_cast<void*>(region), canary_byte, base - region);
            std::memset(reinterpret_cast<void*>(base), poison_byte, size);
            std::memset(reinterpret_cast<void*>(base + size), canary_byte, padded - size);
        }
    }
    if (!ready) {
        // At the mapping limit, say.  The range is not handed out again: the
        // refused change leaves it as it was, but nothing guarantees that.
        h.live_bytes.fetch_sub(size);
        return record(cudaErrorMemoryAllocation);
    }
    {
        std::unique_lock<ranked_mutex<std::shared_mutex>> lock(h.mutex);
        allocation& a = h.live[region];
        a.region = region;
        a.data_len = data_len;
        a.base = base;
        a.size = size;
        a.padded = padded;
        a.serial = next_serial.fetch_add(1);
        a.device = device;
    }
    *devPtr = reinterpret_cast<void*>(base);
    return cudaSuccess;
}

cudaError_t free_allocation(int owner, uintptr_t p)
{
    device_heap& h = heap(owner);
    const device_guard& g = guard_of(owner);
    uintptr_t region = 0, span = 0;
    breach broken = breach::none;
    std::string name;
    {
        std::unique_lock<ranked_mutex<std::shared_mutex>> lock(h.mutex);
        auto it = h.live.upper_bound(p);
        if (it == h.live.begin()) return record(cudaErrorInvalidValue);
        --it;
        if (it->second.base != p) return record(cudaErrorInvalidValue);
        broken = canary_breach(it->second, g);
        if (broken != breach::none) name = describe_allocation(it->second);
        region = it->second.region;
        span = it->second.span_end() - region;
        unlink(h, it);
    }
    release(h, region, span);
    if (broken != breach::none) {
        stop_device(owner, cudaErrorIllegalAddress,
                    "zefcu_hostrt: device memory was written " + std::string(breach_text(broken)) + name +
                        " by an earlier kernel");
        return cudaErrorIllegalAddress;
    }
    return cudaSuccess;
}

size_t memory_in_use(int device) { return heap(device).live_bytes.load(); }

namespace {

// A forked child has none of its parent's device memory, as a CUDA child
// process cannot use its parent's context.  The heaps and the page size are
// made at first use (the page size outside any lock), which may be on another
// thread at a fork.
const bool heaps_made_before_fork = (settle_before_fork([] {
                                         heap(0);
                                         page_size();
                                     }),
                                     true);

const bool child_has_no_device_memory = (at_fork_child([] {
                                             for (int d = 0; d < max_devices; ++d) {
                                                 std::lock_guard<device_mutex> activity(device_activity(d));
                                                 release_device_memory(d);
                                             }
                                         }),
                                         true);

}  // namespace

void reset_device(int device)
{
    std::lock_guard<device_mutex> activity(device_activity(device));
    release_device_memory(device);
}

void add_memory_stats(stats& s)
{
    for (int d = 0; d < max_devices; ++d) {
        device_heap& h = heap(d);
        {
            std::shared_lock<ranked_mutex<std::shared_mutex>> lock(h.mutex);
            s.live_allocations += h.live.size();
        }
        s.live_bytes += h.live_bytes.load();
    }
}

}  // namespace zefcu_hostrt::detail

namespace zefcu_hostrt {

using namespace detail;

void set_protection(bool on)
{
    set_protection_on(on);
    for (int d = 0; d < max_devices; ++d) {
        std::lock_guard<device_mutex> activity(device_activity(d));
        device_heap& h = heap(d);
        std::unique_lock<ranked_mutex<std::shared_mutex>> lock(h.mutex);
        if (h.live.empty()) continue;
        const device_guard& g = guard_of(d);
        for (auto& [region, a] : h.live)
            if (!g.make_live(a.region, a.data_len)) report_lost_protection(d, a.region);
    }
}

bool protection() { return protection_on(); }

const char* protection_mechanism() { return guard_of(current_device()).name(); }

void set_memory_cap(size_t bytes) { cap = bytes; }
size_t memory_cap() { return cap.load(); }

}  // namespace zefcu_hostrt
