// The address space of one device's memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>

namespace zefcu_hostrt::detail {

// Large reservations carved next-fit from a cursor that only moves forward:
// a range given back is handed out again only after the cursor has gone round
// every reservation of the device, so a stale pointer meets inaccessible
// memory for as long as possible instead of a new allocation.  Not
// thread-safe; the device's heap lock guards it.
class address_arena {
public:
    explicit address_arena(int device) : device_(device) {}
    // Start of len bytes (a page multiple), or 0 when no space can be reserved.
    uintptr_t take(size_t len);
    void give_back(uintptr_t start, size_t len);

private:
    uintptr_t carve(std::map<uintptr_t, size_t>::iterator range, uintptr_t start, size_t len);
    bool grow(size_t at_least);

    int device_;
    std::map<uintptr_t, size_t> free_;  // start -> length, neighbours merged
    uintptr_t cursor_ = 0;
};

// The device whose reserved address space holds address, or -1.  Lock-free:
// the fault handler uses it.
int device_of_address(uintptr_t address);

}  // namespace zefcu_hostrt::detail
