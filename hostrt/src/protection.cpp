// Protection keys and page protection of device memory.
//
// With keys, every live allocation of a device is mapped read/write under the
// device's key, and access is a property of each thread (its PKRU register):
// host threads deny every device key, a kernel thread opens its own device's
// key for the length of the kernel and a copy opens one key for the length of
// the copy, in the calling thread only.  That costs the same whatever number of
// allocations exists.  Freed ranges and guard pages are inaccessible for all.
#include "protection.hpp"

#include "state.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace zefcu_hostrt::detail {

namespace {

#if defined(__x86_64__) && defined(PKEY_DISABLE_ACCESS)
constexpr bool keys_compiled = true;
#else
constexpr bool keys_compiled = false;
#endif

enum class wanted { off, best, pages };

wanted wanted_from_environment()
{
    const char* v = std::getenv("ZEFCU_HOSTRT_PROTECT");
    if (v && std::strcmp(v, "0") == 0) return wanted::off;
    if (v && std::strcmp(v, "pages") == 0) return wanted::pages;
    return wanted::best;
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

// Key 0 is every mapping's default, never one pkey_alloc returns.
constexpr int no_key_yet = 0;
constexpr int no_key_left = -1;
std::atomic<int> device_keys[max_devices] = {};
std::mutex key_mutex;
// Whether any key was ever handed out: only then do protection changes need
// to reset a range's key explicitly.
std::atomic<bool> keys_used{false};

int key_of(int device)
{
    int key = device_keys[device].load(std::memory_order_acquire);
    if (key != no_key_yet) return key;
    std::lock_guard<std::mutex> lock(key_mutex);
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
    device_keys[device].store(key, std::memory_order_release);
    return key;
}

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

}  // namespace

size_t page_size()
{
    static const size_t p = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    return p;
}

device_guard guard_of(int device)
{
    if (!protect().load(std::memory_order_relaxed)) return {guard_kind::off, 0};
    if (!keys_compiled || start_mode() == wanted::pages) return {guard_kind::pages, 0};
    const int key = key_of(device);
    if (key < 0) return {guard_kind::pages, 0};
    return {guard_kind::keys, key};
}

void set_protection_on(bool on) { protect() = on; }
bool protection_on() { return protect().load(); }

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

uintptr_t reserve_space(size_t len)
{
    void* p = mmap(nullptr, len, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    return p == MAP_FAILED ? 0 : reinterpret_cast<uintptr_t>(p);
}

bool make_live(uintptr_t region, size_t len, const device_guard& g)
{
    switch (g.kind) {
    case guard_kind::off: return protect_range(region, len, PROT_READ | PROT_WRITE, 0);
    case guard_kind::keys: return protect_range(region, len, PROT_READ | PROT_WRITE, g.key);
    case guard_kind::pages: return protect_range(region, len, PROT_NONE, 0);
    }
    return false;
}

bool release_pages(uintptr_t region, size_t len)
{
    void* p = mmap(reinterpret_cast<void*>(region), len, PROT_NONE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_FIXED, -1, 0);
    return p != MAP_FAILED;
}

bool set_pages_open(uintptr_t region, size_t len, bool open)
{
    return mprotect(reinterpret_cast<void*>(region), len, open ? PROT_READ | PROT_WRITE : PROT_NONE) == 0;
}

host_window::host_window(uintptr_t region, size_t len, const device_guard& g, int device)
    : region_(region), len_(len), kind_(g.kind), device_(device)
{
    if (kind_ == guard_kind::keys) {
        saved_rights_ = thread_rights();
        set_thread_rights(rights_opening(saved_rights_, g.key));
        open_ = true;
    } else if (kind_ == guard_kind::pages) {
        ok_ = set_pages_open(region_, len_, true);
        open_ = ok_;
    }
}

host_window::~host_window()
{
    if (!open_) return;
    if (kind_ == guard_kind::keys) {
        set_thread_rights(saved_rights_);
    } else if (!set_pages_open(region_, len_, false)) {
        report_lost_protection(device_, region_);
    }
}

void report_lost_protection(int device, uintptr_t region)
{
    char what[160];
    std::snprintf(what, sizeof what, "zefcu_hostrt: could not change the protection of device memory at %p (%s)",
                  reinterpret_cast<void*>(region), std::strerror(errno));
    stop_device(device, cudaErrorUnknown, what);
}

}  // namespace zefcu_hostrt::detail
