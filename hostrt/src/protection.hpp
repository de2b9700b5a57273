// How device memory is kept out of reach of host code: memory protection keys
// where the processor has them, page protection elsewhere, or nothing.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zefcu_hostrt::detail {

enum class guard_kind { off, keys, pages };

struct device_guard {
    guard_kind kind = guard_kind::off;
    int key = 0;  // the device's protection key (keys only)
};

// The guard of a device's live memory, now.  The first call for a device under
// keys allocates its key; a device that finds none left falls back to pages.
device_guard guard_of(int device);
void set_protection_on(bool on);
bool protection_on();

// Rights of the calling thread to the memory of every protection key (the
// PKRU register); only meaningful where keys are in use.
uint32_t thread_rights();
void set_thread_rights(uint32_t rights);
inline uint32_t rights_opening(uint32_t rights, int key) { return rights & ~(3u << (2 * key)); }

// Address space with no memory behind it and no access; 0 on failure.
uintptr_t reserve_space(size_t len);
// Makes reserved pages live device memory at rest under the guard; false on
// failure (errno tells why).
bool make_live(uintptr_t region, size_t len, const device_guard& g);
// Returns the pages to the system and leaves them inaccessible, as a fresh
// reservation that merges with its neighbours (no mapping of its own).
bool release_pages(uintptr_t region, size_t len);
// Page protection of live pages (pages guard): read/write or none.
bool set_pages_open(uintptr_t region, size_t len, bool open);

// A protection change that failed leaves the device's memory unguarded or
// unreachable: the device stops with cudaErrorUnknown, with a diagnostic.
void report_lost_protection(int device, uintptr_t region);

// Access of the calling thread to one range of live device memory for the
// length of a scope: a copy, a fill, a canary check.  ok() is false when the
// pages could not be opened.
class host_window {
public:
    host_window(uintptr_t region, size_t len, const device_guard& g, int device);
    // Closing again cannot be refused: a failure puts the device in a sticky
    // error state with a diagnostic, since its memory is no longer guarded.
    ~host_window();
    bool ok() const { return ok_; }
    host_window(const host_window&) = delete;
    host_window& operator=(const host_window&) = delete;

private:
    uintptr_t region_;
    size_t len_;
    guard_kind kind_;
    int device_;
    uint32_t saved_rights_ = 0;
    bool ok_ = true;
    bool open_ = false;
};

size_t page_size();

}  // namespace zefcu_hostrt::detail
