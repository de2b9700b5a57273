// Protection keys and page protection of device memory.
//
// With keys, every live allocation of a device is mapped read/write under the
// device's key, and access is a property of each thread (its PKRU register):
// host threads deny every device key, a kernel thread opens its own device's
// key for the length of the kernel and a copy opens one key for the length of
// the copy, in the calling thread only.  That costs the same whatever number of
// allocations exists.  Freed ranges and guard pages are inaccessible for all.
#include "environment.hpp"
#include "protection.hpp"

#include <sys/mman.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace zefcu_hostrt::detail {

namespace {

#if defined(__x86_64__) && defined(PKEY_DISABLE_ACCESS)
constexpr bool keys_compiled = true;
#else
constexpr bool keys_compiled = false;
#endif

enum class wanted { off, best, pages };

// ZEFCU_HOSTRT_PROTECT: 0 off, 1 the best mechanism available, pages the
// page protection even where protection keys exist.
wanted wanted_from_environment()
{
    static const wanted by_index[] = {wanted::off, wanted::best, wanted::pages};
    return by_index[environment_choice("ZEFCU_HOSTRT_PROTECT", {"0", "1", "pages"}, 1,
                                       "protection keys where the processor has them, pages otherwise")];
}

// Read at first use, which may come from another file's static initialisation.
wanted start_mode()
{
    static const wanted w = wanted_from_environment();
    return w;
}

std::atomic<bool>& protect()
{
    static std::atomic<bool> on{start_mode() != wanted::off};
    return on;
}

const bool protection_read_before_fork = (settle_before_fork([] { protect(); }), true);

// Key 0 is every mapping's default, never one pkey_alloc returns.
constexpr int no_key_yet = 0;
constexpr int no_key_left = -1;
std::atomic<int> device_keys[max_devices] = {};
ranked_mutex<std::mutex> key_mutex{lock_rank::protection_key};
// Whether any key was ever handed out: only then do protection changes need
// to reset a range's key explicitly.
std::atomic<bool> keys_used{false};

// mprotect that also resets the protection key where keys were used.
bool protect_range(uintptr_t region, size_t len, int prot, int key)
{
    void* p = reinterpret_cast<void*>(region);
#if defined(__x86_64__) && defined(PKEY_DISABLE_ACCESS)
    if (keys_used.load(std::memory_order_relaxed)) return pkey_mprotect(p, len, prot, key) == 0;
#endif
    (void)key;
    return mprotect(p, len, prot) == 0;
}

#if defined(__x86_64__)
uint32_t thread_rights()
{
    uint32_t eax, edx;
    asm volatile(".byte 0x0f, 0x01, 0xee" : "=a"(eax), "=d"(edx) : "c"(0));  // rdpkru
    return eax;
}

void set_thread_rights(uint32_t rights)
{
    asm volatile(".byte 0x0f, 0x01, 0xef" : : "a"(rights), "c"(0), "d"(0) : "memory");  // wrpkru
}
#else
uint32_t thread_rights() { return 0; }
void set_thread_rights(uint32_t) {}
#endif

inline uint32_t rights_opening(uint32_t rights, int key) { return rights & ~(3u << (2 * key)); }

bool set_pages_open(uintptr_t region, size_t len, bool open)
{
    return mprotect(reinterpret_cast<void*>(region), len, open ? PROT_READ | PROT_WRITE : PROT_NONE) == 0;
}

// The first broken canary among the allocations a kernel was given.
allocation* arguments_breach(const device_guard& g, allocation* const* arguments, unsigned count, breach* how)
{
    for (unsigned i = 0; i < count; ++i)
        if ((*how = canary_breach(*arguments[i], g)) != breach::none) return arguments[i];
    return nullptr;
}

// Device memory open to every thread: only the canaries catch stray writes.
class open_guard final : public device_guard {
public:
    const char* name() const override { return "off"; }
    bool make_live(uintptr_t region, size_t len) const override
    {
        return protect_range(region, len, PROT_READ | PROT_WRITE, 0);
    }
    bool open_for_host(uintptr_t, size_t, host_access*) const override { return true; }
    bool close_for_host(uintptr_t, size_t, const host_access&) const override { return true; }
    kernel_entry enter_kernel(guarded_run&) const override { return {}; }
    void leave_kernel(const kernel_entry&) const override {}
    allocation* check_after(guarded_run&, allocation* const* arguments, unsigned count, breach* how,
                            bool*) const override
    {
        return arguments_breach(*this, arguments, count, how);
    }
};

// The device's memory is mapped read/write under its key; a thread's rights
// to the key open it, for that thread alone.
class key_guard final : public device_guard {
public:
    int key = 0;  // written once, before guard_of hands the guard out

    const char* name() const override { return "keys"; }
    bool make_live(uintptr_t region, size_t len) const override
    {
        return protect_range(region, len, PROT_READ | PROT_WRITE, key);
    }
    bool open_for_host(uintptr_t, size_t, host_access* access) const override
    {
        access->saved_rights = thread_rights();
        set_thread_rights(rights_opening(access->saved_rights, key));
        access->open = true;
        return true;
    }
    bool close_for_host(uintptr_t, size_t, const host_access& access) const override
    {
        set_thread_rights(access.saved_rights);
        return true;
    }
    kernel_entry enter_kernel(guarded_run&) const override
    {
        kernel_entry entry;
        entry.saved_rights = thread_rights();
        set_thread_rights(rights_opening(entry.saved_rights, key));
        return entry;
    }
    void leave_kernel(const kernel_entry& entry) const override { set_thread_rights(entry.saved_rights); }
    allocation* check_after(guarded_run&, allocation* const* arguments, unsigned count, breach* how,
                            bool*) const override
    {
        return arguments_breach(*this, arguments, count, how);
    }
};

// Live pages stay inaccessible; a copy opens the pages it needs, a kernel
// the allocations it touches, on first touch, until the launch ends.
class page_guard final : public device_guard {
public:
    const char* name() const override { return "pages"; }
    bool make_live(uintptr_t region, size_t len) const override
    {
        return protect_range(region, len, PROT_NONE, 0);
    }
    bool open_for_host(uintptr_t region, size_t len, host_access* access) const override
    {
        access->open = set_pages_open(region, len, true);
        return access->open;
    }
    bool close_for_host(uintptr_t region, size_t len, const host_access&) const override
    {
        return set_pages_open(region, len, false);
    }
    kernel_entry enter_kernel(guarded_run& run) const override
    {
        kernel_entry entry;
        entry.open_on_touch = &run.opened;
        return entry;
    }
    void leave_kernel(const kernel_entry&) const override {}
    // Only what the kernel opened can hold a broken canary; it is checked
    // while still open.
    allocation* check_after(guarded_run& run, allocation* const*, unsigned, breach* how,
                            bool* close_failed) const override
    {
        allocation* broken = nullptr;
        for (allocation* a = run.opened.load(); a; a = a->next_opened) {
            if (!broken && (*how = canary_breach_in_open(*a)) != breach::none) broken = a;
            if (!set_pages_open(a->region, a->data_len, false)) {
                report_lost_protection(a->device, a->region);
                *close_failed = true;
            }
            a->kernel_open = 0;
        }
        return broken;
    }
};

constexpr open_guard unguarded;
constexpr page_guard page_protection;
key_guard key_protection[max_devices];

int key_of(int device)
{
    int key = device_keys[device].load(std::memory_order_acquire);
    if (key != no_key_yet) return key;
    std::lock_guard<ranked_mutex<std::mutex>> lock(key_mutex);
    key = device_keys[device].load();
    if (key != no_key_yet) return key;
    key = no_key_left;
#if defined(__x86_64__) && defined(PKEY_DISABLE_ACCESS)
    // Threads start with every key but 0 denied, so the new key is closed to
    // all threads, this one included.
    if (start_mode() == wanted::best) {
        int k = pkey_alloc(0, PKEY_DISABLE_ACCESS);
        if (k > 0) {
            key = k;
            keys_used = true;
        }
    }
#endif
    if (key > 0) key_protection[device].key = key;
    device_keys[device].store(key, std::memory_order_release);
    return key;
}

}  // namespace

const device_guard& guard_of(int device)
{
    if (!protect().load(std::memory_order_relaxed)) return unguarded;
    if (!keys_compiled || start_mode() == wanted::pages) return page_protection;
    const int key = key_of(device);
    if (key < 0) return page_protection;
    return key_protection[device];
}

void set_protection_on(bool on) { protect() = on; }
bool protection_on() { return protect().load(); }

bool open_on_touch(allocation& a, std::atomic<allocation*>* opened)
{
    int closed = 0;
    if (a.kernel_open.compare_exchange_strong(closed, 1)) {
        if (!set_pages_open(a.region, a.data_len, true)) {
            a.kernel_open = 0;
            return false;
        }
        a.next_opened = opened->load();
        while (!opened->compare_exchange_weak(a.next_opened, &a)) {
        }
        a.kernel_open = 2;
        return true;
    }
    while (a.kernel_open.load() == 1) std::this_thread::yield();
    return a.kernel_open.load() == 2;
}

host_window::host_window(uintptr_t region, size_t len, const device_guard& g, int device)
    : region_(region), len_(len), guard_(g), device_(device), ok_(g.open_for_host(region, len, &access_))
{
}

host_window::~host_window()
{
    if (access_.open && !guard_.close_for_host(region_, len_, access_)) report_lost_protection(device_, region_);
}

breach canary_breach(const allocation& a, const device_guard& g)
{
    if (a.base == a.region && a.padded == a.size) return breach::none;
    host_window w(a.region, a.data_len, g, a.device);
    return w.ok() ? canary_breach_in_open(a) : breach::none;
}

uintptr_t reserve_space(size_t len)
{
    void* p = mmap(nullptr, len, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    return p == MAP_FAILED ? 0 : reinterpret_cast<uintptr_t>(p);
}

bool release_pages(uintptr_t region, size_t len)
{
    void* p = mmap(reinterpret_cast<void*>(region), len, PROT_NONE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_FIXED, -1, 0);
    return p != MAP_FAILED;
}

void report_lost_protection(int device, uintptr_t region)
{
    char what[160];
    std::snprintf(what, sizeof what, "zefcu_hostrt: could not change the protection of device memory at %p (%s)",
                  reinterpret_cast<void*>(region), std::strerror(errno));
    stop_device(device, cudaErrorUnknown, what);
}

}  // namespace zefcu_hostrt::detail
