// How device memory is kept out of reach of host code: memory protection keys
// where the processor has them, page protection elsewhere, or nothing.  Each
// is a device_guard; guard_of is the one place that chooses among them, and
// the rest of the stand-in asks the guard it is given.
#pragma once

#include "allocation.hpp"

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace zefcu_hostrt::detail {

// Address space with no memory behind it and no access; 0 on failure.
uintptr_t reserve_space(size_t len);
// Returns the pages to the system and leaves them inaccessible, as a fresh
// reservation that merges with its neighbours (no mapping of its own).
bool release_pages(uintptr_t region, size_t len);

// A protection change that failed leaves the device's memory unguarded or
// unreachable: the device stops with cudaErrorUnknown, with a diagnostic.
void report_lost_protection(int device, uintptr_t region);

// What a guard keeps for one launch, from entering the kernel to the check.
struct guarded_run {
    // The allocations a guard opening on first touch opened, linked through
    // allocation::next_opened.
    std::atomic<allocation*> opened{nullptr};
};

// What a host thread was given when it entered a kernel, to give back.
struct kernel_entry {
    uint32_t saved_rights = 0;
    // Set: the fault handler opens an allocation on its first touch and adds
    // it to this list.
    std::atomic<allocation*>* open_on_touch = nullptr;
};

// What a host window opened, to close again.
struct host_access {
    uint32_t saved_rights = 0;
    bool open = false;
};

class device_guard {
public:
    // "off", "keys" or "pages".
    virtual const char* name() const = 0;
    // Makes reserved pages live device memory at rest; false on failure
    // (errno tells why).
    virtual bool make_live(uintptr_t region, size_t len) const = 0;
    // Open for a copy: gives the calling thread access to the live pages
    // [region, region + len); false when they could not be opened.
    virtual bool open_for_host(uintptr_t region, size_t len, host_access* access) const = 0;
    // Closes what open_for_host opened; false when the pages stay open.
    virtual bool close_for_host(uintptr_t region, size_t len, const host_access& access) const = 0;
    // Enter a kernel: the calling host thread is about to run kernel code on
    // the device's memory.
    virtual kernel_entry enter_kernel(guarded_run& run) const = 0;
    // Leave a kernel: the thread is done with the launch's kernel code.
    virtual void leave_kernel(const kernel_entry& entry) const = 0;
    // Check after a kernel ran: the first allocation whose canary it broke
    // (*how tells where) among those it could reach, the pointer arguments
    // given or what it opened, or nullptr.  Closes again what the kernel
    // opened; *close_failed tells whether that failed.
    virtual allocation* check_after(guarded_run& run, allocation* const* arguments, unsigned count,
                                    breach* how, bool* close_failed) const = 0;

protected:
    ~device_guard() = default;
};

// The guard of a device's live memory, now.  The first call for a device under
// keys allocates its key; a device that finds none left falls back to pages.
const device_guard& guard_of(int device);
void set_protection_on(bool on);
bool protection_on();

// First touch under page protection: opens a's pages for the running kernel
// and adds a to *opened; false when they cannot be opened.  Called by the
// fault handler.
bool open_on_touch(allocation& a, std::atomic<allocation*>* opened);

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
    const device_guard& guard_;
    int device_;
    host_access access_;
    bool ok_;
};

// The canaries of a, read through a host window.
breach canary_breach(const allocation& a, const device_guard& g);

}  // namespace zefcu_hostrt::detail
