// Emulated device memory.
//
// Every allocation is its own mapping: data pages followed by a guard page, the
// user range placed at the end of the data pages (256-byte aligned, as the real
// runtime aligns) and the few bytes of alignment slack filled with a canary.
// Outside kernels and copies the data pages are inaccessible, so host code that
// dereferences a device pointer faults at once; the fault handler names the
// allocation.  Freed mappings stay reserved and inaccessible for a while, so a
// use after free faults too instead of reading recycled memory.
#include "state.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>

namespace zefcu_hostrt::detail {

namespace {

constexpr size_t alignment = 256;
constexpr unsigned char poison_byte = 0xFF;  // all-ones floats and doubles are NaN
constexpr unsigned char canary_byte = 0xA5;
constexpr size_t default_cap = size_t(8) << 30;
constexpr size_t quarantine_limit = size_t(64) << 30;  // address space, not memory
// Every mapping takes kernel map entries (vm.max_map_count, 65530 by default):
// without a bound on their number, tens of thousands of small frees would
// exhaust them and make every later mmap, thread stacks included, fail.
constexpr size_t quarantine_mappings = 8192;

struct allocation {
    char* map_base;
    size_t map_len;  // data pages and the guard page
    char* base;
    size_t size;
    size_t padded;  // size rounded up to the alignment
    int device;
    unsigned long long serial;
    bool live;

    size_t data_len() const { return map_len - page_size(); }
    static size_t page_size()
    {
        static const size_t p = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        return p;
    }
};

bool protection_from_environment()
{
    const char* v = std::getenv("ZEFCU_HOSTRT_PROTECT");
    return !(v && std::strcmp(v, "0") == 0);
}

struct registry {
    std::mutex mutex;
    std::map<uintptr_t, allocation> by_map_base;  // live and quarantined
    std::deque<uintptr_t> quarantine;
    size_t quarantined_bytes = 0;
    size_t live_allocations = 0;
    size_t live_bytes = 0;
    size_t cap = default_cap;
    unsigned long long next_serial = 1;
    bool protect = protection_from_environment();
    int malloc_countdown = 0;
    cudaError_t malloc_error = cudaErrorMemoryAllocation;
    int memcpy_countdown = 0;
    cudaError_t memcpy_error = cudaErrorInvalidValue;
};

// Never destroyed: kernels and the fault handler may still look at it while
// static destructors run.
registry& reg()
{
    static registry* r = new registry;
    return *r;
}

// Lookup of the mapping that contains an address; nullptr when none does.
allocation* containing(uintptr_t addr)
{
    auto& table = reg().by_map_base;
    auto it = table.upper_bound(addr);
    if (it == table.begin()) return nullptr;
    --it;
    allocation& a = it->second;
    return addr < reinterpret_cast<uintptr_t>(a.map_base) + a.map_len ? &a : nullptr;
}

void set_access(allocation& a, bool accessible)
{
    int prot = accessible ? PROT_READ | PROT_WRITE : PROT_NONE;
    mprotect(a.map_base, a.data_len(), prot);
}

// Opens a window on one allocation for the duration of a copy.
struct copy_window {
    allocation* a;
    explicit copy_window(allocation* alloc) : a(alloc)
    {
        if (a && reg().protect) set_access(*a, true);
    }
    ~copy_window()
    {
        if (a && reg().protect) set_access(*a, false);
    }
    copy_window(const copy_window&) = delete;
    copy_window& operator=(const copy_window&) = delete;
};

bool canary_intact(const allocation& a)
{
    for (size_t i = a.size; i < a.padded; ++i)
        if (static_cast<unsigned char>(a.base[i]) != canary_byte) return false;
    return true;
}

[[noreturn]] void overrun(const allocation& a)
{
    std::fprintf(stderr,
                 "zefcu_hostrt: device memory written past the end of allocation #%llu "
                 "(%zu bytes at %p, device %d)\n",
                 a.serial, a.size, static_cast<void*>(a.base), a.device);
    std::abort();
}

void check_canary(allocation& a)
{
    if (a.padded == a.size) return;  // the guard page follows directly
    copy_window w(&a);
    if (!canary_intact(a)) overrun(a);
}

void trim_quarantine(registry& r)
{
    while ((r.quarantined_bytes > quarantine_limit || r.quarantine.size() > quarantine_mappings) &&
           !r.quarantine.empty()) {
        auto it = r.by_map_base.find(r.quarantine.front());
        r.quarantine.pop_front();
        if (it == r.by_map_base.end()) continue;
        r.quarantined_bytes -= it->second.map_len;
        munmap(it->second.map_base, it->second.map_len);
        r.by_map_base.erase(it);
    }
}

// Device range [p, p + count) within one live allocation, or nullptr.
allocation* device_range(const void* p, size_t count)
{
    allocation* a = containing(reinterpret_cast<uintptr_t>(p));
    if (!a || !a->live) return nullptr;
    const char* c = static_cast<const char*>(p);
    if (c < a->base || count > a->size || c - a->base > static_cast<ptrdiff_t>(a->size - count))
        return nullptr;
    return a;
}

bool is_device_address(const void* p) { return containing(reinterpret_cast<uintptr_t>(p)); }

struct sigaction previous_segv;

void write_stderr(const char* text)
{
    size_t n = std::strlen(text);
    while (n > 0) {
        ssize_t w = write(STDERR_FILENO, text, n);
        if (w <= 0) return;
        text += w;
        n -= static_cast<size_t>(w);
    }
}

// Names the device allocation a faulting access hit, then lets the access
// fault again under the previous disposition so the process ends as it would.
void on_segv(int, siginfo_t* info, void*)
{
    uintptr_t addr = reinterpret_cast<uintptr_t>(info->si_addr);
    const allocation* a = containing(addr);
    if (a) {
        char msg[512];
        const char* who = in_kernel ? "kernel code" : "host code";
        uintptr_t base = reinterpret_cast<uintptr_t>(a->base);
        if (!a->live) {
            std::snprintf(msg, sizeof msg,
                          "zefcu_hostrt: %s accessed freed device memory at %p "
                          "(allocation #%llu, %zu bytes at %p, device %d)\n",
                          who, info->si_addr, a->serial, a->size, static_cast<void*>(a->base),
                          a->device);
        } else if (addr < base || addr >= base + a->size) {
            std::snprintf(msg, sizeof msg,
                          "zefcu_hostrt: %s accessed %p, outside device allocation #%llu "
                          "(%zu bytes at %p, device %d)\n",
                          who, info->si_addr, a->serial, a->size, static_cast<void*>(a->base),
                          a->device);
        } else if (in_kernel) {
            std::snprintf(msg, sizeof msg,
                          "zefcu_hostrt: kernel on device %d accessed device memory of device "
                          "%d at %p (allocation #%llu, %zu bytes at %p)\n",
                          kernel_device, a->device, info->si_addr, a->serial, a->size,
                          static_cast<void*>(a->base));
        } else {
            std::snprintf(msg, sizeof msg,
                          "zefcu_hostrt: host code dereferenced device memory at %p "
                          "(allocation #%llu, %zu bytes at %p, device %d); device memory is "
                          "reachable from the host only through cudaMemcpy\n",
                          info->si_addr, a->serial, a->size, static_cast<void*>(a->base),
                          a->device);
        }
        write_stderr(msg);
    }
    sigaction(SIGSEGV, &previous_segv, nullptr);
}

void install_fault_handler()
{
    static std::once_flag once;
    std::call_once(once, [] {
        struct sigaction sa;
        std::memset(&sa, 0, sizeof sa);
        sa.sa_sigaction = on_segv;
        sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
        sigemptyset(&sa.sa_mask);
        sigaction(SIGSEGV, &sa, &previous_segv);
    });
}

}  // namespace

void set_device_access(int device, bool accessible)
{
    registry& r = reg();
    std::lock_guard<std::mutex> lock(r.mutex);
    if (!r.protect) return;
    for (auto& [key, a] : r.by_map_base)
        if (a.live && a.device == device) set_access(a, accessible);
}

void check_guards(int device)
{
    registry& r = reg();
    std::lock_guard<std::mutex> lock(r.mutex);
    for (auto& [key, a] : r.by_map_base)
        if (a.live && a.device == device) check_canary(a);
}

}  // namespace zefcu_hostrt::detail

using namespace zefcu_hostrt::detail;

cudaError_t cudaMalloc(void** devPtr, size_t size)
{
    count_call();
    if (!devPtr) return record(cudaErrorInvalidValue);
    registry& r = reg();
    std::lock_guard<std::mutex> lock(r.mutex);
    *devPtr = nullptr;
    if (r.malloc_countdown > 0 && --r.malloc_countdown == 0) return record(r.malloc_error);
    if (size == 0) return cudaSuccess;
    if (size > r.cap || r.live_bytes > r.cap - size) return record(cudaErrorMemoryAllocation);

    install_fault_handler();
    const size_t page = allocation::page_size();
    const size_t padded = (size + alignment - 1) / alignment * alignment;
    const size_t data_len = (padded + page - 1) / page * page;
    void* m = mmap(nullptr, data_len + page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS,
                   -1, 0);
    if (m == MAP_FAILED) return record(cudaErrorMemoryAllocation);

    allocation a;
    a.map_base = static_cast<char*>(m);
    a.map_len = data_len + page;
    a.base = a.map_base + data_len - padded;
    a.size = size;
    a.padded = padded;
    a.device = current_device();
    a.serial = r.next_serial++;
    a.live = true;
    mprotect(a.map_base + data_len, page, PROT_NONE);
    std::memset(a.base, poison_byte, size);
    std::memset(a.base + size, canary_byte, padded - size);
    if (r.protect) set_access(a, false);

    r.by_map_base[reinterpret_cast<uintptr_t>(a.map_base)] = a;
    ++r.live_allocations;
    r.live_bytes += size;
    *devPtr = a.base;
    return cudaSuccess;
}

cudaError_t cudaFree(void* devPtr)
{
    count_call();
    if (!devPtr) return cudaSuccess;
    std::lock_guard<std::mutex> device_lock(device_mutex());
    registry& r = reg();
    std::lock_guard<std::mutex> lock(r.mutex);
    allocation* a = containing(reinterpret_cast<uintptr_t>(devPtr));
    if (!a || !a->live || a->base != devPtr) return record(cudaErrorInvalidValue);
    check_canary(*a);
    madvise(a->map_base, a->data_len(), MADV_DONTNEED);
    set_access(*a, false);
    a->live = false;
    --r.live_allocations;
    r.live_bytes -= a->size;
    r.quarantine.push_back(reinterpret_cast<uintptr_t>(a->map_base));
    r.quarantined_bytes += a->map_len;
    trim_quarantine(r);
    return cudaSuccess;
}

cudaError_t cudaMemcpy(void* dst, const void* src, size_t count, cudaMemcpyKind kind)
{
    count_call();
    if (kind < cudaMemcpyHostToHost || kind > cudaMemcpyDefault)
        return record(cudaErrorInvalidMemcpyDirection);
    std::lock_guard<std::mutex> device_lock(device_mutex());
    registry& r = reg();
    std::lock_guard<std::mutex> lock(r.mutex);
    if (r.memcpy_countdown > 0 && --r.memcpy_countdown == 0) return record(r.memcpy_error);
    if (count == 0) return cudaSuccess;
    if (!dst || !src) return record(cudaErrorInvalidValue);

    bool dst_on_device = is_device_address(dst);
    bool src_on_device = is_device_address(src);
    bool want_dst = kind == cudaMemcpyHostToDevice || kind == cudaMemcpyDeviceToDevice;
    bool want_src = kind == cudaMemcpyDeviceToHost || kind == cudaMemcpyDeviceToDevice;
    if (kind == cudaMemcpyDefault) {
        want_dst = dst_on_device;
        want_src = src_on_device;
    }
    if (dst_on_device != want_dst || src_on_device != want_src) return record(cudaErrorInvalidValue);
    allocation* d = want_dst ? device_range(dst, count) : nullptr;
    allocation* s = want_src ? device_range(src, count) : nullptr;
    if ((want_dst && !d) || (want_src && !s)) return record(cudaErrorInvalidValue);

    copy_window wd(d);
    copy_window ws(s == d ? nullptr : s);
    std::memmove(dst, src, count);
    return cudaSuccess;
}

cudaError_t cudaMemset(void* devPtr, int value, size_t count)
{
    count_call();
    if (count == 0) return cudaSuccess;
    std::lock_guard<std::mutex> device_lock(device_mutex());
    registry& r = reg();
    std::lock_guard<std::mutex> lock(r.mutex);
    allocation* a = device_range(devPtr, count);
    if (!a) return record(cudaErrorInvalidValue);
    copy_window w(a);
    std::memset(devPtr, value, count);
    return cudaSuccess;
}

namespace zefcu_hostrt {

void set_protection(bool on)
{
    registry& r = reg();
    std::lock_guard<std::mutex> lock(r.mutex);
    r.protect = on;
    for (auto& [key, a] : r.by_map_base)
        if (a.live) set_access(a, !on);
}

bool protection() { return reg().protect; }

void fail_nth_malloc(int k, cudaError_t error)
{
    registry& r = reg();
    std::lock_guard<std::mutex> lock(r.mutex);
    r.malloc_countdown = k;
    r.malloc_error = error;
}

void fail_nth_memcpy(int k, cudaError_t error)
{
    registry& r = reg();
    std::lock_guard<std::mutex> lock(r.mutex);
    r.memcpy_countdown = k;
    r.memcpy_error = error;
}

void set_memory_cap(size_t bytes)
{
    registry& r = reg();
    std::lock_guard<std::mutex> lock(r.mutex);
    r.cap = bytes;
}

size_t memory_cap() { return reg().cap; }

void reset_faults()
{
    registry& r = reg();
    {
        std::lock_guard<std::mutex> lock(r.mutex);
        r.malloc_countdown = 0;
        r.memcpy_countdown = 0;
        r.cap = default_cap;
    }
    fail_next_launch(cudaSuccess);
}

stats get_stats()
{
    registry& r = reg();
    std::lock_guard<std::mutex> lock(r.mutex);
    stats s;
    s.live_allocations = r.live_allocations;
    s.live_bytes = r.live_bytes;
    s.runtime_calls = runtime_calls.load();
    s.launches = launches_run();
    return s;
}

}  // namespace zefcu_hostrt
